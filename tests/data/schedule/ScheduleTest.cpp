/*
 * Runs the schedule store and the access recheck store against a real SQLite file and compares
 * their answers with rows of known IDs. The fixtures first let the base class lay out a fresh
 * database, then seed it with plain SQL; the tests call the manager singletons and check the
 * result, often by reading the table back with SQL. That SQL and the schedule manager share this
 * thread's connection, so a transaction opened by a test also covers the manager's work. Schedules
 * come back as linked nodes that the test has to free, rechecks as containers that free
 * themselves.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "core/util/StringUtil.h"
#include "data/schedule/Schedule.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class ScheduleTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    // Has to come first: it sets the program folder and closes the old connection, so that the
    // seeding below goes into this test's copy.
    StoreTestDatabase::SetUp();
    // Schedule 1 ships with the database (the built-in one); here it takes
    // the test's values.
    Exec(L"INSERT OR REPLACE INTO Schedule VALUES "
         L"(1, 'Always', 0, '2024-01-01', '2099-12-31', '1111111', '00:00', '23:59'),"
         L"(2, 'Office 50%', 1, '2024-01-01', '2024-12-31', '0111110', '08:00', '18:00'),"
         L"(3, 'Office 500', 1, '2024-01-01', '2024-12-31', '0111110', '07:00', '19:00'),"
         L"(4, 'Night_Shift', 2, '2024-01-01', '2024-12-31', '1111111', '22:00', '06:00')");
  }

  static ScheduleInfo Make(const std::wstring& name) {
    // Zeroed, so ID is 0 and next is null; a caller that wants to update a row sets ID itself.
    ScheduleInfo info{};
    SafeWcscpy(info.Name, 65, name.c_str());
    info.Type = 1;
    SafeWcscpy(info.DateStart, 65, L"2024-02-01");
    SafeWcscpy(info.DateEnd, 65, L"2024-03-01");
    SafeWcscpy(info.Weekly, 24, L"1010101");
    SafeWcscpy(info.TimeStart, 65, L"09:00");
    SafeWcscpy(info.TimeEnd, 65, L"17:00");
    return info;
  }

  // IDs of a list, which is freed.
  std::vector<int> ChainIds(ScheduleInfo* head) {
    std::vector<int> ids;
    // The IDs are copied out before the list is freed, as the nodes can't be read afterwards. A
    // null head gives an empty vector.
    for (ScheduleInfo* node = head; node; node = node->next) ids.push_back(node->ID);
    schedules_->FreeScheduleList(head);
    return ids;
  }

  // The inner ORDER BY settles the order in which group_concat meets the rows, giving text such as
  // "1,4". An empty table gives null, which Scalar turns into "".
  std::wstring RemainingIds() { return Scalar(L"SELECT group_concat(ID) FROM (SELECT ID FROM Schedule ORDER BY ID)"); }

  CScheduleManager* schedules_ = CScheduleManager::GetInstance();
};

TEST_F(ScheduleTest, DeleteNeverRemovesScheduleOne) {
  // Asking for schedule 1 is no error: it is passed over and the call still reports 0. In a mixed
  // list the other IDs are deleted all the same.
  EXPECT_EQ(schedules_->DeleteScheduleByVector({1}), 0);
  EXPECT_EQ(RemainingIds(), L"1,2,3,4");
  EXPECT_EQ(schedules_->DeleteScheduleByVector({1, 2, 3}), 0);
  EXPECT_EQ(RemainingIds(), L"1,4");
  EXPECT_EQ(schedules_->DeleteScheduleByVector({}), 0);
}

TEST_F(ScheduleTest, DeleteRollsBackAsOne) {
  // RAISE(ABORT) takes back just the statement that hit it and leaves an open transaction open.
  // Row 2 must still be there afterwards, whether or not it was deleted before row 3 refused.
  Exec(L"CREATE TRIGGER keep_three BEFORE DELETE ON Schedule WHEN OLD.ID = 3 BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(schedules_->DeleteScheduleByVector({2, 3, 4}), CppSQLite3Exception);
  EXPECT_EQ(RemainingIds(), L"1,2,3,4");
  // SQLite refuses a BEGIN inside a transaction, so this throws if the failed delete left one
  // open.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"ROLLBACK");
}

TEST_F(ScheduleTest, DeleteIsOneStepOfTheCallersTransaction) {
  Exec(L"BEGIN IMMEDIATE");
  // Called inside an open transaction, the delete must neither begin nor commit one itself: a
  // nested BEGIN would fail, and a COMMIT would leave the ROLLBACK below nothing to undo.
  EXPECT_EQ(schedules_->DeleteScheduleByVector({2, 3}), 0);
  EXPECT_EQ(RemainingIds(), L"1,4");
  Exec(L"ROLLBACK");
  EXPECT_EQ(RemainingIds(), L"1,2,3,4");
}

TEST_F(ScheduleTest, ReadByIdFillsEveryField) {
  // Zero, negative and unknown IDs give null, not a node with blank fields.
  EXPECT_EQ(schedules_->GetScheduleByID(0), nullptr);
  EXPECT_EQ(schedules_->GetScheduleByID(-5), nullptr);
  EXPECT_EQ(schedules_->GetScheduleByID(99), nullptr);

  ScheduleInfo* node = schedules_->GetScheduleByID(2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->ID, 2);
  EXPECT_EQ(node->Type, 1);
  EXPECT_STREQ(node->Name, L"Office 50%");
  EXPECT_STREQ(node->DateStart, L"2024-01-01");
  EXPECT_STREQ(node->DateEnd, L"2024-12-31");
  EXPECT_STREQ(node->Weekly, L"0111110");
  EXPECT_STREQ(node->TimeStart, L"08:00");
  EXPECT_STREQ(node->TimeEnd, L"18:00");
  // A single record is a list of one node, so it is freed with the same call as a whole list.
  EXPECT_EQ(node->next, nullptr);
  schedules_->FreeScheduleList(node);
}

TEST_F(ScheduleTest, NameOfSixtyFiveCharactersIsStoredWholeButReadsEmpty) {
  const std::wstring longName(65, L'n');
  // substr(1) drops one character, which leaves 64. With its terminator that just fills the 65
  // places of Name, while the 65-character name would need 66.
  Exec(L"INSERT INTO Schedule (ID, Name, Type) VALUES (10, '" + longName + L"', 0), (11, '" + longName.substr(1) + L"', 0)");
  EXPECT_EQ(Scalar(L"SELECT length(Name) FROM Schedule WHERE ID = 10"), L"65");
  ScheduleInfo* tooLong = schedules_->GetScheduleByID(10);
  ScheduleInfo* fits = schedules_->GetScheduleByID(11);
  ASSERT_NE(tooLong, nullptr);
  ASSERT_NE(fits, nullptr);
  // A name that doesn't fit reads as empty instead of being cut to its first 64 characters, which
  // could pass for another schedule's name.
  EXPECT_STREQ(tooLong->Name, L"");
  EXPECT_EQ(std::wstring(fits->Name), longName.substr(1));
  schedules_->FreeScheduleList(tooLong);
  schedules_->FreeScheduleList(fits);
}

TEST_F(ScheduleTest, InsertUpdateAndNameCheck) {
  // Row 2 already has this name; the insert accepts the duplicate, so a caller that wants unique
  // names has to check first.
  ScheduleInfo info = Make(L"Office 50%");
  const int id = schedules_->InsertSchedule(&info);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(schedules_->InsertSchedule(nullptr), -1);
  // The result says whether the name is taken, not how many rows have it. The name must match as a
  // whole, so "Office" finds nothing.
  EXPECT_EQ(schedules_->GetScheduleCountByName(L"Office 50%"), 1);  // two share it
  EXPECT_EQ(schedules_->GetScheduleCountByName(L"Office"), 0);

  info.ID = id;
  SafeWcscpy(info.TimeEnd, 65, L"16:30");
  EXPECT_EQ(schedules_->UpdateSchedule(&info), 0);
  EXPECT_EQ(Scalar(L"SELECT TimeEnd FROM Schedule WHERE ID = 5"), L"16:30");
  // No row has ID 77; an update that changes nothing counts as a failure.
  info.ID = 77;
  EXPECT_EQ(schedules_->UpdateSchedule(&info), -1);
  EXPECT_EQ(schedules_->UpdateSchedule(nullptr), -1);
}

TEST_F(ScheduleTest, PagesOrdersAndSearches) {
  // A count of 0 means no limit. Offset 1 with count 2 takes 3,2 out of 4,3,2,1. Search text is
  // matched literally: as a wildcard, "50%" would also find "Office 500" and "_" would find all
  // four rows.
  const struct {
    int offset;
    int count;
    const wchar_t* search;
    const wchar_t* order;
    bool ascending;
    std::vector<int> ids;
  } cases[] = {
      {0, 0, L"", L"", false, {4, 3, 2, 1}},
      {0, 0, L"", L"", true, {1, 2, 3, 4}},
      {1, 2, L"", L"", false, {3, 2}},
      {0, 0, L"", L"TimeStart", true, {1, 3, 2, 4}},
      {0, 0, L"", L"Name desc; DROP TABLE Schedule", true, {1, 2, 3, 4}},  // unknown column: by ID
      {0, 0, L"office", L"", true, {2, 3}},
      {0, 0, L"50%", L"", true, {2}},
      {0, 0, L"_", L"", true, {4}},
      {0, 0, L"22:00", L"", true, {4}},  // TimeStart
      {0, 0, L"19:00", L"", true, {3}},  // TimeEnd
      {0, 0, L"'", L"", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8() + " / " + CString(c.order).ToUtf8());
    EXPECT_EQ(ChainIds(schedules_->GetScheduleList(c.offset, c.count, c.search, c.order, c.ascending)), c.ids);
    // The count knows the search but not the page: for offset 1 and count 2 it would say 4 against
    // two listed IDs.
    if (c.count == 0) {
      EXPECT_EQ(schedules_->GetScheduleCount(c.search), static_cast<int>(c.ids.size()));
    }
  }
  // The order text with DROP TABLE in it must not have reached the database as SQL.
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM Schedule"), 4);
}

class AccessRecheckTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    // By CreateTime, newest first, the rows below stand as 2, 3, 1, 4, while their RecheckTime
    // rises with the ID. A mix-up of the two columns therefore shows in the results.
    StoreTestDatabase::SetUp();
    // Inserted in another order than their CreateTime.
    Exec(L"INSERT INTO AccessRecheck (ID, AccessMode, PersonnelID, PersonnelName, RecheckTime, CreateTime) VALUES "
         L"(1, 1, 'P1', 'Ann', '2024-05-01 08:00:00', '2024-05-10 10:00:00'),"
         L"(2, 2, 'P2', 'Bob 50%', '2024-05-02 08:00:00', '2024-05-10 12:00:00'),"
         L"(3, 0, 'P3', 'Bob 500', '2024-05-03 08:00:00', '2024-05-10 11:00:00'),"
         L"(4, 1, 'X_1', 'O''Neil', '2024-05-04 08:00:00', '2024-05-10 09:00:00')");
  }

  CAccessRecheckManager* rechecks_ = CAccessRecheckManager::GetInstance();
};

TEST_F(AccessRecheckTest, FiltersAndNewestFirst) {
  // Start and end apply to RecheckTime and both include their own second: row 2, at exactly
  // 08:00:00, passes as a start and as an end. The order still follows CreateTime.
  const struct {
    const wchar_t* start;
    const wchar_t* end;
    const wchar_t* search;
    std::vector<int> ids;
  } cases[] = {
      {L"", L"", L"", {2, 3, 1, 4}},
      {L"2024-05-02 08:00:00", L"", L"", {2, 3, 4}},
      {L"", L"2024-05-02 08:00:00", L"", {2, 1}},
      {L"2024-05-02 00:00:00", L"2024-05-03 23:59:59", L"", {2, 3}},
      {L"", L"", L"bob", {2, 3}},
      {L"", L"", L"50%", {2}},
      {L"", L"", L"X_1", {4}},
      {L"", L"", L"_", {4}},
      {L"", L"", L"'", {4}},
      {L"", L"", L"P", {2, 3, 1}},
      {L"2024-05-03 00:00:00", L"", L"bob", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.start).ToUtf8() + " " + CString(c.end).ToUtf8() + " " + CString(c.search).ToUtf8());
    EXPECT_EQ(Ids(rechecks_->GetAccessRecheckList(0, 0, c.start, c.end, c.search)), c.ids);
    EXPECT_EQ(rechecks_->GetAccessRecheckCount(c.start, c.end, c.search), static_cast<int>(c.ids.size()));
  }
  // The whole list is 2,3,1,4; skipping one and taking two leaves 3,1.
  EXPECT_EQ(Ids(rechecks_->GetAccessRecheckList(1, 2, L"", L"", L"")), (std::vector<int>{3, 1}));
}

TEST_F(AccessRecheckTest, InsertReturnsIdAndTheDatabaseStampsCreateTime) {
  AccessRecheckInfo info;
  info.AccessMode = 2;
  info.PersonnelID = L"P9";
  info.PersonnelName = L"Zoe";
  info.RecheckTime = L"2024-05-20 17:00:00";
  const int id = rechecks_->InsertAccessRecheck(info);
  EXPECT_EQ(id, 5);
  const std::list<AccessRecheckInfo> rows = rechecks_->GetAccessRecheckList(0, 1, L"", L"", L"Zoe");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().ID, 5);
  EXPECT_EQ(rows.front().AccessMode, 2);
  EXPECT_EQ(rows.front().PersonnelID, L"P9");
  EXPECT_EQ(rows.front().RecheckTime, L"2024-05-20 17:00:00");
  // The stamp depends on the clock, so just its length is checked: "YYYY-MM-DD HH:MM:SS" has 19
  // characters.
  EXPECT_EQ(rows.front().CreateTime.GetLength(), 19);

  // With the table gone the insert reports -1 instead of letting the database exception through,
  // unlike the schedule delete above.
  Exec(L"DROP TABLE AccessRecheck");
  EXPECT_EQ(rechecks_->InsertAccessRecheck(info), -1);
}

TEST_F(AccessRecheckTest, EqualTimesPageWithoutRepeatsOrGapsAndTheExportReaderKeepsTheOrder) {
  Exec(L"DELETE FROM AccessRecheck");
  // 3 and 26 share no factor, so i * 3 % 26 gives each ID from 1 to 25 once, but out of order: 3,
  // 6, ... 24, 1, 4 and so on.
  Exec(L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) "
       L"INSERT INTO AccessRecheck (ID, PersonnelID, PersonnelName, RecheckTime, CreateTime) "
       L"SELECT i * 3 % 26, 'P', 'Ann', '2024-05-01 08:00:00', '2024-05-10 10:00:00' FROM n");
  // With all times equal the higher ID comes first. Without such a tie-break, pages of 10, 10 and
  // 5 rows could repeat or miss a row.
  std::vector<int> expected;
  for (int id = 25; id >= 1; --id) expected.push_back(id);
  // The RecheckTime filter reads the rows through their RecheckTime index
  // and sorts them, keeping rows of equal times in whatever order it met
  // them.
  EXPECT_EQ(PagedIds(10, [&](int offset, int size) {
              return rechecks_->GetAccessRecheckList(offset, size, L"2024-05-01 00:00:00", L"2024-05-02 00:00:00", L"");
            }),
            expected);
  std::vector<int> visited;
  CAccessRecheckLog::GetInstance()->VisitAccessRecheckList(
      L"", L"", L"ann", [&visited](const AccessRecheckInfo& row) { visited.push_back(row.ID); });
  EXPECT_EQ(visited, expected);
}

}  // namespace
