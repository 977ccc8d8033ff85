/*
 * Computes the attendance, work, lateness, early leave, leave, absence and overtime of a
 * person-day in seconds. PlanDay comes first: it turns the timetable's clock texts into dated
 * times, which the other functions receive as a DayPlan. Some results subtract sorted and merged
 * spans from a stretch of time; others use a MinuteMap, with one slot per minute from a base, so
 * that overlapping leave, break and presence count once. Punches are cut to the minute before they
 * are compared, and 0 stands for a missing time. For flexible days, BuildArrivalMap gives the
 * shift of the working day on which its start, end and absence rest.
 */
#include "attendance/DayMath.h"

#include <algorithm>

#include "core/util/DateTimeUtil.h"

namespace orvo::attendance {

namespace {

constexpr int kFixedType = 0;
constexpr int kFreeType = 1;
constexpr int kFlexibleType = 2;

// Both spans well formed and meeting (touching ends count).
bool Meet(int64_t a, int64_t b, int64_t c, int64_t d) { return GetIntervalIntersection(a, b, c, d); }

// Reduces `total` by the parts of the spans that lie within in .. out.
int64_t LessOverlaps(int64_t total, int64_t in, int64_t out, const Spans& spans) {
  // The spans must not overlap each other, or their common part would be taken off twice; callers
  // run SortMerge or WithBreak first. The result can be negative, and callers raise it to 0.
  for (const Span& s : spans) {
    if (out < s.start || s.end < in) continue;
    total -= std::max<int64_t>(0, std::min(s.end, out) - std::max(s.start, in));
  }
  return total;
}

int64_t PreMinutes(const DayPlan& plan) { return plan.timetable->AllowPreFlexibleMinutes; }
int64_t AfterMinutes(const DayPlan& plan) { return plan.timetable->AllowAfterFlexibleMinutes; }

// A time strictly inside one of the spans moves to that span's start (or
// end); the first such span counts.
int64_t OutOfSpans(const Spans& spans, int64_t t, bool toStart) {
  for (const Span& s : spans) {
    // Both comparisons are strict, so a time exactly on a span's edge stays where it is.
    if (s.start < t && t < s.end) return toStart ? s.start : s.end;
  }
  return t;
}

// A check-in or check-out inside the break counts as the break's end or
// start; false when both lie inside it (no time outside the break).
bool OutOfBreak(const DayPlan& plan, int64_t* in, int64_t* out) {
  if (!plan.hasBreak) return true;
  const auto inside = [&](int64_t t) { return plan.breakStart < t && t < plan.breakEnd; };
  // Must be tested before either value is moved. With a break from 12:00 to 13:00, a check-in at
  // 12:20 becomes 13:00 and a check-out at 12:40 becomes 12:00, which together would run
  // backwards.
  if (inside(*in) && inside(*out)) return false;
  if (inside(*in)) *in = plan.breakEnd;
  if (inside(*out)) *out = plan.breakStart;
  return true;
}

// Presence from the later of check-in and the map's base up to check-out.
void MarkPresence(MinuteMap& map, int64_t base, int64_t in, int64_t out) {
  // A check-in before the base fills from slot 0, and a check-out at or before the base gives an
  // end of 0, so nothing is marked.
  const int64_t first = in > base ? (in - base) / 60 : 0;
  const int64_t end = out > base ? std::min((out - base) / 60, map.size()) : 0;
  map.Fill(first, end, 1);
}

// The map of a flexible day from its earliest allowed start: leaves and the
// break marked; `arrival` is K (minutes from that start to the arrival) and
// `covered` c (the marked minutes before it).
struct ArrivalMap {
  LocalInstant earliestStart;
  MinuteMap map{0};
  int64_t arrival = 0;
  int64_t covered = 0;
};

ArrivalMap BuildArrivalMap(const DayPlan& plan, int64_t in, const Spans& spans) {
  ArrivalMap a;
  a.earliestStart = MovedMinutes(plan.workStart, -PreMinutes(plan));
  a.map = MinuteMap(a.earliestStart.time, FlexibleMapSlots(plan, plan.workStart.time, plan.workEnd.time));
  for (const Span& s : spans) a.map.MarkSpan(s.start, s.end, 1);
  // Leave and break share the mark, so a minute covered by both is counted once in `covered`.
  if (plan.hasBreak) a.map.MarkSpan(plan.breakStart, plan.breakEnd, 1);
  // The offset is relative to the regular start and can be negative; adding the minutes allowed
  // before it makes it a slot number. With a start at 09:00 and 30 minutes allowed before, an
  // arrival at 09:20 is slot 50.
  a.arrival = ArrivalOffsetMinutes(plan, in) + PreMinutes(plan);
  a.covered = a.map.Count(0, a.arrival, true);
  return a;
}

// K': the arrival moved earlier by the leave and break minutes before it.
int64_t ShiftedArrival(const ArrivalMap& a) { return std::max<int64_t>(0, a.arrival - a.covered); }

}  // namespace

LocalInstant InstantOf(const CString& text) {
  LocalInstant at;
  // A fresh value is returned on failure so that nothing half-written in `at` gets out; callers
  // recognise a missing time by `valid` or by a time of 0.
  if (!DateTimeTextToCivilSeconds(text, &at.civil)) return LocalInstant{};
  at.time = CivilSecondsToTime(at.civil);
  at.valid = true;
  return at;
}

int64_t SecondsOf(const CString& text) { return InstantOf(text).time; }

LocalInstant MovedMinutes(const LocalInstant& at, int64_t minutes) {
  if (!at.valid) return at;
  LocalInstant moved;
  // The move is made on the civil value and converted afterwards, so 09:00 less 30 minutes is
  // 08:30 on the clock, whatever offset the conversion applies.
  moved.civil = at.civil + minutes * 60;
  moved.time = CivilSecondsToTime(moved.civil);
  moved.valid = true;
  return moved;
}

CString MinuteText(const LocalInstant& at) { return at.valid ? CivilSecondsToText(at.civil, 16) : CString(); }

int64_t MinutesBetween(int64_t later, int64_t earlier) {
  // A missing time gives -1, which MarkSpan rejects and Count treats as an empty range. A later
  // time that lies before the earlier one is negative too.
  if (later == 0 || earlier == 0) return -1;
  // Both times are cut first, so clock minutes are counted and not elapsed ones: 09:00:50 to
  // 09:01:10 is 1 minute.
  return (CutToMinute(later) - CutToMinute(earlier)) / 60;
}

DayPlan PlanDay(const CString& date, const TimeTableInfo& timetable) {
  DayPlan plan;
  plan.date = date;
  // The plan only borrows the timetable, which must outlive it and its copies.
  plan.timetable = &timetable;
  const CString nextDay = GetNextDay(date);
  // The clock texts are compared as texts, which needs them zero-padded. A start of 22:00 and an
  // end of 06:00 make the period end on the next day.
  const bool overnight = timetable.StartWorkTime > timetable.EndWorkTime;
  plan.workStartText = date + L" " + timetable.StartWorkTime;
  plan.workEndText = (overnight ? nextDay : date) + L" " + timetable.EndWorkTime;
  // A check window that opens at a later clock time than work starts must have opened the day
  // before: checks from 23:00 for a start at 00:30.
  plan.checkStartText = (timetable.StartWorkTime < timetable.ValidCheckTimeStart ? GetPrevDay(date) : date) + L" " +
                        timetable.ValidCheckTimeStart;
  // Likewise, a window closing at 01:00 for work ending at 23:00 closes on the next day.
  plan.checkEndText = (overnight || timetable.EndWorkTime > timetable.ValidCheckTimeEnd ? nextDay : date) + L" " +
                      timetable.ValidCheckTimeEnd;
  plan.workStart = InstantOf(plan.workStartText);
  plan.workEnd = InstantOf(plan.workEndText);
  if (timetable.AutoDeductBreakTime) {
    // In a shift from 22:00 to 06:00, a break at 02:00 belongs to the next day and one at 23:30 to
    // the first. A break that itself crosses midnight ends one day after its start.
    const CString breakDay = overnight && timetable.BreakTimeStart < timetable.StartWorkTime ? nextDay : date;
    plan.breakStartText = breakDay + L" " + timetable.BreakTimeStart;
    plan.breakEndText = (timetable.BreakTimeEnd < timetable.BreakTimeStart ? GetNextDay(breakDay) : breakDay) + L" " +
                        timetable.BreakTimeEnd;
    plan.breakStart = SecondsOf(plan.breakStartText);
    plan.breakEnd = SecondsOf(plan.breakEndText);
    // With either end unreadable the day is treated as having no break, so later code can use both
    // ends without testing them.
    plan.hasBreak = plan.breakStart != 0 && plan.breakEnd != 0;
  }
  return plan;
}

void MergeReCheck(CString& checkIn, CString& checkOut, const CString& reCheckIn, const CString& reCheckOut) {
  // Equal texts mean a single punch, or none at all. Without a re-check it counts as a check-in
  // only. With a re-check it stays on both sides and is merged below: one punch at 09:00 and a
  // re-check-out at 18:00 give 09:00 to 18:00.
  if (reCheckIn.IsEmpty() && reCheckOut.IsEmpty() && checkIn == checkOut) {
    checkOut = CString();
    return;
  }
  // A re-check can only widen the day: it replaces a check-in that is missing or later, and below
  // a check-out that is missing or earlier.
  if (!reCheckIn.IsEmpty() && (checkIn.IsEmpty() || SecondsOf(reCheckIn) < SecondsOf(checkIn))) checkIn = reCheckIn;
  if (!reCheckOut.IsEmpty() && (checkOut.IsEmpty() || SecondsOf(reCheckOut) > SecondsOf(checkOut))) {
    checkOut = reCheckOut;
  }
}

// ------------------------------------------------------------- minute map

void MinuteMap::MarkSpan(int64_t from, int64_t to, uint8_t value) {
  const int64_t first = MinutesBetween(from, base_);
  const int64_t end = MinutesBetween(to, base_);
  // A span that begins before the base is left out whole, not cut, so callers clip leaves to the
  // base beforehand.
  if (first < 0 || end < 0) return;
  Fill(first, end, value);
}

void MinuteMap::Fill(int64_t first, int64_t end, uint8_t value) {
  first = std::max<int64_t>(first, 0);
  // The range is limited to the map, so callers may pass slots beyond its end; an empty or
  // reversed range marks nothing.
  end = std::min(end, size_);
  for (int64_t i = first; i < end; ++i) slots_[static_cast<size_t>(i)] = value;
}

int64_t MinuteMap::Count(int64_t first, int64_t end, bool marked) const {
  first = std::max<int64_t>(first, 0);
  end = std::min(end, size_);
  if (end <= first) return 0;
  // Clear slots are counted and marked ones derived from them, so any non-zero value counts as
  // marked.
  const int64_t clear = std::count(slots_.begin() + first, slots_.begin() + end, 0);
  return marked ? end - first - clear : clear;
}

// ------------------------------------------------------------------ spans

void SortMerge(Spans& spans) {
  if (spans.size() < 2) return;
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  Spans merged;
  Span current = spans.front();
  for (size_t i = 1; i < spans.size(); ++i) {
    const Span& next = spans[i];
    // Spans that overlap, touch or lie one second apart become one: an end at 12:00:00 joins a
    // start at 12:00:01.
    if (current.end + 1 < next.start) {
      merged.push_back(current);
      current = next;
    } else {
      // The larger end is kept because a span can lie inside the one before: 10:00 to 14:00
      // followed by 11:00 to 12:00 must still end at 14:00.
      current.end = std::max(current.end, next.end);
    }
  }
  merged.push_back(current);
  spans = std::move(merged);
}

Spans WithBreak(const DayPlan& plan, Spans spans) {
  if (plan.hasBreak) spans.push_back({plan.breakStart, plan.breakEnd});
  SortMerge(spans);
  return spans;
}

int64_t BreakOverlap(const DayPlan& plan, int64_t from, int64_t to) {
  if (!plan.hasBreak || from == 0 || to == 0) return 0;
  int64_t low = 0;
  int64_t high = 0;
  // Only the shared part counts: a break from 12:00 to 13:00 in a period ending at 12:30 gives
  // 1800 seconds.
  if (!GetIntervalIntersection(plan.breakStart, plan.breakEnd, from, to, &low, &high)) return 0;
  return high - low;
}

int64_t CoveredSecondsOfDay(int64_t base, const Spans& spans) {
  MinuteMap map(base);
  for (const Span& s : spans) map.MarkSpan(s.start, s.end, 1);
  return map.Count(0, map.size(), true) * 60;
}

// ---------------------------------------------------- fixed and shared

int64_t AttendanceSeconds(int64_t in, int64_t out, Spans spans) {
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  out = CutToMinute(out);
  // Without merging, leaves from 10:00 to 12:00 and 11:00 to 13:00 would take 4 hours off the day
  // instead of 3.
  SortMerge(spans);
  return std::max<int64_t>(0, LessOverlaps(out - in, in, out, spans));
}

int64_t WorkSeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans) {
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  out = CutToMinute(out);
  const TimeTableInfo& tt = *plan.timetable;
  if (tt.Type == kFixedType) {
    // Only a fixed period takes its break off here; for the other types, just the leaves are
    // deducted.
    spans = WithBreak(plan, std::move(spans));
  } else {
    SortMerge(spans);
  }
  int64_t start = in;
  int64_t end = out;
  if (tt.Type == kFixedType) {
    start = std::max(in, plan.workStart.time);
    end = std::min(out, plan.workEnd.time);
  }
  const int64_t total = std::max<int64_t>(0, LessOverlaps(end - start, in, out, spans));
  // Work in a free period is capped at the required hours, so staying longer adds nothing.
  return tt.Type == kFreeType ? std::min(total, HHMMToSeconds(tt.WorkPerDay)) : total;
}

