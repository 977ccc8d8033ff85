#pragma once
// Plan rows of the attendance module: one AttendanceStatisicsDaily row per
// person, day and schedule type, and one AttendanceStatisicsMonthly row per
// person and month, written when a shift schedule is saved; the cycle index
// that picks a day's periods from the shift's cycle table; the periods of a
// person on a date. The store CAttendanceStatistics and its facade
// CAttendanceStatisticsManager (the readers and exports of the evaluated
// statistics join them later).
#include <vector>

#include "data/attendance/TimeTable.h"
#include "platform/mfc/CString.h"

// A daily plan row to insert, and the filter of the daily deletes (as a
// filter: ID, ShiftID, CycleTableIndexID 0 and empty texts mean "any";
// ScheduleType -1 means "any", 0 personnel, 1 temporary).
struct DailyPlanInfo {
  int ID = 0;
  int ScheduleType = 0;
  int ShiftID = 0;
  int CycleTableIndexID = 0;
  CString AttendanceDate;  // "%Y-%m-%d"
  CString PerID;           // the person's PersonnelID
};

// A monthly plan row to insert, and the filter of the monthly deletes (ID
// counts only above 0; empty texts mean "any").
struct MonthlyPlanInfo {
  int ID = 0;
  CString AttendanceMonth;  // "%04d-%02d"
  CString PerID;
};

// The cycle of a shift: CycleType 0 day, 1 week, 2 month; CycleTimes days,
// weeks or months in one cycle.
struct ShiftCycleInfo {
  int CycleType = 0;
  int CycleTimes = 0;
};

// The day of a shift's cycle on which `date` falls, counted from `start`
// (both "%Y-%m-%d"; start is the first day of the person's schedule):
//  - day cycle of N: 1..N from the start on, again and again;
//  - week cycle of N: 7(w-1) + weekday (Monday 1), w = 1..N counting the
//    calendar weeks from the one that holds the start;
//  - month cycle of N: 31(m-1) + day of month, m = 1..N counting the
//    calendar months from the start's month.
// The day (week, month) just before the start's counts as the last of a
// cycle; the days of the start's week or month before the start count as
// that week or month. 0 (no period) for dates further back, a cycle length
// of 0 or less, another cycle type, or a text that is no date.
int CycleIndexOfDate(int cycleType, int cycleLength, const CString& date, const CString& start);

// Every operation runs on the calling thread's connection. Writes run in a
// savepoint (so a caller's transaction can hold several of them) and are
// all or none: 0 after the work is kept, -1 after a rollback.
class CAttendanceStatistics {
 public:
  static CAttendanceStatistics* GetInstance();

  // A row that already exists for the person, date and schedule type is
  // left as it is and the new one skipped. -1 for a missing list.
  int InsertDailyStatisticsList(const std::vector<DailyPlanInfo>* rows);
  // -1 without touching the table for a filter with no field set
  // (ScheduleType alone is no condition).
  int DeleteDailyStatisticsByFilter(const DailyPlanInfo& filter);
  // Filters with no field set are skipped.
  int DeleteDailyStatisticsByFilterList(const std::vector<DailyPlanInfo>* filters);
  // 0 when at least one row went, -1 when none did or on failure.
  int DeleteDailyStatisticsByPerID(CString perId);
  // A month the person already has is skipped.
  int InsertMonthlyStatisticsList(const std::vector<MonthlyPlanInfo>* rows);
  // Filters with no field set are skipped.
  int DeleteMonthlyStatisticsByFilterList(const std::vector<MonthlyPlanInfo>* filters);
  // -1 without touching the table for a filter with no field set.
  int DeleteMonthlyStatisticsByFilter(const MonthlyPlanInfo& filter);
  int DeleteMonthlyStatisticsByPerID(CString perId);
  // True when the person has a row for exactly this month text. Database
  // errors pass to the caller.
  bool IsMonthlyStatisticsExist(CString perId, CString month);
  // Fills info from the Shift row; without a row info stays as it was.
  // Always 0; database errors pass to the caller.
  int GetShiftCycle(ShiftCycleInfo* info, int shiftId);
  // CycleIndexOfDate.
  int GetCycleTableIndex(int cycleType, int cycleLength, CString date, CString start);
  // After a shift's cycle changed: every plan row of the shift gets the
  // index counted from the start of its own person's schedule of its own
  // type on that shift (the one covering the row's date, else the newest);
  // rows without such a schedule keep their index.
  int UpdateCycleTableIndexByShift(int shiftId, int cycleLength, int cycleType);
  // The periods of the person on the date by the schedule valid on it (a
  // temporary schedule wins over a regular one; of several, the newest),
  // in the order they were placed on the cycle day. Empty when no schedule
  // or cycle entry applies. out is replaced only when the reads succeed;
  // database errors pass to the caller.
  void GetTimeTablesByPersonAndDate(std::vector<TimeTableInfo>* out, CString perId, CString date);

 private:
  CAttendanceStatistics() = default;
  static CAttendanceStatistics* CreateInstance();
};

class CAttendanceStatisticsManager {
 public:
  static CAttendanceStatisticsManager* GetInstance();

  int InsertDailyStatisticsList(const std::vector<DailyPlanInfo>* rows);
  int DeleteDailyStatisticsByFilter(const DailyPlanInfo& filter);
  int DeleteDailyStatisticsByFilterList(const std::vector<DailyPlanInfo>* filters);
  int DeleteDailyStatisticsByPerID(CString perId);
  int InsertMonthlyStatisticsList(const std::vector<MonthlyPlanInfo>* rows);
  int DeleteMonthlyStatisticsByFilterList(const std::vector<MonthlyPlanInfo>* filters);
  int DeleteMonthlyStatisticsByFilter(const MonthlyPlanInfo& filter);
  int DeleteMonthlyStatisticsByPerID(CString perId);
  bool IsMonthlyStatisticsExist(CString perId, CString month);
  int GetShiftCycle(ShiftCycleInfo* info, int shiftId);
  int GetCycleTableIndex(int cycleType, int cycleLength, CString date, CString start);
  int UpdateCycleTableIndexByShift(int shiftId, int cycleLength, int cycleType);

 private:
  CAttendanceStatisticsManager() = default;
  static CAttendanceStatisticsManager* CreateInstance();
};
