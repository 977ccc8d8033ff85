/*
 * Checks the shift schedule store, which ties a person to a shift for a range of days. SetUp
 * stores four schedules for three persons, one ID holding an apostrophe and one department a
 * percent sign, and the tests list, count and delete them. Calls on lists go through
 * CShiftScheduleManager and must take effect as a whole; a few single-row calls use CShiftSchedule
 * directly to show how their results differ. FailWhen and an impossible date provoke the failures.
 */
#include <gtest/gtest.h>

#include "data/attendance/ShiftSchedule.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// Zeroes the time of day and does not check the date, so a test can also build a day that does not
// exist.
SYSTEMTIME Date(int year, int month, int day) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  return st;
}

// Shift 1 is the default shift named Normal, which is present without being inserted here. The
// period is March 2024 unless a test changes it.
ShiftScheduleInfo Schedule(const wchar_t* perId, int type, int shiftId = 1) {
  ShiftScheduleInfo info;
  info.PerID = perId;
  info.Type = type;
  info.ShiftID = shiftId;
  info.ValidTimeStart = Date(2024, 3, 1);
  info.ValidTimeEnd = Date(2024, 3, 31);
  return info;
}

// A person with two schedules appears twice, so the result shows the number of rows as well as
// their order.
std::vector<std::wstring> PerIDs(const std::list<ShiftScheduleListInfo>& rows) {
  std::vector<std::wstring> ids;
  for (const auto& row : rows) ids.push_back(row.PerID.str());
  return ids;
}

class ShiftScheduleTest : public AttendanceStoreTest {
 protected:
  void SetUp() override {
    AttendanceStoreTest::SetUp();
    const int sales = AddDepartment(L"Sales");
    const int support = AddDepartment(L"Support 100%");
    AddPerson(L"P1", L"Ann", sales);
    AddPerson(L"P'2", L"Bob", support);
    AddPerson(L"P3", L"Cid", sales);
    // The order matters: lists return the newest row first, so the tests expect P3, P'2, P'2, P1,
    // with the temporary schedule of P'2 ahead of the personnel one.
    const std::list<ShiftScheduleInfo> schedules = {
        Schedule(L"P1", kSchedulePersonnel), Schedule(L"P'2", kSchedulePersonnel), Schedule(L"P'2", kScheduleTemporary),
        Schedule(L"P3", kSchedulePersonnel)};
    // If this fails, the test body is not run, so the counts below can rely on four rows.
    ASSERT_TRUE(store->InsertShiftScheduleList(&schedules));
  }
  CShiftScheduleManager* store = CShiftScheduleManager::GetInstance();
};

TEST_F(ShiftScheduleTest, ListAndCountAgreeForEverySearch) {
  // The search covers person name, personnel ID and department name. "%" must find only the
  // department "Support 100%", and "_" nothing at all; as wildcards both would return all four
  // rows.
  const struct {
    const wchar_t* search;
    std::vector<std::wstring> perIds;
  } cases[] = {
      {L"", {L"P3", L"P'2", L"P'2", L"P1"}},
      {L"Sales", {L"P3", L"P1"}},  // department name only
      {L"bob", {L"P'2", L"P'2"}},
      {L"'", {L"P'2", L"P'2"}},
      {L"%", {L"P'2", L"P'2"}},  // the department's own percent sign
      {L"_", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PerIDs(store->GetShiftScheduleList(0, 0, c.search)), c.perIds) << CString(c.search).ToUtf8();
    EXPECT_EQ(store->GetShiftScheduleCount(c.search), static_cast<int>(c.perIds.size()));
  }
  // Skips P3 and takes the next two rows.
  EXPECT_EQ(PerIDs(store->GetShiftScheduleList(1, 2, L"")), (std::vector<std::wstring>{L"P'2", L"P'2"}));
}

