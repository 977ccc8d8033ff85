// The device scan, fed by the background program's answers over a loopback
// link, and the pending-changes dialog.
#include <thread>

#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DevicePush.h"
#include "gui/shell/device/ScanDeviceDlg.h"
#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "tests/gui/shell/device/DeviceTestSupport.h"
#include "tests/support/PumpUntil.h"

namespace device_test {
namespace {

// The braces zero the whole record first. SendBatch copies records byte for byte, so a field left
// unset here goes over the link as zero.
OnlineDeviceInfo Unmatched(const wchar_t* ip, const wchar_t* mac, const wchar_t* firmware = L"12.30.1.1") {
  OnlineDeviceInfo info{};
  info.Port = 40000;
  SetRecordText(info.IP, ip);
  SetRecordText(info.MAC, mac);
  SetRecordText(info.SWVer, firmware);
  return info;
}

// n devices 10.0.0.<first + i> with MACs 0A0000000<first + i>.
std::vector<OnlineDeviceInfo> Batch(int first, int n) {
  std::vector<OnlineDeviceInfo> batch;
  for (int i = first; i < first + n; ++i) {
    wchar_t ip[32];
    wchar_t mac[16];
    std::swprintf(ip, 32, L"10.0.0.%d", i);
    std::swprintf(mac, 16, L"0A00000000%02X", i);
    batch.push_back(Unmatched(ip, mac));
  }
  return batch;
}

class ScanAndPushTest : public DeviceWindowTest {
 protected:
  // MSG_S2C_UNMATCH_DEVICES_NOTIFY as the background program sends it.
  void SendBatch(const std::vector<OnlineDeviceInfo>& batch) {
    // The records follow the header without any packing step, so sender and receiver have to share
    // the layout of OnlineDeviceInfo.
    const size_t payload = batch.size() * sizeof(OnlineDeviceInfo);
    linktest::Bytes bytes(kIPCMsgHeaderSize + payload);
    // The first word is the size of the whole message, header included; the last is the number of
    // records, not of bytes. For three records they are kIPCMsgHeaderSize + 3 *
    // sizeof(OnlineDeviceInfo) and 3.
    const uint32_t header[5] = {static_cast<uint32_t>(bytes.size()), MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0, 0,
                                static_cast<uint32_t>(batch.size())};
    std::memcpy(bytes.data(), header, sizeof header);
    // An empty batch is a header alone. Its data() may be null, which memcpy must not be given
    // even for zero bytes.
    if (payload) std::memcpy(bytes.data() + kIPCMsgHeaderSize, batch.data(), payload);
    server_->Write(bytes);
  }
  // Runs the dialog's queue until the list holds n rows.
  static bool WaitForRows(UIDriver& ui, int n) {
    // The queue is pumped inside the condition because this wait blocks the thread that would
    // otherwise run it, and the rows would never appear. The count has to match exactly: a list
    // that has grown past n does not satisfy the wait.
    return linktest::WaitUntil([&] {
      PumpMessages();
      auto* list = ui.FindAs<CListUI>(kListDevice, L"List");
      return list && list->GetCount() == n;
    });
  }
  // Take the rows anew after a step that empties or refills the list, as the pointers stand for
  // the rows present at the time of the call.
  static std::vector<CScanDeviceItem*> Rows(UIDriver& ui) {
    return RowsOf<CScanDeviceItem>(ui.FindAs<CListUI>(kListDevice, L"List"));
  }
  // Gives "type=name;" for the relays of one device, in the order of their IDs. An unknown MAC
  // makes the inner query NULL and gives an empty text too, so a test expecting no relays has to
  // check the device itself separately.
  static std::wstring Relays(const std::wstring& mac) {
    std::wstring all;
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
        (L"SELECT RelayType, RelayName FROM DeviceRelay WHERE DeviceID=(SELECT ID FROM Devices WHERE Mac='" + mac +
         L"') ORDER BY ID").c_str());
    for (; !q.IsEof(); q.NextRow()) all += std::wstring(q.GetFieldValue(0)) + L"=" + q.GetFieldValue(1) + L";";
    return all;
  }
};

TEST_F(ScanAndPushTest, AnswersAreListedInOrderNumberedAcrossBatchesAndEachMacOnce) {
  StartLink();
  CScanDeviceDlg dlg(nullptr);
  // ShowModal blocks until the dialog closes, so the steps to take inside it are handed over
  // beforehand. An ASSERT that fails in the lambda leaves the lambda, not the test.
  AnswerNextModal([&](UIDriver& ui) {
    // Requests() hands over what has come in since it was last called, so the call after the
    // refresh again expects exactly one.
    const auto asked = Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].id, MSG_C2S_REQUEST_ONLINE_DEVICES);
    SendBatch(Batch(1, 10));
    SendBatch(Batch(11, 3));
    ASSERT_TRUE(WaitForRows(ui, 13));
    SendBatch(Batch(11, 3));  // the same answer again (a refresh crossing an answer)
    SendBatch(Batch(14, 1));
    // The repeated batch adds nothing: 13 + 0 + 1 = 14. The new device is sent behind it because
    // waiting for 13 rows would succeed at once, before the repeat had been handled at all.
    ASSERT_TRUE(WaitForRows(ui, 14));
    const auto rows = Rows(ui);
    for (int i = 0; i < 14; ++i) {
      // The numbering runs on over the batches: the third device of the second batch is row index
      // 12 and shows 13, not 3.
      EXPECT_EQ(rows[i]->FindRowControl(kLabDeviceId)->GetText(), CDuiString(std::to_wstring(i + 1).c_str()));
    }
    EXPECT_EQ(rows[12]->GetIP(), L"10.0.0.13");
    EXPECT_EQ(rows[12]->GetMac(), L"0A000000000D");
    EXPECT_EQ(rows[12]->GetFirmware(), L"12.30.1.1");

    // Refresh empties the list and asks again.
    ui.Click(kBtnRefresh);
    // The list is empty straight after the click, before an answer has been sent, so no wait is
    // needed here.
    EXPECT_TRUE(Rows(ui).empty());
    const auto again = Requests();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, MSG_C2S_REQUEST_ONLINE_DEVICES);
    // These two MACs were listed before the refresh. That they appear again shows that emptying
    // the list also clears what the check for repeated MACs goes by.
    SendBatch(Batch(1, 2));
    ASSERT_TRUE(WaitForRows(ui, 2));
    ui.Click(kClosebtn);
  });
  // 2 is the value of IDCANCEL, the result of closing the dialog; a successful add ends it with 1,
  // IDOK.
  EXPECT_EQ(dlg.ShowModal(), 2);
}

