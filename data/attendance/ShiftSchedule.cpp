/*
 * Stores and reads the rows that give a person a shift for a span of days, turning days between
 * SYSTEMTIME in memory and text in the database. The list reads share one joined select, and
 * ReadSchedules takes its columns by position. Inserts go through InsertSchedule, which lets
 * database errors out so that the single insert can answer -1 and the list insert can roll back.
 * Both filtered deletes build their statement in ScheduleFilterDelete. The manager at the end
 * forwards to the store, except for the periods of one person on one date, which come from
 * CAttendanceStatistics.
 */
#include "data/attendance/ShiftSchedule.h"

#include <map>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::FilterStatement;
using orvo::attendance::RunWrite;
using orvo::store::QueryCount;
using orvo::store::RunInSavepoint;

namespace {

constexpr const wchar_t* kShiftSchedule = L"ShiftSchedule";

// The table's own columns come first through ShiftSchedule.*, so ShiftName is column 7 only while
// the table has seven columns; adding one to the table shifts every later index in ReadSchedules.
// The joins are inner, so a schedule whose shift, person or department is gone is left out. The
// text ends inside the WHERE clause, so additions start with AND.
constexpr const wchar_t* kListSelect =
    L"SELECT ShiftSchedule.*,\tShift.Name ShiftName, Shift.CycleType, Shift.CycleTimes, User.Name PersonnelName, "
    L"Department.Name DepartmentName\t\t\t\t\t   FROM ShiftSchedule,\tUser, Department, Shift\tWHERE "
    L"ShiftSchedule.ShiftID = Shift.ID AND ShiftSchedule.PerID = User.PersonnelID \t\t\t\t   AND User.DepartmentID = "
    L"Department.ID";

// The outer parentheses keep the ORs together; without them a name match would bypass the join
// conditions. It has three placeholders, which callers fill with one pattern through
// BindLikePattern.
constexpr const wchar_t* kSearch = L" AND (User.Name like ?" ORVO_LIKE_ESCAPE
    L" OR User.PersonnelID like ?" ORVO_LIKE_ESCAPE L" OR Department.Name like ?" ORVO_LIKE_ESCAPE L")";

// A stored "%Y-%m-%d" day as a SYSTEMTIME; a null or unreadable text leaves
// it zero.
SYSTEMTIME DayOfText(const wchar_t* text) {
  // A zeroed result has year 0, which TextOfDay refuses, so a day that could not be read is not
  // written back as a date.
  SYSTEMTIME st{};
  COleDateTime day;
  if (text && day.ParseDateTime(text, VAR_DATEVALUEONLY)) day.GetAsSystemTime(st);
  st.wMilliseconds = 0;
  return st;
}

// The "%Y-%m-%d" text of a calendar day; false when it is none.
bool TextOfDay(const SYSTEMTIME& st, CString* text) {
  // The day is held against the length of its own month, so 29 February 2023 is refused while 29
  // February 2024 passes.
  if (st.wYear < 1 || st.wDay < 1 || st.wDay > GetDaysInMonth(st.wYear, st.wMonth)) return false;
  // Zero padding makes the texts sort in date order: 5 March 2024 becomes 2024-03-05, which stands
  // before 2024-10-01.
  text->Format(L"%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
  return true;
}

// Works in two passes: all rows are read first, and the periods are looked up after the row query
// has gone out of scope. Columns 0 to 6 belong to the schedule row, 7 to 11 to the joined tables
// in the order of kListSelect.
std::list<ShiftScheduleListInfo> ReadSchedules(CppSQLite3Statement& st) {
  std::list<ShiftScheduleListInfo> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    ShiftScheduleListInfo info;
    info.ID = RowInt(query, 0);
    info.ShiftID = RowInt(query, 1);
    info.PerID = RowText(query, 2);
    info.Type = RowInt(query, 3);
    info.ValidTimeStart = DayOfText(query.GetFieldValue(4));
    info.ValidTimeEnd = DayOfText(query.GetFieldValue(5));
    info.Extra = RowText(query, 6);
    info.ShiftName = RowText(query, 7);
    info.CycleType = RowInt(query, 8);
    info.CycleTimes = RowInt(query, 9);
    info.PersonnelName = RowText(query, 10);
    info.DepartmentName = RowText(query, 11);
    rows.push_back(std::move(info));
  }
  // The periods of each listed shift, read once per shift.
  std::map<int, std::vector<TimeTableInfo>> periods;
  // The map spares repeated lookups: ten schedules that share two shifts cost two calls of
  // GetTimeTablesOfShift, not ten.
  for (ShiftScheduleListInfo& row : rows) {
    auto found = periods.find(row.ShiftID);
    if (found == periods.end())
      found = periods.emplace(row.ShiftID, CTimeTable::GetInstance()->GetTimeTablesOfShift(row.ShiftID)).first;
    // Each row gets its own copy, so changing one row's periods leaves the other rows of the same
    // shift alone.
    row.TimeTables = found->second;
  }
  return rows;
}

// The delete of a filter; false for a filter with no field set.
bool ScheduleFilterDelete(const ShiftScheduleInfo& f, FilterStatement* out) {
  // Without this test a filter with nothing set would yield a delete with no condition and empty
  // the table. Type 0 counts as set, so a default-made record selects every regular schedule; to
  // leave the type open it must be -1.
  if (f.ID <= 0 && f.ShiftID <= 0 && f.PerID.IsEmpty() && f.Type == -1) return false;
  // The 1=1 lets every condition begin with AND. ShiftID 3 with Type 1 and the rest unset removes
  // the temporary schedules of shift 3 for all persons.
  out->sql = Sql(L"DELETE FROM %s WHERE 1=1", kShiftSchedule);
  if (f.ID > 0) out->AddInt(L" AND ID=", f.ID);
  if (f.ShiftID > 0) out->AddInt(L" AND ShiftID=", f.ShiftID);
  if (!f.PerID.IsEmpty()) out->AddText(L" AND PerID=?", f.PerID);
  if (f.Type != -1) out->AddInt(L" AND Type=", f.Type);
  return true;
}

// "... PerID = ?" with " AND Type = <type>" for a type of 0 or more.
CString PerIDAndType(const wchar_t* head, int type) {
  // The head must hold one %s for the table and end in its condition, as the type is added behind
  // it. The type is written as a number, so the person's ID stays placeholder 1 with or without
  // it.
  CString sql = Sql(head, kShiftSchedule);
  if (type >= 0) sql.AppendFormat(L" AND Type = %d", type);
  return sql;
}

// Inserts one schedule; throws on a database error, -1 for a record it
// refuses or a row not written.
int InsertSchedule(const ShiftScheduleInfo& info) {
  CString start;
  CString end;
  // Both days are checked before the database is touched, so a refused record leaves nothing
  // behind.
  if (!TextOfDay(info.ValidTimeStart, &start) || !TextOfDay(info.ValidTimeEnd, &end)) return -1;
  auto db = GetThreadDB();
  CppSQLite3Statement st = db->CompileStatement(
      Sql(L"insert into %s(ShiftID, PerID, Type, ValidTimeStart, ValidTimeEnd) values(?, ?, ?, ?, ?)", kShiftSchedule));
  st.BindInt(1, info.ShiftID);
  st.BindText(2, info.PerID);
  st.BindInt(3, info.Type);
  st.BindText(4, start);
  st.BindText(5, end);
  if (st.ExecuteDML() < 1) return -1;
  // SQLite keeps this ID per connection, so it has to be read from the same connection that ran
  // the insert.
  return static_cast<int>(db->LastInsertRowId());
}

}  // namespace

