// The realtime door monitor: columns, tiles, paging, input icons, the select
// box, the online refresh and input-change notices.
#include <thread>

#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "tests/gui/access/AccessTestSupport.h"
#include "tests/support/PumpUntil.h"

namespace access_test {
namespace {

using RealtimeViewTest = AccessTest;

// The client width that gives the device layout this width (the module's
// tree, its line and the page's insets take the rest).
int ClientWidthFor(int deviceLayoutWidth) { return deviceLayoutWidth + 241 + 48; }

// Every case states the layout width, and ClientWidthFor turns it into the window width: 1111
// needs a client of 1111 + 241 + 48 = 1400. The pair 1111 and 1110 pins the exact edge between
// three and two columns, and 500 shows that two columns are kept far below it. The computed and
// the applied count are checked apart because the applied one is set later, by a timer.
TEST_F(RealtimeViewTest, TheDeviceLayoutsWidthDecidesTheColumns) {
  const struct {
    int width;
    int columns;
  } cases[] = {{1111, 3}, {1110, 2}, {500, 2}, {1841, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Open(ClientWidthFor(c.width));
    ASSERT_EQ(Ui().Find(kDeviceLayout)->GetWidth(), c.width);
    EXPECT_EQ(Page()->GetComputedColumns(), c.columns);
    EXPECT_EQ(Page()->GetAppliedColumns(), c.columns) << "timer 101 applied them";
    // The host goes at the end of each pass so that the next Open builds a fresh window at the
    // next width.
    host_.reset();
  }
}

// While the window is minimised a new layout size must not change the columns: 400 wide would
// otherwise leave fewer than the three that 1111 gave. After the restore the same kind of change
// counts again, and 1500 gives four.
TEST_F(RealtimeViewTest, AMinimisedWindowKeepsItsColumns) {
  Open(ClientWidthFor(1111));
  ShowWindow(Hwnd(), SW_MINIMIZE);
  CControlUI* layout = Ui().Find(kDeviceLayout);
  RECT rc = layout->GetPos();
  rc.right = rc.left + 400;
  layout->SetPos(rc);
  EXPECT_EQ(Page()->GetComputedColumns(), 3);
  ShowWindow(Hwnd(), SW_RESTORE);
  rc.right = rc.left + 1500;
  layout->SetPos(rc);
  EXPECT_EQ(Page()->GetComputedColumns(), 4);
}

// The client width gives three columns, so the height is the number of devices divided by three,
// rounded up, times 184 for each row: 16 devices take 6 rows and 5 take 2. With no device the
// height is 0, not one empty row.
TEST_F(RealtimeViewTest, TheGridIsAsHighAsItsRowsOfTiles) {
  const struct {
    int devices;
    int height;
  } cases[] = {{16, 6 * 184}, {5, 2 * 184}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices);
    // The database outlives the window here, so the devices of the pass before are removed first;
    // otherwise the second case would count 16 + 5 tiles.
    Exec(L"DELETE FROM Devices");
    for (int i = 0; i < c.devices; ++i) AddDevice(L"Door " + std::to_wstring(i), 1);
    Open(ClientWidthFor(1111));
    EXPECT_EQ(static_cast<int>(Tiles().size()), c.devices);
    EXPECT_EQ(Ui().Find(kInfoTotalLayout)->GetFixedHeight(), c.height);
    host_.reset();
  }
}

// At 16 tiles a page, 33 devices make pages of 16, 16 and 1. The last page holds a single device
// on purpose, so that deleting it makes the current page disappear.
TEST_F(RealtimeViewTest, PagesThroughTheDevices) {
  std::vector<int> ids;
  for (int i = 0; i < 33; ++i) ids.push_back(AddDevice(L"Door " + std::to_wstring(i), i % 2));
  Open();
  EXPECT_EQ(Ui().GetText(kRealtimeLabPageCount), L"33");
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"1/3");
  ASSERT_EQ(Tiles().size(), 16u);
  EXPECT_EQ(Tiles().front()->GetDoorId(), ids[0]);

