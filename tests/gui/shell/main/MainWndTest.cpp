// The main window: its pages and navigation, the push button's timer, the
// timers it hands on, the exit question, the wait dialog's hold on input
// and the settings menu's place.
#include "gui/shell/main/MainWnd.h"

#include "core/util/FileUtil.h"
#include "gui/access/AccessView.h"
#include "gui/attendance/AttendanceView.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/WaitDlg.h"
#include "gui/shell/personnel/PersonnelManagementView.h"
#include "gui/shell/setting/SettingDlg.h"
#include "tests/gui/shell/ShellTestSupport.h"

namespace orvo::ui {
// Declared by hand instead of through a header, so both signatures must match their definitions in
// orvo::ui.
bool IsQuitRequested();
bool TakeQuitRequest();
}  // namespace orvo::ui

namespace shell_test {
namespace {

// What the main window asked of its pages.
struct Calls {
  // A spy raises just the counters of the methods it overrides, so the other fields stay 0. The
  // timers list keeps the ids in order with repeats, which lets a test count how often one id
  // arrived.
  int refresh = 0, initView = 0, refreshCurrent = 0, mouse = 0;
  std::vector<UINT> timers;
};

// The override counts without calling the base, so a spied page does none of the base's
// refreshing. The Calls object is borrowed from the window under test and is not deleted here; the
// same holds for the other spies.
class SpyDeviceView : public CDeviceManagementView {
 public:
  SpyDeviceView(CPaintManagerUI* pm, Calls* calls) : CDeviceManagementView(pm), calls_(calls) {}
  void Refresh() override { ++calls_->refresh; }
  Calls* calls_;
};
class SpyPersonnelView : public CPersonnelManagementView {
 public:
  SpyPersonnelView(CPaintManagerUI* pm, Calls* calls) : CPersonnelManagementView(pm), calls_(calls) {}
  void Refresh() override { ++calls_->refresh; }
  void OnMouseMove(WPARAM, LPARAM, BOOL&) override { ++calls_->mouse; }
  Calls* calls_;
};
// InitView does not run the base version, so a test that looks inside the access page has to open
// a plain CMainWnd instead of the spied one.
class SpyAccessView : public CAccessView {
 public:
  SpyAccessView(CPaintManagerUI* pm, Calls* calls) : CAccessView(pm), calls_(calls) {}
  void InitView() override { ++calls_->initView; }
  // The id is recorded and goes no further, so a tick has no effect on the page itself.
  void OnTimer(UINT id) override { calls_->timers.push_back(id); }
  void RefreshCurrentPage() override { ++calls_->refreshCurrent; }
  Calls* calls_;
};
class SpyAttendanceView : public CAttendanceView {
 public:
  SpyAttendanceView(CPaintManagerUI* pm, Calls* calls) : CAttendanceView(pm), calls_(calls) {}
  void InitView() override { ++calls_->initView; }
  void RefreshCurrentPage() override { ++calls_->refreshCurrent; }
  // The handled flag is left as the caller set it.
  void OnMouseMove(WPARAM, LPARAM, BOOL&) override { ++calls_->mouse; }
  Calls* calls_;
};

// Puts spies in place of the four pages by answering for their names when the window builds its
// controls. Each branch also stores the pointer in the base window's member, so the control in the
// tab and the page the window calls are one object. Other names go on to the base.
class CTestMainWnd : public CMainWnd {
 public:
  CControlUI* CreateControl(LPCTSTR name) override {
    // Wrapped in a CDuiString so that == compares the text; two raw pointers would be compared by
    // address.
    const CDuiString n = name;
    if (n == L"DeviceManagementView") return m_pDeviceView = new SpyDeviceView(&m_pm, &device);
    if (n == L"PersonnelManagementView") return m_pPersonnelView = new SpyPersonnelView(&m_pm, &personnel);
    if (n == L"AccessView") return m_pAccessView = new SpyAccessView(&m_pm, &access);
    if (n == L"AttendanceView") return m_pAttendanceView = new SpyAttendanceView(&m_pm, &attendance);
    return CMainWnd::CreateControl(name);
  }
  // One set of counters for each page, so that calls meant for one page cannot be mistaken for
  // calls to another.
  Calls device, personnel, access, attendance;
};

class MainWndTest : public ShellTest {
 protected:
  // Call it before using ui_. A second call moves ui_ to the newer window. A failed assertion here
  // leaves Open alone, not the calling test, and ui_ then keeps its former value.
  void Open(CMainWnd& wnd) {
    ASSERT_NE(wnd.CreateDuiWindow(nullptr, L"ORVO", 0x16CF0000, 0), nullptr);
    ui_ = UIDriver::ForWindow(wnd.GetHWND());
  }
  // A click as the mouse makes it: button down and up on the control.
  void MouseClick(HWND hWnd, const wchar_t* name) {
    // Positions are current only after a layout, so it comes before GetPos. The click lands in the
    // middle: a control from 100 to 180 across is hit at 140.
    ui_.Layout();
    const RECT rc = ui_.GetPos(name);
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    SendMessageW(hWnd, WM_MOUSEMOVE, 0, at);
    SendMessageW(hWnd, WM_LBUTTONDOWN, 0, at);
    SendMessageW(hWnd, WM_LBUTTONUP, 0, at);
    // SendMessageW has returned by now; pumping handles whatever the click posted for later.
    orvo::ui::testing::PumpMessages();
  }
  // Gives -1 when the tab control is not found, which equals none of the page indexes.
  int Page() {
    auto* tab = ui_.FindAs<CTabLayoutUI>(kTabView, L"TabLayout");
    return tab ? tab->GetCurSel() : -1;
  }
  // Bound to no window until Open has run.
  UIDriver ui_{nullptr};
};

// Uses two windows: a plain one to check the real page types and the starting state, then a spied
// one to count the calls made while opening.
TEST_F(MainWndTest, PagesAreBuiltInitialisedAndNamedByTheLayout) {
  CMainWnd wnd;
  Open(wnd);
  auto* tab = ui_.FindAs<CTabLayoutUI>(kTabView, L"TabLayout");
  ASSERT_NE(tab, nullptr);
  ASSERT_EQ(tab->GetCount(), 4);
  EXPECT_NE(tab->GetItemAt(kPageDevices)->GetInterface(L"Container"), nullptr);
  EXPECT_NE(dynamic_cast<CDeviceManagementView*>(tab->GetItemAt(kPageDevices)), nullptr);
  EXPECT_NE(dynamic_cast<CPersonnelManagementView*>(tab->GetItemAt(kPagePersonnel)), nullptr);
  EXPECT_NE(dynamic_cast<CAccessView*>(tab->GetItemAt(kPageAccess)), nullptr);
  EXPECT_NE(dynamic_cast<CAttendanceView*>(tab->GetItemAt(kPageAttendance)), nullptr);
  EXPECT_NE(dynamic_cast<CAccessView*>(tab->GetItemAt(kPageAccess))->GetRealtimePage(), nullptr)
      << "the access module with its realtime monitor";
  EXPECT_EQ(Page(), kPageDevices);
  EXPECT_EQ(ui_.GetText(kLabVersion), GetVersionString());
  // The property is a plain marker with the value 1, not a handle to any object.
  EXPECT_EQ(GetPropW(wnd.GetHWND(), kMainWindowProp), reinterpret_cast<HANDLE>(1));
  // Asking for the period shows that the timer is running without waiting for it to come due.
  EXPECT_EQ(Headless().GetTimerElapse(wnd.GetHWND(), kTimerPendingChanges), kPendingChangesPeriodMs);
  EXPECT_FALSE(ui_.IsVisible(kBtnSync)) << "the layout hides it until the first tick";

  // The first window is still open here, but ui_ belongs to the spied one from the next line on.
  CTestMainWnd spied;
  Open(spied);
  // The counters started at 0, so these are exact totals for opening the window, not differences.
  EXPECT_EQ(spied.device.refresh, 1);
  EXPECT_EQ(spied.access.initView, 1);
  EXPECT_EQ(spied.attendance.initView, 1);
  EXPECT_EQ(spied.personnel.refresh, 0) << "the personnel page is not touched when the window opens";
}

// The steps start away from the device page, which is shown on opening, and come back to it last,
// so the first click of each step is a real change of page.
TEST_F(MainWndTest, NavigationShowsEachPageOnceAndRefreshesItOnArrival) {
  CTestMainWnd wnd;
  Open(wnd);
  const struct {
    const wchar_t* button;
    int page;
    int* counter;
  } steps[] = {
      {kBtnPersonnelManagement, kPagePersonnel, &wnd.personnel.refresh},
      {kBtnAccessControl, kPageAccess, &wnd.access.refreshCurrent},
      {kBtnAttendance, kPageAttendance, &wnd.attendance.refreshCurrent},
      {kBtnDeviceManagement, kPageDevices, &wnd.device.refresh},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(CString(step.button).ToUtf8());
    // Counted as a difference because opening already refreshed the device page once: its counter
    // stays at 1 through its step, while the personnel counter goes from 0 to 1.
    const int before = *step.counter;
    ASSERT_TRUE(ui_.Click(step.button));
    EXPECT_EQ(Page(), step.page);
    // The device page refreshes itself; the others are refreshed on arrival.
    EXPECT_EQ(*step.counter, before + (step.page == kPageDevices ? 0 : 1));
    // The second click on the same button must leave the counter where the first click put it.
    ASSERT_TRUE(ui_.Click(step.button));
    EXPECT_EQ(Page(), step.page);
    EXPECT_EQ(*step.counter, before + (step.page == kPageDevices ? 0 : 1)) << "the page shown is neither reselected nor refreshed";
  }
}

// After a restore without the restart, the page shown reads the database
// again, whichever module it is; the others are read on arrival anyway.
TEST_F(MainWndTest, AReplacedDatabaseIsReadAgainByThePageShown) {
  CTestMainWnd wnd;
  Open(wnd);
  const struct {
    const wchar_t* button;
    int* counter;
  } pages[] = {
      {kBtnPersonnelManagement, &wnd.personnel.refresh},
      {kBtnAccessControl, &wnd.access.refreshCurrent},
      {kBtnAttendance, &wnd.attendance.refreshCurrent},
      {kBtnDeviceManagement, &wnd.device.refresh},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(CString(page.button).ToUtf8());
    ASSERT_TRUE(ui_.Click(page.button));
    // Taken after the click, so the refresh on arrival is not counted. The order must match pages,
    // because the index of a page is used to look up its value here.
    const int before[] = {wnd.personnel.refresh, wnd.access.refreshCurrent, wnd.attendance.refreshCurrent,
                          wnd.device.refresh};
    wnd.OnDatabaseReplaced();
    const int after[] = {wnd.personnel.refresh, wnd.access.refreshCurrent, wnd.attendance.refreshCurrent,
                         wnd.device.refresh};
    // The counters only go up, so a total of 1 together with 1 for the page shown means that the
    // other three did not move.
    int refreshed = 0;
    for (size_t i = 0; i < std::size(after); ++i) refreshed += after[i] - before[i];
    EXPECT_EQ(refreshed, 1) << "the page shown, and only it";
    // The loop takes page by reference, so subtracting the array gives its index, 0 to 3. With a
    // copy the subtraction would be meaningless.
    EXPECT_EQ(*page.counter, before[&page - pages] + 1);
  }
}

// The rows run in order on the same two devices: none flagged, one, both, then none again. The
// last row proves that the button is hidden again and does not just stay once shown.
TEST_F(MainWndTest, PushButtonFollowsTheDevicesWithUnsentChanges) {
  CMainWnd wnd;
  Open(wnd);
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AABBCCDDEEF1', 0), (2, 'AABBCCDDEEF2', 0)");
  const struct {
    const wchar_t* sql;
    bool shown;
  } ticks[] = {
      {L"UPDATE Devices SET Flag=0", false},
      {L"UPDATE Devices SET Flag=1 WHERE ID=2", true},
      {L"UPDATE Devices SET Flag=1", true},
      {L"UPDATE Devices SET Flag=0", false},
  };
  for (const auto& tick : ticks) {
    // Changing the table does not move the button by itself; the tick that follows reads the
    // flags.
    Exec(tick.sql);
    ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
    EXPECT_EQ(ui_.IsVisible(kBtnSync), tick.shown) << CString(tick.sql).ToUtf8();
  }
}

TEST_F(MainWndTest, PushButtonOpensThePendingChangesDialog) {
  CMainWnd wnd;
  Open(wnd);
  Exec(L"INSERT INTO Devices (ID, Mac, LocationName, Flag) VALUES (1, 'AABBCCDDEEF1', 'Lobby', 1), (2, 'AABBCCDDEEF2', 'Gate', 0)");
  // The button is hidden until a tick has found a flagged device, so this must come before the
  // click.
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  // Starts at -1 so that a dialog that never opened, or one without its list, cannot pass for an
  // empty list.
  int listed = -1;
  // Queued before the click because the dialog is modal and holds the click until it closes. The
  // answer therefore has to close it as its last step.
  AnswerNextModal([&](UIDriver& dlg) {
    auto* list = dlg.FindAs<CListUI>(kSyncList, L"List");
    listed = list ? list->GetCount() : -1;
    dlg.Click(kClosebtn);
  });
  ASSERT_TRUE(ui_.Click(kBtnSync));
  // Of the two devices just the one in the Lobby has its flag set, so Gate must not be listed.
  EXPECT_EQ(listed, 1);
}

TEST_F(MainWndTest, ADatabaseErrorOfThePushCheckIsShownOncePerOutage) {
  CMainWnd wnd;
  Open(wnd);
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AABBCCDDEEF1', 1)");
  // Renaming makes the query fail but keeps the row, so renaming it back later restores a flagged
  // device without another insert.
  Exec(L"ALTER TABLE Devices RENAME TO Devices_gone");
  std::wstring message;
  AnswerMessageBox(&message);
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  EXPECT_EQ(message, L"Database error. Please try again.");
  // Nothing left in the queue means that the box really opened and used up the answer.
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);
  // No second message while the database still fails (a message would
  // wait in vain for an answer and fail the test).
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  EXPECT_FALSE(ui_.IsVisible(kBtnSync));
  Exec(L"ALTER TABLE Devices_gone RENAME TO Devices");
  // The first tick that can read the table again finds the flag still at 1 and shows the button.
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  EXPECT_TRUE(ui_.IsVisible(kBtnSync));
  EXPECT_TRUE(IsWindow(wnd.GetHWND()));
}

TEST_F(MainWndTest, TicksWhileItsErrorBoxIsOpenOrWhileTheDatabaseIsReplacedOpenNoOtherBox) {
  CMainWnd wnd;
  Open(wnd);
  // A successful tick comes first, so the failure below starts from a working database and a
  // hidden button.
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  ASSERT_FALSE(ui_.IsVisible(kBtnSync));
  Exec(L"ALTER TABLE Devices RENAME TO Devices_gone");
  // The box of the first failing tick is open while the next ticks come.
  std::wstring message;
  // Runs while the box is open, so the ticks fired inside it re-enter the window's timer handling.
  // One answer is queued; a second box would find none.
  AnswerNextModal([&](UIDriver& box) {
    message = box.GetText(L"label_msg").str();
    for (int i = 0; i < 3; ++i) orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges);
    gui_test::PressMessageBoxButton(box, L"btn_ok");
  });
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  EXPECT_EQ(message, L"Database error. Please try again.");
  EXPECT_EQ(Headless().PendingModalAnswers(), 0u);

