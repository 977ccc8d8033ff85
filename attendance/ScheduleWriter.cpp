#include "attendance/ScheduleWriter.h"

#include <algorithm>
#include <list>
#include <map>
#include <set>
#include <stdexcept>

#include "core/db/ThreadDB.h"
#include "core/util/DateTimeUtil.h"
#include "data/account/StoreHelpers.h"

using orvo::store::RunInSavepoint;

namespace orvo::attendance {
namespace {

CAttendanceStatistics* Plans() { return CAttendanceStatistics::GetInstance(); }
CShiftSchedule* Schedules() { return CShiftSchedule::GetInstance(); }

// A store step that failed ends the whole save (its savepoint rolls back).
void Require(bool kept) {
  if (!kept) throw std::runtime_error("schedule save step failed");
}
void Require(int result) { Require(result >= 0); }

bool ParseDay(const CString& text, COleDateTime* day) {
  return text.GetLength() == 10 && day->ParseDateTime(text, VAR_DATEVALUEONLY) &&
         day->GetStatus() == COleDateTime::valid;
}

SYSTEMTIME SystemDay(const CString& text) {
  SYSTEMTIME st{};
  COleDateTime day;
  if (ParseDay(text, &day)) day.GetAsSystemTime(st);
  st.wHour = st.wMinute = st.wSecond = st.wMilliseconds = 0;
  return st;
}

// Daily rows of the persons over the days, numbered from the schedule's
// first day, in batches. Rows go person by person: each person's rows then
// land next to each other in the person-and-date key, which keeps a large
// save to a few pages at a time (date by date they scatter over the key).
void ExpandDaily(int shiftId, int type, const CString& from, const CString& to, const CString& scheduleStart,
                 const std::vector<CString>& persons) {
  ShiftCycleInfo cycle;
  Plans()->GetShiftCycle(&cycle, shiftId);
  std::vector<std::pair<CString, int>> days;
  for (const CString& day : DaysOfRange(from, to))
    days.emplace_back(day, CycleIndexOfDate(cycle.CycleType, cycle.CycleTimes, day, scheduleStart));
  std::vector<DailyPlanInfo> rows;
  rows.reserve(std::min<size_t>(kPlanRowBatch, persons.size() * days.size()));
  for (const CString& person : persons) {
    for (const auto& [day, index] : days) {
      DailyPlanInfo row;
      row.ScheduleType = type;
      row.ShiftID = shiftId;
      row.CycleTableIndexID = index;
      row.AttendanceDate = day;
      row.PerID = person;
      rows.push_back(std::move(row));
      if (rows.size() == kPlanRowBatch) {
        Require(Plans()->InsertDailyStatisticsList(&rows));
        rows.clear();
      }
    }
  }
  if (!rows.empty()) Require(Plans()->InsertDailyStatisticsList(&rows));
}

// The months of the person's schedules as they stand now.
std::set<CString> CoveredMonths(const CString& person) {
  std::set<CString> months;
  for (const ShiftScheduleListInfo& schedule : Schedules()->GetShiftSchedulesByPerID(person)) {
    for (const CString& month :
         MonthsOfRange(ScheduleDayText(schedule.ValidTimeStart), ScheduleDayText(schedule.ValidTimeEnd)))
      months.insert(month);
  }
  return months;
}

// Brings the person's monthly rows of the candidate months in line with his
// schedules: a month any schedule touches has its row, any other has none.
void UpdateMonthlyRows(const CString& person, const std::set<CString>& candidates) {
  const std::set<CString> covered = CoveredMonths(person);
  std::vector<MonthlyPlanInfo> missing;
  std::vector<MonthlyPlanInfo> uncovered;
  for (const CString& month : candidates) {
    MonthlyPlanInfo row;
    row.AttendanceMonth = month;
    row.PerID = person;
    const bool exists = Plans()->IsMonthlyStatisticsExist(person, month);
    if (covered.count(month) && !exists) missing.push_back(row);
    if (!covered.count(month) && exists) uncovered.push_back(row);
  }
  if (!missing.empty()) Require(Plans()->InsertMonthlyStatisticsList(&missing));
  if (!uncovered.empty()) Require(Plans()->DeleteMonthlyStatisticsByFilterList(&uncovered));
}

void AddMonths(std::set<CString>* months, const CString& start, const CString& end) {
  for (const CString& month : MonthsOfRange(start, end)) months->insert(month);
}

// A larger page cache on the connection for one save: a year of plan rows
// for many persons is tens of megabytes of table and index pages, which the
// default cache would spill to the log and read back over and over.
class CLargeCache {
 public:
  CLargeCache() {
    try {
      CppSQLite3Query q = GetThreadDB()->ExecuteQuery(L"PRAGMA cache_size;");
      if (!q.IsEof() && q.GetFieldValue(0)) previous_ = q.GetFieldValue(0);
      GetThreadDB()->ExecuteDML(L"PRAGMA cache_size=-131072;");  // 128 MiB
    } catch (const CppSQLite3Exception&) {
      previous_.clear();
    }
  }
  ~CLargeCache() {
    if (previous_.empty()) return;
    try {
      GetThreadDB()->ExecuteDML((L"PRAGMA cache_size=" + previous_ + L";").c_str());
    } catch (const CppSQLite3Exception&) {
    }
  }

