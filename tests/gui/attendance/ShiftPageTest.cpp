// The shift page: the editor of a shift's cycle, placing periods on its
// days, saving the shift with its cycle table in one transaction, the
// re-stamp of plan rows, deletes and the cursor over the rows.
#include <fstream>

#include "gui/attendance/AttendanceShiftView.h"
#include "gui/shell/framework/ControlNames.h"
#include "tests/gui/attendance/AttendanceTestSupport.h"
#include "tests/support/TempDir.h"

namespace attendance_test {
namespace {

// Drives the shift page through its controls and compares what it shows with what the database
// holds afterwards. Rows meant to be there at the first display are inserted before Open(), which
// builds the host window and switches to the shift tab. ChoosePeriod() then picks a period in the
// combo, ClickRow() places it on a day, and Save() confirms and returns the message shown. Row
// positions count from 0 while the stored INDEXID counts from 1, so position 6 is Sunday with
// INDEXID 7.
class ShiftPageTest : public AttendanceTest {
 protected:
  void SetUp() override {
    AttendanceTest::SetUp();
    // Night runs past midnight, which the spill-over test needs. Its check window, 21:00 to 07:00,
    // does not meet Morning's 08:00 to 17:30, so the two can share a day.
    Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd) "
         L"VALUES('Night', 0, '22:00', '06:00', '21:00', '07:00')");
    Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd) "
         L"VALUES('Morning', 0, '08:30', '17:00', '08:00', '17:30')");
  }
  void Open() {
    OpenHost();
    ShowTab(kTabShift);
  }
  // The pointer is looked up on each call and needs the host window, so Open() has to run first.
  // The same holds for the helpers below that go through Page().
  CAttendanceShiftView* Page() { return PageAt<CAttendanceShiftView>(kTabShift); }
  CAttendanceShiftCycleTableListItem* Row(int position) { return Page()->GetCycleRow(position); }
  int RowCount() { return Page()->GetCycleTable()->GetCount(); }
  std::vector<std::wstring> Labels() { return ColumnTexts(Page()->GetCycleTable(), L"lab_text"); }
  std::vector<std::wstring> Shifts() { return ColumnTexts(Page()->GetShiftList(), L"lab_name"); }
  // Counts the hour cells with at least one minute on, so a partly covered hour counts in full:
  // 09:00-18:00 lights the cells 9 to 17, which makes 9.
  static int LitHours(CAttendanceShiftCycleTableListItem* row) {
    int lit = 0;
    for (int h = 0; h < kHoursPerDay; ++h) lit += row->GetHourCell(h)->GetOnCount() > 0 ? 1 : 0;
    return lit;
  }
  // Looks the period up by its text, so tests don't depend on the order of the combo. A name that
  // is not in the list changes nothing and is reported by the last check. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void ChoosePeriod(LPCTSTR name) {
    auto* combo = static_cast<CComboUI*>(Page()->FindSubControl(L"shift_combo_timetable"));
    for (int i = 0; i < combo->GetCount(); ++i) {
      if (combo->GetItemAt(i)->GetText() == name) {
        ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_timetable", i));
      }
    }
    ASSERT_EQ(combo->GetText(), name);
  }
  // Sends the button press straight to the row element, which places the period now chosen in the
  // combo on that day.
  void ClickRow(int position) { RowEvent(Page()->GetCycleTable()->GetItemAt(position), UIEVENT_BUTTONDOWN); }
  // Saves and answers the result message; its text.
  std::wstring Save() {
    // The answer has to be registered before the click, because the click returns only after the
    // message box has been closed. EXPECT is used since ASSERT cannot stand in a function that
    // returns a value.
    MessageSeen seen;
    AnswerMessageBox(&seen);
    EXPECT_TRUE(Ui().Click(L"btn_confirm"));
    return seen.text.str();
  }
  // Builds the labels expected for a cycle of whole weeks: Weeks(3) is Mon to Sun three times, 21
  // labels.
  static std::vector<std::wstring> Weeks(int weeks) {
    std::vector<std::wstring> labels;
    for (int w = 0; w < weeks; ++w) {
      for (LPCTSTR d : {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"}) labels.push_back(d);
    }
    return labels;
  }
};

TEST_F(ShiftPageTest, AFirstVisitWithoutShiftsOffersOneEmptyWeek) {
  // A fresh database already holds the shift Normal and its cycle, so both tables are emptied
  // before the page opens; the cycle rows go before the shift they refer to.
  Exec(L"DELETE FROM CycleTable");
  Exec(L"DELETE FROM Shift");
  Open();
  EXPECT_TRUE(Shifts().empty());
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"");
  EXPECT_EQ(Ui().GetText(L"shift_combo_cycle_unit"), L"Week(s)");
  EXPECT_EQ(Ui().GetText(L"shift_combo_cycle_times"), L"1");
  EXPECT_EQ(Labels(), Weeks(1));
  for (int i = 0; i < RowCount(); ++i) EXPECT_EQ(LitHours(Row(i)), 0) << i;
}

