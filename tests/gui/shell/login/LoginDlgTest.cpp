// The login window: the first-run panel of a database without an account,
// the login itself, its error display, clear buttons and keys.
#include "gui/shell/login/LoginDlg.h"

#include "data/account/Account.h"
#include "gui/shell/framework/ControlNames.h"
#include "tests/gui/shell/ShellTestSupport.h"

namespace shell_test {
namespace {

// Drives the real login window against a test database and checks what the operator sees, the
// close code, the stored account and the session's operator name. RunLogin opens the window,
// queues the test's answer and enters the modal loop, in which the answer types, clicks and
// finally closes the window. Which panel appears depends on the Account table when the window is
// made, so a test that wants the login panel adds its account before RunLogin.
class LoginDlgTest : public ShellTest {
 protected:
  // Runs the login window with an answer; returns the close code.
  UINT RunLogin(std::function<void(UIDriver&)> answer) {
    CLoginDlg dlg;
    EXPECT_NE(dlg.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_THICKFRAME, 0), nullptr);
    EXPECT_NE(GetPropW(dlg.GetHWND(), kLoginWindowProp), nullptr);
    // Has to come before ShowModal, which blocks until the answer has closed the window.
    AnswerNextModal(std::move(answer));
    return dlg.ShowModal();
  }
};

TEST_F(LoginDlgTest, FirstRunPanelRefusesBadInputAndCreatesTheAccount) {
  // Each row breaks one rule: no name, 36 characters, 36 bytes in only 18 characters, a password
  // of 7 characters where 8 are needed, and a confirmation that differs.
  const struct {
    const wchar_t* name;
    const wchar_t* password;
    const wchar_t* confirm;
    const wchar_t* error;
  } refused[] = {
      {L"", L"password-1", L"password-1", L"Please enter a name."},
      {L"abcdefghijklmnopqrstuvwxyz0123456789", L"password-1", L"password-1", L"The name is too long."},
      {L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       L"password-1", L"password-1", L"The name is too long."},  // 18 characters, 36 bytes
      {L"admin", L"1234567", L"1234567", L"The password needs at least 8 characters."},
      {L"admin", L"password-1", L"password-2", L"The passwords do not match."},
  };
  const UINT result = RunLogin([&](UIDriver& ui) {
    EXPECT_TRUE(ui.IsVisible(kLayoutFirstRun));
    EXPECT_FALSE(ui.IsVisible(kLayoutLogin));
    EXPECT_EQ(ui.GetText(kEditNewUsername), L"") << "nothing is pre-filled";
    EXPECT_EQ(ui.GetText(kEditNewPassword), L"");
    for (const auto& c : refused) {
      SCOPED_TRACE(CString(c.name).ToUtf8() + "/" + CString(c.password).ToUtf8());
      // The edit itself keeps at most 35 characters; the form checks bytes.
      ui.FindAs<CEditUI>(kEditNewUsername, L"Edit")->SetText(c.name);
      ui.TypeText(kEditNewPassword, c.password);
      ui.TypeText(kEditNewConfirm, c.confirm);
      ui.Click(kBtnCreate);
      EXPECT_TRUE(ui.IsVisible(kLabFirstRunError));
      EXPECT_EQ(ui.GetText(kLabFirstRunError), c.error);
      // A refused form must leave no row behind, and the window stays open for the next case.
      EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 0);
    }
    // The error of the last refused row is still showing here, so this proves that typing alone
    // removes it.
    ui.TypeText(kEditNewUsername, L"operator");
    EXPECT_FALSE(ui.IsVisible(kLabFirstRunError)) << "typing hides the error";
    ui.TypeText(kEditNewPassword, L"s3cret-pw");
    ui.TypeText(kEditNewConfirm, L"s3cret-pw");
    // Enter in the last field submits the form, so the Create button is not needed.
    ui.PressReturn(kEditNewConfirm);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDOK)) << "the new operator is logged in";
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 1);
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT Passwd FROM Account");
  // rfind with position 0 can match only at the start, so a result of 0 means the stored text
  // begins with the hash scheme's prefix and is not the plain password.
  EXPECT_EQ(std::wstring(q.GetFieldValue(0)).rfind(L"pbkdf2-sha256$", 0), 0u);
  // Ends the SELECT before the next login window works with the same database.
  q.Finalize();
  EXPECT_EQ(GetSessionOperatorName(), L"operator");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE ParmentID=0"), 1) << "the root department is made";

  // The next start asks for the login, and the new account opens it.
  SetSessionOperatorName(L"");
  // The session name was cleared just above, so finding it set again afterwards proves that this
  // second login did it.
  EXPECT_EQ(RunLogin([](UIDriver& ui) {
              EXPECT_TRUE(ui.IsVisible(kLayoutLogin));
              EXPECT_FALSE(ui.IsVisible(kLayoutFirstRun));
              ui.TypeText(kEditUsername, L"operator");
              ui.TypeText(kEditPassword, L"s3cret-pw");
              ui.Click(kBtnLogin);
            }),
            static_cast<UINT>(IDOK));
  EXPECT_EQ(GetSessionOperatorName(), L"operator");
}

