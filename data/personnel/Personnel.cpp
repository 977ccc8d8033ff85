/*
 * Reads and writes the User table and the rows that hang on a person: credentials, authority
 * memberships and attendance. List readers build a select from shared text and a filter, bind the
 * search and turn rows into structs by column position. Writers bind through one shared order of
 * 20 columns and group dependent writes in savepoints, where a thrown value abandons the group.
 * MetaTime is the change stamp of a person; edits of a whole person set it, and the UpdateMetaTime
 * methods set it alone.
 */
#include "data/personnel/Personnel.h"

#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/PersonAttendance.h"
#include "data/personnel/PersonnelRow.h"

using orvo::store::CSavepoint;
using orvo::store::FieldCopy;
using orvo::store::FieldInt;
using orvo::store::QueryCount;
using orvo::store::Sql;

namespace {

constexpr const wchar_t* kUserTable = L"User";
// An SQL expression, not a value: it has to be formatted into the statement, since a bound copy
// would be stored as plain text. It yields seconds since 1970.
constexpr const wchar_t* kNow = L"strftime('%s','now')";
// The inner join leaves out a person whose DepartmentID matches no department. Dep.Name follows
// the User columns and is read as column 24.
constexpr const wchar_t* kSelectPersonnel =
    L"select Us.*, Dep.Name FROM User Us join Department Dep on Us.DepartmentID = Dep.ID";

// A new person's Desc column keeps the local time of the insert: the
// person list shows it as the creation time.
constexpr const wchar_t* kInsertPersonnel =
    L"INSERT INTO %s (Type, PersonnelID, Name, Gender, DepartmentID, Email, MobilePhone, HireDate, Birthday, "
    L"CertificateType, CertificateNumber, CardNumber, PriviteKey, Avatar, AvatarMD5, FPUrl, FPMD5, Verification, "
    L"WebRelay, Floor, [Desc]) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    L"datetime('now','localtime'));";

// The ID is formatted into the text, so placeholders 1 to 20 match those of the insert and
// BindPersonnel serves both.
constexpr const wchar_t* kUpdatePersonnel =
    L"Update %s set MetaTime=%s, Type=?, PersonnelID=?, Name=?, Gender=?, DepartmentID=?, Email=?, MobilePhone=?, "
    L"HireDate=?, Birthday=?, CertificateType=?, CertificateNumber=?, CardNumber=?, PriviteKey=?, Avatar=?, "
    L"AvatarMD5=?, FPUrl=?, FPMD5=?, Verification=?, WebRelay=?, Floor=? where ID=%d";

// Binds the 20 data columns in the order of the insert and update texts,
// starting at placeholder 1.
void BindPersonnel(CppSQLite3Statement& st, const PersonnelBaseInfo& p) {
  st.BindInt(1, p.Type);
  st.BindText(2, p.PersonnelID);
  st.BindText(3, p.Name);
  st.BindInt(4, p.Gender);
  st.BindInt(5, p.DepartmentID);
  st.BindText(6, p.Email);
  st.BindText(7, p.MobilePhone);
  st.BindText(8, p.HireDate);
  st.BindText(9, p.Birthday);
  st.BindInt(10, p.CertificateType);
  st.BindText(11, p.CertificateNumber);
  st.BindText(12, p.CardNumber);
  st.BindText(13, p.PriviteKey);
  st.BindText(14, p.Avatar);
  st.BindText(15, p.AvatarMD5);
  st.BindText(16, p.FPUrl);
  st.BindText(17, p.FPMD5);
  st.BindInt(18, p.Verification);
  st.BindInt(19, p.WebRelay);
  st.BindInt(20, p.Floor);
}

CppSQLite3Statement CompileInsert() {
  CString sql;
  sql.Format(kInsertPersonnel, kUserTable);
  return GetThreadDB()->CompileStatement(sql);
}

CppSQLite3Statement CompileUpdate(int id) {
  CString sql;
  sql.Format(kUpdatePersonnel, kUserTable, kNow, id);
  return GetThreadDB()->CompileStatement(sql);
}

