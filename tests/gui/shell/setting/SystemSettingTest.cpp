// The system settings dialog: its pages and sizes, the language page and
// the restart, the network page, the password page and the mail account
// page with its keystroke filters, checks and error tip.
#include <filesystem>
#include <set>

#include "data/account/Account.h"
#include "data/settings/SystemSetting.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/setting/SystemLanguageView.h"
#include "gui/shell/setting/SystemNetworkView.h"
#include "gui/shell/setting/SystemPWDView.h"
#include "gui/shell/setting/SystemSettingDlg.h"
#include "gui/shell/setting/SystemSmtpView.h"
#include "tests/gui/shell/ShellTestSupport.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// Each test drives a real system settings dialog over a main window, in a temporary program folder
// with one account and one language file. Show() queues a lambda as the answer to the next modal
// dialog and then opens the dialog, so the lambda does the operator's clicks and typing while
// ShowModal() is still running. After the dialog has closed, the tests read the outcome from the
// close code, the database, the stored settings and the main window's properties. Message boxes
// work the same way: their answers are queued before the click that raises them.
class SystemSettingTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    AddAccount(L"operator", L"op-password");
    fs::create_directories(folder_.Root() / "Language");
    folder_.WriteFile("Language/English.txt", "");
    main_ = MakeMainWindow();
  }
  // The main window goes before the base class takes down what SetUp() built first; the reverse
  // order would leave a live window over an environment that is already gone.
  void TearDown() override {
    main_.reset();
    ShellTest::TearDown();
  }

  // Shows the dialog over a main window, answered by `answer`; answers the
  // close code.
  int Show(std::function<void(UIDriver&)> answer) {
    // The answer has to be queued first, because ShowModal() returns only when the dialog has
    // closed. For the same reason the lambdas may capture the caller's locals by reference: they
    // run before Show() returns. An answer must itself bring the dialog to its end, by a close,
    // cancel or successful OK click.
    AnswerNextModal(std::move(answer));
    CSystemSettingDlg dlg(*main_);
    return dlg.ShowModal();
  }

  static SIZE ClientSize(HWND hWnd) {
    RECT rc{};
    GetClientRect(hWnd, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
  }
  // A control of one page (two pages have a btn_cancel).
  static CControlUI* InPage(UIDriver& ui, const wchar_t* page, const wchar_t* name) {
    // A dynamic_cast of a null pointer gives null, so a page that is not found and a control that
    // is no container both end as nullptr here.
    auto* container = dynamic_cast<CContainerUI*>(ui.Find(page));
    return container ? container->FindSubControl(name) : nullptr;
  }
  static bool ClickIn(UIDriver& ui, const wchar_t* page, const wchar_t* name) {
    CControlUI* c = InPage(ui, page, name);
    // A button of a page that is not showing counts as not clicked: the result is false and
    // nothing is activated.
    return c && c->IsVisible() && c->Activate();
  }
  static std::vector<std::wstring> Items(UIDriver& ui, const wchar_t* combo) {
    std::vector<std::wstring> items;
    auto* c = ui.FindAs<CComboExUI>(combo, L"ComboEx");
    // The test of c is part of the loop condition, so a combo that is not found gives an empty
    // list, the same as a combo without items.
    for (int i = 0; c && i < c->GetCount(); ++i) items.push_back(c->GetItemAt(i)->GetText().str());
    return items;
  }
  // Reads the first row the query gives, straight from the database, so a test sees what was
  // stored and not what the dialog shows. No row at all gives an empty string.
  static std::wstring Language() {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT Language FROM Account");
    return q.IsEof() ? L"" : q.GetFieldValue(0);
  }

  // Parent of the dialogs that Show() opens. The restart tests also read its window properties, so
  // it has to outlive each dialog.
  std::unique_ptr<CParentWnd> main_;
};