TEST_F(ShiftPageTest, TheSelectedShiftShowsItsCycle) {
  Open();
  EXPECT_EQ(Shifts(), std::vector<std::wstring>{L"Normal"});
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"Normal");
  EXPECT_EQ(Labels(), Weeks(1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(LitHours(Row(i)), 9) << i;  // 09:00-18:00 Monday to Friday
  EXPECT_EQ(LitHours(Row(5)), 0);
  EXPECT_FALSE(Ui().IsEnabled(L"shift_btn_delete"));  // the shipped shift stays
}

TEST_F(ShiftPageTest, TheUnitDecidesTheLengthsAndTheRows) {
  Open();
  struct Case {
    int unitIndex;
    LPCTSTR unit;
    int lengths;
  };
  // The unit's position in the combo is not the CycleType stored: a stored 0 shows as Day(s) in
  // the delete test below, while position 0 here is Week(s). Weeks come last so that the next step
  // starts from that unit.
  for (const Case& c : {Case{1, L"Day(s)", 31}, Case{2, L"Month(s)", 12}, Case{0, L"Week(s)", 52}}) {
    ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_unit", c.unitIndex));
    EXPECT_EQ(Ui().GetText(L"shift_combo_cycle_unit"), c.unit);
    EXPECT_EQ(Ui().FindAs<CComboUI>(L"shift_combo_cycle_times", L"Combo")->GetCount(), c.lengths) << c.unit;
  }
  // Position 2 is the length 3, as the list starts at 1. The new length also drops Normal's
  // periods, so the rows are expected without lit hours.
  ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_times", 2));
  EXPECT_EQ(Labels(), Weeks(3));
  for (int i = 0; i < RowCount(); ++i) EXPECT_EQ(LitHours(Row(i)), 0) << i;
  ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_unit", 2));
  ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_times", 1));
  // A month counts as 31 days whatever the calendar says, so two months give 62 rows. The
  // numbering starts again with each month: position 31 is Day 1 of the second one.
  EXPECT_EQ(RowCount(), 62);
  EXPECT_EQ(Labels()[31], L"Day 1");
  EXPECT_EQ(Labels()[61], L"Day 31");
}

// The rows' day names are texts of the program, as "Day %d" is: they read
// in the language loaded.
TEST_F(ShiftPageTest, TheDaysOfTheCycleReadInTheLanguageLoaded) {
  orvo::testing::TempDir dir("orvo-shift-language");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(dir / "Language.txt") << "Mon=Ma\nSun=Zo\nDay %d=Dag %d\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile((dir / "Language.txt").wstring().c_str()));
  // Opened after the language is loaded, so the rows are built with the new texts.
  Open();
  const std::vector<std::wstring> week = Labels();
  ASSERT_EQ(week.size(), 7u);
  EXPECT_EQ(week[0], L"Ma");
  EXPECT_EQ(week[1], L"Tue");  // no entry: as it is
  EXPECT_EQ(week[6], L"Zo");
  ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_unit", 1));
  // The pattern is translated as a whole and the number put in afterwards, so one entry covers
  // every day number.
  EXPECT_EQ(Labels()[0], L"Dag 1");
  // The texts belong to the translate manager and outlive the page; left loaded, they would change
  // the labels that later tests in this process compare.
  CTranslateManager::Clear();
}

TEST_F(ShiftPageTest, ANightPeriodOnTheLastDaySpillsIntoAnExtraRow) {
  // Evening's work ends at 22:00, just when Night's begins, but its check window up to 22:30
  // overlaps Night's from 21:00. This shows that the windows, not the work times, decide whether
  // two periods can share a day.
  Exec(L"INSERT INTO TimeTable(Name, Type, StartWorkTime, EndWorkTime, ValidCheckTimeStart, ValidCheckTimeEnd) "
       L"VALUES('Evening', 0, '17:00', '22:00', '16:00', '22:30')");
  Open();
  ChoosePeriod(L"Night");
  ClickRow(6);  // Sunday
  ASSERT_EQ(RowCount(), 8);
  EXPECT_EQ(Row(7)->GetIndex(), 8);
  // The part after midnight, 00:00 to 06:00, lands on the extra row: hour 5 is full with 60
  // minutes and hour 6 is empty.
  EXPECT_EQ(Row(7)->GetHourCell(5)->GetOnCount(), 60);
  EXPECT_EQ(Row(7)->GetHourCell(6)->GetOnCount(), 0);
  // Had the spill-over wrapped round to Monday, the hours 0 to 5 would be lit as well and the
  // count would be 15.
  EXPECT_EQ(LitHours(Row(0)), 9);  // Monday's own period is not touched by the spill-over
  ClickRow(7);  // the extra row takes no period
  EXPECT_TRUE(Row(7)->GetPeriodIDs().empty());
  ChoosePeriod(L"Morning");
  ClickRow(6);  // beside the night period: the extra row stays
  EXPECT_EQ(RowCount(), 8);
  ChoosePeriod(L"Evening");
  ClickRow(6);  // its window meets the night period's, which goes, and the extra row with it
  EXPECT_EQ(RowCount(), 7);
  ChoosePeriod(L"Night");
  ClickRow(6);
  ASSERT_EQ(RowCount(), 8);
  // The row's delete button empties the whole day. With the night period gone nothing spills over,
  // so the extra row goes too.
  ASSERT_TRUE(Click(RowControl(Page()->GetCycleTable(), 6, kItemAttendanceCycleTableBtnDelete)));
  EXPECT_EQ(RowCount(), 7);
  EXPECT_EQ(LitHours(Row(6)), 0);
}

TEST_F(ShiftPageTest, ClearAllEmptiesEveryDayAfterAsking) {
  Open();
  MessageSeen seen;
  // No is answered first, to show that the periods stay; the second click with Yes then clears
  // them.
  AnswerMessageBox(&seen, L"btn_no");
  ASSERT_TRUE(Ui().Click(L"shift_btn_clear"));
  EXPECT_EQ(seen.text, L"Are you sure you want to clear all period?");
  EXPECT_EQ(LitHours(Row(0)), 9);
  AnswerMessageBox(&seen, L"btn_yes");
  ASSERT_TRUE(Ui().Click(L"shift_btn_clear"));
  for (int i = 0; i < RowCount(); ++i) EXPECT_TRUE(Row(i)->GetPeriodIDs().empty()) << i;
}

TEST_F(ShiftPageTest, ANewShiftIsSavedWithItsCycleAndSelected) {
  Open();
  ASSERT_TRUE(Ui().Click(L"shift_btn_new"));
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"");
  EXPECT_EQ(Labels(), Weeks(1));
  ASSERT_TRUE(Ui().TypeText(L"shift_edit_name", L"Nights"));
  ChoosePeriod(L"Night");
  // Positions 0 to 2 are stored as INDEXID 1 to 3, which the query below relies on.
  for (int day : {0, 1, 2}) ClickRow(day);
  EXPECT_EQ(Save(), L"Add shift succeed.");
  EXPECT_EQ(Shifts(), (std::vector<std::wstring>{L"Normal", L"Nights"}));
  EXPECT_EQ(Page()->GetShiftList()->GetCurSel(), 1);
  // Joined by name because the IDs of the new shift and of Night are given by the database. Three
  // matches mean one row for each clicked day.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM CycleTable c JOIN Shift s ON s.ID = c.ShiftID JOIN TimeTable t ON "
                      L"t.ID = c.TimeTableID WHERE s.Name = 'Nights' AND t.Name = 'Night' AND c.INDEXID IN (1, 2, 3)"),
            3);
  EXPECT_TRUE(Ui().IsEnabled(L"shift_btn_delete"));
}