// The search and department filter of the person lists and their count.
CString PersonnelFilter(const CString& search, const std::vector<int>* departments, bool forCount) {
  // The result holds three placeholders when there is a search and none otherwise, which is what
  // BindSearch expects. A null or empty department list means no restriction. Without a search,
  // departments 3 and 7 give WHERE(Us.DepartmentID IN (3,7)).
  CString filter;
  if (!search.IsEmpty()) filter = L" WHERE ((Us.Name like ? ESCAPE '\\') OR (Us.PersonnelID like ? ESCAPE '\\') OR (Dep.Name like ? ESCAPE '\\'))";
  if (departments && !departments->empty()) {
    // One IN list: SQLite looks it up through the index, where a chain of
    // ORs over a whole tree of departments is tried term by term.
    if (forCount)
      filter += search.IsEmpty() ? L" WHERE (Us.DepartmentID IN (" : L" AND (Us.DepartmentID IN (";
    else
      filter += search.IsEmpty() ? L" WHERE(Us.DepartmentID IN (" : L" AND(Us.DepartmentID IN (";
    // The IDs are integers, so they can go into the text directly.
    for (size_t i = 0; i < departments->size(); ++i) filter.AppendFormat(i ? L",%d" : L"%d", (*departments)[i]);
    filter += L"))";
  }
  return filter;
}

// True when the count query, with the text bound to its placeholder, counts
// one row or more.
bool AnyRowMatches(const CString& sql, const CString& text) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  st.BindText(1, text);
  return QueryCount(st) > 0;
}

// Binds the same pattern to count placeholders from first on. An empty search binds nothing,
// because the filter then has no placeholder to fill.
void BindSearch(CppSQLite3Statement& st, const CString& search, int first, int count) {
  if (search.IsEmpty()) return;
  const CString pattern = LikePattern(search);
  for (int i = 0; i < count; ++i) st.BindText(first + i, pattern);
}

}  // namespace

namespace orvo::store {

// Fills the person from the User columns in table order, which differs from the order in
// BindPersonnel: MetaTime, Desc and Reserved sit between Verification and WebRelay. The query must
// supply the department name as column 24. Columns after that are left to the caller, as the
// credential reader does.
template <class Query>
void ReadPersonnelRow(Query& q, PersonnelBaseInfo& p) {
  p.ID = FieldInt(q, 0);
  p.Type = FieldInt(q, 1);
  FieldCopy(q, 2, p.PersonnelID);
  FieldCopy(q, 3, p.Name);
  p.Gender = FieldInt(q, 4);
  p.DepartmentID = FieldInt(q, 5);
  FieldCopy(q, 6, p.Email);
  FieldCopy(q, 7, p.MobilePhone);
  FieldCopy(q, 8, p.HireDate);
  FieldCopy(q, 9, p.Birthday);
  p.CertificateType = FieldInt(q, 10);
  FieldCopy(q, 11, p.CertificateNumber);
  FieldCopy(q, 12, p.CardNumber);
  FieldCopy(q, 13, p.PriviteKey);
  FieldCopy(q, 14, p.Avatar);
  FieldCopy(q, 15, p.AvatarMD5);
  FieldCopy(q, 16, p.FPUrl);
  FieldCopy(q, 17, p.FPMD5);
  p.Verification = FieldInt(q, 18);
  p.MetaTime = FieldInt(q, 19);
  FieldCopy(q, 20, p.Desc);
  FieldCopy(q, 21, p.Reserved);
  p.WebRelay = FieldInt(q, 22);
  p.Floor = FieldInt(q, 23);
  FieldCopy(q, 24, p.DepartmentName);
}

// The template body is visible only here, so the two query types used by other sources are
// instantiated explicitly. Another query type would need its own line or fail to link.
template void ReadPersonnelRow(CppSQLite3StatementQuery&, PersonnelBaseInfo&);
template void ReadPersonnelRow(CppSQLite3Query&, PersonnelBaseInfo&);

}  // namespace orvo::store

using orvo::store::ReadPersonnelRow;

CPersonnel* CPersonnel::CreateInstance() {
  static CPersonnel* instance = new CPersonnel();
  return instance;
}

CPersonnel* CPersonnel::GetInstance() { return CreateInstance(); }

// ------------------------------------------------------------------ readers

