// The lock screen (who it shows, what unlocks it, what cannot close it),
// the settings menu (closing on focus or activation loss, its entries) and
// where the pop-ups under a button go near the screen's edges.
#include <array>

#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/setting/LockDlg.h"
#include "gui/shell/setting/SettingDlg.h"
#include "tests/gui/shell/ShellTestSupport.h"

namespace shell_test {
namespace {

// The tests drive modal windows from the inside: an answer queued with AnswerNextModal runs while
// the next modal window is up, so it has to be queued before the call or click that opens that
// window. The answers capture locals by reference, and the tests read those locals once the modal
// call has returned. The menu's fixture derives from the lock's, so the menu's lock entry also
// meets a session operator with a known password.
class LockTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    AddAccount(L"operator", L"op-password");
    AddAccount(L"other", L"other-password");
    // The lock is tested against this account; "other" exists so that a password valid for
    // somebody else can be tried as well.
    SetSessionOperatorName(L"operator");
  }
};

TEST_F(LockTest, OnlyTheSessionOperatorsPasswordUnlocks) {
  CParentWnd parent;
  CLockDlg lock(parent);
  std::vector<std::wstring> messages;
  AnswerNextModal([&](UIDriver& ui) {
    EXPECT_EQ(ui.GetText(kLabelUsername), L"operator");
    EXPECT_FALSE(IsWindowEnabled(parent)) << "the main window is covered";
    // An empty field has a message of its own, while the other refusals share one. The last row is
    // the right password in capitals, so the comparison must be case-sensitive.
    const struct {
      const wchar_t* password;
      bool byEnter;
      const wchar_t* message;
    } refused[] = {
        {L"", false, L"Please enter the password."},
        {L"wrong", false, L"Please input correct name and password."},
        {L"other-password", true, L"Please input correct name and password."},  // another account's
        {L"OP-PASSWORD", false, L"Please input correct name and password."},
    };
    for (const auto& r : refused) {
      std::wstring message;
      // Queued before the key or click, because the message box opens and is answered inside it;
      // the text is therefore filled in when the comparison below runs.
      AnswerMessageBox(&message);
      ui.TypeText(kEditPassword, r.password);
      if (r.byEnter) ui.PressReturn(kEditPassword);
      else ui.Click(kBtnOk);
      EXPECT_EQ(message, r.message) << CString(r.password).ToUtf8();
      EXPECT_TRUE(IsWindow(ui.GetHWND()));
    }
    ui.TypeText(kEditPassword, L"op-password");
    ui.PressReturn(kEditPassword);
  });
  EXPECT_EQ(lock.ShowModal(), IDOK);
  EXPECT_TRUE(IsWindowEnabled(parent));
}

