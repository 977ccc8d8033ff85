/*
 * Checks how attendance plans are computed and stored: which place in a shift's cycle a date falls
 * on, how daily and monthly plan rows are inserted and deleted, and which time tables apply to a
 * person on a day. The cycle index links these parts, since a schedule's start date and the
 * shift's cycle give the index, daily rows store it, and CycleTable maps it to time tables. Person
 * IDs with a quote in them run through the store tests to show that such texts reach the database
 * unchanged. Triggers from the fixture make single statements fail, so the tests can see that a
 * list of rows is written, deleted or restamped completely or not at all.
 */
#include <gtest/gtest.h>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/ShiftSchedule.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

TEST(CycleIndex, DaysOfDayWeekAndMonthCycles) {
  // Type 0 counts days from the start: with length 3, 4 March is 3 days after 1 March, and 3 mod 3
  // + 1 gives 1. Type 1 counts calendar weeks from Monday, seven places each, so Monday of the
  // second week is 7 + 1 = 8. Type 2 gives every month 31 places whatever its length, so 3
  // February in a cycle begun in January is 31 + 3 = 34. One day, week or month before the start
  // still gets an index from the end of the cycle; two before gives 0.
  const struct {
    int type;
    int length;
    const wchar_t* date;
    const wchar_t* start;
    int index;
  } cases[] = {
      // Three days from 1 March 2024 (a leap year).
      {0, 3, L"2024-03-01", L"2024-03-01", 1},
      {0, 3, L"2024-03-02", L"2024-03-01", 2},
      {0, 3, L"2024-03-03", L"2024-03-01", 3},
      {0, 3, L"2024-03-04", L"2024-03-01", 1},
      {0, 3, L"2024-02-29", L"2024-03-01", 3},  // the day before the start
      {0, 3, L"2024-02-28", L"2024-03-01", 0},
      // Across month ends and 29 February.
      {0, 3, L"2024-01-31", L"2024-01-30", 2},
      {0, 3, L"2024-02-01", L"2024-01-30", 3},
      {0, 3, L"2024-02-29", L"2024-01-30", 1},
      {0, 3, L"2024-03-01", L"2024-01-30", 2},
      {0, 7, L"2025-01-01", L"2024-12-31", 2},
      // Two weeks from Wednesday 6 March 2024.
      {1, 2, L"2024-03-06", L"2024-03-06", 3},
      {1, 2, L"2024-03-10", L"2024-03-06", 7},
      {1, 2, L"2024-03-11", L"2024-03-06", 8},
      {1, 2, L"2024-03-17", L"2024-03-06", 14},
      {1, 2, L"2024-03-18", L"2024-03-06", 1},
      {1, 2, L"2024-03-04", L"2024-03-06", 1},   // the start's week, before the start
      {1, 2, L"2024-03-03", L"2024-03-06", 14},  // the week before
      {1, 2, L"2024-02-26", L"2024-03-06", 8},
      {1, 2, L"2024-02-25", L"2024-03-06", 0},
      {1, 1, L"2024-01-01", L"2023-12-28", 1},  // over New Year
      // Two months from 15 January 2024.
      {2, 2, L"2024-01-20", L"2024-01-15", 20},
      {2, 2, L"2024-01-01", L"2024-01-15", 1},
      {2, 2, L"2024-02-03", L"2024-01-15", 34},
      {2, 2, L"2024-02-29", L"2024-01-15", 60},
      {2, 2, L"2024-03-31", L"2024-01-15", 31},
      {2, 2, L"2023-12-31", L"2024-01-15", 62},  // the month before
      {2, 2, L"2023-11-30", L"2024-01-15", 0},
      {2, 1, L"2024-04-30", L"2024-01-15", 30},
      {2, 1, L"2024-05-31", L"2024-01-15", 31},
      // No index.
      {0, 0, L"2024-03-01", L"2024-03-01", 0},
      {1, -2, L"2024-03-01", L"2024-03-01", 0},
      {3, 2, L"2024-03-01", L"2024-03-01", 0},
      {0, 3, L"2024-13-01", L"2024-03-01", 0},
      {0, 3, L"2024-03-01", L"", 0},
  };
  for (const auto& c : cases) {
    // Index 0 means that the date has no place in the cycle. Real places start at 1, and that is
    // also what a bad length, an unknown type or an unreadable date produces.
    EXPECT_EQ(CycleIndexOfDate(c.type, c.length, c.date, c.start), c.index)
        << c.type << "/" << c.length << " " << CString(c.date).ToUtf8() << " from " << CString(c.start).ToUtf8();
  }
  // The manager's method has to agree with the free function; this is the Monday of the second
  // week from the table above.
  EXPECT_EQ(CAttendanceStatisticsManager::GetInstance()->GetCycleTableIndex(1, 2, L"2024-03-11", L"2024-03-06"), 8);
}

