// Windows: message maps, modal loops (also closed from another thread),
// window and control timers, window properties.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/duilib/TestWindow.h"

using orvo::ui::testing::UIDriver;

namespace {

// A base class with its own map chained to nothing, and a derived class whose
// map chains to it.
class CBasePump : public CNotifyPump {
 public:
  // Handlers of this class and of the derived one append to the same string, so one comparison
  // shows which of them ran and in what order.
  std::wstring calls;
  void OnBaseSelect(TNotifyUI&) { calls += L"base-select;"; }
  void OnBaseClickNamed(TNotifyUI&) { calls += L"base-click-named;"; }
  void OnBaseReturn(TNotifyUI&) { calls += L"base-return;"; }
  DUI_DECLARE_MESSAGE_MAP()
};

DUI_BASE_BEGIN_MESSAGE_MAP(CBasePump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CBasePump::OnBaseSelect)
DUI_ON_CLICK_CTRNAME(L"btn_base", CBasePump::OnBaseClickNamed)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, L"edit_name", CBasePump::OnBaseReturn)
DUI_END_MESSAGE_MAP()

class CDerivedPump : public CBasePump {
 public:
  void OnAnyClick(TNotifyUI&) { calls += L"any-click;"; }
  void OnOkClick(TNotifyUI&) { calls += L"ok-click;"; }
  DUI_DECLARE_MESSAGE_MAP()
};

// The empty-name entry comes first in the table; the named one still wins.
DUI_BEGIN_MESSAGE_MAP(CDerivedPump, CBasePump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CDerivedPump::OnAnyClick)
DUI_ON_CLICK_CTRNAME(L"btn_ok", CDerivedPump::OnOkClick)
DUI_END_MESSAGE_MAP()

TEST(MessageMap, NamedEntryBeforeEmptyAndBaseChain) {
  struct Case {
    const wchar_t* type;
    const wchar_t* sender;
    const wchar_t* calls;
    bool handled;
  };
  const Case cases[] = {
      {L"click", L"btn_ok", L"ok-click;", true},
      {L"click", L"btn_other", L"any-click;", true},
      // The derived map takes every click, so the base's named click is not reached.
      {L"click", L"btn_base", L"any-click;", true},
      {L"selectchanged", L"opt", L"base-select;", true},
      {L"return", L"edit_name", L"base-return;", true},
      {L"return", L"edit_other", L"", false},
      {L"itemselect", L"list", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.type).ToUtf8() + "/" + CString(c.sender).ToUtf8());
    // A new pump for each case, so calls holds nothing from the case before.
    CDerivedPump pump;
    CButtonUI sender;
    sender.SetName(c.sender);
    TNotifyUI msg;
    msg.sType = c.type;
    msg.pSender = &sender;
    // The result tells whether an entry took the message. A "return" from edit_other matches the
    // type of the base entry but not its name, so no handler runs and the pump answers false.
    EXPECT_EQ(pump.NotifyPump(msg), c.handled);
    EXPECT_EQ(pump.calls, c.calls);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  // The headless state is shared by the whole process. The timer test below compares absolute
  // times, so the clock has to stand at 0 when a test begins.
  void SetUp() override { orvo::ui::testing::Headless().Reset(); }
};

