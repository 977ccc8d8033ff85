/*
 * Reads and writes the working periods that shifts place on their days. Reads turn rows into
 * records through ReadTimeTableColumns, which is given 0 as the first column because each select
 * starts with the table's own columns. Insert and update share BindTimeTableColumns, so their
 * column lists have to keep the same order. Searching, paging and deleting by ID are left to the
 * shared attendance helpers. The manager forwards each of its calls unchanged to the store.
 */
#include "data/attendance/TimeTable.h"

#include <type_traits>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::ReadTimeTableColumns;
using orvo::attendance::RunWrite;
using orvo::store::QueryCount;

namespace {

constexpr const wchar_t* kTimeTable = L"TimeTable";

// Expects a query that has been run and stands on its first row; an empty result gives an empty
// vector.
template <class Query>
std::vector<TimeTableInfo> ReadTimeTables(Query& query) {
  std::vector<TimeTableInfo> rows;
  for (; !query.IsEof(); query.NextRow()) {
    TimeTableInfo info;
    ReadTimeTableColumns(query, 0, &info);
    rows.push_back(std::move(info));
  }
  return rows;
}

// Binds the fifteen data columns in the order of the insert and the update;
// the flag goes in as it is given (the integer 1/0 or the text "1"/"0",
// both of which read back through the "1" test).
template <class Flag>
void BindTimeTableColumns(CppSQLite3Statement& st, const TimeTableInfo& info, Flag autoDeduct) {
  // The numbers are the places of the question marks in both statements, not the order of the
  // fields in TimeTableInfo: the start and end of the valid check time, for example, are 12 and
  // 13. A new column must be added here and in both statements, and it moves the ID of the update
  // from 16.
  st.BindText(1, info.Name);
  st.BindInt(2, info.Type);
  st.BindText(3, info.StartWorkTime);
  st.BindText(4, info.EndWorkTime);
  st.BindText(5, info.WorkPerDay);
  st.BindText(6, info.ValidCheckTime);
  // The choice is made at compile time because only one of the two bind calls fits the flag's
  // type; a plain if would have to compile both.
  if constexpr (std::is_same_v<Flag, int>) {
    st.BindInt(7, autoDeduct);
  } else {
    st.BindText(7, autoDeduct);
  }
  st.BindText(8, info.BreakTimeStart);
  st.BindText(9, info.BreakTimeEnd);
  st.BindInt(10, info.AllowLateMinutes);
  st.BindInt(11, info.AllowEarlyLeaveMinutes);
  st.BindText(12, info.ValidCheckTimeStart);
  st.BindText(13, info.ValidCheckTimeEnd);
  st.BindInt(14, info.AllowPreFlexibleMinutes);
  st.BindInt(15, info.AllowAfterFlexibleMinutes);
}

}  // namespace

// Created on first use and kept for the life of the process, so callers may hold the pointer and
// must not delete it.
CTimeTable* CTimeTable::CreateInstance() {
  static CTimeTable* instance = new CTimeTable();
  return instance;
}

CTimeTable* CTimeTable::GetInstance() { return CreateInstance(); }

std::vector<TimeTableInfo> CTimeTable::GetTimeTableList(int offset, int count, CString search) {
  return orvo::attendance::ReadNameSearchPage<TimeTableInfo>(
      kTimeTable, offset, count, search,
      [](CppSQLite3StatementQuery& query, TimeTableInfo* info) { ReadTimeTableColumns(query, 0, info); });
}

int CTimeTable::GetTimeTableCount(CString search) { return orvo::attendance::CountNameSearch(kTimeTable, search); }

int CTimeTable::DeleteTimeTableByVector(std::vector<int> ids) {
  return orvo::attendance::DeleteRowsByID(kTimeTable, ids);
}

int CTimeTable::DeleteTimeTable(int id) { return orvo::attendance::DeleteRowByID(kTimeTable, id); }

int CTimeTable::GetTimeTableCountByName(CString name) {
  // The name is bound, not formatted into the statement, so a quote in it cannot break the SQL.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"select count(*) From %s WHERE Name=?", kTimeTable));
  st.BindText(1, name);
  // Several periods with the same name still give 1.
  return QueryCount(st) > 0 ? 1 : 0;
}

