// The device page over a real database in a temporary program folder,
// driven headless; its link requests go to a loopback server.
#include <filesystem>
#include <fstream>
#include <functional>

#include "gui/shell/device/DevicePush.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "platform/win/Shell.h"
#include "tests/support/PumpUntil.h"
#include "tests/gui/shell/device/DeviceTestSupport.h"

namespace device_test {
namespace {

namespace fs = std::filesystem;

// Adds the hosted page to the shared fixture. A test seeds Devices rows, starts the link where the
// online state matters, calls Open, then acts through Ui and reads the result back through Rows.
// These helpers go through host_, so Open has to come first.
class DeviceViewTest : public DeviceWindowTest {
 protected:
  CListUI* List() { return static_cast<CListUI*>(host_->view->FindSubControl(kListDevice)); }
  // Reads the list afresh at each call, so tests call it again after an action that may reload the
  // page instead of holding row pointers across it.
  std::vector<CDeviceItem*> Rows() { return RowsOf<CDeviceItem>(List()); }
  static CDuiString RowText(CDeviceItem* row, LPCTSTR name) { return ::RowText(*row, name); }
  // The same button name occurs in each row, so the button is looked up inside its row rather than
  // by name through the driver.
  static void ClickRow(CDeviceItem* row, LPCTSTR button) { row->FindRowControl(button)->Activate(); }
  void Open() {
    host_ = std::make_unique<CDeviceHostWnd>();
    // The view is set while the window's constructor builds the layout. Null here means the layout
    // created no DeviceManagementView, and Refresh below would dereference it.
    ASSERT_NE(host_->view, nullptr);
    // The first load: devices added before Open are in the list afterwards, while later ones need
    // a reload.
    host_->view->Refresh();
  }
  UIDriver Ui() { return host_->Driver(); }
  // The window goes first, while the link and the server that the base class takes down still
  // exist. The launcher is reset because a test may have installed one that captures its own
  // locals by reference, and those are gone by now.
  void TearDown() override {
    host_.reset();
    orvo::shell::SetLauncherForTesting(nullptr);
    DeviceWindowTest::TearDown();
  }

  // Null until Open has run.
  std::unique_ptr<CDeviceHostWnd> host_;
};

TEST_F(DeviceViewTest, AnEmptyTableShowsPageOneOfOne) {
  Open();
  EXPECT_TRUE(Ui().IsChecked(kRadioAll));
  EXPECT_EQ(Ui().GetText(kLabPage), L"1/1");
  // This label holds the number of devices, not of pages: it is 0 here although the page label
  // reads 1/1.
  EXPECT_EQ(Ui().GetText(kLabPageCount), L"0");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DeviceViewTest, RowsShowTheDeviceRecord) {
  // Without a connected link the State 1 of the first device would show as offline, and the icon
  // checks below would fail.
  StartLink();
  const int id = AddDevice(1, L"192.168.1.20", L"0A1B2C3D4E5F", L"Front door", L"12.30.1.1", L"Q47", 2);
  AddDevice(0, L"192.168.1.21", L"0A1B2C3D4E60", L"Back gate", L"12.30.1.2", L"ABC-100", 0);
  Open();
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->GetID(), id);
  EXPECT_EQ(RowText(rows[0], kLabDeviceId), CDuiString(std::to_wstring(id).c_str()));
  EXPECT_EQ(RowText(rows[0], kLabDeviceName), L"Front door");
  EXPECT_EQ(rows[0]->GetIP(), L"192.168.1.20");
  EXPECT_EQ(rows[0]->GetMac(), L"0A1B2C3D4E5F");
  EXPECT_EQ(rows[0]->GetModel(), L"Q47");
  EXPECT_TRUE(rows[0]->IsOnline());
  EXPECT_EQ(rows[0]->FindRowControl(kLabStatus)->GetBkImage(), L"IconDeviceOn.png");
  EXPECT_EQ(rows[1]->FindRowControl(kLabStatus)->GetBkImage(), L"IconDeviceOff.png");
  EXPECT_FALSE(rows[1]->IsOnline());
  // DataType 2 gives a visible button that carries the raw value as its user data; the second
  // device's DataType 0 hides the button.
  CControlUI* data = rows[0]->FindRowControl(kBtnDataType);
  EXPECT_TRUE(data->IsVisible());
  EXPECT_EQ(data->GetText(), L"Finger Print");
  EXPECT_EQ(data->GetUserData(), L"2");
  EXPECT_FALSE(rows[1]->FindRowControl(kBtnDataType)->IsVisible());
  EXPECT_EQ(Ui().GetText(kLabPageCount), L"2");
}

TEST_F(DeviceViewTest, WhileTheLinkIsDownNoDeviceShowsOnline) {
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Marked online");
  AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Offline");
  Open();
  auto online = [&] {
    std::vector<bool> states;
    for (CDeviceItem* row : Rows()) states.push_back(row->IsOnline());
    return states;
  };
  // No background program: its marks in the table are not current.
  EXPECT_EQ(online(), (std::vector<bool>{false, false}));
  EXPECT_EQ(Rows()[0]->FindRowControl(kLabStatus)->GetBkImage(), L"IconDeviceOff.png");
  // The filters use the state as shown, not the State column: with the link down the row stored as
  // online is missing here and is listed under offline instead.
  ASSERT_TRUE(Ui().Click(kRadioOnline));
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Ui().GetText(kLabPageCount), L"0");
  ASSERT_TRUE(Ui().Click(kRadioOffline));
  EXPECT_EQ(Rows().size(), 2u);
  // Back to all states, so that both rows stay listed and can be compared with the two-element
  // vectors below.
  ASSERT_TRUE(Ui().Click(kRadioAll));