// The object is made on the first call, once even when threads race for it, and is never deleted,
// so it stays usable until the process ends.
CShiftSchedule* CShiftSchedule::CreateInstance() {
  static CShiftSchedule* instance = new CShiftSchedule();
  return instance;
}

CShiftSchedule* CShiftSchedule::GetInstance() { return CreateInstance(); }

// Uses the same joins and search as GetShiftScheduleList; the two must change together or the
// total no longer fits the pages.
int CShiftSchedule::GetShiftScheduleCount(CString search) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      CString(L"SELECT count(*) FROM ShiftSchedule,\tUser, Department, Shift\tWHERE ShiftSchedule.ShiftID = Shift.ID "
              L"\t\tAND ShiftSchedule.PerID = User.PersonnelID AND User.DepartmentID = Department.ID") +
      kSearch);
  BindLikePattern(st, search, 1, 3);
  return QueryCount(st);
}

std::list<ShiftScheduleListInfo> CShiftSchedule::GetShiftScheduleList(int offset, int count, CString search) {
  CString sql = CString(kListSelect) + kSearch;
  // The order and the limit have to follow the search condition, which still belongs to the WHERE
  // clause.
  sql += L" order by ShiftSchedule.ID DESC";
  sql += LimitClause(offset, count);
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  BindLikePattern(st, search, 1, 3);
  return ReadSchedules(st);
}

std::list<ShiftScheduleListInfo> CShiftSchedule::GetShiftSchedulesByPerID(CString perId) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(CString(kListSelect) +
                                                           L" AND User.PersonnelID = ? order by ShiftSchedule.ID DESC");
  st.BindText(1, perId);
  return ReadSchedules(st);
}

int CShiftSchedule::DeleteShiftScheduleByVector(std::vector<int> ids) {
  return orvo::attendance::DeleteRowsByID(kShiftSchedule, ids);
}

// The helper's 0 means that the statement ran, so an ID without a row also gives true.
bool CShiftSchedule::DeleteShiftSchedule(int id) { return orvo::attendance::DeleteRowByID(kShiftSchedule, id) == 0; }

