/*
 * Keeps the program's accounts, the department tree and a few settings in SQLite through the
 * calling thread's connection. Logins compare the MD5 of the user name and verify the password
 * against each stored row, and a password stored in an older form is rewritten on the way.
 * Departments form a tree through ParmentID, where 0 means no parent, and LeafNode is a stored
 * mark that inserts and deletes must keep in step with the real children. Writes that depend on an
 * earlier read run inside a savepoint or a write transaction. Some methods turn database errors
 * into a result code, while others let the exception reach the caller.
 */
#include "data/account/Account.h"

#include <set>

#include "core/db/DbUtil.h"
#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "data/account/PasswordHash.h"
#include "data/account/StoreHelpers.h"
#include "data/authority/Authority.h"
#include "data/personnel/Personnel.h"

using orvo::store::CSavepoint;
using orvo::store::FieldCopy;
using orvo::store::FieldInt;
using orvo::store::FieldText;
using orvo::store::Sql;

namespace {

// Table names are formatted into the SQL text because SQLite cannot bind an identifier. Text
// values are bound with ? instead, so a quote in a name cannot change the statement; integers
// alone are formatted in with %d.
constexpr const wchar_t* kAccount = L"Account";
constexpr const wchar_t* kDepartment = L"Department";

// Reads next before deleting the node that holds it. A null head is an empty list and does
// nothing.
template <class Node>
void FreeNodes(Node* head) {
  while (head) {
    Node* next = head->next;
    delete head;
    head = next;
  }
}

// One zero-filled heap node per row, in row order; the caller frees the
// list with FreeNodes.
template <class Node, class Fill>
Node* ReadNodeList(const CString& sql, Fill fill) {
  Node* head = nullptr;
  // Points at the link to fill next, first head and then the last node's next, so an empty list
  // needs no special case and row order is kept.
  Node** tail = &head;
  try {
    for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql); !q.IsEof(); q.NextRow()) {
      // The node is linked into the list before fill runs, so if fill throws, the catch block
      // frees this node together with the earlier ones.
      Node* node = new Node{};
      *tail = node;
      tail = &node->next;
      fill(q, *node);
    }
  } catch (...) {
    FreeNodes(head);
    throw;
  }
  return head;
}

// True when a department under parentId other than exceptId has the name.
bool ChildHasName(int parentId, int exceptId, const CString& name) {
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(Sql(L"SELECT Name FROM %s WHERE ParmentID=? AND ID<>?;", kDepartment));
  st.BindInt(1, parentId);
  st.BindInt(2, exceptId);
  // Names are compared here by key and not in the WHERE clause, so that DepartmentNameKey alone
  // decides which names count as equal.
  const std::wstring key = DepartmentNameKey(name);
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow())
    if (DepartmentNameKey(FieldText(q, 0)) == key) return true;
  return false;
}

// The first column of the first row as a number (0 without a row).
int QueryInt(const CString& sql) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  return q.IsEof() ? 0 : FieldInt(q, 0);
}

// Replaces an account's stored password with the current form. A failure
// leaves the old value; the next login tries again.
void UpgradePasswordHash(int accountId, const CString& password) {
  try {
    const CString hash = HashPassword(password);
    // An empty hash means hashing failed; storing it would destroy a password that still works.
    if (hash.IsEmpty()) return;
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"update %s set Passwd=? where ID=?", kAccount));
    st.BindText(1, hash);
    st.BindInt(2, accountId);
    st.ExecuteDML();
  } catch (const CppSQLite3Exception&) {
  }
}