TEST_F(ShiftPageTest, NamesAreGivenAndUnique) {
  Open();
  ASSERT_TRUE(Ui().Click(L"shift_btn_new"));
  // The refused save leaves the page in its new-shift state, so the name typed next still belongs
  // to a new shift and meets the existing Normal.
  EXPECT_EQ(Save(), L"Please enter the shift name.");
  ASSERT_TRUE(Ui().TypeText(L"shift_edit_name", L"Normal"));
  EXPECT_EQ(Save(), L"The shift name has already existed!");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Shift"), 1);

  ASSERT_TRUE(Ui().ChooseItem(L"shift_list_shift", 0));
  EXPECT_EQ(Save(), L"Modify shift succeed.");  // its own name is no duplicate
}

TEST_F(ShiftPageTest, OnlyAChangedCycleReStampsThePlanRows) {
  Exec(L"INSERT INTO ShiftSchedule(ShiftID, PerID, Type, ValidTimeStart, ValidTimeEnd) "
       L"VALUES(1, 'P1', 0, '2024-05-06', '2024-06-30')");
  // 99 is no position of a one-week cycle; it marks the row, so that any re-stamp shows.
  Exec(L"INSERT INTO AttendanceStatisicsDaily(PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) "
       L"VALUES('P1', 0, '2024-05-14', 1, 99)");
  Open();
  ChoosePeriod(L"Morning");
  // Saturday gets a period while unit and length stay the same. The cycle table grows from 5 rows
  // to 6, but the plan row keeps its 99.
  ClickRow(5);
  EXPECT_EQ(Save(), L"Modify shift succeed.");
  EXPECT_EQ(CountRows(L"SELECT CycleTableIndexID FROM AttendanceStatisicsDaily"), 99);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM CycleTable WHERE ShiftID = 1"), 6);

  ASSERT_TRUE(Ui().ChooseItem(L"shift_combo_cycle_times", 1));  // two weeks, empty rows
  EXPECT_EQ(Save(), L"Modify shift succeed.");
  // The schedule starts on Monday 6 May, so 14 May is its ninth day: 8 days later, plus 1, within
  // a cycle of 14.
  EXPECT_EQ(CountRows(L"SELECT CycleTableIndexID FROM AttendanceStatisicsDaily"), 9);  // Tuesday of week 2
  EXPECT_EQ(CountRows(L"SELECT CycleTimes FROM Shift WHERE ID = 1"), 2);
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM CycleTable WHERE ShiftID = 1"), 0);
}