  ASSERT_TRUE(Ui().Click(kRealtimeBtnNextPage));
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"2/3");
  EXPECT_EQ(Tiles().front()->GetDoorId(), ids[16]);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnLastPage));
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"3/3");
  ASSERT_EQ(Tiles().size(), 1u);
  ASSERT_TRUE(Ui().Click(kRealtimeBtnNextPage));
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"3/3") << "next on the last page changes nothing";

  // The last device of page 3 goes: the next load steps back to page 2.
  Exec(L"DELETE FROM Devices WHERE ID=" + std::to_wstring(ids[32]));
  // The page still stands on 3 when it reloads, but 32 devices fill only two pages, so the load
  // has to move to the last page that exists and not show an empty grid.
  Page()->Refresh();
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"2/2");
  EXPECT_EQ(Tiles().size(), 16u);

  ASSERT_TRUE(Ui().Click(kRealtimeBtnFirstPage));
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"1/2");
  // Already on page 1, a step back has to leave the page as it is.
  ASSERT_TRUE(Ui().Click(kRealtimeBtnPrePage));
  EXPECT_EQ(Ui().GetText(kRealtimeLabPage), L"1/2");

  // Page go: a page outside 1..count (or none) shows page 1 and puts "1"
  // into the edit.
  const struct {
    const wchar_t* typed;
    const wchar_t* page;
    const wchar_t* edit;
  } go[] = {{L"2", L"2/2", L"2"},  {L"", L"1/2", L"1"}, {L"0", L"1/2", L"1"}, {L"9", L"1/2", L"1"},
            {L"2", L"2/2", L"2"},  {L"99999999999", L"1/2", L"1"}};
  // The cases run in order and each starts on the page the one before left. The second "2" moves
  // away from page 1 so that the fall back to it shows for the last case, a number too large for a
  // 32-bit int.
  for (const auto& g : go) {
    SCOPED_TRACE(CString(g.typed).ToUtf8());
    static_cast<CEditUI*>(Ui().Find(kRealtimeEditPageGo))->SetText(g.typed);
    ASSERT_TRUE(Ui().Click(kRealtimeBtnPageGo));
    EXPECT_EQ(Ui().GetText(kRealtimeLabPage), g.page);
    EXPECT_EQ(Ui().GetText(kRealtimeEditPageGo), g.edit);
  }
}

// A page holds at most 330 tiles, however many the combo asks for, and an item without a number
// falls back to 16. With 340 devices, 32 a page gives 11 pages (10 x 32 = 320, and 20 are left),
// 330 gives 2, and 16 gives 22.
TEST_F(RealtimeViewTest, ThePageSizeComesFromTheComboWithinOneRequestsDoors) {
  for (int i = 0; i < 340; ++i) AddDevice(L"Door " + std::to_wstring(i), 1);
  Open();
  auto* combo = static_cast<CComboExUI*>(Ui().Find(kRealtimeComboPage));
  ASSERT_NE(combo, nullptr);
  // These two items are added by the test to reach the fallback and the upper limit.
  combo->AddString(L"/Page");
  combo->AddString(L"1000/Page");
  const struct {
    const wchar_t* item;
    size_t tiles;
    const wchar_t* page;
  } cases[] = {{L"32/Page", 32, L"1/11"}, {L"330/Page", 330, L"1/2"}, {L"/Page", 16, L"1/22"},
               {L"1000/Page", 330, L"1/2"}, {L"16/Page", 16, L"1/22"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.item).ToUtf8());
    // The item is found by its text, so the test does not depend on the order of the combo; -1
    // means that it is not in the list.
    int index = -1;
    for (int i = 0; i < combo->GetCount(); ++i) {
      if (combo->GetItemAt(i)->GetText() == c.item) index = i;
    }
    ASSERT_GE(index, 0);
    // Moving to the last page first makes the return to page 1 visible when the size changes.
    ASSERT_TRUE(Ui().Click(kRealtimeBtnLastPage));
    ASSERT_TRUE(Ui().ChooseItem(kRealtimeComboPage, index));
    EXPECT_EQ(Tiles().size(), c.tiles);
    EXPECT_EQ(Ui().GetText(kRealtimeLabPage), c.page) << "a new page size starts at page 1";
  }
}