  // While the database is being replaced the ticks read nothing at all:
  // the button keeps its state even though the database would answer.
  Exec(L"ALTER TABLE Devices_gone RENAME TO Devices");
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AABBCCDDEEF1', 1)");
  {
    // The pause lasts as long as this object, so the braces set its extent: the tick inside leaves
    // the button hidden, and the first one after them shows it.
    CPeriodicReadsPause restoring;
    ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
    EXPECT_FALSE(ui_.IsVisible(kBtnSync));
  }
  ASSERT_TRUE(orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges));
  EXPECT_TRUE(ui_.IsVisible(kBtnSync));
}

// The clock moves 5000 ms, so the 100 ms timer is due 5000 / 100 = 50 times and the 5000 ms timer
// once. The window's own timer id must not show up in the access page's list.
TEST_F(MainWndTest, RealtimeTimersGoToTheAccessModule) {
  CTestMainWnd wnd;
  Open(wnd);
  SetTimer(wnd.GetHWND(), kTimerRealtimeFast, 100, nullptr);
  SetTimer(wnd.GetHWND(), kTimerRealtimeSlow, 5000, nullptr);
  orvo::ui::testing::AdvanceClock(5000);
  EXPECT_EQ(std::count(wnd.access.timers.begin(), wnd.access.timers.end(), kTimerRealtimeFast), 50);
  EXPECT_EQ(std::count(wnd.access.timers.begin(), wnd.access.timers.end(), kTimerRealtimeSlow), 1);
  EXPECT_EQ(std::count(wnd.access.timers.begin(), wnd.access.timers.end(), kTimerPendingChanges), 0);
}