// Runs `work` in one write transaction (BEGIN IMMEDIATE, so the read and
// the write that depends on it see no other writer between them) and
// answers its result; -1 when the transaction or the work failed (rolled
// back).
template <class Work>
int RunWriteTransaction(Work work) {
  try {
    // Begins outside the second try block, because a failed begin leaves no transaction of this
    // call to roll back.
    DbBegin();
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
  try {
    // Whatever number work returns is committed, a negative one included. Work that wants its
    // changes undone must throw.
    const int result = work();
    // A commit that reports failure is turned into an exception so that it takes the same rollback
    // path as a failure in work.
    if (!DbCommit()) throw CppSQLite3Exception(-1, L"commit failed");
    return result;
  } catch (...) {
    DbRollbackQuietly();
    return -1;
  }
}

}  // namespace

// The key is the name unchanged, so sibling names clash only when they match exactly: "Sales" and
// "sales" can stand side by side. Both the insert and the rename check go through this function.
std::wstring DepartmentNameKey(const CString& name) { return name.str(); }

// The limit counts UTF-8 bytes, not characters: a name of ten "é" takes 20 bytes of it.
bool IsValidAccountName(const CString& name) {
  return !name.IsEmpty() && name.ToUtf8().size() <= kAccountNameMaxBytes;
}

bool IsValidAccountPassword(const CString& password) {
  return static_cast<size_t>(password.GetLength()) >= kAccountPasswordMinLength;
}

CAccount* CAccount::CreateInstance() {
  // A local static is initialised once even when several threads arrive together. The instance is
  // never deleted here, so it stays usable while other static objects are being destroyed.
  static CAccount* instance = new CAccount();
  return instance;
}

CAccount* CAccount::GetInstance() { return CreateInstance(); }

// ----------------------------------------------------------------- account

int CAccount::CheckLogin(CString user, CString password) {
  const CString userHash = GetTextMD5String(user);
  AccountInfo* head = GetAccountList();
  int result = -1;
  for (AccountInfo* node = head; node; node = node->next) {
    bool legacy = false;
    if (userHash != node->User || !VerifyPassword(node->Passwd, password, &legacy)) continue;
    result = 0;
    // The plain password is at hand only during a login, which makes this the moment to renew the
    // hash. The list is already in memory, so no query on the table is open during the update, and
    // a database error there does not change the login's result.
    if (legacy) UpgradePasswordHash(node->ID, password);
  }
  FreeAccountList(head);
  return result;
}

// Unlike CheckLogin, this refuses empty input, stops at the first match and leaves a legacy hash
// as it is, so it does not write to the database.
int CAccount::CheckPassword(CString user, CString password) {
  if (user.IsEmpty() || password.IsEmpty()) return -1;
  const CString userHash = GetTextMD5String(user);
  AccountInfo* head = GetAccountList();
  int result = -1;
  for (AccountInfo* node = head; node && result != 0; node = node->next)
    if (userHash == node->User && VerifyPassword(node->Passwd, password)) result = 0;
  FreeAccountList(head);
  return result;
}

int CAccount::UpdatePassword(CString user, CString password) {
  if (user.IsEmpty() || password.IsEmpty()) return -1;
  const CString hash = HashPassword(password);
  if (hash.IsEmpty()) return -1;
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"update %s set Passwd=? where User=?", kAccount));
    st.BindText(1, hash);
    st.BindText(2, GetTextMD5String(user));
    // No changed row means no account has this user name, which is reported as -1 like a database
    // error.
    return st.ExecuteDML() < 1 ? -1 : 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

AccountInfo* CAccount::GetAccountList() {
  // Fields are read by position, so this depends on the table's column order: ID, User, Passwd
  // first. A column added to the table has to come after these.
  return ReadNodeList<AccountInfo>(Sql(L"select *from %s", kAccount), [](CppSQLite3Query& q, AccountInfo& node) {
    node.ID = FieldInt(q, 0);
    FieldCopy(q, 1, node.User);
    FieldCopy(q, 2, node.Passwd);
  });
}

void CAccount::FreeAccountList(AccountInfo* head) { FreeNodes(head); }