// The type defaults to 0, the regular schedule; tests pass 1 for a temporary one.
DailyPlanInfo Plan(const wchar_t* perId, const wchar_t* date, int shiftId, int index, int type = 0) {
  DailyPlanInfo row;
  row.PerID = perId;
  row.AttendanceDate = date;
  row.ShiftID = shiftId;
  row.CycleTableIndexID = index;
  row.ScheduleType = type;
  return row;
}

// Serves both as a row to insert and as a delete filter, where an empty person leaves that field
// open.
MonthlyPlanInfo Month(const wchar_t* perId, const wchar_t* month) {
  MonthlyPlanInfo row;
  row.PerID = perId;
  row.AttendanceMonth = month;
  return row;
}

class PlanRowTest : public AttendanceStoreTest {
 protected:
  // "PerID|date|type|shift|index" of every daily row, by person and date.
  static std::vector<std::wstring> DailyRows() {
    // SQL joins the fields of a row into one text, so a whole table can be compared as a list. The
    // sorting makes the result independent of the order of insertion.
    std::vector<std::wstring> rows;
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
        L"SELECT PerID || '|' || AttendanceDate || '|' || ScheduleType || '|' || ShiftID || '|' || CycleTableIndexID "
        L"FROM AttendanceStatisicsDaily ORDER BY PerID, AttendanceDate, ScheduleType");
    for (; !q.IsEof(); q.NextRow()) rows.push_back(RowText(q, 0).str());
    return rows;
  }
  // A schedule row, bypassing the store.
  static void AddSchedule(const wchar_t* perId, int shiftId, int type, const wchar_t* start, const wchar_t* end) {
    // Writes the row directly, so a test can set up any combination of shift, type and dates
    // without going through the schedule manager.
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        L"INSERT INTO ShiftSchedule (PerID, ShiftID, Type, ValidTimeStart, ValidTimeEnd) VALUES (?, ?, ?, ?, ?)");
    st.BindText(1, perId);
    st.BindInt(2, shiftId);
    st.BindInt(3, type);
    st.BindText(4, start);
    st.BindText(5, end);
    st.ExecuteDML();
  }
  CAttendanceStatisticsManager* store = CAttendanceStatisticsManager::GetInstance();
};

TEST_F(PlanRowTest, DailyRowsInsertAllOrNoneAndSkipTheSameDayTwice) {
  const std::vector<DailyPlanInfo> none;
  // An empty list counts as success with nothing to do, while a null pointer is an error.
  EXPECT_EQ(store->InsertDailyStatisticsList(&none), 0);
  EXPECT_EQ(store->InsertDailyStatisticsList(nullptr), -1);
  // The third row repeats person, day and type with another shift. It is skipped without an error,
  // and the row stored first stays, which is why shift 1 with index 5 is expected.
  const std::vector<DailyPlanInfo> rows = {Plan(L"O'Neil", L"2024-03-01", 1, 5),
                                           Plan(L"O'Neil", L"2024-03-01", 1, 5, 1),
                                           Plan(L"O'Neil", L"2024-03-01", 2, 1)};  // same day and type again
  EXPECT_EQ(store->InsertDailyStatisticsList(&rows), 0);
  EXPECT_EQ(DailyRows(), (std::vector<std::wstring>{L"O'Neil|2024-03-01|0|1|5", L"O'Neil|2024-03-01|1|1|5"}));

  // Only the second of the two new rows fails. The count staying at 2 shows that the row for 2
  // March was taken back as well.
  FailWhen(L"AttendanceStatisicsDaily", L"INSERT", L"NEW.AttendanceDate = '2024-03-03'");
  const std::vector<DailyPlanInfo> more = {Plan(L"X", L"2024-03-02", 1, 6), Plan(L"X", L"2024-03-03", 1, 7)};
  EXPECT_EQ(store->InsertDailyStatisticsList(&more), -1);
  EXPECT_EQ(DailyRows().size(), 2u);
}