// The same point is sent each time, so the page shown decides who gets the move, not the position.
// The pages are changed with ui_.Click because MouseClick sends a move of its own, which would
// disturb the counts.
TEST_F(MainWndTest, MouseMovesGoToTheVisibleOfThePointerTrackingPages) {
  CTestMainWnd wnd;
  Open(wnd);
  ui_.Layout();
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(wnd.personnel.mouse + wnd.attendance.mouse, 0) << "the device page is shown";
  ui_.Click(kBtnPersonnelManagement);
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(wnd.personnel.mouse, 1);
  ui_.Click(kBtnAttendance);
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  EXPECT_EQ(wnd.personnel.mouse, 1);
  EXPECT_EQ(wnd.attendance.mouse, 1);
}

// The personnel page in the main window, driven by mouse messages: a
// department chosen on the tree, its buttons shown where the pointer rests,
// and a person deleted from the row's own button (the row goes while its
// button is being clicked).
TEST_F(MainWndTest, PersonnelPageWorksUnderTheMouse) {
  // The rows go in before the window opens. Sales is a child of Company and holds Ann; Bob belongs
  // to Company itself.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0), (2, 'Sales', 1, 1)");
  Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID) VALUES (1, 'P1', 'Ann', 2), (2, 'P2', 'Bob', 1)");
  CMainWnd wnd;
  Open(wnd);
  SetWindowPos(wnd.GetHWND(), nullptr, 0, 0, 1280, 800, SWP_NOZORDER);
  ASSERT_TRUE(ui_.Click(kBtnPersonnelManagement));
  EXPECT_EQ(ui_.GetText(kPersonnelLabPageCount), L"2");
  ui_.Layout();
  auto* tree = ui_.FindAs<CTreeViewUI>(kPersonnelTree, L"TreeView");
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->GetCount(), 2);
  // GetInterface hands back an untyped pointer, so the cast must match the interface name asked
  // for. Company is item 0 and Sales item 1.
  auto* sales = static_cast<CTreeNodeUI*>(tree->GetItemAt(1)->GetInterface(L"TreeNode"));
  EXPECT_EQ(sales->GetItemText(), L"Sales (1)");
  const RECT rc = sales->GetPos();
  const LPARAM at = MAKELPARAM(rc.left + 80, (rc.top + rc.bottom) / 2);  // on its text
  // The same point is sent twice with 50 ms of the test clock in between, so the pointer rests on
  // the node and does not just pass over it.
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, at);
  orvo::ui::testing::AdvanceClock(50);
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, at);
  // Searched for below the Sales node, since another node can hold a control of the same name.
  CControlUI* edit = wnd.GetPaintManager()->FindSubControlByName(sales, kPersonnelTreeEdit);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->IsVisible());
  SendMessageW(wnd.GetHWND(), WM_LBUTTONDOWN, 0, at);
  SendMessageW(wnd.GetHWND(), WM_LBUTTONUP, 0, at);
  orvo::ui::testing::PumpMessages();
  // Choosing Sales narrows the list from both people to Ann.
  EXPECT_EQ(ui_.GetText(kPersonnelLabPageCount), L"1");

  // The list has changed since the last layout, so its rows need new positions before one is
  // clicked.
  ui_.Layout();
  auto* list = ui_.FindAs<CListUI>(kPersonnelListPersonnel, L"List");
  ASSERT_EQ(list->GetCount(), 1);
  // The rectangle is copied out before the click, because the row and its button are gone
  // afterwards.
  const RECT del = wnd.GetPaintManager()->FindSubControlByName(list->GetItemAt(0), kPersonnelLstBtnOperationDelete)->GetPos();
  const LPARAM on = MAKELPARAM((del.left + del.right) / 2, (del.top + del.bottom) / 2);
  AnswerNextModal([](UIDriver& box) { box.Click(L"btn_yes"); });
  SendMessageW(wnd.GetHWND(), WM_MOUSEMOVE, 0, on);
  SendMessageW(wnd.GetHWND(), WM_LBUTTONDOWN, 0, on);
  SendMessageW(wnd.GetHWND(), WM_LBUTTONUP, 0, on);
  orvo::ui::testing::PumpMessages();
  EXPECT_EQ(list->GetCount(), 0);
  // Bob is the one left, so the deletion took the row that was clicked and nothing more.
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  // The tree was rebuilt with the new count and Sales chosen again.
  sales = static_cast<CTreeNodeUI*>(tree->GetItemAt(1)->GetInterface(L"TreeNode"));
  EXPECT_EQ(sales->GetItemText(), L"Sales (0)");
  EXPECT_TRUE(sales->IsSelected());
}