int64_t ExpectedStart(const DayPlan& plan, const Spans& merged) {
  int64_t x = plan.workStart.time;
  if (plan.timetable->Type == kFlexibleType && AfterMinutes(plan) > 0) {
    // A flexible day is late only after the latest allowed start: 09:00 with 60 minutes allowed
    // after it gives 10:00.
    x = MovedMinutes(plan.workStart, AfterMinutes(plan)).time;
  }
  for (const Span& s : merged) {
    // If leave covers the expected start, work is due when the leave ends. One span is enough to
    // look at because they are merged: leave from 09:00 to 12:00 and a break to 13:00 form one
    // span ending at 13:00.
    if (s.start <= x && x <= s.end) return s.end;
  }
  return x;
}

int64_t ExpectedEnd(const DayPlan& plan, int64_t in, const Spans& merged) {
  int64_t x = plan.workEnd.time;
  if (plan.timetable->Type == kFlexibleType) {
    const int64_t pre = PreMinutes(plan);
    // The end moves with the arrival. For 09:00 to 18:00 with 30 minutes allowed before, an
    // arrival at 08:45 has an offset of -15; with nothing covered before it the shift is max(0,
    // -15 + 30) - 30 = -15, and the day ends at 17:45.
    const int64_t shift =
        std::max<int64_t>(0, ArrivalOffsetMinutes(plan, in) + pre - CoveredMinutesBeforeArrival(plan, in, merged)) -
        pre;
    x = MovedMinutes(plan.workEnd, shift).time;
  }
  for (auto s = merged.rbegin(); s != merged.rend(); ++s) {
    if (s->start <= x && x <= s->end) return s->start;
  }
  return x;
}

