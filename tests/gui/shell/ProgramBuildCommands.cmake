# Run by CTest in a Ninja build: a build of the target alone (as scripts/run
# builds the programs) runs the command that paints the program folder's
# images.
#   -DNINJA=<ninja> -DBUILD_DIR=<build folder> -DTARGET=<target>
#   -DPAINTER=<the painting tool> -DSKIN_DIR=<the program folder's skin folder>
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t commands "${TARGET}"
  OUTPUT_VARIABLE commands ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ninja -t commands ${TARGET} failed (${result}): ${error}")
endif()
string(FIND "${commands}" "${PAINTER} ${SKIN_DIR} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "A build of ${TARGET} alone does not paint the images of ${SKIN_DIR}.")
endif()