TEST_F(MainWndTest, ClosingAsksAndOnlyYesEndsTheProgramsLoop) {
  CMainWnd wnd;
  Open(wnd);
  // Kept aside because the window is destroyed by the last answer, and IsWindow must then be asked
  // about the old handle.
  const HWND h = wnd.GetHWND();
  const struct {
    const wchar_t* button;
    bool closes;
  } answers[] = {{L"btn_no", false}, {L"closebtn", false}, {L"btn_yes", true}};
  // The answer that closes must stay last in the table, since the next round clicks in the same
  // window. Closing the box without choosing counts as no.
  for (const auto& answer : answers) {
    SCOPED_TRACE(CString(answer.button).ToUtf8());
    std::wstring question;
    AnswerMessageBox(&question, answer.button);
    ASSERT_TRUE(ui_.Click(kBtnClose));
    orvo::ui::testing::PumpMessages();
    EXPECT_EQ(question, L"Are you sure you want to exit?");
    EXPECT_EQ(IsWindow(h) == FALSE, answer.closes);
    EXPECT_EQ(orvo::ui::IsQuitRequested(), answer.closes) << "the program's loop ends with the window";
  }
  // Takes back the request left by the last answer, so that it does not stand when the next test
  // runs.
  orvo::ui::TakeQuitRequest();
}

