// Schedules written with their plan rows: the daily rows carry the cycle
// index the store's own cycle function gives, the monthly rows follow the
// months the person's schedules touch, and every save or delete is kept
// whole or not at all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attendance/ScheduleWriter.h"
#include "data/attendance/Shift.h"
#include "tests/attendance/AttendanceWorld.h"

namespace {

using orvo::attendance::DaysOfRange;
using orvo::attendance::DeleteShiftSchedules;
using orvo::attendance::IsScheduleReplacement;
using orvo::attendance::MonthsOfRange;
using orvo::attendance::SaveShiftSchedules;
using orvo::attendance::ScheduleSave;

// The third id holds an apostrophe, so SQL text that pastes the id between quotes would break on
// it. Save uses this list by default, so most saves for several persons cover that case.
const std::vector<CString> kThree = {L"P001", L"P002", L"O'Brien"};

// Sets up three persons and one shift for each kind of cycle, and reads the written plan rows
// straight from the tables. Most days of each cycle are given no periods, yet Expected still asks
// for a row on every day of the range: a day without work has a plan row too.
class ScheduleWriterTest : public AttendanceWorld {
 protected:
  void SetUp() override {
    AttendanceWorld::SetUp();
    const int sales = AddDepartment(L"Sales");
    AddPerson(L"P001", L"Alice", sales);
    AddPerson(L"P002", L"Bob", sales);
    AddPerson(L"O'Brien", L"Carol", sales);
    const int day = AddTimeTable(Period(L"Day", L"09:00", L"18:00"));
    weekly_ = AddShift(L"Office", kCycleWeek, 2);
    monthly_ = AddShift(L"Monthly", kCycleMonth, 1);
    daily_ = AddShift(L"Rota", kCycleDay, 3);
    // Only indexes 1 to 5 of the two-week cycle get the Day periods. The remaining days of the
    // cycle stay without any, which the lookup of a free Saturday further down relies on.
    for (int i = 1; i <= 5; ++i) AddCycleDay(weekly_, i, day);
    AddCycleDay(monthly_, 1, day);
    AddCycleDay(daily_, 1, day);
  }

  static ScheduleSave Save(int shift, int type, const wchar_t* start, const wchar_t* end,
                           std::vector<CString> persons = kThree) {
    // The edited pointer is left at its default, which makes this a plain save. A test that
    // modifies a stored schedule sets the pointer itself before saving.
    ScheduleSave save;
    save.shiftId = shift;
    save.type = type;
    save.start = start;
    save.end = end;
    save.persons = std::move(persons);
    return save;
  }

  // date -> index of the person's daily rows of the type.
  static std::map<std::wstring, int> DailyRows(const std::wstring& person, int type = 0) {
    // Keyed by date, so comparing two maps checks the set of days and each index at once. Two rows
    // for one date would fold into one entry, so row totals are checked with count(*) instead.
    std::map<std::wstring, int> rows;
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        L"SELECT AttendanceDate, CycleTableIndexID FROM AttendanceStatisicsDaily WHERE PerID = ? AND ScheduleType = ?");
    st.BindText(1, person.c_str());
    st.BindInt(2, type);
    for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow())
      rows[q.GetFieldValue(0)] = std::stoi(q.GetFieldValue(1));
    return rows;
  }
  static std::vector<std::wstring> Months(const std::wstring& person) {
    // A vector rather than a set: a month written twice would appear twice and fail the
    // comparison. Ordering by the text is ordering by time, because the year comes first and the
    // month has two digits.
    std::vector<std::wstring> months;
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        L"SELECT AttendanceMonth FROM AttendanceStatisicsMonthly WHERE PerID = ? ORDER BY AttendanceMonth");
    st.BindText(1, person.c_str());
    for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow()) months.push_back(q.GetFieldValue(0));
    return months;
  }
  // Returns the person's first schedule of the type, or an empty record when there is none. Tests
  // call it again after each save, because a modified schedule is stored as a new row with a new
  // ID.
  static ShiftScheduleInfo Stored(const std::wstring& person, int type) {
    for (const ShiftScheduleListInfo& s : CShiftSchedule::GetInstance()->GetShiftSchedulesByPerID(person.c_str()))
      if (s.Type == type) return s;
    return {};
  }
  // The rows the cycle function gives for every day of the period.
  static std::map<std::wstring, int> Expected(int cycleType, int length, const wchar_t* from, const wchar_t* to,
                                              const wchar_t* start) {
    // The from and to dates choose the days, while start is the day the cycle is anchored to.
    // Since the indexes come from CycleIndexOfDate, a match proves that the writer agrees with
    // that function, not that the function itself is right.
    std::map<std::wstring, int> rows;
    for (const CString& day : DaysOfRange(from, to))
      rows[day.str()] = CycleIndexOfDate(cycleType, length, day, start);
    return rows;
  }

  int weekly_ = 0;
  int monthly_ = 0;
  int daily_ = 0;
};

