/*
 * Stores weekly schedules and re-check records in SQLite and reads them back, as linked chains for
 * schedules and as lists or visited rows for re-checks. The manager classes forward to the storage
 * classes, which compile their SQL on the calling thread's connection. User text reaches the SQL
 * as bound parameters, so the order of the placeholders and that of the bind calls have to stay in
 * step. A schedule chain belongs to the caller, who gives it back through FreeScheduleList. Both
 * kinds of list build their search condition from the same piece as their count, so that the two
 * agree.
 */
#include "data/schedule/Schedule.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "data/account/StoreHelpers.h"

using orvo::store::ExecuteWrite;
using orvo::store::FieldCopy;
using orvo::store::FieldInt;
using orvo::store::FieldText;

namespace {

constexpr const wchar_t* kScheduleTable = L"Schedule";
// Holds three placeholders, the number BindScheduleSearch binds. The OR terms have no parentheses
// around them as a group, so this works as the whole WHERE condition; joined to another one with
// AND it would need them.
constexpr const wchar_t* kScheduleSearch =
    L"(Name like ?" ORVO_LIKE_ESCAPE L") OR (TimeStart like ?" ORVO_LIKE_ESCAPE L") OR (TimeEnd like ?" ORVO_LIKE_ESCAPE
    L")";

// The format takes the table name through exactly one %s. Search conditions are appended after
// this call, so they are never read as format text.
CString ScheduleSql(const wchar_t* format) {
  CString sql;
  sql.Format(format, kScheduleTable);
  return sql;
}

// Has to test the search text just as the SQL builders do: without a text the statement has no
// placeholders to bind.
void BindScheduleSearch(CppSQLite3Statement& statement, const CString& search) {
  if (!search.IsEmpty()) BindLikePattern(statement, search, 1, 3);
}

// Reads every row into a chain of nodes. A failure while reading frees
// what was built and passes on.
template <class Query>
ScheduleInfo* ReadScheduleNodes(Query& query) {
  // Tail points at the link that the next row fills, first head itself and then the next field of
  // the last node, so rows are appended in query order without a special case for the first. No
  // rows leave head null.
  ScheduleInfo* head = nullptr;
  ScheduleInfo** tail = &head;
  try {
    for (; !query.IsEof(); query.NextRow()) {
      auto* node = new ScheduleInfo{};
      // Columns are read by position from a "select *", so the table's column order must stay ID,
      // Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd.
      node->ID = FieldInt(query, 0);
      FieldCopy(query, 1, node->Name);
      node->Type = FieldInt(query, 2);
      FieldCopy(query, 3, node->DateStart);
      FieldCopy(query, 4, node->DateEnd);
      FieldCopy(query, 5, node->Weekly);
      FieldCopy(query, 6, node->TimeStart);
      FieldCopy(query, 7, node->TimeEnd);
      *tail = node;
      tail = &node->next;
    }
  } catch (...) {
    CAccess::GetInstance()->FreeScheduleList(head);
    throw;
  }
  return head;
}

// Binds the seven data columns of a schedule to placeholders 1 to 7.
void BindScheduleColumns(CppSQLite3Statement& statement, const ScheduleInfo* info) {
  statement.BindText(1, info->Name);
  statement.BindInt(2, info->Type);
  statement.BindText(3, info->DateStart);
  statement.BindText(4, info->DateEnd);
  statement.BindText(5, info->Weekly);
  statement.BindText(6, info->TimeStart);
  statement.BindText(7, info->TimeEnd);
}

}  // namespace

// The instance is created on the first call and is never deleted, so the pointer stays valid until
// the process ends.
CAccess* CAccess::CreateInstance() {
  static CAccess* instance = new CAccess();
  return instance;
}

CAccess* CAccess::GetInstance() { return CreateInstance(); }