  // The link comes: the marks follow without waiting for the timer.
  StartLink();
  EXPECT_TRUE(PumpUntil([&] { return online() == std::vector<bool>{true, false}; }));
  // It goes while a restore holds the database (the page does not read it):
  // the marks go at once all the same.
  CPeriodicReadsPause restoring;
  // The listener closes before the client connection. The link retries every 50 ms, so with the
  // listener still open it could connect again and the marks could come back.
  server_->CloseListener();
  server_->CloseClient();
  EXPECT_TRUE(PumpUntil([&] { return online() == std::vector<bool>{false, false}; }));
}

TEST_F(DeviceViewTest, SeventeenDevicesMakeTwoPagesAndDeletingTheLastRowStepsBack) {
  for (int i = 0; i < 17; ++i) {
    wchar_t mac[16];
    // The row number becomes the last two hex digits, so the MACs differ: row 16 gets
    // 0A1B2C3D4E10. Twelve characters and the terminator fit the buffer of 16.
    std::swprintf(mac, 16, L"0A1B2C3D4E%02X", i);
    AddDevice(0, L"10.0.0.1", mac, (L"Device " + std::to_wstring(i)).c_str());
  }
  Open();
  // A page holds 16 rows at first, so 17 devices leave one row for page 2.
  EXPECT_EQ(Rows().size(), 16u);
  EXPECT_EQ(Ui().GetText(kLabPage), L"1/2");
  ASSERT_TRUE(Ui().Click(kBtnNextPage));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(Ui().GetText(kLabPage), L"2/2");
  EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), L"Device 16");

  // Next on the last page loads nothing: a change in the table stays unseen.
  GetThreadDB()->ExecuteDML(L"UPDATE Devices SET LocationName='Renamed' WHERE LocationName='Device 16'");
  ASSERT_TRUE(Ui().Click(kBtnNextPage));
  EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), L"Device 16");

  Rows()[0]->SetCheck(true);
  MessageSeen question;
  // The answer is queued before the click because the message box runs modally inside it; question
  // is filled in by the time Click returns.
  AnswerMessageBox(&question, L"btn_yes");
  ASSERT_TRUE(Ui().Click(kBtnDelete));
  EXPECT_EQ(question.text, kDeleteDeviceQuestion);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 16);
  // With 16 devices left page 2 no longer exists, so the page steps back to 1 and shows a full
  // list instead of an empty one.
  EXPECT_EQ(Ui().GetText(kLabPage), L"1/1");
  EXPECT_EQ(Rows().size(), 16u);
}