// The last character of the status belongs to the fourth icon, and shorter texts leave the icons
// on the left hidden. "10" shows as "--10", while "110000" loses its first two characters, so
// neither of its ones appears.
TEST_F(RealtimeViewTest, InputIconsShowTheLastFourInputsAlignedRight) {
  const struct {
    const wchar_t* status;
    const wchar_t* shown;  // per icon: '-' hidden, '0' off, '1' on
  } cases[] = {{L"0101", L"0101"}, {L"1", L"---1"}, {L"110000", L"0000"}, {L"", L"----"}, {L"10", L"--10"}};
  std::vector<int> ids;
  for (const auto& c : cases) ids.push_back(AddDevice(L"Door", 1, {L"RelayTypeA"}, c.status));
  Open();
  const wchar_t* icons[] = {kOptInput1, kOptInput2, kOptInput3, kOptInput4};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(CString(cases[i].status).ToUtf8());
    for (int k = 0; k < 4; ++k) {
      CControlUI* icon = TileChild(ids[i], icons[k]);
      ASSERT_NE(icon, nullptr);
      const wchar_t want = cases[i].shown[k];
      EXPECT_EQ(icon->IsOwnVisible(), want != L'-') << k;
      if (want == L'1') { EXPECT_EQ(icon->GetBkImage(), L"AccessRealtimeInputOn.png") << k; }
      if (want == L'0') { EXPECT_EQ(icon->GetBkImage(), L"AccessRealtimeInputOFF.png") << k; }
    }
  }
}

// The box is on only while every tile is marked. Unchecking one tile clears the box but must leave
// the other two marks alone, which is why the count after it is 2 and not 0.
TEST_F(RealtimeViewTest, TheSelectBoxFollowsTheTiles) {
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddDevice(L"Door " + std::to_wstring(i), 1));
  Open();
  for (int id : ids) ClickTile(id, kOptCheck);
  EXPECT_TRUE(Ui().IsChecked(kRealtimeCheckboxCheckall)) << "every tile checked by hand";
  ClickTile(ids[1], kOptCheck);
  EXPECT_FALSE(Ui().IsChecked(kRealtimeCheckboxCheckall));
  EXPECT_EQ(Page()->GetCheckedDoorIds(false).size(), 2u);

  // The box is off here with two tiles marked, so the first click marks the missing one as well
  // and the second click clears all three.
  ASSERT_TRUE(Ui().Click(kRealtimeCheckboxCheckall));
  EXPECT_EQ(Page()->GetCheckedDoorIds(false).size(), 3u);
  ASSERT_TRUE(Ui().Click(kRealtimeCheckboxCheckall));
  EXPECT_TRUE(Page()->GetCheckedDoorIds(false).empty());

  // A reload rebuilds the tiles: the marks go, and so does the select box.
  ASSERT_TRUE(Ui().Click(kRealtimeCheckboxCheckall));
  Page()->Refresh();
  EXPECT_TRUE(Page()->GetCheckedDoorIds(false).empty());
  EXPECT_FALSE(Ui().IsChecked(kRealtimeCheckboxCheckall));
}

// The link has to be up before the page is opened, because without it every door shows offline
// whatever its State says.
TEST_F(RealtimeViewTest, TheFiveSecondTimerRefreshesTheOnlineMarks) {
  ConnectLink();
  const int front = AddDevice(L"Front", 1);
  const int back = AddDevice(L"Back", 0);
  Open();
  EXPECT_TRUE(Page()->FindDoorTile(front)->IsOnline());
  EXPECT_EQ(TileChild(back, kLabDoorState)->GetText(), L"Offline");
  // This swaps both states at once: Front goes from 1 to 0 and Back from 0 to 1, so one timer tick
  // has to change a mark in each direction.
  Exec(L"UPDATE Devices SET State=1-State");
  const int added = AddDevice(L"Side", 1);
  FireTimer(kRealtimeRefreshTimerId);
  EXPECT_FALSE(Page()->FindDoorTile(front)->IsOnline());
  EXPECT_EQ(TileChild(front, kLabDoorState)->GetText(), L"Offline");
  EXPECT_EQ(TileChild(back, kLabDoorState)->GetText(), L"Online");
  EXPECT_EQ(Page()->FindDoorTile(added), nullptr) << "the refresh adds no tile";

  // Hidden, the page is left alone.
  CTreeNodeUI node;
  node.AddCustomAttribute(kAttrTabIndex, L"0");
  Access()->SelectPage(&node);
  // Front would turn online if the hidden page still read the table on its timer.
  Exec(L"UPDATE Devices SET State=1");
  FireTimer(kRealtimeRefreshTimerId);
  EXPECT_FALSE(Page()->FindDoorTile(front)->IsOnline());
}

