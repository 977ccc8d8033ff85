/*
 * Exercises the time table store against a real database: periods are written through
 * CTimeTableManager, read back through its list, ID and count calls, and compared field by field.
 * Inserting returns only a status, 0 or -1, so a test that needs a new period's ID searches the
 * list for its name first. The database already holds one shipped period, which is why row counts
 * here are one higher than the number of inserts. Triggers set up with FailWhen make the database
 * refuse a write, to show what the store then answers.
 */
#include <gtest/gtest.h>

#include "core/util/StringUtil.h"
#include "data/attendance/TimeTable.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// Gives nearly every field a value that differs from the others, so a column read into the wrong
// field shows up in a comparison. AutoDeductBreakTime is not set here; a test that depends on it
// sets it itself.
TimeTableInfo Period(const wchar_t* name, int type = 0) {
  TimeTableInfo info;
  info.Name = name;
  info.Type = type;
  info.StartWorkTime = L"08:30";
  info.EndWorkTime = L"17:30";
  info.WorkPerDay = L"08:00";
  info.ValidCheckTime = L"06:00";
  info.BreakTimeStart = L"12:00";
  info.BreakTimeEnd = L"13:00";
  info.AllowLateMinutes = 5;
  info.AllowEarlyLeaveMinutes = 10;
  info.ValidCheckTimeStart = L"06:30";
  info.ValidCheckTimeEnd = L"20:30";
  info.AllowPreFlexibleMinutes = 15;
  info.AllowAfterFlexibleMinutes = 30;
  return info;
}

std::vector<std::wstring> Names(const std::vector<TimeTableInfo>& rows) {
  std::vector<std::wstring> names;
  for (const auto& row : rows) names.push_back(row.Name.str());
  return names;
}

class TimeTableTest : public AttendanceStoreTest {
 protected:
  CTimeTableManager* store = CTimeTableManager::GetInstance();
};

TEST_F(TimeTableTest, InsertedPeriodReadsBackWithEveryField) {
  TimeTableInfo saved = Period(L"Early");
  saved.AutoDeductBreakTime = true;
  ASSERT_EQ(store->InsertTimeTable(saved), 0);
  // The search must match this period alone, so that rows[0] is the one just inserted.
  const auto rows = store->GetTimeTableList(0, 0, L"Early");
  ASSERT_EQ(rows.size(), 1u);
  TimeTableInfo read;
  ASSERT_TRUE(store->GetTimeTableByID(rows[0].ID, &read));
  EXPECT_EQ(read.Name, L"Early");
  EXPECT_EQ(read.StartWorkTime, L"08:30");
  EXPECT_EQ(read.EndWorkTime, L"17:30");
  EXPECT_EQ(read.WorkPerDay, L"08:00");
  EXPECT_EQ(read.ValidCheckTime, L"06:00");
  EXPECT_TRUE(read.AutoDeductBreakTime);
  EXPECT_EQ(read.BreakTimeStart, L"12:00");
  EXPECT_EQ(read.BreakTimeEnd, L"13:00");
  EXPECT_EQ(read.AllowLateMinutes, 5);
  EXPECT_EQ(read.AllowEarlyLeaveMinutes, 10);
  EXPECT_EQ(read.ValidCheckTimeStart, L"06:30");
  EXPECT_EQ(read.ValidCheckTimeEnd, L"20:30");
  EXPECT_EQ(read.AllowPreFlexibleMinutes, 15);
  EXPECT_EQ(read.AllowAfterFlexibleMinutes, 30);

  // The update writes the flag as the text "1"/"0"; it reads back the same.
  read.Type = 2;
  // The apostrophe would end a quoted SQL text early, so this name survives only if the update
  // binds or escapes it.
  read.Name = L"Early'late";
  EXPECT_EQ(store->UpdateTimeTable(read), 0);
  TimeTableInfo updated;
  ASSERT_TRUE(store->GetTimeTableByID(read.ID, &updated));
  EXPECT_EQ(updated.Type, 2);
  EXPECT_EQ(updated.Name, L"Early'late");
  EXPECT_TRUE(updated.AutoDeductBreakTime);
  // Turning the flag off again shows that the update really writes it; the true read above could
  // also come from the insert.
  updated.AutoDeductBreakTime = false;
  EXPECT_EQ(store->UpdateTimeTable(updated), 0);
  ASSERT_TRUE(store->GetTimeTableByID(read.ID, &updated));
  EXPECT_FALSE(updated.AutoDeductBreakTime);
}