// Returns 1 or 0 for whether an account exists, and -1 when the query failed, so a caller must not
// treat every nonzero result as yes.
int CAccount::HasAccount() {
  try {
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT 1 FROM %s LIMIT 1", kAccount));
    return q.IsEof() ? 0 : 1;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Returns 0 when the account was created, 1 when one already existed, and -1 for invalid input or
// a failure.
int CAccount::CreateFirstAccount(CString user, CString password, CString language) {
  if (!IsValidAccountName(user) || !IsValidAccountPassword(password)) return -1;
  // The slow hash is made before the write lock is taken.
  const CString hash = HashPassword(password);
  if (hash.IsEmpty()) return -1;
  if (language.IsEmpty()) language = L"English";
  return RunWriteTransaction([&]() -> int {
    auto db = GetThreadDB();
    const int version = CSchemaUpgrade::GetDatabaseVersion();
    // The test for an existing account is part of the INSERT itself. If two copies of the program
    // both offer to create the first account, the second inserts no row and gets 1.
    CppSQLite3Statement st = db->CompileStatement(
        Sql(L"INSERT INTO %s (User, Passwd, DBVersion, Language) SELECT ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM %s)",
            kAccount, kAccount));
    st.BindText(1, GetTextMD5String(user));
    st.BindText(2, hash);
    st.BindInt(3, version);
    st.BindText(4, language);
    return st.ExecuteDML() > 0 ? 0 : 1;
  });
}

// ------------------------------------------------------------- departments

DepartmentInfo* CAccount::GetDepartmentList() {
  // Read by position as in GetAccountList; the order here is ID, Name, ParmentID, LeafNode,
  // Reserved.
  return ReadNodeList<DepartmentInfo>(Sql(L"select * from %s", kDepartment), [](CppSQLite3Query& q, DepartmentInfo& node) {
    node.ID = FieldInt(q, 0);
    FieldCopy(q, 1, node.Name);
    node.ParmentID = FieldInt(q, 2);
    node.LeafNode = FieldInt(q, 3);
    FieldCopy(q, 4, node.Reserved);
  });
}

void CAccount::FreeDepartmentList(DepartmentInfo* head) { FreeNodes(head); }

// Lists direct children only, not the levels below them.
std::vector<DepartmentItem> CAccount::GetChildDepartments(int parentId) {
  std::vector<DepartmentItem> items;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM Department WHERE ParmentID = %d;", parentId));
  for (; !q.IsEof(); q.NextRow()) {
    DepartmentItem item{};
    item.ID = FieldInt(q, 0);
    FieldCopy(q, 1, item.Name);
    item.ParmentID = FieldInt(q, 2);
    item.LeafNode = FieldInt(q, 3);
    items.push_back(item);
  }
  return items;
}

std::vector<int> CAccount::GetChildDepartmentIDs(int id) {
  // The result starts with the department itself and is never empty: for id 3 with children 7 and
  // 9 it is 3, 7, 9. Grandchildren are not included.
  std::vector<int> ids{id};
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT ID from %s where ParmentID=%d;", kDepartment, id));
  for (; !q.IsEof(); q.NextRow()) ids.push_back(FieldInt(q, 0));
  return ids;
}

int CAccount::InsertDepartment(CString name, int parentId, int leafNode) {
  // Parent 0 is refused, so a root department is created only through EnsureRootDepartment.
  if (name.IsEmpty() || parentId == 0) return -1;
  try {
    // The check of the name, the new row and the parent's mark go together.
    CSavepoint transaction;
    // The new row has no ID yet, so 0 is passed as the one to leave out.
    if (ChildHasName(parentId, 0, name)) return kDepartmentNameTaken;
    CppSQLite3Statement st =
        GetThreadDB()->CompileStatement(Sql(L"INSERT INTO %s (Name, ParmentID, LeafNode) values (?, ?, ?);", kDepartment));
    st.BindText(1, name);
    st.BindInt(2, parentId);
    st.BindInt(3, leafNode);
    if (st.ExecuteDML() < 1) return -1;
    st.Finalize();
    // The parent now has a child and loses its leaf mark. An exception here skips Release and ends
    // in -1.
    SetDepartmentLeafNode(parentId, 0);
    transaction.Release();
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Returns the root's ID, not a status, or -1 on failure. An existing root is returned as it is and
// `name` is ignored; with several roots the lowest ID wins.
int CAccount::EnsureRootDepartment(CString name) {
  if (name.IsEmpty()) return -1;
  return RunWriteTransaction([&]() -> int {
    auto db = GetThreadDB();
    CppSQLite3Query root = db->ExecuteQuery(Sql(L"SELECT ID FROM %s WHERE ParmentID=0 ORDER BY ID LIMIT 1", kDepartment));
    if (!root.IsEof()) return FieldInt(root, 0);
    root.Finalize();
    CppSQLite3Statement st =
        db->CompileStatement(Sql(L"INSERT INTO %s (Name, ParmentID, LeafNode) values (?, 0, 1);", kDepartment));
    st.BindText(1, name);
    st.ExecuteDML();
    // Has to be read before anything else is inserted on this connection, since SQLite keeps only
    // the latest row ID.
    return static_cast<int>(db->LastInsertRowId());
  });
}

int CAccount::SetDepartmentLeafNode(int id, int leafNode) {
  GetThreadDB()->ExecuteDML(Sql(L"UPDATE %s set LeafNode=%d WHERE ID=%d;", kDepartment, leafNode, id));
  return 0;
}

int CAccount::UpdateDepartmentName(CString name, int id) {
  if (name.IsEmpty() || id == 0) return -1;
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    CppSQLite3Statement read = db->CompileStatement(Sql(L"SELECT ParmentID, Name FROM %s WHERE ID=?;", kDepartment));
    read.BindInt(1, id);
    CppSQLite3StatementQuery current = read.ExecuteQuery();
    if (current.IsEof()) return -1;
    const int parentId = FieldInt(current, 0);
    // The sibling check runs only when the name really changes. If old data holds two siblings
    // called "Sales", saving either of them unchanged still succeeds, while renaming a third to
    // "Sales" gives kDepartmentNameTaken.
    const bool renamed = DepartmentNameKey(FieldText(current, 1)) != DepartmentNameKey(name);
    read.Finalize();
    if (renamed && ChildHasName(parentId, id, name)) return kDepartmentNameTaken;
    CppSQLite3Statement st = db->CompileStatement(Sql(L"UPDATE %s set Name=? WHERE ID=?;", kDepartment));
    st.BindText(1, name);
    st.BindInt(2, id);
    if (st.ExecuteDML() < 1) return -1;
    st.Finalize();
    transaction.Release();
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Call this before the department is deleted, because its own row is needed to find the parent.
int CAccount::UpdateParentLeafNode(int id) {
  if (id == 0) return -1;
  auto db = GetThreadDB();
  CppSQLite3Query parentQuery = db->ExecuteQuery(Sql(L"Select ParmentID from %s where ID=%d", kDepartment, id));
  const int parent = parentQuery.IsEof() ? 0 : FieldInt(parentQuery, 0);
  parentQuery.Finalize();
  CppSQLite3Query countQuery = db->ExecuteQuery(Sql(L"Select count(*) from %s where ParmentID=%d", kDepartment, parent));
  const int children = countQuery.IsEof() ? 0 : FieldInt(countQuery, 0);
  countQuery.Finalize();
  // The count still includes the department itself, so 1 means it is the only child and the parent
  // is about to become a leaf. With a sibling the count is 2 and the mark stays.
  if (children < 2) db->ExecuteDML(Sql(L"update %s set LeafNode=1 where ID=%d", kDepartment, parent));
  return 0;
}

// Deletes exactly the listed departments with their personnel and authority rows. Sub-departments
// that are not listed and the parent's leaf mark are left to the caller.
int CAccount::DeleteDepartmentByVector(std::vector<int> ids) {
  try {
    CSavepoint transaction;
    for (int id : ids) {
      GetThreadDB()->ExecuteDML(Sql(L"Delete from %s where ID=%d", kDepartment, id));
      // The managers report failure as a negative number; throwing leaves the loop before Release,
      // so one failed id fails the whole list.
      if (CPersonnelManager::GetInstance()->DeletePersonnelByDepartment(id) < 0) throw 1;
      if (CAuthorityManager::GetInstance()->DeleteDepartmentAuthorityByDepartment(id) < 0) throw 1;
    }
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

int CAccount::DeleteLeafDepartment(int id) {
  // The view's checks are made again inside the write, so a person or a
  // sub-department added meanwhile (an import, another copy of the program)
  // is never deleted with the department.
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    CppSQLite3Query own = db->ExecuteQuery(Sql(L"SELECT ParmentID FROM %s WHERE ID=%d", kDepartment, id));
    if (own.IsEof()) return kDeleteDepartmentFailed;
    // The parent is noted now because the row that names it is deleted below.
    const int parent = FieldInt(own, 0);
    own.Finalize();
    if (QueryInt(Sql(L"SELECT count(*) FROM %s WHERE ParmentID=%d", kDepartment, id)) > 0)
      return kDeleteDepartmentHasChild;
    if (QueryInt(Sql(L"SELECT count(*) FROM User WHERE DepartmentID=%d", id)) > 0) return kDeleteDepartmentHasPerson;
    // Deleting before the parent's mark is updated matters: the NOT EXISTS test below must no
    // longer find this row, or the parent would never become a leaf.
    CppSQLite3Statement remove = db->CompileStatement(Sql(L"DELETE FROM %s WHERE ID=%d", kDepartment, id));
    if (remove.ExecuteDML() < 1) return kDeleteDepartmentFailed;
    remove.Finalize();
    if (CAuthorityManager::GetInstance()->DeleteDepartmentAuthorityByDepartment(id) < 0) return kDeleteDepartmentFailed;
    // The parent becomes a leaf when this was its last child.
    db->ExecuteDML(Sql(L"UPDATE %s SET LeafNode=1 WHERE ID=%d AND NOT EXISTS (SELECT 1 FROM %s WHERE ParmentID=%d)",
                       kDepartment, parent, kDepartment, parent));
    transaction.Release();
    return kDeleteDepartmentDone;
  } catch (...) {
    return kDeleteDepartmentFailed;
  }
}

// The department and every department below it. UNION (not UNION ALL)
// drops rows met before, so a cycle in damaged data ends the walk.
int CAccount::GetPersonnelCountOfDepartmentTree(int id) {
  try {
    // With department 1 above 2 above 5 and 4, 0 and 3 persons in them, the answer is 7 for 1 and
    // 3 for 5. An unknown id gives 0, the same as a failed query.
    return QueryInt(
        Sql(L"WITH RECURSIVE DEP(ID) AS (SELECT ID FROM Department WHERE ID=%d UNION SELECT Department.ID FROM DEP "
            L"JOIN Department ON Department.ParmentID = DEP.ID) SELECT count(*) FROM User WHERE DepartmentID IN DEP;",
            id));
  } catch (const CppSQLite3Exception&) {
    return 0;
  }
}

// Gives the totals of GetPersonnelCountOfDepartmentTree for all departments at once, from two
// plain queries and a walk in memory in place of one recursive query each.
std::map<int, int> CAccount::GetPersonnelCountsOfDepartmentTrees() {
  std::map<int, int> own;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(
           Sql(L"SELECT DepartmentID, count(*) FROM User GROUP BY DepartmentID"));
       !q.IsEof(); q.NextRow())
    own[FieldInt(q, 0)] = FieldInt(q, 1);
  std::map<int, int> parents;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT ID, ParmentID FROM %s", kDepartment)); !q.IsEof();
       q.NextRow())
    parents[FieldInt(q, 0)] = FieldInt(q, 1);
  // Each department's persons count for it and for every department above
  // it; a department met twice on the way up (damaged data) ends the walk.
  std::map<int, int> counts;
  // Departments without persons get an entry of 0, so a caller finds every department in the map.
  for (const auto& [id, parent] : parents) counts[id] = 0;
  for (const auto& [department, persons] : own) {
    std::set<int> seen;
    // With 5 under 2 under 1 and 3 persons in 5, the walk adds 3 to 5, 2 and 1, then stops as the
    // root's parent is not in the map. Persons whose department no longer exists are counted
    // nowhere.
    for (auto it = parents.find(department); it != parents.end() && seen.insert(it->first).second;
         it = parents.find(it->second))
      counts[it->first] += persons;
  }
  return counts;
}

// The department and every department above it up to the root; a cycle
// ends the walk as above.
int CAccount::GetDepartmentLevel(int id) {
  // The count includes the department itself: a root is level 1, its child level 2, and an unknown
  // id gives 0.
  return QueryInt(
      Sql(L"WITH RECURSIVE DEP(ID, ParmentID) AS (SELECT ID, ParmentID FROM Department WHERE ID=%d UNION SELECT "
          L"Department.ID, Department.ParmentID FROM DEP JOIN Department ON DEP.ParmentID = Department.ID) SELECT "
          L"count(*) FROM DEP;",
          id));
}

CString CAccount::GetDepartmentName(int id) {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT Name from %s where ID=%d;", kDepartment, id));
  return q.IsEof() ? CString() : CString(FieldText(q, 0));
}

std::vector<std::pair<int, CString>> CAccount::GetDepartmentNames() {
  std::vector<std::pair<int, CString>> names;
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT ID, Name from %s;", kDepartment));
  for (; !q.IsEof(); q.NextRow()) names.emplace_back(FieldInt(q, 0), FieldText(q, 1));
  return names;
}

// ---------------------------------------------- version, language, flags

int CAccount::GetDBVersion() {
  // The version is kept in the Account rows and the first row is read. Without an account the
  // answer is 0, which is why CreateFirstAccount stores the version with the new row.
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT DBVersion from %s", kAccount));
  return q.IsEof() ? 0 : FieldInt(q, 0);
}

int CAccount::SetDBVersion(int version) {
  // Updates every account row, so it does not matter which one GetDBVersion reads.
  GetThreadDB()->ExecuteDML(Sql(L"UPDATE %s set DBVersion=%d", kAccount, version));
  return 0;
}

CString CAccount::GetLanguage() {
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(Sql(L"SELECT Language from %s", kAccount));
  return q.IsEof() ? CString() : CString(FieldText(q, 0));
}

int CAccount::SetLanguage(CString language) {
  try {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"UPDATE %s set Language=?", kAccount));
    st.BindText(1, language);
    // The language also lives in the account rows, so without an account there is nothing to
    // update and the result is -1.
    return st.ExecuteDML() < 1 ? -1 : 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

bool CAccount::GetSystemSetting(CString key) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"SELECT VALUE FROM SystemSetting WHERE Key = ?");
  st.BindText(1, key);
  CppSQLite3StatementQuery q = st.ExecuteQuery();
  // Only the value 1 counts as on; a missing key and any other number are off.
  return !q.IsEof() && FieldInt(q, 0) == 1;
}

int CAccount::SetSystemSetting(CString key, CString value) {
  // REPLACE overwrites the row with the same key or adds a new one. This relies on Key being
  // unique in the table; otherwise each call would add another row.
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(L"REPLACE INTO SystemSetting (Key, Value) VALUES (?, ?);");
  st.BindText(1, key);
  st.BindText(2, value);
  return st.ExecuteDML() > 0 ? 0 : -1;
}