bool CShiftSchedule::DeleteShiftScheduleByPerID(CString perId, int type) {
  const int changed = RunWrite(PerIDAndType(L"delete from %s where PerID=?", type),
                               [&](CppSQLite3Statement& st) { st.BindText(1, perId); });
  // A person without matching schedules gives false, just as a failure does.
  return changed > 0;
}

bool CShiftSchedule::DeleteShiftScheduleByFilter(const ShiftScheduleInfo* filter) {
  FilterStatement statement;
  if (!filter || !ScheduleFilterDelete(*filter, &statement)) return false;
  try {
    statement.Run();
    // Reaching this point says only that the delete ran; it may have matched no row.
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

bool CShiftSchedule::DeleteShiftScheduleByFilterList(const std::list<ShiftScheduleInfo>* filters) {
  if (!filters) return false;
  // An exception from one filter undoes the deletes of the filters before it. An empty list
  // succeeds.
  return RunInSavepoint([&] {
    for (const ShiftScheduleInfo& filter : *filters) {
      FilterStatement statement;
      if (ScheduleFilterDelete(filter, &statement)) statement.Run();
    }
  });
}

bool CShiftSchedule::GetShiftScheduleCountByPerID(CString perId, int type) {
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(PerIDAndType(L"select count(*) From %s WHERE PerID = ?", type));
  st.BindText(1, perId);
  // The count is reduced to whether the person has any such schedule.
  return QueryCount(st) != 0;
}

bool CShiftSchedule::GetShiftScheduleCountByShift(int shiftId) {
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"select count(*) From %s WHERE (ShiftID = %d)", kShiftSchedule, shiftId));
  return QueryFirstInt(query) >= 1;
}

int CShiftSchedule::InsertShiftSchedule(const ShiftScheduleInfo* info) {
  if (!info) return -1;
  try {
    return InsertSchedule(*info);
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

bool CShiftSchedule::InsertShiftScheduleList(const std::list<ShiftScheduleInfo>* infos) {
  if (!infos) return false;
  return RunInSavepoint([&] {
    for (const ShiftScheduleInfo& info : *infos) {
      // A refused record comes back as -1 without an exception, so it is thrown here to force the
      // rollback. If the second of three records has a bad day, the first is undone and the third
      // is not tried.
      if (InsertSchedule(info) < 0) throw 1;
    }
  });
}

CShiftScheduleManager* CShiftScheduleManager::CreateInstance() {
  static CShiftScheduleManager* instance = new CShiftScheduleManager();
  return instance;
}

CShiftScheduleManager* CShiftScheduleManager::GetInstance() { return CreateInstance(); }

namespace {
CShiftSchedule* Store() { return CShiftSchedule::GetInstance(); }
}  // namespace

int CShiftScheduleManager::GetShiftScheduleCount(CString search) { return Store()->GetShiftScheduleCount(search); }

std::list<ShiftScheduleListInfo> CShiftScheduleManager::GetShiftScheduleList(int offset, int count, CString search) {
  return Store()->GetShiftScheduleList(offset, count, search);
}

std::list<ShiftScheduleListInfo> CShiftScheduleManager::GetShiftSchedulesByPerID(CString perId) {
  return Store()->GetShiftSchedulesByPerID(perId);
}

// The one call here that does not go to the store, since the periods of a date are worked out by
// the statistics class.
void CShiftScheduleManager::GetTimeTablesByPersonAndDate(std::vector<TimeTableInfo>* out, CString perId, CString date) {
  CAttendanceStatistics::GetInstance()->GetTimeTablesByPersonAndDate(out, perId, date);
}

int CShiftScheduleManager::DeleteShiftScheduleByVector(std::vector<int> ids) {
  return Store()->DeleteShiftScheduleByVector(ids);
}

bool CShiftScheduleManager::DeleteShiftSchedule(int id) { return Store()->DeleteShiftSchedule(id); }

bool CShiftScheduleManager::DeleteShiftScheduleByPerID(CString perId, int type) {
  return Store()->DeleteShiftScheduleByPerID(perId, type);
}

// The manager offers the filtered delete and the insert only in their list forms; a single record
// goes in as a list of one.
bool CShiftScheduleManager::DeleteShiftScheduleByFilterList(const std::list<ShiftScheduleInfo>* filters) {
  return Store()->DeleteShiftScheduleByFilterList(filters);
}

bool CShiftScheduleManager::GetShiftScheduleCountByPerID(CString perId, int type) {
  return Store()->GetShiftScheduleCountByPerID(perId, type);
}

bool CShiftScheduleManager::GetShiftScheduleCountByShift(int shiftId) {
  return Store()->GetShiftScheduleCountByShift(shiftId);
}

bool CShiftScheduleManager::InsertShiftScheduleList(const std::list<ShiftScheduleInfo>* infos) {
  return Store()->InsertShiftScheduleList(infos);
}
