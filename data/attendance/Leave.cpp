/*
 * Builds and runs the SQL behind the leave list, its count, lookups, inserts and deletes. The list
 * and the count share one FROM and WHERE text, so a page total agrees with the rows that can be
 * listed. Rows are read by column position, which ties every select list here to the reader
 * helper. Inserts check the fixed text fields before any SQL runs, and deletes go to shared
 * helpers that take the table name. The manager class only forwards to the store's single
 * instance.
 */
#include "data/attendance/Leave.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::FieldHoldsText;
using orvo::attendance::FieldHoldsValue;
using orvo::attendance::RunWrite;
using orvo::store::QueryCount;

namespace {

constexpr const wchar_t* kLeave = L"Leave";

// The joins and the search of the list and its count.
constexpr const wchar_t* kListFrom =
    L" FROM User Us join Leave Lev on Us.PersonnelID = Lev.PerID join Department Dep on Us.DepartmentID = Dep.ID "
    L"JOIN LeaveType ON Lev.Type = LeaveType.ID WHERE ((Us.Name like "
    L"?" ORVO_LIKE_ESCAPE L") OR (Dep.Name like ?" ORVO_LIKE_ESCAPE L") OR (Lev.PerID like ?" ORVO_LIKE_ESCAPE L"))";

// Begins with AND, so it must follow a complete WHERE condition. kListFrom wraps its three ORs in
// one pair of parentheses, which makes the type filter apply to all of them. The number is
// formatted into the text, so the placeholders stay 1 to 3: typeId 3 gives " AND Lev.Type=3", 0
// gives nothing.
CString TypeClause(int typeId) { return typeId != 0 ? Sql(L" AND Lev.Type=%d", typeId) : CString(); }

// The entry's own columns, 0 to 6 of a Leave row.
template <class Query>
void ReadLeaveColumns(Query& query, LeaveInfo* info) {
  // The positions follow the table's own column order, in which PerID (1) comes before Type (2).
  // This is a template because prepared and plain queries have different row types.
  info->ID = RowInt(query, 0);
  info->Type = RowInt(query, 2);
  RowCopy(info->PerID, query, 1);
  RowCopy(info->StartTime, query, 3);
  RowCopy(info->EndTime, query, 4);
  RowCopy(info->Remarks, query, 5);
  RowCopy(info->Extra, query, 6);
}

}  // namespace

CLeave* CLeave::CreateInstance() {
  static CLeave* instance = new CLeave();
  return instance;
}

CLeave* CLeave::GetInstance() { return CreateInstance(); }

std::list<LeaveInfo> CLeave::GetLeaveList(int offset, int count, CString search, int typeId) {
  CString sql = CString(L"select Lev.*, Us.Name, Dep.Name, LeaveType.Name") + kListFrom + TypeClause(typeId);
  sql += L" order by Lev.ID DESC";
  sql += LimitClause(offset, count);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // Fills placeholders 1 to 3, one for each LIKE in kListFrom. Another LIKE there needs the same
  // change here and in GetLeaveCount.
  BindLikePattern(st, search, 1, 3);
  std::list<LeaveInfo> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    rows.emplace_back();
    LeaveInfo& info = rows.back();
    ReadLeaveColumns(query, &info);
    // Lev.* takes positions 0 to 6, so the joined names start at 7. A column added to Leave would
    // move them.
    RowCopy(info.Name, query, 7);
    RowCopy(info.DepartmentName, query, 8);
    info.LeaveTypeName = RowText(query, 9);
  }
  return rows;
}

int CLeave::GetLeaveCount(CString search, int typeId) {
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(CString(L"select count(*)") + kListFrom + TypeClause(typeId));
  BindLikePattern(st, search, 1, 3);
  return QueryCount(st);
}

int CLeave::DeleteLeaveByVector(std::vector<int> ids) { return orvo::attendance::DeleteRowsByID(kLeave, ids); }

int CLeave::DeleteLeave(int id) { return orvo::attendance::DeleteRowByID(kLeave, id); }

