#pragma once
// Plan rows of the attendance module: one AttendanceStatisicsDaily row per
// person, day and schedule type, and one AttendanceStatisicsMonthly row per
// person and month, written when a shift schedule is saved; the cycle index
// that picks a day's periods from the shift's cycle table; the periods of a
// person on a date. The store CAttendanceStatistics and its facade
// CAttendanceStatisticsManager.
//
// The same class also evaluates a person's day and reads the daily, monthly
// and re-check reports. Those members are built in the attendance engine
// (attendance/, library orvo_attendance), which a program links to use them;
// nothing in this library calls them.
#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "data/attendance/Leave.h"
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

// Status of an evaluated person-day: the bits 1 to 8 are ORed together; 16
// and 32 are whole values that end the evaluation. 64 marks a day that was
// not over at the moment of the evaluation: alone, a day not begun (no
// result); with other bits, a day under way, whose absence and early leave
// are not known yet. It has no name of its own.
enum DailyStatus : int {
  kDailyNormal = 0,
  kDailyAskForLeave = 1,
  kDailyAbsent = 2,
  kDailyLate = 4,
  kDailyLeaveEarly = 8,
  kDailyHoliday = 16,     // an attendance holiday of a regular schedule
  kDailyBreak = 32,       // no period that day
  kDailyInProgress = 64,  // the day was not over yet
};

// One evaluated person-day: a plan row with its person, shift and period
// (filled by the readers) and the day's results (filled by the evaluation).
// Times are "%Y-%m-%d %H:%M:%S" texts; durations "HH:MM" texts (hours may
// exceed 99).
struct DailyStatisticsInfo {
  int ID = 0;  // the plan row
  int Status = 0;
  int ShiftID = 0;
  int CycleTableIndexID = 0;  // the readers leave it 0
  int TimeTableID = 0;        // 0: the day has no period
  CString PerID;
  CString Name;
  CString DepartmentName;
  CString AttendanceDate;  // "%Y-%m-%d"
  CString ShiftName;
  CString TimeTableName;
  CString StartWorkTime;  // "%H:%M"
  CString EndWorkTime;
  CString CheckIn;
  CString CheckOut;
  CString Attendance;
  CString Work;
  CString Overtime;
  CString AskForLeave;
  CString Late;
  CString LeaveEarly;
  CString Absent;
  CString LeaveType;  // the day's leave type names, translated, joined with ";"
};

// One line of the monthly report: a monthly plan row with its person and the
// month's totals, in hours ("%.1f"), and the counts of late and early daily
// rows.
struct MonthlyStatisticsInfo {
  int ID = 0;  // the monthly plan row
  int Late = 0;
  int LeaveEarly = 0;
  CString PerID;
  CString Name;
  CString DepartmentName;
  CString AttendanceMonth;
  CString Attendance;
  CString WorkTime;
  CString OverTime;
  CString AskForLeave;
  CString Absent;
};

// One line of the re-check report: a re-check entry as stored, with the
// person's name and department.
struct ReCheckInfo {
  int ID = 0;
  CString PerID;
  CString CheckIn;   // "%Y-%m-%d %H:%M", or empty in a re-check-out entry
  CString CheckOut;  // "%Y-%m-%d %H:%M", or empty in a re-check-in entry
  CString CreateTime;
  CString Name;
  CString DepartmentName;
};

// The names of the daily statuses, in English (the keys of their
// translations): -1 "ALL", 0 "Normal", 1 "Ask For Leave", 2 "Absent",
// 4 "Late", 8 "Leave Early", 16 "Holiday", 32 "Break".
const std::map<int, CString>& DailyStatusNames();
// The status text of a daily row: the name of 0 for status 0, else the
// names of the set bits 1, 2, 4, 8, 16 and 32, in this order, joined with
// ";" ("Late;Leave Early" for 12; empty for a day not begun, 64). The
// names come from `names`; a value it lacks takes the translation of its
// English name.
CString DailyStatusText(int status, const std::map<int, CString>& names);

// One column of a report export: its number in the report's column table
// and its heading, already translated.
struct AttendanceExportField {
  int ID = 0;
  CString Title;
};

// Texts of an export job are shorter than this many characters; the report
// pages refuse a longer file path rather than write nowhere.
constexpr int kExportTextCapacity = 256;

// One export job, handed from a report page to the worker that writes it.
// Daily: Status (-1 all, else a status of the daily reader), LeaveType
// (0 any), RangeStart and RangeEnd ("%Y-%m-%d"), Search, Fields and the
// status names the page showed. Monthly: RangeStart is the month
// ("%04d-%02d"), Search, Fields. Re-check: RangeStart and RangeEnd
// ("%Y-%m-%d %H:%M:%S"), Search.
struct AttendanceExportParam {
  int Status = 0;
  int LeaveType = 0;
  CString FilePath;
  CString RangeStart;
  CString RangeEnd;
  CString Search;
  std::vector<AttendanceExportField> Fields;
  // A copy of the daily page's status names (DailyStatusText), taken when
  // the export starts.
  std::map<int, CString> StatusTexts;
  // Daily and monthly: the moment the rows are judged as of (that of the
  // page's last load, "%Y-%m-%d %H:%M:%S"; empty: after every day).
  CString AsOf;
};

