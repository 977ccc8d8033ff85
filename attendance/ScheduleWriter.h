#pragma once
// Writing shift schedules together with the plan rows they produce: the
// daily plan rows (one per person and day, carrying the day of the shift's
// cycle counted from the schedule's first day) and the monthly plan rows
// (one per person and month that any schedule of the person touches). The
// daily and monthly reports read only the plan rows, so every change of a
// schedule goes through here. Each operation is one transaction on the
// calling thread's connection: all of it is kept, or nothing.
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/ShiftSchedule.h"
#include "platform/mfc/CString.h"

namespace orvo::attendance {

// Plan rows are written in batches of at most this many rows.
inline constexpr size_t kPlanRowBatch = 100000;

// One save of the schedule dialog.
struct ScheduleSave {
  int shiftId = 0;
  int type = kSchedulePersonnel;
  CString start;                 // first day, "%Y-%m-%d"
  CString end;                   // last day, included
  std::vector<CString> persons;  // PersonnelIDs, in list order
  // The schedule being modified; null for new schedules.
  const ShiftScheduleInfo* edited = nullptr;
};

// The days from start to end, both included, as "%Y-%m-%d"; empty when a
// text is no date or end is before start.
std::vector<CString> DaysOfRange(const CString& start, const CString& end);
// The months ("%04d-%02d") from start's month to end's month, both included.
std::vector<CString> MonthsOfRange(const CString& start, const CString& end);
// "%Y-%m-%d" of a stored schedule day.
CString ScheduleDayText(const SYSTEMTIME& day);

// Whether a new save replaces schedules: some chosen person already has a
// schedule of the type. Database errors pass to the caller.
bool IsScheduleReplacement(int type, const std::vector<CString>& persons);

// Saves the schedules of one dialog save, in one transaction:
//  - new schedules: each person's schedules of the type give way to one
//    schedule of the shift over the period; when some went (a replacement)
//    their daily plan rows of that type go too;
//  - a modified schedule: it gives way to the new one, and its daily plan
//    rows are rewritten over the whole new period, so every day of one
//    schedule counts its cycle from the same first day;
//  - then one daily plan row per person and day, date by date, and the
//    monthly rows of every person concerned recomputed over the months the
//    old and the new schedules cover: a month keeps (or gets) its row while
//    any schedule of the person touches it.
// False after a rollback (nothing kept).
bool SaveShiftSchedules(const ScheduleSave& save);

// Deletes schedules (by ID) with their daily plan rows, and recomputes the
// persons' monthly rows over the schedules' months; one transaction. False
// after a rollback.
bool DeleteShiftSchedules(const std::vector<ShiftScheduleInfo>& schedules);

}  // namespace orvo::attendance
