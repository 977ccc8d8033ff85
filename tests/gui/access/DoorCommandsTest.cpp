// Door commands from the realtime page: what goes to the background program
// (a loopback server stands in for it), the wait for the acknowledgements
// and what the operator is shown.
#include "tests/gui/access/AccessTestSupport.h"
#include "tests/support/PumpUntil.h"

namespace access_test {
namespace {

// One value for each of the six relays an acknowledgement reports on.
const std::vector<int> kAllDone = {1, 1, 1, 1, 1, 1};
const std::vector<int> kNoneDone = {0, 0, 0, 0, 0, 0};

// A command makes its own event name, so a test has to read it from the request before it can send
// an answer that matches.
CString EventNameOf(const Request& request) { return CString(GetRecordText(request.Doors().EventName).c_str()); }

// An empty text passes, so the length has to be checked separately.
bool IsHex(const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) {
    if (!std::iswxdigit(text[i])) return false;
  }
  return true;
}

// Dialogs are answered in the order their answers were registered. A test therefore registers them
// in the order the page shows them, such as relay choice, wait and message box, and clicks last,
// because the click runs through all of them before it returns.
class DoorCommandsTest : public AccessTest {
 protected:
  // The wait of the next command: reads its request, then answers it.
  void AnswerWait(Request* seen, const std::function<void(const Request&)>& answer) {
    // The answer is captured by value because it runs after this method has returned. What seen
    // points to must still exist by then.
    AnswerNextModal([this, seen, answer](UIDriver& wait) {
      waitText_ = wait.GetText(L"label_msg");
      // The request is read first, as the answer needs its event name.
      const Request request = ReadRequest();
      if (seen) *seen = request;
      answer(request);
    });
  }
  // The wait of the next command, left without an answer until its
  // deadline.
  void LetWaitRunOut(Request* seen) {
    AnswerNextModal([this, seen](UIDriver& wait) {
      if (seen) *seen = ReadRequest();
      // Stops one second short of the deadline to see that the wait is still open; the next step
      // reaches the deadline.
      orvo::ui::testing::AdvanceClock(kDoorCommandWaitMs - 1000);
      stillWaiting_ = IsWindow(wait.GetHWND()) != FALSE;
      orvo::ui::testing::AdvanceClock(1000);
    });
  }
  CDuiString waitText_;
  bool stillWaiting_ = false;
};

// Opening and closing are each tried with a success, a refusal and silence. The two commands
// differ in message id, in the length of the event name and in the texts, but share the layout of
// the request.
TEST_F(DoorCommandsTest, OneDoorReportsSuccessRefusalOrNoAnswer) {
  ConnectLink();
  const int id = AddDevice(L"Front", 1);
  Open();
  const struct {
    bool open;
    const std::vector<int>* answer;  // null: no answer
    const wchar_t* wait;
    const wchar_t* result;
  } cases[] = {
      {true, &kAllDone, L"Unlocking, please wait!", L"Open Door Succeeded."},
      {true, &kNoneDone, L"Unlocking, please wait!", L"Open Door Failed."},
      {true, nullptr, L"Unlocking, please wait!", L"No answer from the device."},
      {false, &kAllDone, L"Locking, please wait!", L"Close Door Succeeded."},
      {false, &kNoneDone, L"Locking, please wait!", L"Close Door Failed."},
      {false, nullptr, L"Locking, please wait!", L"No answer from the device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.result).ToUtf8() + (c.open ? " (open)" : " (close)"));
    Request request;
    if (c.answer) {
      AnswerWait(&request, [&](const Request& r) { SendAck(Ack(id, EventNameOf(r), *c.answer)); });
    } else {
      LetWaitRunOut(&request);
    }
    Seen seen;
    // Registered after the wait, since the result box appears once the wait has closed.
    AnswerMessageBox(&seen);
    ClickTile(id, c.open ? kBtnItemOpen : kBtnItemClose);
    EXPECT_EQ(request.id, c.open ? MSG_C2S_REQUEST_REMOTE_CONTROL : MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR);
    // 132 bytes of fixed part and 12 for the one door.
    EXPECT_EQ(request.payload.size(), 144u);
    const RemoteControlRequest doors = request.Doors();
    EXPECT_EQ(doors.Count, 1u);
    EXPECT_EQ(doors.Door[0].DeviceID, id);
    EXPECT_EQ(doors.Door[0].RelayFlag, 0) << "a device with one relay: every relay";
    EXPECT_EQ(doors.Door[0].SecurityRelayFlag, 0);
    const CString name = EventNameOf(request);
    // Opening uses a name of 29 digits. Closing uses 63, of which the last 31 are zeros.
    EXPECT_EQ(name.GetLength(), c.open ? 29 : 63);
    EXPECT_TRUE(IsHex(name));
    if (!c.open) { EXPECT_EQ(name.Right(31), CString(L'0', 31)); }
    EXPECT_EQ(seen.caption, L"Confirmation");
    EXPECT_EQ(seen.text, c.result);
    if (!c.answer) { EXPECT_TRUE(stillWaiting_) << "the wait lasts its 10 s"; }
  }
}

// A wait that blocked the thread would hold back the window's timer. With a period of 1000 ms,
// moving the clock by 5000 ms must give five ticks while the wait is open.
TEST_F(DoorCommandsTest, TheWindowKeepsRunningWhileACommandWaits) {
  ConnectLink();
  const int id = AddDevice(L"Front", 1);
  Open();
  SetTimer(Hwnd(), kProbeTimerId, 1000, nullptr);
  int ticksDuringWait = -1;
  AnswerNextModal([&](UIDriver&) {
    ReadRequest();
    // Ticks from before the wait are subtracted, so only those during it count.
    const int before = host_->ProbeTicks();
    orvo::ui::testing::AdvanceClock(5000);
    ticksDuringWait = host_->ProbeTicks() - before;
    // Uses up the second half of the 10 s, so the wait ends without an answer.
    orvo::ui::testing::AdvanceClock(5000);
  });
  Seen seen;
  AnswerMessageBox(&seen);
  ClickTile(id, kBtnItemOpen);
  EXPECT_EQ(ticksDuringWait, 5) << "the window's own timer fired during the wait";
  EXPECT_EQ(seen.text, L"No answer from the device.");
}

// Both commands address the same door, so only the event name can tell their answers apart.
TEST_F(DoorCommandsTest, ALateAnswerToAnEarlierCommandNeverDecidesTheNextOne) {
  ConnectLink();
  const int id = AddDevice(L"Front", 1);
  Open();
  Request first;
  LetWaitRunOut(&first);
  // Closes the box that reports no answer to the first command, so the second starts afresh.
  AnswerMessageBox(nullptr);
  ClickTile(id, kBtnItemOpen);

  Request second;
  AnswerWait(&second, [&](const Request& r) {
    // Sent ahead of the real answer and with the opposite result: if it were accepted, the box
    // would report success.
    SendAck(Ack(id, EventNameOf(first), kAllDone));  // the earlier command's answer, late
    SendAck(Ack(id, EventNameOf(r), kNoneDone));
  });
  Seen seen;
  AnswerMessageBox(&seen);
  ClickTile(id, kBtnItemOpen);
  EXPECT_NE(EventNameOf(first), EventNameOf(second));
  EXPECT_EQ(seen.text, L"Open Door Failed.");
  // The late answer was not even stored; the one kept belongs to the second command.
  EXPECT_EQ(Page()->GetCommand().GetAcks().size(), 1u);
}

// With two relays the page puts a chooser before the wait. Leaving it without OK must end the
// command before any request goes out.
TEST_F(DoorCommandsTest, ADoorWithSeveralRelaysAsksWhichToUse) {
  ConnectLink();
  const int id = AddDevice(L"Front", 1, {L"RelayTypeA", L"RelayTypeB"});
  Open();
  // Cancelled, or closed at the title bar: nothing is sent.
  for (const wchar_t* button : {L"btn_cancel", L"closebtn"}) {
    AnswerNextModal([button](UIDriver& chooser) { chooser.Click(button); });
    ClickTile(id, kBtnItemOpen);
    EXPECT_TRUE(NothingSent());
  }
  RECT client{};
  CDuiString title;
  bool relayCShown = true;
  // The values are copied out while the chooser is open, as its window no longer exists when the
  // click returns.
  AnswerNextModal([&](UIDriver& chooser) {
    GetClientRect(chooser.GetHWND(), &client);
    title = chooser.GetText(L"label_title");
    relayCShown = chooser.IsVisible(L"relay_layout_c");
    EXPECT_EQ(chooser.GetText(L"btn_relay_b"), L"Relay B");
    // Clicking the relay's button must tick the option that belongs to it.
    chooser.Click(L"btn_relay_b");
    EXPECT_TRUE(chooser.IsChecked(L"Opt_relay_b"));
    chooser.Click(L"btn_ok");
  });
  Request request;
  AnswerWait(&request, [&](const Request& r) { SendAck(Ack(id, EventNameOf(r), {0, 1, 0, 0, 0, 0})); });
  Seen seen;
  AnswerMessageBox(&seen);
  ClickTile(id, kBtnItemClose);
  // Two relays out of six are present, so four rows of 52 fall away and 262 of the 470 remain.
  EXPECT_EQ(client.bottom - client.top, 470 - 4 * 52);
  EXPECT_EQ(client.right - client.left, 660);
  EXPECT_EQ(title, L"Close Relay");
  EXPECT_FALSE(relayCShown);
  // Relay B alone is sent as 2; a 0 here would mean every relay.
  EXPECT_EQ(request.Doors().Door[0].RelayFlag, 2);
  EXPECT_EQ(request.Doors().Door[0].SecurityRelayFlag, 0);
  EXPECT_EQ(seen.text, L"Close Door Succeeded.");
}

// Two different refusals are told apart: a door shown as offline, and a door still shown as online
// whose command cannot be sent because the link is down. In both cases the message box must be the
// first dialog.
TEST_F(DoorCommandsTest, NothingIsSentForAnOfflineDoorOrWithoutTheBackgroundProgram) {
  const int offline = AddDevice(L"Back", 0);
  const int online = AddDevice(L"Front", 1);
  ConnectLink();
  Open();
  auto click = [&](int id, LPCTSTR button, const wchar_t* text) {
    SCOPED_TRACE(CString(text).ToUtf8());
    Seen seen;
    AnswerMessageBox(&seen);  // and no wait dialog before it
    ClickTile(id, button);
    EXPECT_EQ(seen.text, text);
  };
  click(offline, kBtnItemOpen, L"This device is offline.");
  click(offline, kBtnItemClose, L"This device is offline.");
  EXPECT_TRUE(NothingSent());
  for (LPCTSTR button : {kBtnItemOpen, kBtnItemClose}) {
    // The background program ends while the page still shows the door
    // online.
    server_.CloseListener();
    // The listener is closed before the connection, so the link cannot connect again in between.
    server_.CloseClient();
    // This watches the link itself. The page still shows the door as online until its messages are
    // pumped further down, and the first click depends on that.
    ASSERT_TRUE(linktest::WaitUntil([&] { return !link_.IsConnected(); }));
    click(online, button, L"Please open the orvo service.");
    // From then on the page shows it offline.
    PumpMessages();
    click(online, button, L"This device is offline.");
    // It comes back.
    server_.Listen(server_.port());
    // The link connects again on its own, with no call from the test, because the server listens
    // on the same port as before.
    ASSERT_TRUE(server_.AcceptLink());
    ASSERT_TRUE(linktest::WaitUntil([&] { return link_.IsConnected(); }));
    // The page learns of the return through window messages, so they are pumped here. The pass for
    // the other button needs the tile online again.
    ASSERT_TRUE(PumpUntil([&] { return Page()->FindDoorTile(online)->IsOnline(); }));
  }
}

TEST_F(DoorCommandsTest, TheDoorModesRefuseEveryDoorCommand) {
  ConnectLink();
  const int id = AddDevice(L"Front", 1);
  for (const wchar_t* mode : {L"AlwaysOpen", L"LockDown"}) {
    // Both settings are cleared first, so each pass has exactly one mode on. This comes before
    // Open, so the page starts with the mode set.
    SetSetting(L"AlwaysOpen", L"0");
    SetSetting(L"LockDown", L"0");
    SetSetting(mode, L"1");
    Open();
    // Without a checked door, the two commands for all doors would stop at the message asking for
    // a selection.
    ClickTile(id, kOptCheck);
    // Actions 0 and 1 are the buttons on the tile, 2 and 3 those for all doors.
    for (int action = 0; action < 4; ++action) {
      SCOPED_TRACE(CString(mode).ToUtf8() + " " + std::to_string(action));
      Seen seen;
      AnswerMessageBox(&seen);
      if (action == 0) ClickTile(id, kBtnItemOpen);
      if (action == 1) ClickTile(id, kBtnItemClose);
      if (action == 2) Ui().Click(kRealtimeBtnOpenDoor);
      if (action == 3) Ui().Click(kRealtimeBtnCloseDoor);
      EXPECT_EQ(seen.text, L"You cannot perform this operation because it is normally open/closed.");
    }
    EXPECT_TRUE(NothingSent());
    // Drops the window, so the next mode is tried on a newly opened one.
    host_.reset();
  }
}

// The dialogs come in the order question, wait, result list. The offline door is left out of the
// request but still gets a row, while the unchecked door appears in neither.
TEST_F(DoorCommandsTest, OpenAllSendsTheOnlineCheckedDoorsAndListsEveryCheckedDoor) {
  ConnectLink();
  const int front = AddDevice(L"Front", 1);
  const int back = AddDevice(L"Back", 0);
  const int side = AddDevice(L"Side", 1);
  AddDevice(L"Not checked", 1);
  Open();
  for (int id : {front, back, side}) ClickTile(id, kOptCheck);
  Seen question;
  AnswerMessageBox(&question, L"btn_yes");
  Request request;
  AnswerWait(&request, [&](const Request& r) {
    SendAck(Ack(front, EventNameOf(r), kAllDone));
    SendAck(Ack(side, EventNameOf(r), kNoneDone));
  });
  ResultDialogSeen results;
  AnswerResultDialog(&results);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnOpenDoor));
  EXPECT_EQ(question.text, L"Are you sure you want to open all doors?");
  EXPECT_EQ(request.id, MSG_C2S_REQUEST_REMOTE_CONTROL);
  const RemoteControlRequest doors = request.Doors();
  ASSERT_EQ(doors.Count, 2u);
  // Two doors at 12 bytes each after the fixed 132, which shows that the offline door takes no
  // space.
  EXPECT_EQ(request.payload.size(), 132u + 24u);
  EXPECT_EQ(doors.Door[0].DeviceID, front);
  EXPECT_EQ(doors.Door[1].DeviceID, side);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(doors.Door[i].RelayFlag, 0);
    EXPECT_EQ(doors.Door[i].SecurityRelayFlag, 0);
  }
  EXPECT_EQ(EventNameOf(request).GetLength(), 29);
  EXPECT_EQ(results.title, L"Unlock All");
  // The two failures are Back, which was offline, and Side, which refused. Both are listed ahead
  // of Front.
  EXPECT_EQ(results.tips, L"Action Complete.2 of 3 failed.");
  ASSERT_EQ(results.rows.size(), 3u);
  EXPECT_EQ(results.rows[0].name, L"Back");
  EXPECT_EQ(results.rows[0].details, L"This device is offline.");
  EXPECT_EQ(results.rows[1].name, L"Side");
  EXPECT_EQ(results.rows[1].response, L"Failed");
  EXPECT_EQ(results.rows[1].details, L"Open Door Failed.");
  EXPECT_EQ(results.rows[2].id, CDuiString(std::to_wstring(front).c_str()));
  EXPECT_EQ(results.rows[2].response, L"Success");
  EXPECT_EQ(results.rows[2].details, L"--");
}

