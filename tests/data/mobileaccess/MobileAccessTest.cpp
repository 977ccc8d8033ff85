/*
 * Covers the mobile credentials of persons: storing one per person, making keys and PINs, issuing
 * them in a batch, reading them joined with persons, and queueing mails. Tests add persons through
 * the manager, act on credentials, and then check the MobileAccess, User and MobileAccessSendList
 * tables with SQL. A credential belongs to a person by UserID, while the mail queue refers to the
 * credential's own ID. Triggers that abort a statement stand for write failures.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "data/personnel/Personnel.h"
#include "tests/data/personnel/PersonSeed.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

using orvo::testing::MakePerson;

class MobileAccessTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    Exec(L"INSERT INTO Department (ID, Name, ParmentID) VALUES (1, 'Company', 0), (2, 'Sales', 1)");
  }

  // Returns the new person's ID, which the tests then use as the credential's UserID. No
  // credential is passed, so the person starts without one; verification sets the starting bits
  // that issuing later adds to.
  int Add(const std::wstring& pid, const std::wstring& name, int dep, const std::wstring& email = L"",
          int verification = 0) {
    PersonnelBaseInfo p = MakePerson(pid, name, dep);
    SafeWcscpy(p.Email, 128, email.c_str());
    p.Verification = verification;
    return personnel_->InsertPersonnel(&p, nullptr);
  }

  // Builds a credential in the state of a fresh one, with both status values 0. Nothing is stored,
  // and the ID is left alone because the store finds the row by UserID.
  static MobileAccessInfo Credential(int userId, const wchar_t* pin, const wchar_t* key = L"KEY") {
    MobileAccessInfo c;
    c.UserID = userId;
    c.Pin = pin;
    c.Key = key;
    c.Status = 0;
    c.NotifyStatus = 0;
    return c;
  }

  // Stores count PINs first, first + 1, ... for persons that need not exist.
  void FillPins(int first, int count) {
    // The recursive query counts from first to first + count - 1, and printf keeps leading zeros,
    // so 0 becomes "000000". UserIDs are shifted by 1000000 to stay clear of real test persons.
    // count must be at least 1, since the first row is produced before the limit is tested.
    Exec(L"INSERT INTO MobileAccess (UserID, Pin) WITH RECURSIVE n(x) AS (SELECT " + std::to_wstring(first) +
         L" UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_wstring(first + count - 1) +
         L") SELECT x + 1000000, printf('%06d', x) FROM n");
  }

  CPersonnelManager* personnel_ = CPersonnelManager::GetInstance();
  CPersonnel* store_ = CPersonnel::GetInstance();
};

TEST_F(MobileAccessTest, UpsertKeepsOneRowPerPersonAndItsId) {
  const int id = Add(L"M1", L"Ann", 2);
  // An empty PIN is refused before anything is stored.
  EXPECT_FALSE(personnel_->UpsertMobileAccess(Credential(id, L"")));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 0);

  ASSERT_TRUE(personnel_->UpsertMobileAccess(Credential(id, L"111111", L"K1")));
  MobileAccessInfo first;
  ASSERT_TRUE(personnel_->GetMobileAccessByUser(id, &first));
  EXPECT_FALSE(first.CreateTime.IsEmpty());
  // Moves the row away from its starting values, so the next upsert has to reset them visibly.
  Exec(L"UPDATE MobileAccess SET Status=1, NotifyStatus=2, CreateTime='2000-01-01 00:00:00'");

  ASSERT_TRUE(personnel_->UpsertMobileAccess(Credential(id, L"222222", L"K2")));
  MobileAccessInfo second;
  ASSERT_TRUE(personnel_->GetMobileAccessByUser(id, &second));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess"), 1);
  // The ID must survive the upsert because queued mails point at it; a delete followed by an
  // insert could change it.
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.UserID, id);
  EXPECT_EQ(second.Pin, L"222222");
  EXPECT_EQ(second.Key, L"K2");
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.NotifyStatus, 0);
  EXPECT_NE(second.CreateTime, L"2000-01-01 00:00:00");
  // Despite its name the method answers yes or no: is this PIN in use? The replaced PIN is free
  // again.
  EXPECT_TRUE(personnel_->GetMobileAccessCountByPin(L"222222"));
  EXPECT_FALSE(personnel_->GetMobileAccessCountByPin(L"111111"));

  Exec(L"INSERT INTO MobileAccessSendList (MobileAccessID) VALUES (" + std::to_wstring(second.ID) + L")");
  EXPECT_TRUE(personnel_->DeleteMobileAccessByUser(id));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccessSendList"), 0) << "the queued mail goes with it";
  MobileAccessInfo none;
  EXPECT_FALSE(personnel_->GetMobileAccessByUser(id, &none));
  // After a failed lookup Status is -1, which keeps "no credential" apart from the stored 0 for
  // unpaired.
  EXPECT_EQ(none.Status, -1);
}

TEST_F(MobileAccessTest, PinFormatAndStatusTexts) {
  // A PIN is exactly six digits. Leading zeros count, while a space is refused even when the total
  // length is six.
  const struct {
    const wchar_t* text;
    bool number;
  } pins[] = {{L"012345", true}, {L"999999", true}, {L"12345", false}, {L"1234567", false},
              {L"12a456", false}, {L"", false},      {L" 12345", false}};
  for (const auto& c : pins) EXPECT_EQ(personnel_->IsNumber(c.text), c.number) << CString(c.text).ToUtf8();
  // Only 1 reads as paired; the other values tried, including -1 for a missing credential, read as
  // unpaired.
  const struct {
    int status;
    const wchar_t* text;
  } states[] = {{1, L"Paired"}, {0, L"Unpaired"}, {2, L"Unpaired"}, {-1, L"Unpaired"}};
  for (const auto& c : states) EXPECT_EQ(personnel_->GetMobileAccessStatusText(c.status), c.text) << c.status;
}

TEST_F(MobileAccessTest, KeyIsTwoUpperCaseMd5Texts) {
  const CString key = personnel_->GenerateMobileAccessKey(L"P-001", L"123456");
  // An MD5 text has 32 hexadecimal digits, so two of them make 64.
  ASSERT_EQ(key.GetLength(), 64);
  for (int i = 0; i < key.GetLength(); ++i)
    EXPECT_TRUE((key[i] >= L'0' && key[i] <= L'9') || (key[i] >= L'A' && key[i] <= L'F')) << key.ToUtf8();
  // The second half covers the PIN alone.
  EXPECT_EQ(key.Right(32), CString(L"E10ADC3949BA59ABBE56E057F20F883E"));
  // With the same PIN, only the person's ID text can make the first halves differ.
  EXPECT_NE(personnel_->GenerateMobileAccessKey(L"P-002", L"123456").Left(32), key.Left(32));
}

TEST_F(MobileAccessTest, GeneratedPinsAreSixDigitsAndFree) {
  EXPECT_TRUE(personnel_->GenerateUniquePins(0).empty());
  // Takes 000000 to 000999, so the search has used PINs to avoid.
  FillPins(0, 1000);
  const std::set<CString> pins = personnel_->GenerateUniquePins(50);
  // The result is a set, so a size of 50 also proves that the PINs differ from each other.
  ASSERT_EQ(pins.size(), 50u);
  for (const CString& pin : pins) {
    EXPECT_TRUE(personnel_->IsNumber(pin)) << pin.ToUtf8();
    EXPECT_FALSE(personnel_->GetMobileAccessCountByPin(pin)) << pin.ToUtf8();
  }
  const CString one = personnel_->GenerateUniquePin();
  EXPECT_TRUE(personnel_->IsNumber(one));
  EXPECT_FALSE(personnel_->GetMobileAccessCountByPin(one));
}

// The batch search has a ceiling of 800000 used PINs: 799990 + 10 just fits, 799990 + 11 does not.
// Beyond it the result is empty, not a partial set. Generating stores nothing, so both calls start
// from the same 799990 rows.
TEST_F(MobileAccessTest, PinSearchesEndWhenThePinSpaceIsFull) {
  FillPins(0, 799990);
  EXPECT_EQ(personnel_->GenerateUniquePins(10).size(), 10u) << "exactly 800000 PINs in use afterwards";
  EXPECT_TRUE(personnel_->GenerateUniquePins(11).empty());
  // 799990 + 200010 = 1000000, which is every PIN from 000000 to 999999.
  FillPins(799990, 200010);
  EXPECT_EQ(personnel_->GenerateUniquePin(), L"") << "no free PIN is left: the search fails, it does not hang";
}

TEST_F(MobileAccessTest, IssuingMarksPersonsForTheDevices) {
  const int a = Add(L"A", L"Ann", 2, L"", 2);
  const int b = Add(L"B", L"Ben", 2);
  // One credential that can be issued, one without a PIN and one for an unknown person; a bad
  // entry must not stop the good one.
  const std::list<MobileAccessInfo> credentials{Credential(a, L"100001"), Credential(b, L""),
                                                Credential(4242, L"100003")};
  const MobileAccessIssueResult result = personnel_->IssueMobileAccess(credentials);
  EXPECT_EQ(result.issued, (std::vector<int>{a}));
  EXPECT_EQ(result.notIssued, (std::vector<int>{b, 4242})) << "no PIN; no such person";
  EXPECT_FALSE(result.AllIssued());
  // Issuing adds bit 16 and keeps the person's other bits: 2 becomes 18.
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=" + std::to_wstring(a)), 2 | 16);
  EXPECT_NEAR(ScalarInt(L"SELECT MetaTime FROM User WHERE ID=" + std::to_wstring(a)),
              static_cast<int>(std::time(nullptr)), 5);
  EXPECT_EQ(ScalarInt(L"SELECT Verification + MetaTime FROM User WHERE ID=" + std::to_wstring(b)), 0)
      << "no PIN, no credential";
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess WHERE Status=0 AND NotifyStatus=0"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccess WHERE UserID=4242"), 0) << "no row for a person who is gone";

  // The second argument holds bits to set and the third bits to clear: 18 gains 1 and loses 16,
  // which leaves 3.
  EXPECT_TRUE(store_->UpdateVerification(a, 1, 16));
  EXPECT_EQ(ScalarInt(L"SELECT Verification FROM User WHERE ID=" + std::to_wstring(a)), 3);
  EXPECT_FALSE(store_->UpdateVerification(999, 1, 0));
}

TEST_F(MobileAccessTest, ACredentialThatCannotBeStoredIsReportedAndTheOthersAreIssued) {
  const int a = Add(L"A", L"Ann", 2);
  const int b = Add(L"B", L"Ben", 2);
  const int c = Add(L"C", L"Cid", 2);
  // Ben's holder mark cannot be written: his credential goes back whole.
  Exec(L"CREATE TRIGGER refuse BEFORE UPDATE OF Verification ON User WHEN OLD.ID=" + std::to_wstring(b) +
       L" BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Each credential succeeds or fails by itself. Ben's row is taken back when his person cannot be
  // updated, while Ann before him and Cid after him keep theirs.
  const MobileAccessIssueResult result = personnel_->IssueMobileAccess(
      {Credential(a, L"200001"), Credential(b, L"200002"), Credential(c, L"200003")});
  EXPECT_EQ(result.issued, (std::vector<int>{a, c}));
  EXPECT_EQ(result.notIssued, (std::vector<int>{b}));
  EXPECT_EQ(Scalar(L"SELECT group_concat(UserID) FROM MobileAccess"), std::to_wstring(a) + L"," + std::to_wstring(c));
  EXPECT_EQ(ScalarInt(L"SELECT Verification + MetaTime FROM User WHERE ID=" + std::to_wstring(b)), 0);
  EXPECT_TRUE(personnel_->IssueMobileAccess({}).AllIssued());
}

TEST_F(MobileAccessTest, JoinedReadersReturnPersonsWithAndWithoutCredential) {
  const int a = Add(L"A1", L"Ann", 2);
  const int b = Add(L"B1", L"Ben", 2);
  const int c = Add(L"C1", L"Cid", 77);  // department does not exist
  personnel_->UpsertMobileAccess(Credential(a, L"123123", L"KA"));

  // Department -1 stands for all departments, so Cid is returned as well, with an empty department
  // name.
  const auto all = personnel_->GetPersonnelWithMobileAccessByDepartment(-1, L"");
  ASSERT_EQ(all.size(), 3u);
  for (const PersonnelInfo& p : all) {
    // UserID is filled in even without a credential. Callers must look at the ID or the PIN
    // instead, because Status 0 also fits a stored, unpaired credential.
    EXPECT_EQ(p.MobileAccess.UserID, p.ID);
    if (p.ID == a) {
      EXPECT_EQ(p.MobileAccess.Pin, L"123123");
      EXPECT_EQ(p.MobileAccess.Key, L"KA");
      EXPECT_GT(p.MobileAccess.ID, 0);
      EXPECT_EQ(std::wstring(p.DepartmentName), L"Sales");
    } else {
      EXPECT_TRUE(p.MobileAccess.Pin.IsEmpty());
      EXPECT_EQ(p.MobileAccess.Status, 0);
      EXPECT_EQ(p.MobileAccess.ID, 0);
    }
    if (p.ID == c) {
      EXPECT_EQ(std::wstring(p.DepartmentName), L"");
    }
  }
  EXPECT_EQ(personnel_->GetPersonnelWithMobileAccessByDepartment(2, L"").size(), 2u);
  const auto ben = personnel_->GetPersonnelWithMobileAccessByDepartment(2, L"b1");
  ASSERT_EQ(ben.size(), 1u);
  EXPECT_EQ(ben.front().ID, b);
  // The search also covers the department name and ignores case. Cid has no department to match.
  EXPECT_EQ(personnel_->GetPersonnelWithMobileAccess(L"sales").size(), 2u);
  EXPECT_EQ(personnel_->GetPersonnelWithMobileAccess(L"").size(), 3u);
}

TEST_F(MobileAccessTest, MailsAreQueuedForValidAddressesOfAuthorisedPersons) {
  const int good = Add(L"G", L"Good", 2, L"good@example.com");
  const int bad = Add(L"X", L"Bad", 2, L"not-an-address");
  const int empty = Add(L"E", L"Empty", 2, L"");
  const int other = Add(L"O", L"Other device", 2, L"other@example.com");
  // Adding the ID to 100000 gives each person a different six-digit PIN.
  for (int id : {good, bad, empty, other}) personnel_->UpsertMobileAccess(Credential(id, std::to_wstring(100000 + id).c_str()));
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Door'), (2, 'Gate')");
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
       L"(7, 1, '1', '0'), (8, 2, '1', '0')");
  for (int id : {good, bad, empty})
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(id) + L", 1)");
  // This person has a valid address but belongs only to the group of device 8, so queueing for
  // device 7 must pass over the credential.
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + std::to_wstring(other) + L", 2)");

  EXPECT_TRUE(personnel_->QueueMobileAccessMails(7));
  auto notify = [&](int id) {
    return ScalarInt(L"SELECT NotifyStatus FROM MobileAccess WHERE UserID=" + std::to_wstring(id));
  };
  EXPECT_EQ(notify(good), 1);
  EXPECT_EQ(notify(bad), 0);
  EXPECT_EQ(notify(empty), 0);
  EXPECT_EQ(notify(other), 0);
  const int goodCredential = ScalarInt(L"SELECT ID FROM MobileAccess WHERE UserID=" + std::to_wstring(good));
  EXPECT_EQ(ScalarInt(L"SELECT MobileAccessID FROM MobileAccessSendList"), goodCredential);

  // Queueing the same credential again keeps one queue row.
  MobileAccessInfo queued;
  // Only the ID is set, as the queue refers to a credential by nothing else.
  queued.ID = goodCredential;
  EXPECT_TRUE(store_->QueueMobileAccessMails({queued}));
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM MobileAccessSendList"), 1);
}

}  // namespace