// The page indexes are language 0, network 1, password 2 and mail 3. The mail page adds 60 to the
// client height (360 to 420) and 44 to both layouts (245 to 289), while the width stays at 800.
TEST_F(SystemSettingTest, EachPageButtonShowsItsPageAndTheMailPageMakesTheWindowTaller) {
  EXPECT_EQ(Show([&](UIDriver& ui) {
              auto* tab = ui.FindAs<CTabLayoutUI>(kTabSystemView, L"TabLayout");
              ASSERT_NE(tab, nullptr);
              EXPECT_EQ(tab->GetCurSel(), 0);
              EXPECT_EQ(ClientSize(ui.GetHWND()).cy, 360);
              const struct {
                const wchar_t* button;
                int page;
                int height;
                int layoutHeight;
              } steps[] = {
                  {kSystemBtnNetwork, 1, 360, 245}, {kSystemBtnSmtp, 3, 420, 289}, {kSystemBtnSmtp, 3, 420, 289},
                  {kSystemBtnPassword, 2, 360, 245}, {kSystemBtnSmtp, 3, 420, 289}, {kSystemBtnLanguage, 0, 360, 245},
              };
              // The mail button comes twice in a row to show that the height is set and not added:
              // a second click leaves 420, where adding would give 480. The steps after it show
              // that leaving the mail page, to either the password or the language page, brings
              // 360 back.
              for (const auto& s : steps) {
                ASSERT_TRUE(ui.Click(s.button)) << CString(s.button).ToUtf8();
                EXPECT_EQ(tab->GetCurSel(), s.page);
                EXPECT_EQ(ClientSize(ui.GetHWND()).cx, 800);
                EXPECT_EQ(ClientSize(ui.GetHWND()).cy, s.height);
                for (const wchar_t* layout : {kSystemLeftLayout, kSystemMidLayout}) {
                  EXPECT_EQ(ui.Find(layout)->GetFixedHeight(), s.layoutHeight) << CString(layout).ToUtf8();
                }
              }
              ui.Click(kClosebtn);
            }),
            IDCANCEL);
}

TEST_F(SystemSettingTest, TheLanguagesAreTheCurrentOneThenEachFileOnce) {
  for (const char* file : {"fr.txt", "fr.old.txt", "Deutsch.txt", "English.bak.txt"}) {
    folder_.WriteFile(std::string("Language/") + file, "");
  }
  folder_.WriteFile("Language/readme.md", "");
  RestartRecorder restart;
  EXPECT_EQ(Show([&](UIDriver& ui) {
              const auto items = Items(ui, kComboLanguage);
              // The count is checked before the set is built, since a set would swallow a
              // duplicate and let it pass.
              ASSERT_EQ(items.size(), 3u);
              EXPECT_EQ(items[0], L"English");
              // The current language has a fixed place at index 0, but a directory listing has no
              // promised order, so the rest is compared as a set.
              EXPECT_EQ(std::set<std::wstring>(items.begin() + 1, items.end()),
                        (std::set<std::wstring>{L"fr", L"Deutsch"}));
              EXPECT_EQ(ui.FindAs<CComboExUI>(kComboLanguage, L"ComboEx")->GetCurSel(), 0);
              // The current language again: nothing to do, the dialog closes.
              ui.Click(kBtnLanguageOk);
            }),
            0);
  EXPECT_EQ(Language(), L"English");
  // No message box answer was queued for this click: choosing the current language raises no
  // question, writes nothing new and starts nothing.
  EXPECT_TRUE(restart.starts.empty());
}

