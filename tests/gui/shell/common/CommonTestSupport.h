#pragma once
// What the shared window pieces' tests use: a program folder in a temporary
// directory with the program's layouts and the tests' own, a fresh copy of
// the shipped database, and a plain window of a test layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace common_test {

using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::PumpMessages;
using orvo::ui::testing::UIDriver;

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "orvo-gui-common-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "skin");
    fs::create_directories(dir_ / "DB");
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_COMMON_TEST_DATA}) {
      for (const auto& entry : fs::directory_iterator(source)) {
        if (entry.path().extension() == ".xml") fs::copy_file(entry.path(), dir_ / "skin" / entry.path().filename());
      }
    }
    fs::copy_file(ORVO_TEST_DB_TEMPLATE, dir_ / "DB" / "ORVO.db");
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir_ / "ORVO").string()));
    ReleaseThreadDBForTesting();
    Headless().Reset();
    Headless().SetModalTimeout(5000);
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    Headless().Reset();
    ReleaseThreadDBForTesting();
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

  std::filesystem::path dir_;
};

// A plain window of a test layout, created on the calling thread.
class CTestWnd : public WindowImplBase {
 public:
  explicit CTestWnd(LPCTSTR layout = L"TestCommonWnd.xml") : layout_(layout) {
    CreateDuiWindow(nullptr, L"Test window", WS_POPUP | WS_VISIBLE);
  }
  CControlUI* Find(LPCTSTR name) { return m_pm.FindControl(name); }

 protected:
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return layout_; }
  LPCTSTR GetWindowClassName() const override { return L"TestCommonWnd"; }

 private:
  CDuiString layout_;
};

// The message box the next modal loop shows: its caption and text, answered
// with a button.
struct MessageSeen {
  CDuiString caption;
  CDuiString text;
};
inline void AnswerMessageBox(MessageSeen* seen, LPCTSTR button = L"btn_ok") {
  AnswerNextModal([seen, button](UIDriver& ui) {
    if (seen) {
      seen->caption = ui.GetText(L"label_title");
      seen->text = ui.GetText(L"label_msg");
    }
    // The message box has one row per type; click the visible button.
    CPaintManagerUI* pm = ui.GetManager();
    for (LPCTSTR row : {L"layout_ok", L"layout_ok_cancel", L"layout_yes_no"}) {
      CControlUI* layout = pm->FindControl(row);
      if (!layout || !layout->IsVisible()) continue;
      if (CControlUI* b = pm->FindSubControlByName(layout, button)) b->Activate();
    }
  });
}

}  // namespace common_test
