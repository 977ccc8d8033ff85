// The tab host: pages made by class name, tree selection, reloads of the
// page on view only, and notifications kept to the page they belong to.
#include "gui/attendance/AttendanceHolidayView.h"
#include "gui/attendance/AttendanceReportView.h"
#include "gui/attendance/AttendanceShiftView.h"
#include "gui/attendance/AttendanceTimetableView.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Drives the attendance module's tab host inside a live host window over a fresh database. Pages
// are fetched from the view by tab index and cast to the expected class. Where reloading is
// tested, rows are inserted with plain SQL after the host has opened, so a list's row count tells
// whether its page has read the database again. A stub page in the same window then checks that
// ticks on timetable rows are not delivered to a neighbour.
class AttendanceViewTest : public AttendanceTest {};

TEST_F(AttendanceViewTest, MakesThePagesInTabOrderAndAButtonForAnyOtherElement) {
  OpenHost();
  CAttendanceView* view = host_->View();
  ASSERT_NE(view->GetTab(), nullptr);
  EXPECT_EQ(view->GetTab()->GetCount(), kAttendanceTabCount);
  // The tab's children and the view's own page table must hold the same objects at the same index,
  // since the other tests select by tab index and then inspect GetPage of that index.
  for (int tab = 0; tab < kAttendanceTabCount; ++tab) {
    EXPECT_EQ(view->GetTab()->GetItemAt(tab), view->GetPage(tab)) << "tab " << tab;
  }
  // PageAt casts with dynamic_cast, so a page of the wrong class at a tab shows up here as null.
  EXPECT_NE(PageAt<CAttendanceHolidayView>(kTabHoliday), nullptr);
  EXPECT_NE(PageAt<CAttendanceTimetableView>(kTabTimetable), nullptr);
  EXPECT_NE(PageAt<CAttendanceShiftView>(kTabShift), nullptr);
  EXPECT_NE(PageAt<CAttendanceReportView>(kTabReport), nullptr);

  // A null class name yields no control, while an unknown name yields a button. That button is
  // never added to a container, so the test destroys it itself.
  EXPECT_EQ(view->CreateControl(nullptr), nullptr);
  CControlUI* other = view->CreateControl(L"SomethingElse");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->GetInterface(L"Button"), nullptr);
  CControlUI::Destroy(other);
}

TEST_F(AttendanceViewTest, ATreeNodeShowsItsTabAndReloadsThatPage) {
  OpenHost();
  auto* timetables = PageAt<CAttendanceTimetableView>(kTabTimetable);
  ASSERT_EQ(timetables->GetList()->GetCount(), 1);  // the default period
  // Inserted after the page has loaded its single row, so the count of 2 further down can come
  // only from the reload that selecting the node causes.
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime) VALUES('Early', 0, '06:00', '14:00')");

  ShowTab(kTabTimetable);
  EXPECT_EQ(host_->View()->GetTab()->GetCurSel(), kTabTimetable);
  EXPECT_EQ(timetables->GetList()->GetCount(), 2);

  ShowTab(kTabReport);
  EXPECT_EQ(host_->View()->GetTab()->GetCurSel(), kTabReport);
}

TEST_F(AttendanceViewTest, ANodeWithoutATabIndexChangesNothing) {
  OpenHost();
  auto* holidays = PageAt<CAttendanceHolidayView>(kTabHoliday);
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('May Day', '2024-05-01', '2024-05-01', 1)");
  // Three unusable selections follow: a node without the tab attribute, a null node, and a node
  // whose index is past the last tab.
  CTreeNodeUI node;
  host_->View()->SelectPage(&node);
  host_->View()->SelectPage(nullptr);
  node.AddCustomAttribute(kAttrTabIndex, L"9");  // no such tab
  host_->View()->SelectPage(&node);
  EXPECT_EQ(host_->View()->GetTab()->GetCurSel(), kTabHoliday);
  // The database holds one holiday by now, so a count of 0 shows that the page was not even
  // reloaded.
  EXPECT_EQ(holidays->GetList()->GetCount(), 0);
}

