/*
 * Checks reading, filtering, counting and deleting of access and temperature records against a
 * small SQLite data set whose rows are picked to tell near misses apart. The fixture fills
 * devices, departments and seven access records before each test; the tests add or change rows in
 * plain SQL and then read back through CAccessRecordManager or CAccessRecord. Lists and counts
 * take the same filter, so the table-driven cases run them side by side. Expected IDs are tied to
 * the fixture's rows, so a row added or changed there shifts expectations in several tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/record/AccessRecord.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class AccessRecordTest : public StoreTestDatabase {
 protected:
  // The base set-up has to run first: nothing here creates a table, and the inserts need them.
  void SetUp() override {
    StoreTestDatabase::SetUp();
    // The MAC ending in 9, used by record 4, is left out on purpose so that one record has no
    // device. The % in the second name is a LIKE wildcard, and the differing attendance flags
    // serve the first and last access test.
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName, AttendanceFlag) VALUES "
         L"(1, 'AA0000000001', 'Lobby', 1), (2, 'AA0000000002', 'Lab 50%', 0)");
    // The underscore in R_D is a LIKE wildcard too. Department 9, which record 4 refers to, stays
    // undefined.
    Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Sales'), (2, 'R_D')");
    // ID, MAC, status, name, personnel ID, department, mode, snapshot, time,
    // access mode, relays, security relays.
    Exec(L"INSERT INTO AccessRecord VALUES "
         L"(1, 'AA0000000001', 0, 'Ann', 'P1', 1, 1, 's1.jpg', '2024-05-01 08:00:00', 1, '13', '2'),"
         L"(2, 'AA0000000001', 1, 'Bob', 'P2', 2, 2, 's2.jpg', '2024-05-01 09:00:00', 0, '', ''),"
         L"(3, 'AA0000000002', 0, 'Ann', 'P1', 1, 4, 's3.jpg', '2024-05-02 08:00:00', 2, '4', ''),"
         L"(4, 'AA0000000009', 0, 'O''Brien', 'P3', 9, 2, 's4.jpg', '2024-05-03 08:00:00', 0, '1', ''),"
         L"(5, 'AA0000000002', 2, 'Rate 100%', 'P4', 2, 2, 's5.jpg', '2024-05-04 08:00:00', 0, '', ''),"
         L"(6, 'AA0000000001', 0, 'Rate 1000', 'P5', 1, 2, 's6.jpg', '2024-05-05 08:00:00', 0, '', ''),"
         L"(7, 'AA0000000001', 0, 'axb', 'P6', 1, 2, 's7.jpg', '2024-05-06 08:00:00', 0, '', '')");
  }

  CAccessRecordManager* records_ = CAccessRecordManager::GetInstance();
};

// One filter with the IDs it must give. An empty search matches all records, status -1 means any
// status, and the time window applies only when both ends are set.
struct FilterCase {
  const wchar_t* search;
  int status;
  const wchar_t* begin;
  const wchar_t* end;
  std::vector<int> ids;  // newest first
};

TEST_F(AccessRecordTest, FiltersOfListAndCountAgree) {
  const FilterCase cases[] = {
      {L"", -1, L"", L"", {7, 6, 5, 4, 3, 2, 1}},
      {L"", 0, L"", L"", {7, 6, 4, 3, 1}},
      {L"", 2, L"", L"", {5}},
      {L"ann", -1, L"", L"", {3, 1}},             // user name
      {L"P2", -1, L"", L"", {2}},                 // personnel ID
      {L"lobby", 1, L"", L"", {2}},               // device location, with status
      {L"sales", 0, L"", L"", {7, 6, 3, 1}},      // department name
      {L"", -1, L"2024-05-01 09:00:00", L"2024-05-03 08:00:00", {4, 3, 2}},  // both ends included
      {L"", -1, L"2024-05-02 00:00:00", L"", {7, 6, 5, 4, 3, 2, 1}},        // one end: no window
      {L"", -1, L"", L"2024-05-02 00:00:00", {7, 6, 5, 4, 3, 2, 1}},
      {L"Ann", 0, L"2024-05-02 00:00:00", L"2024-05-09 00:00:00", {3}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8() + " status " + std::to_string(c.status) + " " + CString(c.begin).ToUtf8());
    // A page of 10 is larger than the seven rows, so this single page must hold the complete
    // result in order.
    EXPECT_EQ(Ids(records_->GetAccessRecordList(0, 10, c.search, c.status, c.begin, c.end)), c.ids);
    EXPECT_EQ(records_->GetAccessRecordCount(c.search, c.status, c.begin, c.end), static_cast<int>(c.ids.size()));
    // A page size of 0 asks for the unpaged list; only its size is compared here, not its order.
    EXPECT_EQ(records_->GetAccessRecordList(0, 0, c.search, c.status, c.begin, c.end).size(), c.ids.size());
  }
  // Offset 2 skips records 7 and 6, and the next three follow.
  EXPECT_EQ(Ids(records_->GetAccessRecordList(2, 3, L"", -1, L"", L"")), (std::vector<int>{5, 4, 3}));
}

TEST_F(AccessRecordTest, SearchAndTimeTextsAreMatchedLiterallyAndChangeNoSql) {
  // The last case shows a time text compared as one string. After "2024-05-03" it has a quote,
  // which sorts above the space in record 4's "2024-05-03 08:00:00", so record 4 falls before the
  // window and 5, 6 and 7 remain. Run as SQL, the OR would have let in more rows.
  const FilterCase cases[] = {
      {L"'", -1, L"", L"", {4}},
      {L"O'Brien", -1, L"", L"", {4}},
      {L"100%", -1, L"", L"", {5}},          // not "Rate 1000"
      {L"%", -1, L"", L"", {5, 3}},           // the name with %, the device "Lab 50%"
      {L"R_D", -1, L"", L"", {5, 2}},         // the department, not any "R?D"
      {L"a_b", -1, L"", L"", {}},             // not "axb"
      {L"\\", -1, L"", L"", {}},
      {L"'; DROP TABLE AccessRecord; --", -1, L"", L"", {}},
      {L"x') OR 1=1 --", -1, L"", L"", {}},
      {L"", -1, L"2024-05-03' OR '1'='1", L"2024-05-09 00:00:00", {7, 6, 5}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8() + CString(c.begin).ToUtf8());
    EXPECT_EQ(Ids(records_->GetAccessRecordList(0, 10, c.search, c.status, c.begin, c.end)), c.ids);
    EXPECT_EQ(records_->GetAccessRecordCount(c.search, c.status, c.begin, c.end), static_cast<int>(c.ids.size()));
  }
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AccessRecord"), 7);
}

TEST_F(AccessRecordTest, RowsCarryTheirColumnsAndTheJoinedNames) {
  const std::vector<AccessRecordInfo> rows = records_->GetAccessRecordList(0, 0, L"", -1, L"", L"");
  ASSERT_EQ(rows.size(), 7u);
  // Looks rows up by ID so that the checks don't depend on the order of the unpaged list. A
  // missing ID is reported as a failure and yields a blank record, because gtest's ASSERT macros
  // can't be used in a function that returns a value.
  auto find = [&rows](int id) {
    for (const AccessRecordInfo& r : rows)
      if (r.ID == id) return r;
    ADD_FAILURE() << "no record " << id;
    return AccessRecordInfo{};
  };
  const AccessRecordInfo ann = find(1);
  EXPECT_EQ(ann.Status, 0);
  EXPECT_EQ(ann.AccessMode, 1);
  EXPECT_EQ(ann.DepartmentID, 1);
  EXPECT_EQ(ann.VerificationMode, 1);
  EXPECT_STREQ(ann.DeviceMAC, L"AA0000000001");
  EXPECT_STREQ(ann.DepartmentName, L"Sales");
  EXPECT_STREQ(ann.LocationName, L"Lobby");
  EXPECT_STREQ(ann.UserName, L"Ann");
  EXPECT_STREQ(ann.PersonnelID, L"P1");
  EXPECT_STREQ(ann.CreateTime, L"2024-05-01 08:00:00");
  EXPECT_STREQ(ann.Snapshot, L"s1.jpg");
  EXPECT_STREQ(ann.RelayFlag, L"13");
  EXPECT_STREQ(ann.SecurityRelayFlag, L"2");

  // A record whose device or department can't be found must still be listed, with empty names; an
  // inner join would drop it.
  const AccessRecordInfo orphan = find(4);  // unknown device and department
  EXPECT_STREQ(orphan.LocationName, L"");
  EXPECT_STREQ(orphan.DepartmentName, L"");
  EXPECT_STREQ(orphan.UserName, L"O'Brien");

  EXPECT_EQ(CAccessRecord::GetInstance()->GetAllAccessRecords().size(), 7u);
}

TEST_F(AccessRecordTest, TooLongValueLeavesItsFieldEmpty) {
  // Record 3 also belongs to P1, so the window below starts and ends at record 1's own time to
  // select that row alone. The 63-character name must come through whole beside the MAC that is
  // left empty.
  Exec(L"UPDATE AccessRecord SET DeviceMAC = '0123456789012345678X', UserName = '" + std::wstring(63, L'n') +
       L"' WHERE ID = 1");
  const std::vector<AccessRecordInfo> rows = records_->GetAccessRecordList(0, 0, L"P1", 0, L"2024-05-01 08:00:00",
                                                                           L"2024-05-01 08:00:00");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].DeviceMAC, L"");  // 20 characters do not fit 20 with the terminator
  EXPECT_EQ(std::wstring(rows[0].UserName), std::wstring(63, L'n'));
}

TEST_F(AccessRecordTest, TemperatureFiltersOfListAndCountAgree) {
  Exec(L"INSERT INTO TemperatureRecord VALUES "
       L"(1, 'AA0000000001', 0, '36.5', 't1.jpg', '2024-05-01 08:00:00'),"
       L"(2, 'AA0000000002', 1, '38.2', 't2.jpg', '2024-05-02 08:00:00'),"
       L"(3, 'AA0000000009', 2, '35.0', 't3.jpg', '2024-05-03 08:00:00')");
  const FilterCase cases[] = {
      {L"", -1, L"", L"", {3, 2, 1}},
      {L"", 1, L"", L"", {2}},
      {L"lab", -1, L"", L"", {2}},
      {L"50%", -1, L"", L"", {2}},
      {L"_", -1, L"", L"", {}},
      {L"", -1, L"2024-05-02 08:00:00", L"2024-05-03 08:00:00", {3, 2}},
      {L"lobby", 0, L"2024-05-01 08:00:00", L"2024-05-01 08:00:00", {1}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(CString(c.search).ToUtf8() + " status " + std::to_string(c.status));
    EXPECT_EQ(Ids(records_->GetTemperatureRecordList(0, 10, c.search, c.status, c.begin, c.end)), c.ids);
    EXPECT_EQ(records_->GetTemperatureRecordCount(c.search, c.status, c.begin, c.end), static_cast<int>(c.ids.size()));
  }
  // This list runs oldest first, unlike the pages above: index 1 is record 2, and index 2 is
  // record 3, whose device is unknown.
  const std::vector<TemperatureRecordInfo> all = CAccessRecord::GetInstance()->GetAllTemperatureRecords();
  ASSERT_EQ(all.size(), 3u);
  const TemperatureRecordInfo& lab = all[1];
  EXPECT_EQ(lab.ID, 2);
  EXPECT_EQ(lab.Status, 1);
  EXPECT_STREQ(lab.Temperature, L"38.2");
  EXPECT_STREQ(lab.DeviceMAC, L"AA0000000002");
  EXPECT_STREQ(lab.LocationName, L"Lab 50%");
  EXPECT_STREQ(lab.CreateTime, L"2024-05-02 08:00:00");
  EXPECT_STREQ(lab.Snapshot, L"t2.jpg");
  EXPECT_STREQ(all[2].LocationName, L"");
}

// Relay digits 1 to 4 become A to D and security digits 1 and 2 become SA and SB, in the order
// given and joined by commas. Other characters are skipped: "1592x" gives A,B, and security "3a1"
// gives only SA.
TEST_F(AccessRecordTest, RelayText) {
  const struct {
    const wchar_t* relays;
    const wchar_t* security;
    const wchar_t* text;
  } cases[] = {
      {L"", L"", L""},       {L"13", L"2", L"A,C,SB"}, {L"24", L"", L"B,D"},   {L"", L"12", L"SA,SB"},
      {L"1592x", L"", L"A,B"}, {L"0", L"3a1", L"SA"},  {L"4321", L"", L"D,C,B,A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(records_->GetRelayText(c.relays, c.security), c.text) << CString(c.relays).ToUtf8();
  }
}

TEST_F(AccessRecordTest, DeletesByIdRunAsOneTransaction) {
  // Unknown IDs are no error, and 0 reports success rather than the number of rows deleted.
  EXPECT_EQ(records_->DeleteAccessRecordByVector({100, 200}), 0);
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AccessRecord"), 7);

  EXPECT_EQ(records_->DeleteAccessRecordByVector({1, 2}), 0);
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AccessRecord"), 5);

  // The trigger makes the delete of record 5 fail after 3 and 4 have already been deleted in the
  // same call.
  Exec(L"CREATE TRIGGER keep_five BEFORE DELETE ON AccessRecord WHEN OLD.ID = 5 BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(records_->DeleteAccessRecordByVector({3, 4, 5, 6}), CppSQLite3Exception);
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AccessRecord"), 5);  // 3 and 4 came back
  // SQLite refuses BEGIN inside an open transaction, so this succeeds only if the failed delete
  // ended its own.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"ROLLBACK");

  Exec(L"INSERT INTO TemperatureRecord (ID, DeviceMAC) VALUES (1, 'A'), (2, 'B'), (3, 'C')");
  EXPECT_EQ(records_->DeleteTemperatureRecordByVector({1, 3, 9}), 0);
  EXPECT_EQ(Scalar(L"SELECT group_concat(ID) FROM TemperatureRecord"), L"2");
  EXPECT_EQ(records_->DeleteAllTemperatureRecords(), 0);
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM TemperatureRecord"), 0);
  // Record 5 is still there, so the trigger would abort the delete of all records too.
  Exec(L"DROP TRIGGER keep_five");
  EXPECT_EQ(records_->DeleteAllAccessRecords(), 0);
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM AccessRecord"), 0);
}

TEST_F(AccessRecordTest, FirstAndLastAdmittedEventAtAttendancePoints) {
  CAccessRecord* store = CAccessRecord::GetInstance();
  Exec(L"INSERT INTO AccessRecord (ID, DeviceMAC, Status, PersonnelID, CreateTime) VALUES "
       L"(20, 'AA0000000001', 0, 'Q1', '2024-06-01 07:00:00'),"   // at the begin
       L"(21, 'AA0000000001', 1, 'Q1', '2024-06-01 06:30:00'),"   // refused
       L"(22, 'AA0000000002', 0, 'Q1', '2024-06-01 06:00:00'),"   // not an attendance point
       L"(23, 'AA0000000001', 0, 'Q1', '2024-06-01 12:00:00'),"
       L"(24, 'AA0000000001', 0, 'Q1', '2024-06-01 18:00:00'),"   // at the end
       L"(25, 'AA0000000001', 0, 'Q1', '2024-06-01 18:00:01')");  // after the window
  const CString begin = L"2024-06-01 06:00:00";
  const CString end = L"2024-06-01 18:00:00";
  EXPECT_EQ(store->GetFirstAccessTime(L"2024-06-01 07:00:00", end, L"Q1"), L"2024-06-01 07:00:00");
  // The wider window also takes in the 06:00 event at the device without the attendance flag and
  // the refused one at 06:30; neither counts, so the first time stays 07:00.
  EXPECT_EQ(store->GetFirstAccessTime(begin, end, L"Q1"), L"2024-06-01 07:00:00");
  EXPECT_EQ(store->GetLastAccessTime(begin, end, L"Q1"), L"2024-06-01 18:00:00");
  // Only those two events lie in this window, and the result is an empty text rather than an
  // error.
  EXPECT_EQ(store->GetFirstAccessTime(begin, L"2024-06-01 06:59:59", L"Q1"), L"");
  EXPECT_EQ(store->GetLastAccessTime(begin, end, L"nobody"), L"");
}

TEST_F(AccessRecordTest, FirstAndLastAccessTimeReadOneRowFromThePersonsIndex) {
  for (bool last : {false, true}) {
    std::wstring plan;
    // EXPLAIN QUERY PLAN describes the statement without running it, so no parameters need
    // binding. Column 3 holds the readable detail of each step.
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"EXPLAIN QUERY PLAN " + CAccessRecord::AccessTimeSql(last));
    for (; !q.IsEof(); q.NextRow()) plan += std::wstring(q.GetFieldValue(3)) + L"\n";
    // SQLite prints > and < for inclusive bounds as well. The match relies on its exact wording
    // and on the index name, so renaming the index or changing its columns means changing this
    // text.
    EXPECT_NE(plan.find(L"SEARCH AccessRecord USING INDEX IDX_AccessRecord_PersonnelID_CreateTime (PersonnelID=? AND "
                        L"CreateTime>? AND CreateTime<?)"),
              std::wstring::npos)
        << CString(plan).ToUtf8();
    // SQLite reports a temporary B-tree when it has to sort; without one, the rows come from the
    // index already in time order.
    EXPECT_EQ(plan.find(L"TEMP B-TREE"), std::wstring::npos) << "no sort of the window: " << CString(plan).ToUtf8();
  }
}

}  // namespace
