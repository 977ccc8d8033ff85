// The timetable page: its rows, the default period that cannot go, periods
// kept while a shift uses them, and where it departs from the common pages.
#include "gui/attendance/AttendanceTimetableView.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Checks the timetable page against rows written straight into the database. The tests insert
// their periods before OpenHost and ShowTab, so the page finds them when it loads, and then click
// its controls and compare the cells, messages and row counts. Cells are looked up by period name
// instead of row number, which keeps the tests independent of the list order. The database already
// holds the period Normal, so the totals are one higher than the number of rows a test adds.
class TimetablePageTest : public AttendanceTest {
 protected:
  CAttendanceTimetableView* Page() { return PageAt<CAttendanceTimetableView>(kTabTimetable); }
  CListUI* List() { return Page()->GetList(); }
  // The window is 07:00 to 19:00 whatever the work times are. A period from 12:00 to 21:00 thus
  // gets a window that the dialog would refuse, which is possible because the SQL does not pass
  // through its checks.
  void AddFixed(LPCTSTR name, LPCTSTR start = L"08:00", LPCTSTR end = L"17:00") {
    Exec(FormatWString(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, "
                       L"ValidCheckTimeStart, ValidCheckTimeEnd) VALUES('%s', 0, '%s', '%s', '', '07:00', '19:00')",
                       name, start, end));
  }
  // CountRows serves here to fetch the single number the query yields, an ID instead of a count.
  int IdOf(LPCTSTR name) { return CountRows(FormatWString(L"SELECT ID FROM TimeTable WHERE Name='%s'", name)); }
  void PlaceOnShift(LPCTSTR name) {
    Exec(FormatWString(L"INSERT INTO CycleTable(INDEXID, ShiftID, TimeTableID) VALUES(6, 1, %d)", IdOf(name)));
  }
  // The row of a period by name (-1 when not shown).
  int RowOf(LPCTSTR name) {
    // Only the rows in the list at this moment are searched, so a period on another page also
    // gives -1.
    const std::vector<std::wstring> names = ColumnTexts(List(), L"lab_name");
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
  }
  // The row is looked up anew on each call, so a reload between two calls does no harm. The name
  // must be in the list, as -1 would be passed on as the row.
  CControlUI* Cell(LPCTSTR name, LPCTSTR label) { return RowControl(List(), RowOf(name), label); }
};

TEST_F(TimetablePageTest, AFlexibleFreeRowShowsItsDayLongWindow) {
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime) "
       L"VALUES('Free', 1, '09:00', '18:00', '08:00', '08:00')");
  Exec(L"INSERT INTO TimeTable(Name, Type, WorkPerDay, ValidCheckTime) VALUES('Broken', 1, '08:00', 'soon')");
  AddFixed(L"Day");
  OpenHost();
  ShowTab(kTabTimetable);
  // Free has 09:00 and 18:00 stored, but a period of type 1 has no fixed work times, so both cells
  // stay blank.
  EXPECT_EQ(Cell(L"Free", L"lab_start_work_time")->GetText(), L"");
  EXPECT_EQ(Cell(L"Free", L"lab_end_work_time")->GetText(), L"");
  EXPECT_EQ(Cell(L"Free", L"lab_start_work_time")->GetTag(), 1u);
  EXPECT_EQ(Cell(L"Free", L"lab_work_per_day")->GetText(), L"08:00");
  // The window lasts one day less a minute from the stored check time: 08:00 gives 07:59 as its
  // end. "soon" cannot be read as a time, so Broken shows an empty cell instead.
  EXPECT_EQ(Cell(L"Free", L"lab_valid_check_time")->GetText(), L"08:00 -- 07:59");
  EXPECT_EQ(Cell(L"Broken", L"lab_valid_check_time")->GetText(), L"");
  EXPECT_EQ(Cell(L"Day", L"lab_start_work_time")->GetText(), L"08:00");
  EXPECT_EQ(Cell(L"Day", L"lab_valid_check_time")->GetText(), L"07:00 -- 19:00");
  EXPECT_EQ(Cell(L"Day", L"lab_id")->GetText(), std::to_wstring(IdOf(L"Day")).c_str());
}

TEST_F(TimetablePageTest, TheDefaultPeriodCannotBeDeleted) {
  AddFixed(L"Day");
  OpenHost();
  ShowTab(kTabTimetable);
  EXPECT_FALSE(Cell(L"Normal", L"btn_item_delete")->IsEnabled());
  EXPECT_TRUE(Cell(L"Day", L"btn_item_delete")->IsEnabled());
  ASSERT_TRUE(Click(Cell(L"Normal", L"checkbox_item")));
  EXPECT_FALSE(Ui().IsEnabled(L"timetable_btn_delete"));
  // One ticked default period is enough to disable the button, even with a deletable one ticked
  // beside it.
  ASSERT_TRUE(Click(Cell(L"Day", L"checkbox_item")));
  EXPECT_FALSE(Ui().IsEnabled(L"timetable_btn_delete"));
  // The second click on the box unticks Normal and leaves only Day ticked.
  ASSERT_TRUE(Click(Cell(L"Normal", L"checkbox_item")));
  EXPECT_TRUE(Ui().IsEnabled(L"timetable_btn_delete"));
  // Ticked by the check-all box and reloaded: the button follows.
  ASSERT_TRUE(Ui().SetChecked(L"timetable_checkbox_checkall", true));
  EXPECT_FALSE(Ui().IsEnabled(L"timetable_btn_delete"));
  // The search reloads the list and so drops the ticks, Normal's included.
  ASSERT_TRUE(Ui().Click(L"timetable_btn_search"));
  EXPECT_TRUE(Ui().IsEnabled(L"timetable_btn_delete"));
}