// State is 1 in the table from the start, so an offline mark can only come from the missing link.
TEST_F(RealtimeViewTest, WhileTheLinkIsDownEveryDoorShowsOffline) {
  const int front = AddDevice(L"Front", 1);
  Open();
  // No background program: its mark in the table is not current.
  EXPECT_FALSE(Page()->FindDoorTile(front)->IsOnline());
  EXPECT_EQ(TileChild(front, kLabDoorState)->GetText(), L"Offline");
  FireTimer(kRealtimeRefreshTimerId);
  EXPECT_FALSE(Page()->FindDoorTile(front)->IsOnline());

  // The link comes: the mark follows without waiting for the timer.
  ConnectLink();
  EXPECT_TRUE(PumpUntil([&] { return Page()->FindDoorTile(front)->IsOnline(); }));
  EXPECT_EQ(TileChild(front, kLabDoorState)->GetText(), L"Online");
  // It goes while a restore holds the database (the page does not read it):
  // the mark goes at once all the same.
  CPeriodicReadsPause restoring;
  // The pause above lasts to the end of the test, so the offline mark has to come from the loss of
  // the link and not from a read of the table.
  server_.CloseListener();
  server_.CloseClient();
  EXPECT_TRUE(PumpUntil([&] { return !Page()->FindDoorTile(front)->IsOnline(); }));
  EXPECT_EQ(TileChild(front, kLabDoorState)->GetText(), L"Offline");
}

// Renaming the table makes every read of it fail but keeps its rows, so renaming it back is enough
// to recover.
TEST_F(RealtimeViewTest, ADatabaseErrorLeavesTheWindowUpAndIsToldOnce) {
  AddDevice(L"Front", 1);
  Open();
  Exec(L"ALTER TABLE Devices RENAME TO DevicesGone");
  // The page load: no tiles, one message.
  Seen seen;
  // The answer is set before Refresh because the message box is modal: it opens and closes inside
  // that call.
  AnswerMessageBox(&seen);
  Page()->Refresh();
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, L"Database error. Please try again.");
  EXPECT_TRUE(Tiles().empty());
  EXPECT_EQ(Ui().GetText(kRealtimeLabPageCount), L"0");
  // The timer: told once, then quiet until the database answers again.
  Seen first;
  AnswerMessageBox(&first);
  FireTimer(kRealtimeRefreshTimerId);
  EXPECT_TRUE(first.shown);
  // No answer is prepared for these two ticks, since the failure was already told on the first
  // one.
  FireTimer(kRealtimeRefreshTimerId);
  FireTimer(kRealtimeRefreshTimerId);
  Exec(L"ALTER TABLE DevicesGone RENAME TO Devices");
  FireTimer(kRealtimeRefreshTimerId);
  Page()->Refresh();
  EXPECT_EQ(Tiles().size(), 1u);
}