TEST_F(AttendanceViewTest, ComingBackToTheModuleReloadsOnlyThePageOnView) {
  OpenHost();
  auto* holidays = PageAt<CAttendanceHolidayView>(kTabHoliday);
  auto* timetables = PageAt<CAttendanceTimetableView>(kTabTimetable);
  Exec(L"INSERT INTO Holiday(Name, PeriodBegin, PeriodEnd, Repeatability) VALUES('May Day', '2024-05-01', '2024-05-01', 1)");
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime) VALUES('Early', 0, '06:00', '14:00')");

  // The holiday page is on view, so its list goes from 0 to 1. The timetable list stays at 1
  // although its table now has two rows.
  host_->View()->RefreshCurrentPage();
  EXPECT_EQ(holidays->GetList()->GetCount(), 1);
  EXPECT_EQ(timetables->GetList()->GetCount(), 1);
}

// A page that reacts to row ticks under the same row names as the timetable
// page, living in the same window (as the report pages will).
class CNeighbourPage : public CAttendanceListPage {
 public:
  explicit CNeighbourPage(CPaintManagerUI* pm) : CAttendanceListPage(pm, L"NeighbourPage.xml", Names(), Texts(), Rules()) {}
  void OnItemCheckChanged(CAttendanceListItem*) override { ++ticks; }
  int ticks = 0;

 protected:
  // The page reads no rows, so its own list stays empty and a counted tick could come only from
  // another page's row.
  int ReadPage(int, int, const CString&) override { return 0; }
  int ReadCount(const CString&) override { return 0; }
  void AddRows() override {}
  bool DeleteRecords(const std::vector<int>&) override { return true; }
  bool DeleteRecord(int) override { return true; }
  int ShowDialog(CAttendanceListItem*) override { return 2; }

 private:
  static const AttendanceListNames& Names() {
    // Only the row and its inner controls use shared names. The page-level controls have names of
    // their own, so looking them up in the window does not find another page's controls.
    static const AttendanceListNames names = {L"n_list", L"n_all", L"n_new", L"n_del", L"n_search", L"n_reset",
                                              L"n_first", L"n_prev", L"n_next", L"n_last", L"n_go", L"n_edit",
                                              L"n_combo", L"n_go_edit", L"n_count", L"n_page", L"timetable_list_item",
                                              L"checkbox_item", L"lab_id", L"btn_item_edit", L"btn_item_delete"};
    return names;
  }
  static const AttendanceListTexts& Texts() {
    static const AttendanceListTexts texts = {L"one?", L"many?", L"failed."};
    return texts;
  }
  static AttendanceListRules Rules() {
    AttendanceListRules rules;
    rules.checkAllFollowsRows = true;
    return rules;
  }
};

TEST_F(AttendanceViewTest, ATickOnATimetableRowReachesNoOtherPage) {
  OpenHost();
  auto* neighbour = new CNeighbourPage(host_->GetPaintManager());
  // Placed in the host's own layout with the same paint manager, so both pages live in one window.
  static_cast<CContainerUI*>(host_->GetPaintManager()->FindControl(L"host_extra"))->Add(neighbour);

  ShowTab(kTabTimetable);
  auto* timetables = PageAt<CAttendanceTimetableView>(kTabTimetable);
  // Ticks change in two ways here, by a click on the row's box and by setting all rows at once.
  // The list holds one row, so one item is checked at the end.
  ASSERT_TRUE(Click(RowControl(timetables->GetList(), 0, L"checkbox_item")));
  timetables->SetAllChecked(false);
  timetables->SetAllChecked(true);
  EXPECT_EQ(timetables->GetCheckedItems().size(), 1u);
  EXPECT_EQ(neighbour->ticks, 0);
}

}  // namespace
}  // namespace attendance_test