TEST_F(TimeTableTest, NullColumnsReadAsEmptyAndZero) {
  // The row is written with plain SQL because the store's own insert offers no way to leave a
  // column NULL. The flag holds 'yes', a text other than "1", and must read as false.
  Exec(
      L"INSERT INTO TimeTable (ID, Name, BreakTimeStart, AllowLateMinutes, AutoDeductBreakTime) VALUES (7, 'N', NULL, "
      L"NULL, 'yes')");
  TimeTableInfo info;
  // These earlier values must be overwritten: a reader that skipped NULL columns would leave "was"
  // and 9 in a reused struct.
  info.BreakTimeStart = L"was";
  info.AllowLateMinutes = 9;
  ASSERT_TRUE(store->GetTimeTableByID(7, &info));
  EXPECT_EQ(info.BreakTimeStart, L"");
  EXPECT_EQ(info.AllowLateMinutes, 0);
  EXPECT_FALSE(info.AutoDeductBreakTime);
  // A null target is allowed and turns the call into a plain test of whether the ID exists.
  EXPECT_TRUE(store->GetTimeTableByID(7, nullptr));
  TimeTableInfo untouched;
  untouched.Name = L"kept";
  // With no such ID the call answers false and leaves the caller's struct as it was, so the result
  // must be checked before the fields are used.
  EXPECT_FALSE(store->GetTimeTableByID(99, &untouched));
  EXPECT_EQ(untouched.Name, L"kept");
}