// Returns a chain of at most one node, which the caller frees with FreeScheduleList. Null stands
// for an ID below 1, for no such row and for a database error alike.
ScheduleInfo* CAccess::GetScheduleByID(int id) {
  if (id < 1) return nullptr;
  try {
    CString sql;
    sql.Format(L"select * from %s WHERE ID=%d", kScheduleTable, id);
    CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql);
    return ReadScheduleNodes(query);
  } catch (const CppSQLite3Exception&) {
    return nullptr;
  }
}

// The caller owns the returned chain. Null means that no row matched or that running the query
// failed.
ScheduleInfo* CAccess::GetScheduleList(int offset, int count, CString search, CString orderColumn, bool ascending) {
  CString sql = ScheduleSql(L"select * from %s");
  if (!search.IsEmpty()) sql += CString(L" where ") + kScheduleSearch;
  sql += L" ORDER BY";
  // A column name cannot be bound as a parameter, so the requested one is passed along with the
  // list of the table's real columns.
  sql += OrderClause(orderColumn, ascending,
                     {L"ID", L"Name", L"Type", L"DateStart", L"DateEnd", L"Weekly", L"TimeStart", L"TimeEnd"});
  sql += LimitClause(offset, count);
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  BindScheduleSearch(statement, search);
  try {
    CppSQLite3StatementQuery query = statement.ExecuteQuery();
    return ReadScheduleNodes(query);
  } catch (const CppSQLite3Exception&) {
    return nullptr;
  }
}

int CAccess::GetScheduleCount(CString search) {
  CString sql = ScheduleSql(L"select count(*) from %s");
  if (!search.IsEmpty()) sql += CString(L" where ") + kScheduleSearch;
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  BindScheduleSearch(statement, search);
  return orvo::store::QueryCount(statement);
}

// The ID in the given record is not used; the database assigns one, which is returned. A null
// record or a write that adds no row gives -1.
int CAccess::InsertSchedule(const ScheduleInfo* info) {
  if (info == nullptr) return -1;
  auto db = GetThreadDB();
  CppSQLite3Statement statement = db->CompileStatement(ScheduleSql(
      L"insert into %s(Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) values(?, ?, ?, ?, ?, ?, ?)"));
  BindScheduleColumns(statement, info);
  if (ExecuteWrite(statement) < 1) return -1;
  // Asked of the same connection that ran the insert, since SQLite keeps the last row ID per
  // connection.
  return static_cast<int>(db->LastInsertRowId());
}

// Overwrites all seven data columns, so the caller has to fill in the whole record and not just
// what changed. Returns 0 on success and -1 when no row was written, as for an unknown ID.
int CAccess::UpdateSchedule(const ScheduleInfo* info) {
  if (info == nullptr) return -1;
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(ScheduleSql(
      L"update %s set Name=?, Type=?, DateStart=?, DateEnd=?, Weekly=?, TimeStart=?, TimeEnd=? where ID=?"));
  BindScheduleColumns(statement, info);
  // The ID follows the seven data columns, hence placeholder 8.
  statement.BindInt(8, info->ID);
  return ExecuteWrite(statement) < 1 ? -1 : 0;
}

// Tells whether the name is taken, as 1 or 0, and not how many rows have it: three equal names
// still give 1. The comparison is by equality, so % and _ in a name need no escaping.
int CAccess::GetScheduleCountByName(CString name) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(ScheduleSql(L"SELECT count(*) FROM %s where NAME=?"));
  statement.BindText(1, name);
  return orvo::store::QueryCount(statement) > 0 ? 1 : 0;
}

void CAccess::FreeScheduleList(ScheduleInfo* head) {
  while (head != nullptr) {
    // Read before the delete, because the link lives inside the node being freed.
    ScheduleInfo* next = head->next;
    delete head;
    head = next;
  }
}

