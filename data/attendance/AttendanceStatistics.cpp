/*
 * Keeps the daily and monthly attendance plan rows and works out which slot of a shift's cycle a
 * date falls on. That slot number links the parts: daily rows store it as CycleTableIndexID, a
 * changed shift cycle has it recomputed, and the time table lookup uses it to find the periods of
 * a day. Writes of several rows run in a savepoint, so they are kept or undone together. Most int
 * results are 0 for success and -1 for failure, while the manager only forwards to the store.
 */
#include "data/attendance/AttendanceStatistics.h"

#include <utility>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"
#include "data/attendance/Shift.h"

using orvo::attendance::FilterStatement;
using orvo::store::QueryCount;
using orvo::store::RunInSavepoint;

namespace {

// These names go into the SQL text as they stand, so their spelling must match the tables.
constexpr const wchar_t* kDaily = L"AttendanceStatisicsDaily";
constexpr const wchar_t* kMonthly = L"AttendanceStatisicsMonthly";

// Position p of the cycle (1..n) for a count c of days, weeks or months from
// the start (c >= 0): c mod n, with 0 meaning the last position n.
int CyclePosition(int count, int length) {
  // The length must be positive, which CycleIndexOfDate checks before calling. For length 3 the
  // counts 0, 1, 2, 3, 4 give the positions 3, 1, 2, 3, 1.
  const int position = count % length;
  return position == 0 ? length : position;
}

// The delete of a daily filter; false for a filter with no field set.
bool DailyFilterDelete(const DailyPlanInfo& f, FilterStatement* out) {
  // ScheduleType is left out of this test, so a filter that sets nothing else is refused. This
  // check is what keeps the statement below from running without conditions.
  if (f.ID == 0 && f.ShiftID == 0 && f.CycleTableIndexID == 0 && f.AttendanceDate.IsEmpty() && f.PerID.IsEmpty())
    return false;
  // The condition that is always true lets each following part begin with AND, whichever of them
  // comes first.
  out->sql = Sql(L"DELETE FROM %s WHERE 1 = 1", kDaily);
  if (f.ID != 0) out->AddInt(L" AND ID = ", f.ID);
  // Here -1 stands for any type, because 0 is a value that can be matched. A filter with
  // ScheduleType 0 and ShiftID 4 deletes only the rows of shift 4 with type 0.
  if (f.ScheduleType != -1) out->AddInt(L" AND ScheduleType = ", f.ScheduleType);
  if (f.ShiftID != 0) out->AddInt(L" AND ShiftID = ", f.ShiftID);
  if (f.CycleTableIndexID != 0) out->AddInt(L" AND CycleTableIndexID = ", f.CycleTableIndexID);
  if (!f.AttendanceDate.IsEmpty()) out->AddText(L" AND AttendanceDate = ?", f.AttendanceDate);
  if (!f.PerID.IsEmpty()) out->AddText(L" AND PerID = ?", f.PerID);
  return true;
}

// The delete of a monthly filter; false for a filter with no field set,
// which would match every row.
bool MonthlyFilterDelete(const MonthlyPlanInfo& f, FilterStatement* out) {
  // A negative ID counts as not set here, whereas the daily filter leaves out only 0.
  if (f.ID <= 0 && f.AttendanceMonth.IsEmpty() && f.PerID.IsEmpty()) return false;
  out->sql = Sql(L"DELETE FROM %s WHERE 1=1", kMonthly);
  if (f.ID > 0) out->AddInt(L" AND ID=", f.ID);
  if (!f.AttendanceMonth.IsEmpty()) out->AddText(L" AND AttendanceMonth=?", f.AttendanceMonth);
  if (!f.PerID.IsEmpty()) out->AddText(L" AND PerID=?", f.PerID);
  return true;
}

// Gives -1 both for a filter that the builder refuses and for a database error. A result of 0
// means that the statement ran, even if it matched no row.
template <class Filter, class Build>
int DeleteByFilter(const Filter& filter, Build build) {
  FilterStatement statement;
  if (!build(filter, &statement)) return -1;
  try {
    statement.Run();
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// All deletes share one savepoint, so an error in a later filter also restores what earlier ones
// removed. A null list gives -1, an empty one 0.
template <class Filter, class Build>
int DeleteByFilterList(const std::vector<Filter>* filters, Build build) {
  if (!filters) return -1;
  const bool kept = RunInSavepoint([&] {
    for (const Filter& filter : *filters) {
      FilterStatement statement;
      // A filter without fields is skipped and the rest still run, unlike in DeleteByFilter, where
      // it makes the call fail.
      if (build(filter, &statement)) statement.Run();
    }
  });
  return kept ? 0 : -1;
}

// Compiles `sql` once and runs it for every row, binding it through
// `bind`; all or none.
template <class Row, class Bind>
int InsertRows(const std::vector<Row>* rows, const CString& sql, Bind bind) {
  if (!rows) return -1;
  const bool kept = RunInSavepoint([&] {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
    for (const Row& row : *rows) {
      // SQLite keeps bound values between runs of a statement, so the bind function must set every
      // placeholder for each row, or a value of the previous row would be stored again.
      bind(st, row);
      st.ExecuteDML();
    }
  });
  return kept ? 0 : -1;
}

}  // namespace

// Returns the slot of the date in the cycle, counted from 1, or 0 when there is none: an unusable
// length or date, a date before the start, or an unknown cycle type. Callers treat 0 as no slot.
int CycleIndexOfDate(int cycleType, int cycleLength, const CString& date, const CString& start) {
  // GetDayOfWeek serves as the validity test for both dates, since a negative result marks one it
  // cannot read. The length test also prevents a division by zero in CyclePosition.
  if (cycleLength <= 0 || GetDayOfWeek(date) < 0 || GetDayOfWeek(start) < 0) return 0;
  switch (cycleType) {
    case kCycleDay: {
      const int days = GetDaysBetween(date, start);
      return days >= 0 ? CyclePosition(days, cycleLength) : 0;
    }
    case kCycleWeek: {
      const int weeks = GetWeeksBetween(date, start);
      // Each week takes seven slots. With length 2 and 2 weeks since the start the position is 2,
      // so weekday 3 gives 7 * 1 + 3 = 10.
      return weeks >= 0 ? 7 * (CyclePosition(weeks, cycleLength) - 1) + GetDayOfWeek(date) : 0;
    }
    case kCycleMonth: {
      const int months = GetMonthsBetween(date, start);
      // Each month takes 31 slots whatever its real length, so a day of the month keeps its place.
      // The day is read from characters 8 and 9, as in "2024-05-17": at position 2 that gives 31 +
      // 17 = 48.
      return months >= 0 ? 31 * (CyclePosition(months, cycleLength) - 1) + WStringToInt(date.Mid(8, 2).str()) : 0;
    }
    default:
      return 0;
  }
}

CAttendanceStatistics* CAttendanceStatistics::CreateInstance() {
  static CAttendanceStatistics* instance = new CAttendanceStatistics();
  return instance;
}

CAttendanceStatistics* CAttendanceStatistics::GetInstance() { return CreateInstance(); }

int CAttendanceStatistics::InsertDailyStatisticsList(const std::vector<DailyPlanInfo>* rows) {
  // A second row for the same person, date and schedule type is refused by
  // the table's unique key and skipped.
  const CString sql = Sql(
      L"INSERT OR IGNORE INTO %s (PerID, ScheduleType, AttendanceDate, ShiftID, CycleTableIndexID) VALUES (?, ?, ?, "
      L"?, ?)",
      kDaily);
  // The bind order follows the column list of the INSERT. A skipped duplicate is no failure, so
  // the result is still 0.
  return InsertRows(rows, sql, [](CppSQLite3Statement& st, const DailyPlanInfo& row) {
    st.BindText(1, row.PerID);
    st.BindInt(2, row.ScheduleType);
    st.BindText(3, row.AttendanceDate);
    st.BindInt(4, row.ShiftID);
    st.BindInt(5, row.CycleTableIndexID);
  });
}

int CAttendanceStatistics::DeleteDailyStatisticsByFilter(const DailyPlanInfo& filter) {
  return DeleteByFilter(filter, DailyFilterDelete);
}

int CAttendanceStatistics::DeleteDailyStatisticsByFilterList(const std::vector<DailyPlanInfo>* filters) {
  return DeleteByFilterList(filters, DailyFilterDelete);
}

int CAttendanceStatistics::DeleteDailyStatisticsByPerID(CString perId) {
  return orvo::attendance::DeleteRowsByPerID(kDaily, perId);
}

int CAttendanceStatistics::InsertMonthlyStatisticsList(const std::vector<MonthlyPlanInfo>* rows) {
  // As with the daily rows, a month already present for the person is ignored if the table's
  // unique key refuses it, and the call still succeeds.
  const CString sql = Sql(L"INSERT OR IGNORE INTO %s (PerID, AttendanceMonth) VALUES (?, ?)", kMonthly);
  return InsertRows(rows, sql, [](CppSQLite3Statement& st, const MonthlyPlanInfo& row) {
    st.BindText(1, row.PerID);
    st.BindText(2, row.AttendanceMonth);
  });
}

int CAttendanceStatistics::DeleteMonthlyStatisticsByFilterList(const std::vector<MonthlyPlanInfo>* filters) {
  return DeleteByFilterList(filters, MonthlyFilterDelete);
}

int CAttendanceStatistics::DeleteMonthlyStatisticsByFilter(const MonthlyPlanInfo& filter) {
  return DeleteByFilter(filter, MonthlyFilterDelete);
}

int CAttendanceStatistics::DeleteMonthlyStatisticsByPerID(CString perId) {
  return orvo::attendance::DeleteRowsByPerID(kMonthly, perId);
}

bool CAttendanceStatistics::IsMonthlyStatisticsExist(CString perId, CString month) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(
      Sql(L"SELECT count(*) FROM %s WHERE PerID = ? AND AttendanceMonth = ?;", kMonthly));
  st.BindText(1, perId);
  st.BindText(2, month);
  return QueryCount(st) >= 1;
}

int CAttendanceStatistics::GetShiftCycle(ShiftCycleInfo* info, int shiftId) {
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"SELECT CycleType, CycleTimes FROM Shift WHERE ID=%d;", shiftId));
  // The result is 0 even if the shift does not exist, and info then keeps its old content. Callers
  // should set it beforehand to be able to tell the difference.
  if (!query.IsEof() && info) {
    info->CycleType = RowInt(query, 0);
    info->CycleTimes = RowInt(query, 1);
  }
  return 0;
}