// There is no check at the end: the test passes if neither the late calls nor the messages they
// may have queued touch something already destroyed.
TEST_F(ScanAndPushTest, ABatchArrivingAfterTheWindowClosedIsDropped) {
  StartLink();
  // Held by pointer so that the object can outlive its window and then be destroyed at a chosen
  // point, between two runs of the queue.
  auto dlg = std::make_unique<CScanDeviceDlg>(nullptr);
  AnswerNextModal([&](UIDriver& ui) {
    SendBatch(Batch(1, 2));
    ASSERT_TRUE(WaitForRows(ui, 2));
    ui.Click(kClosebtn);
  });
  EXPECT_EQ(dlg->ShowModal(), 2);
  // The window is gone, the dialog object not yet: a batch from the link's
  // thread must not reach the destroyed list.
  const std::vector<OnlineDeviceInfo> late = Batch(3, 4);
  // The call comes from another thread, as it would from the link. The join makes sure it is over
  // before the dialog object and the records it reads go away.
  std::thread([&] { dlg->OnUnmatchDevicesNotify(static_cast<int>(late.size()), late.data()); }).join();
  SendBatch(Batch(7, 1));  // the link no longer calls it at all
  // Nothing visible is expected to happen, so there is no condition to wait for; the pause gives
  // the batch time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  PumpMessages();
  dlg.reset();
  // Runs the queue once more with the object gone, so that a message still addressed to it would
  // show up here.
  PumpMessages();
}

TEST_F(ScanAndPushTest, AddingWithoutASelectionAsksForOne) {
  StartLink();
  CScanDeviceDlg dlg(nullptr);
  MessageSeen seen;
  AnswerNextModal([&](UIDriver& ui) {
    SendBatch(Batch(1, 1));
    ASSERT_TRUE(WaitForRows(ui, 1));
    ui.Click(kBtnAdd);
    // The text can be read right after the click because the message box is modal: the click
    // returns when the box has been answered.
    EXPECT_EQ(seen.text, kSelectDeviceToAddText);
    EXPECT_EQ(Rows(ui).size(), 1u);
    ui.Click(kClosebtn);
  });
  // The answers are registered in the order the windows come up, the scan dialog first and the
  // message box it opens second.
  AnswerMessageBox(&seen);
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 0);
}

