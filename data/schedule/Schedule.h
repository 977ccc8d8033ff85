#pragma once
// Named time schedules that authority groups refer to (table Schedule) and
// the log of door re-checks made from the access-control views (table
// AccessRecheck).
#include <functional>
#include <list>
#include <vector>

#include "platform/mfc/CString.h"

// One Schedule row as a zero-filled heap node; lists chain them through
// next and are released with FreeScheduleList. A value that does not fit
// its field (with the terminator) leaves the field empty.
struct ScheduleInfo {
  int ID;
  int Type;  // 0 normal, 1 weekly, 2 daily
  wchar_t Name[65];
  wchar_t DateStart[65];
  wchar_t DateEnd[65];
  wchar_t Weekly[24];
  wchar_t TimeStart[65];
  wchar_t TimeEnd[65];
  ScheduleInfo* next;
};

// The schedule with this ID is never deleted.
constexpr int kDefaultScheduleID = 1;

class CAccess {
 public:
  static CAccess* GetInstance();

  // Null for an ID below 1, a missing row or a database error.
  ScheduleInfo* GetScheduleByID(int id);
  // A page of schedules; the search text is matched literally against
  // Name, TimeStart and TimeEnd. An empty (or unknown) order column orders
  // by ID; descending unless ascending. Count 0 gives every row. Null when
  // nothing matches or the query fails.
  ScheduleInfo* GetScheduleList(int offset, int count, CString search, CString orderColumn, bool ascending);
  int GetScheduleCount(CString search);
  // The new ID, or -1.
  int InsertSchedule(const ScheduleInfo* info);
  // 0, or -1 when no row was written.
  int UpdateSchedule(const ScheduleInfo* info);
  // 1 when a schedule has exactly this name, else 0.
  int GetScheduleCountByName(CString name);
  void FreeScheduleList(ScheduleInfo* head);
  // Deletes the schedules of the IDs (never ID 1) in one transaction: all
  // or none; a database error passes to the caller after the rollback.
  int DeleteScheduleByVector(std::vector<int> ids);

 private:
  CAccess() = default;
  static CAccess* CreateInstance();
};

class CScheduleManager {
 public:
  static CScheduleManager* GetInstance();

  ScheduleInfo* GetScheduleByID(int id);
  ScheduleInfo* GetScheduleList(int offset, int count, CString search, CString orderColumn, bool ascending);
  int GetScheduleCount(CString search);
  int InsertSchedule(const ScheduleInfo* info);
  int UpdateSchedule(const ScheduleInfo* info);
  int GetScheduleCountByName(CString name);
  void FreeScheduleList(ScheduleInfo* head);
  int DeleteScheduleByVector(std::vector<int> ids);

 private:
  CScheduleManager() = default;
  static CScheduleManager* CreateInstance();
};

// One AccessRecheck row.
struct AccessRecheckInfo {
  int ID = 0;
  int AccessMode = 0;  // 0 normal, 1 entry, 2 exit
  CString PersonnelID;
  CString PersonnelName;
  CString RecheckTime;
  CString CreateTime;  // filled by the database on insert
};

class CAccessRecheckLog {
 public:
  static CAccessRecheckLog* GetInstance();

  // The new ID, or -1 on any failure.
  int InsertAccessRecheck(AccessRecheckInfo info);
  // RecheckTime from start and up to end (each only when not empty,
  // compared as text) and the search text contained (literally) in
  // PersonnelID or PersonnelName; newest CreateTime first, rows of equal
  // CreateTime newest ID first; count 0 gives every matching row. Database
  // errors pass to the caller.
  std::list<AccessRecheckInfo> GetAccessRecheckList(int offset, int count, CString start, CString end,
                                                    CString search);
  // Every matching row in the same order, handed to `visit` as it is read
  // (for the export: nothing is held in memory).
  void VisitAccessRecheckList(CString start, CString end, CString search,
                              const std::function<void(const AccessRecheckInfo&)>& visit);
  int GetAccessRecheckCount(CString start, CString end, CString search);

 private:
  CAccessRecheckLog() = default;
  static CAccessRecheckLog* CreateInstance();
};

class CAccessRecheckManager {
 public:
  static CAccessRecheckManager* GetInstance();

  int InsertAccessRecheck(AccessRecheckInfo info);
  std::list<AccessRecheckInfo> GetAccessRecheckList(int offset, int count, CString start, CString end,
                                                    CString search);
  int GetAccessRecheckCount(CString start, CString end, CString search);

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  int ExportAccessRecheckLog(CString path, CString start, CString end, CString search);
  CString GetAccessModeText(int accessMode);

 private:
  CAccessRecheckManager() = default;
  static CAccessRecheckManager* CreateInstance();
};