TEST_F(WindowTest, ScriptedClickClosesModalWithItsCode) {
  struct Case {
    const wchar_t* button;
    UINT code;
  };
  // "closebtn" is not among the names CTestWindow::OnClick answers, so its click goes on to
  // WindowImplBase, which ends the window with IDOK.
  for (const Case& c : {Case{L"btn_ok", 1}, Case{L"btn_cancel", 2}, Case{L"closebtn", IDOK}}) {
    // Owner and dialog are made anew for each button, because the dialog's window no longer exists
    // once its modal loop has ended.
    CTestWindow owner(TestData(), L"TestDlg.xml");
    ASSERT_NE(owner.CreateDuiWindow(nullptr, L"Owner", WS_POPUP | WS_VISIBLE), nullptr);
    CTestWindow dlg(TestData(), L"TestDlg.xml");
    ASSERT_NE(dlg.CreateDuiWindow(owner, L"Dialog", WS_POPUP | WS_VISIBLE), nullptr);
    bool ownerDisabledMeanwhile = false;
    // The answer is registered before ShowModal, which does not return until the dialog closes.
    // The callback runs inside that loop, the one time when the owner can be seen disabled.
    orvo::ui::testing::AnswerNextModal([&](UIDriver& ui) {
      ownerDisabledMeanwhile = !IsWindowEnabled(owner);
      EXPECT_TRUE(ui.Click(c.button));
    });
    EXPECT_EQ(dlg.ShowModal(), c.code);
    EXPECT_FALSE(IsWindow(dlg.GetHWND()));
    EXPECT_TRUE(ownerDisabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(owner));
  }
}

TEST_F(WindowTest, CloseFromAnotherThreadEndsTheModalLoop) {
  CTestWindow dlg(TestData(), L"TestDlg.xml");
  ASSERT_NE(dlg.CreateDuiWindow(nullptr, L"WaitDlg", WS_POPUP | WS_VISIBLE), nullptr);
  EXPECT_EQ(FindWindowW(nullptr, L"WaitDlg"), dlg.GetHWND());
  // The worker uses this pointer only before it calls Close, while the window still has its
  // controls.
  CLabelUI* label = static_cast<CLabelUI*>(dlg.GetPaintManager()->FindControl(L"label_msg"));
  std::atomic<int> changes{0};
  std::thread worker([&] {
    // The worker changes controls while the window runs, then closes it.
    for (int i = 0; i < 50; ++i) {
      CDuiString text;
      text.Format(L"%d", i);
      label->SetText(text);
      label->SetVisible(i % 2 == 0);
      ++changes;
    }
    // Close comes last, so all 50 changes are made before the loop can end. Getting 7 back from
    // ShowModal shows that this call ended it.
    dlg.Close(7);
  });
  const UINT code = dlg.ShowModal();
  // The worker holds references to dlg and changes, so it has to be joined before the results are
  // read and the locals go away.
  worker.join();
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(changes.load(), 50);
  EXPECT_EQ(FindWindowW(nullptr, L"WaitDlg"), nullptr);
}

TEST_F(WindowTest, ModalWindowOnItsOwnThreadClosedByTheCaller) {
  // The wait-dialog way: the window and its loop on a thread of their own.
  CTestWindow dlg(TestData(), L"TestDlg.xml");
  std::atomic<UINT> code{0};
  // Set once the window exists and before ShowModal starts. Close(3) may therefore arrive before
  // the loop is running, and the loop must still end with 3.
  std::atomic<bool> created{false};
  std::thread ui([&] {
    dlg.CreateDuiWindow(nullptr, L"Worker", WS_POPUP | WS_VISIBLE);
    created = true;
    code = dlg.ShowModal();
  });
  while (!created) std::this_thread::yield();
  dlg.Close(3);
  // Joining makes sure that code has been written, and that the thread is done with dlg, before
  // either is used again or destroyed.
  ui.join();
  EXPECT_EQ(code.load(), 3u);
}

