/*
 * Checks the leave store: searched and paged lists, the leaves of a person within a time window,
 * single reads, and deletes by ID, person or batch. SetUp adds two persons whose IDs hold an
 * apostrophe and an underscore, so that quoting and wildcard errors show up in ordinary tests.
 * Leaves are built by MakeLeave, stored through Add, and compared by their start times through
 * Starts. Rows the store would refuse are inserted by SQL.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/util/StringUtil.h"
#include "data/attendance/Leave.h"
#include "tests/data/attendance/AttendanceFixture.h"

namespace {

// Fills only what a caller supplies. The person's name, the department and the type name stay
// unset, because the list queries look them up from other tables.
LeaveInfo MakeLeave(const wchar_t* perId, int type, const wchar_t* start, const wchar_t* end,
                    const wchar_t* remarks = L"") {
  LeaveInfo info;
  SafeWcscpy(info.PerID, 64, perId);
  info.Type = type;
  SafeWcscpy(info.StartTime, 24, start);
  SafeWcscpy(info.EndTime, 24, end);
  SafeWcscpy(info.Remarks, 256, remarks);
  return info;
}

// Reduces rows to their start times, so that one comparison covers both which rows came back and
// their order. This needs distinct start times within a test.
std::vector<std::wstring> Starts(const std::list<LeaveInfo>& rows) {
  std::vector<std::wstring> starts;
  for (const auto& row : rows) starts.push_back(row.StartTime);
  return starts;
}

class LeaveTest : public AttendanceStoreTest {
 protected:
  void SetUp() override {
    AttendanceStoreTest::SetUp();
    AddPerson(L"P'1", L"Ann", AddDepartment(L"Sales"));
    AddPerson(L"E_7", L"Bob", AddDepartment(L"Lab"));
  }
  // Uses EXPECT_GT because the fatal ASSERT macros can be used only in functions returning void. A
  // failed insert is therefore reported, but the test goes on with the bad ID.
  int Add(const LeaveInfo& info) {
    const int id = store->InsertLeave(&info);
    EXPECT_GT(id, 0);
    return id;
  }
  CLeaveManager* store = CLeaveManager::GetInstance();
};

TEST_F(LeaveTest, ListSearchesNamesDepartmentsAndPersonnelIDs) {
  Add(MakeLeave(L"P'1", 1, L"2024-03-01 09:00", L"2024-03-01 18:00", L"flu"));
  Add(MakeLeave(L"E_7", 2, L"2024-03-02 09:00", L"2024-03-02 18:00"));
  const int last = Add(MakeLeave(L"P'1", 2, L"2024-03-03 09:00", L"2024-03-03 18:00"));
  Add(MakeLeave(L"GONE", 2, L"2024-03-04 09:00", L"2024-03-04 18:00"));  // no such person
  Add(MakeLeave(L"E_7", 99, L"2024-03-05 09:00", L"2024-03-05 18:00"));  // no such type
  // Type 0 means any type. The leaves of the unknown person GONE and of type 99 appear in no case,
  // since a row needs both its person and its type to be listed. "_" finds only E_7; taken as a
  // wildcard it would find all three. "lab" finds the department Lab, so case is ignored.
  const struct {
    const wchar_t* search;
    int type;
    std::vector<std::wstring> starts;
  } cases[] = {
      {L"", 0, {L"2024-03-03 09:00", L"2024-03-02 09:00", L"2024-03-01 09:00"}},
      {L"'", 0, {L"2024-03-03 09:00", L"2024-03-01 09:00"}},  // only in a personnel ID
      {L"_", 0, {L"2024-03-02 09:00"}},
      {L"lab", 0, {L"2024-03-02 09:00"}},
      {L"", 2, {L"2024-03-03 09:00", L"2024-03-02 09:00"}},
      {L"", 3, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Starts(store->GetLeaveList(0, 0, c.search, c.type)), c.starts) << CString(c.search).ToUtf8() << c.type;
    // The count has to apply the same joins and filters as the list: with no filter it is 3,
    // although five leaves are stored.
    EXPECT_EQ(store->GetLeaveCount(c.search, c.type), static_cast<int>(c.starts.size()));
  }
  const auto page = store->GetLeaveList(0, 1, L"", 0);
  ASSERT_EQ(page.size(), 1u);
  const LeaveInfo& row = page.front();
  EXPECT_EQ(row.ID, last);
  EXPECT_STREQ(row.PerID, L"P'1");
  EXPECT_STREQ(row.Name, L"Ann");
  EXPECT_STREQ(row.DepartmentName, L"Sales");
  EXPECT_EQ(row.LeaveTypeName, L"Annual Leave");
  EXPECT_STREQ(row.EndTime, L"2024-03-03 18:00");
}

// A leave overlaps when it starts before the window's end and ends after its start; merely
// touching is not enough. For 08:00 to 17:00, the leave 06:00-08:00 and the one from 17:00 on are
// both out, while one that spans the whole window is in.
TEST_F(LeaveTest, PersonLeavesOverlappingAWindow) {
  Add(MakeLeave(L"P'1", 1, L"2024-03-01 12:00", L"2024-03-02 09:00"));
  Add(MakeLeave(L"P'1", 2, L"2024-02-28 00:00", L"2024-03-05 00:00"));
  Add(MakeLeave(L"P'1", 1, L"2024-03-01 06:00", L"2024-03-01 08:00"));   // ends at the window's start
  Add(MakeLeave(L"P'1", 1, L"2024-03-01 17:00", L"2024-03-01 18:00"));   // begins at its end
  Add(MakeLeave(L"P'1", 42, L"2024-03-01 10:00", L"2024-03-01 11:00"));  // type gone
  Add(MakeLeave(L"E_7", 1, L"2024-03-01 10:00", L"2024-03-01 11:00"));
  CLeave* leave = CLeave::GetInstance();
  std::list<LeaveInfo> found;
  leave->GetPersonLeaves(&found, L"P'1", L"2024-03-01 08:00", L"2024-03-01 17:00");
  // The earliest start comes first here, although that leave was inserted second.
  EXPECT_EQ(Starts(found), (std::vector<std::wstring>{L"2024-02-28 00:00", L"2024-03-01 12:00"}));
  EXPECT_EQ(found.front().LeaveTypeName, L"Annual Leave");
  leave->GetPersonLeaves(&found, L"P'1", L"2024-03-01 08:00", L"2024-03-01 17:00");
  EXPECT_EQ(found.size(), 4u);  // appended
}

TEST_F(LeaveTest, ReadsAndDeletes) {
  const int id = Add(MakeLeave(L"P'1", 1, L"2024-03-01 09:00", L"2024-03-01 18:00", L"note"));
  LeaveInfo read;
  ASSERT_EQ(store->GetLeaveByID(id, &read), 0);
  EXPECT_STREQ(read.Remarks, L"note");
  // A read by ID returns the leave's own columns; the person's name is left empty even though P'1
  // exists.
  EXPECT_STREQ(read.Name, L"");
  EXPECT_EQ(store->DeleteLeave(id), 0);
  // The failed read must not touch the caller's record, so a value is put there first to be found
  // again.
  LeaveInfo untouched = MakeLeave(L"kept", 0, L"", L"");
  EXPECT_EQ(store->GetLeaveByID(id, &untouched), -1);
  EXPECT_STREQ(untouched.PerID, L"kept");
  EXPECT_EQ(store->DeleteLeave(id), 0);

  EXPECT_EQ(store->DeleteLeaveByPerID(L"P'1"), -1);  // nothing to delete
  Add(MakeLeave(L"P'1", 1, L"2024-03-01 09:00", L"2024-03-01 18:00"));
  Add(MakeLeave(L"E_7", 1, L"2024-03-01 09:00", L"2024-03-01 18:00"));
  // Deleting by person matches the apostrophe literally and leaves E_7's row as the one that
  // remains.
  EXPECT_EQ(store->DeleteLeaveByPerID(L"P'1"), 0);
  EXPECT_EQ(Count(L"Leave"), 1);
}

TEST_F(LeaveTest, LongTextsAreNeitherStoredNorRead) {
  // Both texts are one character too long for their fields, 64 and 256 with the terminator. Plain
  // SQL gets them into the table, which InsertLeave would refuse.
  Exec(L"INSERT INTO Leave (ID, PerID, Type, StartTime, EndTime, Remarks) VALUES (9, '" + std::wstring(64, L'p') +
       L"', 1, '2024-03-01 09:00', '2024-03-01 18:00', '" + std::wstring(256, L'r') + L"')");
  LeaveInfo read;
  ASSERT_EQ(store->GetLeaveByID(9, &read), 0);
  EXPECT_STREQ(read.Remarks, L"");
  EXPECT_STREQ(read.PerID, L"");
  // An overlong text empties its own field only; the rest of the row is still read.
  EXPECT_STREQ(read.StartTime, L"2024-03-01 09:00");

  LeaveInfo info = MakeLeave(L"P'1", 1, L"2024-03-01 09:00", L"2024-03-01 18:00");
  std::fill(std::begin(info.Remarks), std::end(info.Remarks), L'r');  // no terminator
  EXPECT_EQ(store->InsertLeave(&info), -1);
  // Assigning a fresh record also replaces the unterminated remarks, so the personnel ID is the
  // sole reason for the next refusal.
  info = MakeLeave(std::wstring(64, L'p').c_str(), 1, L"2024-03-01 09:00", L"2024-03-01 18:00");  // did not fit
  EXPECT_EQ(store->InsertLeave(&info), -1);
  EXPECT_EQ(store->InsertLeave(nullptr), -1);
  EXPECT_EQ(Count(L"Leave"), 1);
}

TEST_F(LeaveTest, BatchDeleteIsAllOrNone) {
  const int a = Add(MakeLeave(L"P'1", 1, L"2024-03-01 09:00", L"2024-03-01 18:00"));
  const int b = Add(MakeLeave(L"E_7", 1, L"2024-03-01 09:00", L"2024-03-01 18:00"));
  FailWhen(L"Leave", L"DELETE", L"OLD.PerID = 'E_7'");
  // The delete of a is not blocked and a stands first, so a count of 2 means its removal was
  // undone when b failed.
  EXPECT_EQ(store->DeleteLeaveByVector({a, b}), -1);
  EXPECT_EQ(Count(L"Leave"), 2);
  EXPECT_EQ(store->DeleteLeaveByVector({a}), 0);
  EXPECT_EQ(Count(L"Leave"), 1);
}

}  // namespace