TEST_F(TimetablePageTest, APeriodAShiftUsesIsKept) {
  AddFixed(L"Day");
  AddFixed(L"Late", L"12:00", L"21:00");
  PlaceOnShift(L"Late");
  OpenHost();
  ShowTab(kTabTimetable);
  MessageSeen question;
  MessageSeen refusal;
  // Two boxes follow each other in one click, so both answers are queued beforehand, in the order
  // of their appearance.
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&refusal);
  ASSERT_TRUE(Click(Cell(L"Late", L"btn_item_delete")));
  EXPECT_EQ(question.text, L"Are you sure you want to delete this period?");
  EXPECT_EQ(refusal.text, L"Deleting failed.The timetable is used by a shift.");

  ASSERT_TRUE(Click(Cell(L"Late", L"checkbox_item")));
  ASSERT_TRUE(Click(Cell(L"Day", L"checkbox_item")));
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&refusal);
  ASSERT_TRUE(Ui().Click(L"timetable_btn_delete"));
  EXPECT_EQ(question.text, L"Are you sure you want to delete these periods?");
  EXPECT_EQ(refusal.text, L"Deleting failed.The timetable is being used by shift.");
  // Normal, Day and Late are all still there: one used period stops the whole batch, Day included.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM TimeTable"), 3);
  EXPECT_TRUE(static_cast<COptionUI*>(Cell(L"Day", L"checkbox_item"))->IsSelected());  // not reloaded

  // Only the question is answered here, since a successful deletion brings no second box.
  AnswerMessageBox(&question, L"btn_yes");
  ASSERT_TRUE(Click(Cell(L"Day", L"btn_item_delete")));
  EXPECT_EQ(RowOf(L"Day"), -1);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM TimeTable"), 2);
}

TEST_F(TimetablePageTest, SearchKeepsThePageAndFallsBackToTheLastPageThereIs) {
  // With Normal this makes 41 rows. At 14 rows to a page they fill two pages and put 13 on the
  // third.
  for (int i = 0; i < 40; ++i) AddFixed(FormatWString(L"%s %02d", i % 2 ? L"Odd" : L"Even", i).c_str());
  OpenHost();
  ShowTab(kTabTimetable);
  ASSERT_TRUE(Ui().Click(L"timetable_btn_last_page"));
  EXPECT_EQ(Ui().GetText(L"timetable_lab_page"), L"3/3");
  ASSERT_TRUE(Ui().TypeText(L"timetable_edit_search", L"Odd"));
  ASSERT_TRUE(Ui().Click(L"timetable_btn_search"));
  // 20 matches: page 3 is gone, the last page there is shows.
  EXPECT_EQ(Ui().GetText(L"timetable_lab_page"), L"2/2");
  // Of the 20 matches 14 are on page one, which leaves 6.
  EXPECT_EQ(List()->GetCount(), 6);
  ASSERT_TRUE(Ui().TypeText(L"timetable_edit_search", L"Even 1"));
  ASSERT_TRUE(Ui().Click(L"timetable_btn_search"));
  EXPECT_EQ(Ui().GetText(L"timetable_lab_page"), L"1/1");
  // Even 10, 12, 14, 16 and 18 match.
  EXPECT_EQ(List()->GetCount(), 5);
}

TEST_F(TimetablePageTest, TickingEveryRowTicksTheCheckAllBox) {
  AddFixed(L"Day");
  AddFixed(L"Late", L"12:00", L"21:00");
  OpenHost();
  ShowTab(kTabTimetable);
  for (int i = 0; i < List()->GetCount(); ++i) ASSERT_TRUE(Click(RowControl(List(), i, L"checkbox_item")));
  EXPECT_TRUE(Ui().IsChecked(L"timetable_checkbox_checkall"));
  // Unticking a single row must clear the box again.
  ASSERT_TRUE(Click(RowControl(List(), 1, L"checkbox_item")));
  EXPECT_FALSE(Ui().IsChecked(L"timetable_checkbox_checkall"));
}

TEST_F(TimetablePageTest, ADoubleClickOpensNothingAndAHiddenPageHearsNothing) {
  AddFixed(L"Day");
  OpenHost();
  ShowTab(kTabTimetable);
  RowEvent(List()->GetItemAt(0), UIEVENT_DBLCLICK);  // a dialog would wait in vain (TearDown)

  ShowTab(kTabHoliday);
  // The page is hidden now, so its controls are reached through the page itself and the click is
  // sent as a notification. Had the page listened, the search would have emptied the list; Normal
  // and Day remain.
  static_cast<CEditUI*>(Page()->FindSubControl(L"timetable_edit_search"))->SetText(L"nothing like it");
  host_->GetPaintManager()->SendNotify(Page()->FindSubControl(L"timetable_btn_search"), DUI_MSGTYPE_CLICK);
  EXPECT_EQ(List()->GetCount(), 2);
}

}  // namespace
}  // namespace attendance_test
