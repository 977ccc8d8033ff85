#pragma once
// What render programs share: a program folder of their own made from the
// built one (so the program's own database is never touched), drawn on an
// offscreen screen large enough for the biggest dialog, and PNG output whose
// failures are counted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/db/ThreadDB.h"
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace gui_test {

// Unless QT_QPA_PLATFORM is set already, makes the offscreen screen 1920 x
// 1080 (its description is written into folder; Qt's default is 800 x 600,
// which clamps large dialogs). Call before the QApplication is made.
inline void UseFullHdOffscreenScreen(const std::filesystem::path& folder) {
  if (const char* set = std::getenv("QT_QPA_PLATFORM"); set && *set) return;
  const std::filesystem::path file = folder / "screen.json";
  std::ofstream(file) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                         R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file.string()).c_str(), 1);
}

// A temporary program folder: the built skin (beside the running program)
// and a copy of a database template, made the program folder until the
// object goes; then it is removed. Make it before the QApplication.
class RenderProgramFolder {
 public:
  RenderProgramFolder(const char* stem, const char* databaseTemplate) {
    namespace fs = std::filesystem;
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    UseFullHdOffscreenScreen(dir_);
    fs::copy(built / "skin", dir_ / "skin", fs::copy_options::recursive);
    fs::create_directories(dir_ / "DB");
    fs::copy_file(databaseTemplate, dir_ / "DB" / "ORVO.db");
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir_ / "ORVO").string()));
  }
  ~RenderProgramFolder() {
    if (dir_.empty()) return;
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RenderProgramFolder(const RenderProgramFolder&) = delete;
  RenderProgramFolder& operator=(const RenderProgramFolder&) = delete;

  bool Ok() const { return !dir_.empty(); }
  const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// PNG files drawn into an output folder; a window that cannot be drawn is
// told on stderr and counted.
class RenderOutput {
 public:
  RenderOutput(const char* program, const char* outDir)
      : program_(program), outDir_(orvo::text::Utf8ToWide(outDir)) {}

  void Save(HWND h, const std::wstring& file) {
    auto& qt = orvo::ui::qt::QtBackend::Instance();
    qt.ProcessPending(100);
    if (!h || !qt.SaveScreenshot(h, outDir_ + L"/" + file, true)) {
      std::fprintf(stderr, "%s: cannot draw %ls\n", program_, file.c_str());
      ++failures_;
    }
  }
  // The next dialog this thread shows is drawn and closed.
  void SnapshotNextDialog(const std::wstring& file) {
    orvo::ui::PostTask(std::this_thread::get_id(), [this, file] {
      const HWND h = FindWindowW(kOrvoBaseDlgClassName, nullptr);
      Save(h, file);
      if (h) PostMessageW(h, WM_CLOSE, IDCANCEL, 0);
    });
  }
  // The program's exit code: 1 when anything could not be drawn.
  int ExitCode() const { return failures_ == 0 ? 0 : 1; }

 private:
  const char* program_;
  std::wstring outDir_;
  int failures_ = 0;
};

}  // namespace gui_test
