// The door-mode switches of the realtime page: what is stored, what goes to
// the background program, and what the operator is shown.
#include "tests/gui/access/AccessTestSupport.h"

namespace access_test {
namespace {

using DoorModesTest = AccessTest;

// Three devices with four relays in all: Front with A and B, Side with A, and Back, which is
// offline. The result window must list each relay, including those of the device that could not be
// asked.
TEST_F(DoorModesTest, AlwaysOpenTellsEveryOnlineDeviceAndListsEachRelay) {
  ConnectLink();
  // Starts with the opposite mode on, so the test can see it being switched off when always-open
  // is switched on.
  SetSetting(L"LockDown", L"1");
  const int front = AddDevice(L"Front", 1, {L"RelayTypeA", L"RelayTypeB"});
  const int side = AddDevice(L"Side", 1, {L"RelayTypeA"});
  AddDevice(L"Back", 0, {L"RelayTypeA"});
  Open();
  ASSERT_TRUE(Ui().IsChecked(kLockdownBtnCheck)) << "the switches show the stored modes";

  Request request;
  std::wstring storedDuringWait[2];
  bool lockDownShownDuringWait = true;
  CDuiString waitText;
  // This runs inside Click, while the wait window is open. The request has to be read and answered
  // here, because the acknowledgements are what let the wait end. The settings are copied at this
  // moment to show that they are stored before any device has answered.
  AnswerNextModal([&](UIDriver& wait) {
    waitText = wait.GetText(L"label_msg");
    request = ReadRequest();
    storedDuringWait[0] = Setting(L"AlwaysOpen");
    storedDuringWait[1] = Setting(L"LockDown");
    lockDownShownDuringWait = Ui().IsChecked(kLockdownBtnCheck);
    // The acknowledgements carry the text of the request, which ties them to this command.
    const CString name(request.Text16().c_str());
    // The numbers stand for relays in order, relay A first. Front therefore reports success for A
    // and failure for B, while Side has no relay B for its second number to matter.
    SendAck(Ack(front, name, {1, 0, 0, 0, 0, 0}));
    SendAck(Ack(side, name, {1, 0, 0, 0, 0, 0}));
  });
  ResultDialogSeen results;
  AnswerResultDialog(&results);
  ASSERT_TRUE(Ui().Click(kAlwaysBtnCheck));

  EXPECT_EQ(request.id, MSG_C2S_REQUEST_ALWAYS_OPEN);
  // The 10 characters take 20 of the 22 bytes, at two bytes each.
  EXPECT_EQ(request.payload.size(), 22u);
  EXPECT_EQ(request.Text16().size(), 10u);
  EXPECT_EQ(storedDuringWait[0], L"1") << "stored once the request went out";
  EXPECT_EQ(storedDuringWait[1], L"0");
  EXPECT_FALSE(lockDownShownDuringWait);
  EXPECT_TRUE(NothingSent()) << "the lock-down switch's own handler did not run";
  EXPECT_EQ(waitText, L"Unlocking, please wait!");
  EXPECT_EQ(results.title, L"Unlock All");
  // The two failures are Front's relay B, which answered with 0, and Back's relay A, which is
  // offline. They are listed ahead of the two successes.
  EXPECT_EQ(results.tips, L"Action Complete.2 of 4 failed.");
  ASSERT_EQ(results.rows.size(), 4u);
  EXPECT_EQ(results.rows[0].name, L"Front-Relay B");
  EXPECT_EQ(results.rows[0].details, L"Open Door Failed.");
  EXPECT_EQ(results.rows[1].name, L"Back-Relay A");
  EXPECT_EQ(results.rows[1].details, L"This device is offline.");
  EXPECT_EQ(results.rows[2].name, L"Front-Relay A");
  EXPECT_EQ(results.rows[2].response, L"Success");
  EXPECT_EQ(results.rows[3].name, L"Side-Relay A");
  EXPECT_TRUE(Ui().IsChecked(kAlwaysBtnCheck));
}

// Front answers and Side does not. Both of Side's relays must then appear as failures with their
// own text, ahead of the relay that succeeded.
TEST_F(DoorModesTest, LockDownWithASilentDeviceListsItsRelaysAsUnanswered) {
  ConnectLink();
  const int front = AddDevice(L"Front", 1, {L"RelayTypeA"});
  AddDevice(L"Side", 1, {L"RelayTypeA", L"RelayTypeSA"});
  Open();
  Request request;
  AnswerNextModal([&](UIDriver&) {
    request = ReadRequest();
    SendAck(Ack(front, CString(request.Text16().c_str()), {1, 0, 0, 0, 0, 0}));
    // Moves the test clock past the waiting time, so the wait ends at once and Side counts as
    // silent.
    orvo::ui::testing::AdvanceClock(kDoorCommandWaitMs);
  });
  ResultDialogSeen results;
  AnswerResultDialog(&results);
  ASSERT_TRUE(Ui().Click(kLockdownBtnCheck));
  EXPECT_EQ(request.id, MSG_C2S_REQUEST_LOCK_DOWN);
  // The mode is stored even though one device did not answer.
  EXPECT_EQ(Setting(L"LockDown"), L"1");
  EXPECT_EQ(results.title, L"Lock All");
  ASSERT_EQ(results.rows.size(), 3u);
  EXPECT_EQ(results.rows[0].name, L"Side-Relay A");
  EXPECT_EQ(results.rows[0].details, L"No answer.");
  EXPECT_EQ(results.rows[1].name, L"Side-Security Relay A");
  EXPECT_EQ(results.rows[1].details, L"No answer.");
  EXPECT_EQ(results.rows[2].response, L"Success");
}

// Switching off sends a reset request without any content, and no device answer is awaited.
TEST_F(DoorModesTest, TurningAModeOffResetsTheDevices) {
  ConnectLink();
  AddDevice(L"Front", 1);
  SetSetting(L"LockDown", L"1");
  Open();
  ASSERT_TRUE(Ui().Click(kLockdownBtnCheck));  // no window is shown
  const Request request = ReadRequest();
  EXPECT_EQ(request.id, MSG_C2S_REQUEST_RESET);
  EXPECT_TRUE(request.payload.empty());
  EXPECT_EQ(Setting(L"LockDown"), L"0");
  EXPECT_FALSE(Ui().IsChecked(kLockdownBtnCheck));
}

// In each case the click must leave both stored modes and the switch as they were, and tell the
// operator why.
TEST_F(DoorModesTest, AModeThatCannotBeCarriedOutIsNotStored) {
  const struct {
    const char* what;
    bool link;
    bool online;
    LPCTSTR option;
    const wchar_t* before;  // the mode's stored value
    const wchar_t* text;
  } cases[] = {
      {"on, no device online", true, false, kAlwaysBtnCheck, L"0", L"There no device is online."},
      {"on, no background program", false, true, kAlwaysBtnCheck, L"0", L"Please open the orvo service."},
      {"on, no background program", false, true, kLockdownBtnCheck, L"0", L"Please open the orvo service."},
      {"off, no background program", false, true, kLockdownBtnCheck, L"1", L"Please open the orvo service."},
  };
  // The link is connected once and not started again, so the case that needs it has to come first
  // in the table.
  ConnectLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round adds Front again with its own state; a device left from an earlier round would
    // change the number online.
    Exec(L"DELETE FROM Devices");
    AddDevice(L"Front", c.online ? 1 : 0);
    const std::wstring key = c.option == kAlwaysBtnCheck ? L"AlwaysOpen" : L"LockDown";
    const std::wstring other = c.option == kAlwaysBtnCheck ? L"LockDown" : L"AlwaysOpen";
    // Written before the page opens, because that is when the switches take over the stored modes.
    SetSetting(key, c.before);
    SetSetting(other, L"0");
    if (!c.link) link_.Stop();
    Open();
    Seen seen;
    AnswerMessageBox(&seen);
    ASSERT_TRUE(Ui().Click(c.option));
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(Setting(key), c.before);
    // The opposite mode is switched off as part of a successful change, so it is checked here to
    // be untouched after a failed one.
    EXPECT_EQ(Setting(other), L"0");
    EXPECT_EQ(Ui().IsChecked(c.option), std::wstring(c.before) == L"1") << "the switch shows the stored mode";
    if (c.link) { EXPECT_TRUE(NothingSent()); }
    // Closes the window, so that the next round's page loads the settings of its own case.
    host_.reset();
  }
}

// Unlike the two door modes, this switch sends nothing to the background program, either when
// turned on or when turned off.
TEST_F(DoorModesTest, TheEmergencySwitchIsOnlyStored) {
  ConnectLink();
  AddDevice(L"Front", 1);
  Open();
  ASSERT_TRUE(Ui().Click(kTriggeredBtnCheck));
  EXPECT_EQ(Setting(L"OpenDoorAtEmergency"), L"1");
  ASSERT_TRUE(Ui().Click(kTriggeredBtnCheck));
  EXPECT_EQ(Setting(L"OpenDoorAtEmergency"), L"0");
  EXPECT_TRUE(NothingSent());

  // A setting that cannot be written: the message, and the switch as before.
  Exec(L"ALTER TABLE SystemSetting RENAME TO SystemSettingGone");
  Seen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kTriggeredBtnCheck));
  EXPECT_EQ(seen.text, L"Modify AccessOpt Enableed failed.");
  EXPECT_FALSE(Ui().IsChecked(kTriggeredBtnCheck));
  Exec(L"ALTER TABLE SystemSettingGone RENAME TO SystemSetting");
}