TEST_F(WindowTest, EscapeClosesByDefaultAndClosingAGoneWindowIsHarmless) {
  CTestWindow dlg(TestData(), L"TestDlg.xml");
  ASSERT_NE(dlg.CreateDuiWindow(nullptr, L"Dialog", WS_POPUP | WS_VISIBLE), nullptr);
  // The key is sent straight to the window from inside the modal loop. The default handling closes
  // with IDOK, not with IDCANCEL.
  orvo::ui::testing::AnswerNextModal([](UIDriver& ui) { SendMessageW(ui.GetHWND(), WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(dlg.ShowModal(), static_cast<UINT>(IDOK));
  // The window went away with the modal loop: a second Close has nothing left to do, and posting
  // to its handle answers FALSE.
  dlg.Close(5);
  EXPECT_EQ(PostMessageW(dlg.GetHWND(), WM_USER, 0, 0), FALSE);
}

TEST_F(WindowTest, WindowTimersTickWithTheClockUntilKilled) {
  CTestWindow wnd(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"Timers", WS_POPUP | WS_VISIBLE), nullptr);
  std::vector<std::pair<WPARAM, uint64_t>> ticks;
  // Pairs each timer id with the simulated time of its arrival, so the comparison checks the order
  // as well as the moment.
  wnd.onMessage = [&](UINT msg, WPARAM id, LPARAM) {
    if (msg == WM_TIMER) ticks.emplace_back(id, orvo::ui::testing::Headless().NowMs());
  };
  ASSERT_EQ(SetTimer(wnd, 101, 100, nullptr), 101u);
  ASSERT_EQ(SetTimer(wnd, 102, 250, nullptr), 102u);
  // 99 is one millisecond short of the first period, so nothing is due. The next step of 201
  // reaches 300: timer 101 ticks at 100, 200 and 300, and timer 102 at 250 in between.
  orvo::ui::testing::AdvanceClock(99);
  EXPECT_TRUE(ticks.empty());
  orvo::ui::testing::AdvanceClock(201);  // now 300
  const std::vector<std::pair<WPARAM, uint64_t>> expected = {{101, 100}, {101, 200}, {102, 250}, {101, 300}};
  EXPECT_EQ(ticks, expected);
  EXPECT_TRUE(KillTimer(wnd, 101));
  ticks.clear();
  // The clock goes from 300 to 550. Timer 101 would have ticked at 400 and 500, so the single tick
  // of 102 at 500 shows that it was killed.
  orvo::ui::testing::AdvanceClock(250);
  EXPECT_EQ(ticks, (std::vector<std::pair<WPARAM, uint64_t>>{{102, 500}}));
  // Firing by hand works for a timer that still exists and answers false for the killed one.
  EXPECT_TRUE(orvo::ui::testing::FireTimer(wnd, 102));
  EXPECT_FALSE(orvo::ui::testing::FireTimer(wnd, 101));
}

class CTimerPage : public INotifyUI {
 public:
  // Keeps the sender beside the timer id, so a test can tell whose timer ticked. Other
  // notifications are ignored.
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_TIMER) timers.emplace_back(msg.pSender, msg.wParam);
  }
  std::vector<std::pair<CControlUI*, WPARAM>> timers;
};

TEST_F(WindowTest, ControlTimersNotifyTheirControlAndStopWithIt) {
  CTestWindow wnd(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"Timers", WS_POPUP | WS_VISIBLE), nullptr);
  CPaintManagerUI* pm = wnd.GetPaintManager();
  CTimerPage page;
  // The manager is given the address of a local that is destroyed before wnd, so it has to be
  // taken off again at the end of the test.
  pm->AddNotifier(&page);
  CControlUI* label = pm->FindControl(L"label_msg");
  ASSERT_TRUE(pm->SetTimer(label, 21, 0));  // elapse 0 ticks at the next 10 ms
  orvo::ui::testing::AdvanceClock(10);
  ASSERT_EQ(page.timers.size(), 1u);
  EXPECT_EQ(page.timers[0].first, label);
  EXPECT_EQ(page.timers[0].second, 21u);
  EXPECT_TRUE(pm->KillTimer(label, 21));
  // A timer that had survived KillTimer would have ticked again within these 100 ms and raised the
  // count above 1.
  orvo::ui::testing::AdvanceClock(100);
  EXPECT_EQ(page.timers.size(), 1u);
  // A control that goes away takes its timers with it.
  CControlUI* edit = pm->FindControl(L"edit_value");
  // With a period of 50 this timer would tick twice in the 100 ms below. The count stays at 1
  // because removing the edit ends it first.
  ASSERT_TRUE(pm->SetTimer(edit, 5, 50));
  static_cast<CContainerUI*>(edit->GetParent())->Remove(edit);
  orvo::ui::testing::AdvanceClock(100);
  EXPECT_EQ(page.timers.size(), 1u);
  pm->RemoveNotifier(&page);
}