TEST_F(LockTest, NothingButTheRightPasswordClosesIt) {
  CParentWnd parent;
  CLockDlg lock(parent);
  AnswerNextModal([&](UIDriver& ui) {
    const HWND h = ui.GetHWND();
    EXPECT_EQ(ui.Find(kClosebtn), nullptr) << "no close button";
    // Closing is tried with both results, IDCANCEL here and IDOK below, so a close request that
    // claims success must not unlock either.
    SendMessageW(h, WM_CLOSE, IDCANCEL, 0);
    SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);  // the window manager's close
    SendMessageW(h, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(h, WM_CLOSE, IDOK, 0);
    // The last WM_CLOSE was posted, not sent. Without pumping, the window check would run before
    // the message had been handled and prove nothing.
    orvo::ui::testing::PumpMessages();
    EXPECT_TRUE(IsWindow(h));
    // The clear button empties the field.
    ui.TypeText(kEditPassword, L"op-pass");
    EXPECT_TRUE(ui.IsVisible(kBtnClearpassword));
    ui.Click(kBtnClearpassword);
    EXPECT_EQ(ui.GetText(kEditPassword), L"");
    EXPECT_FALSE(ui.IsVisible(kBtnClearpassword));
    ui.TypeText(kEditPassword, L"op-password");
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(lock.ShowModal(), IDOK);
}

TEST_F(LockTest, ADatabaseErrorKeepsTheLock) {
  CParentWnd parent;
  CLockDlg lock(parent);
  AnswerNextModal([&](UIDriver& ui) {
    // Renaming the table makes the password lookup fail but keeps its rows, so renaming it back is
    // enough for the second attempt.
    Exec(L"ALTER TABLE Account RENAME TO Account_gone");
    std::wstring message;
    AnswerMessageBox(&message);
    ui.TypeText(kEditPassword, L"op-password");
    ui.Click(kBtnOk);
    EXPECT_EQ(message, L"Database error. Please try again.");
    EXPECT_TRUE(IsWindow(ui.GetHWND()));
    Exec(L"ALTER TABLE Account_gone RENAME TO Account");
    // Nothing is typed again: the password entered before the error must still be in the field for
    // this click to unlock.
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(lock.ShowModal(), IDOK);
}

class SettingMenuTest : public LockTest {
 protected:
  // Opens the menu over a parent with an answer for the menu itself.
  void Run(HWND parent, std::function<void(UIDriver&)> answer) {
    // The answer has to bring about the menu's closing, since ShowPopup is expected to return only
    // with the menu window gone.
    CSettingDlg menu(parent);
    menu.SetPopupRect(RECT{700, 60, 900, 181});
    AnswerNextModal(std::move(answer));
    menu.ShowPopup();
    EXPECT_EQ(FindWindowW(kSettingDlgClassName, nullptr), nullptr);
  }
};

TEST_F(SettingMenuTest, ItTakesItsRectangleAndClosesWhenItLosesTheFocusOrTheInput) {
  CParentWnd parent;
  Run(parent, [&](UIDriver& ui) {
    RECT rc{};
    GetWindowRect(ui.GetHWND(), &rc);
    EXPECT_EQ(rc, (RECT{700, 60, 900, 181}));
    // The menu must hold the focus first, or moving it to the parent would not be a loss of focus.
    EXPECT_EQ(GetFocus(), ui.GetHWND());
    SetFocus(parent);
  });
  // Another program takes the input.
  Run(parent, [](UIDriver& ui) { PostMessageW(ui.GetHWND(), WM_ACTIVATEAPP, FALSE, 0); });
}

// Escape dismisses the menu as a click elsewhere does, and opens nothing;
// Enter leaves it open.
TEST_F(SettingMenuTest, EscapeClosesTheMenuAndOpensNothing) {
  CParentWnd parent;
  bool openAfterEnter = false;
  Run(parent, [&](UIDriver& ui) {
    ui.PressKey(VK_RETURN);
    openAfterEnter = IsWindow(ui.GetHWND()) != FALSE;
    ui.PressKey(VK_ESCAPE);
  });
  EXPECT_TRUE(openAfterEnter);
  // No queued answer is left over and no modal wait timed out, so it was Escape that ended the
  // menu.
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
  EXPECT_EQ(Headless().ModalTimeouts(), 0);
  EXPECT_EQ(GetFocus(), parent);
}

TEST_F(SettingMenuTest, EachEntryOpensItsDialogOnceTheMenuIsGone) {
  CParentWnd parent;
  bool lockShown = false;
  Run(parent, [&](UIDriver& ui) {
    // Queued from within the menu's answer, as the click on the entry leads to the next modal
    // window.
    AnswerNextModal([&](UIDriver& lock) {
      lockShown = true;
      EXPECT_EQ(FindWindowW(kSettingDlgClassName, nullptr), nullptr);
      lock.TypeText(kEditPassword, L"op-password");
      lock.Click(kBtnOk);
    });
    ui.Click(kBtnLock);
  });
  // The checks inside the inner answer count only if it ran; this flag shows that it did.
  EXPECT_TRUE(lockShown);

  // The backup dialog and the system settings dialog, each by a control
  // only it has.
  const struct {
    const wchar_t* entry;
    const wchar_t* control;
  } entries[] = {{kBtnDatabase, L"btn_import"}, {kBtnSystemSetting, L"tab_system_view"}};
  for (const auto& e : entries) {
    bool shown = false;
    Run(parent, [&](UIDriver& ui) {
      AnswerNextModal([&](UIDriver& dialog) {
        shown = dialog.Find(e.control) != nullptr;
        EXPECT_EQ(FindWindowW(kSettingDlgClassName, nullptr), nullptr);
        dialog.Click(kClosebtn);
      });
      ui.Click(e.entry);
    });
    EXPECT_TRUE(shown) << CString(e.entry).ToUtf8();
  }
}

// A pop-up whose button sits near the screen's edge would leave the screen:
// it is moved back onto it, its size kept. Both pop-ups, whichever edge
// they keep when they widen.
TEST_F(SettingMenuTest, APopUpThatWouldLeaveTheScreenIsMovedBackOntoIt) {
  CParentWnd parent;
  const LONG screen = GetSystemMetrics(SM_CXSCREEN);
  const struct {
    const char* where;
    // With a screen 1920 wide, the right-edge case asks for 1780 to 1980 and expects 1720 to 1920:
    // moved left by 60, still 200 wide. The left-edge case moves right by 30.
    RECT asked, shown;
  } cases[] = {
      {"on the screen", {300, 60, 500, 181}, {300, 60, 500, 181}},
      {"past the right edge", {screen - 140, 60, screen + 60, 181}, {screen - 200, 60, screen, 181}},
      {"past the left edge", {-30, 60, 170, 181}, {0, 60, 200, 181}},
  };
  const struct {
    const char* name;
    std::function<void(const RECT&)> show;
  } popups[] = {
      {"settings menu",
       [&](const RECT& rc) {
         CSettingDlg menu(parent);
         menu.SetPopupRect(rc);
         menu.ShowPopup();
       }},
      {"export pop-up",
       [&](const RECT& rc) {
         CFileOperationDlg popup(0, parent);
         popup.SetPopupRect(rc);
         popup.ShowPopup();
       }},
  };
  for (const auto& popup : popups) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(popup.name) + ", " + c.where);
      // Starts as all zeros, which matches no expected rectangle, so an answer that never ran
      // fails the comparison.
      RECT shown{};
      AnswerNextModal([&](UIDriver& ui) {
        // Read while the pop-up is still open; Escape then closes it, which lets the show call
        // below return.
        GetWindowRect(ui.GetHWND(), &shown);
        ui.PressKey(VK_ESCAPE);
      });
      popup.show(c.asked);
      // As arrays, the four edges are printed as numbers when the comparison fails.
      auto edges = [](const RECT& rc) { return std::array<LONG, 4>{rc.left, rc.top, rc.right, rc.bottom}; };
      EXPECT_EQ(edges(shown), edges(c.shown));
    }
  }
}

}  // namespace
}  // namespace shell_test
