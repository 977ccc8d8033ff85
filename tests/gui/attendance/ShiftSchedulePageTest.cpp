// The shift schedule page, its dialog (person tree, checks, replacement,
// edit mode, the save behind the wait dialog) and the month calendar.
#include <chrono>
#include <thread>

#include "gui/attendance/AttendanceShiftScheduleView.h"
#include "gui/attendance/ShiftScheduleDetailDlg.h"
#include "gui/attendance/ShiftScheduleDlg.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"

namespace attendance_test {
namespace {

// Lets the next wait dialog close once the work behind it is done.
void AnswerWaitDialog() {
  // Runs once the wait dialog is open and takes its timer 1 as the sign that it is still waiting.
  // Each turn moves the test clock on, so that the timer can fire, and sleeps briefly to give the
  // worker thread real time. The limit of 60000 turns, at least two minutes, keeps a stuck worker
  // from hanging the test run.
  AnswerNextModal([](UIDriver& wait) {
    for (int i = 0; i < 60000 && Headless().HasTimer(wait.GetHWND(), 1); ++i) {
      orvo::ui::testing::AdvanceClock(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

CTreeViewExUI* TreeOf(UIDriver& dlg, LPCTSTR name) { return dlg.FindAs<CTreeViewExUI>(name, L"TreeViewEx"); }

// Ticks the persons' nodes as the operator does.
void Tick(UIDriver& dlg, LPCTSTR tree, std::initializer_list<LPCTSTR> persons) {
  for (LPCTSTR person : persons) {
    // A person without a node is passed over silently, so tests check the chosen list or the saved
    // rows afterwards.
    if (CTreeNodeData* node = FindPersonNode(TreeOf(dlg, tree), person)) node->SetChecked(true, true);
  }
}

std::vector<std::wstring> ChosenIds(UIDriver& dlg, LPCTSTR list, LPCTSTR label) {
  return ColumnTexts(dlg.FindAs<CListUI>(list, L"List"), label);
}

// Adds a small organisation and a two-day shift to the attendance fixture. The IDs start at 20,
// which keeps them apart from the shipped shift with ID 1 and puts Rota after it in the combo, at
// position 1.
class ShiftSchedulePageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    // Field lies under Sales, so P002 belongs to Sales' subtree without being directly in it;
    // Research stands apart. The filter test depends on this shape.
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (20, 'Sales', 0, 0), "
         L"(21, 'Field', 20, 1), (22, 'Research', 0, 1)");
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P001', 'Alice', 20), ('P002', 'Sam', 21), "
         L"('P003', 'Carol', 22)");
    Exec(L"INSERT INTO TimeTable (ID, Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd) "
         L"VALUES (20, 'Morning', 0, '08:00', '12:00', '07:00', '13:00'), "
         L"(21, 'Night', 0, '22:00', '06:00', '21:00', '07:00')");
    Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (20, 'Rota', 0, 2)");
    // Both periods are on day 1 and day 2 has none. A schedule of Rota therefore alternates
    // between a day with periods and a free one, counted from its first day.
    Exec(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (1, 20, 20), (1, 20, 21)");
  }
  CAttendanceShiftScheduleView* Page() { return PageAt<CAttendanceShiftScheduleView>(kTabShiftSchedule); }
  int Rows() { return Page()->GetList()->GetCount(); }
  // The condition goes into the SQL as it is; without one, the rows of the whole table are
  // counted.
  static int PlanRows(const std::wstring& where = L"1=1") {
    return CountRows(L"SELECT count(*) FROM AttendanceStatisicsDaily WHERE " + where);
  }
  // Writes the schedule row alone, without plan rows. Plan rows counted later therefore come from
  // the dialog's save or from the test's own inserts. Type 0 is a personnel schedule and 1 a
  // temporary one.
  static void SaveSchedule(int shiftId, int type, const wchar_t* perId, const wchar_t* start, const wchar_t* end) {
    Exec(FormatWString(L"INSERT INTO ShiftSchedule (ShiftID, PerID, Type, ValidTimeStart, ValidTimeEnd) "
                       L"VALUES (%d, '%s', %d, '%s', '%s')",
                       shiftId, perId, type, start, end));
  }
};

TEST_F(ShiftSchedulePageTest, ANewScheduleForTickedPersonsIsSavedWithItsPlanRowsAndListed) {
  OpenHost();
  ShowTab(kTabShiftSchedule);
  EXPECT_EQ(Rows(), 0);
  // Registered before the click below, which opens the dialog and returns only after it has
  // closed. The checks in this block run while the dialog is open.
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Add Temporary Schedule");
    EXPECT_TRUE(dlg.IsEnabled(L"btn_filter_alternative"));
    auto* shifts = dlg.FindAs<CComboUI>(L"combo_shift", L"Combo");
    ASSERT_NE(shifts, nullptr);
    ASSERT_EQ(shifts->GetCount(), 2);  // the shipped shift and Rota, by ID
    EXPECT_EQ(shifts->GetCurSel(), 0);
    dlg.ChooseItem(L"combo_shift", 1);
    // The range crosses a leap day and a month's end: 28 and 29 February and 1 March, three days
    // in two months.
    dlg.ChooseTime(L"dt_start", Day(2024, 2, 28));
    dlg.ChooseTime(L"dt_end", Day(2024, 3, 1));
    Tick(dlg, L"tree_alternative", {L"P001", L"P003"});
    EXPECT_EQ(ChosenIds(dlg, L"list_selected", L"label_personnel_id"), (std::vector<std::wstring>{L"P001", L"P003"}));
    EXPECT_EQ(dlg.GetText(L"SelectedCount"), L"2 selected");
    // Registered just before OK, as it is that click which opens the wait dialog on top of this
    // one.
    AnswerWaitDialog();
    dlg.Click(L"btn_ok");
  });
  ASSERT_TRUE(Ui().Click(L"btn_temporary_schedule"));
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"lab_type"), (std::vector<std::wstring>{L"Temporary", L"Temporary"}));
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"lab_valid_time")[0], L"2024-02-28 -- 2024-03-01");
  // The text runs from the start of the morning period to the end of the night period, which falls
  // on the next day.
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"lab_work_time")[0], L"08:00 - 06:00");
  // Two persons with three days each. Days without a period get a plan row as well, or there would
  // be only 4.
  EXPECT_EQ(PlanRows(L"ScheduleType = 1 AND ShiftID = 20"), 6);
  // 29 February is the second day of the schedule, so it carries position 2 of the cycle although
  // no period is placed there.
  EXPECT_EQ(PlanRows(L"PerID = 'P001' AND AttendanceDate = '2024-02-29' AND CycleTableIndexID = 2"), 1);
  // One row for each person and month touched: two persons, February and March.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM AttendanceStatisicsMonthly"), 4);
}