TEST_F(ShiftScheduleTest, RowsCarryPersonShiftAndPeriods) {
  const auto rows = store->GetShiftSchedulesByPerID(L"P'2");
  ASSERT_EQ(rows.size(), 2u);
  const ShiftScheduleListInfo& row = rows.front();
  EXPECT_EQ(row.Type, kScheduleTemporary);
  EXPECT_EQ(row.PersonnelName, L"Bob");
  EXPECT_EQ(row.DepartmentName, L"Support 100%");
  EXPECT_EQ(row.ShiftName, L"Normal");
  EXPECT_EQ(row.CycleType, 1);
  EXPECT_EQ(row.CycleTimes, 1);
  EXPECT_EQ(row.ValidTimeStart.wYear, 2024);
  EXPECT_EQ(row.ValidTimeStart.wMonth, 3);
  EXPECT_EQ(row.ValidTimeStart.wDay, 1);
  EXPECT_EQ(row.ValidTimeEnd.wDay, 31);
  // The fields are unsigned, so the sum is zero only if each of them is.
  EXPECT_EQ(row.ValidTimeStart.wHour + row.ValidTimeStart.wMinute + row.ValidTimeStart.wMilliseconds, 0);
  // The default shift has several cycle rows, one for each of its days, but the period they share
  // is listed once.
  ASSERT_EQ(row.TimeTables.size(), 1u);
  EXPECT_EQ(row.TimeTables[0].Name, L"Normal");
  // Reads the columns as stored: days are kept as plain yyyy-mm-dd text without a time.
  EXPECT_EQ(
      Scalar(L"SELECT ValidTimeStart || '..' || ValidTimeEnd FROM ShiftSchedule WHERE ID = " + std::to_wstring(row.ID)),
      L"2024-03-01..2024-03-31");
}

TEST_F(ShiftScheduleTest, SchedulesOfMissingPersonsAreNotListed) {
  Exec(L"DELETE FROM User WHERE PersonnelID = 'P3'");
  // Three of the four schedules are left in the list, and the count must agree with it.
  EXPECT_EQ(PerIDs(store->GetShiftScheduleList(0, 0, L"")), (std::vector<std::wstring>{L"P'2", L"P'2", L"P1"}));
  EXPECT_EQ(store->GetShiftScheduleCount(L""), 3);
}

