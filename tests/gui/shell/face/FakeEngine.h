#pragma once
// The stand-in face engine (fake/FakeVisage.cpp) in a test's program folder,
// and photos it decides on by their colour.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/mfc/CString.h"

namespace fake_engine {

// Colours (B, G, R) and what the stand-in makes of them.
inline const cv::Scalar kGreen(40, 180, 40);     // one face: accepted
inline const cv::Scalar kCyan(200, 200, 40);     // one face: accepted (another person)
inline const cv::Scalar kRed(20, 20, 240);       // two faces
inline const cv::Scalar kBlue(240, 20, 20);      // no face
inline const cv::Scalar kYellow(20, 240, 240);   // saved outside the engine's folder
inline const cv::Scalar kWhite(250, 250, 250);   // saved under a name the engine never gives

// Copies the stand-in into the program folder as libvisagekit.so and makes
// its (empty) model folder. A copy per folder: each test starts a fresh engine.
inline void Install(const std::filesystem::path& programFolder) {
  std::filesystem::copy_file(FAKE_VISAGEKIT, programFolder / "libvisagekit.so",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(programFolder / "models" / "face");
}

// A count the stand-in of that folder keeps ("FakeVisage_Registrations",
// "FakeVisage_Inits"); -1 while it is not loaded.
inline int Count(const std::filesystem::path& programFolder, const char* name) {
  void* library = ::dlopen((programFolder / "libvisagekit.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return -1;
  auto fn = reinterpret_cast<int (*)()>(::dlsym(library, name));
  const int count = fn ? fn() : -1;
  ::dlclose(library);  // only the reference taken here
  return count;
}

// Writes a plain picture of one colour; answers its path.
inline CString Photo(const std::filesystem::path& path, const cv::Scalar& colour, int width = 300, int height = 300) {
  cv::imwrite(path.string(), cv::Mat(height, width, CV_8UC3, colour));
  return CString::FromUtf8(path.string());
}

}  // namespace fake_engine
