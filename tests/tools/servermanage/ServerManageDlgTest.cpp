// The start/stop window over the headless backend, with a stand-in
// ORVOServices in a temporary program folder and a fake systemctl.
#include "tools/servermanage/ServerManageDlg.h"

#include "tests/tools/servermanage/ServerManageTestSupport.h"

using namespace servermanage_test;
using orvo::ui::testing::AnswerNextModal;
using orvo::ui::testing::FireTimer;
using orvo::ui::testing::UIDriver;

namespace {

// A test first sets up its programs and units and then calls Open, because the window reads the
// state of its entry as it opens.
class ServerManageDlgTest : public ServerManageTest {
 protected:
  // The grace is how long a stop waits before it kills; a test that has to sit it out passes a
  // short one.
  void Open(std::chrono::milliseconds grace = kDefaultStopGrace) {
    dlg_ = std::make_unique<CServerManageDlg>(grace);
    ASSERT_NE(dlg_->CreateDuiWindow(nullptr, L"ORVOServerManage", WS_POPUP | WS_VISIBLE, 0), nullptr);
  }
  // The window goes first: the base class then resets the backend the window lives in and deletes
  // the program folder.
  void TearDown() override {
    dlg_.reset();
    ServerManageTest::TearDown();
  }
  UIDriver Ui() { return UIDriver::ForWindow(dlg_->GetHWND()); }
  bool StartEnabled() { return Ui().IsEnabled(L"btn_start"); }
  bool StopEnabled() { return Ui().IsEnabled(L"btn_stop"); }
  std::wstring Status() { return Ui().GetText(L"label_status").str(); }
  // Compares the whole text while messages keep flowing, so an interim status is passed over.
  bool WaitStatus(const std::wstring& text) {
    return PumpUntil([&] { return Status() == text; });
  }
  // A timer tick, then waits until the buttons show running / not running.
  bool TickUntil(bool running) {
    // Fires the tick directly, so that a test does not wait out the interval. It is fired once,
    // and the polling then allows for a state that is answered later.
    FireTimer(dlg_->GetHWND(), CServerManageDlg::kRefreshTimerId);
    // Both buttons are checked because both are disabled after a click, and that in-between state
    // must match neither case: running needs Start off and Stop on, not running the reverse.
    return PumpUntil([&] { return StartEnabled() == !running && StopEnabled() == running; });
  }

  std::unique_ptr<CServerManageDlg> dlg_;
};

}  // namespace

TEST_F(ServerManageDlgTest, OpensOnTheProcessEntryWithButtonsFromItsState) {
  InstallFakeServer();
  Open();
  EXPECT_EQ(Ui().GetText(L"combo_server"), L"ORVOService");
  auto* combo = Ui().FindAs<CComboUI>(L"combo_server", L"Combo");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->GetCount(), 2);
  EXPECT_EQ(combo->GetItemAt(1)->GetText(), L"WatchDogService");
  // Set before the window first shows.
  EXPECT_TRUE(StartEnabled());
  EXPECT_FALSE(StopEnabled());
  EXPECT_TRUE(Ui().IsEnabled(L"btn_refresh"));
  // The refresh timer is already set when the window opens, with an interval of 500 ms.
  EXPECT_EQ(orvo::ui::testing::Headless().GetTimerElapse(dlg_->GetHWND(), CServerManageDlg::kRefreshTimerId), 500u);
}

TEST_F(ServerManageDlgTest, StartThenStopFollowTheProcess) {
  InstallFakeServer();
  Open();
  ASSERT_TRUE(Ui().Click(L"btn_start"));
  // Checked without pumping: the click itself disables the button, before the result is known.
  EXPECT_FALSE(StartEnabled());
  ASSERT_TRUE(WaitStatus(L"ORVOServices started."));
  // Until the next tick both buttons stay disabled.
  EXPECT_FALSE(StartEnabled());
  EXPECT_FALSE(StopEnabled());
  ASSERT_TRUE(TickUntil(true));
  // The stop must find the signal handler in place, or it would not be an orderly one.
  ASSERT_TRUE(WaitReady(root_, FindServerProcesses(L"ORVOServices").at(0)));

  ASSERT_TRUE(Ui().Click(L"btn_stop"));
  EXPECT_FALSE(StopEnabled());
  ASSERT_TRUE(WaitStatus(L"ORVOServices stopped."));
  // The status text comes after the stop is complete, so no wait is needed.
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
  EXPECT_FALSE(StartEnabled());  // waits for the tick
  ASSERT_TRUE(TickUntil(false));
}

