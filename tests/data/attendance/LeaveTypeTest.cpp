/*
 * Checks the leave type store, whose table starts with three presets beside which the tests insert
 * their own types. The tests cover the list with and without presets, the refused writes, the
 * question whether a type is used by a leave, and the batch delete. Leaves for the usage test are
 * inserted by SQL, without a person behind them.
 */
#include <gtest/gtest.h>

#include "data/attendance/LeaveType.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// Keeps the order of the rows, so comparisons with it check sorting as well as content.
std::vector<std::wstring> Names(const std::list<LeaveTypeInfo>& rows) {
  std::vector<std::wstring> names;
  for (const auto& row : rows) names.push_back(row.Name.str());
  return names;
}

class LeaveTypeTest : public AttendanceStoreTest {
 protected:
  CLeaveTypeManager* store = CLeaveTypeManager::GetInstance();
};

// The last argument of GetLeaveTypeList hides the presets when true. Rows come newest first, so
// the presets with their lower IDs follow the inserted types.
TEST_F(LeaveTypeTest, PresetsAreHiddenOnlyWhenAsked) {
  const int ill = store->InsertLeaveType(L"Child ill");
  const int trip = store->InsertLeaveType(L"Business_trip");
  ASSERT_GT(trip, ill);
  EXPECT_EQ(Names(store->GetLeaveTypeList(0, 0, L"", true)),
            (std::vector<std::wstring>{L"Business_trip", L"Child ill"}));
  EXPECT_EQ(
      Names(store->GetLeaveTypeList(0, 0, L"", false)),
      (std::vector<std::wstring>{L"Business_trip", L"Child ill", L"Personal Leave", L"Annual Leave", L"Sick Leave"}));
  EXPECT_EQ(Names(store->GetLeaveTypeList(1, 2, L"", false)),
            (std::vector<std::wstring>{L"Child ill", L"Personal Leave"}));
  // "leave" occurs only in the names of presets, so hiding them leaves an empty result; the search
  // ignores case.
  EXPECT_EQ(Names(store->GetLeaveTypeList(0, 0, L"leave", true)), (std::vector<std::wstring>{}));
  EXPECT_EQ(Names(store->GetLeaveTypeList(0, 0, L"_", false)), (std::vector<std::wstring>{L"Business_trip"}));
  const auto presets = store->GetLeaveTypeList(0, 0, L"leave", false);
  ASSERT_EQ(presets.size(), 3u);
  for (const auto& p : presets) EXPECT_TRUE(p.Preset);

  // Only the text "1" marks a preset.
  Exec(L"UPDATE LeaveType SET Preset = 'yes' WHERE Name = 'Sick Leave'");
  LeaveTypeInfo info;
  ASSERT_TRUE(store->GetLeaveTypeByID(1, &info));
  EXPECT_EQ(info.Name, L"Sick Leave");
  EXPECT_FALSE(info.Preset);
}

TEST_F(LeaveTypeTest, WritesAndTheirRefusals) {
  EXPECT_EQ(store->InsertLeaveType(L""), -1);
  const int id = store->InsertLeaveType(L"Study");
  ASSERT_GT(id, 0);
  EXPECT_EQ(store->GetLeaveTypeList(0, 1, L"", false).front().ID, id);
  EXPECT_TRUE(store->GetLeaveTypeCountByName(L"Study"));
  EXPECT_FALSE(store->GetLeaveTypeCountByName(L"Stud"));
  EXPECT_TRUE(store->UpdateLeaveType(id, L"Studies"));
  EXPECT_FALSE(store->UpdateLeaveType(id, L""));
  // No row has ID 999, and an update that changes nothing is reported as failure. The repeated
  // delete below still succeeds.
  EXPECT_FALSE(store->UpdateLeaveType(999, L"Other"));
  EXPECT_TRUE(store->DeleteLeaveType(id));
  EXPECT_TRUE(store->DeleteLeaveType(id));
  LeaveTypeInfo untouched;
  untouched.Name = L"kept";
  EXPECT_FALSE(store->GetLeaveTypeByID(static_cast<unsigned>(id), &untouched));
  EXPECT_EQ(untouched.Name, L"kept");
}

TEST_F(LeaveTypeTest, TypesInUse) {
  Exec(L"INSERT INTO Leave (PerID, Type, StartTime, EndTime) VALUES ('P1', 2, '2024-03-01 09:00', '2024-03-01 18:00')");
  EXPECT_TRUE(store->GetLeaveCountByType(2));
  EXPECT_FALSE(store->GetLeaveCountByType(3));
  // One used type among those given is enough, and an empty list counts as unused.
  EXPECT_TRUE(store->GetLeaveCountByTypes({3, 2}));
  EXPECT_FALSE(store->GetLeaveCountByTypes({1, 3}));
  EXPECT_FALSE(store->GetLeaveCountByTypes({}));
}

TEST_F(LeaveTypeTest, BatchDeleteIsAllOrNone) {
  const int a = store->InsertLeaveType(L"A");
  const int b = store->InsertLeaveType(L"B");
  FailWhen(L"LeaveType", L"DELETE", L"OLD.Name = 'B'");
  EXPECT_FALSE(store->DeleteLeaveTypeByVector({a, b}));
  // Three presets plus A and B make 5. A is free to go, yet it must be kept when B fails.
  EXPECT_EQ(Count(L"LeaveType"), 5);
  EXPECT_TRUE(store->DeleteLeaveTypeByVector({a}));
  EXPECT_EQ(Count(L"LeaveType"), 4);
}

}  // namespace