// One failing delete undoes the whole batch and its exception reaches the caller, so 0 is the only
// value returned. IDs that do not exist or occur twice delete nothing and count as no error.
int CAccess::DeleteScheduleByVector(std::vector<int> ids) {
  RunInTransactionOrThrow([&] {
    for (int id : ids) {
      // The default schedule is kept without a message: for a list of it and 7, only 7 is deleted
      // and the result is still 0.
      if (id == kDefaultScheduleID) continue;
      CString sql;
      sql.Format(L"delete from %s where ID=%d", kScheduleTable, id);
      GetLogger()->Info(L"%s:Get SQL:%s", LOG_FUNC, sql.GetString());
      GetThreadDB()->ExecuteDML(sql);
    }
  });
  return 0;
}

CScheduleManager* CScheduleManager::CreateInstance() {
  static CScheduleManager* instance = new CScheduleManager();
  return instance;
}

CScheduleManager* CScheduleManager::GetInstance() { return CreateInstance(); }

ScheduleInfo* CScheduleManager::GetScheduleByID(int id) { return CAccess::GetInstance()->GetScheduleByID(id); }

ScheduleInfo* CScheduleManager::GetScheduleList(int offset, int count, CString search, CString orderColumn,
                                                bool ascending) {
  return CAccess::GetInstance()->GetScheduleList(offset, count, search, orderColumn, ascending);
}

int CScheduleManager::GetScheduleCount(CString search) { return CAccess::GetInstance()->GetScheduleCount(search); }

int CScheduleManager::InsertSchedule(const ScheduleInfo* info) { return CAccess::GetInstance()->InsertSchedule(info); }

int CScheduleManager::UpdateSchedule(const ScheduleInfo* info) { return CAccess::GetInstance()->UpdateSchedule(info); }

int CScheduleManager::GetScheduleCountByName(CString name) {
  return CAccess::GetInstance()->GetScheduleCountByName(name);
}

// Accepts null, so a result of the two read methods can be passed on unchecked.
void CScheduleManager::FreeScheduleList(ScheduleInfo* head) { CAccess::GetInstance()->FreeScheduleList(head); }

int CScheduleManager::DeleteScheduleByVector(std::vector<int> ids) {
  return CAccess::GetInstance()->DeleteScheduleByVector(ids);
}

// ---- AccessRecheck ----

namespace {

// The filter that the re-check list and its count share.
struct RecheckFilter {
  CString start;
  CString end;
  CString search;

  // Each part starts with AND, which is why the queries that use it begin with "WHERE 1 = 1". Both
  // time bounds are inclusive, and an empty field adds no condition.
  CString Clause() const {
    CString sql;
    if (!start.IsEmpty()) sql += L" AND RecheckTime >= ?";
    if (!end.IsEmpty()) sql += L" AND RecheckTime <= ?";
    if (!search.IsEmpty()) {
      sql += L" AND (PersonnelID LIKE ?" ORVO_LIKE_ESCAPE L" OR PersonnelName LIKE ?" ORVO_LIKE_ESCAPE L")";
    }
    return sql;
  }

  // Tests the same fields in the same order as Clause, since placeholders are numbered by their
  // place in the SQL. With only end and search given, end is bound to 1 and the pattern to 2 and
  // 3.
  void Bind(CppSQLite3Statement& statement) const {
    int index = 1;
    if (!start.IsEmpty()) statement.BindText(index++, start);
    if (!end.IsEmpty()) statement.BindText(index++, end);
    if (!search.IsEmpty()) BindLikePattern(statement, search, index, 2);
  }
};

// Runs the filtered list (newest CreateTime first, equal times by ID, newest
// first) with the paging clause and hands each row to `visit` as it is read.
void ReadRechecks(const RecheckFilter& filter, const CString& limit,
                  const std::function<void(const AccessRecheckInfo&)>& visit) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      L"SELECT ID, AccessMode, PersonnelID, PersonnelName, RecheckTime, CreateTime FROM AccessRecheck WHERE 1 = 1" +
      filter.Clause() + L" ORDER BY CreateTime DESC, ID DESC" + limit);
  filter.Bind(statement);
  // The query stays open while visit runs, and each record lasts only for its own call, so a
  // visitor that keeps one has to copy it. An exception from visit ends the read.
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    AccessRecheckInfo info;
    info.ID = FieldInt(query, 0);
    info.AccessMode = FieldInt(query, 1);
    info.PersonnelID = FieldText(query, 2);
    info.PersonnelName = FieldText(query, 3);
    info.RecheckTime = FieldText(query, 4);
    info.CreateTime = FieldText(query, 5);
    visit(info);
  }
}

}  // namespace