TEST_F(PlanRowTest, DailyDeletesByFilter) {
  const std::vector<DailyPlanInfo> rows = {Plan(L"A'1", L"2024-03-01", 1, 5), Plan(L"A'1", L"2024-03-01", 1, 5, 1),
                                           Plan(L"A'1", L"2024-03-02", 1, 6), Plan(L"B", L"2024-03-01", 1, 5)};
  ASSERT_EQ(store->InsertDailyStatisticsList(&rows), 0);

  // A filter that names neither person nor date would reach the plans of everyone, so it is
  // refused with -1 and nothing is deleted.
  DailyPlanInfo typeOnly;
  typeOnly.ScheduleType = 1;
  EXPECT_EQ(store->DeleteDailyStatisticsByFilter(typeOnly), -1);
  EXPECT_EQ(DailyRows().size(), 4u);

  DailyPlanInfo day;
  day.PerID = L"A'1";
  day.AttendanceDate = L"2024-03-01";
  day.ScheduleType = -1;  // both types
  EXPECT_EQ(store->DeleteDailyStatisticsByFilter(day), 0);
  EXPECT_EQ(DailyRows(), (std::vector<std::wstring>{L"A'1|2024-03-02|0|1|6", L"B|2024-03-01|0|1|5"}));

  // A list skips the empty filter and rolls back on a failure.
  DailyPlanInfo person;
  person.PerID = L"A'1";
  DailyPlanInfo other;
  other.PerID = L"B";
  // The first filter is skipped, the second deletes the remaining row of A'1, and the third hits
  // the trigger. Both rows must still be there afterwards, so the deletion that had worked is
  // undone too.
  const std::vector<DailyPlanInfo> filters = {typeOnly, person, other};
  FailWhen(L"AttendanceStatisicsDaily", L"DELETE", L"OLD.PerID = 'B'");
  EXPECT_EQ(store->DeleteDailyStatisticsByFilterList(&filters), -1);
  EXPECT_EQ(DailyRows().size(), 2u);
  // The name is the one FailWhen builds from the table and the operation.
  Exec(L"DROP TRIGGER fail_AttendanceStatisicsDaily_DELETE");
  EXPECT_EQ(store->DeleteDailyStatisticsByFilterList(&filters), 0);
  EXPECT_TRUE(DailyRows().empty());

  // Deleting by person reports -1 when no row matched, so this result doesn't always mean that the
  // database failed.
  EXPECT_EQ(store->DeleteDailyStatisticsByPerID(L"A'1"), -1);  // nothing left
  ASSERT_EQ(store->InsertDailyStatisticsList(&rows), 0);
  EXPECT_EQ(store->DeleteDailyStatisticsByPerID(L"A'1"), 0);
  EXPECT_EQ(DailyRows().size(), 1u);
}