TEST_F(SystemSettingTest, ALanguageChangeIsStoredAndRestartsOnlyWhenTheOperatorAgrees) {
  folder_.WriteFile("Language/Deutsch.txt", "");
  // These stand for the arguments this copy was started with; the start recorded further down must
  // carry them on behind the program's path.
  SetRestartArguments({"--link-port", "4321"});
  RestartRecorder restart;
  std::wstring question;
  // Cancel: nothing stored, the dialog stays.
  Show([&](UIDriver& ui) {
    // Index 0 is the current language, so index 1 is Deutsch, the one other file in the folder.
    ASSERT_TRUE(ui.ChooseItem(kComboLanguage, 1));
    // Queued before the click, because the click does not return until the question it raises has
    // been answered.
    AnswerMessageBox(&question, kBtnCancel);
    ui.Click(kBtnLanguageOk);
    EXPECT_TRUE(IsWindow(ui.GetHWND()));
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(question, L"The language has changed. Do you want to restart now?");
  EXPECT_EQ(Language(), L"English");
  EXPECT_TRUE(restart.starts.empty());

  // OK: stored, the main window's mark given up, a new copy started with
  // this copy's link port, and this copy ends with 1.
  Show([&](UIDriver& ui) {
    // This is a new dialog, and the cancelled choice was not stored, so Deutsch has to be chosen
    // again and is again at index 1.
    ASSERT_TRUE(ui.ChooseItem(kComboLanguage, 1));
    AnswerMessageBox(nullptr, kBtnOk);
    ui.Click(kBtnLanguageOk);
  });
  EXPECT_EQ(Language(), L"Deutsch");
  ASSERT_EQ(restart.starts.size(), 1u);
  EXPECT_EQ(restart.starts[0], (std::vector<std::string>{CString(orvo::process::ExecutablePath()).ToUtf8(),
                                                          "--link-port", "4321"}));
  EXPECT_EQ(restart.exitCodes, std::vector<int>{1});
  EXPECT_EQ(GetPropW(*main_, kMainWindowProp), nullptr);
  EXPECT_NE(GetPropW(*main_, kRestartPropertyTemp), nullptr);
}

TEST_F(SystemSettingTest, ARestartThatCannotStartKeepsThisCopyRunningAndSaysSo) {
  folder_.WriteFile("Language/Deutsch.txt", "");
  // A language that cannot be stored is said, and the restart is tried all
  // the same.
  Exec(L"CREATE TRIGGER refuse_language BEFORE UPDATE ON Account BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // With false the recorded start reports failure. The attempt is still counted in starts, but
  // exitCodes must stay empty, since a copy that ended now would leave no program running.
  RestartRecorder restart(false);
  std::wstring stored, failed;
  EXPECT_EQ(Show([&](UIDriver& ui) {
              ASSERT_TRUE(ui.ChooseItem(kComboLanguage, 1));
              // Three boxes follow from one click, and their answers are queued in the order they
              // appear: the restart question, the failed store, then the failed start.
              AnswerMessageBox(nullptr, kBtnOk);
              AnswerMessageBox(&stored);
              AnswerMessageBox(&failed);
              ui.Click(kBtnLanguageOk);
            }),
            0);
  EXPECT_EQ(stored, L"Failed to modify language.");
  EXPECT_EQ(failed, kRestartFailedText);
  EXPECT_EQ(restart.starts.size(), 1u);
  EXPECT_TRUE(restart.exitCodes.empty());
  // The program's mark is back on the main window.
  EXPECT_NE(GetPropW(*main_, kMainWindowProp), nullptr);
  EXPECT_EQ(GetPropW(*main_, kRestartPropertyTemp), nullptr);
}

TEST_F(SystemSettingTest, TheNetworkPageListsEachAddressOnceAndStoresTheChoice) {
  SetAdapters({Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"eth0", {L"192.168.1.20"}),
               Adapter(L"eth1", {L"10.0.0.5", L"10.0.0.6"})});
  WriteNetworkChoice(L"eth1", L"10.0.0.6");
  Show([&](UIDriver& ui) {
    ui.Click(kSystemBtnNetwork);
    EXPECT_EQ(Items(ui, kNetworkViewComboCard), (std::vector<std::wstring>{L"eth0", L"eth1"}));
    EXPECT_EQ(Items(ui, kNetworkViewComboIp), (std::vector<std::wstring>{L"10.0.0.5", L"10.0.0.6"}));
    EXPECT_EQ(ui.GetText(kNetworkViewComboCard), L"eth1");
    EXPECT_EQ(ui.GetText(kNetworkViewComboIp), L"10.0.0.6");
    ui.ChooseItem(kNetworkViewComboCard, 0);
    EXPECT_EQ(Items(ui, kNetworkViewComboIp), (std::vector<std::wstring>{L"192.168.1.20"}));
    EXPECT_EQ(ui.GetText(kNetworkViewComboIp), L"192.168.1.20");
    ui.Click(kBtnNetworkOk);
  });
  EXPECT_EQ(ReadNetworkSetting(kNetInterfaceKey, 128), L"eth0");
  EXPECT_EQ(ReadNetworkSetting(kNetIpKey, 64), L"192.168.1.20");

  // Cancel stores nothing.
  Show([&](UIDriver& ui) {
    ui.Click(kSystemBtnNetwork);
    ui.ChooseItem(kNetworkViewComboCard, 1);
    // The button is looked up inside its page because the name btn_cancel occurs on two pages; a
    // search of the whole dialog could find the other one.
    EXPECT_TRUE(ClickIn(ui, L"system_network_page", kBtnCancel));
  });
  EXPECT_EQ(ReadNetworkSetting(kNetIpKey, 64), L"192.168.1.20");
}

TEST_F(SystemSettingTest, TheNetworkPageWithoutAnAdapterSaysWhyAndStoresNothing) {
  // Loopback does not count as a choice, so the card list is empty even though the stored setting
  // still names eth0.
  SetAdapters(gui_test::LoopbackOnly());
  WriteNetworkChoice(L"eth0", L"192.168.1.20");  // an adapter that is gone
  std::wstring refusal;
  bool explained = false;
  Show([&](UIDriver& ui) {
    ui.Click(kSystemBtnNetwork);
    EXPECT_TRUE(Items(ui, kNetworkViewComboCard).empty());
    CControlUI* note = InPage(ui, L"system_network_page", kLabNetworkNone);
    explained = note && note->IsVisible() && note->GetText() == kNoNetworkAdapterText;
    // OK with nothing chosen is refused by a message box and leaves the dialog open, which is why
    // the page's Cancel can still be clicked afterwards. The old setting stays as it was and is
    // not cleared.
    AnswerMessageBox(&refusal);
    ui.Click(kBtnNetworkOk);
    EXPECT_TRUE(ClickIn(ui, L"system_network_page", kBtnCancel));
  });
  EXPECT_TRUE(explained);
  EXPECT_EQ(refusal, kChooseNetworkText);
  EXPECT_EQ(ReadNetworkSetting(kNetInterfaceKey, 128), L"eth0");
  EXPECT_EQ(ReadNetworkSetting(kNetIpKey, 64), L"192.168.1.20");
}

TEST_F(SystemSettingTest, ThePasswordPageChecksInOrderAndChangesOnlyOnSuccess) {
  // The logged-in operator changes the own password; another account's
  // password is no old password for it.
  SetSessionOperatorName(L"operator");
  AddAccount(L"clerk", L"clerk-password");
  // The text is copied out while the query still exists. Comparing the stored hash before and
  // after the refused rows catches a write that the messages alone would not show.
  const std::wstring hashBefore = [] {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT Passwd FROM Account");
    return std::wstring(q.GetFieldValue(0));
  }();
  // Some rows break two rules at once to fix the order of the checks. An empty new or confirm
  // password also differs from its partner, yet the message must ask for the missing field and not
  // say that the two differ. The "short" row has a matching pair of 5 characters, so just the
  // length can be at fault.
  const struct {
    const wchar_t* oldPassword;
    const wchar_t* newPassword;
    const wchar_t* confirm;
    const wchar_t* message;
  } cases[] = {
      {L"", L"new-password", L"new-password", L"Please enter the old password."},
      {L"op-password", L"", L"new-password", L"Please enter the new password."},
      {L"op-password", L"new-password", L"", L"Please enter the confirm password."},
      {L"op-password", L"new-password", L"New-password", L"The two passwords entered must be identical."},
      {L"op-password", L"short", L"short", L"The password needs at least 8 characters."},
      {L"wrong-password", L"new-password", L"new-password", L"The old password is incorrect."},
      {L"clerk-password", L"new-password", L"new-password", L"The old password is incorrect."},
  };
  Show([&](UIDriver& ui) {
    ui.Click(kSystemBtnPassword);
    for (const auto& c : cases) {
      ui.TypeText(kEdtOld, c.oldPassword);
      ui.TypeText(kEdtNew, c.newPassword);
      ui.TypeText(kEdtConfirm, c.confirm);
      std::wstring message;
      // Queued anew for each row, since one answer serves one message box. The dialog stays open
      // between rows, and each row overwrites all three fields, so nothing carries over from the
      // row before.
      AnswerMessageBox(&message);
      ASSERT_TRUE(ui.Click(kBtnPwdOk));
      EXPECT_EQ(message, c.message) << CString(c.message).ToUtf8();
      EXPECT_TRUE(IsWindow(ui.GetHWND())) << "the dialog stays";
    }
    EXPECT_EQ(ui.FindAs<CEditUI>(kEdtNew, L"Edit")->GetPasswordChar(), L'\u25CF');
    ui.Click(kClosebtn);
  });
  {
    // The enclosing block ends this query before the next dialog updates the same table.
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"SELECT Passwd FROM Account");
    EXPECT_EQ(std::wstring(q.GetFieldValue(0)), hashBefore);
  }

  std::wstring done;
  EXPECT_EQ(Show([&](UIDriver& ui) {
              ui.Click(kSystemBtnPassword);
              ui.TypeText(kEdtOld, L"op-password");
              ui.TypeText(kEdtNew, L"new-password");
              ui.TypeText(kEdtConfirm, L"new-password");
              AnswerMessageBox(&done);
              ui.Click(kBtnPwdOk);
            }),
            0);
  EXPECT_EQ(done, L"Password changed successfully.");
  // CheckLogin() gives 0 for a matching pair and -1 for a wrong password. The clerk's two checks
  // show that the change touched the logged-in operator's row and no other.
  EXPECT_EQ(CAccountManager::GetInstance()->CheckLogin(L"operator", L"new-password"), 0);
  EXPECT_EQ(CAccountManager::GetInstance()->CheckLogin(L"operator", L"op-password"), -1);
  EXPECT_EQ(CAccountManager::GetInstance()->CheckLogin(L"clerk", L"clerk-password"), 0);
  EXPECT_EQ(CAccountManager::GetInstance()->CheckLogin(L"clerk", L"new-password"), -1);
}

// Adds the mail page's helpers to the dialog fixture: OnPage() opens the dialog on that page,
// Stored() reads back what was saved, and Caret() tells where the cursor stands in a field.
class SmtpPageTest : public SystemSettingTest {
 protected:
  // Reads through the settings manager and not from the dialog, so the values are those that were
  // really saved. The password comes back readable, which lets a test compare it with what was
  // typed.
  static SmtpInfo Stored() {
    SmtpInfo info;
    CSystemSettingManager::GetInstance()->GetSmtpInfo(&info);
    return info;
  }
  // Runs `work` on the mail page of an open dialog, then closes it.
  void OnPage(std::function<void(UIDriver&)> work) {
    Show([&](UIDriver& ui) {
      ui.Click(kSystemBtnSmtp);
      // Laid out as shown before the operator acts on it.
      ui.Layout();
      work(ui);
      // The work may have closed the dialog itself, by a successful save for instance; a click on
      // a window that is gone is avoided by asking first.
      if (IsWindow(ui.GetHWND())) ui.Click(kClosebtn);
    });
  }
  static long Caret(UIDriver& ui, const wchar_t* edit) {
    long start = 0, end = 0;
    ui.FindAs<CEditUI>(edit, L"Edit")->GetSel(start, end);
    // A selected range gives -2, which can equal no text length, so a comparison with the expected
    // caret position fails if the text is left selected.
    return start == end ? start : -2;
  }
};

TEST_F(SmtpPageTest, TheServerAndPortFieldsUndoARefusedKeystroke) {
  OnPage([&](UIDriver& ui) {
    const struct {
      const wchar_t* field;
      const wchar_t* typed;
      const wchar_t* shown;
    } steps[] = {
        {kEdtServer, L"smtp", L"smtp"},         {kEdtServer, L"smtp.a..b", L"smtp.a..b"},
        {kEdtServer, L"smtp.a..b-", L"smtp.a..b-"}, {kEdtServer, L"smtp.a..b--", L"smtp.a..b-"},
        {kEdtServer, L"smtp x", L"smtp.a..b-"},  {kEdtServer, L"smtp!", L"smtp.a..b-"},
        {kEdtServer, L"$smtp", L"smtp.a..b-"},   {kEdtServer, L"a&b", L"smtp.a..b-"},
        {kEdtServer, L"a?b", L"smtp.a..b-"},     {kEdtServer, L"mail.example.org", L"mail.example.org"},
        {kEdtServer, L"", L""},                  {kEdtPort, L"12", L"12"},
        {kEdtPort, L"12a", L"12"},               {kEdtPort, L"1 2", L"12"},
        {kEdtPort, L"-1", L"12"},                {kEdtPort, L"\uFF11", L"12"},
        {kEdtPort, L"", L""},                    {kEdtPort, L"587", L"587"},
    };
    for (const auto& s : steps) {
      ASSERT_TRUE(ui.TypeText(s.field, s.typed));
      EXPECT_EQ(ui.GetText(s.field), s.shown) << CString(s.typed).ToUtf8();
      // After an undo the caret must stand at the end of the restored text, at 10 for
      // "smtp.a..b-"; otherwise the operator's next key would land in the middle.
      EXPECT_EQ(Caret(ui, s.field), static_cast<long>(std::wstring(s.shown).size())) << CString(s.typed).ToUtf8();
    }
  });
}

// The address needs more than an @: "doors@example" is refused because its domain has no dot. The
// port rows sit on both sides of the limits, 0 and 1, 65535 and 65536. With address and port both
// empty the save succeeds, and the port is stored as 0.
TEST_F(SmtpPageTest, SavingChecksTheAddressAndThePortRange) {
  const struct {
    const wchar_t* user;
    const wchar_t* port;
    const wchar_t* error;  // null: saved
    const wchar_t* flagged;
    int savedPort;
  } cases[] = {
      {L"x", L"25", kSmtpEmailFormatText, kEdtUsername, 0},
      {L"doors@example", L"25", kSmtpEmailFormatText, kEdtUsername, 0},
      {L"doors@example.org", L"0", kSmtpPortRangeText, kEdtPort, 0},
      {L"doors@example.org", L"65536", kSmtpPortRangeText, kEdtPort, 0},
      {L"doors@example.org", L"99999", kSmtpPortRangeText, kEdtPort, 0},
      {L"doors@example.org", L"1", nullptr, nullptr, 1},
      {L"doors@example.org", L"65535", nullptr, nullptr, 65535},
      {L"", L"", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.user).ToUtf8() + " / " + CString(c.port).ToUtf8());
    int closed = -2;
    closed = Show([&](UIDriver& ui) {
      ui.Click(kSystemBtnSmtp);
      ui.Layout();
      // All five fields are typed in each row, because the page opens with the values an earlier
      // row saved. Without this the last row would still hold port 65535.
      ui.TypeText(kEdtNickName, L"Front desk");
      ui.TypeText(kEdtUsername, c.user);
      ui.TypeText(kEdtPassword, L"mail secret");
      ui.TypeText(kEdtServer, L"smtp.example.org");
      ui.TypeText(kEdtPort, c.port);
      ui.Click(kBtnOk);
      // A refused value is told in the page's own tip and not in a message box, so no answer is
      // queued. The dialog stays open and has to be closed here, which gives IDCANCEL where a save
      // gives 0.
      if (c.error) {
        EXPECT_TRUE(ui.IsVisible(kContainerError));
        EXPECT_EQ(ui.GetText(kLabelError), c.error);
        ui.Click(kClosebtn);
      }
    });
    if (c.error) {
      EXPECT_EQ(closed, IDCANCEL) << "the dialog stayed until closed";
      continue;
    }
    EXPECT_EQ(closed, 0);
    const SmtpInfo saved = Stored();
    EXPECT_EQ(saved.UserName, c.user);
    EXPECT_EQ(saved.Port, c.savedPort);
    EXPECT_EQ(saved.Password, L"mail secret");
    EXPECT_EQ(saved.NickName, L"Front desk");
    EXPECT_EQ(saved.Server, L"smtp.example.org");
  }
}