TEST_F(ShiftSchedulePageTest, TheDialogRefusesWhatItCannotSaveAndAsksBeforeReplacing) {
  // January does not overlap the March dates used below. The question about replacing still comes,
  // so it depends on the person having a schedule of that type and not on the dates meeting.
  SaveSchedule(1, 0, L"P001", L"2024-01-01", L"2024-01-31");
  OpenHost();
  struct Case {
    SYSTEMTIME start, end;
    bool tick;
    LPCTSTR message;
    LPCTSTR answer;
  };
  for (const Case& c :
       {Case{Day(2024, 3, 2), Day(2024, 3, 1), true, L"End time cannot be earlier than start time!", L"btn_ok"},
        Case{Day(2024, 3, 1), Day(2024, 3, 1), false, L"Please schedule the shifts with at least one person selected.",
             L"btn_ok"},
        Case{Day(2024, 3, 1), Day(2024, 3, 1), true,
             L"Duplicated shift schedule date.Replace the previous shift schedule?", L"btn_no"}}) {
    MessageSeen seen;
    AnswerNextModal([&](UIDriver& dlg) {
      dlg.ChooseTime(L"dt_start", c.start);
      dlg.ChooseTime(L"dt_end", c.end);
      // P002 has no schedule yet; P001's is enough to bring up the question for both.
      if (c.tick) Tick(dlg, L"tree_alternative", {L"P002", L"P001"});
      AnswerMessageBox(&seen, c.answer);
      dlg.Click(L"btn_ok");
      // OK has to leave the dialog open after a refusal or a No, so it is Cancel that closes it,
      // with the result 2.
      dlg.Click(L"btn_cancel");
    });
    CAttendanceShiftScheduleDlg dlg(0, host_->GetHWND());
    EXPECT_EQ(dlg.ShowModal(), 2) << c.message;
    EXPECT_EQ(seen.text, c.message);
  }
  // None of the three attempts has added or replaced a schedule.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM ShiftSchedule"), 1);

  // Yes replaces the person's schedule of that type.
  AnswerNextModal([&](UIDriver& dlg) {
    dlg.ChooseTime(L"dt_start", Day(2024, 3, 1));
    dlg.ChooseTime(L"dt_end", Day(2024, 3, 10));
    Tick(dlg, L"tree_alternative", {L"P001"});
    AnswerMessageBox(nullptr, L"btn_yes");
    AnswerWaitDialog();
    dlg.Click(L"btn_ok");
  });
  CAttendanceShiftScheduleDlg replace(0, host_->GetHWND());
  EXPECT_EQ(replace.ShowModal(), 1);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM ShiftSchedule WHERE PerID = 'P001'"), 1);
  // The January schedule was stored without plan rows, so these ten are the days from 1 to 10
  // March.
  EXPECT_EQ(PlanRows(L"PerID = 'P001'"), 10);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM ShiftSchedule WHERE ValidTimeStart = '2024-03-01'"), 1);
}

