#pragma once
// The arithmetic of one person-day, in seconds: the instants of a period on a
// date, the day's leave and break spans, and the durations computed from a
// check-in and check-out. Pure functions: no database, no toolkit.
//
// Instants are seconds since 1970 of local wall-clock times (0: none), as
// DateTimeStringToTime gives them; every text is read once, where a day is
// planned or a punch arrives. A minute map holds one-minute slots from its
// base: 1440 for the maps of a fixed day, and for those of a flexible timed
// day as many as its shifted period can reach (its length plus the allowed
// minutes before and after, at most 2880); marks that would fall beyond a
// map are dropped and counts cover only the slots that exist.
#include <array>
#include <cstdint>
#include <vector>

#include "data/attendance/TimeTable.h"
#include "platform/mfc/CString.h"

namespace orvo::attendance {

// A span of instants, start and end included.
struct Span {
  int64_t start = 0;
  int64_t end = 0;
};
using Spans = std::vector<Span>;

// A local time with its wall-clock (civil) seconds, so that it can be moved
// by calendar minutes; time 0 and valid false when its text was unreadable.
struct LocalInstant {
  int64_t civil = 0;
  int64_t time = 0;
  bool valid = false;
};

// The instant of a date-time text (the rules of DateTimeStringToTime).
LocalInstant InstantOf(const CString& text);
int64_t SecondsOf(const CString& text);
// The wall-clock time `minutes` later (earlier when negative); an unreadable
// instant stays unreadable.
LocalInstant MovedMinutes(const LocalInstant& at, int64_t minutes);
// "%Y-%m-%d %H:%M" of the wall-clock time; empty for an unreadable one.
CString MinuteText(const LocalInstant& at);
inline int64_t CutToMinute(int64_t t) { return t / 60 * 60; }
// Whole minutes from `earlier` to `later`, each taken to the minute; -1 when
// either is none.
int64_t MinutesBetween(int64_t later, int64_t earlier);

// A period placed on a date. A period whose start of work is later than its
// end (texts compared) ends on the next day. The break is deducted only when
// the period says so and both its ends are readable; it lies on the date,
// except for a period over midnight whose break starts before the work does,
// whose break lies on the next day (it can only be the night's). A break
// whose end is earlier than its start ends a day later.
struct DayPlan {
  CString date;
  const TimeTableInfo* timetable = nullptr;
  CString workStartText;   // O
  CString workEndText;     // N
  CString checkStartText;  // M: the day before when the check window opens before the work starts
  CString checkEndText;    // L: the day after for a period over midnight or a window closing after the work
  LocalInstant workStart;
  LocalInstant workEnd;
  CString breakStartText;  // empty when the period deducts no break
  CString breakEndText;
  bool hasBreak = false;
  int64_t breakStart = 0;
  int64_t breakEnd = 0;
};
DayPlan PlanDay(const CString& date, const TimeTableInfo& timetable);

// One-minute slots from a base instant: 1440 unless more are asked for (at
// most kMaxSlots).
class MinuteMap {
 public:
  static constexpr int64_t kSlots = 1440;
  static constexpr int64_t kMaxSlots = 2 * kSlots;
  explicit MinuteMap(int64_t base, int64_t slots = kSlots)
      : base_(base), size_(slots < 0 ? 0 : (slots > kMaxSlots ? kMaxSlots : slots)) {}

  int64_t size() const { return size_; }

  // Sets the slots from the minute of `from` up to, not including, the
  // minute of `to` when both lie at or after the base.
  void MarkSpan(int64_t from, int64_t to, uint8_t value);
  // Sets slots first .. end - 1 (those that exist).
  void Fill(int64_t first, int64_t end, uint8_t value);
  // The slots among first .. end - 1 (those that exist) that are marked
  // (non-zero) or, with marked false, are not.
  int64_t Count(int64_t first, int64_t end, bool marked) const;
  bool IsMarked(int64_t slot) const { return slot >= 0 && slot < size_ && slots_[static_cast<size_t>(slot)] != 0; }
  void Set(int64_t slot, uint8_t value) {
    if (slot >= 0 && slot < size_) slots_[static_cast<size_t>(slot)] = value;
  }