TEST_F(DeviceViewTest, GoToOutsideThePagesShowsPageOne) {
  // 40 devices at 16 a page make 3 pages. They share one MAC, which is fine here because AddDevice
  // writes straight into the table and just the number of rows matters.
  for (int i = 0; i < 40; ++i) AddDevice(0, L"10.0.0.1", L"0A1B2C3D4E5F", L"D");
  Open();
  struct Case {
    const wchar_t* typed;
    const wchar_t* page;
    const wchar_t* edit;
  };
  // The valid pages are 1 to 3, so empty, 0 and 4 fall back to page 1 and the edit is rewritten to
  // match. 3 is the upper bound that still counts.
  for (const Case& c : {Case{L"", L"1/3", L"1"}, Case{L"0", L"1/3", L"1"}, Case{L"4", L"1/3", L"1"},
                        Case{L"3", L"3/3", L"3"}, Case{L"2", L"2/3", L"2"}}) {
    SCOPED_TRACE(c.typed);
    Ui().TypeText(kDeviceEditPageGo, c.typed);
    ASSERT_TRUE(Ui().Click(kBtnPageGo));
    EXPECT_EQ(Ui().GetText(kLabPage), c.page);
    EXPECT_EQ(Ui().GetText(kDeviceEditPageGo), c.edit);
  }
  // A page size chosen in the combo starts again at page 1.
  ASSERT_TRUE(Ui().ChooseItem(kDeviceComboPage, 1));
  // Item 1 of the combo means 32 rows a page, so 40 devices now need 2 pages. The last case left
  // the page at 2, so landing on 1 shows the restart, and the edit is emptied.
  EXPECT_EQ(Ui().GetText(kLabPage), L"1/2");
  EXPECT_EQ(Rows().size(), 32u);
  EXPECT_EQ(Ui().GetText(kDeviceEditPageGo), L"");
}

TEST_F(DeviceViewTest, WithAllStatesTheRowsAreRewrittenEveryTickButNewDevicesWaitForAReload) {
  StartLink();
  const int id = AddDevice(0, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby");
  Open();
  // Both changes go into the table behind the page's back: one to a row already listed, one as a
  // new row.
  GetThreadDB()->ExecuteDML((L"UPDATE Devices SET State=1, LocationName='Lobby east' WHERE ID=" + std::to_wstring(id)).c_str());
  AddDevice(1, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage");
  // One tick brings the new name and state into the listed row but leaves the number of rows
  // alone; the button below does the full load that adds Garage.
  AdvanceClock(kDeviceRefreshPeriodMs);
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), L"Lobby east");
  EXPECT_TRUE(Rows()[0]->IsOnline());
  ASSERT_TRUE(Ui().Click(kBtnRefresh));
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DeviceViewTest, WithAStateFilterThePageReloadsOnEverySeventhTick) {
  StartLink();
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby");
  Open();
  ASSERT_TRUE(Ui().Click(kRadioOnline));
  ASSERT_EQ(Rows().size(), 1u);
  AddDevice(1, L"10.0.0.3", L"0A1B2C3D4E60", L"Garage");
  AddDevice(0, L"10.0.0.4", L"0A1B2C3D4E61", L"Store");
  // Both new devices are in the table before the first tick, so six ticks with a single row prove
  // that the page is waiting, not that there was nothing to find.
  for (int tick = 1; tick <= 6; ++tick) {
    AdvanceClock(kDeviceRefreshPeriodMs);
    ASSERT_EQ(Rows().size(), 1u) << "tick " << tick;
  }
  AdvanceClock(kDeviceRefreshPeriodMs);
  EXPECT_EQ(Rows().size(), 2u);  // the offline one stays filtered out
  ASSERT_TRUE(Ui().Click(kRadioOffline));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), L"Store");
}

TEST_F(DeviceViewTest, SearchFiltersAndResetClearsWithoutReloading) {
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Front door");
  AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"Back gate");
  Open();
  Ui().TypeText(kEditSearch, L"gate");
  ASSERT_TRUE(Ui().Click(kBtnSearch));
  ASSERT_EQ(Rows().size(), 1u);
  EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), L"Back gate");
  // The search text is still in force for this load, and with no link started no device counts as
  // online, so the list is empty. That gives the reset below something visible to leave unchanged.
  ASSERT_TRUE(Ui().Click(kRadioOnline));
  EXPECT_TRUE(Rows().empty());
  ASSERT_TRUE(Ui().Click(kBtnReset));
  EXPECT_EQ(Ui().GetText(kEditSearch), L"");
  EXPECT_TRUE(Ui().IsChecked(kRadioAll));
  EXPECT_TRUE(Rows().empty());  // the next load applies the reset
  ASSERT_TRUE(Ui().Click(kBtnRefresh));
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(DeviceViewTest, TheHeaderCheckFollowsTheRows) {
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  AddDevice(1, L"10.0.0.3", L"0A1B2C3D4E60", L"B");
  Open();
  ASSERT_TRUE(Ui().SetChecked(kCheckboxHeaderitem, true));
  for (CDeviceItem* row : Rows()) EXPECT_TRUE(row->GetCheck());
  Rows()[1]->SetCheck(false);
  EXPECT_FALSE(Ui().IsChecked(kCheckboxHeaderitem));
  EXPECT_TRUE(Rows()[0]->GetCheck());  // clearing the header quietly leaves the others
  // With the last unchecked row checked again, the header check comes back without being clicked.
  Rows()[1]->SetCheck(true);
  EXPECT_TRUE(Ui().IsChecked(kCheckboxHeaderitem));
}