TEST_F(PlanRowTest, MonthlyRows) {
  // One of the four rows repeats person and month. The insert still returns 0, and three rows are
  // stored.
  const std::vector<MonthlyPlanInfo> rows = {Month(L"A'1", L"2024-03"), Month(L"A'1", L"2024-04"),
                                             Month(L"A'1", L"2024-03"), Month(L"B", L"2024-03")};
  EXPECT_EQ(store->InsertMonthlyStatisticsList(&rows), 0);
  EXPECT_EQ(Count(L"AttendanceStatisicsMonthly"), 3);
  EXPECT_TRUE(store->IsMonthlyStatisticsExist(L"A'1", L"2024-03"));
  // Months are compared as text, so 2024-3 is not the same as 2024-03, and a person ID has to
  // match in full.
  EXPECT_FALSE(store->IsMonthlyStatisticsExist(L"A'1", L"2024-3"));
  EXPECT_FALSE(store->IsMonthlyStatisticsExist(L"A", L"2024-03"));

  EXPECT_EQ(store->DeleteMonthlyStatisticsByFilter(MonthlyPlanInfo{}), -1);  // would match every row
  EXPECT_EQ(Count(L"AttendanceStatisicsMonthly"), 3);
  EXPECT_EQ(store->DeleteMonthlyStatisticsByFilter(Month(L"A'1", L"2024-04")), 0);
  EXPECT_EQ(Count(L"AttendanceStatisicsMonthly"), 2);

  // The second filter gives only a month and so covers both A'1 and B. With the trigger refusing
  // B, the row of A'1 has to survive as well.
  const std::vector<MonthlyPlanInfo> filters = {MonthlyPlanInfo{}, Month(L"", L"2024-03")};
  FailWhen(L"AttendanceStatisicsMonthly", L"DELETE", L"OLD.PerID = 'B'");
  EXPECT_EQ(store->DeleteMonthlyStatisticsByFilterList(&filters), -1);
  EXPECT_EQ(Count(L"AttendanceStatisicsMonthly"), 2);
  Exec(L"DROP TRIGGER fail_AttendanceStatisicsMonthly_DELETE");
  EXPECT_EQ(store->DeleteMonthlyStatisticsByPerID(L"B"), 0);
  EXPECT_EQ(store->DeleteMonthlyStatisticsByPerID(L"B"), -1);
  EXPECT_EQ(store->DeleteMonthlyStatisticsByFilterList(&filters), 0);
  EXPECT_EQ(Count(L"AttendanceStatisicsMonthly"), 0);
}

TEST_F(PlanRowTest, ShiftCycle) {
  ShiftCycleInfo cycle;
  EXPECT_EQ(store->GetShiftCycle(&cycle, 1), 0);
  EXPECT_EQ(cycle.CycleType, 1);
  EXPECT_EQ(cycle.CycleTimes, 1);
  // The value 7 is a marker: an unknown shift also returns 0 and leaves the structure untouched,
  // so a caller can't tell from the result whether the shift was found.
  cycle.CycleType = 7;
  EXPECT_EQ(store->GetShiftCycle(&cycle, 99), 0);
  EXPECT_EQ(cycle.CycleType, 7);
}

TEST_F(PlanRowTest, RestampCountsEachRowFromItsOwnSchedule) {
  Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (5, 'Rota', 0, 3)");
  AddSchedule(L"A'1", 5, 0, L"2024-03-01", L"2024-03-31");
  AddSchedule(L"B", 5, 0, L"2024-03-02", L"2024-03-31");
  AddSchedule(L"B", 5, 1, L"2024-03-05", L"2024-03-05");  // B's temporary day counts from its own start
  // Rows written under a cycle of 2 days.
  std::vector<DailyPlanInfo> rows;
  // Under a cycle of 2 days these rows get 2 and 1 for A'1 and 1 and 2 for B. Each of the four
  // differs from its value under 3 days, so a row the update missed would be noticed.
  for (const wchar_t* date : {L"2024-03-04", L"2024-03-05"}) {
    rows.push_back(Plan(L"A'1", date, 5, CycleIndexOfDate(0, 2, date, L"2024-03-01")));
    rows.push_back(Plan(L"B", date, 5, CycleIndexOfDate(0, 2, date, L"2024-03-02")));
  }
  rows.push_back(Plan(L"B", L"2024-03-05", 5, 9, 1));
  rows.push_back(Plan(L"C", L"2024-03-05", 5, 9));    // no schedule: keeps its index
  rows.push_back(Plan(L"A'1", L"2024-03-06", 1, 3));  // another shift: untouched
  ASSERT_EQ(store->InsertDailyStatisticsList(&rows), 0);

  // The arguments are the shift, the new length and the cycle type. For 4 March, A'1 counts 3 days
  // from 1 March and gets 1, while B counts 2 days from 2 March and gets 3. B's temporary row
  // starts on its own day and therefore gets 1.
  EXPECT_EQ(store->UpdateCycleTableIndexByShift(5, 3, 0), 0);
  EXPECT_EQ(DailyRows(),
            (std::vector<std::wstring>{L"A'1|2024-03-04|0|5|1", L"A'1|2024-03-05|0|5|2", L"A'1|2024-03-06|0|1|3",
                                       L"B|2024-03-04|0|5|3", L"B|2024-03-05|0|5|1", L"B|2024-03-05|1|5|1",
                                       L"C|2024-03-05|0|5|9"}));

  FailWhen(L"AttendanceStatisicsDaily", L"UPDATE", L"NEW.PerID = 'B'");
  // With 2 days, the row of A'1 for 5 March would become 4 mod 2 + 1 = 1. It still reads 2 below,
  // so the failure on B's rows also undid the changes to A'1.
  EXPECT_EQ(store->UpdateCycleTableIndexByShift(5, 2, 0), -1);
  EXPECT_EQ(ScalarInt(L"SELECT CycleTableIndexID FROM AttendanceStatisicsDaily WHERE PerID = 'A''1' AND "
                      L"AttendanceDate = '2024-03-05'"),
            2);
}