TEST_F(ScheduleWriterTest, DaysAndMonthsOfARangeCrossLeapDaysMonthEndsAndYears) {
  EXPECT_EQ(DaysOfRange(L"2024-02-28", L"2024-03-01"),
            (std::vector<CString>{L"2024-02-28", L"2024-02-29", L"2024-03-01"}));
  EXPECT_EQ(DaysOfRange(L"2024-12-30", L"2025-01-02").size(), 4u);
  EXPECT_EQ(DaysOfRange(L"2024-05-01", L"2024-05-01").size(), 1u);
  // A range whose end lies before its start gives no days and is not an error.
  EXPECT_TRUE(DaysOfRange(L"2024-05-02", L"2024-05-01").empty());
  EXPECT_EQ(DaysOfRange(L"2024-01-01", L"2024-12-31").size(), 366u);
  // A month counts as soon as one day of it is in the range: November is touched only by the 30th
  // and February only by the 1st.
  EXPECT_EQ(MonthsOfRange(L"2024-11-30", L"2025-02-01"),
            (std::vector<CString>{L"2024-11", L"2024-12", L"2025-01", L"2025-02"}));
}

TEST_F(ScheduleWriterTest, AWeeklyAndAMonthlyScheduleForThreePersonsGiveTheCycleIndexOfEveryDayOfAYear) {
  struct Case {
    const wchar_t* name;
    int shift;
    int cycleType;
    int length;
    const wchar_t* start;
    const wchar_t* end;
  };
  // Each range lasts one year but starts after the first of a month, so it touches 13 months:
  // 2024-01-03 to 2025-01-02 runs from January 2024 through January 2025. All three cases save the
  // same type for the same persons, so each pass also replaces the schedule of the pass before,
  // and the exact comparisons fail if any old row is left.
  const Case cases[] = {
      {L"two-week cycle from a Wednesday", weekly_, kCycleWeek, 2, L"2024-01-03", L"2025-01-02"},
      {L"monthly cycle from a month end", monthly_, kCycleMonth, 1, L"2024-01-31", L"2025-01-30"},
      {L"three-day rota over 29 February", daily_, kCycleDay, 3, L"2024-02-27", L"2025-02-26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SaveShiftSchedules(Save(c.shift, kSchedulePersonnel, c.start, c.end)));
    const auto expected = Expected(c.cycleType, c.length, c.start, c.end, c.start);
    for (const CString& person : kThree) {
      EXPECT_EQ(DailyRows(person.str()), expected);
      const auto months = Months(person.str());
      EXPECT_EQ(months.size(), 13u);
      EXPECT_EQ(months.front(), std::wstring(c.start).substr(0, 7));
    }
    // Dates in this form compare as text in date order. All three starts lie before the leap day,
    // so the second operand is false and the row for 29 February has to be there.
    EXPECT_TRUE(expected.count(L"2024-02-29") || std::wstring(c.start) > L"2024-02-29");
    // The leap day and a 31st carry the index of their place in the cycle.
    if (c.cycleType == kCycleMonth) {
      // The cycle starts on 31 January, and 31 March is 60 days later. The expected 31 shows that
      // a monthly index is the day of the month and is not counted from the start.
      EXPECT_EQ(DailyRows(L"P001").at(L"2024-03-31"), 31);
    }
  }
}

TEST_F(ScheduleWriterTest, ATemporaryScheduleOverARegularOneKeepsBothAndIsNoReplacement) {
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-03-01", L"2024-03-31")));
  // Only a stored schedule of the same type counts as replaced, and so far the persons have
  // regular ones only. In the next check one matching person, P002, is enough, and the unknown id
  // beside it does no harm.
  EXPECT_FALSE(IsScheduleReplacement(kScheduleTemporary, kThree));
  EXPECT_TRUE(IsScheduleReplacement(kSchedulePersonnel, {L"nobody", L"P002"}));
  ASSERT_TRUE(SaveShiftSchedules(Save(daily_, kScheduleTemporary, L"2024-03-10", L"2024-03-12", {L"P001"})));
  EXPECT_EQ(DailyRows(L"P001", kSchedulePersonnel).size(), 31u);
  EXPECT_EQ(DailyRows(L"P001", kScheduleTemporary), Expected(kCycleDay, 3, L"2024-03-10", L"2024-03-12", L"2024-03-10"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ShiftSchedule WHERE PerID = 'P001'"), L"2");
  // The day's periods come from the temporary schedule.
  std::vector<TimeTableInfo> periods;
  CAttendanceStatistics::GetInstance()->GetTimeTablesByPersonAndDate(&periods, L"P001", L"2024-03-10");
  EXPECT_EQ(periods.size(), 1u);
  // The vector still holds the period found by the call before, so an empty result also shows that
  // the lookup clears what it is given.
  CAttendanceStatistics::GetInstance()->GetTimeTablesByPersonAndDate(&periods, L"P001", L"2024-03-16");
  EXPECT_TRUE(periods.empty());  // a Saturday of the office shift
}

TEST_F(ScheduleWriterTest, AReplacementRewritesTheDaysAndKeepsTheMonthsOtherSchedulesTouch) {
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-01-15", L"2024-04-15", {L"P001"})));
  ASSERT_TRUE(SaveShiftSchedules(Save(daily_, kScheduleTemporary, L"2024-02-10", L"2024-02-12", {L"P001"})));
  // The new period overlaps the old one from 1 March to 15 April. Those days must end up with the
  // monthly index, and the old rows from 15 January to 29 February must go, which the exact
  // comparison below checks.
  ASSERT_TRUE(SaveShiftSchedules(Save(monthly_, kSchedulePersonnel, L"2024-03-01", L"2024-05-31", {L"P001"})));
  EXPECT_EQ(DailyRows(L"P001"), Expected(kCycleMonth, 1, L"2024-03-01", L"2024-05-31", L"2024-03-01"));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ShiftSchedule WHERE PerID = 'P001' AND Type = 0"), L"1");
  // January went with the old schedule; February stays for the temporary one.
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-02", L"2024-03", L"2024-04", L"2024-05"}));
  EXPECT_EQ(DailyRows(L"P001", kScheduleTemporary).size(), 3u);
}

TEST_F(ScheduleWriterTest, EditingASchedulesEndAddsAndRemovesDaysNumberedFromItsStart) {
  ASSERT_TRUE(SaveShiftSchedules(Save(daily_, kSchedulePersonnel, L"2024-03-05", L"2024-03-10", {L"P001"})));
  ShiftScheduleInfo edited = Stored(L"P001", 0);
  ScheduleSave longer = Save(daily_, kSchedulePersonnel, L"2024-03-05", L"2024-03-20", {L"P001"});
  // The save reads the old schedule through this pointer, so the record has to outlive the call.
  // It must also be fetched before the save, while the old row can still be found.
  longer.edited = &edited;
  ASSERT_TRUE(SaveShiftSchedules(longer));
  EXPECT_EQ(DailyRows(L"P001"), Expected(kCycleDay, 3, L"2024-03-05", L"2024-03-20", L"2024-03-05"));
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-03"}));
  EXPECT_NE(Stored(L"P001", 0).ID, edited.ID);  // the modified schedule is a new row

  // Moving the start renumbers every day from the new start.
  edited = Stored(L"P001", 0);
  ScheduleSave moved = Save(daily_, kSchedulePersonnel, L"2024-02-01", L"2024-03-20", {L"P001"});
  moved.edited = &edited;
  ASSERT_TRUE(SaveShiftSchedules(moved));
  EXPECT_EQ(DailyRows(L"P001"), Expected(kCycleDay, 3, L"2024-02-01", L"2024-03-20", L"2024-02-01"));
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-02", L"2024-03"}));

  // Shortening at the end drops the days and the month no schedule touches.
  edited = Stored(L"P001", 0);
  ScheduleSave shorter = Save(daily_, kSchedulePersonnel, L"2024-02-01", L"2024-02-29", {L"P001"});
  shorter.edited = &edited;
  ASSERT_TRUE(SaveShiftSchedules(shorter));
  // The period had 49 days, 29 in February and 20 in March; cutting it at 29 February leaves 29.
  EXPECT_EQ(DailyRows(L"P001").size(), 29u);
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-02"}));

  // Another shift rewrites the whole period with the new shift.
  edited = Stored(L"P001", 0);
  ScheduleSave other = Save(weekly_, kSchedulePersonnel, L"2024-02-01", L"2024-02-29", {L"P001"});
  other.edited = &edited;
  ASSERT_TRUE(SaveShiftSchedules(other));
  EXPECT_EQ(DailyRows(L"P001"), Expected(kCycleWeek, 2, L"2024-02-01", L"2024-02-29", L"2024-02-01"));
  // The dates are the same as before the change, so the shift id is what shows that no row of the
  // old shift stayed behind.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily WHERE ShiftID = " + std::to_wstring(daily_)), L"0");
}

TEST_F(ScheduleWriterTest, ShorteningKeepsAMonthAnotherScheduleOfThePersonStillTouches) {
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-01-10", L"2024-03-31", {L"P002"})));
  ASSERT_TRUE(SaveShiftSchedules(Save(daily_, kScheduleTemporary, L"2024-03-30", L"2024-04-02", {L"P002"})));
  ShiftScheduleInfo edited = Stored(L"P002", 0);
  // The cut removes the regular days of February and March. February has no other schedule and
  // loses its monthly row, while March keeps its row because the temporary schedule covers the
  // 30th and 31st.
  ScheduleSave shorter = Save(weekly_, kSchedulePersonnel, L"2024-01-10", L"2024-01-31", {L"P002"});
  shorter.edited = &edited;
  ASSERT_TRUE(SaveShiftSchedules(shorter));
  EXPECT_EQ(Months(L"P002"), (std::vector<std::wstring>{L"2024-01", L"2024-03", L"2024-04"}));
}

TEST_F(ScheduleWriterTest, DeletingSchedulesRemovesTheirDaysAndUncoveredMonthsOnly) {
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-01-10", L"2024-03-31", {L"P001", L"P002"})));
  ASSERT_TRUE(SaveShiftSchedules(Save(daily_, kScheduleTemporary, L"2024-03-30", L"2024-04-02", {L"P001"})));
  ASSERT_TRUE(DeleteShiftSchedules({Stored(L"P001", 0)}));
  EXPECT_TRUE(DailyRows(L"P001").empty());
  EXPECT_EQ(DailyRows(L"P001", kScheduleTemporary).size(), 4u);
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-03", L"2024-04"}));
  // From 10 January to 31 March there are 22 + 29 + 31 = 82 days. P002 had the same schedule as
  // P001, and deleting the one must leave the other untouched.
  EXPECT_EQ(DailyRows(L"P002").size(), 82u);
  // The person's last schedule takes every monthly row with it.
  ASSERT_TRUE(DeleteShiftSchedules({Stored(L"P001", 1), Stored(L"P002", 0)}));
  EXPECT_TRUE(Months(L"P001").empty());
  EXPECT_TRUE(Months(L"P002").empty());
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily"), L"0");
}

TEST_F(ScheduleWriterTest, AFailingPlanRowWriteKeepsNoScheduleAndNoRows) {
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-01-01", L"2024-01-31", {L"P001"})));
  // The refused date lies in the middle of the new period, so other rows of the save may already
  // be written when the trigger fires. ABORT undoes only the failing statement and leaves an open
  // transaction open, so the writer has to roll back the rest itself.
  Exec(L"CREATE TRIGGER refuse_plan BEFORE INSERT ON AttendanceStatisicsDaily WHEN NEW.AttendanceDate = '2024-06-15' "
       L"BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(SaveShiftSchedules(Save(daily_, kSchedulePersonnel, L"2024-06-01", L"2024-06-30")));
  // The replaced schedule and its rows are still there; nothing new is.
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM ShiftSchedule"), L"1");
  EXPECT_EQ(DailyRows(L"P001").size(), 31u);
  EXPECT_TRUE(DailyRows(L"P002").empty());
  EXPECT_EQ(Months(L"P001"), (std::vector<std::wstring>{L"2024-01"}));
}

TEST_F(ScheduleWriterTest, MoreThanOneBatchOfRowsIsWrittenWhole) {
  // 100,001 rows: 273 persons x 367 days gives 100,191 (two batches).
  std::vector<CString> persons;
  // One transaction around the set-up spares a commit for each of the 273 persons. SQLite does not
  // nest BEGIN, so it has to be committed before the save runs.
  Exec(L"BEGIN");
  const int department = AddDepartment(L"Batch");
  for (int i = 0; i < 273; ++i) {
    CString id;
    id.Format(L"B%04d", i);
    AddPerson(id.str(), L"Batch", department);
    persons.push_back(id);
  }
  Exec(L"COMMIT");
  // The range is the 366 days of the leap year plus 1 January 2025, which makes 367 days. That
  // single extra day also brings in a thirteenth month for each person.
  ASSERT_TRUE(SaveShiftSchedules(Save(weekly_, kSchedulePersonnel, L"2024-01-01", L"2025-01-01", persons)));
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM AttendanceStatisicsDaily"), L"100191");
  EXPECT_EQ(Scalar(L"SELECT count(*) FROM AttendanceStatisicsMonthly"), std::to_wstring(273 * 13));
}

}  // namespace