// A notifier that counts what it hears and, when asked, removes the sender
// from its container (as a page that reloads a list does).
class CRemovingPage : public INotifyUI {
 public:
  void Notify(TNotifyUI& msg) override {
    // Recorded before the removal, so "gone" shows in the list of the notifier that destroys the
    // sender.
    heard.push_back(msg.sType.str());
    if (removeSender && msg.sType == L"gone") static_cast<CContainerUI*>(msg.pSender->GetParent())->Remove(msg.pSender);
  }
  bool removeSender = false;
  std::vector<std::wstring> heard;
};

TEST_F(WindowTest, ANotificationWhoseSenderWasDestroyedGoesNoFurther) {
  CTestWindow wnd(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"Notifiers", WS_POPUP | WS_VISIBLE), nullptr);
  CPaintManagerUI* pm = wnd.GetPaintManager();
  CRemovingPage first;
  CRemovingPage second;
  first.removeSender = true;
  // The order matters: the first notifier destroys the sender, and the second, registered after
  // it, must then not be handed a pointer to a dead control.
  pm->AddNotifier(&first);
  pm->AddNotifier(&second);
  CControlUI* label = pm->FindControl(L"label_msg");
  pm->SendNotify(label, L"kept");
  pm->SendNotify(label, L"gone");
  EXPECT_EQ(first.heard, (std::vector<std::wstring>{L"kept", L"gone"}));
  EXPECT_EQ(second.heard, std::vector<std::wstring>{L"kept"});
  EXPECT_EQ(pm->FindControl(L"label_msg"), nullptr);
  // Other notifications go on as before.
  pm->SendNotify(pm->FindControl(L"edit_value"), L"kept");
  // One "kept" from the label and one from edit_value: the cut-short notification did not take the
  // second notifier off the list.
  EXPECT_EQ(second.heard.size(), 2u);
  pm->RemoveNotifier(&first);
  pm->RemoveNotifier(&second);
}

TEST_F(WindowTest, PropertiesAndFindingWindows) {
  CTestWindow wnd(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_VISIBLE), nullptr);
  // The value 1 is a mere marker, not a real handle. It must come back unchanged from GetPropW and
  // once more from RemovePropW, after which the name yields nullptr.
  EXPECT_TRUE(SetPropW(wnd, L"ORVO", reinterpret_cast<HANDLE>(1)));
  EXPECT_EQ(GetPropW(wnd, L"ORVO"), reinterpret_cast<HANDLE>(1));
  // Both parts have to match: the class name is the one CTestWindow returns from
  // GetWindowClassName, the title the one given at creation.
  EXPECT_EQ(FindWindowW(L"TestWindow", L"ORVO"), wnd.GetHWND());
  EXPECT_EQ(RemovePropW(wnd, L"ORVO"), reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(GetPropW(wnd, L"ORVO"), nullptr);
  // Layout size, centring and resizing on the 1920 x 1040 work area.
  RECT rc{};
  GetWindowRect(wnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 300);
  wnd.CenterWindow();
  GetWindowRect(wnd, &rc);
  // (1920 - 300) / 2 = 810 across, and for a height of 200, (1040 - 200) / 2 = 420 down.
  EXPECT_EQ(rc.left, 810);
  EXPECT_EQ(rc.top, 420);
  // The wish for 3000 is cut to the width of the screen before the call, which is why the window
  // ends up 1920 wide.
  wnd.ResizeClient(std::min(3000, GetSystemMetrics(SM_CXFULLSCREEN)), std::min(200, GetSystemMetrics(SM_CYFULLSCREEN)));
  GetWindowRect(wnd, &rc);
  EXPECT_EQ(rc.right - rc.left, 1920);
}