int CAttendanceStatistics::GetCycleTableIndex(int cycleType, int cycleLength, CString date, CString start) {
  return CycleIndexOfDate(cycleType, cycleLength, date, start);
}

// Recomputes the slot of every daily row of the shift from the cycle passed in, not from the one
// stored in Shift. The order of length and type is the reverse of that in CycleIndexOfDate.
int CAttendanceStatistics::UpdateCycleTableIndexByShift(int shiftId, int cycleLength, int cycleType) {
  // Each row's own start: the schedule of the row's person and type on this
  // shift, the one covering the row's date first.
  const wchar_t* ownSchedule =
      L"(SELECT ss.ValidTimeStart FROM ShiftSchedule ss WHERE ss.PerID = atsd.PerID AND ss.Type = atsd.ScheduleType "
      L"AND ss.ShiftID = atsd.ShiftID%s ORDER BY ss.ID DESC LIMIT 1)";
  // The same subquery is used twice, here limited to schedules whose validity contains the date.
  // COALESCE falls back to the unlimited form, which takes the newest schedule of that person,
  // type and shift.
  const CString covering = Sql(ownSchedule, L" AND atsd.AttendanceDate BETWEEN ss.ValidTimeStart AND ss.ValidTimeEnd");
  const CString select =
      Sql(L"SELECT atsd.ID, atsd.AttendanceDate, atsd.CycleTableIndexID, COALESCE(%s, %s) FROM %s atsd WHERE "
          L"atsd.ShiftID = %d ORDER BY atsd.ID",
          covering.GetString(), Sql(ownSchedule, L"").GetString(), kDaily, shiftId);
  const bool kept = RunInSavepoint([&] {
    auto db = GetThreadDB();
    // Changes are collected first and written after the inner block has closed the query, so the
    // table is not modified while it is still being read.
    std::vector<std::pair<int, int>> changes;  // row ID, new index
    {
      CppSQLite3Query query = db->ExecuteQuery(select);
      for (; !query.IsEof(); query.NextRow()) {
        if (!query.GetFieldValue(3)) continue;  // no schedule: the row keeps its index
        // For a day cycle with 5 days since the start, going from length 3 to 4 moves the slot
        // from 2 to 1. If the fallback schedule starts after the row's date, the slot becomes 0.
        const int index = CycleIndexOfDate(cycleType, cycleLength, RowText(query, 1), RowText(query, 3));
        // Rows that already have the right slot are left out, which saves needless writes.
        if (index != RowInt(query, 2)) changes.emplace_back(RowInt(query, 0), index);
      }
    }
    CppSQLite3Statement update = db->CompileStatement(Sql(L"UPDATE %s SET CycleTableIndexID=? WHERE ID=?", kDaily));
    for (const auto& [id, index] : changes) {
      update.BindInt(1, index);
      update.BindInt(2, id);
      update.ExecuteDML();
    }
  });
  return kept ? 0 : -1;
}

