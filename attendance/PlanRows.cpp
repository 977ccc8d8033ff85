#include "attendance/PlanRows.h"

#include <functional>
#include <unordered_map>

#include "attendance/DaySources.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"

namespace orvo::attendance {

namespace {

// The rows of the range after a temporary schedule's row replaced the
// regular one of the same person and day.
constexpr const wchar_t* kPlanRowsOfRange =
    L" FROM AttendanceStatisicsDaily a"
    L"%s"
    L" LEFT JOIN CycleTable ct ON a.CycleTableIndexID = ct.INDEXID AND ct.ShiftID = a.ShiftID"
    L" LEFT JOIN TimeTable tt ON ct.TimeTableID = tt.ID"
    L" WHERE a.AttendanceDate BETWEEN ? AND ?"
    L" AND (a.ScheduleType = 1 OR (a.ScheduleType = 0 AND NOT EXISTS (SELECT 1 FROM AttendanceStatisicsDaily b"
    L" WHERE b.PerID = a.PerID AND b.AttendanceDate = a.AttendanceDate AND b.ScheduleType = 1)))";

// The person, department and shift of a row.
constexpr const wchar_t* kNameJoins =
    L" LEFT JOIN User us ON a.PerID = us.PersonnelID"
    L" LEFT JOIN Department dep ON us.DepartmentID = dep.ID"
    L" LEFT JOIN Shift sf ON a.ShiftID = sf.ID";

constexpr const wchar_t* kSearchClause =
    L" AND (us.PersonnelID like ?" ORVO_LIKE_ESCAPE L" OR dep.Name like ?" ORVO_LIKE_ESCAPE L" OR us.Name like ?"
    ORVO_LIKE_ESCAPE L" OR tt.Name like ?" ORVO_LIKE_ESCAPE L" OR sf.Name like ?" ORVO_LIKE_ESCAPE L")";
constexpr int kSearchFields = 5;

constexpr const wchar_t* kLeaveClause =
    L" AND EXISTS (SELECT 1 FROM Leave lv WHERE lv.PerID = a.PerID AND lv.Type = ? AND (lv.StartTime BETWEEN ? AND ?"
    L" OR lv.EndTime BETWEEN ? AND ? OR (lv.StartTime <= ? AND lv.EndTime >= ?)))";

// One group per person, date and period folds what several cycle entries of
// the same period, or several persons of the same personnel ID, repeat.
constexpr const wchar_t* kGroup = L" GROUP BY a.PerID, a.AttendanceDate, tt.ID";

constexpr const wchar_t* kRowColumns =
    L"SELECT a.ID, a.Status, a.ShiftID, a.CycleTableIndexID, tt.ID, a.PerID, us.Name, dep.Name, a.AttendanceDate,"
    L" sf.Name, tt.Name, tt.StartWorkTime, tt.EndWorkTime, tt.AutoDeductBreakTime, tt.BreakTimeStart,"
    L" tt.BreakTimeEnd, tt.WorkPerDay, tt.Type, tt.ValidCheckTime, tt.AllowLateMinutes, tt.AllowEarlyLeaveMinutes,"
    L" tt.ValidCheckTimeStart, tt.ValidCheckTimeEnd, tt.AllowPreFlexibleMinutes, tt.AllowAfterFlexibleMinutes,"
    L" a.ScheduleType";

// Rows per bulk load: enough for a month of a few hundred persons, little
// enough to keep a year of a thousand persons' punches out of memory.
constexpr size_t kRowsPerLoad = 20000;

template <class Query>
PlanRow ReadPlanRow(Query& query) {
  PlanRow plan;
  DailyStatisticsInfo& row = plan.row;
  TimeTableInfo& tt = plan.timetable;
  row.ID = RowInt(query, 0);
  row.ShiftID = RowInt(query, 2);
  row.TimeTableID = tt.ID = RowInt(query, 4);
  row.PerID = RowText(query, 5);
  row.Name = RowText(query, 6);
  row.DepartmentName = RowText(query, 7);
  row.AttendanceDate = RowText(query, 8);
  row.ShiftName = RowText(query, 9);
  row.TimeTableName = tt.Name = RowText(query, 10);
  row.StartWorkTime = tt.StartWorkTime = RowText(query, 11);
  row.EndWorkTime = tt.EndWorkTime = RowText(query, 12);
  tt.AutoDeductBreakTime = RowText(query, 13) == L"1";
  tt.BreakTimeStart = RowText(query, 14);
  tt.BreakTimeEnd = RowText(query, 15);
  tt.WorkPerDay = RowText(query, 16);
  tt.Type = RowInt(query, 17);
  tt.ValidCheckTime = RowText(query, 18);
  tt.AllowLateMinutes = RowInt(query, 19);
  tt.AllowEarlyLeaveMinutes = RowInt(query, 20);
  tt.ValidCheckTimeStart = RowText(query, 21);
  tt.ValidCheckTimeEnd = RowText(query, 22);
  tt.AllowPreFlexibleMinutes = RowInt(query, 23);
  tt.AllowAfterFlexibleMinutes = RowInt(query, 24);
  plan.scheduleType = RowInt(query, 25);
  return plan;
}

// Binds the range and the search from placeholder 1 on; the next free
// placeholder.
int BindRangeAndSearch(CppSQLite3Statement& st, const CString& from, const CString& to, const CString& search) {
  st.BindText(1, from);
  st.BindText(2, to);
  if (search.IsEmpty()) return 3;
  BindLikePattern(st, search, 3, kSearchFields);
  return 3 + kSearchFields;
}

}  // namespace

std::vector<PlanRow> ReadPlanRows(const PlanRowQuery& q) {
  CString sql = kRowColumns;
  CString from;
  from.Format(kPlanRowsOfRange, kNameJoins);
  sql += from;
  if (!q.search.IsEmpty()) sql += kSearchClause;
  if (q.leaveTypeId != 0) sql += kLeaveClause;
  if (q.persons) sql += L" AND a.PerID IN (SELECT value FROM json_each(?))";
  sql += kGroup;
  sql += L" ORDER BY a.PerID, a.AttendanceDate, tt.ID";
  if (q.limit > 0) sql += L" LIMIT ? OFFSET ?";

  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  int next = BindRangeAndSearch(st, q.from, q.to, q.search);
  if (q.leaveTypeId != 0) {
    const CString first = q.from + L" 00:00";
    const CString last = q.to + L" 23:59";
    st.BindInt(next++, q.leaveTypeId);
    for (int pair = 0; pair < 3; ++pair) {
      st.BindText(next++, first);
      st.BindText(next++, last);
    }
  }
  if (q.persons) st.BindText(next++, JsonTextArray(*q.persons));
  if (q.limit > 0) {
    st.BindInt(next++, q.limit);
    st.BindInt(next++, q.offset);
  }
  std::vector<PlanRow> rows;
  for (CppSQLite3StatementQuery query = st.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    rows.push_back(ReadPlanRow(query));
  }
  return rows;
}

int CountPlanRows(const CString& from, const CString& to, const CString& search) {
  // Without a search the names are not needed: the groups do not depend on
  // them.
  CString rows;
  rows.Format(kPlanRowsOfRange, search.IsEmpty() ? L"" : kNameJoins);
  CString sql = L"SELECT count(*) FROM (SELECT 1" + rows;
  if (!search.IsEmpty()) sql += kSearchClause;
  sql += kGroup;
  sql += L")";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  BindRangeAndSearch(st, from, to, search);
  CppSQLite3StatementQuery query = st.ExecuteQuery();
  return query.IsEof() ? 0 : RowInt(query, 0);
}

void EvaluatePlanRows(std::vector<PlanRow>& rows, const TranslateText& translate) {
  // The rows of each person, persons in the order they first appear.
  std::vector<CString> persons;
  std::unordered_map<CString, std::vector<size_t>> rowsOfPerson;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto [entry, added] = rowsOfPerson.try_emplace(rows[i].row.PerID);
    if (added) persons.push_back(rows[i].row.PerID);
    entry->second.push_back(i);
  }

  CBulkDaySource source;
  size_t next = 0;
  while (next < persons.size()) {
    std::vector<CString> group;
    std::vector<size_t> members;
    SourceBounds bounds;
    while (next < persons.size() &&
           (members.empty() || members.size() + rowsOfPerson[persons[next]].size() <= kRowsPerLoad)) {
      group.push_back(persons[next]);
      for (size_t i : rowsOfPerson[persons[next]]) {
        members.push_back(i);
        if (rows[i].row.TimeTableID != 0) bounds.Add(WindowsOfDay(rows[i].row.AttendanceDate, rows[i].timetable));
      }
      ++next;
    }
    source.Load(group, bounds);
    for (size_t i : members) EvaluateDay(rows[i].row, rows[i].timetable, rows[i].scheduleType, source, translate);
  }
}

}  // namespace orvo::attendance
