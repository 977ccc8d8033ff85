#pragma once
// What the desktop program's window tests share: a program folder in a
// temporary directory with the program's layouts and a new database made
// from the baseline schema (no account, no department), the headless
// toolkit, a fixed network adapter list, and helpers to store an account
// and to read what a message box said.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/account/PasswordHash.h"
#include "gui/shell/login/OperatorSession.h"
#include "gui/shell/main/NetworkChoice.h"
#include "platform/duilib/testing/UITestDriver.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/support/WindowTestSupport.h"

namespace shell_test {

using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::Headless;
using orvo::ui::testing::UIDriver;

inline NetworkAdapterInfo Adapter(const wchar_t* description, std::vector<CString> addresses) {
  NetworkAdapterInfo info{};
  SafeWcscpy(info.description, 64, description);
  info.addresses = std::move(addresses);
  return info;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::CopyLayouts(ORVO_SKIN_SOURCE, folder_.Root() / "skin");
    folder_.WriteFile("skin/TestParent.xml", "<Window size=\"800,600\"><VerticalLayout/></Window>");
    Headless().Reset();
    Headless().SetModalTimeout(5000);
    // One adapter with one address besides the loopback: the main window
    // stores it and opens no network dialog.
    SetAdapters({Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"eth0", {L"192.168.1.20"})});
    SetSessionOperatorName(L"");
  }
  void TearDown() override {
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    orvo::ui::testing::PumpMessages();
    Headless().Reset();
    SetNetworkAdaptersForTesting(nullptr);
    SetSessionOperatorName(L"");
  }

  void SetAdapters(std::vector<NetworkAdapterInfo> adapters) {
    SetNetworkAdaptersForTesting([adapters] { return adapters; });
  }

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

// Answers the next message box with a button and keeps its text.
inline void AnswerMessageBox(std::wstring* text, const wchar_t* button = L"btn_ok") {
  AnswerNextModal([text, button](UIDriver& ui) {
    if (text) *text = ui.GetText(L"label_msg").str();
    ui.Click(button);
  });
}

}  // namespace shell_test