TEST_F(ScanAndPushTest, AddedDevicesGetTheirIpAsNameAndSixRelaysAndTheServiceAsksThemToReport) {
  StartLink();
  CScanDeviceDlg dlg(nullptr);
  MessageSeen question, result;
  AnswerNextModal([&](UIDriver& ui) {
    // Takes the scan request away, so that the count at the end of the test sees what the add
    // itself sent.
    Requests();  // the first ask
    SendBatch({Unmatched(L"10.0.0.7", L"0A1B2C3D4E5F", L"12.30.1.1"), Unmatched(L"10.0.0.8", L"0A1B2C3D4E60"),
               Unmatched(L"10.0.0.9", L"0A1B2C3D4E61", L"12.31.0.4")});
    ASSERT_TRUE(WaitForRows(ui, 3));
    // The first and third rows are ticked. The middle device, ending in 60, stays unticked and
    // must not reach the database.
    Rows(ui)[0]->SetCheck(true);
    Rows(ui)[2]->SetCheck(true);
    // Meanwhile another window registered the second of them.
    AddDevice(0, L"", L"0A1B2C3D4E61", L"Registered elsewhere");
    ui.Click(kBtnAdd);
  });
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&result);
  // The result is 1 with no click on the close button: a successful add ends the dialog.
  EXPECT_EQ(dlg.ShowModal(), 1);
  EXPECT_EQ(question.text, kAddDevicesQuestion);
  EXPECT_EQ(result.text, CTranslateManager::GetText(kAddSelectedSucceededText) + L"\n" + FillCounts(kMacsSkippedText, 1));
  // Joining the columns with a bar checks three values with one query. The first two are equal
  // because the name of an added device is its IP.
  EXPECT_EQ(Text(L"SELECT LocationName || '|' || IP || '|' || Firmware FROM Devices WHERE Mac='0A1B2C3D4E5F'"),
            L"10.0.0.7|10.0.0.7|12.30.1.1");
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Mac='0A1B2C3D4E61'"), 1);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Mac='0A1B2C3D4E60'"), 0);
  EXPECT_EQ(Relays(L"0A1B2C3D4E5F"),
            L"RelayTypeA=Relay A;RelayTypeB=Relay B;RelayTypeC=Relay C;RelayTypeD=Relay D;"
            L"RelayTypeSA=Security Relay A;RelayTypeSB=Security Relay B;");
  // The skipped device was entered without relays and has none now: skipping leaves the existing
  // entry as it was.
  EXPECT_EQ(Relays(L"0A1B2C3D4E61"), L"");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, MSG_C2S_REQUEST_DEVICE_REPORT);
  // The request names the added device alone, neither the skipped nor the unticked one.
  EXPECT_EQ(requests[0].Text(), "0A1B2C3D4E5F");
}

TEST_F(ScanAndPushTest, AFailedAddKeepsTheDialogAndItsRows) {
  StartLink();
  // The trigger aborts each insert into Devices, which drives the add down its failure path with
  // the rest of the database working normally.
  GetThreadDB()->ExecuteDML(L"CREATE TRIGGER NoDevice BEFORE INSERT ON Devices BEGIN SELECT RAISE(ABORT, 'no'); END;");
  CScanDeviceDlg dlg(nullptr);
  MessageSeen failure;
  AnswerNextModal([&](UIDriver& ui) {
    SendBatch(Batch(1, 2));
    ASSERT_TRUE(WaitForRows(ui, 2));
    // Ticking the box in the header selects both rows at once.
    ui.SetChecked(kCheckboxHeaderitem, true);
    ui.Click(kBtnAdd);
    EXPECT_EQ(Rows(ui).size(), 2u);
    ui.Click(kClosebtn);
  });
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&failure);
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(failure.text, kAddSelectedFailedText);
  // Nothing may stay behind from a failed add: relay rows without their device would belong to
  // nobody.
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceRelay"), 0);
}

// ------------------------------------------------------ pending changes

