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
#include "tests/support/WindowTestSupport.h"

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
    fs::create_directories(dir_ / "DB");
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_COMMON_TEST_DATA}) gui_test::CopyLayouts(source, dir_ / "skin");
    fs::copy_file(ORVO_TEST_DB_TEMPLATE, dir_ / "DB" / "ORVO.db");
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir_ / "ORVO").string()));
    CloseThreadDB();
    Headless().Reset();
    Headless().SetModalTimeout(5000);
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    Headless().Reset();
    CloseThreadDB();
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

using gui_test::AnswerMessageBox;
using gui_test::MessageSeen;

}  // namespace common_test