std::vector<PersonnelBaseInfo> CPersonnel::ReadPersonnelList(const CString& sql, const CString& search) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // Three binds fit the text of PersonnelFilter. Callers whose SQL has no search condition must
  // pass an empty search.
  BindSearch(st, search, 1, 3);
  std::vector<PersonnelBaseInfo> result;
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow()) {
    PersonnelBaseInfo p{};
    ReadPersonnelRow(q, p);
    result.push_back(p);
  }
  return result;
}

// Returns 0 when the person exists and -1 when not; a null info only tests for existence.
int CPersonnel::GetPersonnelByPersonnelID(CString personnelId, PersonnelBaseInfo* info) {
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(CString(kSelectPersonnel) + L" where Us.PersonnelID = ?;");
  st.BindText(1, personnelId);
  CppSQLite3StatementQuery q = st.ExecuteQuery();
  if (q.IsEof()) return -1;
  if (info) {
    *info = PersonnelBaseInfo{};
    ReadPersonnelRow(q, *info);
  }
  return 0;
}

int CPersonnel::GetPersonnelByID(int id, PersonnelBaseInfo* info) {
  CString sql;
  sql.Format(L"%s where Us.ID = %d;", kSelectPersonnel, id);
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  if (!q.IsEof() && info) {
    *info = PersonnelBaseInfo{};
    ReadPersonnelRow(q, *info);
  }
  return 0;
}

std::vector<PersonnelBaseInfo> CPersonnel::GetPersonnelList(int offset, int count, CString search,
                                                            const std::vector<int>* departments) {
  // The highest ID, normally the person added last, comes first. The filter must precede the
  // order, and the limit comes last.
  CString sql = CString(kSelectPersonnel) + PersonnelFilter(search, departments, false) + L" order by Us.ID DESC";
  sql += LimitClause(offset, count);
  return ReadPersonnelList(sql, search);
}

std::vector<PersonnelBaseInfo> CPersonnel::GetAllPersonnel(CString search, const std::vector<int>* departments) {
  return ReadPersonnelList(CString(kSelectPersonnel) + PersonnelFilter(search, departments, false) + L" order by Us.ID",
                           search);
}

std::vector<PersonnelBaseInfo> CPersonnel::GetAllPersonnelByID() {
  return ReadPersonnelList(CString(kSelectPersonnel) + L" order by Us.ID;", CString());
}

std::vector<PersonnelBaseInfo> CPersonnel::GetPersonnelListLimit(int n) {
  CString sql;
  // SQLite treats a negative LIMIT as no limit, so a negative n returns the whole list.
  sql.Format(L"%s order by Us.ID LIMIT %d;", kSelectPersonnel, n);
  return ReadPersonnelList(sql, CString());
}

std::vector<PersonnelBaseInfo> CPersonnel::GetPersonnelByIDs(const std::vector<int>* ids) {
  CString sql = kSelectPersonnel;
  // A null or empty list adds no condition and returns all persons, not none.
  if (ids && !ids->empty()) {
    sql += L" WHERE(Us.ID IN(";
    for (size_t i = 0; i < ids->size(); ++i) sql.AppendFormat(i ? L",%d" : L"%d", (*ids)[i]);
    sql += L"))";
  }
  return ReadPersonnelList(sql + L" order by Us.ID", CString());
}

std::vector<PersonnelNameInfo> CPersonnel::GetPersonnelNamesByDepartment(int departmentId) {
  // Reads User alone, so unlike the joined lists it also returns persons whose department row does
  // not exist.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      L"SELECT ID, DepartmentID, PersonnelID, Name FROM User WHERE DepartmentID = ? ORDER BY ID");
  st.BindInt(1, departmentId);
  std::vector<PersonnelNameInfo> persons;
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow()) {
    PersonnelNameInfo p;
    p.ID = FieldInt(q, 0);
    p.DepartmentID = FieldInt(q, 1);
    p.PersonnelID = orvo::store::FieldText(q, 2).c_str();
    p.Name = orvo::store::FieldText(q, 3).c_str();
    persons.push_back(std::move(p));
  }
  return persons;
}