int64_t LateSeconds(const DayPlan& plan, int64_t in, Spans spans) {
  // The break has to be merged in before the check-in is moved, so that an arrival during leave or
  // break goes back to the start of the whole covered stretch and is not late.
  spans = WithBreak(plan, std::move(spans));
  in = OutOfSpans(spans, CutToMinute(in), true);
  const TimeTableInfo& tt = *plan.timetable;
  if (tt.Type == kFixedType) {
    const int64_t start = plan.workStart.time;
    // The allowance is a threshold and not a deduction: with 10 minutes allowed, arriving 10
    // minutes late gives 0, but 20 minutes late gives the full 20.
    if (start < 1 || in < 1 || in - start <= tt.AllowLateMinutes * 60LL) return 0;
  }
  return std::max<int64_t>(0, in - ExpectedStart(plan, spans));
}

int64_t LeaveEarlySeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans) {
  // With a missing check-in or check-out no early leave is reported; the absence functions account
  // for the time instead.
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  spans = WithBreak(plan, std::move(spans));
  out = OutOfSpans(spans, CutToMinute(out), false);
  const TimeTableInfo& tt = *plan.timetable;
  if (tt.Type == kFixedType) {
    const int64_t end = plan.workEnd.time;
    // As with lateness, going beyond the allowance counts the whole gap.
    if (end < 1 || out < 1 || end - out <= tt.AllowEarlyLeaveMinutes * 60LL) return 0;
  }
  return std::max<int64_t>(0, ExpectedEnd(plan, in, spans) - out);
}

