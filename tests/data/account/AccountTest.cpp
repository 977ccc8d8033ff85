/*
 * Runs the account manager against a test database and checks logins, stored passwords, settings,
 * first-run setup and the department tree. Tests plant or damage rows with raw SQL through Exec,
 * call the manager, then compare its answers with what Scalar and ScalarInt read directly from the
 * tables. The fixtures build on one another: AccountTest supplies the manager and account helpers,
 * DepartmentTest adds a root department with ID 1, and LeafDepartmentTest hangs a small tree below
 * it. Where a test needs a write to fail halfway, it creates a trigger that raises ABORT and then
 * checks that the earlier steps were undone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "data/account/Account.h"
#include "data/account/PasswordHash.h"
#include "data/personnel/Personnel.h"
#include "tests/data/personnel/PersonSeed.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class AccountTest : public StoreTestDatabase {
 protected:
  // One operator account (by default named "admin") whose password is
  // stored as given.
  void AddAccount(const CString& storedPassword, const CString& name = L"admin") {
    // The user name goes in as its MD5 text, so every query by name has to hash it the same way.
    // Both values are spliced into the SQL text, so a stored password containing a single quote
    // would break the statement.
    Exec(L"INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES ('" + GetTextMD5String(name).str() +
         L"', '" + storedPassword.str() + L"', 3, 'English')");
  }
  // Picks the row by hashed name, for tests that hold more than one account.
  std::wstring StoredPasswordOf(const CString& name) {
    return Scalar(L"SELECT Passwd FROM Account WHERE User='" + GetTextMD5String(name).str() + L"'");
  }

  // Has no WHERE clause, so the answer is only meaningful while the table holds a single account.
  std::wstring StoredPassword() { return Scalar(L"SELECT Passwd FROM Account"); }

  CAccountManager* account_ = CAccountManager::GetInstance();
};

// Names and passwords must match exactly: a change of case in either one, or a trailing space in
// the password, is refused with -1. Nothing is trimmed or folded before the comparison.
TEST_F(AccountTest, LoginNeedsTheRightNameAndPassword) {
  AddAccount(HashPassword(L"s3cret"));
  const struct {
    const wchar_t* user;
    const wchar_t* password;
    int result;
  } cases[] = {
      {L"admin", L"s3cret", 0},  {L"admin", L"S3cret", -1}, {L"admin", L"", -1},
      {L"Admin", L"s3cret", -1}, {L"", L"s3cret", -1},      {L"admin", L"s3cret ", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(account_->CheckLogin(c.user, c.password), c.result)
        << CString(c.user).ToUtf8() << "/" << CString(c.password).ToUtf8();
  // CheckPassword answers with the same codes as CheckLogin: 0 for a match and -1 otherwise,
  // including for an empty password.
  EXPECT_EQ(account_->CheckPassword(L"admin", L"s3cret"), 0);
  EXPECT_EQ(account_->CheckPassword(L"admin", L"wrong"), -1);
  EXPECT_EQ(account_->CheckPassword(L"admin", L""), -1);
}

TEST_F(AccountTest, StoredPasswordIsSaltedAndSlow) {
  // The row starts with an empty stored password, which shows that UpdatePassword needs only the
  // name and not the current password.
  AddAccount(L"");
  ASSERT_EQ(account_->UpdatePassword(L"admin", L"s3cret"), 0);
  const std::wstring first = StoredPassword();
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  EXPECT_EQ(first.rfind(L"pbkdf2-sha256$", 0), 0u) << CString(first).ToUtf8();
  EXPECT_EQ(first.find(L"s3cret"), std::wstring::npos);
  EXPECT_NE(first, GetTextMD5String(L"s3cret").str());
  // A fresh salt each time: the same password gives another stored text.
  ASSERT_EQ(account_->UpdatePassword(L"admin", L"s3cret"), 0);
  EXPECT_NE(StoredPassword(), first);
  EXPECT_EQ(account_->CheckLogin(L"admin", L"s3cret"), 0);
}

// The two accounts hold different passwords in different stored forms, so a check or update that
// ignored the name would show up as a wrong result for one of them.
TEST_F(AccountTest, PasswordCheckAndChangeActOnTheNamedAccountOnly) {
  AddAccount(HashPassword(L"admin-pw"));
  AddAccount(GetTextMD5String(L"clerk-pw"), L"clerk");  // still in the old MD5 form
  const struct {
    const wchar_t* user;
    const wchar_t* password;
    int result;
  } checks[] = {
      {L"admin", L"admin-pw", 0}, {L"admin", L"clerk-pw", -1}, {L"clerk", L"clerk-pw", 0},
      {L"clerk", L"admin-pw", -1}, {L"nobody", L"admin-pw", -1}, {L"", L"admin-pw", -1}, {L"admin", L"", -1},
  };
  for (const auto& c : checks)
    EXPECT_EQ(account_->CheckPassword(c.user, c.password), c.result)
        << CString(c.user).ToUtf8() << "/" << CString(c.password).ToUtf8();

  // Read after the checks and before the changes, so that the comparison further down covers just
  // the updates made to the other account.
  const std::wstring clerk = StoredPasswordOf(L"clerk");
  // An empty password, an empty name and an unknown name each give -1. The check that follows
  // proves that the refused calls left the admin's password working.
  EXPECT_EQ(account_->UpdatePassword(L"admin", L""), -1);
  EXPECT_EQ(account_->UpdatePassword(L"", L"new-pw"), -1);
  EXPECT_EQ(account_->UpdatePassword(L"nobody", L"new-pw"), -1) << "no row changed";
  EXPECT_EQ(account_->CheckPassword(L"admin", L"admin-pw"), 0);
  ASSERT_EQ(account_->UpdatePassword(L"admin", L"new-pw"), 0);
  EXPECT_EQ(StoredPasswordOf(L"clerk"), clerk) << "the other account keeps its password";
  EXPECT_EQ(account_->CheckPassword(L"admin", L"new-pw"), 0);
  EXPECT_EQ(account_->CheckPassword(L"admin", L"admin-pw"), -1);
  EXPECT_EQ(account_->CheckPassword(L"clerk", L"new-pw"), -1);
  // This login has to come last: a successful login rewrites an MD5 password in the new form,
  // which would spoil the comparison of the clerk's stored text above.
  EXPECT_EQ(account_->CheckLogin(L"clerk", L"clerk-pw"), 0);
}

// Moving to the new form needs the plain password, which is available only during a successful
// login. That is why the row changes there and not on a failed attempt.
TEST_F(AccountTest, LegacyMd5PasswordLogsInOnceAndIsStoredInTheNewForm) {
  const CString legacy = GetTextMD5String(L"admin123");
  AddAccount(legacy);
  EXPECT_EQ(account_->CheckLogin(L"admin", L"wrong"), -1);
  EXPECT_EQ(StoredPassword(), legacy.str()) << "a failed login changes nothing";
  EXPECT_EQ(account_->CheckLogin(L"admin", legacy), -1) << "the stored hash is not a password";

  EXPECT_EQ(account_->CheckLogin(L"admin", L"admin123"), 0);
  const std::wstring upgraded = StoredPassword();
  EXPECT_EQ(upgraded.rfind(L"pbkdf2-sha256$", 0), 0u);
  EXPECT_FALSE(IsLegacyPasswordHash(upgraded));
  // The second login is checked against the new form. It must not hash again, since a fresh salt
  // would change the stored text compared below.
  EXPECT_EQ(account_->CheckLogin(L"admin", L"admin123"), 0);
  EXPECT_EQ(StoredPassword(), upgraded) << "the new form stays as it is";
  EXPECT_EQ(account_->CheckLogin(L"admin", L"wrong"), -1);
}

// The starting version 3 and the language English come from the row that AddAccount inserts.
TEST_F(AccountTest, VersionLanguageAndFlags) {
  AddAccount(L"");
  EXPECT_EQ(account_->GetDBVersion(), 3);
  EXPECT_EQ(account_->SetDBVersion(7), 0);
  EXPECT_EQ(account_->GetDBVersion(), 7);
  EXPECT_EQ(account_->GetLanguage(), L"English");
  EXPECT_EQ(account_->SetLanguage(L"Deutsch"), 0);
  EXPECT_EQ(account_->GetLanguage(), L"Deutsch");

  const struct {
    const wchar_t* value;
    bool on;
  } cases[] = {{L"1", true}, {L"0", false}, {L"2", false}, {L"", false}, {L"x", false}};
  // The same setting is written five times, so each write has to replace the last value. Only the
  // exact text "1" reads as on; "2", "x" and the empty text read as off.
  for (const auto& c : cases) {
    EXPECT_EQ(account_->SetSystemSetting(L"LockDown", c.value), 0);
    EXPECT_EQ(account_->GetSystemSetting(L"LockDown"), c.on) << CString(c.value).ToUtf8();
  }
  // A setting this test has not written reads as off.
  EXPECT_FALSE(account_->GetSystemSetting(L"AlwaysOpen"));

  // Without an account row there is nothing to update, so SetLanguage fails, while the getters
  // fall back to an empty text and 0.
  Exec(L"DELETE FROM Account");
  EXPECT_EQ(account_->SetLanguage(L"English"), -1);
  EXPECT_EQ(account_->GetLanguage(), L"");
  EXPECT_EQ(account_->GetDBVersion(), 0);
}

// ------------------------------------------------------------- first run

TEST_F(AccountTest, FirstAccountIsCreatedOnceWithTheStoredForms) {
  Exec(L"DELETE FROM Account");
  Exec(L"PRAGMA user_version=5");
  EXPECT_EQ(account_->HasAccount(), 0);
  // The empty language is deliberate: the new row is expected to fall back to English.
  ASSERT_EQ(account_->CreateFirstAccount(L"operator", L"s3cret-pw", L""), 0);
  EXPECT_EQ(account_->HasAccount(), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 1);
  EXPECT_EQ(Scalar(L"SELECT User FROM Account"), GetTextMD5String(L"operator").str());
  EXPECT_EQ(StoredPassword().rfind(L"pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(Scalar(L"SELECT Language FROM Account"), L"English");
  EXPECT_EQ(ScalarInt(L"SELECT DBVersion FROM Account"), 5) << "the account carries the database's version";
  EXPECT_EQ(account_->CheckLogin(L"operator", L"s3cret-pw"), 0);

  // A database that has an account is never given a second one.
  EXPECT_EQ(account_->CreateFirstAccount(L"intruder", L"another-pw", L"English"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 1);
  EXPECT_EQ(account_->CheckLogin(L"intruder", L"another-pw"), -1);
}

// A name may take 1 to 35 bytes in UTF-8, and a password needs at least 8 characters. Names are
// measured in bytes, so accented letters use up the limit faster.
TEST_F(AccountTest, FirstAccountRulesRefuseBadNamesAndShortPasswords) {
  Exec(L"DELETE FROM Account");
  // Each é takes two bytes, so 17 of them and one plain letter make 17 * 2 + 1 = 35, exactly the
  // limit. The refused case with 18 of them makes 36.
  const std::wstring e_acute35 = std::wstring(17, L'\u00e9') + L"a";  // 35 bytes
  const struct {
    std::wstring user;
    std::wstring password;
    int result;
  } cases[] = {
      {L"", L"long-enough", -1},
      {std::wstring(36, L'a'), L"long-enough", -1},
      {std::wstring(18, L'\u00e9'), L"long-enough", -1},  // 18 characters, 36 UTF-8 bytes
      {L"admin", L"1234567", -1},
      {L"admin", L"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account_->CreateFirstAccount(c.user.c_str(), c.password.c_str(), L"English"), c.result)
        << CString(c.user).ToUtf8() << "/" << CString(c.password).ToUtf8();
  }
  EXPECT_EQ(account_->HasAccount(), 0) << "nothing stored by a refused form";
  // The accepted side of each limit: 35 one-byte letters, 35 bytes with accents, and a password of
  // 8 characters where 7 were refused above.
  EXPECT_TRUE(IsValidAccountName(std::wstring(35, L'a').c_str()));
  EXPECT_TRUE(IsValidAccountName(e_acute35.c_str()));
  EXPECT_TRUE(IsValidAccountPassword(L"12345678"));
  // The longest name and the shortest password also pass through the real insert, not just through
  // the validity checks.
  EXPECT_EQ(account_->CreateFirstAccount(e_acute35.c_str(), L"12345678", L"Deutsch"), 0);
  EXPECT_EQ(account_->GetLanguage(), L"Deutsch");
}

TEST_F(AccountTest, TwoProgramsCreatingTheFirstAccountAtOnceMakeOneRow) {
  Exec(L"DELETE FROM Account");
  // Acts as a starting gate: each thread adds one and spins until both have arrived, so that the
  // two calls are likely to overlap.
  std::atomic<int> ready{0};
  // -2 is not a result the test expects from the call, so a slot that was never written fails the
  // checks below.
  int results[2] = {-2, -2};
  auto create = [&](int i, const wchar_t* name) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    results[i] = account_->CreateFirstAccount(name, L"password-1", L"English");
    // Called inside the lambda, so it runs on the worker thread that used the database, before
    // that thread ends.
    CloseThreadDB();
  };
  std::thread a(create, 0, L"first");
  std::thread b(create, 1, L"second");
  a.join();
  b.join();
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Account"), 1);
  // Either thread may win. A smallest result of 0 and a largest of 1 mean that one call created
  // the account and the other found it present; an error of -1 in either would fail the first
  // check.
  EXPECT_EQ(std::min(results[0], results[1]), 0);
  EXPECT_EQ(std::max(results[0], results[1]), 1);
  // The row must belong to the caller that was told 0, so that name has to be able to log in.
  const wchar_t* winner = results[0] == 0 ? L"first" : L"second";
  EXPECT_EQ(account_->CheckLogin(winner, L"password-1"), 0);
}

// With the table gone the query itself fails. That must give -1, because 0 would mean an empty
// table and invite the caller to create a first account.
TEST_F(AccountTest, AccountQuestionsTellADatabaseErrorFromAnEmptyTable) {
  Exec(L"DROP TABLE Account");
  EXPECT_EQ(account_->HasAccount(), -1);
  EXPECT_EQ(account_->CreateFirstAccount(L"admin", L"password-1", L"English"), -1);
}

TEST_F(AccountTest, RootDepartmentIsMadeOnceAndKeptAfterARename) {
  Exec(L"DELETE FROM Department");
  EXPECT_EQ(account_->EnsureRootDepartment(L""), -1);
  // On success the return value is the ID of the root, the row whose ParmentID is 0, and not a
  // status code.
  const int root = account_->EnsureRootDepartment(L"Company");
  ASSERT_GT(root, 0);
  EXPECT_EQ(account_->EnsureRootDepartment(L"Company"), root);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE ParmentID=0"), 1);
  EXPECT_EQ(ScalarInt(L"SELECT LeafNode FROM Department"), 1);
  ASSERT_EQ(account_->UpdateDepartmentName(L"Head office", root), 0);
  // The root is found by its place in the tree and not by its name. Another name therefore returns
  // the same ID and leaves "Head office" as it is.
  EXPECT_EQ(account_->EnsureRootDepartment(L"Firma"), root);
  EXPECT_EQ(account_->GetDepartmentName(root), L"Head office");
  ASSERT_EQ(account_->InsertDepartment(L"Sales", root, 1), 0);
  EXPECT_EQ(account_->EnsureRootDepartment(L"Company"), root);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 2);

  Exec(L"DROP TABLE Department");
  EXPECT_EQ(account_->EnsureRootDepartment(L"Company"), -1);
}

// Derives from AccountTest for its manager and database. The tests it inherits nothing from are
// separate: only the fixture's members carry over.
class DepartmentTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The fixed ID 1 lets the tests name the root as a parent directly. It starts as a leaf
    // because nothing is below it yet.
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 1)");
  }

  int Leaf(int id) { return ScalarInt(L"SELECT LeafNode FROM Department WHERE ID=" + std::to_wstring(id)); }
  // Expects the name to occur once in the whole table, as two departments under different parents
  // may share one.
  int IdOf(const std::wstring& name) { return ScalarInt(L"SELECT ID FROM Department WHERE Name='" + name + L"'"); }
};

TEST_F(DepartmentTest, TreeKeepsChildrenLevelsAndLeafMarks) {
  // Parent 0 is refused, so InsertDepartment cannot add a second root; that row comes from
  // EnsureRootDepartment.
  EXPECT_EQ(account_->InsertDepartment(L"Nowhere", 0, 1), -1);
  EXPECT_EQ(account_->InsertDepartment(L"", 1, 1), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 1);

  ASSERT_EQ(account_->InsertDepartment(L"Sales", 1, 1), 0);
  // Inserting a child also clears the parent's leaf mark, without a separate call.
  EXPECT_EQ(Leaf(1), 0);
  const int sales = IdOf(L"Sales");
  ASSERT_EQ(account_->InsertDepartment(L"North", sales, 1), 0);
  ASSERT_EQ(account_->InsertDepartment(L"South", sales, 1), 0);
  const int north = IdOf(L"North");
  const int south = IdOf(L"South");
  EXPECT_EQ(Leaf(sales), 0);

  // This list begins with the department itself, so a leaf yields just its own ID.
  // GetChildDepartments, used below, leaves the department out.
  EXPECT_EQ(account_->GetChildDepartmentIDs(sales), (std::vector<int>{sales, north, south}));
  EXPECT_EQ(account_->GetChildDepartmentIDs(north), (std::vector<int>{north}));
  const auto children = account_->GetChildDepartments(sales);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(std::wstring(children[1].Name), L"South");
  EXPECT_EQ(children[1].ParmentID, sales);
  EXPECT_EQ(children[1].LeafNode, 1);

  // Levels count from 1 at the root: South lies under Sales, which lies under Company, giving 3.
  // An unknown ID gives 0.
  const struct {
    int id;
    int level;
  } levels[] = {{1, 1}, {sales, 2}, {south, 3}, {999, 0}};
  for (const auto& c : levels) EXPECT_EQ(account_->GetDepartmentLevel(c.id), c.level) << c.id;

  EXPECT_EQ(account_->UpdateDepartmentName(L"Southwest", south), 0);
  EXPECT_EQ(account_->GetDepartmentName(south), L"Southwest");
  EXPECT_EQ(account_->UpdateDepartmentName(L"", south), -1);
  EXPECT_EQ(account_->UpdateDepartmentName(L"X", 999), -1);
  EXPECT_EQ(account_->GetDepartmentName(999), L"");
  EXPECT_EQ(account_->GetDepartmentNames().size(), 4u);

  // Removing one of two children keeps the parent a branch; the last one
  // makes it a leaf again.
  EXPECT_EQ(account_->UpdateParentLeafNode(south), 0);
  EXPECT_EQ(Leaf(sales), 0);
  EXPECT_EQ(account_->DeleteDepartmentByVector({south}), 0);
  // North is still in the table at this point, yet Sales becomes a leaf. The call takes the
  // department about to go and looks for siblings other than it, so it has to run while that row
  // still names its parent.
  EXPECT_EQ(account_->UpdateParentLeafNode(north), 0);
  EXPECT_EQ(Leaf(sales), 1);
  EXPECT_EQ(account_->UpdateParentLeafNode(0), -1);
}

// No two departments under one parent share a name (compared as the person
// import compares them: exactly); the same name elsewhere in the tree, or
// one differing in case or spaces, is another name.
TEST_F(DepartmentTest, ANameItsParentHasAlreadyIsRefused) {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (2, 'Alpha', 1, 0), (3, 'Beta', 1, 1), "
       L"(4, 'Gamma', 2, 1)");
  // The refusal has its own code, kDepartmentNameTaken, so a caller can tell a taken name from the
  // general failure of -1.
  EXPECT_EQ(account_->InsertDepartment(L"Alpha", 1, 1), kDepartmentNameTaken);
  EXPECT_EQ(account_->InsertDepartment(L"Gamma", 2, 1), kDepartmentNameTaken);
  EXPECT_EQ(Leaf(3), 1);
  EXPECT_EQ(account_->UpdateDepartmentName(L"Alpha", 3), kDepartmentNameTaken);
  EXPECT_EQ(account_->GetDepartmentName(3), L"Beta");
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 4);

  EXPECT_EQ(account_->InsertDepartment(L"Gamma", 3, 1), 0);  // under another parent
  EXPECT_EQ(account_->InsertDepartment(L"alpha", 1, 1), 0);
  EXPECT_EQ(account_->InsertDepartment(L"Alpha ", 1, 1), 0);
  EXPECT_EQ(account_->UpdateDepartmentName(L"Beta", 3), 0);  // its own name

  // Older data may hold two of one name under one parent: either one can
  // still be saved under its name, or renamed apart.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (9, 'Alpha', 1, 1)");
  // Saving the current name succeeds although department 2 has the same one. Once 9 is renamed to
  // "Alpha 2", going back to "Alpha" counts as a new name and collides.
  EXPECT_EQ(account_->UpdateDepartmentName(L"Alpha", 9), 0);
  EXPECT_EQ(account_->UpdateDepartmentName(L"Alpha 2", 9), 0);
  EXPECT_EQ(account_->UpdateDepartmentName(L"Alpha", 9), kDepartmentNameTaken);
}

TEST_F(DepartmentTest, LongNamesFitTheListButNotTheChildItems) {
  const std::wstring name(64, L'n');
  ASSERT_EQ(account_->InsertDepartment(name.c_str(), 1, 1), 0);
  // A name of 64 characters does not fit the child item, which then holds an empty name and not a
  // shortened one.
  EXPECT_EQ(std::wstring(account_->GetChildDepartments(1).at(0).Name), L"");
  // The caller owns this linked list and hands it back through FreeDepartmentList.
  DepartmentInfo* head = account_->GetDepartmentList();
  ASSERT_NE(head, nullptr);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(std::wstring(head->next->Name), name);
  EXPECT_EQ(head->next->next, nullptr);
  account_->FreeDepartmentList(head);
}

TEST_F(DepartmentTest, PersonnelCountCoversTheSubtree) {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID) VALUES (2, 'A', 1), (3, 'A1', 2), (4, 'B', 1)");
  Exec(L"INSERT INTO User (PersonnelID, DepartmentID) VALUES ('1', 2), ('2', 3), ('3', 3), ('4', 4), ('5', 1)");
  // Department 2 counts one person of its own and two in department 3 below it, so 3 in all. The
  // root covers all five, and an unknown ID gives 0.
  const struct {
    int id;
    int count;
  } cases[] = {{1, 5}, {2, 3}, {3, 2}, {4, 1}, {99, 0}};
  for (const auto& c : cases) EXPECT_EQ(account_->GetPersonnelCountOfDepartmentTree(c.id), c.count) << c.id;
}

TEST_F(DepartmentTest, DeletingDepartmentsLeavesNoOrphanedRows) {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID) VALUES (2, 'Gone', 1), (3, 'Also gone', 1), (4, 'Kept', 1)");
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'G')");
  // Each department gets one person and one row in every dependent table. Its own number serves as
  // the ID throughout, so the rows of one department are easy to follow.
  for (int dep : {2, 3, 4}) {
    const std::wstring d = std::to_wstring(dep);
    Exec(L"INSERT INTO User (ID, PersonnelID, DepartmentID) VALUES (" + d + L", 'P" + d + L"', " + d + L")");
    Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (" + d + L", 1)");
    Exec(L"INSERT INTO MobileAccess (ID, UserID, Pin) VALUES (" + d + L", " + d + L", '10000" + d + L"')");
    Exec(L"INSERT INTO MobileAccessSendList (MobileAccessID) VALUES (" + d + L")");
    Exec(L"INSERT INTO DepartmentAuthority (DepartmentID, AuthorityID) VALUES (" + d + L", 1)");
  }
  ASSERT_EQ(account_->DeleteDepartmentByVector({2, 3}), 0);
  for (const wchar_t* sql : orvo::testing::kOrphanQueries) EXPECT_EQ(ScalarInt(sql), 0) << CString(sql).ToUtf8();
  // Only the rows of department 4 may remain, one in each table. This catches a delete that
  // removes too much, which the orphan queries alone would miss.
  for (const wchar_t* table : {L"User", L"UserAuthority", L"MobileAccess", L"MobileAccessSendList",
                               L"DepartmentAuthority"})
    EXPECT_EQ(ScalarInt(std::wstring(L"SELECT count(*) FROM ") + table), 1) << CString(table).ToUtf8();
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 2);
}

TEST_F(DepartmentTest, FailedDepartmentDeleteRollsEverythingBack) {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID) VALUES (2, 'A', 1), (3, 'B', 1)");
  Exec(L"INSERT INTO User (ID, PersonnelID, DepartmentID) VALUES (2, 'P2', 2), (3, 'P3', 3)");
  Exec(L"INSERT INTO DepartmentAuthority (DepartmentID, AuthorityID) VALUES (2, 1), (3, 1)");
  // The trigger refuses only department 3, so work already done for department 2 has to be undone
  // as well.
  Exec(L"CREATE TRIGGER refuse BEFORE DELETE ON DepartmentAuthority WHEN OLD.DepartmentID=3 BEGIN SELECT "
       L"RAISE(ABORT, 'no'); END");
  EXPECT_EQ(account_->DeleteDepartmentByVector({2, 3}), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 3);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 2);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM DepartmentAuthority"), 2);
}

}  // namespace

namespace {

// Company (1) > A (2) > A1 (3, leaf); Company > B (4, leaf, one person)
// > stale child (5, under a leaf); Company > C (6, leaf, with an authority
// link).
class LeafDepartmentTest : public DepartmentTest {
 protected:
  void SetUp() override {
    DepartmentTest::SetUp();
    // The base fixture marks Company as a leaf; it gets children here, so the mark is corrected by
    // hand.
    Exec(L"UPDATE Department SET LeafNode=0 WHERE ID=1");
    // Department 4 is marked as a leaf although 5 lies below it. The tests use this mismatch to
    // show that the mark alone does not decide.
    Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (2, 'A', 1, 0), (3, 'A1', 2, 1), "
         L"(4, 'B', 1, 1), (5, 'Stale', 4, 1), (6, 'C', 1, 1)");
    Exec(L"INSERT INTO User (ID, PersonnelID, DepartmentID) VALUES (1, 'P1', 5)");
    Exec(L"INSERT INTO DepartmentAuthority (DepartmentID, AuthorityID) VALUES (6, 1), (3, 1)");
  }
};

TEST_F(LeafDepartmentTest, OnlyAnEmptyLeafIsDeletedAndItsParentKeepsItsMark) {
  // Department 4 is refused in spite of its leaf mark, so real child rows are looked up.
  // Department 5 has no child but holds a person, and 99 does not exist.
  const struct {
    int id;
    int result;
  } refused[] = {{2, kDeleteDepartmentHasChild}, {4, kDeleteDepartmentHasChild}, {5, kDeleteDepartmentHasPerson},
                 {99, kDeleteDepartmentFailed}};
  for (const auto& c : refused) EXPECT_EQ(account_->DeleteLeafDepartment(c.id), c.result) << c.id;
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department"), 6);

  // C goes with its authority link; Company still has children.
  EXPECT_EQ(account_->DeleteLeafDepartment(6), kDeleteDepartmentDone);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE ID=6"), 0);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM DepartmentAuthority WHERE DepartmentID=6"), 0);
  EXPECT_EQ(Leaf(1), 0);
  // A1 was A's last child: A becomes a leaf in the same write.
  EXPECT_EQ(account_->DeleteLeafDepartment(3), kDeleteDepartmentDone);
  EXPECT_EQ(Leaf(2), 1);

  // A failing step (here the parent's mark) changes nothing.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (20, 'Z', 2, 1)");
  // The raw insert above does not touch A's mark, which the previous delete set to 1. Clearing it
  // gives the next delete a mark to change, and that is the step the trigger refuses.
  Exec(L"UPDATE Department SET LeafNode=0 WHERE ID=2");
  Exec(L"CREATE TRIGGER refuse BEFORE UPDATE OF LeafNode ON Department BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(account_->DeleteLeafDepartment(20), kDeleteDepartmentFailed);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE ID=20"), 1);
  EXPECT_EQ(Leaf(2), 0);
  EXPECT_NO_THROW(Exec(L"BEGIN"));  // no transaction left open
  Exec(L"COMMIT");
}

TEST_F(LeafDepartmentTest, NewDepartmentAndItsParentsMarkGoTogether) {
  Exec(L"CREATE TRIGGER refuse BEFORE UPDATE OF LeafNode ON Department BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Department 6 is a leaf, so adding a child must also clear its mark. The trigger blocks that
  // update, and the new row must disappear with it.
  EXPECT_EQ(account_->InsertDepartment(L"New", 6, 1), -1);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Department WHERE Name='New'"), 0);
}

TEST_F(LeafDepartmentTest, ACycleInDamagedDataEndsTheWalks) {
  // 7 and 8 name each other as parent.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (7, 'X', 8, 0), (8, 'Y', 7, 0)");
  Exec(L"INSERT INTO User (ID, PersonnelID, DepartmentID) VALUES (2, 'P2', 7), (3, 'P3', 8)");
  // Each department on the cycle is visited once, so the two persons count as 2 and the walk ends.
  EXPECT_EQ(account_->GetPersonnelCountOfDepartmentTree(7), 2);
  // The walk goes from 7 to its parent 8 and stops on meeting 7 again, having counted two levels.
  EXPECT_EQ(account_->GetDepartmentLevel(7), 2);
  EXPECT_EQ(account_->GetDepartmentLevel(3), 3);
  EXPECT_EQ(account_->GetPersonnelCountOfDepartmentTree(4), 1);
}

TEST_F(LeafDepartmentTest, CountsOfTheWholeTreeAtOnceMatchTheCountOfEachDepartment) {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (7, 'X', 8, 0), (8, 'Y', 7, 0), "
       L"(9, 'Own parent', 9, 0)");
  // The last person names department 99, which has no row, and so must not add an entry to the
  // counts.
  Exec(L"INSERT INTO User (ID, PersonnelID, DepartmentID) VALUES (2, 'P2', 3), (3, 'P3', 3), (4, 'P4', 1), "
       L"(5, 'P5', 7), (6, 'P6', 9), (7, 'P7', 99)");
  const std::map<int, int> counts = account_->GetPersonnelCountsOfDepartmentTrees();
  // One entry for each department, 1 to 9, including the cycle of 7 and 8 and the department that
  // is its own parent.
  EXPECT_EQ(counts.size(), 9u);
  for (const auto& [id, count] : counts)
    EXPECT_EQ(count, account_->GetPersonnelCountOfDepartmentTree(id)) << id;
  // A fixed number guards against both methods being wrong alike: one person in 1, two in 3 and
  // one in 5 make 4.
  EXPECT_EQ(counts.at(1), 4);
}

}  // namespace