TEST_F(SmtpPageTest, TheTipStandsAboveTheFieldAndGoesWhenTheFieldChangesOrTakesTheFocus) {
  OnPage([&](UIDriver& ui) {
    // Each field that can be refused: the tip stands just above it, as wide
    // as its text, and hides no other control of the page.
    const struct {
      const wchar_t* user;
      const wchar_t* port;
      const wchar_t* field;
      const wchar_t* text;
    } cases[] = {
        {L"x", L"25", kEdtUsername, kSmtpEmailFormatText},
        {L"", L"0", kEdtPort, kSmtpPortRangeText},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(CString(c.field).ToUtf8());
      ui.TypeText(kEdtUsername, c.user);
      ui.TypeText(kEdtPort, c.port);
      ui.Click(kBtnOk);
      // The positions read below are those of the last layout, so it is run again after the tip
      // has appeared.
      ui.Layout();
      auto* tip = ui.FindAs<CContainerUI>(kContainerError, L"Container");
      auto* label = ui.FindAs<CLabelUI>(kLabelError, L"Label");
      ASSERT_TRUE(tip && label && tip->IsVisible());
      const RECT field = ui.GetPos(c.field);
      RECT at = ui.GetPos(kContainerError);
      const RECT inset = tip->GetInset();
      // The tip's size follows the translated text in the label's own font, so the expected size
      // is measured the same way and not written as a number.
      const SIZE text =
          ui.GetManager()->GetTextExtent(CTranslateManager::GetText(c.text).GetString(), label->GetFont());
      // The text starts at the tip's left edge plus the inset, which puts it 10 to the right of
      // the field's edge whatever the inset is. With a field at 100 and an inset of 8, the tip
      // starts at 102 and its text at 110.
      EXPECT_EQ(at.left, field.left - inset.left + 10);
      EXPECT_EQ(at.bottom, field.top - kSmtpTipGap);
      EXPECT_EQ(at.right - at.left, text.cx + inset.left + inset.right);
      EXPECT_EQ(at.bottom - at.top, text.cy + inset.top + inset.bottom);
      CControlUI* page = ui.Find(L"system_smtp_page");
      ASSERT_NE(page, nullptr);
      // The search serves as a walk over the page: the callback gives nullptr for each control, so
      // it is never satisfied and goes on through all visible ones. The callback captures nothing,
      // so the tip's rectangle reaches it through the data pointer.
      page->FindControl(
          [](CControlUI* control, LPVOID data) -> CControlUI* {
            const RECT& tipAt = *static_cast<const RECT*>(data);
            // Edits, and labels and buttons that show a text.
            const CDuiString name = control->GetName();
            // An edit counts even when it is empty, as the operator must see it to type.
            // Containers are passed over because they enclose other controls, the tip's own text
            // among them, and would overlap by nature.
            const bool shown = control->GetInterface(L"Edit") ||
                               (!control->GetInterface(L"Container") && !control->GetText().IsEmpty());
            if (shown && name != kLabelError) {
              RECT rc = control->GetPos();
              RECT overlap{};
              // IntersectRect() gives a zero result when the common area is empty, so a control
              // that just touches the tip's edge passes.
              EXPECT_FALSE(IntersectRect(&overlap, &rc, &tipAt)) << CString(name).ToUtf8() << " "
                                                                   << CString(control->GetText()).ToUtf8();
            }
            return nullptr;
          },
          &at, UIFIND_VISIBLE);
    }
    // The last row left the port flagged with "0", so in what follows the port is the flagged
    // field and the server is the other one.
    ui.TypeText(kEdtUsername, L"");

    // Another field's change leaves it; the flagged field's change hides it.
    ui.TypeText(kEdtServer, L"smtp.example.org");
    EXPECT_TRUE(ui.IsVisible(kContainerError));
    ui.TypeText(kEdtPort, L"25");
    EXPECT_FALSE(ui.IsVisible(kContainerError));

    // The focus on the flagged field hides it too.
    ui.TypeText(kEdtUsername, L"x");
    ui.Click(kBtnOk);
    EXPECT_TRUE(ui.IsVisible(kContainerError));
    ui.Find(kEdtPort)->SetFocus();
    EXPECT_TRUE(ui.IsVisible(kContainerError));
    ui.Find(kEdtUsername)->SetFocus();
    EXPECT_FALSE(ui.IsVisible(kContainerError));
  });
}

