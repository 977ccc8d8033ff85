#pragma once
// What the desktop program's window tests share: a program folder in a
// temporary directory with the program's layouts and a new database made
// from the baseline schema (no account, no department), the headless
// toolkit, a fixed network adapter list (TestNetworkAdapters.h), and
// helpers to store an account and to read what a message box said.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/app/DesktopApp.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/NetworkChoice.h"
#include "gui/shell/main/ProgramRestart.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "platform/win/Process.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/TestNetworkAdapters.h"
#include "tests/support/WindowTestSupport.h"

namespace shell_test {

using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::UIDriver;
using gui_test::Adapter;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::CopyLayouts(ORVO_SKIN_SOURCE, folder_.Root() / "skin");
    folder_.WriteFile("skin/TestParent.xml", "<Window size=\"800,600\"><VerticalLayout/></Window>");
    Headless().Reset();
    Headless().SetModalTimeout(5000);
    // The main window stores the one adapter and opens no network dialog.
    SetAdapters(gui_test::OneNetworkAdapter());
    SetSessionOperatorName(L"");
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    orvo::ui::testing::PumpMessages();
    Headless().Reset();
    SetSessionOperatorName(L"");
  }

  static void SetAdapters(std::vector<NetworkAdapterInfo> adapters) { gui_test::UseNetworkAdapters(std::move(adapters)); }

  static void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }
  static int ScalarInt(const std::wstring& sql) {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql.c_str());
    const wchar_t* v = q.IsEof() ? nullptr : q.GetFieldValue(0);
    return v ? std::stoi(v) : 0;
  }
  // An operator account as the store keeps it.
  static void AddAccount(const wchar_t* name, const wchar_t* password) {
    CppSQLite3Statement st =
        GetThreadDB()->CompileStatement(L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES (?, ?, 1, 'English')");
    st.BindText(1, GetTextMD5String(name));
    st.BindText(2, HashPassword(password));
    st.ExecuteDML();
  }

  std::wstring IniText() const {
    std::ifstream in(folder_.IniPath());
    return CString::FromUtf8(std::string(std::istreambuf_iterator<char>(in), {})).str();
  }

  orvo::testing::TempProgramFolder folder_;
};

// A plain top-level window to show dialogs over.
class CParentWnd : public WindowImplBase {
 public:
  CParentWnd() {
    CreateDuiWindow(nullptr, L"Parent", WS_POPUP | WS_VISIBLE);
    SetWindowPos(GetHWND(), nullptr, 100, 100, 800, 600, SWP_NOZORDER);
  }

 protected:
  CDuiString GetSkinFolder() override { return L"skin"; }
  CDuiString GetSkinFile() override { return L"TestParent.xml"; }
  LPCTSTR GetWindowClassName() const override { return L"TestParent"; }
};

// Answers the next message box with a button (in the row the box shows)
// and keeps its text (and its caption).
inline void AnswerMessageBox(std::wstring* text, const wchar_t* button = L"btn_ok", std::wstring* caption = nullptr) {
  AnswerNextModal([text, button, caption](UIDriver& ui) {
    if (text) *text = ui.GetText(L"label_msg").str();
    if (caption) *caption = ui.GetText(L"label_title").str();
    gui_test::PressMessageBoxButton(ui, button);
  });
}

// A main window: a plain window carrying the program's mark.
inline std::unique_ptr<CParentWnd> MakeMainWindow() {
  auto wnd = std::make_unique<CParentWnd>();
  SetPropW(*wnd, L"ORVO", reinterpret_cast<HANDLE>(1));
  return wnd;
}

// Answers the next modal window, a wait dialog, by letting its clock run
// until the work it waits for is done and it closes.
inline void AnswerWaitDialog(std::wstring* message = nullptr) {
  AnswerNextModal([message](UIDriver& ui) {
    if (message) *message = ui.GetText(L"label_msg").str();
    for (int i = 0; i < 6000 && IsWindow(ui.GetHWND()); ++i) {
      orvo::ui::testing::AdvanceClock(1000);
      if (IsWindow(ui.GetHWND())) orvo::process::SleepMs(10);
    }
  });
}

// Takes the place of the restart's start of a new copy and end of this one
// while it lives, and keeps what they were asked.
class RestartRecorder {
 public:
  explicit RestartRecorder(bool startSucceeds = true) {
    SetRestartHooksForTesting(RestartHooks{
        [this, startSucceeds](const std::vector<std::string>& argv, std::string* error) {
          starts.push_back(argv);
          if (!startSucceeds && error) *error = "cannot start";
          return startSucceeds;
        },
        [this](int code) { exitCodes.push_back(code); }});
  }
  ~RestartRecorder() {
    SetRestartHooksForTesting({});
    SetRestartArguments({});
    // A copy that stayed took the single-instance lock back.
    ReleaseInstanceSemaphore();
  }
  std::vector<std::vector<std::string>> starts;
  std::vector<int> exitCodes;
};

}  // namespace shell_test