int64_t LeaveSeconds(const DayPlan& plan, int64_t workStart, const Spans& spans) {
  MinuteMap map(workStart);
  for (const Span& s : spans) map.MarkSpan(s.start, s.end, 1);
  // The break is cleared after the leaves are marked, because break minutes are not leave: leave
  // from 11:00 to 14:00 over a break from 12:00 to 13:00 counts 2 hours.
  if (plan.hasBreak) map.MarkSpan(plan.breakStart, plan.breakEnd, 0);
  return map.Count(0, map.size(), true) * 60;
}

int64_t AbsentSeconds(const DayPlan& plan, int64_t workStart, int64_t workEnd, int64_t in, int64_t out,
                      const Spans& spans) {
  const TimeTableInfo& tt = *plan.timetable;
  in = CutToMinute(in);
  out = CutToMinute(out);
  // A check-in or check-out within its allowance is moved to the period's edge, so time forgiven
  // as lateness or early leave does not come back as absence.
  if (in > 0 && in > workStart && in - workStart <= tt.AllowLateMinutes * 60LL) in = workStart;
  if (workEnd > 0 && out < workEnd && workEnd - out <= tt.AllowEarlyLeaveMinutes * 60LL) out = workEnd;
  MinuteMap map(workStart);
  for (const Span& s : spans) map.MarkSpan(s.start, s.end, 1);
  if (plan.hasBreak) map.MarkSpan(plan.breakStart, plan.breakEnd, 1);
  if (in > 0 && out > 0 && Meet(in, out, workStart, workEnd)) MarkPresence(map, workStart, in, out);
  // What is neither leave, break nor presence is absence. For 09:00 to 18:00 with a break from
  // 12:00 to 13:00 and presence from 09:00 to 15:00, slots 360 to 539 stay clear, which is 3
  // hours.
  return map.Count(0, MinutesBetween(workEnd, workStart), false) * 60;
}