TEST_F(TimeTableTest, ListPagesNewestFirstAndSearchesLiterally) {
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(store->InsertTimeTable(Period(FormatWString(L"P%02d", i).c_str())), 0);
  // A count of 0 means no limit, so the whole table comes back.
  const auto all = store->GetTimeTableList(0, 0, L"");
  ASSERT_EQ(all.size(), 31u);  // with the shipped period
  EXPECT_EQ(all.front().Name, L"P30");
  EXPECT_EQ(all.back().ID, kDefaultTimeTableID);
  // Newest first puts P30 at index 0, so offset 14 lands on P(30-14) = P16, and 14 rows reach down
  // to P03.
  const auto second = store->GetTimeTableList(14, 14, L"");
  ASSERT_EQ(second.size(), 14u);
  EXPECT_EQ(second.front().Name, L"P16");
  EXPECT_EQ(store->GetTimeTableCount(L""), 31);

  ASSERT_EQ(store->InsertTimeTable(Period(L"100% night_shift")), 0);
  // This is the decoy for the wildcard searches. If % and _ kept their LIKE meaning, "0% n" would
  // also match "100x nightXshift", and "_" would match every name that is not empty.
  ASSERT_EQ(store->InsertTimeTable(Period(L"100x nightXshift")), 0);
  ASSERT_EQ(store->InsertTimeTable(Period(L"O'Brien")), 0);
  const struct {
    const wchar_t* search;
    std::vector<std::wstring> names;
  } cases[] = {
      {L"p3", {L"P30"}},  // letters in either case
      {L"%", {L"100% night_shift"}},
      {L"_", {L"100% night_shift"}},
      {L"0% n", {L"100% night_shift"}},
      {L"'", {L"O'Brien"}},
      {L"O'B", {L"O'Brien"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(store->GetTimeTableList(0, 0, c.search)), c.names) << CString(c.search).ToUtf8();
    // The count must apply the same search rules as the list, or a pager would show the wrong
    // number of pages.
    EXPECT_EQ(store->GetTimeTableCount(c.search), static_cast<int>(c.names.size()));
  }
}

// The name count is really a yes or no answer: two periods called "Day" still give 1. The
// comparison is exact, so a trailing blank, another letter case or a % gives 0, unlike the list
// search, which ignores case and accepts part of a name.
TEST_F(TimeTableTest, NameTestComparesTheWholeName) {
  ASSERT_EQ(store->InsertTimeTable(Period(L"Day")), 0);
  ASSERT_EQ(store->InsertTimeTable(Period(L"Day")), 0);
  EXPECT_EQ(store->GetTimeTableCountByName(L"Day"), 1);
  EXPECT_EQ(store->GetTimeTableCountByName(L"Day "), 0);
  EXPECT_EQ(store->GetTimeTableCountByName(L"day"), 0);
  EXPECT_EQ(store->GetTimeTableCountByName(L"D%"), 0);
}

TEST_F(TimeTableTest, UpdateOfADeletedPeriodFails) {
  ASSERT_EQ(store->InsertTimeTable(Period(L"Gone")), 0);
  TimeTableInfo info = store->GetTimeTableList(0, 1, L"Gone").front();
  EXPECT_EQ(store->DeleteTimeTable(info.ID), 0);
  // The update reports a row that is no longer there, while the second delete below accepts the
  // same situation.
  EXPECT_EQ(store->UpdateTimeTable(info), -1);
  EXPECT_EQ(store->DeleteTimeTable(info.ID), 0);  // nothing left to delete is no failure
}

TEST_F(TimeTableTest, BatchDeleteIsAllOrNone) {
  for (const wchar_t* name : {L"A", L"B", L"C"}) ASSERT_EQ(store->InsertTimeTable(Period(name)), 0);
  EXPECT_EQ(store->DeleteTimeTableByVector({}), 0);
  // Three inserts plus the shipped period make 4; the empty list deleted nothing.
  EXPECT_EQ(Count(L"TimeTable"), 4);
  // Only the row named C is refused. The other three could be deleted, so a count that stays at 4
  // shows that they were kept or put back.
  FailWhen(L"TimeTable", L"DELETE", L"OLD.Name = 'C'");
  const auto ids = Ids(store->GetTimeTableList(0, 0, L""));
  EXPECT_EQ(store->DeleteTimeTableByVector(ids), -1);
  EXPECT_EQ(Count(L"TimeTable"), 4);
  Exec(L"DROP TRIGGER fail_TimeTable_DELETE");
  // With the trigger gone the same IDs go through, the shipped period's included, which leaves the
  // table empty.
  EXPECT_EQ(store->DeleteTimeTableByVector(ids), 0);
  EXPECT_EQ(Count(L"TimeTable"), 0);
}

TEST_F(TimeTableTest, WriteFailuresAreReported) {
  // The condition 1 is true for every row, so any insert is refused.
  FailWhen(L"TimeTable", L"INSERT", L"1");
  EXPECT_EQ(store->InsertTimeTable(Period(L"X")), -1);
  FailWhen(L"TimeTable", L"UPDATE", L"1");
  TimeTableInfo info;
  // The insert trigger is still active, so the shipped period is the one row available for the
  // failing update.
  ASSERT_TRUE(store->GetTimeTableByID(kDefaultTimeTableID, &info));
  EXPECT_EQ(store->UpdateTimeTable(info), -1);
}

TEST_F(TimeTableTest, PeriodsOfAShiftComeOnceEach) {
  ASSERT_EQ(store->InsertTimeTable(Period(L"Late")), 0);
  const int late = store->GetTimeTableList(0, 1, L"Late").front().ID;
  Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (5, 'Rota', 0, 3)");
  Exec(L"INSERT INTO Shift (ID, Name, CycleType, CycleTimes) VALUES (6, 'Empty', 0, 3)");
  // Three days with two periods each make six CycleTable rows for shift 5, but each period may
  // come back only once. The later period has the higher ID and is listed first.
  for (int day = 1; day <= 3; ++day) {
    Exec(FormatWString(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (%d, 5, 1)", day));
    Exec(FormatWString(L"INSERT INTO CycleTable (INDEXID, ShiftID, TimeTableID) VALUES (%d, 5, %d)", day, late));
  }
  const auto periods = CTimeTable::GetInstance()->GetTimeTablesOfShift(5);
  EXPECT_EQ(Ids(periods), (std::vector<int>{late, kDefaultTimeTableID}));
  // The shipped period starts at 09:00 and Period() uses 08:30, so this shows that the second
  // entry carries the shipped row's own data.
  EXPECT_EQ(periods[1].StartWorkTime, L"09:00");
  EXPECT_TRUE(CTimeTable::GetInstance()->GetTimeTablesOfShift(6).empty());
}

}  // namespace
