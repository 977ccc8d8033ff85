// The evaluation members of CAttendanceStatistics: the store's own entry
// point, which reads each input with the stores' queries, and the operations
// of the evaluation over date-time texts, each a thin form of the arithmetic
// in DayMath.
#include <set>

#include "attendance/DayEvaluation.h"
#include "attendance/DayMath.h"
#include "attendance/DaySources.h"
#include "core/util/DateTimeUtil.h"
#include "data/attendance/AttendanceStatistics.h"

using namespace orvo::attendance;

namespace {

// Keeps the order and number of the ranges; nothing is sorted or merged here.
Spans SpansOf(const TimeTextRanges& ranges) {
  Spans spans;
  spans.reserve(ranges.size());
  for (const auto& [start, end] : ranges) spans.push_back({SecondsOf(start), SecondsOf(end)});
  return spans;
}

// The text of an instant, "%Y-%m-%d %H:%M" (the instants here are whole
// minutes); empty for none.
CString TextOf(int64_t t) {
  // Without this test, none would be printed as a date around the start of 1970.
  if (t == 0) return CString();
  const time_t seconds = static_cast<time_t>(t);
  tm local{};
  if (!localtime_r(&seconds, &local)) return CString();
  CString text;
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2. Seconds are
  // cut off, not rounded.
  text.Format(L"%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
              local.tm_min);
  return text;
}

// For durations only: an int holds about 68 years of seconds, but not an instant after January
// 2038. Instants are therefore returned as int64_t or as text.
int Seconds(int64_t value) { return static_cast<int>(value); }

}  // namespace

// A new per-row source is made for each call, so nothing read for one row is reused for the next.
// The outcome is in `row`; the return value is 0 in every case.
int CAttendanceStatistics::EvaluateDailyStatistics(DailyStatisticsInfo& row, TimeTableInfo timetable, int scheduleType,
                                                   CString asOf) {
  CRowDaySource source;
  EvaluateDay(row, timetable, scheduleType, source, TranslateUiText, asOf);
  return 0;
}

// Goes straight to the period's evaluation, so no schedule type or as-of time is taken. The type
// is set on this method's own copy of the timetable, and the caller's stays as it was.
int CAttendanceStatistics::EvaluateFlexibleTimed(DailyStatisticsInfo& row, TimeTableInfo timetable) {
  // The dispatcher has dealt with holidays, days without a period and days
  // not over.
  timetable.Type = 2;
  CRowDaySource source;
  EvaluatePeriod(row, timetable, source, TranslateUiText);
  return 0;
}

// This and the five methods after it plan the whole day and hand out one text of it. Code that
// needs several of them does better to call PlanDay once.
CString CAttendanceStatistics::GetWorkStart(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).workStartText;
}

// For a period from 22:00 to 06:00 placed on 1 May, this is 06:00 on 2 May.
CString CAttendanceStatistics::GetWorkEnd(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).workEndText;
}

CString CAttendanceStatistics::GetValidCheckStart(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).checkStartText;
}

CString CAttendanceStatistics::GetValidCheckEnd(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).checkEndText;
}

// Empty when the period deducts no break. In a period from 22:00 to 06:00 on 1 May, a break from
// 02:00 lies on 2 May, since 02:00 is before the work start; one from 23:30 stays on 1 May.
CString CAttendanceStatistics::GetBreakStart(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).breakStartText;
}

// A break from 23:30 to 00:30 ends on the day after it starts.
CString CAttendanceStatistics::GetBreakEnd(CString date, const TimeTableInfo& timetable) {
  return PlanDay(date, timetable).breakEndText;
}

// Changes the caller's two texts in place. A re-check-in of 07:55 replaces a check-in of 08:10,
// while one of 08:20 leaves it; a re-check-out of 18:05 replaces a check-out of 17:30. The same
// text in both, with no re-check, is a single punch and counts as the check-in only.
void CAttendanceStatistics::MergeReCheckTimes(CString& checkIn, CString& checkOut, CString reCheckIn,
                                              CString reCheckOut) {
  MergeReCheck(checkIn, checkOut, reCheckIn, reCheckOut);
}

// The work start comes from the caller and is not taken from the plan, so it can differ from the
// period's own; the plan still supplies the rest of the day.
int CAttendanceStatistics::GetLeaveSeconds(CString date, CString workStart, const TimeTextRanges& ranges,
                                           const TimeTableInfo& timetable) {
  return Seconds(LeaveSeconds(PlanDay(date, timetable), SecondsOf(workStart), SpansOf(ranges)));
}

// Needs no date or timetable: the result rests on the two punches and the leaves alone. A punch of
// 0 means there was none.
int CAttendanceStatistics::GetAttendanceSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges) {
  return Seconds(AttendanceSeconds(checkIn, checkOut, SpansOf(ranges)));
}

int CAttendanceStatistics::GetWorkSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges, CString date,
                                          const TimeTableInfo& timetable) {
  return Seconds(WorkSeconds(PlanDay(date, timetable), checkIn, checkOut, SpansOf(ranges)));
}

int CAttendanceStatistics::GetLateSeconds(int64_t checkIn, TimeTextRanges ranges, CString date,
                                          const TimeTableInfo& timetable) {
  return Seconds(LateSeconds(PlanDay(date, timetable), checkIn, SpansOf(ranges)));
}