TEST_F(ShiftSchedulePageTest, EditModeShowsTheScheduleWithItsPersonOnlyAndRewritesItsDays) {
  SaveSchedule(20, 0, L"P002", L"2024-03-01", L"2024-03-31");
  OpenHost();
  ShowTab(kTabShiftSchedule);
  ASSERT_EQ(Rows(), 1);
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Modify Personnel Schedule");
    EXPECT_FALSE(dlg.IsEnabled(L"btn_filter_alternative"));
    EXPECT_FALSE(dlg.IsEnabled(L"edit_filter_alternative"));
    EXPECT_EQ(dlg.FindAs<CComboUI>(L"combo_shift", L"Combo")->GetCurSel(), 1);
    auto* start = dlg.FindAs<CDateTimeUI>(L"dt_start", L"DateTime");
    EXPECT_EQ(start->GetTime().wDay, 1);
    EXPECT_EQ(dlg.FindAs<CDateTimeUI>(L"dt_end", L"DateTime")->GetTime().wDay, 31);
    CTreeNodeData* sam = FindPersonNode(TreeOf(dlg, L"tree_alternative"), L"P002");
    ASSERT_NE(sam, nullptr);
    EXPECT_TRUE(sam->IsChecked());
    // The box is ticked but locked: an edit changes the schedule of this person and cannot move it
    // to someone else.
    EXPECT_FALSE(sam->GetCheckBox()->IsEnabled());
    EXPECT_EQ(ChosenIds(dlg, L"list_selected", L"label_personnel_id"), std::vector<std::wstring>{L"P002"});
    dlg.ChooseTime(L"dt_end", Day(2024, 4, 2));
    AnswerWaitDialog();
    dlg.Click(L"btn_ok");
  });
  // The row's edit button opens the dialog and returns after it has closed, so the counts below
  // see the finished save.
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"shift_schedule_btn_item_edit")));
  // 31 days of March and 2 of April. The stored schedule had no plan rows, so the save writes the
  // whole range and not just the days added.
  EXPECT_EQ(PlanRows(L"PerID = 'P002'"), 33);
  // The new end date reaches into April, so that month gets a row beside March.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM AttendanceStatisicsMonthly WHERE PerID = 'P002'"), 2);
  EXPECT_EQ(ColumnTexts(Page()->GetList(), L"lab_valid_time"), std::vector<std::wstring>{L"2024-03-01 -- 2024-04-02"});
}

TEST_F(ShiftSchedulePageTest, TheTreeFilterShowsMatchesWithTheirPathCaseSensitively) {
  OpenHost();
  // Filtering hides nodes but leaves them in the tree, so a person can still be looked up while
  // not visible.
  AnswerNextModal([&](UIDriver& dlg) {
    CTreeViewExUI* tree = TreeOf(dlg, L"tree_alternative");
    ASSERT_NE(tree, nullptr);
    // Field is a leaf: its persons show, no sub-departments are read.
    auto visible = [&](LPCTSTR person) { return FindPersonNode(tree, person)->IsVisible(); };
    dlg.TypeText(L"edit_filter_alternative", L"Sa");
    dlg.Click(L"btn_filter_alternative");
    EXPECT_TRUE(visible(L"P001"));   // in Sales
    EXPECT_TRUE(visible(L"P002"));   // Sam, and in Sales' subtree
    EXPECT_FALSE(visible(L"P003"));  // Carol in Research
    // Neither Sales nor Sam contains a lower-case "sa", so both persons disappear.
    dlg.TypeText(L"edit_filter_alternative", L"sa");
    dlg.Click(L"btn_filter_alternative");
    EXPECT_FALSE(visible(L"P001"));
    EXPECT_FALSE(visible(L"P002"));
    dlg.TypeText(L"edit_filter_alternative", L"");
    // An empty filter text brings back the nodes hidden before.
    dlg.Click(L"btn_filter_alternative");
    EXPECT_TRUE(visible(L"P003"));
    dlg.Click(L"btn_cancel");
  });
  CAttendanceShiftScheduleDlg dlg(0, host_->GetHWND());
  EXPECT_EQ(dlg.ShowModal(), 2);
}