 private:
  int64_t base_;
  int64_t size_;
  std::array<uint8_t, kMaxSlots> slots_{};
};

// The check-in and check-out texts merged with the re-check texts: a single
// punch (the same text twice, no re-check) is a check-in only; a re-check-in
// earlier than the check-in, or any when there is none, replaces it; a
// re-check-out later than the check-out likewise.
void MergeReCheck(CString& checkIn, CString& checkOut, const CString& reCheckIn, const CString& reCheckOut);

// Sorts by start and merges spans that overlap or lie at most one second
// apart.
void SortMerge(Spans& spans);
// The spans with the plan's break added, sorted and merged.
Spans WithBreak(const DayPlan& plan, Spans spans);
// Seconds of the break within from .. to (both included); 0 without a break
// or when they do not meet.
int64_t BreakOverlap(const DayPlan& plan, int64_t from, int64_t to);
// Seconds of the 24 hours from `base` covered by the spans (whole minutes).
int64_t CoveredSecondsOfDay(int64_t base, const Spans& spans);

// Durations of a fixed (and, where noted, flexible) period. in and out are
// the check-in and check-out (0: none); spans are the day's clipped leaves.
int64_t AttendanceSeconds(int64_t in, int64_t out, Spans spans);
int64_t WorkSeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans);
int64_t LateSeconds(const DayPlan& plan, int64_t in, Spans spans);
int64_t LeaveEarlySeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans);
// From the work start (the latest allowed start of a flexible period), moved
// to the end of a leave or break that covers it.
int64_t ExpectedStart(const DayPlan& plan, const Spans& merged);
// From the work end (that of the day shifted by the arrival for a flexible
// period), moved to the start of a leave or break that covers it.
int64_t ExpectedEnd(const DayPlan& plan, int64_t in, const Spans& merged);
int64_t LeaveSeconds(const DayPlan& plan, int64_t workStart, const Spans& spans);
int64_t AbsentSeconds(const DayPlan& plan, int64_t workStart, int64_t workEnd, int64_t in, int64_t out,
                      const Spans& spans);
int64_t OvertimeSeconds(const DayPlan& plan, int64_t workStart, int64_t workEnd, int64_t in, int64_t out);

// Flexible timed periods.
// The slots of the maps of a flexible timed day whose work runs from
// `workStart` to `workEnd`: its length plus the allowed minutes before and
// after (the whole shifted period wherever the arrival puts it), and never
// fewer than a day's 1440, so that a day that fits in 24 hours is counted
// over the same slots as a fixed one.
int64_t FlexibleMapSlots(const DayPlan& plan, int64_t workStart, int64_t workEnd);
int ArrivalOffsetMinutes(const DayPlan& plan, int64_t in);
int CoveredMinutesBeforeArrival(const DayPlan& plan, int64_t in, const Spans& spans);
int64_t FlexibleStart(const DayPlan& plan, int64_t in, const Spans& spans);
int64_t FlexibleEnd(const DayPlan& plan, int64_t in, const Spans& spans);
int64_t FlexibleLeaveSeconds(const DayPlan& plan, const LocalInstant& workStart, const LocalInstant& workEnd,
                             int64_t in, const Spans& spans);
int64_t FlexibleWorkSeconds(const DayPlan& plan, int64_t in, int64_t out, Spans spans);
int64_t FlexibleAbsentSeconds(const DayPlan& plan, const LocalInstant& workStart, const LocalInstant& workEnd,
                              int64_t in, int64_t out, const Spans& spans);
int64_t FlexibleOvertimeSeconds(const DayPlan& plan, int64_t in, int64_t out, const Spans& spans);

}  // namespace orvo::attendance
