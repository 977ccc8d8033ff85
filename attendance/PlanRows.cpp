/*
 * Turns a PlanRowQuery into one SQL statement, reads its plan rows and evaluates them in groups of
 * whole persons. CPlanRowCursor builds and binds the statement, then copies out one row per call;
 * CEvaluatedPlanRows collects these rows into a group and evaluates it before handing it on.
 * ReadPlanRows and EvaluatePlanRows do the two halves separately for rows held in a vector. Both
 * ways of evaluating end in EvaluateGroup, which loads the source data once per group and then
 * evaluates row by row. The SQL text and the binding of its placeholders are built in different
 * functions and must keep the same conditions and order.
 */
#include "attendance/PlanRows.h"

#include <algorithm>
#include <unordered_set>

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

// Needs kNameJoins in the statement, since us, dep and sf are joined there. The outer brackets
// keep the OR terms from escaping the date range.
constexpr const wchar_t* kSearchClause =
    L" AND (us.PersonnelID like ?" ORVO_LIKE_ESCAPE L" OR dep.Name like ?" ORVO_LIKE_ESCAPE L" OR us.Name like ?"
    ORVO_LIKE_ESCAPE L" OR tt.Name like ?" ORVO_LIKE_ESCAPE L" OR sf.Name like ?" ORVO_LIKE_ESCAPE L")";
// Must equal the number of placeholders in kSearchClause: with a search, the next free placeholder
// is 3 + 5 = 8.
constexpr int kSearchFields = 5;

// The last test finds a leave that spans the range: for May 10 to 12, a leave from May 1 to May 20
// neither starts nor ends inside it.
constexpr const wchar_t* kLeaveClause =
    L" AND EXISTS (SELECT 1 FROM Leave lv WHERE lv.PerID = a.PerID AND lv.Type = ? AND (lv.StartTime BETWEEN ? AND ?"
    L" OR lv.EndTime BETWEEN ? AND ? OR (lv.StartTime <= ? AND lv.EndTime >= ?)))";

// One group per person, date and period folds what several cycle entries of
// the same period, or several persons of the same personnel ID, repeat.
constexpr const wchar_t* kGroup = L" GROUP BY a.PerID, a.AttendanceDate, tt.ID";

// CPlanRowCursor::Next reads these columns by position, counted from 0, so inserting one in the
// middle shifts every number after it.
constexpr const wchar_t* kRowColumns =
    L"SELECT a.ID, a.Status, a.ShiftID, a.CycleTableIndexID, tt.ID, a.PerID, us.Name, dep.Name, a.AttendanceDate,"
    L" sf.Name, tt.Name, tt.StartWorkTime, tt.EndWorkTime, tt.AutoDeductBreakTime, tt.BreakTimeStart,"
    L" tt.BreakTimeEnd, tt.WorkPerDay, tt.Type, tt.ValidCheckTime, tt.AllowLateMinutes, tt.AllowEarlyLeaveMinutes,"
    L" tt.ValidCheckTimeStart, tt.ValidCheckTimeEnd, tt.AllowPreFlexibleMinutes, tt.AllowAfterFlexibleMinutes,"
    L" a.ScheduleType";

// Rows per bulk load: a month of about a hundred persons; a year of a
// thousand persons' punches is never held at once.
constexpr size_t kRowsPerLoad = 3000;

// Binds the range and the search from placeholder 1 on; the next free
// placeholder.
int BindRangeAndSearch(CppSQLite3Statement& st, const CString& from, const CString& to, const CString& search) {
  st.BindText(1, from);
  st.BindText(2, to);
  if (search.IsEmpty()) return 3;
  BindLikePattern(st, search, 3, kSearchFields);
  return 3 + kSearchFields;
}