TEST_F(DeviceViewTest, AddEditAndDoubleClickOpenTheDeviceDialogAndReloadAfterASave) {
  const int id = AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"Lobby");
  GetThreadDB()->ExecuteDML((L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + std::to_wstring(id) +
                             L", 'RelayTypeA', 'Relay A')").c_str());
  Open();
  struct Case {
    const char* how;
    std::function<void()> open;
    const wchar_t* title;
    const wchar_t* name;
  };
  // The cases run in turn on the same device. Their names differ, so the second cannot pass on
  // what the first one saved.
  const Case cases[] = {
      {"edit button", [&] { ClickRow(Rows()[0], kBtnOperationEdit); }, L"Modify Device", L"Lobby east"},
      {"double click", [&] { Ui().DoubleClickItem(kListDevice, 0); }, L"Modify Device", L"Lobby west"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    CDuiString title, loaded;
    // The callback runs while the dialog is open inside c.open(), so the locals it captures by
    // reference are still alive, and title and loaded are filled in once that call returns.
    AnswerNextModal([&](UIDriver& dlg) {
      title = dlg.GetText(kLabelTitle);
      loaded = dlg.GetText(kEditMacAddr);
      dlg.TypeText(kEditDeviceName, c.name);
      dlg.Click(kBtnOk);
    });
    c.open();
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(loaded, L"0A1B2C3D4E5F");
    // No refresh is clicked in between: the new name shows because the save itself reloads the
    // page.
    EXPECT_EQ(RowText(Rows()[0], kLabDeviceName), c.name);
  }
  AnswerNextModal([](UIDriver& dlg) {
    dlg.TypeText(kEditDeviceName, L"Garage");
    dlg.TypeText(kEditMacAddr, L"0A1B2C3D4E60");
    dlg.Click(kBtnOk);
  });
  ASSERT_TRUE(Ui().Click(kBtnNew));
  ASSERT_EQ(Rows().size(), 2u);
  EXPECT_EQ(RowText(Rows()[1], kLabDeviceName), L"Garage");
}

TEST_F(DeviceViewTest, CommandsWithoutASelectionAskForOne) {
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  Open();
  // The one device is listed but not checked. Delete must stop at this message too, without asking
  // its own question; the count after the loop shows that the row survived.
  for (LPCTSTR button : {kBtnDelete, kBtnUpdate, kBtnSynctime}) {
    SCOPED_TRACE(button);
    MessageSeen seen;
    AnswerMessageBox(&seen);
    ASSERT_TRUE(Ui().Click(button));
    EXPECT_EQ(seen.caption, L"Confirmation");
    EXPECT_EQ(seen.text, kSelectObjectsText);
  }
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 1);
}

TEST_F(DeviceViewTest, APushWithTheBackgroundProgramDownKeepsTheMarks) {
  // The last argument sets Flag to 1, the mark that a push clears. StartLink is left out on
  // purpose, so there is nothing to send to.
  const int id = AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A", L"1", L"M", 0, 1);
  Open();
  Rows()[0]->SetCheck(true);
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kBtnUpdate));
  EXPECT_EQ(seen.text, kBackgroundNotRunningText);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(id)), 1);
}