std::vector<PersonnelBaseInfo> CPersonnel::GetPersonnelByPersonnelIDs(const std::vector<CString>* personnelIds) {
  // The personnel IDs come from outside (imports, devices): each is bound,
  // never put into the SQL text.
  CString sql = kSelectPersonnel;
  // A null or empty list returns all persons. The same flag guards the placeholders and the binds,
  // so their numbers agree.
  const bool filtered = personnelIds && !personnelIds->empty();
  if (filtered) {
    sql += L" WHERE(Us.PersonnelID IN(";
    // One placeholder for each ID: three IDs give ?,?,?. They are numbered from 1, hence the i + 1
    // in the bind.
    for (size_t i = 0; i < personnelIds->size(); ++i) sql += i ? L",?" : L"?";
    sql += L"))";
  }
  sql += L" order by Us.ID";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  if (filtered)
    for (size_t i = 0; i < personnelIds->size(); ++i) st.BindText(static_cast<int>(i) + 1, (*personnelIds)[i]);
  std::vector<PersonnelBaseInfo> result;
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow()) {
    PersonnelBaseInfo p{};
    ReadPersonnelRow(q, p);
    result.push_back(p);
  }
  return result;
}

int CPersonnel::GetPersonnelCount(CString search, const std::vector<int>* departments) {
  // Uses the join and filter of the person lists, so the total agrees with what GetPersonnelList
  // pages through.
  CString sql = L"select count(*) FROM User Us join Department Dep on Us.DepartmentID = Dep.ID";
  sql += PersonnelFilter(search, departments, true);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  BindSearch(st, search, 1, 3);
  return QueryCount(st);
}

// Despite the name, answers whether at least one person has this personnel ID.
bool CPersonnel::GetPersonnelCountByPersonnelID(CString personnelId) {
  return AnyRowMatches(Sql(L"SELECT count(*) FROM %s where PersonnelID=?", kUserTable), personnelId);
}

// Answers whether somebody other than excludeId has the key, so that a person being edited does
// not collide with their own row. For a new person, pass an ID that no row has.
bool CPersonnel::GetPersonnelCountByPrivateKey(CString key, int excludeId) {
  return AnyRowMatches(Sql(L"SELECT count(*) FROM %s where PriviteKey=? AND ID!=%d", kUserTable, excludeId), key);
}

bool CPersonnel::GetPersonnelCountByCardNumber(CString card, int excludeId) {
  // Cards are unique by their whole number: "123" and "41234" are two cards.
  return AnyRowMatches(Sql(L"SELECT count(*) FROM %s where CardNumber = ? AND ID!=%d", kUserTable, excludeId), card);
}

CString CPersonnel::GetAvatar(int id) {
  CString sql;
  sql.Format(L"SELECT Avatar FROM %s WHERE ID=%d", kUserTable, id);
  CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
  // An unknown ID gives an empty string, the same as a person with an empty avatar.
  return q.IsEof() ? CString() : CString(orvo::store::FieldText(q, 0));
}

// ------------------------------------------------------------------ writers

int CPersonnel::InsertPersonnel(const PersonnelBaseInfo* info, const MobileAccessInfo* mobile) {
  if (!info) return -1;
  CppSQLite3Statement st = CompileInsert();
  BindPersonnel(st, *info);
  try {
    CSavepoint transaction;
    if (st.ExecuteDML() < 1) throw 1;
    // Must be read before the credential is stored: that insert adds a row of its own and would
    // replace the last row ID.
    const int id = static_cast<int>(GetThreadDB()->LastInsertRowId());
    if (mobile && !mobile->Pin.IsEmpty()) {
      // The caller cannot know the new person's ID, so it is filled in on a copy.
      MobileAccessInfo credential = *mobile;
      credential.UserID = id;
      // A person whose credential cannot be stored is not stored either.
      if (!UpsertMobileAccess(credential)) throw 1;
    }
    transaction.Release();
    return id;
  } catch (...) {
    return -1;
  }
}