class PersonDayPeriodsTest : public PlanRowTest {
 protected:
  void SetUp() override {
    PlanRowTest::SetUp();
    // AllowLateMinutes is 9 here so that the later check for 0 shows the lookup leaves this column
    // out.
    Exec(
        L"INSERT INTO TimeTable (ID, Name, StartWorkTime, EndWorkTime, ValidCheckTimeStart, "
        L"AllowPreFlexibleMinutes, AllowLateMinutes) VALUES (2, 'Early', '06:00', '14:00', '05:00', 15, 9)");
    Exec(L"INSERT INTO TimeTable (ID, Name, StartWorkTime, EndWorkTime) VALUES (3, 'Late', '14:00', '22:00')");
    // One shift for each cycle type, plus one of length 0, for which no date has an index.
    Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (10, 'Three days', 0, 3)");
    Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (11, 'Two weeks', 1, 2)");
    Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (12, 'Month', 2, 1)");
    Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (13, 'Broken', 0, 0)");
    const wchar_t* cycle = L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES ";
    // Index 1 lists Late before Early, against the order of both their IDs and their start times,
    // so only the order of entry can explain the expected result. Index 2 is left without an
    // entry.
    Exec(std::wstring(cycle) + L"(1, 10, 3), (1, 10, 2), (3, 10, 1)");
    // Places 7 and 8 are the Sunday of the first week and the Monday of the second, where a
    // mistake in the week boundary would show.
    Exec(std::wstring(cycle) + L"(7, 11, 2), (8, 11, 3), (1, 11, 1)");
    // Shift 13 does have an entry for index 1, so an empty result for it comes from the cycle
    // length and not from a missing time table.
    Exec(std::wstring(cycle) + L"(31, 12, 2), (30, 12, 3), (1, 13, 1)");
  }
  std::vector<std::wstring> Periods(const wchar_t* perId, const wchar_t* date) {
    // The vector starts with one blank element. If the lookup appended to it, or left it alone
    // when nothing applies, an extra empty name would appear in the result.
    std::vector<TimeTableInfo> periods(1);  // replaced as a whole
    CShiftScheduleManager::GetInstance()->GetTimeTablesByPersonAndDate(&periods, perId, date);
    std::vector<std::wstring> names;
    for (const auto& p : periods) names.push_back(p.Name.str());
    return names;
  }
};

