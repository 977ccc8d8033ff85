/*
 * Converts access holidays between two shapes: single calendar days for callers and text date
 * ranges for the CAccessHoliday store. Saving a holiday runs its days through DaysToRanges,
 * reading one by ID runs the stored ranges through RangesToDays, and the remaining calls go
 * straight to the store. The manager keeps no holiday data itself.
 */
#include <set>

#include "core/util/DateTimeUtil.h"
#include "data/holiday/AccessHoliday.h"

namespace {

CAccessHoliday* Store() { return CAccessHoliday::GetInstance(); }

CString DateText(const COleDateTime& day) {
  CString text;
  text.Format(L"%04u-%02u-%02u", static_cast<unsigned>(day.GetYear()), static_cast<unsigned>(day.GetMonth()),
              static_cast<unsigned>(day.GetDay()));
  return text;
}

struct SystemTimeOrder {
  bool operator()(const SYSTEMTIME& a, const SYSTEMTIME& b) const { return SystemTimeLess(a, b); }
};

}  // namespace

CAccessHolidayManager* CAccessHolidayManager::CreateInstance() {
  static CAccessHolidayManager* instance = new CAccessHolidayManager();
  return instance;
}

CAccessHolidayManager* CAccessHolidayManager::GetInstance() { return CreateInstance(); }

// Walks the days once, stretching the current range while the next day is exactly one day after
// the last. The input must be ascending with the same time of day throughout; a repeated or
// out-of-order day closes the range and starts another. 1, 2, 3 and 5 May 2024 give 2024-05-01 to
// 2024-05-03 and 2024-05-05 to 2024-05-05.
std::list<AccessHolidayRange> CAccessHolidayManager::DaysToRanges(const std::list<SYSTEMTIME>& days) {
  std::list<AccessHolidayRange> ranges;
  if (days.empty()) return ranges;
  const COleDateTimeSpan oneDay(1, 0, 0, 0);
  COleDateTime start(days.front());
  COleDateTime previous = start;
  for (auto it = std::next(days.begin()); it != days.end(); ++it) {
    const COleDateTime day(*it);
    if (previous + oneDay == day) {
      previous = day;
      continue;
    }
    ranges.push_back({DateText(start), DateText(previous)});
    start = previous = day;
  }
  ranges.push_back({DateText(start), DateText(previous)});
  return ranges;
}

std::list<SYSTEMTIME> CAccessHolidayManager::RangesToDays(const std::list<AccessHolidayRange>& ranges) {
  // The set sorts the days and drops those that overlapping ranges yield twice.
  std::set<SYSTEMTIME, SystemTimeOrder> days;
  const COleDateTimeSpan oneDay(1, 0, 0, 0);
  for (const AccessHolidayRange& range : ranges) {
    COleDateTime day;
    COleDateTime end;
    // A range with an unreadable date at either end is skipped; the others still count.
    if (!day.ParseDateTime(range.BeginDate, VAR_DATEVALUEONLY) || !end.ParseDateTime(range.EndDate, VAR_DATEVALUEONLY))
      continue;
    // Both ends are included: 2024-05-01 to 2024-05-03 inserts three days, and a range that begins
    // after its end inserts none.
    for (; day <= end; day += oneDay) {
      SYSTEMTIME st{};
      st.wYear = static_cast<WORD>(day.GetYear());
      st.wMonth = static_cast<WORD>(day.GetMonth());
      st.wDay = static_cast<WORD>(day.GetDay());
      days.insert(st);
    }
  }
  return std::list<SYSTEMTIME>(days.begin(), days.end());
}

bool CAccessHolidayManager::IsAccessHolidayNameUsed(CString name) { return Store()->IsAccessHolidayNameUsed(name); }

bool CAccessHolidayManager::GetAccessHolidayByID(unsigned id, AccessHolidayInfo* info) {
  AccessHolidayRangesInfo stored;
  if (!Store()->GetAccessHolidayByID(id, &stored)) return false;
  // A null info turns the call into a plain test that the ID exists.
  if (info) {
    info->ID = stored.ID;
    info->IsRepeatByYear = stored.IsRepeatByYear;
    info->Name = stored.Name;
    info->Days = RangesToDays(stored.Ranges);
  }
  return true;
}

std::list<AccessHolidayItem> CAccessHolidayManager::GetAccessHolidayList(CString search) {
  return Store()->GetAccessHolidayList(search);
}

int CAccessHolidayManager::InsertAccessHoliday(CString name, bool isRepeatByYear, const std::list<SYSTEMTIME>& days) {
  return Store()->InsertAccessHoliday(name, isRepeatByYear, DaysToRanges(days));
}

bool CAccessHolidayManager::UpdateAccessHoliday(unsigned id, CString name, bool isRepeatByYear,
                                                const std::list<SYSTEMTIME>& days) {
  return Store()->UpdateAccessHoliday(id, name, isRepeatByYear, DaysToRanges(days));
}

bool CAccessHolidayManager::DeleteAccessHoliday(unsigned id) { return Store()->DeleteAccessHoliday(id); }