// Works in two steps: pick the schedule that applies to the person on the date, then read the time
// tables of the matching slot in its shift's cycle.
void CAttendanceStatistics::GetTimeTablesByPersonAndDate(std::vector<TimeTableInfo>* out, CString perId, CString date) {
  auto db = GetThreadDB();
  CString start;
  int cycleType = 0;
  int cycleLength = 0;
  int shiftId = 0;
  {
    CppSQLite3Statement st = db->CompileStatement(
        L"SELECT SS.ValidTimeStart, SS.ValidTimeEnd, Shift.CycleType, Shift.CycleTimes, SS.Type, SS.ShiftID FROM "
        L"ShiftSchedule SS LEFT JOIN Shift ON SS.ShiftID = Shift.ID WHERE PerID=? AND (? BETWEEN SS.ValidTimeStart "
        L"AND SS.ValidTimeEnd) ORDER BY SS.ID;");
    st.BindText(1, perId);
    st.BindText(2, date);
    bool first = true;
    // Rows come in ID order and each temporary schedule (type 1) overwrites the one before, so the
    // last one wins. With types 0, 1, 0, 1 the first is taken, the second replaces it, the third
    // is skipped and the fourth is used.
    for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
      // The first schedule, unless a later temporary one replaces it.
      if (!first && RowInt(query, 4) != 1) continue;
      first = false;
      start = RowText(query, 0);
      cycleType = RowInt(query, 2);
      cycleLength = RowInt(query, 3);
      shiftId = RowInt(query, 5);
    }
  }
  std::vector<TimeTableInfo> periods;
  // Without a schedule the length is still 0, so the index is 0, the query is skipped and the
  // result is empty.
  const int index = CycleIndexOfDate(cycleType, cycleLength, date, start);
  if (index > 0) {
    CString sql =
        Sql(L"SELECT tt.ID, tt.Name, tt.Type, tt.StartWorkTime, tt.EndWorkTime, tt.WorkPerDay, tt.ValidCheckTime, "
            L"tt.ValidCheckTimeStart, tt.ValidCheckTimeEnd, tt.AllowPreFlexibleMinutes, tt.AllowAfterFlexibleMinutes "
            L"\t\t\t\t\t\t FROM TimeTable tt LEFT JOIN CycleTable ct ON tt.ID=ct.TimeTableID WHERE ct.IndexID = %d ",
            index);
    // Slot numbers repeat from shift to shift, so the shift ID is needed to get only this shift's
    // periods.
    if (shiftId > 0) sql.AppendFormat(L"AND ct.ShiftID=%d ", shiftId);
    sql += L"ORDER BY ct.ID;";
    for (CppSQLite3Query query = db->ExecuteQuery(sql); !query.IsEof(); query.NextRow()) {
      TimeTableInfo info;
      info.ID = RowInt(query, 0);
      info.Name = RowText(query, 1);
      info.Type = RowInt(query, 2);
      info.StartWorkTime = RowText(query, 3);
      info.EndWorkTime = RowText(query, 4);
      info.WorkPerDay = RowText(query, 5);
      info.ValidCheckTime = RowText(query, 6);
      info.ValidCheckTimeStart = RowText(query, 7);
      info.ValidCheckTimeEnd = RowText(query, 8);
      info.AllowPreFlexibleMinutes = RowInt(query, 9);
      info.AllowAfterFlexibleMinutes = RowInt(query, 10);
      periods.push_back(std::move(info));
    }
  }
  // Replaces the caller's vector instead of appending, so old entries vanish even when no period
  // was found.
  if (out) *out = std::move(periods);
}