TEST_F(ShiftSchedulePageTest, WorkingHoursOfThePeriods) {
  // Builds a period from the fields the text depends on. Those of type 0 are given by their work
  // times, the one of type 1 by its check time alone.
  const auto period = [](int type, LPCTSTR start, LPCTSTR end, LPCTSTR check = L"") {
    TimeTableInfo tt;
    tt.Type = type;
    tt.StartWorkTime = start;
    tt.EndWorkTime = end;
    tt.ValidCheckTime = check;
    return tt;
  };
  struct Case {
    std::vector<TimeTableInfo> periods;
    LPCTSTR text;
  };
  // The first case ends at 06:00 and not at 12:00, because the night period ends on the next day.
  // A type 1 period lasts a full day from its check time, so 05:00 ends at 04:59. Overlapping
  // periods give the first start and the latest end, 09:00 and 20:30. A time that cannot be read,
  // or no period, gives an empty text.
  const Case cases[] = {
      {{period(0, L"08:00", L"12:00"), period(0, L"22:00", L"06:00")}, L"08:00 - 06:00"},
      {{period(1, L"", L"", L"05:00")}, L"05:00 - 04:59"},
      {{period(0, L"09:00", L"18:00"), period(0, L"13:00", L"20:30")}, L"09:00 - 20:30"},
      {{period(0, L"bad", L"18:00")}, L""},
      {{}, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkingHoursText(c.periods, L" - "), c.text);
}

TEST_F(ShiftSchedulePageTest, DeletingRemovesPlanRowsAndAFailedDeleteLeavesTheList) {
  SaveSchedule(20, 0, L"P001", L"2024-03-01", L"2024-03-05");
  SaveSchedule(20, 1, L"P001", L"2024-04-01", L"2024-04-02");
  Exec(L"INSERT INTO AttendanceStatisicsDaily (PerID, ScheduleType, AttendanceDate, ShiftID) VALUES "
       L"('P001', 0, '2024-03-01', 20), ('P001', 0, '2024-03-02', 20), ('P001', 1, '2024-04-01', 20)");
  // One monthly row for each schedule's month, to show that a delete takes March and leaves April.
  Exec(L"INSERT INTO AttendanceStatisicsMonthly (PerID, AttendanceMonth) VALUES ('P001', '2024-03'), "
       L"('P001', '2024-04')");
  OpenHost();
  ShowTab(kTabShiftSchedule);
  ASSERT_EQ(Rows(), 2);  // newest first: the temporary one
  MessageSeen seen;
  AnswerMessageBox(&seen, L"btn_yes");
  // Row 1 is the personnel schedule of March. Its two plan rows go, and the one of the temporary
  // schedule stays.
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 1, L"shift_schedule_btn_item_delete")));
  EXPECT_EQ(seen.text, L"Are you sure you want to delete this schedule?");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(PlanRows(), 1);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM AttendanceStatisicsMonthly WHERE AttendanceMonth = '2024-04'"), 1);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM AttendanceStatisicsMonthly"), 1);

  // From here on the database refuses to delete a schedule, so the plan row has to survive as
  // well.
  Exec(L"CREATE TRIGGER refuse BEFORE DELETE ON ShiftSchedule BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(Click(RowControl(Page()->GetList(), 0, L"checkbox_item")));
  // Added behind the page's back: if the list were reloaded after the failure, it would show two
  // rows.
  Exec(L"INSERT INTO ShiftSchedule (ShiftID, PerID, Type, ValidTimeStart, ValidTimeEnd) "
       L"VALUES (20, 'P003', 0, '2024-05-01', '2024-05-01')");
  // Two boxes follow each other here, first the question and then the failure message, so both
  // answers are registered before the click.
  AnswerMessageBox(nullptr, L"btn_yes");
  AnswerMessageBox(&seen);
  ASSERT_TRUE(Ui().Click(L"btn_shift_schedule_delete"));
  EXPECT_EQ(seen.text, L"Deleting schedules failed.");
  EXPECT_EQ(Rows(), 1);  // not reloaded: the new schedule is not listed yet
  EXPECT_EQ(PlanRows(), 1);
}