TEST_F(ScanAndPushTest, APushSendsTheOnlineMarkedDevicesAndKeepsTheOthersMarked) {
  StartLink();
  // The first argument is the State column and the last is Flag, the mark of a pending change. The
  // third device leaves Flag at its default and is therefore missing from the list, which holds
  // two rows.
  const int online = AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby", L"1", L"ABC-100", 0, 1);
  const int offline = AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage", L"1", L"ABC-100", 0, 1);
  AddDevice(1, L"10.0.0.4", L"0A1B2C3D4E61", L"Unmarked");
  CSynchronizeDlg dlg(nullptr);
  MessageSeen question, result;
  AnswerNextModal([&](UIDriver& ui) {
    auto* list = ui.FindAs<CListUI>(kSyncList, L"List");
    ASSERT_EQ(list->GetCount(), 2);
    auto* first = CListItemBase::FromLiveTag(list->GetItemAt(0));
    EXPECT_EQ(first->FindRowControl(kSyncdataLabDeviceName)->GetText(), L"Lobby");
    EXPECT_EQ(first->FindRowControl(kSyncdataLabStatus)->GetBkImage(), L"IconDeviceOn.png");
    EXPECT_EQ(CListItemBase::FromLiveTag(list->GetItemAt(1))->FindRowControl(kSyncdataLabStatus)->GetBkImage(),
              L"IconDeviceOff.png");
    ui.Click(kBtnOk);
  });
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&result);
  // ShowModal gives 2 after a push as well as after a cancel, so this value does not tell a caller
  // whether something was sent.
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(question.text, kPushChangesQuestion);
  EXPECT_EQ(result.text, FillCounts(kPushSummaryText, 1, 1));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, MSG_C2S_REQUEST_KEY_SEND);
  EXPECT_EQ(requests[0].Text(), "0A1B2C3D4E5F");
  // The mark is cleared for the device that was sent to. The offline one keeps its mark, so that a
  // later push picks it up again.
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(online)), 0);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(offline)), 1);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Flag=1"), 1);  // the main window's button stays
}

TEST_F(ScanAndPushTest, TheOnlineMarksFollowTheLinkWhileTheDialogIsOpen) {
  StartLink();
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby", L"1", L"ABC-100", 0, 1);
  AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage", L"1", L"ABC-100", 0, 1);
  CSynchronizeDlg dlg(nullptr);
  MessageSeen result;
  AnswerNextModal([&](UIDriver& ui) {
    // Reads the images from the live rows at each call, so that it can be polled until the marks
    // change.
    auto icons = [&] {
      std::vector<std::wstring> shown;
      for (CListItemBase* row : RowsOf<CListItemBase>(ui.FindAs<CListUI>(kSyncList, L"List"))) {
        shown.push_back(row->FindRowControl(kSyncdataLabStatus)->GetBkImage().GetString());
      }
      return shown;
    };
    using Icons = std::vector<std::wstring>;
    EXPECT_EQ(icons(), (Icons{kIconDeviceOn, kIconDeviceOff}));
    {
      // The background program ends while a restore holds the database (the
      // dialog does not read it): the mark goes at once all the same.
      CPeriodicReadsPause restoring;
      // The listener closes first; otherwise the program could connect again as soon as its
      // connection dropped.
      server_->CloseListener();
      server_->CloseClient();
      // The first device still has State 1 in the database. With the link down it is shown offline
      // regardless.
      EXPECT_TRUE(PumpUntil([&] { return icons() == Icons{kIconDeviceOff, kIconDeviceOff}; }));
    }
    // It comes back after the second device came online: both are read again.
    GetThreadDB()->ExecuteDML(L"UPDATE Devices SET State=1 WHERE Mac='0A1B2C3D4E60'");
    // The same port is opened again, as that is where the program looks for the link.
    server_->Listen(server_->port());
    ASSERT_TRUE(server_->Accept());
    EXPECT_TRUE(PumpUntil([&] { return icons() == Icons{kIconDeviceOn, kIconDeviceOn}; }));
    // The push goes to the devices as read again.
    ui.Click(kBtnOk);
  });
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&result);
  EXPECT_EQ(dlg.ShowModal(), 2);
  // Both devices are sent to, although the second was offline when the dialog opened.
  EXPECT_EQ(result.text, FillCounts(kPushSummaryText, 2, 0));
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Flag=1"), 0);
}