CAccessRecheckLog* CAccessRecheckLog::CreateInstance() {
  static CAccessRecheckLog* instance = new CAccessRecheckLog();
  return instance;
}

CAccessRecheckLog* CAccessRecheckLog::GetInstance() { return CreateInstance(); }

// Returns the new row's ID, or -1 for any failure, exceptions included. CreateTime is not among
// the inserted columns, so the value in the given record is ignored and the table's own default
// applies.
int CAccessRecheckLog::InsertAccessRecheck(AccessRecheckInfo info) {
  try {
    auto db = GetThreadDB();
    CppSQLite3Statement statement = db->CompileStatement(
        L"INSERT INTO AccessRecheck(AccessMode, PersonnelID, PersonnelName, RecheckTime) VALUES(?, ?, ?, ?);");
    statement.BindInt(1, info.AccessMode);
    statement.BindText(2, info.PersonnelID);
    statement.BindText(3, info.PersonnelName);
    statement.BindText(4, info.RecheckTime);
    if (statement.ExecuteDML() < 1) return -1;
    return static_cast<int>(db->LastInsertRowId());
  } catch (...) {
    return -1;
  }
}

std::list<AccessRecheckInfo> CAccessRecheckLog::GetAccessRecheckList(int offset, int count, CString start, CString end,
                                                                     CString search) {
  std::list<AccessRecheckInfo> rows;
  ReadRechecks(RecheckFilter{start, end, search}, LimitClause(offset, count),
               [&rows](const AccessRecheckInfo& info) { rows.push_back(info); });
  return rows;
}

// An empty paging clause reads every matching row, without first gathering them in a list.
void CAccessRecheckLog::VisitAccessRecheckList(CString start, CString end, CString search,
                                               const std::function<void(const AccessRecheckInfo&)>& visit) {
  ReadRechecks(RecheckFilter{start, end, search}, CString(), visit);
}

// Uses the list's filter without its paging, so it gives the total over all pages.
int CAccessRecheckLog::GetAccessRecheckCount(CString start, CString end, CString search) {
  const RecheckFilter filter{start, end, search};
  CppSQLite3Statement statement =
      GetThreadDB()->CompileStatement(L"SELECT COUNT(*) FROM AccessRecheck WHERE 1 = 1" + filter.Clause());
  filter.Bind(statement);
  return orvo::store::QueryCount(statement);
}

CAccessRecheckManager* CAccessRecheckManager::CreateInstance() {
  static CAccessRecheckManager* instance = new CAccessRecheckManager();
  return instance;
}

CAccessRecheckManager* CAccessRecheckManager::GetInstance() { return CreateInstance(); }

int CAccessRecheckManager::InsertAccessRecheck(AccessRecheckInfo info) {
  return CAccessRecheckLog::GetInstance()->InsertAccessRecheck(info);
}

std::list<AccessRecheckInfo> CAccessRecheckManager::GetAccessRecheckList(int offset, int count, CString start,
                                                                         CString end, CString search) {
  return CAccessRecheckLog::GetInstance()->GetAccessRecheckList(offset, count, start, end, search);
}

int CAccessRecheckManager::GetAccessRecheckCount(CString start, CString end, CString search) {
  return CAccessRecheckLog::GetInstance()->GetAccessRecheckCount(start, end, search);
}