TEST_F(SmtpPageTest, ThePageShowsTheStoredValuesEachTimeItIsChosen) {
  OnPage([&](UIDriver& ui) {
    // Never stored: the port shows empty, not 0.
    EXPECT_EQ(ui.GetText(kEdtPort), L"");
    EXPECT_EQ(ui.GetText(kEdtServer), L"");
  });
  SmtpInfo info;
  info.NickName = L"Front desk";
  info.UserName = L"doors@example.org";
  info.Password = L"mail secret";
  info.Server = L"smtp.example.org";
  info.Port = 587;
  // Stored behind the dialog's back, between two openings, so the values below can come just from
  // a read made when the page is chosen.
  ASSERT_TRUE(CSystemSettingManager::GetInstance()->SetSmtpInfo(info));
  OnPage([&](UIDriver& ui) {
    EXPECT_EQ(ui.GetText(kEdtNickName), L"Front desk");
    EXPECT_EQ(ui.GetText(kEdtUsername), L"doors@example.org");
    EXPECT_EQ(ui.GetText(kEdtPassword), L"mail secret");
    EXPECT_EQ(ui.FindAs<CEditUI>(kEdtPassword, L"Edit")->GetPasswordChar(), L'\u25CF');
    EXPECT_EQ(ui.GetText(kEdtServer), L"smtp.example.org");
    EXPECT_EQ(ui.GetText(kEdtPort), L"587");
    // Unsaved edits go when the page is chosen again; the filters undo to
    // the reloaded values.
    ui.TypeText(kEdtServer, L"other.example.org");
    ui.Click(kSystemBtnPassword);
    ui.Click(kSystemBtnSmtp);
    EXPECT_EQ(ui.GetText(kEdtServer), L"smtp.example.org");
    // "5x" must fall back to 587. If reloading did not also renew what the port's filter
    // remembers, the undo would bring back an older text.
    ui.TypeText(kEdtPort, L"5x");
    EXPECT_EQ(ui.GetText(kEdtPort), L"587");
  });
}