// Checks the notice twice: once with the page in view, where the switches follow the database at
// once, and once with it hidden, where they wait until it is shown again.
TEST_F(DoorModesTest, AnEmergencyNoticeShowsTheStoredModesWhileThePageIsShown) {
  ConnectLink();
  AddDevice(L"Front", 1);
  SetSetting(L"LockDown", L"1");
  Open();
  ASSERT_TRUE(Ui().IsChecked(kLockdownBtnCheck));
  // The background program opened the doors on an emergency and stored it.
  SetSetting(L"AlwaysOpen", L"1");
  SetSetting(L"LockDown", L"0");
  SetSetting(L"OpenDoorAtEmergency", L"1");
  const char text[] = "020000000001";
  // The size includes the closing zero: 12 characters make 13 bytes.
  Notice(MSG_S2C_EMERGENCY_OPEN_NOTIFY, 0, text, sizeof text);
  PumpMessages();
  EXPECT_TRUE(Ui().IsChecked(kAlwaysBtnCheck));
  EXPECT_FALSE(Ui().IsChecked(kLockdownBtnCheck));
  EXPECT_FALSE(Ui().IsChecked(kTriggeredBtnCheck)) << "the emergency switch is left alone";
  EXPECT_TRUE(NothingSent());

  // Hidden, the page waits for its next load.
  CTreeNodeUI node;
  // Tab index 0 brings another page to the front; index 3, used below, is the page with the
  // switches.
  node.AddCustomAttribute(kAttrTabIndex, L"0");
  Access()->SelectPage(&node);
  SetSetting(L"AlwaysOpen", L"0");
  Notice(MSG_S2C_EMERGENCY_OPEN_NOTIFY, 0, text, sizeof text);
  PumpMessages();
  // The stored mode is already 0, but the hidden page has not read it.
  EXPECT_TRUE(Ui().IsChecked(kAlwaysBtnCheck));
  node.AddCustomAttribute(kAttrTabIndex, L"3");
  Access()->SelectPage(&node);
  EXPECT_FALSE(Ui().IsChecked(kAlwaysBtnCheck));
}

}  // namespace
}  // namespace access_test