TEST_F(LoginDlgTest, OnlyTheRightNameAndPasswordLogIn) {
  AddAccount(L"admin", L"right-password");
  // Each pair misses the account in one field only; "Admin" shows that the case of the name
  // counts.
  const struct {
    const wchar_t* name;
    const wchar_t* password;
  } wrong[] = {{L"", L"right-password"}, {L"admin", L""}, {L"admin", L"wrong-password"}, {L"Admin", L"right-password"}};
  const UINT result = RunLogin([&](UIDriver& ui) {
    for (const auto& c : wrong) {
      SCOPED_TRACE(CString(c.name).ToUtf8() + "/" + CString(c.password).ToUtf8());
      ui.TypeText(kEditUsername, c.name);
      ui.TypeText(kEditPassword, c.password);
      // From the second pair on, the error of the previous click was showing until the typing hid
      // it, so each click has to raise its own.
      EXPECT_FALSE(ui.IsVisible(kLabLoginError));
      ui.Click(kBtnLogin);
      EXPECT_TRUE(ui.IsVisible(kLabLoginError));
      EXPECT_TRUE(ui.IsVisible(kBtnLoginError));
    }
    // The error button dismisses the error, taking itself and the label away.
    ui.Click(kBtnLoginError);
    EXPECT_FALSE(ui.IsVisible(kLabLoginError));
    EXPECT_FALSE(ui.IsVisible(kBtnLoginError));
    ui.TypeText(kEditUsername, L"admin");
    ui.TypeText(kEditPassword, L"right-password");
    // Enter in the password field logs in as the button does.
    ui.PressReturn(kEditPassword);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDOK));
  EXPECT_EQ(GetSessionOperatorName(), L"admin");
}

TEST_F(LoginDlgTest, ClearButtonsFollowTheirFieldsAndTypingHidesTheError) {
  AddAccount(L"admin", L"right-password");
  const UINT result = RunLogin([](UIDriver& ui) {
    // Both fields go through the same steps, each with its own clear button. TypeText replaces the
    // field's content, so typing an empty text empties it.
    for (const auto& [edit, clear] : {std::pair{kEditUsername, kBtnClearusername}, std::pair{kEditPassword, kBtnClearpassword}}) {
      EXPECT_FALSE(ui.IsVisible(clear));
      ui.TypeText(edit, L"x");
      EXPECT_TRUE(ui.IsVisible(clear)) << "shown with the first character";
      ui.TypeText(edit, L"");
      EXPECT_FALSE(ui.IsVisible(clear)) << "hidden when the field is empty again";
      ui.TypeText(edit, L"abc");
      ui.Click(clear);
      EXPECT_EQ(ui.GetText(edit), L"");
      EXPECT_FALSE(ui.IsVisible(clear));
    }
    // The loop left both fields empty, so this login is refused and gives the error that the next
    // typing must hide.
    ui.Click(kBtnLogin);
    EXPECT_TRUE(ui.IsVisible(kLabLoginError));
    ui.TypeText(kEditPassword, L"r");
    EXPECT_FALSE(ui.IsVisible(kLabLoginError));
    EXPECT_FALSE(ui.IsVisible(kBtnLoginError));
    // Enter in the name field tries to log in too.
    ui.TypeText(kEditUsername, L"admin");
    // The password field still holds only "r", so the attempt fails; the error coming back shows
    // that Enter did submit.
    ui.PressReturn(kEditUsername);
    EXPECT_TRUE(ui.IsVisible(kLabLoginError));
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDCANCEL)) << "closebtn ends the login with 2";
  // Neither the refused attempts nor the close may leave an operator in the session.
  EXPECT_EQ(GetSessionOperatorName(), L"");
}

