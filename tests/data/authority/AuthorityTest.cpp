/*
 * Checks the store of access groups, where an Authority row is tied to users, departments,
 * devices, schedules and holidays through link tables. NewGroup makes a bare group and FullGroup
 * adds links of every kind; the tests then read the group through CAuthorityManager and count link
 * rows with SQL. Deleting a group has to clear its links in every table or change nothing, so
 * several tests install a trigger that refuses one row and check what is left. The failure style
 * differs by method: many answer -1, while adding members throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/authority/Authority.h"
#include "tests/data/personnel/PersonSeed.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class AuthorityTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Department (ID, Name) VALUES (1, 'Company')");
    Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID) VALUES (1, 'P1', 'Ann', 1), (2, 'P2', 'Ben', 1), "
         L"(3, 'P3', 'Cid', 1)");
    Exec(L"INSERT INTO Devices (ID, Mac, LocationName) VALUES (1, 'AA0000000001', 'Front'), (2, 'AA0000000002', "
         L"'Back'), (3, 'AA0000000003', 'Lift')");
    // Schedule 1 ships with the database; here it takes the test's name.
    Exec(L"INSERT OR REPLACE INTO Schedule (ID, Name) VALUES (1, 'Always'), (2, 'Office hours')");
  }

  // Returns what InsertAuthority gives back, the new group's ID, which the link calls and checks
  // then use.
  int NewGroup(const wchar_t* name) {
    AuthorityGroupInfo group;
    SafeWcscpy(group.Name, 64, name);
    return authority_->InsertAuthority(&group);
  }

  // A group with members 1 and 2, devices 1 (relays A and C, both security
  // relays) and 2 (relay D), schedules 1 and 2 and holidays 5 and 6.
  int FullGroup(const wchar_t* name) {
    const int id = NewGroup(name);
    authority_->InsertUserAuthorityByVector({1, 2}, id);
    // The relay masks travel as decimal text: "5" is 1+4, relays A and C, "3" is 1+2, both
    // security relays, and "8" is relay D alone.
    authority_->InsertDeviceAuthority({{1, L"5", L"3"}, {2, L"8", L"0"}}, id);
    authority_->InsertAuthoritySchedule(1, id);
    authority_->InsertAuthoritySchedule(2, id);
    authority_->InsertAuthorityHolidays(id, {5, 6});
    // Department 1 is linked with plain SQL. A full group therefore owns 2 user, 2 device, 2
    // schedule, 2 holiday rows and 1 department row, the numbers the delete tests count on.
    Exec(L"INSERT INTO DepartmentAuthority (DepartmentID, AuthorityID) VALUES (1, " + std::to_wstring(id) + L")");
    return id;
  }

  static std::vector<int> LinkIds(const std::vector<AuthorityLinkInfo>& links) {
    std::vector<int> ids;
    for (const auto& l : links) ids.push_back(l.ID);
    return ids;
  }

  // What Name holds depends on the reader that filled the links: for users it is the personnel
  // number in some calls and the person's name in others.
  static std::vector<std::wstring> LinkNames(const std::vector<AuthorityLinkInfo>& links) {
    std::vector<std::wstring> names;
    for (const auto& l : links) names.push_back(l.Name);
    return names;
  }

  // The argument is appended to the SQL as it stands, so a caller may add a condition, as in
  // "DeviceAuthority WHERE DeviceID=2".
  int Count(const std::wstring& table) { return ScalarInt(L"SELECT count(*) FROM " + table); }

  CAuthorityManager* authority_ = CAuthorityManager::GetInstance();
};

TEST_F(AuthorityTest, GroupDetailsCarryMembersDevicesSchedulesHolidaysAndRelayMasks) {
  const int id = FullGroup(L"Staff");
  ASSERT_GT(id, 0);

  AuthorityGroupInfo byId;
  ASSERT_EQ(authority_->GetAuthorityByID(id, &byId), 0);
  EXPECT_EQ(byId.ID, id);
  EXPECT_EQ(std::wstring(byId.Name), L"Staff");
  EXPECT_EQ(LinkNames(byId.UserLinks), (std::vector<std::wstring>{L"P1", L"P2"})) << "personnel numbers";
  EXPECT_EQ(LinkNames(byId.DeviceLinks), (std::vector<std::wstring>{L"Front", L"Back"}));
  EXPECT_EQ(LinkNames(byId.ScheduleLinks), (std::vector<std::wstring>{L"Always", L"Office hours"}));
  EXPECT_EQ(byId.AccessHolidayIDs, (std::vector<int>{5, 6}));

  // Offset 0 and count 0 ask for the complete list.
  const auto listed = authority_->GetAuthorityList(0, 0, L"");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(LinkNames(listed[0].UserLinks), (std::vector<std::wstring>{L"Ann", L"Ben"})) << "names in the list";
  // This call returns the same groups as the list but fills the user links with personnel numbers,
  // as the read by ID does. Code that moves from one call to the other gets different texts in
  // Name.
  EXPECT_EQ(LinkNames(authority_->GetAllAuthorities(L"").at(0).UserLinks), (std::vector<std::wstring>{L"P1", L"P2"}));

  // Relay masks: A=1 B=2 C=4 D=8; security relays A=1 B=2.
  const auto devices = authority_->GetDeviceAuthorityByAuthority(id);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (DeviceRelayFlagInfo{1, L"5", L"3"}));
  EXPECT_EQ(devices[1], (DeviceRelayFlagInfo{2, L"8", L"0"}));
  const int relays = WStringToInt(devices[0].DeviceRelayFlag.str());
  EXPECT_TRUE(relays & 1);
  EXPECT_FALSE(relays & 2);
  EXPECT_TRUE(relays & 4);
  EXPECT_EQ(WStringToInt(devices[0].DeviceSecurityRelayFlag.str()), 1 | 2);

  std::vector<AuthorityDeviceInfo> macs;
  EXPECT_EQ(authority_->GetAuthorityDevices(id, macs), 0);
  ASSERT_EQ(macs.size(), 2u);
  EXPECT_EQ(std::wstring(macs[1].Mac), L"AA0000000002");

  EXPECT_EQ(authority_->GetAuthorityIDsOfUser(2), (std::vector<int>{id}));
  EXPECT_EQ(authority_->GetAuthorityIDsOfDepartment(1), (std::vector<int>{id}));
  // The result is used as yes or no: does any group still use schedule 2?
  EXPECT_TRUE(authority_->GetAuthorityCountBySchedule(2));
  // Removes the schedule's links without being told a group, so the question below turns to no.
  EXPECT_EQ(authority_->DeleteAuthorityScheduleBySchedule(2), 0);
  EXPECT_FALSE(authority_->GetAuthorityCountBySchedule(2));
}

TEST_F(AuthorityTest, EmptyAndMissingGroups) {
  const int id = NewGroup(L"Bare");
  AuthorityGroupInfo bare;
  authority_->GetAuthorityByID(id, &bare);
  EXPECT_TRUE(bare.UserLinks.empty() && bare.DeviceLinks.empty() && bare.ScheduleLinks.empty() &&
              bare.AccessHolidayIDs.empty());

  AuthorityGroupInfo untouched;
  untouched.ID = 42;
  SafeWcscpy(untouched.Name, 64, L"mine");
  // A missing group is not reported: the call answers 0 just as for a found one and leaves the
  // struct alone. A caller has to look at the struct, for example at its ID, to tell the two
  // apart.
  EXPECT_EQ(authority_->GetAuthorityByID(999, &untouched), 0);
  EXPECT_EQ(untouched.ID, 42);
  EXPECT_EQ(std::wstring(untouched.Name), L"mine");

  EXPECT_TRUE(authority_->GetAuthorityCountByName(L"Bare"));
  // The name has to match as a whole; "bar" is only the beginning of "Bare" in another case.
  EXPECT_FALSE(authority_->GetAuthorityCountByName(L"bar"));
  EXPECT_EQ(authority_->InsertAuthority(nullptr), -1);
  EXPECT_EQ(authority_->UpdateAuthorityName(nullptr), -1);
  // The copy carries the ID read from the database, which picks the row to rename. Once it is set
  // to 999 no row matches and the update answers -1.
  AuthorityGroupInfo renamed = bare;
  SafeWcscpy(renamed.Name, 64, L"Renamed");
  EXPECT_EQ(authority_->UpdateAuthorityName(&renamed), 0);
  renamed.ID = 999;
  EXPECT_EQ(authority_->UpdateAuthorityName(&renamed), -1);

  // Group ID 0 is refused with -1, while an empty device list for a real group succeeds with
  // nothing to do. Neither call leaves a row behind.
  EXPECT_EQ(authority_->InsertDeviceAuthority({{1, L"1", L"0"}}, 0), -1);
  EXPECT_EQ(authority_->InsertDeviceAuthority({}, id), 0);
  EXPECT_EQ(Count(L"DeviceAuthority"), 0);
}

TEST_F(AuthorityTest, ListPagesAndSearches) {
  // The numbers 10, 20 and 30 become "Lab", the rest "Group". The table starts empty, so each
  // group's ID equals its number i.
  for (int i = 1; i <= 35; ++i) NewGroup(((i % 10 == 0 ? L"Lab " : L"Group ") + std::to_wstring(i)).c_str());
  const struct {
    int offset;
    int count;
    const wchar_t* search;
    size_t size;
    int firstId;
    int total;
  } cases[] = {
      {0, 0, L"", 35, 1, 35}, {20, 10, L"", 10, 21, 35}, {30, 10, L"", 5, 31, 35},
      {0, 0, L"LAB", 3, 10, 3}, {1, 1, L"lab", 1, 20, 3},
  };
  for (const auto& c : cases) {
    const auto groups = authority_->GetAuthorityList(c.offset, c.count, c.search);
    ASSERT_EQ(groups.size(), c.size) << c.offset << " " << CString(c.search).ToUtf8();
    EXPECT_EQ(groups.front().ID, c.firstId);
    EXPECT_EQ(authority_->GetAuthorityCount(c.search), c.total);
  }
  EXPECT_EQ(authority_->GetAllAuthorities(L"lab").size(), 3u);
}

TEST_F(AuthorityTest, DeletingGroupsLeavesNoOrphanedLinkRows) {
  const int gone = FullGroup(L"Gone");
  const int kept = FullGroup(L"Kept");
  const int alsoGone = FullGroup(L"Also gone");
  EXPECT_EQ(authority_->DeleteAuthorityByVector({}), 0);
  EXPECT_EQ(authority_->DeleteAuthority(gone), 0);
  EXPECT_EQ(authority_->DeleteAuthorityByVector({alsoGone}), 0);
  // Each query counts link rows whose other end no longer exists, so 0 is the only good answer.
  for (const wchar_t* sql : orvo::testing::kOrphanQueries) EXPECT_EQ(ScalarInt(sql), 0) << CString(sql).ToUtf8();
  const struct {
    const wchar_t* table;
    int rows;
  } left[] = {{L"Authority", 1},         {L"UserAuthority", 2},    {L"DepartmentAuthority", 1},
              {L"AuthoritySchedule", 2}, {L"AuthorityHoliday", 2}, {L"DeviceAuthority", 2}};
  for (const auto& c : left) {
    EXPECT_EQ(Count(c.table), c.rows) << CString(c.table).ToUtf8();
    // The same count, now limited to the kept group. As both equal c.rows, no remaining row
    // belongs to a deleted group and none of the kept group's rows was lost. The Authority table
    // names the key ID, the link tables AuthorityID.
    EXPECT_EQ(ScalarInt(std::wstring(L"SELECT count(*) FROM ") + c.table + L" WHERE " +
                        (std::wstring(c.table) == L"Authority" ? L"ID" : L"AuthorityID") + L"=" +
                        std::to_wstring(kept)),
              c.rows)
        << CString(c.table).ToUtf8();
  }
}

TEST_F(AuthorityTest, FailedGroupDeleteRollsBack) {
  const int a = FullGroup(L"A");
  const int b = FullGroup(L"B");
  // The refusal hits a holiday link of the second group. RAISE(ABORT) undoes only the statement it
  // stops, so rows removed by earlier statements return only if the store rolls back its whole
  // transaction.
  Exec(L"CREATE TRIGGER refuse BEFORE DELETE ON AuthorityHoliday WHEN OLD.AuthorityID=" + std::to_wstring(b) +
       L" BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(authority_->DeleteAuthorityByVector({a, b}), -1);
  // Two full groups, so twice the rows one group owns: 4 users, 4 devices and 2 departments.
  EXPECT_EQ(Count(L"Authority"), 2);
  EXPECT_EQ(Count(L"UserAuthority"), 4);
  EXPECT_EQ(Count(L"DeviceAuthority"), 4);
  EXPECT_EQ(Count(L"DepartmentAuthority"), 2);
}

TEST_F(AuthorityTest, HolidayLinksAreAllOrNothing) {
  const int id = NewGroup(L"G");
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON AuthorityHoliday WHEN NEW.AccessHolidayID=9 BEGIN SELECT "
       L"RAISE(ABORT, 'no'); END");
  // Holiday 9 is last in the list, so 7 and 8 could already be in the table when it is refused;
  // the count of 0 shows they do not stay.
  EXPECT_EQ(authority_->InsertAuthorityHolidays(id, {7, 8, 9}), -1);
  EXPECT_EQ(Count(L"AuthorityHoliday"), 0);
  EXPECT_EQ(authority_->InsertAuthorityHolidays(id, {}), 0);
  EXPECT_EQ(authority_->InsertAuthorityHolidays(id, {7, 8}), 0);
  EXPECT_EQ(Count(L"AuthorityHoliday"), 2);
  EXPECT_EQ(authority_->DeleteAuthorityHolidayByAuthority(id), 0);
  EXPECT_EQ(Count(L"AuthorityHoliday"), 0);
}

TEST_F(AuthorityTest, FailedMemberInsertLeavesNoOpenTransaction) {
  const int id = NewGroup(L"G");
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON UserAuthority WHEN NEW.UserID=99 BEGIN SELECT RAISE(ABORT, 'no'); "
       L"END");
  // Unlike the holiday links, a refused member reaches the caller as an exception. The rollback
  // has to happen before it leaves the store, which the empty table confirms.
  EXPECT_THROW(authority_->InsertUserAuthorityByVector({1, 99}, id), CppSQLite3Exception);
  EXPECT_EQ(Count(L"UserAuthority"), 0);
  // SQLite does not nest transactions: BEGIN would fail here if the store had left one open. The
  // COMMIT closes the one this check starts.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"COMMIT");
  EXPECT_EQ(authority_->InsertUserAuthority(3, id), 0);
  EXPECT_EQ(authority_->DeleteUserAuthorityByUser(3), 0);
  EXPECT_EQ(Count(L"UserAuthority"), 0);
}

TEST_F(AuthorityTest, ScheduleIdsOfUsersAreDistinctPerPerson) {
  const int a = NewGroup(L"A");
  const int b = NewGroup(L"B");
  authority_->InsertUserAuthorityByVector({1}, a);
  authority_->InsertUserAuthorityByVector({1, 2}, b);
  authority_->InsertAuthoritySchedule(1, a);
  authority_->InsertAuthoritySchedule(1, b);
  authority_->InsertAuthoritySchedule(2, b);
  // The result follows the order of the question, and person 3, who is in no group, still gets an
  // entry with an empty list. Person 1 reaches schedule 1 through both groups but sees it once.
  const auto result = authority_->GetScheduleIDsOfUsers({3, 1, 2});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0].UserID, 3);
  EXPECT_TRUE(result[0].ScheduleIDs.empty());
  EXPECT_EQ(result[1].ScheduleIDs, (std::vector<int>{1, 2}));
  EXPECT_EQ(result[2].ScheduleIDs, (std::vector<int>{1, 2}));
}

TEST_F(AuthorityTest, RelayMasksOfADeviceAreRewrittenTogether) {
  const int a = NewGroup(L"A");
  const int b = NewGroup(L"B");
  // Device 3 is in both groups with different masks, and device 1 is only in B. The update below
  // names device 3 and group A, so the other two rows must keep "2" and "15".
  authority_->InsertDeviceAuthority({{3, L"1", L"0"}}, a);
  authority_->InsertDeviceAuthority({{3, L"2", L"0"}, {1, L"15", L"3"}}, b);

  DeviceAuthorityInfo forA;
  forA.AuthorityID = a;
  // 12 is 4+8, relays C and D.
  forA.DeviceRelayFlag = L"12";
  forA.DeviceSecurityRelayFlag = L"1";
  DeviceAuthorityInfo missing;
  missing.AuthorityID = 999;
  missing.DeviceRelayFlag = L"1";
  // Group 999 has no row for device 3. That entry is passed over and the call still answers true.
  EXPECT_TRUE(authority_->UpdateDeviceAuthorityRelays(3, {forA, missing}));
  const auto rows = authority_->GetDeviceAuthorityByDevice(3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.front().AuthorityID, a);
  EXPECT_EQ(rows.front().DeviceRelayFlag, L"12");
  EXPECT_EQ(rows.front().DeviceSecurityRelayFlag, L"1");
  EXPECT_EQ(rows.back().DeviceRelayFlag, L"2");
  EXPECT_EQ(Scalar(L"SELECT DeviceRelayFlag FROM DeviceAuthority WHERE DeviceID=1"), L"15");

  // Device 2 belongs to no group here. The call succeeds but adds no row, so it changes existing
  // links and never creates one.
  EXPECT_TRUE(authority_->UpdateDeviceAuthorityRelays(2, {forA}));
  EXPECT_EQ(Count(L"DeviceAuthority WHERE DeviceID=2"), 0);

  // Removes device 3 from both groups; the row of device 1 in group B remains.
  EXPECT_EQ(authority_->DeleteDeviceAuthorityByDevice(3), 0);
  EXPECT_EQ(Count(L"DeviceAuthority"), 1);
}

}  // namespace
