/*
 * Checks the shift store and the cycle rows that assign time periods to the days of a shift. A
 * shift is inserted first, and the ID returned is then used for its cycle rows, which are written
 * as a list and read back joined with their periods. The table starts with a default shift, which
 * the list tests count and the last test tries to rewrite.
 */
#include <gtest/gtest.h>

#include "data/account/StoreHelpers.h"
#include "data/attendance/Shift.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// The ID is left unset; InsertShift takes a const record and reports the new ID only as its return
// value.
ShiftInfo MakeShift(const wchar_t* name, int type, int times) {
  ShiftInfo info;
  info.Name = name;
  info.CycleType = type;
  info.CycleTimes = times;
  return info;
}

// One cycle row: the period timeTableId applies on day index of the shift. A day with two periods
// takes two rows with the same index.
CycleTableInfo Day(int index, int shiftId, int timeTableId) {
  CycleTableInfo row;
  row.INDEXID = index;
  row.ShiftID = shiftId;
  row.TimeTableID = timeTableId;
  return row;
}

class ShiftTest : public AttendanceStoreTest {
 protected:
  CShiftManager* store = CShiftManager::GetInstance();
};

TEST_F(ShiftTest, InsertReturnsTheIDItIsFoundBy) {
  const ShiftInfo info = MakeShift(L"Two weeks", kCycleWeek, 2);
  const int id = store->InsertShift(&info);
  // The default shift is already stored, so a new one gets a higher ID.
  ASSERT_GT(id, kDefaultShiftID);
  ShiftInfo read;
  ASSERT_TRUE(store->GetShiftByID(id, &read));
  EXPECT_EQ(read.Name, L"Two weeks");
  EXPECT_EQ(read.CycleType, kCycleWeek);
  EXPECT_EQ(read.CycleTimes, 2);
  // A null record is allowed and turns the call into a test for existence.
  EXPECT_TRUE(store->GetShiftByID(id, nullptr));

  read.CycleTimes = 3;
  EXPECT_EQ(store->UpdateShift(&read), 0);
  ASSERT_TRUE(store->GetShiftByID(id, &read));
  EXPECT_EQ(read.CycleTimes, 3);
  EXPECT_EQ(store->InsertShift(nullptr), -1);
  EXPECT_EQ(store->UpdateShift(nullptr), -1);
}

TEST_F(ShiftTest, MissingShiftLeavesTheRecordAndFailsTheUpdate) {
  ShiftInfo info = MakeShift(L"kept", kCycleDay, 4);
  info.ID = 77;
  EXPECT_FALSE(store->GetShiftByID(77, &info));
  EXPECT_EQ(info.Name, L"kept");
  // An update needs an existing row, whereas both deletes below succeed with nothing to remove.
  EXPECT_EQ(store->UpdateShift(&info), -1);
  EXPECT_TRUE(store->DeleteShift(77));
  EXPECT_TRUE(store->DeleteCycleTableByShift(77));
}

TEST_F(ShiftTest, ListIsAscendingAndMatchesLiterally) {
  for (const wchar_t* name : {L"Night", L"night_2", L"Nightly", L"50% day"}) {
    const ShiftInfo info = MakeShift(name, kCycleDay, 1);
    ASSERT_GT(store->InsertShift(&info), 0);
  }
  const auto all = store->GetShiftList(L"");
  // Four inserted shifts plus the default one, which comes first because the list runs by
  // ascending ID.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().ID, kDefaultShiftID);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].ID, all[i].ID);
  // Matches Night, night_2 and Nightly, so case is ignored and part of a name is enough. The name
  // test further down wants the full name, down to a trailing space.
  EXPECT_EQ(store->GetShiftList(L"NIGHT").size(), 3u);
  ASSERT_EQ(store->GetShiftList(L"_").size(), 1u);
  EXPECT_EQ(store->GetShiftList(L"_").front().Name, L"night_2");
  EXPECT_EQ(store->GetShiftList(L"%").size(), 1u);
  EXPECT_TRUE(store->GetShiftCountByName(L"Night"));
  EXPECT_FALSE(store->GetShiftCountByName(L"Night "));
}

TEST_F(ShiftTest, CycleRowsCarryTheirPeriods) {
  Exec(L"INSERT INTO TimeTable (ID, Name, StartWorkTime) VALUES (2, 'Late', '13:00')");
  Exec(L"INSERT INTO TimeTable (ID, Name) VALUES (3, 'Removed')");
  const ShiftInfo info = MakeShift(L"Rota", kCycleDay, 2);
  const int id = store->InsertShift(&info);
  // Given out of order on purpose: the read must sort them by day. The row for period 3 is valid
  // now and loses its period with the delete below.
  const std::list<CycleTableInfo> rows = {Day(2, id, 2), Day(1, id, 1), Day(1, id, 2), Day(2, id, 3)};
  ASSERT_TRUE(store->InsertCycleTable(&rows));
  Exec(L"DELETE FROM TimeTable WHERE ID = 3");

  const auto read = store->GetShiftTimeTables(id);
  ASSERT_EQ(read.size(), 3u);  // the row of the deleted period is left out
  auto it = read.begin();
  EXPECT_EQ(it->INDEXID, 1);
  EXPECT_EQ(it->TimeTable.Name, L"Normal");
  ++it;
  EXPECT_EQ(it->INDEXID, 1);  // two periods on one day
  EXPECT_EQ(it->TimeTable.ID, 2);
  EXPECT_EQ(it->TimeTable.StartWorkTime, L"13:00");
  ++it;
  EXPECT_EQ(it->INDEXID, 2);
  EXPECT_EQ(it->ShiftID, id);
  EXPECT_TRUE(store->GetCycleTableCountByTimeTable(2));
  EXPECT_FALSE(store->GetCycleTableCountByTimeTable(9));
}

TEST_F(ShiftTest, CycleRowsAreWrittenAllOrNone) {
  const std::list<CycleTableInfo> none;
  EXPECT_TRUE(store->InsertCycleTable(&none));
  EXPECT_FALSE(store->InsertCycleTable(nullptr));
  FailWhen(L"CycleTable", L"INSERT", L"NEW.INDEXID = 3");
  // Rows 1 and 2 can be written before row 3 fails, so a count of 0 shows that they were taken
  // back.
  const std::list<CycleTableInfo> rows = {Day(1, 9, 1), Day(2, 9, 1), Day(3, 9, 1)};
  EXPECT_FALSE(store->InsertCycleTable(&rows));
  EXPECT_EQ(Count(L"CycleTable", L"ShiftID = 9"), 0);

  // A rewrite inside the caller's savepoint keeps the old rows when it
  // fails.
  const bool rewritten = orvo::store::RunInSavepoint([&] {
    if (!store->DeleteCycleTableByShift(kDefaultShiftID)) throw 1;
    // The trigger from above is still in place, so the row for day 3 fails after the old rows were
    // deleted. The exception then undoes the outer savepoint, which brings back the default
    // shift's 5 rows.
    const std::list<CycleTableInfo> week = {Day(1, kDefaultShiftID, 1), Day(3, kDefaultShiftID, 1)};
    if (!store->InsertCycleTable(&week)) throw 1;
  });
  EXPECT_FALSE(rewritten);
  EXPECT_EQ(Count(L"CycleTable", L"ShiftID = 1"), 5);
}

}  // namespace