TEST_F(ShiftPageTest, AFailedCycleTableWriteKeepsNothingOfTheSave) {
  // The trigger lets the shift row be written and fails at its first cycle row, so only a rollback
  // can undo the shift.
  Exec(L"CREATE TRIGGER refuse_cycle BEFORE INSERT ON CycleTable BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Open();
  ASSERT_TRUE(Ui().Click(L"shift_btn_new"));
  ASSERT_TRUE(Ui().TypeText(L"shift_edit_name", L"Broken"));
  ChoosePeriod(L"Morning");
  // At least one period is needed here: an empty cycle inserts no rows and the trigger would not
  // fire.
  ClickRow(0);
  EXPECT_EQ(Save(), L"Save data faild!");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Shift"), 1);

  ASSERT_TRUE(Ui().ChooseItem(L"shift_list_shift", 0));
  ASSERT_TRUE(Ui().TypeText(L"shift_edit_name", L"Renamed"));
  EXPECT_EQ(Save(), L"Save data faild!");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM Shift WHERE Name = 'Normal'"), 1);
  // Normal's own five rows must still be there after the failed save, along with its old name.
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM CycleTable WHERE ShiftID = 1"), 5);
}

TEST_F(ShiftPageTest, AScheduledShiftIsKeptAndAnUnusedOneGoesWithItsCycle) {
  Exec(L"INSERT INTO Shift(Name, CycleType, CycleTimes) VALUES('Used', 0, 3)");
  Exec(L"INSERT INTO Shift(Name, CycleType, CycleTimes) VALUES('Spare', 0, 2)");
  // Gives Spare a cycle row, so the last check can tell whether the delete takes the cycle along.
  Exec(L"INSERT INTO CycleTable(INDEXID, ShiftID, TimeTableID) SELECT 1, ID, 1 FROM Shift WHERE Name = 'Spare'");
  Exec(L"INSERT INTO ShiftSchedule(ShiftID, PerID, Type, ValidTimeStart, ValidTimeEnd) "
       L"SELECT ID, 'P1', 0, '2024-05-06', '2024-06-30' FROM Shift WHERE Name = 'Used'");
  Open();
  MessageSeen question;
  MessageSeen result;
  ASSERT_TRUE(Ui().ChooseItem(L"shift_list_shift", 1));
  EXPECT_EQ(Ui().GetText(L"shift_combo_cycle_unit"), L"Day(s)");
  EXPECT_EQ(RowCount(), 3);
  // The answers are used in the order registered: first the question, then the message that the
  // shift is in use.
  AnswerMessageBox(&question, L"btn_yes");
  AnswerMessageBox(&result);
  ASSERT_TRUE(Ui().Click(L"shift_btn_delete"));
  EXPECT_EQ(question.text, L"Are you sure you want to delete this shift?");
  EXPECT_EQ(result.text, L"Deleting failed.The shift is being used.");

  ASSERT_TRUE(Ui().ChooseItem(L"shift_list_shift", 2));
  AnswerMessageBox(&question, L"btn_yes");
  // Only the question is answered this time, since a delete that succeeds shows no further
  // message.
  ASSERT_TRUE(Ui().Click(L"shift_btn_delete"));
  EXPECT_EQ(Shifts(), (std::vector<std::wstring>{L"Normal", L"Used"}));
  EXPECT_EQ(Page()->GetShiftList()->GetCurSel(), 0);
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"Normal");
  EXPECT_EQ(CountRows(L"SELECT count(*) FROM CycleTable WHERE ShiftID NOT IN (SELECT ID FROM Shift)"), 0);
}