TEST_F(WindowTest, AThreadsWindowsNewestFirst) {
  CTestWindow first(TestData(), L"TestDlg.xml");
  CTestWindow owned(TestData(), L"TestDlg.xml");
  // Created last and destroyed before the check, so the list must start with the window made
  // before it.
  CTestWindow gone(TestData(), L"TestDlg.xml");
  ASSERT_NE(first.CreateDuiWindow(nullptr, L"First", WS_POPUP), nullptr);
  ASSERT_NE(owned.CreateDuiWindow(first, L"Owned", WS_POPUP), nullptr);
  ASSERT_NE(gone.CreateDuiWindow(nullptr, L"Gone", WS_POPUP), nullptr);
  DestroyWindow(gone);
  // A window of another thread is that thread's.
  CTestWindow elsewhere(TestData(), L"TestDlg.xml");
  std::atomic<bool> created{false};
  // Keeps the other thread waiting until both lists have been compared; otherwise it could destroy
  // its window before the check.
  std::atomic<bool> checked{false};
  std::thread other([&] {
    elsewhere.CreateDuiWindow(nullptr, L"Elsewhere", WS_POPUP);
    created = true;
    while (!checked) std::this_thread::yield();
    DestroyWindow(elsewhere);
  });
  while (!created) std::this_thread::yield();
  EXPECT_EQ(orvo::ui::GetThreadWindows(std::this_thread::get_id()),
            (std::vector<HWND>{owned.GetHWND(), first.GetHWND()}));
  // Has to be asked before join, since a joined std::thread no longer has the id of the thread it
  // ran.
  EXPECT_EQ(orvo::ui::GetThreadWindows(other.get_id()), std::vector<HWND>{elsewhere.GetHWND()});
  checked = true;
  other.join();
}

TEST_F(WindowTest, MinimisedStateAndForegroundWindow) {
  CTestWindow wnd(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", WS_POPUP | WS_VISIBLE), nullptr);
  EXPECT_FALSE(IsIconic(wnd));
  wnd.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(wnd));
  wnd.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(wnd));
  // IsIconic answers for the minimised state alone, so a maximised window gives false as well.
  ShowWindow(wnd, SW_MAXIMIZE);
  EXPECT_FALSE(IsIconic(wnd));

  EXPECT_FALSE(SetForegroundWindow(nullptr));
  EXPECT_TRUE(SetForegroundWindow(wnd));
  EXPECT_EQ(GetForegroundWindow(), wnd.GetHWND());
  // The handle is copied so that it can still be asked about once the window is gone.
  const HWND gone = wnd.GetHWND();
  DestroyWindow(gone);
  // Destroying the foreground window leaves no foreground window, rather than a handle to
  // something that no longer exists.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_FALSE(IsIconic(gone));
}

TEST_F(WindowTest, DestroyingTheWindowDestroysItsTree) {
  auto* wnd = new CTestWindow(TestData(), L"TestDlg.xml");
  ASSERT_NE(wnd->CreateDuiWindow(nullptr, L"Gone", WS_POPUP | WS_VISIBLE), nullptr);
  // Static because the handler below captures nothing and can reach only such data. It is set to 0
  // separately, as the initialiser runs just once however often the test is repeated.
  static int destroyed = 0;
  destroyed = 0;
  wnd->GetPaintManager()->FindControl(L"btn_ok")->OnDestroy += [](void*) {
    ++destroyed;
    return true;
  };
  // Read before the delete, after which wnd can no longer be asked. No Close or DestroyWindow is
  // called: the destructor alone has to take down the window and its controls.
  HWND h = wnd->GetHWND();
  delete wnd;
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