int CPersonnel::UpdatePersonnel(const PersonnelBaseInfo* info) {
  if (!info) return -1;
  CppSQLite3Statement st = CompileUpdate(info->ID);
  BindPersonnel(st, *info);
  try {
    // No changed row means that the ID does not exist, which is reported like a database error. A
    // successful update also refreshes MetaTime.
    return st.ExecuteDML() < 1 ? -1 : 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int CPersonnel::InsertPersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed) {
  // Each person with their credential is written whole or not at all.
  CSavepoint transaction;
  CppSQLite3Statement st = CompileInsert();
  for (const PersonnelInfo& person : persons) {
    const bool written = orvo::store::RunInSavepoint([&] {
      // The statement is compiled once and reused. SQLite rejects binds on a statement that is
      // still running, so it is reset first, including after a person that failed.
      st.Reset();
      BindPersonnel(st, person);
      if (st.ExecuteDML() < 1) throw 1;
      if (!person.MobileAccess.Pin.IsEmpty()) {
        MobileAccessInfo credential = person.MobileAccess;
        // Taken before UpsertMobileAccess inserts its own row, as in InsertPersonnel.
        credential.UserID = static_cast<int>(GetThreadDB()->LastInsertRowId());
        if (!UpsertMobileAccess(credential)) throw 1;
      }
    });
    if (!written && failed) failed->push_back(person.PersonnelID);
  }
  transaction.Release();
  return 0;
}

bool CPersonnel::UpdatePersonnelList(const std::list<PersonnelInfo>& persons, std::vector<CString>* failed) {
  // Each person with their credential is written whole or not at all. A
  // stored credential with the same PIN stays exactly as it is (its key,
  // pairing and mail state): a phone paired with it stays paired.
  CSavepoint transaction;
  for (const PersonnelInfo& person : persons) {
    const bool written = orvo::store::RunInSavepoint([&] {
      // Compiled anew for each person because the ID is part of the text.
      CppSQLite3Statement st = CompileUpdate(person.ID);
      BindPersonnel(st, person);
      // No changed row means that the person is gone; the throw undoes this person's part and puts
      // them on the failed list.
      if (st.ExecuteDML() < 1) throw 1;
      if (person.MobileAccess.Pin.IsEmpty()) {
        // An empty PIN in the input means that the person has no credential any more. The return
        // leaves just the lambda, so the person still counts as written.
        DeleteMobileAccessByUser(person.ID);
        return;
      }
      MobileAccessInfo stored;
      // Storing it again would overwrite Status, Key and NotifyStatus with the input's values. A
      // different PIN falls through and does replace them.
      if (GetMobileAccessByUser(person.ID, &stored) && stored.Pin == person.MobileAccess.Pin) return;
      MobileAccessInfo credential = person.MobileAccess;
      credential.UserID = person.ID;
      if (!UpsertMobileAccess(credential)) throw 1;
    });
    if (!written && failed) failed->push_back(person.PersonnelID);
  }
  transaction.Release();
  return true;
}

// persons is SQL text that yields User IDs and is pasted into each IN list, such as SELECT ID FROM
// User WHERE ID=7. It is evaluated again by every statement, so it must keep giving the same IDs
// until the last one. deleteAttendance reports failure with a negative number, which abandons the
// whole deletion.
int CPersonnel::DeletePersonnelWhere(const CString& persons, const std::function<int()>& deleteAttendance) {
  // The devices of the persons' authority groups are marked while the
  // memberships still exist, so the next push takes the persons off them;
  // the persons' attendance rows and their rows in the link tables go with
  // them, so nothing is left pointing at a deleted User row. All or none.
  const CString markDevices =
      L"UPDATE Devices SET Flag=1 WHERE ID IN (SELECT DeviceID FROM DeviceAuthority WHERE AuthorityID IN (SELECT "
      L"AuthorityID FROM UserAuthority WHERE UserID IN (" +
      persons + L")))";
  // The order matters. Queue rows are found through MobileAccess and go before it. User comes
  // last, because persons selects from User and would yield nothing for statements run after that.
  const CString statements[] = {
      L"DELETE FROM MobileAccessSendList WHERE MobileAccessID IN (SELECT ID FROM MobileAccess WHERE UserID IN (" +
          persons + L"))",
      L"DELETE FROM MobileAccess WHERE UserID IN (" + persons + L")",
      L"DELETE FROM UserAuthority WHERE UserID IN (" + persons + L")",
      L"DELETE FROM User WHERE ID IN (" + persons + L")",
  };
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    db->ExecuteDML(markDevices);
    // Runs while the User rows still exist, since DeletePersonnel looks up the personnel ID there.
    if (deleteAttendance() < 0) throw 1;
    for (const CString& sql : statements) db->ExecuteDML(sql);
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

int CPersonnel::DeletePersonnel(int id) {
  CString persons;
  persons.Format(L"SELECT ID FROM %s WHERE ID=%d", kUserTable, id);
  // Attendance is deleted by personnel ID, not by User.ID. The lookup sits in the callback so that
  // it runs inside the savepoint of DeletePersonnelWhere.
  return DeletePersonnelWhere(persons, [id] {
    CString sql;
    sql.Format(L"SELECT PersonnelID FROM %s WHERE ID=%d", kUserTable, id);
    CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql);
    const CString personnelId = q.IsEof() ? CString() : CString(orvo::store::FieldText(q, 0));
    // The text has been copied out, so the query can be closed before the attendance rows are
    // deleted.
    q.Finalize();
    return DeletePersonAttendance(personnelId);
  });
}

int CPersonnel::DeletePersonnelByDepartment(int departmentId) {
  CString persons;
  persons.Format(L"SELECT ID FROM %s WHERE DepartmentID=%d", kUserTable, departmentId);
  return DeletePersonnelWhere(persons, [departmentId] { return DeleteDepartmentAttendance(departmentId); });
}

int CPersonnel::SetPersonnelDepartment(const PersonnelNode* first, int departmentId) {
  // An empty chain and department 0 are refused before anything is written.
  if (!first || departmentId == 0) return -1;
  // All or none: a person that cannot be moved (gone meanwhile, or the
  // write fails) leaves every person of the chain where they were.
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    for (const PersonnelNode* node = first; node; node = node->next) {
      CString sql;
      sql.Format(L"update %s set DepartmentID=%d where ID=%d", kUserTable, departmentId, node->ID);
      CppSQLite3Statement st = db->CompileStatement(sql);
      // A missing person changes no row, and the throw then takes back the moves already made for
      // earlier nodes.
      if (st.ExecuteDML() < 1) throw 1;
    }
    transaction.Release();
    return 0;
  } catch (...) {
    return -1;
  }
}

