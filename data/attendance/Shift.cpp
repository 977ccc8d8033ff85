/*
 * Stores shifts and the cycle rows that place timetables at index positions within a shift. The
 * two are written by separate calls: InsertShift returns the ID that the cycle rows must then
 * carry as ShiftID, and deleting a shift and deleting its cycle rows are likewise two statements.
 * GetShiftTimeTables joins the cycle rows with their timetables and returns them in cycle order.
 * Cycle rows are inserted as one unit in a savepoint. The manager class only forwards to the
 * store's single instance.
 */
#include "data/attendance/Shift.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::ReadTimeTableColumns;
using orvo::attendance::RunWrite;
using orvo::store::QueryCount;
using orvo::store::RunInSavepoint;

namespace {

constexpr const wchar_t* kShift = L"Shift";
constexpr const wchar_t* kCycleTable = L"CycleTable";

// Relies on the column order of SELECT *. Column 4 is only read: neither the insert nor the update
// names it.
template <class Query>
void ReadShift(Query& query, ShiftInfo* info) {
  info->ID = RowInt(query, 0);
  info->Name = RowText(query, 1);
  info->CycleType = RowInt(query, 2);
  info->CycleTimes = RowInt(query, 3);
  info->Extra = RowText(query, 4);
}

// Runs a plain statement: true when it ran.
bool RunStatement(const CString& sql) {
  // The number of affected rows is dropped, so a delete that matches nothing still gives true.
  // Only database exceptions become false; others pass through.
  try {
    GetThreadDB()->ExecuteDML(sql);
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

// Insert and update share placeholders 1 to 3, so both statements must list Name, CycleType and
// CycleTimes first and in this order. The update adds its ID as the fourth.
void BindShift(CppSQLite3Statement& st, const ShiftInfo& info) {
  st.BindText(1, info.Name);
  st.BindInt(2, info.CycleType);
  st.BindInt(3, info.CycleTimes);
}

}  // namespace

CShift* CShift::CreateInstance() {
  static CShift* instance = new CShift();
  return instance;
}

CShift* CShift::GetInstance() { return CreateInstance(); }

std::vector<ShiftInfo> CShift::GetShiftList(CString filter) {
  CString sql = Sql(L"select * FROM %s WHERE (Name like ?" ORVO_LIKE_ESCAPE L")", kShift);
  sql += L" order by ID ASC";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // The LIKE clause is part of every call, so the pattern is bound even for an empty filter.
  st.BindText(1, LikePattern(filter));
  std::vector<ShiftInfo> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    ShiftInfo info;
    ReadShift(query, &info);
    rows.push_back(std::move(info));
  }
  return rows;
}

bool CShift::GetShiftByID(int id, ShiftInfo* info) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select * from %s where ID=%d", kShift, id));
  if (query.IsEof()) return false;
  if (info) ReadShift(query, info);
  return true;
}

bool CShift::GetShiftCountByName(CString name) {
  // Compares the whole name with =, so a percent sign or underscore in it is an ordinary
  // character.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"select count(*) From %s WHERE Name=?", kShift));
  st.BindText(1, name);
  return QueryCount(st) != 0;
}

int CShift::InsertShift(const ShiftInfo* info) {
  // Only a missing record is refused here; the name is passed on without a check for empty text.
  if (!info) return -1;
  const int changed = RunWrite(Sql(L"insert into %s(Name, CycleType, CycleTimes) values(?, ?, ?)", kShift),
                               [&](CppSQLite3Statement& st) { BindShift(st, *info); });
  if (changed < 1) return -1;
  // Read this before any other insert on the thread, as the connection remembers just the latest
  // row ID. Cycle rows for the new shift need it as their ShiftID.
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

int CShift::UpdateShift(const ShiftInfo* info) {
  if (!info) return -1;
  const int changed = RunWrite(Sql(L"update %s set Name=?, CycleType=?, CycleTimes=? where ID=?", kShift),
                               [&](CppSQLite3Statement& st) {
                                 BindShift(st, *info);
                                 st.BindInt(4, info->ID);
                               });
  // No changed row means a failure or an unknown ID. Saving identical values still counts as a
  // change in SQLite and gives 0.
  return changed < 1 ? -1 : 0;
}

bool CShift::DeleteShift(int id) { return RunStatement(Sql(L"delete from %s where ID=%d", kShift, id)); }

// Also true when the shift has no cycle rows, so a caller replacing a cycle can run it first
// without checking whether one exists.
bool CShift::DeleteCycleTableByShift(int shiftId) {
  return RunStatement(Sql(L"delete from %s where ShiftID=%d", kCycleTable, shiftId));
}

bool CShift::InsertCycleTable(const std::list<CycleTableInfo>* rows) {
  if (!rows) return false;
  // An empty list runs no insert and still counts as success; only a null list is refused.
  return RunInSavepoint([&] {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        Sql(L"insert into %s(INDEXID, ShiftID, TimeTableID) values(?, ?, ?);", kCycleTable));
    for (const CycleTableInfo& row : *rows) {
      st.BindInt(1, row.INDEXID);
      st.BindInt(2, row.ShiftID);
      st.BindInt(3, row.TimeTableID);
      // A row that was not written counts as a failure. If the third of five rows fails, the throw
      // makes the savepoint undo the first two as well.
      if (st.ExecuteDML() < 1) throw 1;
    }
  });
}

