#pragma once
// Renders draw on Qt's offscreen screen, 800 x 600 unless told otherwise;
// dialogs clamped to the screen need a full-size one.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace gui_test {

// Unless QT_QPA_PLATFORM is set already, makes the offscreen screen 1920 x
// 1080 (its description is written into folder). Call before the
// QApplication is made.
inline void UseFullHdOffscreenScreen(const std::filesystem::path& folder) {
  if (const char* set = std::getenv("QT_QPA_PLATFORM"); set && *set) return;
  const std::filesystem::path file = folder / "screen.json";
  std::ofstream(file) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                         R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.string()).c_str(), 1);
}

}  // namespace gui_test