TEST_F(MainWndTest, MinimiseButtonMinimises) {
  CMainWnd wnd;
  Open(wnd);
  ui_.Click(kBtnMini);
  EXPECT_TRUE(IsIconic(wnd.GetHWND()));
}

// Does the same click and the same tick twice, with the wait dialog open and after it is gone, so
// the difference can be put down to the dialog. The flagged device gives the tick something to
// show.
TEST_F(MainWndTest, AnOpenWaitDialogHoldsInputTimersAndCloseRequests) {
  CTestMainWnd wnd;
  Open(wnd);
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AABBCCDDEEF1', 1)");
  CWaitDlg* wait = new CWaitDlg(nullptr);
  wait->SetMessage(L"Please wait");
  // The dialog runs on a thread of its own, so the test goes on while it is open and has to wait
  // for its window to appear.
  wait->ShowOnThread();
  // Looks up to 500 times, 10 ms apart, which is about 5 seconds of real time and not of the test
  // clock. The lambda lets the loop and its result stand in one assertion.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && !CWaitDlg::GetOpenWaitWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CWaitDlg::GetOpenWaitWindow() != nullptr;
  }());
  MouseClick(wnd.GetHWND(), kBtnPersonnelManagement);
  EXPECT_EQ(Page(), kPageDevices) << "the click was dropped";
  SetTimer(wnd.GetHWND(), kTimerRealtimeFast, 100, nullptr);
  orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerRealtimeFast);
  orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges);
  EXPECT_TRUE(wnd.access.timers.empty());
  EXPECT_FALSE(ui_.IsVisible(kBtnSync));
  // No answer is queued for an exit question, so one that opened here would not be answered.
  SendMessageW(wnd.GetHWND(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(wnd.GetHWND())) << "no exit question, no close";
  SendMessageW(wnd.GetHWND(), WM_ACTIVATEAPP, TRUE, 0);
  EXPECT_EQ(GetForegroundWindow(), CWaitDlg::GetOpenWaitWindow()) << "activation brings the wait dialog up";
  // Ends the hold; the click and the tick below must now work as usual.
  delete wait;

  MouseClick(wnd.GetHWND(), kBtnPersonnelManagement);
  EXPECT_EQ(Page(), kPagePersonnel);
  orvo::ui::testing::FireTimer(wnd.GetHWND(), kTimerPendingChanges);
  EXPECT_TRUE(ui_.IsVisible(kBtnSync));
}