// Seventeen devices at 16 a page put the last one on page 2, without a tile. The status is changed
// for all devices but notices are sent for only some, so a tile that still shows the old icons was
// not repainted.
TEST_F(RealtimeViewTest, AnInputChangeRepaintsItsTileOnTheWindowsThread) {
  const int front = AddDevice(L"Front", 1, {L"RelayTypeA"}, L"0000");
  int onPageTwo = 0;
  for (int i = 0; i < 16; ++i) onPageTwo = AddDevice(L"Door " + std::to_wstring(i), 1, {L"RelayTypeA"}, L"0000");
  Open();
  ASSERT_EQ(Page()->FindDoorTile(onPageTwo), nullptr);
  Exec(L"UPDATE DeviceInputStatus SET InputStatus='0011'");
  // The notices come from the link's thread.
  std::thread link([&] {
    Notice(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(front), nullptr, 0);
    Notice(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(onPageTwo), nullptr, 0);
    Notice(MSG_S2C_INPUT_STATUS_NOTIFY, 4242, nullptr, 0);
  });
  // Joining before any message is pumped means that all three notices have been handed over, yet
  // the tile is still unchanged: the sending thread must not touch the controls itself.
  link.join();
  EXPECT_EQ(TileChild(front, kOptInput4)->GetBkImage(), L"AccessRealtimeInputOFF.png") << "not yet painted";
  PumpMessages();
  EXPECT_EQ(TileChild(front, kOptInput3)->GetBkImage(), L"AccessRealtimeInputOn.png");
  EXPECT_EQ(TileChild(front, kOptInput4)->GetBkImage(), L"AccessRealtimeInputOn.png");
  EXPECT_EQ(TileChild(front, kOptInput1)->GetBkImage(), L"AccessRealtimeInputOFF.png");
  // The other tiles were not repainted.
  const auto tiles = Tiles();
  EXPECT_EQ(tiles[1]->FindSubControl(kOptInput4)->GetBkImage(), L"AccessRealtimeInputOFF.png");
}

// A notice that waits in the queue must not hold on to a tile, because a reload replaces the tiles
// in the meantime.
TEST_F(RealtimeViewTest, AnInputChangeForATileThatIsGoneIsDropped) {
  const int front = AddDevice(L"Front", 1, {L"RelayTypeA"}, L"0000");
  Open();
  Notice(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(front), nullptr, 0);
  // The grid is rebuilt before the notice runs, and the window then goes.
  Page()->Refresh();
  // The status changes only after the reload, so the icon can turn on only if the waiting notice
  // finds the rebuilt tile of that device.
  Exec(L"UPDATE DeviceInputStatus SET InputStatus='1111'");
  PumpMessages();
  EXPECT_EQ(TileChild(front, kOptInput1)->GetBkImage(), L"AccessRealtimeInputOn.png");
  Notice(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(front), nullptr, 0);
  // The window is destroyed with a notice still queued; pumping afterwards checks that it reaches
  // no control that is gone.
  host_.reset();
  PumpMessages();
}

// While a restore holds the database, a notice reads nothing (a read would
// wait for the whole restore); the page is read again after it.
TEST_F(RealtimeViewTest, NoticesReadNothingWhileARestoreHoldsTheDatabase) {
  ConnectLink();
  const int front = AddDevice(L"Front", 1, {L"RelayTypeA"}, L"0000");
  Open();
  ASSERT_FALSE(Ui().IsChecked(kAlwaysBtnCheck));
  Exec(L"UPDATE DeviceInputStatus SET InputStatus='1111'");
  SetSetting(L"AlwaysOpen", L"1");
  const char text[] = "020000000001";
  {
    CPeriodicReadsPause restoring;
    Notice(MSG_S2C_INPUT_STATUS_NOTIFY, static_cast<uint32_t>(front), nullptr, 0);
    Notice(MSG_S2C_EMERGENCY_OPEN_NOTIFY, 0, text, sizeof text);
    // The messages are pumped while the pause is still in force, so both notices run under it and
    // have to leave the icon and the check box as they were.
    PumpMessages();
    EXPECT_EQ(TileChild(front, kOptInput1)->GetBkImage(), L"AccessRealtimeInputOFF.png");
    EXPECT_FALSE(Ui().IsChecked(kAlwaysBtnCheck));
  }
  // The pause ended with the block above. The skipped notices are not repeated, so this load has
  // to bring in both the input status and the setting.
  Page()->Refresh();
  EXPECT_EQ(TileChild(front, kOptInput1)->GetBkImage(), L"AccessRealtimeInputOn.png");
  EXPECT_TRUE(Ui().IsChecked(kAlwaysBtnCheck));
}

}  // namespace
}  // namespace access_test