TEST_F(ShiftSchedulePageTest, TheCalendarOfMarch2024ShowsEachDaysPeriods) {
  // A two-day rota from Monday 4 March: periods on the 4th, 6th, 8th ...
  SaveSchedule(20, 0, L"P001", L"2024-03-04", L"2024-03-31");
  OpenHost();
  ShiftScheduleInfo schedule;
  // Only the person is filled in, with no dates or shift, so the hours in the calendar have to
  // come from the schedule saved above. No plan rows are written here either.
  schedule.PerID = L"P001";
  schedule.PersonName = L"Alice";
  CAttendanceShiftScheduleDetailDlg calendar(&schedule, host_->GetHWND());
  struct Cell {
    std::wstring day, hours;
    DWORD back = 0;
    DWORD color = 0;
  };
  auto cells = [](UIDriver& dlg) {
    std::vector<Cell> out;
    auto* list = dlg.FindAs<CListUI>(L"list_calendar", L"List");
    // The calendar has six rows of seven days. Cell k is in row k / 7 and column k % 7 + 1, so k =
    // 7 is layout_day_1 of the second row.
    for (int k = 0; list && k < 42; ++k) {
      CControlUI* cell = RowControl(list, k / 7, FormatWString(L"layout_day_%d", k % 7 + 1).c_str());
      auto* box = cell ? static_cast<CContainerUI*>(cell->GetInterface(L"Container")) : nullptr;
      // A missing cell ends the walk early; the caller notices by the size, which must be 42.
      if (!box) return out;
      auto* day = static_cast<CLabelUI*>(box->FindSubControl(L"lab_day")->GetInterface(L"Label"));
      out.push_back({day->GetText().str(), box->FindSubControl(L"lab_work_time")->GetText().str(), box->GetBkColor(),
                     day->GetTextColor()});
    }
    return out;
  };
  AnswerNextModal([&](UIDriver& dlg) {
    EXPECT_EQ(dlg.GetText(L"label_title"), L"Alice-P001");
    // Sets the month directly, so the checks don't depend on today's date.
    calendar.ShowMonth(2024, 3);
    EXPECT_EQ(dlg.GetText(L"lab_month"), L"March");
    EXPECT_EQ(dlg.GetText(L"lab_year"), L"2024");
    const std::vector<Cell> march = cells(dlg);
    ASSERT_EQ(march.size(), 42u);
    // March 2024 starts on a Friday: 26 to 29 February in grey first.
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(march[k].day, std::to_wstring(26 + k));
      EXPECT_EQ(march[k].color, 0xFFA7A7A7u);
    }
    // With four cells before it, day d of March is at 3 + d: the 1st at 4 and the 31st at 34. The
    // seven cells left over are 1 to 7 April.
    EXPECT_EQ(march[4].day, L"1");
    EXPECT_EQ(march[34].day, L"31");
    for (int k = 35; k < 42; ++k) EXPECT_EQ(march[k].day, std::to_wstring(k - 34));
    const Cell& fourth = march[4 + 3];  // 4 March
    // The literal is split after the escape because a hex escape takes in every hex digit that
    // follows, and the 06 would become part of the character.
    EXPECT_EQ(fourth.hours, L"08:00\xFF5E" L"06:00");
    EXPECT_EQ(fourth.back, 0xFF4FB5FFu);
    EXPECT_EQ(fourth.color, 0xFFFFFFFFu);
    // 5 March is the second day of the rota, which has no period: no hours, no background colour
    // and black text.
    const Cell& fifth = march[4 + 4];
    EXPECT_EQ(fifth.hours, L"");
    EXPECT_EQ(fifth.back, 0u);
    EXPECT_EQ(fifth.color, 0xFF000000u);
    EXPECT_EQ(march[4 + 1].hours, L"");  // 2 March, before the schedule

    // January back to December of the same year; no year before 1990.
    calendar.ShowMonth(2024, 1);
    dlg.Click(L"btn_pre_month");
    EXPECT_EQ(dlg.GetText(L"lab_month"), L"December");
    EXPECT_EQ(dlg.GetText(L"lab_year"), L"2024");
    dlg.Click(L"btn_next_month");
    EXPECT_EQ(dlg.GetText(L"lab_month"), L"January");
    // Jumps to the earliest year, so that one step back must leave it as it is and one step
    // forward must still work.
    calendar.ShowMonth(1990, 5);
    dlg.Click(L"btn_pre_year");
    EXPECT_EQ(dlg.GetText(L"lab_year"), L"1990");
    dlg.Click(L"btn_next_year");
    EXPECT_EQ(dlg.GetText(L"lab_year"), L"1991");
    // The dialog has to be closed in here, or the ShowModal() below would not return.
    dlg.Click(L"closebtn");
  });
  // The block registered above runs inside this call, while the calendar is open.
  calendar.ShowModal();
}

}  // namespace
}  // namespace attendance_test