TEST_F(ServerManageDlgTest, AProgramIgnoringTheStopIsKilledAndSaidSo) {
  InstallFakeServer();
  IgnoreTerm(root_);
  Open(std::chrono::milliseconds(300));
  ASSERT_TRUE(Ui().Click(L"btn_start"));
  ASSERT_TRUE(WaitStatus(L"ORVOServices started."));
  ASSERT_TRUE(TickUntil(true));
  ASSERT_TRUE(WaitReady(root_, FindServerProcesses(L"ORVOServices").at(0)));
  ASSERT_TRUE(Ui().Click(L"btn_stop"));
  ASSERT_TRUE(WaitStatus(L"ORVOServices did not stop within 1 s and was killed."));
  ASSERT_TRUE(TickUntil(false));
}

TEST_F(ServerManageDlgTest, AStartThatFailsIsShownAndGivesStartBack) {
  Open();  // no ORVOServices in the program folder
  ASSERT_TRUE(Ui().Click(L"btn_start"));
  ASSERT_TRUE(WaitStatus(L"ORVOServices could not be started: No such file or directory"));
  // Unlike a successful start, which leaves both buttons disabled until the tick, a failed one
  // gives Start back without the test firing a tick.
  EXPECT_TRUE(StartEnabled());
  EXPECT_FALSE(StopEnabled());
}

TEST_F(ServerManageDlgTest, TheWatchDogEntryFollowsSystemd) {
  InstallFakeSystemctl();
  SetUnit("loaded", "active");
  Open();
  // Item 1 is the watchdog, in the order of the server table.
  ASSERT_TRUE(Ui().ChooseItem(L"combo_server", 1));
  // The buttons follow the new selection without waiting for a tick.
  ASSERT_TRUE(PumpUntil([&] { return !StartEnabled() && StopEnabled(); }));

  SetUnit("loaded", "activating");  // pending counts as not running
  ASSERT_TRUE(TickUntil(false));

  // Start can be clicked because the pending state above left it enabled.
  ASSERT_TRUE(Ui().Click(L"btn_start"));
  ASSERT_TRUE(WaitStatus(L"WatchDogService: start requested."));
  EXPECT_FALSE(StartEnabled());
  // The request is the last call recorded: no state query follows it before the next tick.
  EXPECT_EQ(SystemctlCalls().back(), "start --no-block --no-ask-password ORVOWatchDog.service");
}

TEST_F(ServerManageDlgTest, AMissingWatchDogLeavesTheButtonsAsTheyWere) {
  InstallFakeSystemctl();  // the unit is not installed
  Open();
  ASSERT_TRUE(Ui().ChooseItem(L"combo_server", 1));
  // The process entry, not running, had already set the buttons this way. The unknown state of the
  // missing unit must not change them.
  ASSERT_TRUE(TickUntil(false));
  ASSERT_TRUE(Ui().Click(L"btn_start"));
  ASSERT_TRUE(WaitStatus(L"WatchDogService: the unit ORVOWatchDog.service is not installed, or systemd cannot be asked."));
  EXPECT_TRUE(StartEnabled());
  EXPECT_FALSE(StopEnabled());
  // State queries only: no start request reached systemctl.
  for (const std::string& call : SystemctlCalls()) EXPECT_EQ(call, kShowCall);
}

TEST_F(ServerManageDlgTest, WithoutASelectionNothingHappens) {
  InstallFakeSystemctl();
  SetUnit("loaded", "active");
  Open();
  auto* combo = Ui().FindAs<CComboUI>(L"combo_server", L"Combo");
  // Item -1 clears the selection.
  ASSERT_TRUE(combo->SelectItem(-1, false, false));
  // Counted after opening and deselecting, so that only the calls made by the steps below would
  // show.
  const size_t callsBefore = SystemctlCalls().size();
  EXPECT_TRUE(Ui().Click(L"btn_start"));
  EXPECT_TRUE(Ui().Click(L"btn_refresh"));
  FireTimer(dlg_->GetHWND(), CServerManageDlg::kRefreshTimerId);
  // That nothing happens cannot be polled for. The pause gives a query in the background time to
  // finish, and the pumping then delivers whatever it posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  orvo::ui::testing::PumpMessages();
  EXPECT_TRUE(StartEnabled());
  EXPECT_FALSE(StopEnabled());
  EXPECT_EQ(Status(), L"");
  EXPECT_EQ(SystemctlCalls().size(), callsBefore);
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
}

TEST_F(ServerManageDlgTest, AboutShowsTheToolsNameAndVersion) {
  Open();
  std::wstring text;
  // Must be set up before the click: the About box is modal, so the click returns only once this
  // answer has closed it.
  AnswerNextModal([&](UIDriver& about) {
    text = about.GetText(L"label_about").str();
    about.Click(L"closebtn");
  });
  ASSERT_TRUE(Ui().Click(L"btn_about"));
  EXPECT_EQ(text, L"ORVO ServerManage,  v5.0.0.1");
  // Closing the box must leave the main window open.
  EXPECT_TRUE(IsWindow(dlg_->GetHWND()));
}