TEST_F(DeviceViewTest, APushSendsEachSelectedDeviceItsChangesAndClearsTheMarks) {
  StartLink();
  const int online = AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A", L"1", L"M", 0, 1);
  const int offline = AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"B", L"1", L"M", 0, 1);
  // Marked and online like the first device but left unchecked, so it shows that both sending and
  // clearing go by the selection.
  const int other = AddDevice(1, L"10.0.0.4", L"0A1B2C3D4E61", L"C", L"1", L"M", 0, 1);
  Open();
  Rows()[0]->SetCheck(true);
  Rows()[1]->SetCheck(true);
  MessageSeen seen;
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(kBtnUpdate));
  // Requests returns after 300 ms of silence, so a count of two also shows that nothing was sent
  // for the third device.
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(requests[i].id, MSG_C2S_REQUEST_KEY_SEND);
  EXPECT_EQ(requests[0].Text(), "0A1B2C3D4E5F");
  EXPECT_EQ(requests[1].Text(), "0A1B2C3D4E60");
  // An offline device is asked for too (the background program keeps its
  // files until it reports again), but is not counted as sent to.
  EXPECT_EQ(seen.text, FillCounts(kPushSummaryText, 1, 0) + L"\n" + FillCounts(kPushOfflineText, 1));
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(online)), 0);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(offline)), 0);
  EXPECT_EQ(Count(L"SELECT Flag FROM Devices WHERE ID=" + std::to_wstring(other)), 1);
}

TEST_F(DeviceViewTest, TimeZoneGoesToOnlineDevicesAndTheOfflineOnesAreCounted) {
  StartLink();
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  AddDevice(0, L"10.0.0.3", L"0A1B2C3D4E60", L"B");
  Open();
  ASSERT_TRUE(Ui().SetChecked(kCheckboxHeaderitem, true));
  MessageSeen question, result;
  // Two boxes follow one another inside the one click, so two answers are queued in that order:
  // yes to the question, then the summary.
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&result);
  ASSERT_TRUE(Ui().Click(kBtnSynctime));
  EXPECT_EQ(question.text, kSyncTimeZonesQuestion);
  EXPECT_EQ(result.text, FillCounts(kTimeZoneSummaryText, 1, 1));
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, MSG_C2P_SYNC_TIMEZONE);
  // This request carries the MAC as UTF-16 with the low byte first and a two-byte terminator: 12 *
  // 2 + 2 = 26 bytes. The raw payload is compared because Text() would stop at the first zero byte
  // and return just "0".
  const std::vector<uint8_t> utf16 = {'0', 0, 'A', 0, '1', 0, 'B', 0, '2', 0, 'C', 0, '3', 0, 'D', 0,
                                      '4', 0, 'E', 0, '5', 0, 'F', 0, 0,   0};
  EXPECT_EQ(requests[0].payload, utf16);
  EXPECT_FALSE(Ui().IsChecked(kCheckboxHeaderitem));
}

TEST_F(DeviceViewTest, DeletingRemovesTheRowsThenForgetsEachValidMacOnTheServiceSide) {
  StartLink();
  const fs::path upload = dir_ / "Upload";
  fs::create_directories(upload / "0A1B2C3D4E5F");
  std::ofstream(upload / "0A1B2C3D4E5F" / "PersonelData_x_y.dat") << "data";
  std::ofstream(upload / "snapshot.jpg") << "jpg";
  const int withMac = AddDevice(0, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  const int withoutMac = AddDevice(0, L"10.0.0.3", L"", L"B");
  // A row that depends on the device, to show that the delete clears DeviceRelay along with
  // Devices.
  GetThreadDB()->ExecuteDML((L"INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" +
                             std::to_wstring(withMac) + L", 'RelayTypeA', 'Relay A')").c_str());
  Open();
  ASSERT_TRUE(Ui().SetChecked(kCheckboxHeaderitem, true));
  MessageSeen question;
  AnswerMessageBox(&question, L"btn_yes");
  ASSERT_TRUE(Ui().Click(kBtnDelete));
  // Two rows are checked, so the plural question is asked; deleting a single device asks
  // kDeleteDeviceQuestion.
  EXPECT_EQ(question.text, kDeleteDevicesQuestion);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices"), 0);
  EXPECT_EQ(Count(L"SELECT count(*) FROM DeviceRelay"), 0);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);  // an empty MAC names no device of the background program
  EXPECT_EQ(requests[0].id, MSG_C2S_DELETE_DEVICE);
  EXPECT_EQ(requests[0].Text(), "0A1B2C3D4E5F");
  EXPECT_FALSE(fs::exists(upload / "0A1B2C3D4E5F"));
  EXPECT_TRUE(fs::exists(upload / "snapshot.jpg"));  // the empty MAC never took the Upload folder
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE ID=" + std::to_wstring(withoutMac)), 0);
}