// The link stays up while the devices come and go: the marks follow the
// devices on the refresh timer, and the push takes each device as its row
// shows it when the operator confirms.
TEST_F(ScanAndPushTest, TheOnlineMarksFollowTheDevicesAndThePushGoesByTheRows) {
  StartLink();
  const int lobby = AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby", L"1", L"ABC-100", 0, 1);
  const int garage = AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage", L"1", L"ABC-100", 0, 1);
  CSynchronizeDlg dlg(nullptr);
  MessageSeen result;
  using Icons = std::vector<std::wstring>;
  // Filled inside the dialog and compared after it has closed.
  Icons opened, ticked;
  AnswerNextModal([&](UIDriver& ui) {
    auto icons = [&] {
      Icons shown;
      for (CListItemBase* row : RowsOf<CListItemBase>(ui.FindAs<CListUI>(kSyncList, L"List"))) {
        shown.push_back(row->FindRowControl(kSyncdataLabStatus)->GetBkImage().GetString());
      }
      return shown;
    };
    opened = icons();
    // Swaps the two states: 1 - 1 = 0 for the lobby, 1 - 0 = 1 for the garage.
    GetThreadDB()->ExecuteDML(L"UPDATE Devices SET State=1-State");
    // Moving the test's clock on by one period brings the refresh tick without a real wait.
    AdvanceClock(kDeviceRefreshPeriodMs);
    ticked = icons();
    // The lobby comes back before the next tick: its row still shows it
    // offline, and so the push leaves it out.
    GetThreadDB()->ExecuteDML((L"UPDATE Devices SET State=1 WHERE ID=" + std::to_wstring(lobby)).c_str());
    ui.Click(kBtnOk);
  });
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&result);
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(opened, (Icons{kIconDeviceOn, kIconDeviceOff}));
  EXPECT_EQ(ticked, (Icons{kIconDeviceOff, kIconDeviceOn}));
  // The garage turned online at the tick and is sent to. The lobby is online in the database but
  // offline in its row, so it is the one left out and keeps its mark.
  EXPECT_EQ(result.text, FillCounts(kPushSummaryText, 1, 1));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Text(), "0A1B2C3D4E60");
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(lobby)), 1);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(garage)), 0);
}

// What the operator reads after a push: devices sent to, those not sent to
// (the request failed, or left out offline), and apart the offline devices
// asked for, which get the changes when they connect.
TEST_F(ScanAndPushTest, ThePushSummaryCountsTheOfflineDevicesApart) {
  // Turned into std::wstring so that it can be joined with the line break and compared as text.
  const std::wstring offline3 = FillCounts(kPushOfflineText, 3).GetString();
  struct Case {
    DeviceSendCounts counts;
    std::wstring text;
  };
  // Counts not named are zero. Failed and skipped devices share the second number of the summary,
  // so failed = 1 beside sent = 1 reads as 1 and 1. Deferred devices get a line of their own,
  // which stands alone when nothing was sent. A failure with nothing sent or deferred gives the
  // background program's text in place of numbers, skipped devices or not.
  const Case cases[] = {
      {{.sent = 2, .skipped = 1}, FillCounts(kPushSummaryText, 2, 1).GetString()},
      {{.deferred = 3}, offline3},
      {{.sent = 1, .deferred = 3, .failed = 1}, FillCounts(kPushSummaryText, 1, 1).GetString() + (L"\n" + offline3)},
      {{.failed = 2}, kBackgroundNotRunningText},
      {{.failed = 1, .skipped = 1}, kBackgroundNotRunningText},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PushSummary(c.counts).GetString(), c.text);
  }
}

TEST_F(ScanAndPushTest, DecliningThePushSendsNothingAndKeepsTheDialog) {
  StartLink();
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby", L"1", L"ABC-100", 0, 1);
  CSynchronizeDlg dlg(nullptr);
  AnswerNextModal([&](UIDriver& ui) {
    ui.Click(kBtnOk);
    // The button is still visible after the refusal, so the dialog stayed open and has to be
    // cancelled separately.
    EXPECT_TRUE(ui.IsVisible(kBtnOk));
    ui.Click(kBtnCancel);
  });
  AnswerMessageBox(nullptr, L"btn_no");
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_TRUE(Requests(200).empty());
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices"), 1);
}

// StartLink is not called, so there is no link to send over. Even the device with State 1 is not
// sent to, and both marks stay for a later push.
TEST_F(ScanAndPushTest, WithTheBackgroundProgramDownEveryDeviceKeepsItsMark) {
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby", L"1", L"ABC-100", 0, 1);
  AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage", L"1", L"ABC-100", 0, 1);
  CSynchronizeDlg dlg(nullptr);
  MessageSeen result;
  AnswerNextModal([](UIDriver& ui) { ui.Click(kBtnOk); });
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&result);
  EXPECT_EQ(dlg.ShowModal(), 2);
  EXPECT_EQ(result.text, kBackgroundNotRunningText);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE Flag=1"), 2);
}

}  // namespace
}  // namespace device_test
