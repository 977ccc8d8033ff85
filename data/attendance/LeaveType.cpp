/*
 * Maintains the LeaveType rows and answers whether leave entries use a type. The delete statements
 * name only LeaveType, so the usage checks are separate queries that a caller makes beforehand.
 * Names are bound as parameters, while numeric IDs are mostly formatted into the SQL. A single
 * delete turns a database error into false; the list delete lets the error escape into the
 * savepoint helper, which undoes the whole batch.
 */
#include "data/attendance/LeaveType.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::RunWrite;
using orvo::store::QueryCount;
using orvo::store::RunInSavepoint;

namespace {

// Relies on the column order of SELECT *: ID, Name, Preset.
template <class Query>
void ReadLeaveType(Query& query, LeaveTypeInfo* info) {
  info->ID = RowInt(query, 0);
  info->Name = RowText(query, 1);
  info->Preset = RowText(query, 2) == L"1";
}

// Lets database errors out on purpose: the list delete needs the exception to trigger its
// rollback, and the single delete catches it.
void DeleteType(unsigned id) { GetThreadDB()->ExecuteDML(Sql(L"DELETE FROM LeaveType WHERE ID = %u;", id)); }

}  // namespace

CLeaveType* CLeaveType::CreateInstance() {
  static CLeaveType* instance = new CLeaveType();
  return instance;
}

CLeaveType* CLeaveType::GetInstance() { return CreateInstance(); }

bool CLeaveType::GetLeaveCountByType(int typeId) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"SELECT COUNT(*) FROM Leave WHERE Type=?");
  st.BindInt(1, typeId);
  return QueryCount(st) > 0;
}

bool CLeaveType::GetLeaveCountByTypes(std::vector<int> typeIds) {
  // No types means no use, and the IN list below is never built empty.
  if (typeIds.empty()) return false;
  CString sql = L"SELECT COUNT(*) FROM Leave WHERE Type IN (";
  // Only the first number goes without a comma: 3, 5, 8 gives "IN (3,5,8". A repeated ID does no
  // harm in an IN list.
  for (size_t i = 0; i < typeIds.size(); ++i) sql.AppendFormat(i == 0 ? L"%d" : L",%d", typeIds[i]);
  sql += L")";
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql);
  return QueryFirstInt(query) > 0;
}

bool CLeaveType::GetLeaveTypeCountByName(CString name) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"SELECT COUNT(*) FROM LeaveType WHERE Name=?");
  st.BindText(1, name);
  return QueryCount(st) > 0;
}

bool CLeaveType::GetLeaveTypeByID(unsigned id, LeaveTypeInfo* info) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM LeaveType WHERE ID = %u;", id));
  if (query.IsEof()) return false;
  if (info) ReadLeaveType(query, info);
  return true;
}

std::list<LeaveTypeInfo> CLeaveType::GetLeaveTypeList(unsigned offset, unsigned count, CString search,
                                                      bool hidePresets) {
  // The condition that is always true lets each optional filter be appended with AND, whichever of
  // them are present.
  CString sql = L"SELECT * FROM LeaveType WHERE 1 = 1";
  if (hidePresets) sql += L" AND Preset = 0";
  if (!search.IsEmpty()) sql += L" AND Name LIKE ?" ORVO_LIKE_ESCAPE;
  sql += L" ORDER BY ID DESC";
  // The offset comes first in this form: offset 20 and count 10 give LIMIT 20,10, the 21st to 30th
  // row. With count 0 the offset is ignored too.
  if (count != 0) sql.AppendFormat(L" LIMIT %u,%u", offset, count);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // The placeholder exists only when the search clause was appended, so this test must stay the
  // same as the one above; binding a parameter the statement lacks is an error.
  if (!search.IsEmpty()) st.BindText(1, LikePattern(search));
  std::list<LeaveTypeInfo> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    rows.emplace_back();
    ReadLeaveType(query, &rows.back());
  }
  return rows;
}

int CLeaveType::InsertLeaveType(CString name) {
  if (name.IsEmpty()) return -1;
  // Only Name is given, so the other columns, Preset among them, take their table defaults.
  const int changed =
      RunWrite(L"INSERT INTO LeaveType(Name) VALUES(?);", [&](CppSQLite3Statement& st) { st.BindText(1, name); });
  if (changed < 1) return -1;
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

bool CLeaveType::DeleteLeaveType(unsigned id) {
  try {
    DeleteType(id);
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

bool CLeaveType::UpdateLeaveType(int id, CString name) {
  if (name.IsEmpty()) return false;
  // SQLite counts a matched row as changed even when the value stays the same, so saving an
  // unaltered name still gives true. An unknown ID changes 0 rows and gives false.
  return RunWrite(L"UPDATE LeaveType SET Name = ? WHERE ID = ?;", [&](CppSQLite3Statement& st) {
           st.BindText(1, name);
           st.BindInt(2, id);
         }) > 0;
}

void CLeaveType::Begin() { DbBegin(); }

bool CLeaveType::Commit() { return DbCommit(); }

void CLeaveType::Rollback() { DbRollback(); }

CLeaveTypeManager* CLeaveTypeManager::CreateInstance() {
  static CLeaveTypeManager* instance = new CLeaveTypeManager();
  return instance;
}

CLeaveTypeManager* CLeaveTypeManager::GetInstance() { return CreateInstance(); }

namespace {
CLeaveType* Store() { return CLeaveType::GetInstance(); }
}  // namespace

bool CLeaveTypeManager::GetLeaveCountByType(int typeId) { return Store()->GetLeaveCountByType(typeId); }

bool CLeaveTypeManager::GetLeaveCountByTypes(std::vector<int> typeIds) {
  return Store()->GetLeaveCountByTypes(typeIds);
}

bool CLeaveTypeManager::GetLeaveTypeCountByName(CString name) { return Store()->GetLeaveTypeCountByName(name); }

bool CLeaveTypeManager::GetLeaveTypeByID(unsigned id, LeaveTypeInfo* info) {
  return Store()->GetLeaveTypeByID(id, info);
}

std::list<LeaveTypeInfo> CLeaveTypeManager::GetLeaveTypeList(unsigned offset, unsigned count, CString search,
                                                             bool hidePresets) {
  return Store()->GetLeaveTypeList(offset, count, search, hidePresets);
}

int CLeaveTypeManager::InsertLeaveType(CString name) { return Store()->InsertLeaveType(name); }

bool CLeaveTypeManager::DeleteLeaveType(unsigned id) { return Store()->DeleteLeaveType(id); }

bool CLeaveTypeManager::UpdateLeaveType(int id, CString name) { return Store()->UpdateLeaveType(id, name); }

bool CLeaveTypeManager::DeleteLeaveTypeByVector(std::vector<int> ids) {
  // Calls the throwing helper rather than DeleteLeaveType, which would swallow the error and let
  // the savepoint keep a partial delete. An ID without a row deletes nothing and does not stop the
  // batch.
  return RunInSavepoint([&] {
    for (int id : ids) DeleteType(static_cast<unsigned>(id));
  });
}
