#pragma once
// The background program's stores of the events devices report: access
// events and temperature readings (AccessRecord, TemperatureRecord) and
// alarms (AlarmLog). Every value, the event time included, is bound as a
// statement parameter.
#include <cstdint>

#include "platform/mfc/CString.h"

// One access event; zero-filled by its writer.
struct ServiceAccessRecord {
  int32_t Status;            // 0 the door opened, other values refused
  int32_t AccessMode;
  int32_t DepartmentID;
  int32_t VerificationMode;
  int32_t CreateTime;        // Unix seconds; 0: the column's default (now)
  wchar_t DeviceMAC[20];
  wchar_t UserName[64];
  wchar_t PersonnelID[64];
  wchar_t Snapshot[256];
  wchar_t RelayFlag[32];
  wchar_t SecurityRelayFlag[32];
};

// One temperature reading; zero-filled by its writer.
struct ServiceTemperatureRecord {
  int32_t Status;
  int32_t CreateTime;        // Unix seconds; 0: the column's default (now)
  wchar_t Temperature[12];
  wchar_t DeviceMAC[20];
  wchar_t Snapshot[256];
};

// One alarm.
struct ServiceAlarmRecord {
  int32_t AlarmID = 0;
  int32_t AlarmCode = 0;
  CString DeviceMAC;
  CString AlarmTime;
  CString Type;
};

namespace svc {

// While an object of this class lives, the access and temperature inserts
// of the calling thread reuse their compiled statements instead of
// compiling one per record (a batch of events stored together); the
// statements are finalized when it ends. One at a time per thread.
class CRecordInsertScope {
 public:
  CRecordInsertScope();
  ~CRecordInsertScope();
  CRecordInsertScope(const CRecordInsertScope&) = delete;
  CRecordInsertScope& operator=(const CRecordInsertScope&) = delete;
};

class CAccessRecord {
 public:
  static CAccessRecord* GetInstance();
  // The new row's ID; -1 for a null record, no row inserted or a database
  // error.
  int AddAccessRecord(const ServiceAccessRecord* record);
  // 0; -1 for a null record, no row inserted or a database error.
  int AddTemperatureRecord(const ServiceTemperatureRecord* record);

 private:
  CAccessRecord() = default;
};

class CAccessRecordManager {
 public:
  static CAccessRecordManager* GetInstance();
  int AddAccessRecord(const ServiceAccessRecord* record);
  int AddTemperatureRecord(const ServiceTemperatureRecord* record);

 private:
  CAccessRecordManager() = default;
};

class CAlarmLog {
 public:
  static CAlarmLog* GetInstance();
  // The new row's ID; 0 when no row was inserted; -1 for a null record or a
  // database error (logged: a failed insert never ends the handler's
  // caller).
  int AddAlarm(const ServiceAlarmRecord* record);

 private:
  CAlarmLog() = default;
};

}  // namespace svc
