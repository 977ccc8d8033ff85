/*
 * Turns one person-day's punches, re-checks and leaves into the duration texts and status bits of
 * a DailyStatisticsInfo row. EvaluateDay reads these inputs from an IDaySource while
 * EvaluateDayInputs gets them as values; both settle holidays and days without a period first,
 * then plan the day and derive its windows. EvaluatePlanned picks the fixed, free or flexible
 * routine by the timetable's type. Each routine starts with Read, which fills the row's check-in
 * and check-out, and then works in seconds, where 0 stands for a missing time. KeepWhatIsKnown has
 * to run last, because it removes results those routines wrote.
 */
#include "attendance/DayEvaluation.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "attendance/DayMath.h"
#include "core/util/DateTimeUtil.h"
#include "platform/duilib/TranslateManager.h"

namespace orvo::attendance {

namespace {

constexpr int kFreeType = 1;
constexpr int kFlexibleType = 2;
// A schedule of this type is worked even on a holiday: EndsEarly ignores the holiday flag for it
// and EvaluateDay does not ask the source.
constexpr int kTemporarySchedule = 1;

// A re-check time ("%Y-%m-%d %H:%M") as a check-in or check-out text.
CString WithSeconds(const CString& reCheck) { return reCheck.IsEmpty() ? CString() : reCheck + L":00"; }

// The day's leaves clipped to from .. to, in list order, with the earliest
// start and the latest end (0 without leave).
struct ClippedLeaves {
  Spans spans;
  int64_t earliestStart = 0;
  int64_t latestEnd = 0;
};

ClippedLeaves Clip(const std::vector<LeaveSpan>& leaves, int64_t from, int64_t to) {
  ClippedLeaves out;
  for (const LeaveSpan& leave : leaves) {
    Span s{SecondsOf(leave.StartTime), SecondsOf(leave.EndTime)};
    // Clipping also keeps an early leave countable. MinuteMap::MarkSpan drops a span that begins
    // in a minute before the map's base, and the leave maps start where this window starts. A
    // leave from 08:00 in a period from 09:00 becomes one from 09:00 and is marked from slot 0.
    if (s.start < from) s.start = from;
    if (s.end > to) s.end = to;
    out.spans.push_back(s);
    out.earliestStart = MinNonZero(out.earliestStart, s.start);
    out.latestEnd = MaxNonZero(out.latestEnd, s.end);
  }
  return out;
}

CString LeaveTypes(const std::vector<LeaveSpan>& leaves, const TranslateText& translate) {
  std::vector<CString> names;
  names.reserve(leaves.size());
  for (const LeaveSpan& leave : leaves) names.push_back(leave.TypeName);
  return JoinTypeNames(names, L";", translate);
}

// The day's punches and re-checks in seconds and its leaves clipped to
// from .. to.
struct Readings {
  // The evaluators unpack this struct with structured bindings, which go by position. The first
  // four fields have the same type, so reordering them would swap values without a compile error.
  int64_t firstPunch = 0;
  int64_t lastPunch = 0;
  int64_t reCheckIn = 0;
  int64_t reCheckOut = 0;
  ClippedLeaves leaves;
};

// The readings of the inputs; the row's check-in and check-out texts are the
// punches merged with the re-checks.
Readings Read(DailyStatisticsInfo& row, const DayInputs& inputs, int64_t from, int64_t to) {
  Readings r;
  r.firstPunch = SecondsOf(inputs.firstPunch);
  r.lastPunch = SecondsOf(inputs.lastPunch);
  r.leaves = Clip(inputs.leaves, from, to);
  r.reCheckIn = SecondsOf(inputs.reCheckIn);
  r.reCheckOut = SecondsOf(inputs.reCheckOut);
  row.CheckIn = inputs.firstPunch;
  row.CheckOut = inputs.lastPunch;
  // Both texts must hold the punches before this call, which merges in place. The numeric fields
  // of the result stay unmerged.
  MergeReCheck(row.CheckIn, row.CheckOut, WithSeconds(inputs.reCheckIn), WithSeconds(inputs.reCheckOut));
  return r;
}

int StatusBits(int64_t leave, int64_t absent, int64_t late, int64_t early) {
  int status = 0;
  // Each bit follows from its own duration, so one day can be late, left early, partly absent and
  // partly on leave at once.
  if (absent > 0) status |= kDailyAbsent;
  if (early > 0) status |= kDailyLeaveEarly;
  if (late > 0) status |= kDailyLate;
  if (leave > 0) status |= kDailyAskForLeave;
  return status;
}

void EvaluateFixed(DailyStatisticsInfo& row, const DayPlan& plan, const DayInputs& inputs,
                   const TranslateText& translate) {
  const int64_t workStart = plan.workStart.time;
  const int64_t workEnd = plan.workEnd.time;
  const auto [firstPunch, lastPunch, reCheckIn, reCheckOut, leaves] = Read(row, inputs, workStart, workEnd);

  // The net length of the period caps the leave: 09:00 to 18:00 with a break from 12:00 to 13:00
  // gives 8 hours, so a leave over the whole day counts as 8 hours, not 9.
  const int64_t period = workEnd - workStart - BreakOverlap(plan, workStart, workEnd);
  int64_t leave = LeaveSeconds(plan, workStart, leaves.spans);
  if (leave > period) leave = period;
  row.AskForLeave = SecondsToHHMM(leave);
  row.LeaveType = LeaveTypes(inputs.leaves, translate);

  // The raw last punch counts here, not the merged check-out.
  const int64_t in = MinNonZero(firstPunch, reCheckIn);
  // Two check-outs are needed. For presence, a person who goes on leave without punching stays
  // until the leave starts; for early leave and absence, the leave's end counts as the check-out.
  // With a single punch at 09:00 and leave from 14:00 to 18:00, out1 is 14:00 and out2 is 18:00,
  // so attendance is 5 hours and no early leave results.
  const int64_t out1 = MaxNonZero3(lastPunch, reCheckOut, leaves.earliestStart);
  const int64_t out2 = MaxNonZero(lastPunch, MaxNonZero(reCheckOut, leaves.latestEnd));
  // Only overtime uses this check-in, which leave can move earlier, so that its stretch runs over
  // leave at both ends.
  const int64_t in2 = MinNonZero(firstPunch, MinNonZero(reCheckIn, leaves.earliestStart));

  row.Attendance = SecondsToHHMM(AttendanceSeconds(in, out1, leaves.spans));
  const int64_t late = LateSeconds(plan, in, leaves.spans);
  row.Late = SecondsToHHMM(late);
  const int64_t early = LeaveEarlySeconds(plan, in, out2, leaves.spans);
  row.LeaveEarly = SecondsToHHMM(early);
  row.Work = SecondsToHHMM(WorkSeconds(plan, in, out1, leaves.spans));
  const int64_t absent = AbsentSeconds(plan, workStart, workEnd, in, out2, leaves.spans);
  row.Absent = SecondsToHHMM(absent);
  row.Overtime = SecondsToHHMM(OvertimeSeconds(plan, workStart, workEnd, in2, out2));
  // The bits are added to the Status the row came with, whereas the holiday, break and not-begun
  // results replace it.
  row.Status |= StatusBits(leave, absent, late, early);
}

void EvaluateFree(DailyStatisticsInfo& row, const DayPlan& plan, const DayWindows& windows, const DayInputs& inputs,
                  const TranslateText& translate) {
  const int64_t windowStart = SecondsOf(windows.leaveFrom);
  const auto [firstPunch, lastPunch, reCheckIn, reCheckOut, leaves] =
      Read(row, inputs, windowStart, SecondsOf(windows.leaveTo));

  // A free period has no set start or end, so only the amount of time is judged: late, early leave
  // and overtime stay empty and their bits are never set here.
  const int64_t required = HHMMToSeconds(plan.timetable->WorkPerDay);
  row.Late = CString();
  row.LeaveEarly = CString();
  row.Overtime = CString();
  int64_t leave = CoveredSecondsOfDay(windowStart, leaves.spans);
  if (leave > required) leave = required;
  row.AskForLeave = SecondsToHHMM(leave);
  row.LeaveType = LeaveTypes(inputs.leaves, translate);

  const int64_t in = MinNonZero(firstPunch, reCheckIn);
  const int64_t out = MaxNonZero(lastPunch, reCheckOut);
  row.Attendance = SecondsToHHMM(AttendanceSeconds(in, out, leaves.spans));
  const int64_t work = WorkSeconds(plan, in, out, leaves.spans);
  row.Work = SecondsToHHMM(work);
  // Work and leave together fill the required time: with 8 hours required, 5 worked and 2 on
  // leave, 1 hour is absent. The floor of 0 covers days on which both add up to more than
  // required.
  const int64_t absent = std::max<int64_t>(0, required - work - leave);
  row.Absent = SecondsToHHMM(absent);
  row.Status |= StatusBits(leave, absent, 0, 0);
}

void EvaluateFlexible(DailyStatisticsInfo& row, const DayPlan& plan, const DayWindows& windows, const DayInputs& inputs,
                      const TranslateText& translate) {
  const int64_t workStart = plan.workStart.time;
  const int64_t workEnd = plan.workEnd.time;
  // Read has to come before lastOut is taken, because it is what writes the merged text into
  // row.CheckOut.
  const auto [firstPunch, lastPunch, reCheckIn, reCheckOut, leaves] =
      Read(row, inputs, SecondsOf(windows.leaveFrom), SecondsOf(windows.leaveTo));
  // Here the merged check-out counts, not the last punch: a single punch
  // leaves it empty.
  const int64_t lastOut = SecondsOf(row.CheckOut);

  const int64_t period = workEnd - workStart - BreakOverlap(plan, workStart, workEnd);
  const int64_t in = MinNonZero(firstPunch, reCheckIn);
  // The arrival is passed because it shifts the working day, and with it the part of the leave
  // that counts.
  int64_t leave = FlexibleLeaveSeconds(plan, plan.workStart, plan.workEnd, in, leaves.spans);
  if (leave > period) leave = period;
  row.AskForLeave = SecondsToHHMM(leave);
  row.LeaveType = LeaveTypes(inputs.leaves, translate);

  const int64_t out1 = MaxNonZero3(lastOut, reCheckOut, leaves.earliestStart);
  row.Attendance = SecondsToHHMM(AttendanceSeconds(in, out1, leaves.spans));
  const int64_t late = LateSeconds(plan, in, leaves.spans);
  row.Late = SecondsToHHMM(late);
  const int64_t out2 = MaxNonZero(lastOut, MaxNonZero(reCheckOut, leaves.latestEnd));
  const int64_t early = LeaveEarlySeconds(plan, in, out2, leaves.spans);
  row.LeaveEarly = SecondsToHHMM(early);
  row.Work = SecondsToHHMM(FlexibleWorkSeconds(plan, in, out1, leaves.spans));
  const int64_t absent = FlexibleAbsentSeconds(plan, plan.workStart, plan.workEnd, in, out2, leaves.spans);
  row.Absent = SecondsToHHMM(absent);
  // Leave does not stand in for a check-out here, unlike in EvaluateFixed: without a punch or
  // re-check to end the day there is no overtime.
  row.Overtime = SecondsToHHMM(FlexibleOvertimeSeconds(plan, in, MaxNonZero(lastOut, reCheckOut), leaves.spans));
  row.Status |= StatusBits(leave, absent, late, early);
}

DayWindows WindowsOfPlan(const DayPlan& plan) {
  const TimeTableInfo& tt = *plan.timetable;
  DayWindows w;
  if (tt.Type == kFreeType) {
    w.punchFrom = plan.date + L" " + tt.ValidCheckTime;
    // The window runs for a day from the check time, and leaves and re-checks share it because
    // there is no work period to take instead.
    w.punchTo = GetNextDay(w.punchFrom);
    w.leaveFrom = w.punchFrom;
    w.leaveTo = w.punchTo;
    return w;
  }
  w.punchFrom = plan.checkStartText;
  w.punchTo = plan.checkEndText;
  w.leaveFrom = plan.workStartText;
  w.leaveTo = plan.workEndText;
  if (tt.Type == kFlexibleType) {
    // With a period from 09:00 to 18:00, 30 minutes allowed before and 60 after, leaves and
    // re-checks are looked for from 08:30 to 19:00. Without an allowance, that end stays at the
    // plan's own text.
    if (tt.AllowPreFlexibleMinutes > 0)
      w.leaveFrom = MinuteText(MovedMinutes(plan.workStart, -tt.AllowPreFlexibleMinutes));
    if (tt.AllowAfterFlexibleMinutes > 0)
      w.leaveTo = MinuteText(MovedMinutes(plan.workEnd, tt.AllowAfterFlexibleMinutes));
  }
  return w;
}

void EvaluatePlanned(DailyStatisticsInfo& row, const DayPlan& plan, const DayWindows& windows, const DayInputs& inputs,
                     const TranslateText& translate) {
  switch (plan.timetable->Type) {
    case kFreeType:
      EvaluateFree(row, plan, windows, inputs, translate);
      break;
    case kFlexibleType:
      EvaluateFlexible(row, plan, windows, inputs, translate);
      break;
    // Any type value other than free and flexible lands here.
    default:
      EvaluateFixed(row, plan, inputs, translate);
      break;
  }
}

// Reads the inputs of the day's windows from the source and evaluates it.
void EvaluateWindows(DailyStatisticsInfo& row, const DayPlan& plan, const DayWindows& windows,
                     const PunchBounds& punches, IDaySource& source, const TranslateText& translate) {
  DayInputs inputs;
  // Punches are looked up within the punch bounds, but leaves and re-checks within the leave
  // window, so a re-check outside that window has no effect even while punches still count.
  inputs.firstPunch = source.FirstPunch(row.PerID, punches);
  inputs.lastPunch = source.LastPunch(row.PerID, punches);
  source.Leaves(row.PerID, windows.leaveFrom, windows.leaveTo, &inputs.leaves);
  inputs.reCheckIn = source.FirstReCheckIn(row.PerID, windows.leaveFrom, windows.leaveTo);
  inputs.reCheckOut = source.LastReCheckOut(row.PerID, windows.leaveFrom, windows.leaveTo);
  EvaluatePlanned(row, plan, windows, inputs, translate);
}

// A day under way: what cannot be told before its punch window closes is
// left out.
void KeepWhatIsKnown(DailyStatisticsInfo& row) {
  row.Absent = CString();
  row.LeaveEarly = CString();
  // Text and bit go together, so the row never shows an early leave or absence in one and not in
  // the other. Late and leave bits stay.
  row.Status &= ~(kDailyAbsent | kDailyLeaveEarly);
  row.Status |= kDailyInProgress;
}

// The whole values that end the evaluation; false when the day is to be
// evaluated.
bool EndsEarly(DailyStatisticsInfo& row, int scheduleType, bool holiday) {
  // The holiday test comes first, so a holiday that also lacks a period is reported as a holiday.
  if (holiday && scheduleType != kTemporarySchedule) {
    row.Status = kDailyHoliday;
    return true;
  }
  if (row.TimeTableID == 0) {
    row.Status = kDailyBreak;
    return true;
  }
  return false;
}

}  // namespace

// The plan keeps a pointer to the timetable, but it is used up within this expression; the result
// holds only texts.
DayWindows WindowsOfDay(const CString& date, const TimeTableInfo& timetable) {
  return WindowsOfPlan(PlanDay(date, timetable));
}

PunchBounds PunchBoundsOf(const CString& from, const CString& to) {
  PunchBounds bounds{from, to};
  int64_t civil = 0;
  if (from.GetLength() == 16 && DateTimeTextToCivilSeconds(from, &civil)) bounds.first = from + L":00";
  // The end minute is excluded by stepping back one second: 18:00 gives 17:59:59, and 00:00 gives
  // 23:59:59 of the day before, which is why the step is made in seconds and not on the text.
  if (to.GetLength() == 16 && DateTimeTextToCivilSeconds(to, &civil)) bounds.last = CivilSecondsToText(civil - 1, 19);
  return bounds;
}

CString TranslateUiText(const CString& english) { return CTranslateManager::GetText(english.GetString()); }

CString CurrentMoment() {
  const time_t now = std::time(nullptr);
  tm local{};
  // An empty result makes DayOver true and DayNotBegun false, so without a readable clock each day
  // is evaluated as finished.
  if (!localtime_r(&now, &local)) return CString();
  CString text;
  text.Format(L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
              local.tm_min, local.tm_sec);
  return text;
}

bool DayNotBegun(const CString& date, const PunchBounds& bounds, const CString& asOf) {
  if (asOf.IsEmpty()) return false;
  // Zero-padded texts from year to second sort in time order, so they can be compared directly.
  // The date test matters when the check window opens the evening before: for a shift at 00:30
  // with checks from 23:00, the day has still not begun at 23:45.
  return asOf.Left(10) < date || asOf < bounds.first;
}

// The comparison is strict because a punch in the last second of the window still counts: with a
// last second of 17:59:59 the day is over from 18:00:00.
bool DayOver(const PunchBounds& bounds, const CString& asOf) { return asOf.IsEmpty() || bounds.last < asOf; }

CString JoinTypeNames(const std::vector<CString>& names, const CString& separator, const TranslateText& translate) {
  // The set both drops repeated names and orders them before translation, so the order does not
  // change with the language.
  const std::set<CString> sorted(names.begin(), names.end());
  CString joined;
  for (const CString& name : sorted) {
    if (!joined.IsEmpty()) joined += separator;
    // An empty function is allowed and leaves the names untranslated; calling it would throw.
    joined += translate ? translate(name) : name;
  }
  return joined;
}

void EvaluateDayInputs(DailyStatisticsInfo& row, const TimeTableInfo& timetable, int scheduleType,
                       const DayInputs& inputs, const TranslateText& translate, const CString& asOf) {
  if (EndsEarly(row, scheduleType, inputs.holiday)) return;
  const DayPlan plan = PlanDay(row.AttendanceDate, timetable);
  const DayWindows windows = WindowsOfPlan(plan);
  const PunchBounds punches = PunchBoundsOf(windows.punchFrom, windows.punchTo);
  if (DayNotBegun(row.AttendanceDate, punches, asOf)) {
    row.Status = kDailyInProgress;
    return;
  }
  EvaluatePlanned(row, plan, windows, inputs, translate);
  // The day is evaluated in full first and then trimmed, so what is already certain, such as
  // lateness, is kept.
  if (!DayOver(punches, asOf)) KeepWhatIsKnown(row);
}

void EvaluateDay(DailyStatisticsInfo& row, const TimeTableInfo& timetable, int scheduleType, IDaySource& source,
                 const TranslateText& translate, const CString& asOf) {
  // The source is asked about a holiday only where the answer can change the result.
  const bool holiday = scheduleType != kTemporarySchedule && source.IsHoliday(row.AttendanceDate);
  if (EndsEarly(row, scheduleType, holiday)) return;
  const DayPlan plan = PlanDay(row.AttendanceDate, timetable);
  const DayWindows windows = WindowsOfPlan(plan);
  const PunchBounds punches = PunchBoundsOf(windows.punchFrom, windows.punchTo);
  if (DayNotBegun(row.AttendanceDate, punches, asOf)) {
    row.Status = kDailyInProgress;
    return;
  }
  EvaluateWindows(row, plan, windows, punches, source, translate);
  if (!DayOver(punches, asOf)) KeepWhatIsKnown(row);
}

// Does not test for a holiday, a missing period or the current moment, so the caller must have
// ruled these out. Absence and early leave are filled in even if the punch window is still open.
void EvaluatePeriod(DailyStatisticsInfo& row, const TimeTableInfo& timetable, IDaySource& source,
                    const TranslateText& translate) {
  const DayPlan plan = PlanDay(row.AttendanceDate, timetable);
  const DayWindows windows = WindowsOfPlan(plan);
  EvaluateWindows(row, plan, windows, PunchBoundsOf(windows.punchFrom, windows.punchTo), source, translate);
}

}  // namespace orvo::attendance
