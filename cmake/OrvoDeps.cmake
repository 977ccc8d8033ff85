# Imported targets for the Debian packages the project uses (scripts/setup
# installs them). Each is looked up once here and used by name elsewhere.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# The face engine runs its networks through OpenCV's dnn module; the imported
# targets keep OpenCV's headers as system headers. Its tests and benchmarks
# build small ONNX models in C++ with libonnx's protobuf classes.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc imgcodecs dnn)
find_package(Protobuf REQUIRED)
find_package(ONNX REQUIRED)