// Takes the check-in as well, because the work end of a flexible period shifts with the arrival.
int CAttendanceStatistics::GetLeaveEarlySeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges, CString date,
                                                const TimeTableInfo& timetable) {
  return Seconds(LeaveEarlySeconds(PlanDay(date, timetable), checkIn, checkOut, SpansOf(ranges)));
}

// The work bounds are texts, but the punches are instants in seconds, with 0 for a missing one.
int CAttendanceStatistics::GetAbsentSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn,
                                            int64_t checkOut, const TimeTextRanges& ranges,
                                            const TimeTableInfo& timetable) {
  return Seconds(AbsentSeconds(PlanDay(date, timetable), SecondsOf(workStart), SecondsOf(workEnd), checkIn, checkOut,
                               SpansOf(ranges)));
}

// No leaves are passed, so they have no influence on this overtime, unlike that of a flexible
// timed period.
int CAttendanceStatistics::GetOvertimeSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn,
                                              int64_t checkOut, const TimeTableInfo& timetable) {
  return Seconds(
      OvertimeSeconds(PlanDay(date, timetable), SecondsOf(workStart), SecondsOf(workEnd), checkIn, checkOut));
}

CString CAttendanceStatistics::GetExpectedStart(CString date, const TimeTableInfo& timetable,
                                                const TimeTextRanges& ranges) {
  Spans spans = SpansOf(ranges);
  // ExpectedStart needs merged spans. Leaves from 08:00 to 09:00 and 09:00 to 10:00 become one, so
  // a work start of 08:00 moves to 10:00 and not just to 09:00.
  SortMerge(spans);
  return TextOf(ExpectedStart(PlanDay(date, timetable), spans));
}

CString CAttendanceStatistics::GetExpectedEnd(int64_t checkIn, CString date, const TimeTableInfo& timetable,
                                              const TimeTextRanges& ranges) {
  Spans spans = SpansOf(ranges);
  // The same need at the other end: leaves from 16:00 to 17:00 and 17:00 to 18:00 become one,
  // which moves a work end of 18:00 back to 16:00.
  SortMerge(spans);
  return TextOf(ExpectedEnd(PlanDay(date, timetable), checkIn, spans));
}

// Passes on the stored names in list order, repeats included; joining and translating them is left
// to JoinTypeNames.
CString CAttendanceStatistics::JoinLeaveTypeNames(const std::list<LeaveInfo>& leaves, CString separator) {
  std::vector<CString> names;
  for (const LeaveInfo& leave : leaves) names.push_back(leave.LeaveTypeName);
  return JoinTypeNames(names, separator, TranslateUiText);
}

// The result is in minutes, unlike the durations above, which are in seconds.
int CAttendanceStatistics::GetArrivalOffsetMinutes(int64_t checkIn, CString date, const TimeTableInfo& timetable) {
  return ArrivalOffsetMinutes(PlanDay(date, timetable), checkIn);
}

int CAttendanceStatistics::GetCoveredMinutesBeforeArrival(int64_t checkIn, CString date, TimeTextRanges ranges,
                                                          const TimeTableInfo& timetable) {
  return CoveredMinutesBeforeArrival(PlanDay(date, timetable), checkIn, SpansOf(ranges));
}

// Returns an instant, where GetExpectedStart gives text. The ranges may come in any order, as they
// are handed over unmerged.
int64_t CAttendanceStatistics::GetFlexibleStart(int64_t checkIn, TimeTextRanges ranges, CString date,
                                                const TimeTableInfo& timetable) {
  return FlexibleStart(PlanDay(date, timetable), checkIn, SpansOf(ranges));
}

int64_t CAttendanceStatistics::GetFlexibleEnd(int64_t checkIn, TimeTextRanges ranges, CString date,
                                              const TimeTableInfo& timetable) {
  return FlexibleEnd(PlanDay(date, timetable), checkIn, SpansOf(ranges));
}

// The work bounds are read with InstantOf, not SecondsOf, because they must keep their wall-clock
// seconds: only then can they be moved by calendar minutes, which differ from elapsed ones when
// the clocks change.
int CAttendanceStatistics::GetFlexibleLeaveSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn,
                                                   const TimeTextRanges& ranges, const TimeTableInfo& timetable) {
  return Seconds(FlexibleLeaveSeconds(PlanDay(date, timetable), InstantOf(workStart), InstantOf(workEnd), checkIn,
                                      SpansOf(ranges)));
}

// Takes no work bounds; they follow from the plan, the check-in and the leaves.
int CAttendanceStatistics::GetFlexibleWorkSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges,
                                                  CString date, const TimeTableInfo& timetable) {
  return Seconds(FlexibleWorkSeconds(PlanDay(date, timetable), checkIn, checkOut, SpansOf(ranges)));
}

int CAttendanceStatistics::GetFlexibleAbsentSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn,
                                                    int64_t checkOut, const TimeTextRanges& ranges,
                                                    const TimeTableInfo& timetable) {
  return Seconds(FlexibleAbsentSeconds(PlanDay(date, timetable), InstantOf(workStart), InstantOf(workEnd), checkIn,
                                       checkOut, SpansOf(ranges)));
}

// Here the leaves are passed, since they also help to decide where the shifted period starts and
// ends.
int CAttendanceStatistics::GetFlexibleOvertimeSeconds(CString date, int64_t checkIn, int64_t checkOut,
                                                      TimeTextRanges ranges, const TimeTableInfo& timetable) {
  return Seconds(FlexibleOvertimeSeconds(PlanDay(date, timetable), checkIn, checkOut, SpansOf(ranges)));
}