TEST_F(PersonDayPeriodsTest, PeriodsOfThePersonsScheduleOnTheDate) {
  AddSchedule(L"D'ay", 10, 0, L"2024-03-01", L"2024-12-31");
  AddSchedule(L"Wk", 11, 0, L"2024-03-06", L"2024-12-31");
  AddSchedule(L"Mo", 12, 0, L"2024-01-15", L"2024-12-31");
  AddSchedule(L"Br", 13, 0, L"2024-01-01", L"2024-12-31");
  // The schedule's dates are checked apart from the cycle. For D'ay, 29 February would have index
  // 3 and 1 January 2025 index 1, both with time tables, yet neither day lies within the schedule
  // and so nothing is returned.
  const struct {
    const wchar_t* perId;
    const wchar_t* date;
    std::vector<std::wstring> periods;
  } cases[] = {
      {L"D'ay", L"2024-03-01", {L"Late", L"Early"}},  // in the order placed on the day
      {L"D'ay", L"2024-03-02", {}},                   // no entry for index 2
      {L"D'ay", L"2024-03-03", {L"Normal"}},
      {L"D'ay", L"2024-03-04", {L"Late", L"Early"}},
      {L"D'ay", L"2024-02-29", {}},         // before the schedule
      {L"D'ay", L"2025-01-01", {}},         // after it
      {L"Wk", L"2024-03-10", {L"Early"}},   // Sunday of the first week: 7
      {L"Wk", L"2024-03-11", {L"Late"}},    // Monday after it: 8
      {L"Wk", L"2024-03-18", {L"Normal"}},  // Monday of the third week: 1
      {L"Mo", L"2024-03-31", {L"Early"}},
      {L"Mo", L"2024-04-30", {L"Late"}},  // a month of 30 days never reaches 31
      {L"Br", L"2024-03-01", {}},         // a cycle of length 0
      {L"Nobody", L"2024-03-01", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Periods(c.perId, c.date), c.periods) << CString(c.perId).ToUtf8() << " " << CString(c.date).ToUtf8();

  std::vector<TimeTableInfo> periods;
  // The same lookup through the other class has to give the same periods; element 1 is Early, the
  // second one placed on index 1.
  CAttendanceStatistics::GetInstance()->GetTimeTablesByPersonAndDate(&periods, L"D'ay", L"2024-03-01");
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[1].ID, 2);
  EXPECT_EQ(periods[1].StartWorkTime, L"06:00");
  EXPECT_EQ(periods[1].ValidCheckTimeStart, L"05:00");
  EXPECT_EQ(periods[1].AllowPreFlexibleMinutes, 15);
  EXPECT_EQ(periods[1].AllowLateMinutes, 0);  // not read here
}

TEST_F(PersonDayPeriodsTest, TemporaryScheduleWinsOverTheRegularOne) {
  // T gets the temporary schedule first and U the regular one first, so the order in which they
  // were stored can't be what decides.
  AddSchedule(L"T", 11, 1, L"2024-03-01", L"2024-03-31");  // temporary first
  AddSchedule(L"T", 10, 0, L"2024-03-01", L"2024-12-31");
  AddSchedule(L"U", 10, 0, L"2024-03-01", L"2024-12-31");
  AddSchedule(L"U", 11, 1, L"2024-03-11", L"2024-03-11");
  // 1 March 2024 is a Friday, so 4 March opens the second week of the temporary schedule: index 8,
  // Late. The regular schedule would have given index 1 with Late and Early.
  EXPECT_EQ(Periods(L"T", L"2024-03-04"), (std::vector<std::wstring>{L"Late"}));            // week 2, Monday
  // The temporary schedule ended on 31 March, so the regular one applies again: 33 days after its
  // start, 33 mod 3 + 1 gives index 1.
  EXPECT_EQ(Periods(L"T", L"2024-04-03"), (std::vector<std::wstring>{L"Late", L"Early"}));  // day 34 of 3
  // The temporary schedule gives index 1 of shift 11, which is Normal. By the regular one this is
  // 10 days after the start, index 2, which has no time table. Two days later it is index 1 again.
  EXPECT_EQ(Periods(L"U", L"2024-03-11"), (std::vector<std::wstring>{L"Normal"}));          // week 1, Monday
  EXPECT_EQ(Periods(L"U", L"2024-03-13"), (std::vector<std::wstring>{L"Late", L"Early"}));
}

}  // namespace