CAttendanceStatisticsManager* CAttendanceStatisticsManager::CreateInstance() {
  static CAttendanceStatisticsManager* instance = new CAttendanceStatisticsManager();
  return instance;
}

CAttendanceStatisticsManager* CAttendanceStatisticsManager::GetInstance() { return CreateInstance(); }

namespace {
// Gives the manager methods below their one way to the store. They add no checks or transactions,
// so results and errors arrive as the store produces them.
CAttendanceStatistics* Store() { return CAttendanceStatistics::GetInstance(); }
}  // namespace

int CAttendanceStatisticsManager::InsertDailyStatisticsList(const std::vector<DailyPlanInfo>* rows) {
  return Store()->InsertDailyStatisticsList(rows);
}

int CAttendanceStatisticsManager::DeleteDailyStatisticsByFilter(const DailyPlanInfo& filter) {
  return Store()->DeleteDailyStatisticsByFilter(filter);
}

int CAttendanceStatisticsManager::DeleteDailyStatisticsByFilterList(const std::vector<DailyPlanInfo>* filters) {
  return Store()->DeleteDailyStatisticsByFilterList(filters);
}

int CAttendanceStatisticsManager::DeleteDailyStatisticsByPerID(CString perId) {
  return Store()->DeleteDailyStatisticsByPerID(perId);
}