std::list<CycleTableInfo> CShift::GetShiftTimeTables(int shiftId) {
  // SELECT * returns the columns in the order of the FROM list, so CycleTable must be named first
  // for the positions read below to hold. The join leaves out cycle rows whose timetable does not
  // exist.
  CString sql = Sql(L"SELECT * FROM %s, %s WHERE ShiftID = %d AND %s.TimeTableID = %s.id", kCycleTable, L"TimeTable",
                    shiftId, kCycleTable, L"TimeTable");
  // The row ID settles the order of timetables at the same index: rows with INDEXID 1 and ID 9,
  // INDEXID 0 and ID 12, INDEXID 1 and ID 4 come back as IDs 12, 4, 9.
  sql += L" ORDER BY CycleTable.INDEXID, CycleTable.ID";
  std::list<CycleTableInfo> rows;
  for (CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql); !query.IsEof(); query.NextRow()) {
    CycleTableInfo info;
    info.ID = RowInt(query, 0);
    info.INDEXID = RowInt(query, 1);
    info.ShiftID = RowInt(query, 2);
    info.TimeTableID = RowInt(query, 3);
    // CycleTable fills positions 0 to 3, so the timetable's columns begin at 4.
    ReadTimeTableColumns(query, 4, &info.TimeTable);
    // The join condition makes both IDs equal, so the timetable's ID can be taken from the cycle
    // row.
    info.TimeTable.ID = info.TimeTableID;
    rows.push_back(std::move(info));
  }
  return rows;
}

bool CShift::GetCycleTableCountByTimeTable(int timeTableId) {
  // Counts over all shifts, which tells a caller whether a timetable is still in use anywhere.
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"select count(*) From %s WHERE (TimeTableID = %d)", kCycleTable, timeTableId));
  return QueryFirstInt(query) > 0;
}

CShiftManager* CShiftManager::CreateInstance() {
  static CShiftManager* instance = new CShiftManager();
  return instance;
}

CShiftManager* CShiftManager::GetInstance() { return CreateInstance(); }

std::vector<ShiftInfo> CShiftManager::GetShiftList(CString filter) {
  return CShift::GetInstance()->GetShiftList(filter);
}

bool CShiftManager::GetShiftByID(int id, ShiftInfo* info) { return CShift::GetInstance()->GetShiftByID(id, info); }

bool CShiftManager::GetShiftCountByName(CString name) { return CShift::GetInstance()->GetShiftCountByName(name); }

int CShiftManager::InsertShift(const ShiftInfo* info) { return CShift::GetInstance()->InsertShift(info); }

int CShiftManager::UpdateShift(const ShiftInfo* info) { return CShift::GetInstance()->UpdateShift(info); }

bool CShiftManager::DeleteShift(int id) { return CShift::GetInstance()->DeleteShift(id); }

// Neither this nor DeleteShift opens a transaction, so a caller that wants a shift and its cycle
// rows to go together has to put one around both calls.
bool CShiftManager::DeleteCycleTableByShift(int shiftId) {
  return CShift::GetInstance()->DeleteCycleTableByShift(shiftId);
}

bool CShiftManager::InsertCycleTable(const std::list<CycleTableInfo>* rows) {
  return CShift::GetInstance()->InsertCycleTable(rows);
}

std::list<CycleTableInfo> CShiftManager::GetShiftTimeTables(int shiftId) {
  return CShift::GetInstance()->GetShiftTimeTables(shiftId);
}

bool CShiftManager::GetCycleTableCountByTimeTable(int timeTableId) {
  return CShift::GetInstance()->GetCycleTableCountByTimeTable(timeTableId);
}