int64_t OvertimeSeconds(const DayPlan& plan, int64_t workStart, int64_t workEnd, int64_t in, int64_t out) {
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  out = CutToMinute(out);
  if (!OutOfBreak(plan, &in, &out)) return 0;
  if (Meet(in, out, workStart, workEnd)) {
    // Time on either side of the period counts: 08:30 to 19:00 around 09:00 to 18:00 gives 30 + 60
    // minutes. A stretch that does not meet the period at all is overtime as a whole.
    return std::max<int64_t>(0, workStart - in) + std::max<int64_t>(0, out - workEnd);
  }
  return std::max<int64_t>(0, out - in);
}

// -------------------------------------------------------------- flexible

int64_t FlexibleMapSlots(const DayPlan& plan, int64_t workStart, int64_t workEnd) {
  const int64_t length = std::max<int64_t>(0, MinutesBetween(workEnd, workStart));
  const int64_t reach = length + std::max<int64_t>(0, PreMinutes(plan)) + std::max<int64_t>(0, AfterMinutes(plan));
  // The map must reach from the earliest start to the latest end, so long periods get more slots,
  // up to the limit.
  return std::clamp(reach, MinuteMap::kSlots, MinuteMap::kMaxSlots);
}

int ArrivalOffsetMinutes(const DayPlan& plan, int64_t in) {
  if (plan.timetable->Type != kFlexibleType) return 0;
  in = CutToMinute(in);
  const int64_t after = AfterMinutes(plan);
  // Without a check-in the day is taken to start at the latest allowed time.
  if (in <= 0) return static_cast<int>(after);
  const int64_t start = plan.workStart.time;
  // With 09:00, 30 minutes allowed before and 60 after, 08:45 gives -15, 08:00 gives -30 and 11:00
  // gives 60.
  if (in < start) return static_cast<int>(-std::min((start - in) / 60, PreMinutes(plan)));
  return static_cast<int>(std::min((in - start) / 60, after));
}

