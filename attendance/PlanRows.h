#pragma once
// The plan rows the daily and monthly reports evaluate: the daily plan rows
// of a date range joined with their person, department, shift, cycle day and
// period, and their evaluation in bulk, a group of persons at a time.
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "attendance/DayEvaluation.h"
#include "attendance/DaySources.h"
#include "core/db/CppSQLite3.h"
#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"

namespace orvo::attendance {

// A plan row before (and after) its evaluation. Rows of the same period
// share one record of it.
struct PlanRow {
  DailyStatisticsInfo row;
  std::shared_ptr<const TimeTableInfo> timetable;
  int scheduleType = 0;  // 0 regular, 1 temporary
};

// Which plan rows to read. The rows of the dates from `from` to `to`
// ("%Y-%m-%d", compared as texts), a temporary schedule's row replacing the
// regular one of the same person and day, one per person, date and period,
// ordered by person, date and period.
struct PlanRowQuery {
  CString from;
  CString to;
  // Matched literally anywhere in the personnel ID, name, department,
  // period or shift name; empty: no condition.
  CString search;
  // Persons with a leave of this type that starts or ends in the range or
  // spans it; 0: no condition.
  int leaveTypeId = 0;
  // Only these persons (personnel IDs matched exactly); null: everyone.
  const std::vector<CString>* persons = nullptr;
  // A page of the rows; 0: all.
  int limit = 0;
  int offset = 0;
  // The moment the rows are evaluated as of (EvaluateDay); empty: after
  // every day.
  CString asOf;
};

// The rows of a query, one at a time. Database errors pass to the caller.
class CPlanRowCursor {
 public:
  explicit CPlanRowCursor(const PlanRowQuery& query);
  // The next row; false after the last.
  bool Next(PlanRow* row);

 private:
  CppSQLite3Statement statement_;
  CppSQLite3StatementQuery rows_;
  std::unordered_map<int, std::shared_ptr<const TimeTableInfo>> periods_;
};

// The rows of a query, evaluated from bulk reads and handed out in groups of
// whole persons (a few thousand rows each), so that no more than one group's
// punches, leaves and re-checks are held at a time.
class CEvaluatedPlanRows {
 public:
  CEvaluatedPlanRows(const PlanRowQuery& query, TranslateText translate);
  // Replaces `group` by the next evaluated group; false when none is left.
  bool Next(std::vector<PlanRow>* group);

 private:
  CPlanRowCursor cursor_;
  CString asOf_;
  TranslateText translate_;
  CBulkDaySource source_;
  std::optional<PlanRow> pending_;
};

std::vector<PlanRow> ReadPlanRows(const PlanRowQuery& query);
// The number of rows ReadPlanRows finds without paging (the leave type and
// persons are not used).
int CountPlanRows(const CString& from, const CString& to, const CString& search);
// Evaluates rows (of any order) from bulk reads, a group of persons at a
// time, as of the moment asOf. Database errors pass to the caller.
void EvaluatePlanRows(std::vector<PlanRow>& rows, const TranslateText& translate, const CString& asOf);

// Every evaluated row of the daily report's filters (status as
// GetDailyStatisticsList: -1 every row, else the rows the status matches),
// in the report's order, evaluated as of the moment asOf, handed to `take`
// as each group of persons is evaluated: the rows are never all held at
// once. One read transaction; database errors pass to the caller.
void ForEachDailyStatistics(const CString& from, const CString& to, int status, const CString& search, int leaveTypeId,
                            const CString& asOf, const std::function<void(DailyStatisticsInfo&)>& take);

}  // namespace orvo::attendance