// The clauses stand in the order in which CPlanRowCursor binds them: range, search, leave type,
// persons, page. A clause added here needs its binding at the same place there.
CString PlanRowSql(const PlanRowQuery& q) {
  CString sql = kRowColumns;
  CString rows;
  rows.Format(kPlanRowsOfRange, kNameJoins);
  sql += rows;
  if (!q.search.IsEmpty()) sql += kSearchClause;
  if (q.leaveTypeId != 0) sql += kLeaveClause;
  // The whole list is one JSON text in one placeholder, so its length does not change the
  // numbering.
  if (q.persons) sql += L" AND a.PerID IN (SELECT value FROM json_each(?))";
  sql += kGroup;
  // CEvaluatedPlanRows relies on this order: a person's rows must follow each other for a group to
  // end where a person ends.
  sql += L" ORDER BY a.PerID, a.AttendanceDate, tt.ID";
  if (q.limit > 0) sql += L" LIMIT ? OFFSET ?";
  return sql;
}

// Evaluates rows first .. last - 1 from one bulk load for their persons.
// Days not begun by the moment read nothing and widen nothing.
void EvaluateGroup(PlanRow* first, PlanRow* last, CBulkDaySource& source, const TranslateText& translate,
                   const CString& asOf) {
  std::vector<CString> persons;
  std::unordered_set<CString> seen;
  SourceBounds bounds;
  for (PlanRow* plan = first; plan != last; ++plan) {
    if (seen.insert(plan->row.PerID).second) persons.push_back(plan->row.PerID);
    // A row without a period has no windows to add, but its person is already listed and the row
    // is still evaluated below.
    if (plan->row.TimeTableID == 0) continue;
    const DayWindows windows = WindowsOfDay(plan->row.AttendanceDate, *plan->timetable);
    if (DayNotBegun(plan->row.AttendanceDate, PunchBoundsOf(windows.punchFrom, windows.punchTo), asOf)) continue;
    bounds.Add(windows);
  }
  // One load covers the whole group, so the bounds of all its rows must be collected first. That
  // is why the rows are walked twice.
  source.Load(persons, bounds);
  for (PlanRow* plan = first; plan != last; ++plan) {
    EvaluateDay(plan->row, *plan->timetable, plan->scheduleType, source, translate, asOf);
  }
}

}  // namespace

// The query is fully bound and executed here. `q` and its list of persons are not kept for the
// later calls of Next.
CPlanRowCursor::CPlanRowCursor(const PlanRowQuery& q) : statement_(GetThreadDB()->CompileStatement(PlanRowSql(q))) {
  int next = BindRangeAndSearch(statement_, q.from, q.to, q.search);
  if (q.leaveTypeId != 0) {
    const CString first = q.from + L" 00:00";
    const CString last = q.to + L" 23:59";
    statement_.BindInt(next++, q.leaveTypeId);
    // The clause takes the same two bounds three times: for the start, for the end and for the
    // spanning test.
    for (int pair = 0; pair < 3; ++pair) {
      statement_.BindText(next++, first);
      statement_.BindText(next++, last);
    }
  }
  if (q.persons) statement_.BindText(next++, JsonTextArray(*q.persons));
  if (q.limit > 0) {
    statement_.BindInt(next++, q.limit);
    statement_.BindInt(next++, q.offset);
  }
  rows_ = statement_.ExecuteQuery();
}

bool CPlanRowCursor::Next(PlanRow* plan) {
  // The cursor already stands on the row to be read. After the last one `plan` is left untouched.
  if (rows_.IsEof()) return false;
  *plan = PlanRow{};
  DailyStatisticsInfo& row = plan->row;
  row.ID = RowInt(rows_, 0);
  row.ShiftID = RowInt(rows_, 2);
  row.TimeTableID = RowInt(rows_, 4);
  row.PerID = RowText(rows_, 5);
  row.Name = RowText(rows_, 6);
  row.DepartmentName = RowText(rows_, 7);
  row.AttendanceDate = RowText(rows_, 8);
  row.ShiftName = RowText(rows_, 9);
  // A period's columns are the same in every row of one read: read once.
  std::shared_ptr<const TimeTableInfo>& period = periods_[row.TimeTableID];
  // The lookup above adds an empty entry for a new period, which is filled here once. Rows without
  // a period share the entry of ID 0.
  if (!period) {
    auto tt = std::make_shared<TimeTableInfo>();
    tt->ID = row.TimeTableID;
    tt->Name = RowText(rows_, 10);
    tt->StartWorkTime = RowText(rows_, 11);
    tt->EndWorkTime = RowText(rows_, 12);
    tt->AutoDeductBreakTime = RowText(rows_, 13) == L"1";
    tt->BreakTimeStart = RowText(rows_, 14);
    tt->BreakTimeEnd = RowText(rows_, 15);
    tt->WorkPerDay = RowText(rows_, 16);
    tt->Type = RowInt(rows_, 17);
    tt->ValidCheckTime = RowText(rows_, 18);
    tt->AllowLateMinutes = RowInt(rows_, 19);
    tt->AllowEarlyLeaveMinutes = RowInt(rows_, 20);
    tt->ValidCheckTimeStart = RowText(rows_, 21);
    tt->ValidCheckTimeEnd = RowText(rows_, 22);
    tt->AllowPreFlexibleMinutes = RowInt(rows_, 23);
    tt->AllowAfterFlexibleMinutes = RowInt(rows_, 24);
    period = std::move(tt);
  }
  plan->timetable = period;
  row.TimeTableName = period->Name;
  row.StartWorkTime = period->StartWorkTime;
  row.EndWorkTime = period->EndWorkTime;
  plan->scheduleType = RowInt(rows_, 25);
  // Must come after the last column is read, because it moves the cursor off this row.
  rows_.NextRow();
  return true;
}