TEST_F(MainWndTest, SettingsMenuOpensRightAlignedUnderItsButton) {
  // The menu is 200 wide and 121 high, starting one pixel below the button: 1104 - 200 = 904, 44 +
  // 1 = 45 and 45 + 121 = 166.
  EXPECT_EQ(CMainWnd::SettingMenuRect(RECT{1000, 12, 1104, 44}), (RECT{904, 45, 1104, 166}));
  CMainWnd wnd;
  Open(wnd);
  // Moved away from the screen's corner so that client and screen positions differ and a missing
  // conversion would show.
  SetWindowPos(wnd.GetHWND(), nullptr, 40, 30, 1280, 800, SWP_NOZORDER);
  ui_.Layout();
  RECT button = ui_.GetPos(kBtnSetting);
  POINT corner{button.right, button.bottom};
  // GetPos counts from the window's client area, while GetWindowRect below gives screen positions,
  // so the corner is converted first.
  ClientToScreen(wnd.GetHWND(), &corner);
  RECT menu{};
  AnswerNextModal([&](UIDriver& popup) {
    // Measured inside the answer because the menu no longer exists once the click returns.
    GetWindowRect(popup.GetHWND(), &menu);
    EXPECT_EQ(GetWindow(popup.GetHWND(), GW_OWNER), wnd.GetHWND());
    SetFocus(wnd.GetHWND());  // a click elsewhere
  });
  ASSERT_TRUE(ui_.Click(kBtnSetting));
  // The same sizes as in the worked rectangle above, now from the real button: 200 to the left of
  // its right edge, and 1 + 121 = 122 below its bottom edge.
  EXPECT_EQ(menu, (RECT{corner.x - 200, corner.y + 1, corner.x, corner.y + 122}));
  EXPECT_EQ(FindWindowW(kSettingDlgClassName, nullptr), nullptr) << "the menu is gone";
}

}  // namespace
}  // namespace shell_test