int CoveredMinutesBeforeArrival(const DayPlan& plan, int64_t in, const Spans& spans) {
  return static_cast<int>(BuildArrivalMap(plan, CutToMinute(in), spans).covered);
}

int64_t FlexibleStart(const DayPlan& plan, int64_t in, const Spans& spans) {
  const ArrivalMap a = BuildArrivalMap(plan, CutToMinute(in), spans);
  // Leave or break before the arrival counts as the start of the day. With an earliest start of
  // 08:30, an arrival at 09:20 (slot 50) and 20 covered minutes before it, the day starts at slot
  // 30, which is 09:00.
  return a.earliestStart.time + ShiftedArrival(a) * 60;
}

int64_t FlexibleEnd(const DayPlan& plan, int64_t in, const Spans& spans) {
  const ArrivalMap a = BuildArrivalMap(plan, CutToMinute(in), spans);
  // The same shift is applied to the earliest end, so the day keeps its length wherever it starts.
  return MovedMinutes(plan.workEnd, -PreMinutes(plan)).time + ShiftedArrival(a) * 60;
}

int64_t FlexibleLeaveSeconds(const DayPlan& plan, const LocalInstant& workStart, const LocalInstant& workEnd,
                             int64_t in, const Spans& spans) {
  in = CutToMinute(in);
  const int64_t pre = PreMinutes(plan);
  const int64_t earliestStart = MovedMinutes(workStart, -pre).time;
  const int64_t earliestEnd = MovedMinutes(workEnd, -pre).time;
  MinuteMap map(earliestStart, FlexibleMapSlots(plan, workStart.time, workEnd.time));
  for (const Span& s : spans) map.MarkSpan(s.start, s.end, 1);
  if (plan.hasBreak) map.MarkSpan(plan.breakStart, plan.breakEnd, 0);
  const int64_t arrival = ArrivalOffsetMinutes(plan, in) + pre;
  const int64_t length = MinutesBetween(earliestEnd, earliestStart);
  // Leave after the latest allowed end of the day does not count; of the
  // leave after the period's own length, only as many minutes count as the
  // leave before the arrival left uncounted.
  map.Fill(length + arrival, length + AfterMinutes(plan), 0);
  if (arrival > 0) {
    // The count starts with the leave before the arrival and stops at `arrival`: with an arrival
    // at slot 50 and 20 leave minutes before it, at most 30 leave minutes after the period's
    // length still count, and further ones are cleared.
    int64_t counted = map.Count(0, arrival, true);
    for (int64_t slot = length; slot < length + arrival && slot < map.size(); ++slot) {
      if (!map.IsMarked(slot)) continue;
      if (counted < arrival) {
        ++counted;
      } else {
        map.Set(slot, 0);
      }
    }
  }
  return map.Count(0, map.size(), true) * 60;
}