// A missing day gives a zeroed date instead of an error, and the other end of the period is still
// read.
TEST_F(ShiftScheduleTest, NullDaysReadAsZero) {
  Exec(L"UPDATE ShiftSchedule SET ValidTimeStart = NULL WHERE PerID = 'P1'");
  const auto rows = store->GetShiftSchedulesByPerID(L"P1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().ValidTimeStart.wYear, 0);
  EXPECT_EQ(rows.front().ValidTimeEnd.wYear, 2024);
}

TEST_F(ShiftScheduleTest, CountsByPersonTypeAndShift) {
  // Type -1 stands for any type. The personnel ID must match in full: "P" finds nothing although
  // P1 begins with it.
  EXPECT_TRUE(store->GetShiftScheduleCountByPerID(L"P'2", -1));
  EXPECT_TRUE(store->GetShiftScheduleCountByPerID(L"P'2", kScheduleTemporary));
  EXPECT_FALSE(store->GetShiftScheduleCountByPerID(L"P1", kScheduleTemporary));
  EXPECT_FALSE(store->GetShiftScheduleCountByPerID(L"P", -1));
  EXPECT_TRUE(store->GetShiftScheduleCountByShift(1));
  EXPECT_FALSE(store->GetShiftScheduleCountByShift(2));
}

TEST_F(ShiftScheduleTest, DeletesByPersonAndFilterTouchOnlyThatPerson) {
  // A personnel ID holding an apostrophe matches exactly its own rows.
  std::list<ShiftScheduleInfo> filters(1);
  filters.front().PerID = L"P'2";
  filters.front().Type = kSchedulePersonnel;
  EXPECT_TRUE(store->DeleteShiftScheduleByFilterList(&filters));
  // P'2 had a personnel and a temporary schedule; the type in the filter removes only the first,
  // leaving 3 of 4 rows in total.
  EXPECT_EQ(Count(L"ShiftSchedule", L"PerID = 'P''2'"), 1);
  EXPECT_EQ(Count(L"ShiftSchedule"), 3);
  filters.front().Type = -1;
  EXPECT_TRUE(store->DeleteShiftScheduleByFilterList(&filters));
  EXPECT_EQ(Count(L"ShiftSchedule", L"PerID = 'P''2'"), 0);

  // A filter with no field set deletes nothing.
  std::list<ShiftScheduleInfo> empty(1);
  // With an empty personnel ID and type -1 the filter holds no condition at all. It must not turn
  // into a delete without a WHERE clause, which would empty the table.
  empty.front().Type = -1;
  EXPECT_TRUE(store->DeleteShiftScheduleByFilterList(&empty));
  // The single call reports such a filter as false, while the list call above passes over it and
  // succeeds.
  EXPECT_FALSE(CShiftSchedule::GetInstance()->DeleteShiftScheduleByFilter(&empty.front()));
  EXPECT_EQ(Count(L"ShiftSchedule"), 2);

  EXPECT_FALSE(store->DeleteShiftScheduleByPerID(L"P'2", -1));  // nothing left to delete
  EXPECT_TRUE(store->DeleteShiftScheduleByPerID(L"P1", kSchedulePersonnel));
  EXPECT_EQ(Count(L"ShiftSchedule"), 1);
}

TEST_F(ShiftScheduleTest, ListWritesAreAllOrNone) {
  FailWhen(L"ShiftSchedule", L"DELETE", L"OLD.PerID = 'P3'");
  std::list<ShiftScheduleInfo> filters(2);
  // P1 comes first and its delete is allowed, so 4 rows afterwards mean that it was restored when
  // P3 failed.
  filters.front().PerID = L"P1";
  filters.back().PerID = L"P3";
  for (auto& f : filters) f.Type = -1;
  EXPECT_FALSE(store->DeleteShiftScheduleByFilterList(&filters));
  EXPECT_EQ(Count(L"ShiftSchedule"), 4);
  EXPECT_EQ(store->DeleteShiftScheduleByVector(Ids(store->GetShiftScheduleList(0, 0, L""))), -1);
  EXPECT_EQ(Count(L"ShiftSchedule"), 4);

  // A day that is no calendar date is refused and takes the list with it.
  std::list<ShiftScheduleInfo> schedules = {Schedule(L"P1", kScheduleTemporary), Schedule(L"P3", kScheduleTemporary)};
  // 2023 is no leap year. The first schedule is valid, as its insert on its own below shows, so
  // only this one makes the list fail.
  schedules.back().ValidTimeEnd = Date(2023, 2, 29);
  EXPECT_FALSE(store->InsertShiftScheduleList(&schedules));
  EXPECT_EQ(Count(L"ShiftSchedule"), 4);
  EXPECT_EQ(CShiftSchedule::GetInstance()->InsertShiftSchedule(&schedules.back()), -1);
  EXPECT_GT(CShiftSchedule::GetInstance()->InsertShiftSchedule(&schedules.front()), 0);
  EXPECT_FALSE(store->InsertShiftScheduleList(nullptr));
}

TEST_F(ShiftScheduleTest, DeletesByID) {
  const auto ids = Ids(store->GetShiftScheduleList(0, 0, L""));
  EXPECT_TRUE(store->DeleteShiftSchedule(ids[0]));
  // Deleting an ID that is already gone counts as success, unlike the delete by person, which
  // returns false when it finds nothing.
  EXPECT_TRUE(store->DeleteShiftSchedule(ids[0]));
  EXPECT_EQ(store->DeleteShiftScheduleByVector({ids[1], ids[2]}), 0);
  EXPECT_EQ(Count(L"ShiftSchedule"), 1);
}

}  // namespace