TEST_F(LoginDlgTest, TheFirstFieldGetsTheFocusWhenTheWindowOpens) {
  AddAccount(L"admin", L"right-password");
  RunLogin([](UIDriver& ui) {
    // The focus is set by a timer, not while the window is being created. The test fires it by
    // hand, and it must be gone afterwards because it is needed once only.
    EXPECT_TRUE(Headless().HasTimer(ui.GetHWND(), kLoginFocusTimer));
    orvo::ui::testing::FireTimer(ui.GetHWND(), kLoginFocusTimer);
    EXPECT_EQ(ui.GetManager()->GetFocus(), ui.Find(kEditUsername));
    EXPECT_FALSE(Headless().HasTimer(ui.GetHWND(), kLoginFocusTimer));
    ui.Click(kClosebtn);
  });
}

TEST_F(LoginDlgTest, UnreadableAccountsShowAMessageAndNoFirstRunPanel) {
  // Without the table the query fails, which must not be taken for a table with no accounts: that
  // would offer to create a first operator over a damaged database.
  Exec(L"DROP TABLE Account");
  std::wstring message;
  const UINT result = RunLogin([&](UIDriver& ui) {
    EXPECT_TRUE(ui.IsVisible(kLayoutLogin));
    EXPECT_FALSE(ui.IsVisible(kLayoutFirstRun));
    // Queued before the timer fires, because a message box runs its own modal loop and would wait
    // for an answer.
    AnswerMessageBox(&message);
    orvo::ui::testing::FireTimer(ui.GetHWND(), kLoginFocusTimer);
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDCANCEL));
  EXPECT_EQ(message, L"The database could not be read. Please check it and start the program again.");
}

TEST_F(LoginDlgTest, ADatabaseErrorAtLoginIsShownAndTheWindowStays) {
  AddAccount(L"admin", L"right-password");
  const UINT result = RunLogin([&](UIDriver& ui) {
    // The table is renamed only once the window is open, so the failure meets the login click and
    // not the opening. Renaming keeps the row for the second attempt.
    Exec(L"ALTER TABLE Account RENAME TO Account_gone");
    std::wstring message;
    AnswerMessageBox(&message);
    ui.TypeText(kEditUsername, L"admin");
    ui.TypeText(kEditPassword, L"right-password");
    ui.Click(kBtnLogin);
    EXPECT_EQ(message, L"Database error. Please try again.");
    EXPECT_FALSE(ui.IsVisible(kLabLoginError)) << "not a wrong password";
    Exec(L"ALTER TABLE Account_gone RENAME TO Account");
    // The fields still hold the right name and password, so the same click succeeds once the table
    // is back.
    ui.Click(kBtnLogin);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDOK));
}

TEST_F(LoginDlgTest, AnAccountMadeMeanwhileByAnotherCopyTurnsTheFormIntoTheLogin) {
  const UINT result = RunLogin([&](UIDriver& ui) {
    ASSERT_TRUE(ui.IsVisible(kLayoutFirstRun));
    // Added after the window has chosen the first-run panel, so only a fresh check on Create can
    // notice it.
    AddAccount(L"first", L"password-1");  // the other copy's account
    ui.TypeText(kEditNewUsername, L"second");
    ui.TypeText(kEditNewPassword, L"password-2");
    ui.TypeText(kEditNewConfirm, L"password-2");
    std::wstring message;
    AnswerMessageBox(&message);
    ui.Click(kBtnCreate);
    EXPECT_EQ(message, L"An operator account exists already. Please log in.");
    // The same window changes over to the login panel, so the operator can go on without a
    // restart.
    EXPECT_TRUE(ui.IsVisible(kLayoutLogin));
    ui.TypeText(kEditUsername, L"first");
    ui.TypeText(kEditPassword, L"password-1");
    ui.Click(kBtnLogin);
  });
  EXPECT_EQ(result, static_cast<UINT>(IDOK));
  // Only "first" exists; the refused form did not store "second".
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 1);
}

}  // namespace
}  // namespace shell_test
