#pragma once
// Attendance periods ("timetables", table TimeTable): the store CTimeTable
// and its facade CTimeTableManager.
#include <vector>

#include "platform/mfc/CString.h"

// One TimeTable row. Type 0 fixed working time, 1 flexible free working time
// (WorkPerDay hours from ValidCheckTime on), 2 flexible timed working time.
// Times of day are "%H:%M" texts; an end earlier than its start lies on the
// next day.
struct TimeTableInfo {
  int ID = 0;
  CString Name;
  int Type = 0;
  CString StartWorkTime;
  CString EndWorkTime;
  CString ValidCheckTimeStart;
  CString ValidCheckTimeEnd;
  CString WorkPerDay;
  CString ValidCheckTime;
  CString Extra;  // the Reserved column; read, never written
  bool AutoDeductBreakTime = false;
  CString BreakTimeStart;
  CString BreakTimeEnd;
  int AllowLateMinutes = 0;
  int AllowEarlyLeaveMinutes = 0;
  int AllowPreFlexibleMinutes = 0;
  int AllowAfterFlexibleMinutes = 0;
};

// The period shipped with the database; the pages never delete it.
constexpr int kDefaultTimeTableID = 1;

// Every operation runs on the calling thread's connection. Searches match
// the text literally anywhere in the name (% and _ match themselves). Reads
// let database errors pass to the caller; writes report them as failure.
class CTimeTable {
 public:
  static CTimeTable* GetInstance();

  // Newest ID first; count 0 gives every matching row.
  std::vector<TimeTableInfo> GetTimeTableList(int offset, int count, CString search);
  int GetTimeTableCount(CString search);
  // All or none: 0, or -1 after a rollback.
  int DeleteTimeTableByVector(std::vector<int> ids);
  // 0 (also when there was no such row), or -1 on failure.
  int DeleteTimeTable(int id);
  // 1 when a period has exactly this name, else 0.
  int GetTimeTableCountByName(CString name);
  // 0 when the row was written, -1 otherwise; the new ID is not returned.
  int InsertTimeTable(const TimeTableInfo& info);
  // True when the row exists; info (when given) is then filled.
  bool GetTimeTableByID(int id, TimeTableInfo* info);
  // 0 when the row was changed, -1 when it no longer exists or on failure.
  int UpdateTimeTable(const TimeTableInfo& info);
  // The periods placed on any day of the shift's cycle, each once, newest
  // ID first.
  std::vector<TimeTableInfo> GetTimeTablesOfShift(int shiftId);

 private:
  CTimeTable() = default;
  static CTimeTable* CreateInstance();
};

class CTimeTableManager {
 public:
  static CTimeTableManager* GetInstance();

  std::vector<TimeTableInfo> GetTimeTableList(int offset, int count, CString search);
  int GetTimeTableCount(CString search);
  int DeleteTimeTableByVector(std::vector<int> ids);
  int DeleteTimeTable(int id);
  int GetTimeTableCountByName(CString name);
  int InsertTimeTable(const TimeTableInfo& info);
  bool GetTimeTableByID(int id, TimeTableInfo* info);
  int UpdateTimeTable(const TimeTableInfo& info);

 private:
  CTimeTableManager() = default;
  static CTimeTableManager* CreateInstance();
};