int CTimeTable::InsertTimeTable(const TimeTableInfo& info) {
  // ID is not in the list, so the ID in the given record is ignored.
  const CString sql =
      Sql(L"insert into %s(Name, Type, StartWorkTime, EndWorkTime, WorkPerDay, ValidCheckTime, AutoDeductBreakTime, "
          L"BreakTimeStart, BreakTimeEnd, AllowLateMinutes, AllowEarlyLeaveMinutes, ValidCheckTimeStart, "
          L"ValidCheckTimeEnd, AllowPreFlexibleMinutes, AllowAfterFlexibleMinutes) \t\t\t\t\t values(?, ?, ?, ?, ?, ?, "
          L"?, ?, ?, ?, ?, ?, ?, ?, ?)",
          kTimeTable);
  const int changed =
      RunWrite(sql, [&](CppSQLite3Statement& st) { BindTimeTableColumns(st, info, info.AutoDeductBreakTime ? 1 : 0); });
  // Turns the number of changed rows into a status: one row gives 0, none gives -1.
  return changed < 1 ? -1 : 0;
}

bool CTimeTable::GetTimeTableByID(int id, TimeTableInfo* info) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select * from %s where ID=%d", kTimeTable, id));
  if (query.IsEof()) return false;
  // With a null info the call is a plain test for existence; when the row is missing, info keeps
  // its old content.
  if (info) ReadTimeTableColumns(query, 0, info);
  return true;
}

int CTimeTable::UpdateTimeTable(const TimeTableInfo& info) {
  const CString sql = Sql(
      L"update %s set Name=?, Type=?, StartWorkTime=?, EndWorkTime=?,\t\t\t\t\tWorkPerDay=?, ValidCheckTime=?, "
      L"AutoDeductBreakTime=?, BreakTimeStart=?, BreakTimeEnd=?, \t\tAllowLateMinutes=?, AllowEarlyLeaveMinutes=?, "
      L"ValidCheckTimeStart=?, ValidCheckTimeEnd=?, AllowPreFlexibleMinutes=?, AllowAfterFlexibleMinutes=? where ID=?",
      kTimeTable);
  const int changed = RunWrite(sql, [&](CppSQLite3Statement& st) {
    BindTimeTableColumns(st, info, CString(info.AutoDeductBreakTime ? L"1" : L"0"));
    // The ID follows the fifteen shared columns, hence place 16.
    st.BindInt(16, info.ID);
  });
  // SQLite counts the rows matched by the WHERE clause, so saving a period without changes still
  // gives 0, while an unknown ID gives -1.
  return changed < 1 ? -1 : 0;
}

// The inner select reduces the cycle rows to distinct period IDs before the join, so a period
// placed on Monday to Friday comes back once and not five times. A cycle row whose period is gone
// drops out in the join.
std::vector<TimeTableInfo> CTimeTable::GetTimeTablesOfShift(int shiftId) {
  CString sql = Sql(
      L"select TimeTable.* from TimeTable, \t\t\t\t   (select distinct (TimeTableID) FROM CycleTable where ShiftID = "
      L"%d) A \t\t\t\t   where A.TimeTableID = TimeTable.ID",
      shiftId);
  // ID needs no table name here, as the inner select yields only TimeTableID.
  sql += L" order by ID DESC";
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql);
  return ReadTimeTables(query);
}

// GetTimeTablesOfShift has no counterpart in the manager; the schedule lists call the store for it
// directly.
CTimeTableManager* CTimeTableManager::CreateInstance() {
  static CTimeTableManager* instance = new CTimeTableManager();
  return instance;
}

CTimeTableManager* CTimeTableManager::GetInstance() { return CreateInstance(); }

std::vector<TimeTableInfo> CTimeTableManager::GetTimeTableList(int offset, int count, CString search) {
  return CTimeTable::GetInstance()->GetTimeTableList(offset, count, search);
}

int CTimeTableManager::GetTimeTableCount(CString search) {
  return CTimeTable::GetInstance()->GetTimeTableCount(search);
}

int CTimeTableManager::DeleteTimeTableByVector(std::vector<int> ids) {
  return CTimeTable::GetInstance()->DeleteTimeTableByVector(ids);
}

int CTimeTableManager::DeleteTimeTable(int id) { return CTimeTable::GetInstance()->DeleteTimeTable(id); }

int CTimeTableManager::GetTimeTableCountByName(CString name) {
  return CTimeTable::GetInstance()->GetTimeTableCountByName(name);
}

int CTimeTableManager::InsertTimeTable(const TimeTableInfo& info) {
  return CTimeTable::GetInstance()->InsertTimeTable(info);
}

bool CTimeTableManager::GetTimeTableByID(int id, TimeTableInfo* info) {
  return CTimeTable::GetInstance()->GetTimeTableByID(id, info);
}

int CTimeTableManager::UpdateTimeTable(const TimeTableInfo& info) {
  return CTimeTable::GetInstance()->UpdateTimeTable(info);
}
