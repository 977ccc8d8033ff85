// The dialog base: keys, close codes, the three forms of showing a dialog
// and the mask over the parent.
#include "tests/gui/shell/framework/FrameworkTestSupport.h"

#include "gui/shell/framework/ControlNames.h"

namespace framework_test {

// Drives a modal dialog by queuing a lambda with AnswerNextModal and then calling ShowModal or
// Show, which blocks while the lambda acts on the open window. What can be seen only while the
// window lives is copied into locals of the test and compared once the call has returned. A lambda
// has to end by closing its dialog, since the fixture's TearDown fails a test whose modal loop
// timed out. The map here routes kBtnCancel to a handler CTestDlg inherits, while kClosebtn is
// left to the base.
DUI_BEGIN_MESSAGE_MAP(CTestDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CTestDlg::OnBtnCancelClicked)
DUI_END_MESSAGE_MAP()

namespace {

using DialogTest = ProgramFolderTest;

TEST(DefaultKeys, EnterPauseAndEscapeAreSwallowedOthersAreNot) {
  for (WPARAM key : {13, 19, 27}) EXPECT_EQ(OrvoResponseDefaultKeyEvent(key), 1) << key;
  // Backspace (8), Tab (9), Space (32) and the letter A (65) have to get through, or typing and
  // tabbing in a dialog would stop working.
  for (WPARAM key : {0, 8, 9, 32, 65}) EXPECT_EQ(OrvoResponseDefaultKeyEvent(key), 0) << key;
}

TEST_F(DialogTest, EnterAndEscapeLeaveTheDialogOpenAndClosebtnAnswers2) {
  CTestDlg dlg(nullptr);
  bool openAfterKeys = false;
  AnswerNextModal([&](UIDriver& ui) {
    SendMessage(ui.GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
    SendMessage(ui.GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0);
    // A close may be posted instead of carried out inside SendMessage, so the queue is drained
    // before asking whether the window still exists.
    orvo::ui::testing::PumpMessages();
    openAfterKeys = IsWindow(ui.GetHWND()) != FALSE;
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
  EXPECT_TRUE(openAfterKeys);
}

// Counts one notification type.
struct NotifyCounter : INotifyUI {
  explicit NotifyCounter(const wchar_t* type) : type_(type) {}
  void Notify(TNotifyUI& msg) override { count += msg.sType == type_ ? 1 : 0; }
  CDuiString type_;
  int count = 0;
};

TEST_F(DialogTest, EnterInAFocusedEditReachesTheEditAndStillClosesNothing) {
  CTestDlg dlg(nullptr);
  NotifyCounter returns(DUI_MSGTYPE_RETURN);
  bool openAfterEnter = false;
  AnswerNextModal([&](UIDriver& ui) {
    ui.GetManager()->AddNotifier(&returns);
    SendMessage(ui.GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
    // A zero here ties the single notification expected at the end to the second key press, the
    // one sent with the edit focused.
    EXPECT_EQ(returns.count, 0) << "no edit has the focus";
    ui.GetManager()->SetFocus(ui.Find(L"edit_name"));
    SendMessage(ui.GetHWND(), WM_KEYDOWN, VK_RETURN, 0);
    orvo::ui::testing::PumpMessages();
    openAfterEnter = IsWindow(ui.GetHWND()) != FALSE;
    // The counter is declared after dlg and so dies before it; it must not stay registered with
    // the dialog's manager.
    ui.GetManager()->RemoveNotifier(&returns);
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
  EXPECT_EQ(returns.count, 1);
  EXPECT_TRUE(openAfterEnter);
}

TEST_F(DialogTest, CancelButtonAnswers2AndOtherClicksDoNothing) {
  // The null name has to come out as an empty window name, checked at the end.
  CTestDlg dlg(nullptr, L"TestDlg.xml", nullptr);
  bool openAfterOther = false;
  AnswerNextModal([&](UIDriver& ui) {
    ui.Click(L"btn_other");
    orvo::ui::testing::PumpMessages();
    openAfterOther = IsWindow(ui.GetHWND()) != FALSE;
    ui.Click(kBtnCancel);
  });
  EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
  EXPECT_TRUE(openAfterOther);
  EXPECT_EQ(dlg.GetWindowName(), L"");
}

TEST_F(DialogTest, MaskCoversAndDisablesTheParentThenGivesBackItsStateAndFocus) {
  for (const bool enabledBefore : {true, false}) {
    SCOPED_TRACE(enabledBefore ? "parent enabled" : "parent disabled");
    CParentWnd parent;
    EnableWindow(parent, enabledBefore);
    // Clearing the focus first means that finding it on the parent afterwards proves the closing
    // dialog put it there.
    SetFocus(nullptr);
    CTestDlg dlg(parent);
    HWND mask = nullptr;
    HWND maskByTitle = nullptr;
    bool parentEnabledMeanwhile = true;
    RECT maskRect{};
    CDuiString title;
    AnswerNextModal([&](UIDriver& ui) {
      // In the masked form the dialog is owned by the mask, not by the parent.
      mask = GetWindow(ui.GetHWND(), GW_OWNER);
      maskByTitle = FindWindowW(L"MaskPanel", kMaskPanelTitle);
      maskRect = RectOf(mask);
      parentEnabledMeanwhile = IsWindowEnabled(parent) != FALSE;
      wchar_t text[64] = {};
      GetWindowTextW(ui.GetHWND(), text, 64);
      title = text;
      ui.Click(kClosebtn);
    });
    EXPECT_EQ(dlg.ShowModal(), IDCANCEL);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(maskByTitle, mask);
    // dlg is still in scope here, so the mask must be gone when ShowModal returns, not only when
    // the dialog object is destroyed.
    EXPECT_EQ(FindWindowW(L"MaskPanel", nullptr), nullptr) << "the mask window outlived its object";
    EXPECT_EQ(maskRect, RectOf(parent));
    EXPECT_FALSE(parentEnabledMeanwhile);
    EXPECT_EQ(title, L"Test dialog");
    EXPECT_EQ(IsWindowEnabled(parent) != FALSE, enabledBefore);
    EXPECT_EQ(GetFocus(), parent.GetHWND());
  }
}

TEST_F(DialogTest, WithoutAParentOrInTheUnmaskedFormNoMaskIsMade) {
  CParentWnd parent;
  struct Case {
    HWND parent;
    CTestDlg::Form form;
  } cases[] = {{nullptr, CTestDlg::Form::kMasked}, {nullptr, CTestDlg::Form::kClamped},
               {parent.GetHWND(), CTestDlg::Form::kUnmasked}};
  for (const Case& c : cases) {
    CTestDlg dlg(c.parent);
    // Null is a valid expected result, so both handles start at a value that is neither null nor a
    // real window; a lambda that did not run is then noticed.
    HWND owner = reinterpret_cast<HWND>(1);
    HWND mask = reinterpret_cast<HWND>(1);
    AnswerNextModal([&](UIDriver& ui) {
      owner = GetWindow(ui.GetHWND(), GW_OWNER);
      mask = FindWindowW(L"MaskPanel", nullptr);
      ui.Click(kBtnCancel);
    });
    EXPECT_EQ(dlg.Show(c.form), IDCANCEL);
    EXPECT_EQ(owner, c.parent);
    EXPECT_EQ(mask, nullptr);
  }
}

TEST_F(DialogTest, ClampedDialogNeverExceedsTheFullScreenAreaAndIsCentred) {
  Headless().SetScreen(RECT{0, 0, 1280, 800}, RECT{0, 0, 1280, 760});
  CParentWnd parent(RECT{0, 0, 1280, 760});
  // The small dialog is 300 by 200, so centring in 1280 by 760 gives (1280 - 300) / 2 = 490 and
  // (760 - 200) / 2 = 280. The big one keeps its 1600 by 1000 in the masked form, with its corner
  // at 0,0 instead of the -160 that centring would give.
  struct Case {
    LPCTSTR layout;
    CTestDlg::Form form;
    RECT expected;
  } cases[] = {
      {L"TestBigDlg.xml", CTestDlg::Form::kClamped, RECT{0, 0, 1280, 760}},
      {L"TestDlg.xml", CTestDlg::Form::kClamped, RECT{490, 280, 790, 480}},
      {L"TestBigDlg.xml", CTestDlg::Form::kMasked, RECT{0, 0, 1600, 1000}},
  };
  for (const Case& c : cases) {
    CTestDlg dlg(parent, c.layout);
    RECT rc{};
    AnswerNextModal([&](UIDriver& ui) {
      rc = RectOf(ui.GetHWND());
      ui.Click(kClosebtn);
    });
    EXPECT_EQ(dlg.Show(c.form), IDCANCEL);
    EXPECT_EQ(rc, c.expected) << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;
  }
}

TEST_F(DialogTest, MissingLayoutAnswersMinusOneAndReleasesTheParent) {
  CParentWnd parent;
  CTestDlg dlg(parent, L"NoSuchLayout.xml");
  // No answer is queued because no modal loop is expected to start; -1 keeps this failure apart
  // from IDCANCEL, which is 2.
  EXPECT_EQ(dlg.ShowModal(), -1);
  EXPECT_TRUE(IsWindowEnabled(parent));
  EXPECT_EQ(FindWindowW(L"MaskPanel", nullptr), nullptr);
}

}  // namespace
}  // namespace framework_test