 private:
  std::wstring previous_;
};

DailyPlanInfo DailyFilter(int type, int shiftId, const CString& person) {
  DailyPlanInfo filter;
  filter.ScheduleType = type;
  filter.ShiftID = shiftId;
  filter.PerID = person;
  return filter;
}

}  // namespace

std::vector<CString> DaysOfRange(const CString& start, const CString& end) {
  std::vector<CString> days;
  COleDateTime first;
  COleDateTime last;
  if (!ParseDay(start, &first) || !ParseDay(end, &last)) return days;
  for (COleDateTime day = first; day <= last; day += COleDateTimeSpan(1, 0, 0, 0))
    days.push_back(day.Format(L"%Y-%m-%d"));
  return days;
}

std::vector<CString> MonthsOfRange(const CString& start, const CString& end) {
  std::vector<CString> months;
  COleDateTime first;
  COleDateTime last;
  if (!ParseDay(start, &first) || !ParseDay(end, &last)) return months;
  int year = first.GetYear();
  int month = first.GetMonth();
  while (year < last.GetYear() || (year == last.GetYear() && month <= last.GetMonth())) {
    CString text;
    text.Format(L"%04d-%02d", year, month);
    months.push_back(text);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  return months;
}

CString ScheduleDayText(const SYSTEMTIME& day) {
  CString text;
  if (day.wYear > 0) text.Format(L"%04d-%02d-%02d", day.wYear, day.wMonth, day.wDay);
  return text;
}

bool IsScheduleReplacement(int type, const std::vector<CString>& persons) {
  for (const CString& person : persons) {
    if (Schedules()->GetShiftScheduleCountByPerID(person, type)) return true;
  }
  return false;
}

bool SaveShiftSchedules(const ScheduleSave& save) {
  if (save.persons.empty() || DaysOfRange(save.start, save.end).empty()) return false;
  CLargeCache cache;
  return RunInSavepoint([&] {
    // The months to recompute per person: those of the schedules that give
    // way and those of the new period.
    std::map<CString, std::set<CString>> months;
    std::vector<CString> people = save.persons;
    if (save.edited && std::find(people.begin(), people.end(), save.edited->PerID) == people.end())
      people.push_back(save.edited->PerID);
    std::list<ShiftScheduleInfo> filters;
    std::vector<DailyPlanInfo> dailyFilters;
    for (const CString& person : people) {
      for (const ShiftScheduleListInfo& old : Schedules()->GetShiftSchedulesByPerID(person)) {
        if (old.Type != save.type) continue;
        AddMonths(&months[person], ScheduleDayText(old.ValidTimeStart), ScheduleDayText(old.ValidTimeEnd));
        // The daily rows of every schedule that gives way go with it.
        dailyFilters.push_back(DailyFilter(save.type, 0, person));
      }
      ShiftScheduleInfo filter;
      filter.PerID = person;
      filter.Type = save.type;
      filters.push_back(filter);
    }
    if (save.edited) {
      ShiftScheduleInfo filter;
      filter.ID = save.edited->ID;
      filters.push_back(filter);
      dailyFilters.push_back(DailyFilter(save.edited->Type, 0, save.edited->PerID));
      AddMonths(&months[save.edited->PerID], ScheduleDayText(save.edited->ValidTimeStart),
                ScheduleDayText(save.edited->ValidTimeEnd));
    }
    std::list<ShiftScheduleInfo> inserts;
    for (const CString& person : save.persons) {
      ShiftScheduleInfo schedule;
      schedule.ShiftID = save.shiftId;
      schedule.PerID = person;
      schedule.Type = save.type;
      schedule.ValidTimeStart = SystemDay(save.start);
      schedule.ValidTimeEnd = SystemDay(save.end);
      inserts.push_back(schedule);
      AddMonths(&months[person], save.start, save.end);
    }
    Require(Schedules()->DeleteShiftScheduleByFilterList(&filters));
    Require(Schedules()->InsertShiftScheduleList(&inserts));
    if (!dailyFilters.empty()) Require(Plans()->DeleteDailyStatisticsByFilterList(&dailyFilters));
    ExpandDaily(save.shiftId, save.type, save.start, save.end, save.start, save.persons);
    for (const auto& [person, candidates] : months) UpdateMonthlyRows(person, candidates);
  });
}

bool DeleteShiftSchedules(const std::vector<ShiftScheduleInfo>& schedules) {
  CLargeCache cache;
  return RunInSavepoint([&] {
    std::vector<int> ids;
    std::vector<DailyPlanInfo> dailyFilters;
    std::map<CString, std::set<CString>> months;
    for (const ShiftScheduleInfo& schedule : schedules) {
      ids.push_back(schedule.ID);
      // A person holds one schedule of a type, so the rows of the person and
      // type are this schedule's; matching on the shift too would let the
      // database scan every row of the shift for each person.
      dailyFilters.push_back(DailyFilter(schedule.Type, 0, schedule.PerID));
      AddMonths(&months[schedule.PerID], ScheduleDayText(schedule.ValidTimeStart),
                ScheduleDayText(schedule.ValidTimeEnd));
    }
    Require(Schedules()->DeleteShiftScheduleByVector(ids));
    Require(Plans()->DeleteDailyStatisticsByFilterList(&dailyFilters));
    for (const auto& [person, candidates] : months) UpdateMonthlyRows(person, candidates);
  });
}

}  // namespace orvo::attendance
