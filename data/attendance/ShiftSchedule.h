#pragma once
// Shift schedules (table ShiftSchedule): a shift assigned to a person for a
// span of whole days, as the person's regular schedule (Type 0) or as a
// temporary one (Type 1) that replaces it on the days it covers. The store
// CShiftSchedule and its facade CShiftScheduleManager.
#include <list>
#include <vector>

#include "data/attendance/TimeTable.h"
#include "platform/mfc/CString.h"
#include "platform/mfc/OleDateTime.h"

// Schedule types (ShiftSchedule.Type, AttendanceStatisicsDaily.ScheduleType).
enum ShiftScheduleType { kSchedulePersonnel = 0, kScheduleTemporary = 1 };

// One ShiftSchedule row; also the filter of the filtered delete (ID and
// ShiftID count above 0, PerID when not empty, Type unless -1).
struct ShiftScheduleInfo {
  int ID = 0;
  int ShiftID = 0;
  CString PerID;                // the person's PersonnelID
  CString PersonName;           // never filled by the store
  int Type = 0;                 // ShiftScheduleType
  SYSTEMTIME ValidTimeStart{};  // first day (time of day zero)
  SYSTEMTIME ValidTimeEnd{};    // last day, included
  CString Extra;                // the Reserved column; read, never written
};

// A schedule as the lists show it.
struct ShiftScheduleListInfo : ShiftScheduleInfo {
  CString PersonnelName;
  CString DepartmentName;
  CString ShiftName;
  int CycleType = 0;
  int CycleTimes = 0;
  std::vector<TimeTableInfo> TimeTables;  // the periods the shift's cycle uses
};

// Every operation runs on the calling thread's connection. Searches match
// the text literally in the person's name, personnel ID or department name.
// Reads let database errors pass to the caller; writes report them as
// failure and, where they take several rows, are all or none.
class CShiftSchedule {
 public:
  static CShiftSchedule* GetInstance();

  // Schedules whose person, department and shift exist.
  int GetShiftScheduleCount(CString search);
  // Newest first; count 0 gives every matching row.
  std::list<ShiftScheduleListInfo> GetShiftScheduleList(int offset, int count, CString search);
  std::list<ShiftScheduleListInfo> GetShiftSchedulesByPerID(CString perId);
  // 0, or -1 after a rollback.
  int DeleteShiftScheduleByVector(std::vector<int> ids);
  // True when the statement ran.
  bool DeleteShiftSchedule(int id);
  // Type -1: every type. True when at least one row went.
  bool DeleteShiftScheduleByPerID(CString perId, int type);
  // False for a missing filter, one with no field set, or a failure.
  bool DeleteShiftScheduleByFilter(const ShiftScheduleInfo* filter);
  // Filters with no field set are skipped. False for a missing list or
  // after a rollback.
  bool DeleteShiftScheduleByFilterList(const std::list<ShiftScheduleInfo>* filters);
  // Type -1: every type.
  bool GetShiftScheduleCountByPerID(CString perId, int type);
  bool GetShiftScheduleCountByShift(int shiftId);
  // The new ID, or -1 (a missing record, a day that is no calendar date, or
  // a failure).
  int InsertShiftSchedule(const ShiftScheduleInfo* info);
  // False for a missing list or after a rollback.
  bool InsertShiftScheduleList(const std::list<ShiftScheduleInfo>* infos);

 private:
  CShiftSchedule() = default;
  static CShiftSchedule* CreateInstance();
};

class CShiftScheduleManager {
 public:
  static CShiftScheduleManager* GetInstance();

  int GetShiftScheduleCount(CString search);
  std::list<ShiftScheduleListInfo> GetShiftScheduleList(int offset, int count, CString search);
  std::list<ShiftScheduleListInfo> GetShiftSchedulesByPerID(CString perId);
  // The periods of the person on the date (CAttendanceStatistics).
  void GetTimeTablesByPersonAndDate(std::vector<TimeTableInfo>* out, CString perId, CString date);
  int DeleteShiftScheduleByVector(std::vector<int> ids);
  bool DeleteShiftSchedule(int id);
  bool DeleteShiftScheduleByPerID(CString perId, int type);
  bool DeleteShiftScheduleByFilterList(const std::list<ShiftScheduleInfo>* filters);
  bool GetShiftScheduleCountByPerID(CString perId, int type);
  bool GetShiftScheduleCountByShift(int shiftId);
  bool InsertShiftScheduleList(const std::list<ShiftScheduleInfo>* infos);

 private:
  CShiftScheduleManager() = default;
  static CShiftScheduleManager* CreateInstance();
};
