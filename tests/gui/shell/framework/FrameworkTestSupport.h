#pragma once
// What the framework's tests share: a program folder in a temporary
// directory whose skin folder holds the program's layouts and the tests'
// own, a plain parent window, and a dialog over any layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "gui/shell/framework/OrvoBaseDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/win/Process.h"

namespace framework_test {

using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::UIDriver;

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("orvo_gui_framework_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "skin");
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_FRAMEWORK_TEST_DATA}) {
      for (const auto& entry : fs::directory_iterator(source)) {
        if (entry.path().extension() == ".xml") fs::copy_file(entry.path(), dir_ / "skin" / entry.path().filename(), fs::copy_options::overwrite_existing);
      }
    }
    orvo::process::SetExecutablePathForTesting((dir_ / "ORVO").wstring());
    Headless().Reset();
    Headless().SetModalTimeout(5000);
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    Headless().Reset();
    orvo::process::SetExecutablePathForTesting(L"");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// A plain top-level window to show dialogs over.
class CParentWnd : public WindowImplBase {
 public:
  explicit CParentWnd(RECT rc = RECT{100, 100, 900, 700}) {
    CreateDuiWindow(nullptr, L"Parent", WS_POPUP | WS_VISIBLE);
    SetWindowPos(GetHWND(), nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_NOZORDER);
  }

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"TestDlg.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"TestParent"; }
};

// A dialog over a test layout, shown in any of the three forms.
class CTestDlg : public COrvoBaseDlg {
 public:
  enum class Form { kMasked, kClamped, kUnmasked };
  CTestDlg(HWND parent, LPCTSTR layout = L"TestDlg.xml", LPCTSTR name = L"Test dialog")
      : COrvoBaseDlg(name, parent), layout_(layout) {}

  int Show(Form form) {
    switch (form) {
      case Form::kClamped: return ShowModalClamped();
      case Form::kUnmasked: return ShowModalUnmasked();
      default: return ShowModal();
    }
  }

 protected:
  CDuiString GetSkinFile() override { return layout_; }
  DUI_DECLARE_MESSAGE_MAP()

 private:
  CDuiString layout_;
};

// Polls until done() or the time is up (work on other threads).
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline RECT RectOf(HWND hWnd) {
  RECT rc{};
  GetWindowRect(hWnd, &rc);
  return rc;
}

}  // namespace framework_test