bool CPersonnel::UpdatePersonnelEmail(const std::map<int, CString>& emails) {
  CSavepoint transaction;
  CString sql;
  sql.Format(L"UPDATE %s SET Email = ? WHERE ID = ?;", kUserTable);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // The map key is the User.ID. An ID that no longer exists changes no row and is passed over.
  for (const auto& [id, email] : emails) {
    st.BindText(1, email);
    st.BindInt(2, id);
    st.ExecuteDML();
  }
  // Closes the statement before the savepoint is released, so that none is left open across it.
  st.Finalize();
  transaction.Release();
  return true;
}

// Stamps the person as changed without touching other columns. IssueMobileAccess calls it after
// setting the verification bit.
int CPersonnel::UpdateMetaTime(int id) {
  CString sql;
  sql.Format(L"Update %s set MetaTime=%s where ID=%d", kUserTable, kNow, id);
  GetThreadDB()->ExecuteDML(sql);
  return 0;
}

int CPersonnel::UpdateMetaTimeByVector(std::vector<int> ids) {
  // One savepoint around the loop makes the stamps a single unit instead of a separate transaction
  // for each person.
  CSavepoint transaction;
  for (int id : ids) UpdateMetaTime(id);
  transaction.Release();
  return 0;
}

int CPersonnel::UpdateMetaTimeBySchedule(int scheduleId) {
  CString sql;
  sql.Format(
      L"select Us.ID FROM User Us join UserAuthority Usa on Us.ID = Usa.UserID join AuthoritySchedule AuS on "
      L"Usa.AuthorityID = Aus.AuthorityID where Aus.ScheduleID=%d;",
      scheduleId);
  // The IDs are collected first, so the query over User has ended before the updates write to that
  // table. A person who reaches the schedule through two authorities appears twice and is simply
  // stamped twice.
  std::vector<int> ids;
  for (CppSQLite3Query q = GetThreadDB()->ExecuteQuery(sql); !q.IsEof(); q.NextRow()) ids.push_back(FieldInt(q, 0));
  for (int id : ids) UpdateMetaTime(id);
  return 0;
}

// These let a caller put several calls into one transaction; after Begin, the caller must finish
// with Commit or Rollback.
void CPersonnel::Begin() { DbBegin(); }
bool CPersonnel::Commit() { return DbCommit(); }
void CPersonnel::Rollback() { DbRollback(); }