int64_t FlexibleWorkSeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans) {
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  out = CutToMinute(out);
  const int64_t workStart = plan.workStart.time;
  const int64_t workEnd = plan.workEnd.time;
  // Work never exceeds the period less the part of the break inside it.
  const int64_t cap = std::max<int64_t>(0, workEnd - workStart - BreakOverlap(plan, workStart, workEnd));
  spans = WithBreak(plan, std::move(spans));
  // Presence counts only between the earliest start and the latest end. For 09:00 to 18:00 with an
  // hour's break, 30 minutes allowed before and 60 after, staying from 08:30 to 19:00 leaves 9.5
  // hours, which the cap reduces to 8.
  const int64_t start = std::max(in, workStart - PreMinutes(plan) * 60);
  const int64_t end = std::min(out, workEnd + AfterMinutes(plan) * 60);
  return std::min(std::max<int64_t>(0, LessOverlaps(end - start, in, out, spans)), cap);
}

int64_t FlexibleAbsentSeconds(const DayPlan& plan, const LocalInstant& workStart, const LocalInstant& workEnd,
                              int64_t in, int64_t out, const Spans& spans) {
  in = CutToMinute(in);
  out = CutToMinute(out);
  DayPlan moved = plan;
  moved.workStart = workStart;
  moved.workEnd = workEnd;
  ArrivalMap a = BuildArrivalMap(moved, in, spans);
  // The leave and break minutes before the arrival count at the start of
  // the shifted day.
  for (int64_t slot = 0; slot < a.arrival && slot < a.map.size(); ++slot) {
    // With the arrival at slot 50 and 20 covered minutes, slots 0 to 29 are cleared and 30 to 49
    // marked. Counting below starts at slot 30, so the covered minutes fall inside the day
    // wherever they lay before.
    a.map.Set(slot, slot >= a.arrival - a.covered ? 1 : 0);
  }
  const int64_t shifted = ShiftedArrival(a);
  const int64_t base = a.earliestStart.time;
  const int64_t dayStart = base + shifted * 60;
  const int64_t dayEnd = MovedMinutes(workEnd, -PreMinutes(plan)).time + shifted * 60;
  if (in > 0 && out > 0 && Meet(in, out, dayStart, dayEnd)) MarkPresence(a.map, base, in, out);
  // Exactly one period length is counted from the shifted start. An arrival after the latest
  // allowed start leaves the slots in between clear, and they count as absence.
  return a.map.Count(shifted, shifted + (dayEnd - dayStart) / 60, false) * 60;
}

int64_t FlexibleOvertimeSeconds(const DayPlan& plan, int64_t in, int64_t out, const Spans& spans) {
  if (in < 1 || out < 1) return 0;
  in = CutToMinute(in);
  out = CutToMinute(out);
  // The times are moved out of the break before the day's start and end are worked out, since both
  // depend on the check-in.
  if (!OutOfBreak(plan, &in, &out)) return 0;
  const int64_t dayStart = FlexibleStart(plan, in, spans);
  const int64_t dayEnd = FlexibleEnd(plan, in, spans);
  if (Meet(dayStart, dayEnd, in, out)) {
    return std::max<int64_t>(0, dayStart - in) + std::max<int64_t>(0, out - dayEnd);
  }
  return std::max<int64_t>(0, out - in);
}

}  // namespace orvo::attendance