int CLeave::DeleteLeaveByPerID(CString perId) { return orvo::attendance::DeleteRowsByPerID(kLeave, perId); }

int CLeave::InsertLeave(const LeaveInfo* info) {
  // Remarks may be empty and is only checked for a terminator; the other three must also hold
  // text. The check comes before the binding, which would read past the end of an unterminated
  // array.
  if (!info || !FieldHoldsValue(info->PerID) || !FieldHoldsValue(info->StartTime) || !FieldHoldsValue(info->EndTime) ||
      !FieldHoldsText(info->Remarks))
    return -1;
  const int changed = RunWrite(
      Sql(L"insert into %s(PerID, Type, StartTime, EndTime, Remarks) \t\t\t\t\t values(?, ?, ?, ?, ?)", kLeave),
      [&](CppSQLite3Statement& st) {
        st.BindText(1, info->PerID);
        st.BindInt(2, info->Type);
        st.BindText(3, info->StartTime);
        st.BindText(4, info->EndTime);
        st.BindText(5, info->Remarks);
      });
  if (changed < 1) return -1;
  // The row ID belongs to the connection, so it has to be read before this thread inserts anything
  // else.
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

int CLeave::GetLeaveByID(int id, LeaveInfo* info) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select *from %s where ID=%d", kLeave, id));
  if (query.IsEof()) return -1;
  // A null info turns the call into a pure existence test. No other table is joined, so Name,
  // DepartmentName and LeaveTypeName keep what the caller had in them.
  if (info) ReadLeaveColumns(query, info);
  return 0;
}

void CLeave::GetPersonLeaves(std::list<LeaveInfo>* leaves, CString perId, CString from, CString to) {
  // Both comparisons are strict, so entries that merely touch the window stay out: for a window
  // from 09:00 to 18:00, leave from 17:00 to 20:00 is found, leave from 18:00 to 20:00 is not.
  // Comparing texts works because the format is zero-padded and runs from year down to minute.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      Sql(L"SELECT %s.*, LeaveType.Name FROM %s, LeaveType WHERE LeaveType.ID = %s.Type AND PerID=? AND ((? < "
          L"EndTime) AND (? > StartTime)) ORDER BY StartTime, %s.ID;",
          kLeave, kLeave, kLeave, kLeave));
  st.BindText(1, perId);
  st.BindText(2, from);
  st.BindText(3, to);
  // Rows gather in a local list first, so a database error halfway leaves the caller's list as it
  // was. The splice then moves the nodes without copying them.
  std::list<LeaveInfo> found;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    found.emplace_back();
    ReadLeaveColumns(query, &found.back());
    // The type name is at 7 here, not 9 as in the list, because User and Department are not
    // joined.
    found.back().LeaveTypeName = RowText(query, 7);
  }
  if (leaves) leaves->splice(leaves->end(), found);
}

CLeaveManager* CLeaveManager::CreateInstance() {
  static CLeaveManager* instance = new CLeaveManager();
  return instance;
}

CLeaveManager* CLeaveManager::GetInstance() { return CreateInstance(); }

std::list<LeaveInfo> CLeaveManager::GetLeaveList(int offset, int count, CString search, int typeId) {
  return CLeave::GetInstance()->GetLeaveList(offset, count, search, typeId);
}

int CLeaveManager::GetLeaveCount(CString search, int typeId) {
  return CLeave::GetInstance()->GetLeaveCount(search, typeId);
}

int CLeaveManager::DeleteLeaveByVector(std::vector<int> ids) { return CLeave::GetInstance()->DeleteLeaveByVector(ids); }

int CLeaveManager::DeleteLeave(int id) { return CLeave::GetInstance()->DeleteLeave(id); }

int CLeaveManager::DeleteLeaveByPerID(CString perId) { return CLeave::GetInstance()->DeleteLeaveByPerID(perId); }

int CLeaveManager::InsertLeave(const LeaveInfo* info) { return CLeave::GetInstance()->InsertLeave(info); }

int CLeaveManager::GetLeaveByID(int id, LeaveInfo* info) { return CLeave::GetInstance()->GetLeaveByID(id, info); }
