#pragma once
// Shifts (table Shift) and the periods on the days of their cycles (table
// CycleTable): the store CShift and its facade CShiftManager.
#include <list>
#include <vector>

#include "data/attendance/TimeTable.h"
#include "platform/mfc/CString.h"

// Units of a shift's cycle (Shift.CycleType).
enum ShiftCycleType { kCycleDay = 0, kCycleWeek = 1, kCycleMonth = 2 };

// One Shift row.
struct ShiftInfo {
  int ID = 0;
  CString Name;
  int CycleType = 0;   // ShiftCycleType
  int CycleTimes = 0;  // days, weeks or months in one cycle
  CString Extra;       // the Reserved column; read, never written
};

// One CycleTable row with the period it places. INDEXID is the day of the
// cycle: 1..N for N days, 7(w-1) + weekday (Monday 1) for weeks, 31(m-1) +
// day of month for months.
struct CycleTableInfo {
  int ID = 0;
  int INDEXID = 0;
  int ShiftID = 0;
  int TimeTableID = 0;
  TimeTableInfo TimeTable;
};

// The shift shipped with the database; the shift page never deletes it.
constexpr int kDefaultShiftID = 1;

// Every operation runs on the calling thread's connection. Reads let
// database errors pass to the caller; writes report them as failure.
class CShift {
 public:
  static CShift* GetInstance();

  // Shifts whose name contains the filter (literally), ascending ID.
  std::vector<ShiftInfo> GetShiftList(CString filter);
  // True when the row exists; info (when given) is then filled.
  bool GetShiftByID(int id, ShiftInfo* info);
  // True when a shift has exactly this name.
  bool GetShiftCountByName(CString name);
  // The new ID, or -1 (also for a missing record).
  int InsertShift(const ShiftInfo* info);
  // 0 when the row was changed; -1 when it no longer exists, on failure or
  // for a missing record.
  int UpdateShift(const ShiftInfo* info);
  // True when the statement ran (also when there was nothing to delete).
  bool DeleteShift(int id);
  bool DeleteCycleTableByShift(int shiftId);
  // All or none: true when every row was written (also for an empty list),
  // false after a rollback or for a missing list.
  bool InsertCycleTable(const std::list<CycleTableInfo>* rows);
  // The shift's cycle rows whose period exists, by INDEXID then row order.
  std::list<CycleTableInfo> GetShiftTimeTables(int shiftId);
  // True when a cycle row of any shift uses the period.
  bool GetCycleTableCountByTimeTable(int timeTableId);

 private:
  CShift() = default;
  static CShift* CreateInstance();
};

class CShiftManager {
 public:
  static CShiftManager* GetInstance();

  std::vector<ShiftInfo> GetShiftList(CString filter);
  bool GetShiftByID(int id, ShiftInfo* info);
  bool GetShiftCountByName(CString name);
  int InsertShift(const ShiftInfo* info);
  int UpdateShift(const ShiftInfo* info);
  bool DeleteShift(int id);
  bool DeleteCycleTableByShift(int shiftId);
  bool InsertCycleTable(const std::list<CycleTableInfo>* rows);
  std::list<CycleTableInfo> GetShiftTimeTables(int shiftId);
  bool GetCycleTableCountByTimeTable(int timeTableId);

 private:
  CShiftManager() = default;
  static CShiftManager* CreateInstance();
};