CEvaluatedPlanRows::CEvaluatedPlanRows(const PlanRowQuery& query, TranslateText translate)
    : cursor_(query), asOf_(query.asOf), translate_(std::move(translate)) {}

bool CEvaluatedPlanRows::Next(std::vector<PlanRow>* group) {
  group->clear();
  // The row that ended the previous group belongs to a new person and opens this one.
  if (pending_) {
    group->push_back(std::move(*pending_));
    pending_.reset();
  }
  PlanRow plan;
  // With 31 rows per person, the 3000th row falls within the 97th person. The group runs on to 97
  // * 31 = 3007 rows, and the 98th person's first row waits in pending_.
  while (cursor_.Next(&plan)) {
    // A group ends where a person ends.
    if (group->size() >= kRowsPerLoad && plan.row.PerID != group->back().row.PerID) {
      pending_ = std::move(plan);
      break;
    }
    // `plan` can be reused after the move, as the cursor resets it before filling it.
    group->push_back(std::move(plan));
  }
  if (group->empty()) return false;
  EvaluateGroup(group->data(), group->data() + group->size(), source_, translate_, asOf_);
  return true;
}

// The rows come back unevaluated and are all held at once; EvaluatePlanRows can evaluate them
// afterwards.
std::vector<PlanRow> ReadPlanRows(const PlanRowQuery& query) {
  CPlanRowCursor cursor(query);
  std::vector<PlanRow> rows;
  PlanRow plan;
  while (cursor.Next(&plan)) rows.push_back(std::move(plan));
  return rows;
}

int CountPlanRows(const CString& from, const CString& to, const CString& search) {
  // Without a search the names are not needed: the groups do not depend on
  // them.
  CString rows;
  rows.Format(kPlanRowsOfRange, search.IsEmpty() ? L"" : kNameJoins);
  // The groups are counted from outside: a count(*) beside the GROUP BY would give one number per
  // group instead of their total.
  CString sql = L"SELECT count(*) FROM (SELECT 1" + rows;
  if (!search.IsEmpty()) sql += kSearchClause;
  sql += kGroup;
  sql += L")";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  BindRangeAndSearch(st, from, to, search);
  CppSQLite3StatementQuery query = st.ExecuteQuery();
  return query.IsEof() ? 0 : RowInt(query, 0);
}

// Rows sorted by person load each person once. In another order a person may fall into several
// groups and is then loaded for each of them.
void EvaluatePlanRows(std::vector<PlanRow>& rows, const TranslateText& translate, const CString& asOf) {
  CBulkDaySource source;
  size_t first = 0;
  while (first < rows.size()) {
    // The end is first set by size, then moved on while the next row is of the same person, so
    // neighbouring rows of one person are not split.
    size_t last = std::min(first + kRowsPerLoad, rows.size());
    while (last < rows.size() && rows[last].row.PerID == rows[last - 1].row.PerID) ++last;
    EvaluateGroup(rows.data() + first, rows.data() + last, source, translate, asOf);
    first = last;
  }
}

}  // namespace orvo::attendance
