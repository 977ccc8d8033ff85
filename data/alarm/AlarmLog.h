#pragma once
// The alarm log: alarms the controllers report (written by the background
// program into AlarmLog), listed, counted and deleted by the desktop
// program. Every read joins Devices on DeviceMAC = Mac (inner join), so the
// alarms of a controller that is no longer registered are invisible; only
// DeleteAllAlarmLogs removes them.
#include <list>
#include <map>

#include "platform/mfc/CString.h"

struct AlarmLogInfo {
  int AlarmID = 0;
  CString LocationName;  // Devices.LocationName of the reporting controller
  int ID = 0;
  int AlarmCode = 0;
  CString DeviceMAC;
  CString AlarmTime;
  CString Type;
};

// Alarm code -> English name (a key of the user-interface translation).
using AlarmNameMap = std::map<int, CString>;

class CAlarmLog {
 public:
  static CAlarmLog* GetInstance();

  void Begin();
  bool Commit();
  void Rollback();

  // Filters: AlarmTime from start and up to end (each only when not empty,
  // compared as text), alarm code (0 = any), location text contained in
  // the device's LocationName (matched literally). Database errors pass to
  // the caller.
  int GetAlarmLogCount(CString start, CString end, int alarmCode, CString location);
  // Newest AlarmTime first, alarms of equal AlarmTime newest ID first;
  // count 0 gives every matching alarm.
  std::list<AlarmLogInfo> GetAlarmLogList(int offset, int count, CString start, CString end, int alarmCode,
                                          CString location);
  // True when the alarm exists (with its controller registered); the record
  // is not filled.
  bool GetAlarmLogByID(int id, AlarmLogInfo* info);
  bool DeleteAlarmLog(int id);
  bool DeleteAllAlarmLogs();

 private:
  CAlarmLog() = default;
  static CAlarmLog* CreateInstance();
};

class CAlarmLogManager {
 public:
  static CAlarmLogManager* GetInstance();

  // The English name of an alarm code; empty for a code without a name.
  // Callers translate it before showing or exporting it.
  CString GetAlarmName(int alarmCode) const;

  int GetAlarmLogCount(CString start, CString end, int alarmCode, CString location);
  std::list<AlarmLogInfo> GetAlarmLogList(int offset, int count, CString start, CString end, int alarmCode,
                                          CString location);
  // Deletes the listed alarms that still exist, in one transaction; false
  // (everything rolled back) on a database error.
  bool DeleteAlarmLogs(std::list<int> ids);
  bool DeleteAllAlarmLogs();

  // Defined in data/export, which writes workbooks and archives: a caller
  // links orvo_data_export.
  bool ExportAlarmLog(const std::list<AlarmLogInfo>* alarms, CString path);

 private:
  CAlarmLogManager();
  static CAlarmLogManager* CreateInstance();

  AlarmNameMap names_;
};
