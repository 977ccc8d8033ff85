/*
 * Exercises the person store from insert to delete: reading back, paging and search, uniqueness
 * checks, change stamps, imports, moves between departments and the clean-up after a delete. Tests
 * write through the CPersonnelManager singleton and compare its answers with direct SQL on the
 * same database. MetaTime on User and Flag on Devices are the two marks that tell of changes, and
 * several tests check who is marked and who is not. Triggers that abort a chosen statement make a
 * write fail halfway, which shows what is rolled back. A second fixture at the end reuses the
 * first for deletes and moves.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "data/personnel/Personnel.h"
#include "tests/data/personnel/PersonSeed.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

using orvo::testing::MakePerson;

// Gives each test two leaf departments below the company. Tests use 99 as a department that does
// not exist.
class PersonnelTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0), (2, 'Sales', 1, 1), "
         L"(3, 'Lab', 1, 1)");
  }

  // Adds a person without a credential and returns the new ID.
  int Add(const std::wstring& pid, const std::wstring& name, int dep) {
    PersonnelBaseInfo p = MakePerson(pid, name, dep);
    return personnel_->InsertPersonnel(&p, nullptr);
  }

  // Keeps the order of the result, so comparing ID lists checks the sorting as well as the
  // selection.
  static std::vector<int> Ids(const std::vector<PersonnelBaseInfo>& persons) {
    std::vector<int> ids;
    for (const auto& p : persons) ids.push_back(p.ID);
    return ids;
  }

  // Compared with a tolerance of 5 seconds, because the store takes its own time a moment earlier.
  static int Now() { return static_cast<int>(std::time(nullptr)); }

  CPersonnelManager* personnel_ = CPersonnelManager::GetInstance();
};

TEST_F(PersonnelTest, InsertedPersonReadsBackWithDepartmentName) {
  // The numeric fields all get different values, so two columns swapped in the insert or the read
  // would show.
  PersonnelBaseInfo p = MakePerson(L"P-001", L"Ada", 2);
  p.Type = 3;
  p.Gender = 2;
  p.CertificateType = 4;
  p.Verification = 6;
  p.WebRelay = 5;
  p.Floor = 12;
  SafeWcscpy(p.Email, 128, L"ada@example.com");
  SafeWcscpy(p.CardNumber, 128, L"12345678");
  SafeWcscpy(p.PriviteKey, 64, L"4711");
  SafeWcscpy(p.Avatar, 256, L"ada.jpg");
  SafeWcscpy(p.HireDate, 64, L"2020-01-02");
  const int id = personnel_->InsertPersonnel(&p, nullptr);
  ASSERT_GT(id, 0);

  PersonnelBaseInfo back{};
  // This read reports by code, 0 for found and -1 for unknown, while the count methods below
  // answer true or false.
  ASSERT_EQ(personnel_->GetPersonnelByPersonnelID(L"P-001", &back), 0);
  EXPECT_EQ(back.ID, id);
  EXPECT_EQ(std::wstring(back.Name), L"Ada");
  EXPECT_EQ(std::wstring(back.DepartmentName), L"Sales");
  EXPECT_EQ(std::wstring(back.Email), L"ada@example.com");
  EXPECT_EQ(std::wstring(back.CardNumber), L"12345678");
  EXPECT_EQ(std::wstring(back.HireDate), L"2020-01-02");
  EXPECT_EQ(back.Type, 3);
  EXPECT_EQ(back.Gender, 2);
  EXPECT_EQ(back.CertificateType, 4);
  EXPECT_EQ(back.Verification, 6);
  EXPECT_EQ(back.WebRelay, 5);
  EXPECT_EQ(back.Floor, 12);
  EXPECT_EQ(back.MetaTime, 0) << "an insert does not stamp MetaTime";
  EXPECT_EQ(personnel_->GetAvatar(id), L"ada.jpg");
  EXPECT_TRUE(personnel_->GetPersonnelCountByPersonnelID(L"P-001"));
  EXPECT_FALSE(personnel_->GetPersonnelCountByPersonnelID(L"P-002"));
  EXPECT_EQ(personnel_->GetPersonnelByPersonnelID(L"P-002", &back), -1);
}

// The record holds 64 characters including the terminator. An ID of 63 fits; one of 64 comes back
// empty instead of cut short, so it cannot be mistaken for another person's ID. The rest of the
// row is still read.
TEST_F(PersonnelTest, PersonnelIdOf64CharactersReadsBackEmpty) {
  const struct {
    size_t length;
    bool whole;
  } cases[] = {{63, true}, {64, false}};
  for (const auto& c : cases) {
    const std::wstring pid(c.length, L'7');
    // Written with SQL because the record passed to InsertPersonnel has no room for 64 characters
    // and a terminator.
    Exec(L"INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('" + pid + L"', 'Long', 2)");
    const int id = ScalarInt(L"SELECT max(ID) FROM User");
    PersonnelBaseInfo back{};
    ASSERT_EQ(personnel_->GetPersonnelByID(id, &back), 0);
    EXPECT_EQ(std::wstring(back.PersonnelID), c.whole ? pid : L"") << c.length;
    EXPECT_EQ(std::wstring(back.Name), L"Long");
  }
}

TEST_F(PersonnelTest, PersonOfMissingDepartmentIsLeftOutOfJoinedReads) {
  const int id = Add(L"P-9", L"Ghost", 99);
  // The marker text shows whether the record was written to. GetPersonnelByID returns 0 here yet
  // leaves the record as it was, so its return value alone does not tell that a person was read.
  PersonnelBaseInfo back = MakePerson(L"untouched", L"x", 0);
  EXPECT_EQ(personnel_->GetPersonnelByPersonnelID(L"P-9", &back), -1);
  EXPECT_EQ(personnel_->GetPersonnelByID(id, &back), 0);
  EXPECT_EQ(std::wstring(back.PersonnelID), L"untouched");
  EXPECT_TRUE(personnel_->GetPersonnelList(0, 0, L"", nullptr).empty());
  EXPECT_EQ(personnel_->GetPersonnelCount(L"", nullptr), 0);
}

TEST_F(PersonnelTest, PagingSearchAndDepartmentFilterAgreeWithCount) {
  // Each fifth person goes to the lab: 5, 10 up to 35, which makes 7, and the other 28 go to
  // sales. The table starts empty, so the expected IDs below equal i.
  for (int i = 1; i <= 35; ++i)
    Add(L"E" + std::to_wstring(i), i % 5 == 0 ? L"Lab worker " + std::to_wstring(i) : L"Clerk " + std::to_wstring(i),
        i % 5 == 0 ? 3 : 2);
  const std::vector<int> lab{3};
  const std::vector<int> both{2, 3};
  // A count of 0 means no limit. total ignores offset and count, as a pager needs the number of
  // all matches and not the size of one page.
  struct Case {
    int offset;
    int count;
    const wchar_t* search;
    const std::vector<int>* departments;
    std::vector<int> ids;
    int total;
  };
  // The list runs from the highest ID down. Offset 20 skips 35 to 16 and the next ten are 15 to 6;
  // offset 30 has only five left. "E3" finds E3 and E30 to E35, while "E1" within the lab leaves
  // only 10 and 15.
  const Case cases[] = {
      {20, 10, L"", nullptr, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6}, 35},
      {30, 10, L"", nullptr, {5, 4, 3, 2, 1}, 35},
      {0, 0, L"", &lab, {35, 30, 25, 20, 15, 10, 5}, 7},
      {0, 3, L"", &both, {35, 34, 33}, 35},
      {0, 0, L"E3", nullptr, {35, 34, 33, 32, 31, 30, 3}, 7},
      {0, 0, L"lab", nullptr, {35, 30, 25, 20, 15, 10, 5}, 7},  // person or department name
      {0, 0, L"E1", &lab, {15, 10}, 2},
      {0, 0, L"E_5", nullptr, {}, 0},  // "_" is matched literally, never as a wildcard
      {0, 0, L"%", nullptr, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(personnel_->GetPersonnelList(c.offset, c.count, c.search, c.departments)), c.ids)
        << c.offset << "," << c.count << " '" << CString(c.search).ToUtf8() << "'";
    EXPECT_EQ(personnel_->GetPersonnelCount(c.search, c.departments), c.total) << CString(c.search).ToUtf8();
  }
  // This reader sorts upwards, the opposite of the paged list above.
  EXPECT_EQ(personnel_->GetAllPersonnel(L"", &lab).front().ID, 5) << "lowest ID first";
  EXPECT_EQ(Ids(personnel_->GetPersonnelListLimit(3)), (std::vector<int>{1, 2, 3}));
  const std::vector<int> some{7, 3, 30};
  // The result follows the IDs and not the order asked for: 7, 3, 30 comes back as 3, 7, 30.
  EXPECT_EQ(Ids(personnel_->GetPersonnelByIDs(&some)), (std::vector<int>{3, 7, 30}));
  // A null list means no filter, so all 35 persons are returned.
  EXPECT_EQ(personnel_->GetPersonnelByIDs(nullptr).size(), 35u);
  // The names of one department's persons, by ID.
  const std::vector<PersonnelNameInfo> names = personnel_->GetPersonnelNamesByDepartment(3);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front().ID, 5);
  EXPECT_EQ(names.front().DepartmentID, 3);
  EXPECT_EQ(names.front().PersonnelID, CString(L"E5"));
  EXPECT_EQ(names.front().Name, CString(L"Lab worker 5"));
  EXPECT_EQ(names.back().ID, 35);
  EXPECT_TRUE(personnel_->GetPersonnelNamesByDepartment(99).empty());
}

TEST_F(PersonnelTest, PersonnelIdsAreBoundNotPutIntoTheSql) {
  Add(L"A'1", L"Quote", 2);
  Add(L"B2", L"Plain", 2);
  // Pasted into the statement, the quote in the first text would end the string early, and the
  // second would close the list and make the condition true for everyone. As bound values they are
  // plain text: one matches a person, the other nobody.
  const std::vector<CString> wanted{L"A'1", L"x') OR (1=1"};
  const auto found = personnel_->GetPersonnelByPersonnelIDs(&wanted);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::wstring(found[0].Name), L"Quote");
}

TEST_F(PersonnelTest, CardNumbersAndKeysAreCheckedByEquality) {
  PersonnelBaseInfo owner = MakePerson(L"C1", L"Owner", 2);
  SafeWcscpy(owner.CardNumber, 128, L"41234");
  SafeWcscpy(owner.PriviteKey, 64, L"999");
  const int ownerId = personnel_->InsertPersonnel(&owner, nullptr);
  // An excludeId of 0 leaves nobody out and suits a new person; an edited person passes the own
  // ID, so that keeping a card is no clash.
  struct Case {
    const wchar_t* card;
    int excludeId;
    bool taken;
  } cases[] = {
      {L"41234", 0, true},
      {L"41234", ownerId, false},  // the person's own card
      {L"123", 0, false},          // a part of another card is another card
      {L"4123%", 0, false},
      {L"412345", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(personnel_->GetPersonnelCountByCardNumber(c.card, c.excludeId), c.taken) << CString(c.card).ToUtf8();
  EXPECT_TRUE(personnel_->GetPersonnelCountByPrivateKey(L"999", 0));
  EXPECT_FALSE(personnel_->GetPersonnelCountByPrivateKey(L"999", ownerId));
}

// Separates the changes that set MetaTime from those that do not. Each step reads the stamps
// straight from the table, because the manager's return value says nothing about them.
TEST_F(PersonnelTest, ChangesDevicesMustLearnStampMetaTime) {
  const int a = Add(L"M1", L"A", 2);
  const int b = Add(L"M2", L"B", 2);
  const int c = Add(L"M3", L"C", 2);
  auto metaTime = [&](int id) { return ScalarInt(L"SELECT MetaTime FROM User WHERE ID=" + std::to_wstring(id)); };

  // Moves and e-mail changes leave the stamp.
  PersonnelNode third{c, 0, {}, {}, nullptr};
  // The nodes form a list through next, from first to third. They are built from the end because
  // each one needs the address of its successor, and they must outlive the calls.
  PersonnelNode second{b, 0, {}, {}, &third};
  PersonnelNode first{a, 0, {}, {}, &second};
  // Department 0 is refused as a target, and nobody is moved.
  EXPECT_EQ(personnel_->SetPersonnelDepartment(&first, 0), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=3"), 0);
  EXPECT_EQ(personnel_->SetPersonnelDepartment(&first, 3), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=3"), 3);
  EXPECT_TRUE(personnel_->UpdatePersonnelEmail({{a, L"a@x.org"}, {b, L"b@x.org"}}));
  EXPECT_EQ(Scalar(L"SELECT Email FROM User WHERE ID=" + std::to_wstring(b)), L"b@x.org");
  // A stamp is a time or 0, so a sum of 0 means that none of the three was stamped.
  EXPECT_EQ(metaTime(a) + metaTime(b) + metaTime(c), 0);

  PersonnelBaseInfo p{};
  // Starts from the stored record, so the fields not under test go back with the values they had.
  personnel_->GetPersonnelByID(a, &p);
  SafeWcscpy(p.Name, 64, L"A2");
  EXPECT_EQ(personnel_->UpdatePersonnel(&p), 0);
  EXPECT_NEAR(metaTime(a), Now(), 5);
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=" + std::to_wstring(a)), L"A2");
  p.ID = 999;
  // An update of an unknown ID is a failure here, as is a null record.
  EXPECT_EQ(personnel_->UpdatePersonnel(&p), -1);
  EXPECT_EQ(personnel_->UpdatePersonnel(nullptr), -1);

  EXPECT_EQ(personnel_->UpdateMetaTimeByVector({b}), 0);
  EXPECT_NEAR(metaTime(b), Now(), 5);

  // Only members through UserAuthority are stamped by a schedule change.
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'G')");
  // Schedule 4 belongs to group 1. All three persons are now in department 3, which gets the group
  // too, but only the third gets it directly; stamping through the department would wrongly reach
  // the other two.
  Exec(L"INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (4, 1)");
  Exec(L"INSERT INTO DepartmentAuthority (DepartmentID, AuthorityID) VALUES (3, 1)");
  // The first two persons were stamped by the steps above, so all stamps go back to 0 before the
  // schedule change.
  Exec(L"UPDATE User SET MetaTime=0");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(c) + L", 1)");
  EXPECT_EQ(personnel_->UpdateMetaTimeBySchedule(4), 0);
  EXPECT_NEAR(metaTime(c), Now(), 5);
  EXPECT_EQ(metaTime(a) + metaTime(b), 0);
}

// A person and the credential passed along are stored together or not at all. The triggers refuse
// first the person, then the credential, and in both cases the number of persons must stay at 1.
TEST_F(PersonnelTest, InsertWithCredentialIsOneTransaction) {
  MobileAccessInfo credential;
  credential.Pin = L"123456";
  credential.Key = L"K";
  credential.Status = 0;
  credential.UserID = 77;  // replaced by the new ID
  PersonnelBaseInfo p = MakePerson(L"W1", L"With", 2);
  const int id = personnel_->InsertPersonnel(&p, &credential);
  ASSERT_GT(id, 0);
  // The credential can only take its UserID after the person row exists, which is why the 77 set
  // above has to be overwritten.
  EXPECT_EQ(ScalarInt(L"SELECT UserID FROM MobileAccess WHERE Pin='123456'"), id);

  Exec(L"CREATE TRIGGER refuse_person BEFORE INSERT ON User WHEN NEW.PersonnelID='W3' BEGIN SELECT RAISE(ABORT, "
       L"'no'); END");
  PersonnelBaseInfo refused = MakePerson(L"W3", L"Refused", 2);
  EXPECT_EQ(personnel_->InsertPersonnel(&refused, &credential), -1);
  EXPECT_EQ(personnel_->InsertPersonnel(nullptr, nullptr), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  // A credential that cannot be stored takes its person with it.
  Exec(L"CREATE TRIGGER refuse_pin BEFORE INSERT ON MobileAccess WHEN NEW.Pin='654321' BEGIN SELECT RAISE(ABORT, "
       L"'no'); END");
  credential.Pin = L"654321";
  PersonnelBaseInfo withoutPin = MakePerson(L"W4", L"Without", 2);
  // Here the person row itself is accepted and the later credential insert fails, so the rollback
  // has to remove a row already written.
  EXPECT_EQ(personnel_->InsertPersonnel(&withoutPin, &credential), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  // The connection is not left inside a transaction.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  // SQLite refuses a BEGIN inside an open transaction, so the one above also proves that the
  // failed inserts closed theirs. This ends the one the test opened.
  Exec(L"COMMIT");
}

// In a batch each person stands alone: a refused one is reported by PersonnelID in the failed
// list, and those before and after are stored.
TEST_F(PersonnelTest, ImportsReportThePersonsThatFailed) {
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON User WHEN NEW.PersonnelID='I2' BEGIN SELECT RAISE(ABORT, 'no'); "
       L"END");
  std::list<PersonnelInfo> persons;
  for (const wchar_t* pid : {L"I1", L"I2", L"I3"}) {
    PersonnelInfo p;
    // Assigning through the base reference fills only the person part and leaves the MobileAccess
    // member untouched.
    static_cast<PersonnelBaseInfo&>(p) = MakePerson(pid, pid, 2);
    // Building a wstring makes this a comparison of text; two plain pointers would be compared by
    // address. Only I3 gets a PIN, and thereby a credential.
    p.MobileAccess.Pin = pid == std::wstring(L"I3") ? L"333333" : L"";
    persons.push_back(p);
  }
  std::vector<CString> failed;
  // The return value is 0 although I2 was refused, so callers have to look at the failed list to
  // learn whether everybody was stored.
  EXPECT_EQ(personnel_->InsertPersonnelList(persons, &failed), 0);
  EXPECT_EQ(failed, std::vector<CString>{L"I2"});
  // The inner query sorts by ID, so the joined text comes out in the order of the inserts.
  EXPECT_EQ(Scalar(L"SELECT group_concat(PersonnelID) FROM (SELECT PersonnelID FROM User ORDER BY ID)"), L"I1,I3");
  const int i3 = ScalarInt(L"SELECT ID FROM User WHERE PersonnelID='I3'");
  EXPECT_EQ(ScalarInt(L"SELECT UserID FROM MobileAccess WHERE Pin='333333'"), i3);

  // Update: I3 loses its credential (empty PIN), an unknown ID is reported.
  std::list<PersonnelInfo> updates;
  PersonnelInfo known;
  // Only the person part is read, so the PIN in known stays empty. For the update below that means
  // the stored credential is to be removed.
  personnel_->GetPersonnelByID(i3, &known);
  SafeWcscpy(known.Name, 64, L"Renamed");
  updates.push_back(known);
  PersonnelInfo unknown;
  static_cast<PersonnelBaseInfo&>(unknown) = MakePerson(L"I9", L"Nobody", 2);
  unknown.ID = 999;
  updates.push_back(unknown);
  // Emptied by the test, so the next check sees only the names reported by the update.
  failed.clear();
  // As with the insert, one unknown person does not make the call fail; the name appears in the
  // failed list.
  EXPECT_TRUE(personnel_->UpdatePersonnelList(updates, &failed));
  EXPECT_EQ(failed, std::vector<CString>{L"I9"});
  EXPECT_EQ(Scalar(L"SELECT Name FROM User WHERE ID=" + std::to_wstring(i3)), L"Renamed");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 0);
  EXPECT_NEAR(ScalarInt(L"SELECT MetaTime FROM User WHERE ID=" + std::to_wstring(i3)), Now(), 5);
}

TEST_F(PersonnelTest, AnImportUpdateKeepsACredentialWithTheSamePinAndWritesEachPersonWhole) {
  const int a = Add(L"K1", L"Kim", 2);
  // An already paired credential with a fixed ID and an old time, so that any rewrite of the row
  // would be noticed.
  Exec(L"INSERT INTO MobileAccess (ID, UserID, Pin, Key, Status, NotifyStatus, CreateTime) VALUES (5, " +
       std::to_wstring(a) + L", '121212', 'PAIRED', 1, 1, '2024-01-01 00:00:00')");
  PersonnelInfo same;
  personnel_->GetPersonnelByID(a, &same);
  same.MobileAccess.UserID = a;
  // The PIN equals the stored one while key and status differ. Only the PIN decides: as it is
  // unchanged, the new key and the status 0 must be ignored, or an import would undo a pairing.
  same.MobileAccess.Pin = L"121212";
  same.MobileAccess.Key = L"NEWKEY";
  same.MobileAccess.Status = 0;
  std::vector<CString> failed;
  EXPECT_TRUE(personnel_->UpdatePersonnelList({same}, &failed));
  EXPECT_TRUE(failed.empty());
  // Joins the columns into one text: ID 5, key PAIRED, status 1, notify status 1, then the old
  // creation time. A single changed column breaks the match.
  EXPECT_EQ(Scalar(L"SELECT ID || Key || Status || NotifyStatus || CreateTime FROM MobileAccess"),
            L"5PAIRED112024-01-01 00:00:00");

  // A person whose credential cannot be stored is not stored either.
  Exec(L"CREATE TRIGGER refuse BEFORE INSERT ON MobileAccess WHEN NEW.Pin='999999' BEGIN SELECT RAISE(ABORT, 'no'); "
       L"END");
  PersonnelInfo added;
  static_cast<PersonnelBaseInfo&>(added) = MakePerson(L"K2", L"Kai", 2);
  added.MobileAccess.Pin = L"999999";
  // The person row could be stored but the credential cannot, so the person is taken back and
  // reported.
  EXPECT_EQ(personnel_->InsertPersonnelList({added}, &failed), 0);
  EXPECT_EQ(failed, std::vector<CString>{L"K2"});
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE PersonnelID='K2'"), 0);
}

TEST_F(PersonnelTest, DeletingAPersonLeavesNoLinkRows) {
  const int gone = Add(L"D1", L"Gone", 2);
  const int kept = Add(L"D2", L"Kept", 2);
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'G')");
  // Both persons get one row in each link table. The credential takes the person's ID, which also
  // lets the queue row be written without a lookup, and the PIN is padded to six digits for these
  // one-digit IDs.
  for (int id : {gone, kept}) {
    const std::wstring sid = std::to_wstring(id);
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + sid + L", 1)");
    Exec(L"INSERT INTO MobileAccess (ID, UserID, Pin) VALUES (" + sid + L", " + sid + L", '00000" + sid + L"')");
    Exec(L"INSERT INTO MobileAccessSendList (MobileAccessID) VALUES (" + sid + L")");
  }
  EXPECT_EQ(personnel_->DeletePersonnel(gone), 0);
  // Finds rows that point at nobody. The counts below add that the other person's rows are still
  // there, which a delete without a condition would fail.
  for (const wchar_t* sql : orvo::testing::kOrphanQueries) EXPECT_EQ(ScalarInt(sql), 0) << CString(sql).ToUtf8();
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccessSendList"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT UserID FROM MobileAccess"), kept);

  // A failing step rolls the whole delete back.
  Exec(L"CREATE TRIGGER refuse BEFORE DELETE ON User BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The trigger refuses the User row itself, so the group link and the credential must be present
  // again or still.
  EXPECT_EQ(personnel_->DeletePersonnel(kept), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 1);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it only gives the tests on deletes and moves a suite name of their
// own.
class PersonnelDeleteTest : public PersonnelTest {};

// A device has to learn that a person is gone, and it can only be found through the person's
// groups. The marking therefore depends on links that the same delete removes, so it must come
// first.
TEST_F(PersonnelDeleteTest, DeletedPersonsDevicesAreMarkedAndTheirAttendanceGoes) {
  const int ann = Add(L"A1", L"Ann", 2);
  // Bob belongs to no group. His attendance rows have to go with the department even though no
  // device is marked for him.
  Add(L"B1", L"Bob", 3);
  const int cid = Add(L"C1", L"Cid", 3);
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AA0000000001', 0), (2, 'AA0000000002', 0), "
       L"(3, 'AA0000000003', 0)");
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'G1'), (2, 'G2')");
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID) VALUES (1, 1), (2, 2), (3, 2)");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(ann) + L", 1), (" +
       std::to_wstring(cid) + L", 2)");
  // The attendance tables refer to a person by the PersonnelID text and not by the numeric ID, so
  // the delete needs that text before the User row is gone.
  for (const wchar_t* table : {L"ReCheck", L"Leave", L"ShiftSchedule"})
    Exec(std::wstring(L"INSERT INTO ") + table + L" (PerID) VALUES ('A1'), ('B1'), ('C1')");
  // One digit per device in the order of the IDs: "100" means that only device 1 is marked.
  auto flags = [&] { return Scalar(L"SELECT group_concat(Flag, '') FROM (SELECT Flag FROM Devices ORDER BY ID)"); };

  EXPECT_EQ(personnel_->DeletePersonnel(ann), 0);
  // Ann is in group 1, which covers device 1 alone.
  EXPECT_EQ(flags(), L"100");
  for (const wchar_t* table : {L"ReCheck", L"Leave", L"ShiftSchedule"})
    EXPECT_EQ(Scalar(std::wstring(L"SELECT group_concat(PerID) FROM ") + table), L"B1,C1") << CString(table).ToUtf8();

  // The persons of a department: their devices and rows go the same way.
  EXPECT_EQ(personnel_->DeletePersonnelByDepartment(3), 0);
  // Cid's group 2 adds devices 2 and 3; device 1 keeps its mark from the first delete.
  EXPECT_EQ(flags(), L"111");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM ReCheck"), 0);
}

TEST_F(PersonnelDeleteTest, FailedAttendanceDeleteKeepsThePersonAndTheMarks) {
  const int ann = Add(L"A1", L"Ann", 2);
  Exec(L"INSERT INTO Devices (ID, Mac, Flag) VALUES (1, 'AA0000000001', 0)");
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID) VALUES (1, 1)");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(ann) + L", 1)");
  Exec(L"INSERT INTO Leave (PerID) VALUES ('A1')");
  // Refuses the delete of the attendance row. The person, the group link and the device's Flag of
  // 0 must all be as before, so the mark is part of the same transaction.
  Exec(L"CREATE TRIGGER keep BEFORE DELETE ON Leave BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(personnel_->DeletePersonnel(ann), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT Flag FROM Devices"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM UserAuthority"), 1);
}

// A list of persons moves as a whole. One refused or missing person leaves all of them in the old
// department, including those that could have been moved.
TEST_F(PersonnelDeleteTest, AMoveIsAllOrNone) {
  const int a = Add(L"M1", L"A", 2);
  const int b = Add(L"M2", L"B", 2);
  const int c = Add(L"M3", L"C", 2);
  PersonnelNode third{c, 2, {}, {}, nullptr};
  PersonnelNode second{b, 2, {}, {}, &third};
  PersonnelNode first{a, 2, {}, {}, &second};
  Exec(L"CREATE TRIGGER keep_b BEFORE UPDATE OF DepartmentID ON User WHEN OLD.ID=" + std::to_wstring(b) +
       L" BEGIN SELECT RAISE(ABORT, 'no'); END");
  // The middle person is refused, so there is a movable one on either side of the failure.
  EXPECT_EQ(personnel_->SetPersonnelDepartment(&first, 3), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=3"), 0);
  Exec(L"DROP TRIGGER keep_b");
  // A person that is gone meanwhile stops the move as well.
  PersonnelNode gone{999, 2, {}, {}, nullptr};
  // Appends an ID without a row. An update that hits no row raises no SQL error, so the store has
  // to notice by itself that nobody was changed.
  third.next = &gone;
  EXPECT_EQ(personnel_->SetPersonnelDepartment(&first, 3), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=3"), 0);
  // With the missing person unlinked the same list goes through, so the two refusals came from the
  // trigger and the missing row alone.
  third.next = nullptr;
  EXPECT_EQ(personnel_->SetPersonnelDepartment(&first, 3), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User WHERE DepartmentID=3"), 3);
}

TEST_F(PersonnelDeleteTest, NewPersonKeepsTheTimeOfItsInsert) {
  const int id = Add(L"T1", L"New", 2);
  // Desc is an SQL keyword and needs the brackets as a column name. The column holds the time of
  // the insert.
  const std::wstring stamped = Scalar(L"SELECT [Desc] FROM User WHERE ID=" + std::to_wstring(id));
  // 19 characters are a date and time of the form "2024-01-01 00:00:00". The date is compared in
  // local time, so a stamp in UTC would differ for part of the day wherever the zone has an
  // offset.
  EXPECT_EQ(stamped.size(), 19u);
  EXPECT_EQ(stamped.substr(0, 10), Scalar(L"SELECT date('now', 'localtime')"));
  PersonnelBaseInfo back{};
  personnel_->GetPersonnelByID(id, &back);
  EXPECT_EQ(std::wstring(back.Desc), stamped);
}

}  // namespace