// What a re-check entry records: type "ReCheck In" (English, the key of its
// translation) and its check-in time when it has one; else "ReCheck Out"
// and its check-out time when it has one; else both empty.
struct ReCheckKind {
  CString type;
  CString time;
};
ReCheckKind ReCheckKindOf(const ReCheckInfo& entry);

// (start, end) pairs of date-time texts: a day's leaves and its break.
using TimeTextRanges = std::vector<std::pair<CString, CString>>;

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

  // ---- Evaluation of one person-day (attendance engine).
  //
  // Reads the day's holiday state, the first and last punch at attendance
  // points in the period's check window, the leaves and the re-checks, and
  // fills the row's times, durations and status. Nothing is written to the
  // database. Always 0; database errors pass to the caller with the row
  // partly filled. Instants are seconds since 1970 (0: none); durations are
  // seconds.
  //
  // asOf is the moment the day is judged as of, "%Y-%m-%d %H:%M:%S" local
  // time (empty: a moment after every day). A day after that moment's date,
  // or whose check window has not opened by then, gets no result (Status
  // 64 alone); a day whose check window is still open is shown as far as it
  // is known, without absence or early leave (64 added to its bits).
  int EvaluateDailyStatistics(DailyStatisticsInfo& row, TimeTableInfo timetable, int scheduleType, CString asOf);
  // The instants of the day `date` of a period, as "%Y-%m-%d %H:%M" texts:
  // the work period, the check window and the break (empty when the period
  // deducts none). A period over midnight ends on the next day; so does
  // the break of such a night period when it starts before the work does.
  CString GetWorkStart(CString date, const TimeTableInfo& timetable);
  CString GetWorkEnd(CString date, const TimeTableInfo& timetable);
  CString GetValidCheckStart(CString date, const TimeTableInfo& timetable);
  CString GetValidCheckEnd(CString date, const TimeTableInfo& timetable);
  CString GetBreakStart(CString date, const TimeTableInfo& timetable);
  CString GetBreakEnd(CString date, const TimeTableInfo& timetable);
  // A single punch is a check-in only; an earlier re-check-in and a later
  // re-check-out replace the check-in and check-out.
  void MergeReCheckTimes(CString& checkIn, CString& checkOut, CString reCheckIn, CString reCheckOut);
  int GetLeaveSeconds(CString date, CString workStart, const TimeTextRanges& ranges, const TimeTableInfo& timetable);
  int GetAttendanceSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges);
  int GetWorkSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges, CString date,
                     const TimeTableInfo& timetable);
  int GetLateSeconds(int64_t checkIn, TimeTextRanges ranges, CString date, const TimeTableInfo& timetable);
  int GetLeaveEarlySeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges, CString date,
                           const TimeTableInfo& timetable);
  int GetAbsentSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn, int64_t checkOut,
                       const TimeTextRanges& ranges, const TimeTableInfo& timetable);
  int GetOvertimeSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn, int64_t checkOut,
                         const TimeTableInfo& timetable);
  // The instant from which lateness is measured / up to which early leave
  // is measured, as a "%Y-%m-%d %H:%M" text.
  CString GetExpectedStart(CString date, const TimeTableInfo& timetable, const TimeTextRanges& ranges);
  CString GetExpectedEnd(int64_t checkIn, CString date, const TimeTableInfo& timetable, const TimeTextRanges& ranges);
  // Each leave type name once, in the order of the untranslated names,
  // translated and joined with the separator.
  CString JoinLeaveTypeNames(const std::list<LeaveInfo>& leaves, CString separator);

  // ---- Flexible timed periods (Type 2): the start floats within the
  // allowed minutes and the end moves with it.
  int EvaluateFlexibleTimed(DailyStatisticsInfo& row, TimeTableInfo timetable);
  int GetArrivalOffsetMinutes(int64_t checkIn, CString date, const TimeTableInfo& timetable);
  int GetCoveredMinutesBeforeArrival(int64_t checkIn, CString date, TimeTextRanges ranges,
                                     const TimeTableInfo& timetable);
  int64_t GetFlexibleStart(int64_t checkIn, TimeTextRanges ranges, CString date, const TimeTableInfo& timetable);
  int64_t GetFlexibleEnd(int64_t checkIn, TimeTextRanges ranges, CString date, const TimeTableInfo& timetable);
  int GetFlexibleLeaveSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn,
                              const TimeTextRanges& ranges, const TimeTableInfo& timetable);
  int GetFlexibleWorkSeconds(int64_t checkIn, int64_t checkOut, TimeTextRanges ranges, CString date,
                             const TimeTableInfo& timetable);
  int GetFlexibleAbsentSeconds(CString date, CString workStart, CString workEnd, int64_t checkIn, int64_t checkOut,
                               const TimeTextRanges& ranges, const TimeTableInfo& timetable);
  int GetFlexibleOvertimeSeconds(CString date, int64_t checkIn, int64_t checkOut, TimeTextRanges ranges,
                                 const TimeTableInfo& timetable);

  // ---- Report readers (attendance engine). Each evaluates the rows it
  // returns as of the moment asOf (as EvaluateDailyStatistics: the report
  // pages pass the current moment); database errors pass to the caller and
  // leave the outputs as they were. Searches match the text literally
  // anywhere in the value.
  //
  // The evaluated plan rows from `from` to `to` ("%Y-%m-%d", both included),
  // one per person, date and period, a temporary schedule's row replacing
  // the regular one of the same person and day; ordered by person, date and
  // period. Search: personnel ID, name, department, period or shift name.
  // leaveTypeId (0: any) keeps the persons who have a leave of that type
  // that starts or ends in the range or spans it (all their rows).
  //  - status -1: one page of the rows (pageSize 0: all), total 0;
  //  - status 0: the rows without a status bit; 1, 2, 4 or 8: the rows with
  //    that bit; another value: none. The page of pageSize rows (0: all)
  //    from offset on; total is the number of all matching rows.
  void GetDailyStatisticsList(std::vector<DailyStatisticsInfo>* rows, int* total, CString from, CString to, int status,
                              CString search, int pageSize, int offset, int leaveTypeId, CString asOf);
  // The number of rows the list finds with the same filters and no leave
  // type.
  int GetDailyStatisticsCount(CString from, CString to, int status, CString search, CString asOf);
  // Every evaluated row of one person (personnel ID matched exactly).
  void GetAllDailyStatistics(std::vector<DailyStatisticsInfo>* rows, CString from, CString to, CString perId,
                             CString asOf);
  // The monthly plan rows of the month (matched exactly, "%04d-%02d") whose
  // person matches the search (personnel ID, name or department).
  int GetMonthlyStatisticsCount(CString month, CString search);
  // Ordered by personnel ID; count rows from offset on (count 0: all). Each
  // line sums its person's evaluated rows of the month: a day not begun
  // adds nothing, a day under way what is known of it.
  std::vector<MonthlyStatisticsInfo> GetMonthlyStatisticsList(CString month, CString search, int count, int offset,
                                                              CString asOf);
  // The re-check entries whose check-in or check-out lies from start to end
  // (date-time texts, both included, compared as instants), matching the
  // search (personnel ID, name or department); newest CreateTime first (then
  // newest ID); count entries from offset on (count 0: all).
  std::vector<ReCheckInfo> GetReCheckList(CString start, CString end, CString search, int count, int offset);
  int GetReCheckCount(CString start, CString end, CString search);

  // ---- Report exports (attendance engine): the report of the job's
  // filters, without paging, as a workbook of one sheet at FilePath. Every
  // cell is text; row 1 holds the headings (light grey), each following
  // row one report line; every cell of the table has a thin frame and the
  // columns fit their texts. Daily and monthly write the job's Fields, in
  // order (a column number outside the report's table writes empty cells);
  // re-check writes "Personnel ID", "Name", "Department Name", "Type" and
  // "Time". The file is written whole or not at all, row by row (a year of
  // a large site is never held in memory). 0 when it was saved; -1 for a
  // missing job or when it cannot be written (logged). Database errors
  // pass to the caller, the target untouched.
  int ExportDailyStatistics(const AttendanceExportParam* param);
  int ExportMonthlyStatistics(const AttendanceExportParam* param);
  int ExportReCheckList(const AttendanceExportParam* param);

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

  // The report readers (attendance engine).
  void GetDailyStatisticsList(std::vector<DailyStatisticsInfo>* rows, int* total, CString from, CString to, int status,
                              CString search, int pageSize, int offset, int leaveTypeId, CString asOf);
  int GetDailyStatisticsCount(CString from, CString to, int status, CString search, CString asOf);
  int GetMonthlyStatisticsCount(CString month, CString search);
  std::vector<MonthlyStatisticsInfo> GetMonthlyStatisticsList(CString month, CString search, int count, int offset,
                                                              CString asOf);
  std::vector<ReCheckInfo> GetReCheckList(CString start, CString end, CString search, int count, int offset);
  int GetReCheckCount(CString start, CString end, CString search);

  // The report exports (attendance engine).
  int ExportDailyStatistics(const AttendanceExportParam* param);
  int ExportMonthlyStatistics(const AttendanceExportParam* param);
  int ExportReCheckList(const AttendanceExportParam* param);

 private:
  CAttendanceStatisticsManager() = default;
  static CAttendanceStatisticsManager* CreateInstance();
};