int CAttendanceStatisticsManager::InsertMonthlyStatisticsList(const std::vector<MonthlyPlanInfo>* rows) {
  return Store()->InsertMonthlyStatisticsList(rows);
}

int CAttendanceStatisticsManager::DeleteMonthlyStatisticsByFilterList(const std::vector<MonthlyPlanInfo>* filters) {
  return Store()->DeleteMonthlyStatisticsByFilterList(filters);
}

int CAttendanceStatisticsManager::DeleteMonthlyStatisticsByFilter(const MonthlyPlanInfo& filter) {
  return Store()->DeleteMonthlyStatisticsByFilter(filter);
}

int CAttendanceStatisticsManager::DeleteMonthlyStatisticsByPerID(CString perId) {
  return Store()->DeleteMonthlyStatisticsByPerID(perId);
}

bool CAttendanceStatisticsManager::IsMonthlyStatisticsExist(CString perId, CString month) {
  return Store()->IsMonthlyStatisticsExist(perId, month);
}

int CAttendanceStatisticsManager::GetShiftCycle(ShiftCycleInfo* info, int shiftId) {
  return Store()->GetShiftCycle(info, shiftId);
}

int CAttendanceStatisticsManager::GetCycleTableIndex(int cycleType, int cycleLength, CString date, CString start) {
  return Store()->GetCycleTableIndex(cycleType, cycleLength, date, start);
}

// Keeps the store's order of shift, length, type. The last two are both int, so swapping them
// would compile unnoticed.
int CAttendanceStatisticsManager::UpdateCycleTableIndexByShift(int shiftId, int cycleLength, int cycleType) {
  return Store()->UpdateCycleTableIndexByShift(shiftId, cycleLength, cycleType);
}