TEST_F(SmtpPageTest, AFailedSaveIsSaidAndTheDialogStays) {
  // The password cannot be encrypted (the key file's place is taken by a
  // folder): nothing is stored. Then a database that refuses the write.
  fs::create_directories(folder_.Root() / "config" / "SettingKey.bin");
  for (int round = 0; round < 2; ++round) {
    // The folder is removed before the trigger is added, so encryption works again and the
    // database is the one thing that fails in the second round. The trigger watches inserts, which
    // fits because the first round must have left no row to update.
    if (round == 1) {
      fs::remove_all(folder_.Root() / "config" / "SettingKey.bin");
      Exec(L"CREATE TRIGGER refuse_mail BEFORE INSERT ON SystemSetting BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    std::wstring message;
    EXPECT_EQ(Show([&](UIDriver& ui) {
                ui.Click(kSystemBtnSmtp);
                // User name and port stay empty, which the checks accept, so the click gets past
                // them and fails at the store itself.
                ui.TypeText(kEdtServer, L"smtp.example.org");
                ui.TypeText(kEdtPassword, L"mail secret");
                AnswerMessageBox(&message);
                ui.Click(kBtnOk);
                EXPECT_TRUE(IsWindow(ui.GetHWND()));
                ui.Click(kClosebtn);
              }),
              IDCANCEL)
        << round;
    EXPECT_EQ(message, kSmtpSaveFailedText) << round;
    // The server name needs no encryption, yet it must not be stored when the password fails: the
    // account is saved whole or not at all.
    EXPECT_EQ(Stored().Server, L"") << round;
  }
}

}  // namespace
}  // namespace shell_test