TEST_F(DeviceViewTest, AFailedDeleteChangesNothingAndTellsNoOne) {
  StartLink();
  const fs::path folder = dir_ / "Upload" / "0A1B2C3D4E5F";
  fs::create_directories(folder);
  const int id = AddDevice(0, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  // The trigger aborts any DELETE on Devices while reads still work, so the page opens normally
  // and just the delete itself fails.
  GetThreadDB()->ExecuteDML(L"CREATE TRIGGER KeepDevices BEFORE DELETE ON Devices BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  Open();
  MessageSeen question, failure;
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&failure);
  // The row's own button needs no check mark: it acts on its row.
  ClickRow(Rows()[0], kBtnOperationDelete);
  EXPECT_EQ(question.text, kDeleteDeviceQuestion);
  EXPECT_EQ(failure.text, kDeleteDeviceFailedText);
  EXPECT_EQ(Count(L"SELECT count(*) FROM Devices WHERE ID=" + std::to_wstring(id)), 1);
  // The folder and the request come after the database delete, so a failure there must leave both
  // untouched. The link is up, so silence means that nothing was sent.
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(Requests(200).empty());
}

TEST_F(DeviceViewTest, TheWebPageOpensOnlyForAnOnlineDeviceWithALiteralAddress) {
  StartLink();
  std::vector<std::string> opened;
  // Takes the place of starting a real browser: it records the command line and reports success.
  orvo::shell::SetLauncherForTesting([&](const std::vector<std::string>& argv) {
    opened = argv;
    return true;
  });
  AddDevice(0, L"10.0.0.5", L"0A1B2C3D4E5F", L"Offline");
  // Online, so it passes the first check and is stopped by the address alone; the text must never
  // reach a command line.
  AddDevice(1, L"1.2.3.4; rm -rf ~", L"0A1B2C3D4E60", L"Strange");
  AddDevice(1, L"10.0.0.5", L"0A1B2C3D4E61", L"Good");
  Open();
  struct Case {
    size_t row;
    const wchar_t* message;  // null: no message, the page opens
  };
  for (const Case& c : {Case{0, kDeviceNotOnlineText}, Case{1, kDeviceAddressInvalidText}, Case{2, nullptr}}) {
    SCOPED_TRACE(c.row);
    opened.clear();
    MessageSeen seen;
    // An answer is queued just for the cases that expect a box; an unused one would be left over
    // for a later box.
    if (c.message) AnswerMessageBox(&seen);
    ClickRow(Rows()[c.row], kBtnOperationDeviceHomePage);
    if (c.message) {
      EXPECT_EQ(seen.text, c.message);
      EXPECT_TRUE(opened.empty());
    } else {
      ASSERT_FALSE(opened.empty());
      // Only the last argument is compared, as the address to open; what precedes it on the
      // command line is left open.
      EXPECT_EQ(opened.back(), "http://10.0.0.5/");
    }
  }
}

TEST_F(DeviceViewTest, ADatabaseErrorIsShownOnceWhileTheTimerKeepsTrying) {
  StartLink();
  AddDevice(1, L"10.0.0.2", L"0A1B2C3D4E5F", L"A");
  Open();
  // With a state filter the page reloads on every seventh tick, which sets the multiples of 7 used
  // below.
  ASSERT_TRUE(Ui().Click(kRadioOnline));
  GetThreadDB()->ExecuteDML(L"DROP TABLE Devices");
  MessageSeen seen;
  AnswerMessageBox(&seen);
  // Seven ticks reach the first reload after the table is gone, and that one shows the message.
  AdvanceClock(7 * kDeviceRefreshPeriodMs);
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
  // The next reloads of the timer stay silent while the error lasts (no
  // answer is queued: a message box would wait in vain).
  AdvanceClock(14 * kDeviceRefreshPeriodMs);
  EXPECT_EQ(Headless().ModalTimeouts(), 0);
  // An operator's own action shows the error again.
  AnswerMessageBox(&seen);
  // Cleared because it still holds the same text from the first error, which would satisfy the
  // check below even if no box appeared.
  seen = MessageSeen{};
  ASSERT_TRUE(Ui().Click(kBtnRefresh));
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
}

}  // namespace
}  // namespace device_test