// The command for all doors still asks for confirmation, but with a single checked door the
// outcome is a message box instead of the result list. The other door stays unchecked and must not
// be in the request.
TEST_F(DoorCommandsTest, CloseAllWithOneCheckedDoorShowsAMessage) {
  ConnectLink();
  const int front = AddDevice(L"Front", 1);
  AddDevice(L"Back", 1);
  Open();
  ClickTile(front, kOptCheck);
  AnswerMessageBox(nullptr, L"btn_yes");
  Request request;
  // One relay reporting success is enough for the door to count as closed.
  AnswerWait(&request, [&](const Request& r) { SendAck(Ack(front, EventNameOf(r), {0, 1, 0, 0, 0, 0})); });
  Seen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnCloseDoor));
  EXPECT_EQ(request.id, MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR);
  EXPECT_EQ(request.Doors().Count, 1u);
  const CString name = EventNameOf(request);
  EXPECT_EQ(name.GetLength(), 63);
  EXPECT_EQ(name.Right(31), CString(L'0', 31));
  EXPECT_EQ(waitText_, L"Locking, please wait!");
  EXPECT_EQ(seen.text, L"Close Door Succeeded.");
}

// Steps through the cases in turn on one page, so the ticks set in one step carry over to the
// next.
TEST_F(DoorCommandsTest, AllDoorsCommandsWithoutAnOnlineDoorOrAnAnswer) {
  ConnectLink();
  const int offline = AddDevice(L"Back", 0);
  const int online = AddDevice(L"Front", 1);
  const int silent = AddDevice(L"Side", 1);
  Open();
  // Nothing checked.
  Seen none;
  AnswerMessageBox(&none);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnOpenDoor));
  EXPECT_EQ(none.text, L"Please select the objects you want to operate.");
  // Not confirmed.
  ClickTile(offline, kOptCheck);
  // Declining the question ends the command; neither a wait nor a result follows.
  AnswerMessageBox(nullptr, L"btn_no");
  ASSERT_TRUE(Ui().Click(kRealtimeBtnOpenDoor));
  EXPECT_TRUE(NothingSent());
  // One checked door, offline: nothing is sent, the result lists it.
  AnswerMessageBox(nullptr, L"btn_yes");
  ResultDialogSeen results;
  // No wait is registered between the question and the result: with no door to address, the page
  // goes straight to the list.
  AnswerResultDialog(&results);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnOpenDoor));
  EXPECT_TRUE(NothingSent());
  ASSERT_EQ(results.rows.size(), 1u);
  EXPECT_EQ(results.rows[0].details, L"This device is offline.");
  // A door that never answers: listed as such after the wait.
  ClickTile(offline, kOptCheck);
  // The click just before unticked the offline door, so these two are the only ones checked now.
  ClickTile(online, kOptCheck);
  ClickTile(silent, kOptCheck);
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerNextModal([&](UIDriver&) {
    const Request r = ReadRequest();
    SendAck(Ack(online, EventNameOf(r), kAllDone));
    // One of the two doors stays silent, so the wait does not end early and the clock is moved by
    // its full length.
    orvo::ui::testing::AdvanceClock(kDoorCommandWaitMs);
  });
  AnswerResultDialog(&results);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnCloseDoor));
  // Two rows and not three, as the offline door is no longer checked. The silent door comes first
  // because it failed.
  ASSERT_EQ(results.rows.size(), 2u);
  EXPECT_EQ(results.rows[0].name, L"Side");
  EXPECT_EQ(results.rows[0].details, L"No answer.");
  EXPECT_EQ(results.rows[1].response, L"Success");
}

}  // namespace
}  // namespace access_test