TEST_F(ShiftPageTest, CancelDropsTheEditsAndANewShiftGoesBackToTheOneBefore) {
  // CycleType 2 with one repeat is a cycle of one month, which makes the 31 rows checked at the
  // end.
  Exec(L"INSERT INTO Shift(Name, CycleType, CycleTimes) VALUES('Second', 2, 1)");
  Open();
  ASSERT_TRUE(Ui().ChooseItem(L"shift_list_shift", 1));
  ASSERT_TRUE(Ui().TypeText(L"shift_edit_name", L"Changed"));
  ChoosePeriod(L"Morning");
  ClickRow(0);
  ASSERT_TRUE(Ui().Click(L"btn_cancel"));
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"Second");
  EXPECT_TRUE(Row(0)->GetPeriodIDs().empty());

  ASSERT_TRUE(Ui().Click(L"shift_btn_new"));
  // A new shift has no row in the list yet, so nothing is selected; the page has to remember
  // position 1 for Cancel to return to.
  EXPECT_EQ(Page()->GetShiftList()->GetCurSel(), -1);
  ASSERT_TRUE(Ui().Click(L"btn_cancel"));
  EXPECT_EQ(Page()->GetShiftList()->GetCurSel(), 1);
  EXPECT_EQ(Ui().GetText(L"shift_edit_name"), L"Second");
  EXPECT_EQ(Ui().GetText(L"shift_combo_cycle_unit"), L"Month(s)");
  EXPECT_EQ(RowCount(), 31);
}

TEST_F(ShiftPageTest, TheCursorIsAHandOverTheShownRowsOnly) {
  Open();
  // The positions read below are set by the layout, so it has to run first.
  Ui().Layout();
  const RECT row = Page()->GetCycleTable()->GetItemAt(2)->GetPos();
  const RECT table = Page()->GetCycleTable()->GetPos();
  BOOL handled = FALSE;
  // Packs a point as mouse messages do, with x in the low 16 bits and y above them: (5, 3) becomes
  // 3 * 65536 + 5 = 196613.
  auto at = [](LONG x, LONG y) { return static_cast<LPARAM>((y << 16) | (x & 0xffff)); };
  EXPECT_TRUE(Page()->UpdateCursor(0, at(row.left + 5, row.top + 5), handled));
  EXPECT_FALSE(Page()->UpdateCursor(0, at(table.left + 5, table.top - 20), handled));
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace attendance_test
