#include "service/store/ServiceRecords.h"

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

namespace svc {

namespace {

constexpr wchar_t kAccessRecordTable[] = L"AccessRecord";
constexpr wchar_t kTemperatureRecordTable[] = L"TemperatureRecord";
constexpr wchar_t kAlarmLogTable[] = L"AlarmLog";

}  // namespace

CAccessRecord* CAccessRecord::GetInstance() {
  static CAccessRecord* instance = new CAccessRecord();
  return instance;
}

int CAccessRecord::AddAccessRecord(const ServiceAccessRecord* record) {
  if (record == nullptr) return -1;
  try {
    CString sql;
    if (record->CreateTime != 0) {
      sql.Format(L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, "
                 L"PersonnelID, DepartmentID, VerificationMode, Snapshot, CreateTime) values (?, ?, ?, ?, ?, ?, ?, "
                 L"?, ?, ?, datetime(%d, 'unixepoch', 'localtime'));",
                 kAccessRecordTable, record->CreateTime);
    } else {
      sql.Format(L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, "
                 L"PersonnelID, DepartmentID, VerificationMode, Snapshot) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                 kAccessRecordTable);
    }
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
    stmt.BindText(1, record->DeviceMAC);
    stmt.BindInt(2, record->Status);
    stmt.BindInt(3, record->AccessMode);
    stmt.BindText(4, record->RelayFlag);
    stmt.BindText(5, record->SecurityRelayFlag);
    stmt.BindText(6, record->UserName);
    stmt.BindText(7, record->PersonnelID);
    stmt.BindInt(8, record->DepartmentID);
    stmt.BindInt(9, record->VerificationMode);
    stmt.BindText(10, record->Snapshot);
    if (stmt.ExecuteDML() == 0) return -1;
    return static_cast<int>(db->LastInsertRowId());
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

int CAccessRecord::AddTemperatureRecord(const ServiceTemperatureRecord* record) {
  if (record == nullptr) return -1;
  try {
    CString sql;
    if (record->CreateTime != 0) {
      sql.Format(L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot, CreateTime) values (?, ?, ?, ?, "
                 L"datetime(%d, 'unixepoch', 'localtime'));",
                 kTemperatureRecordTable, record->CreateTime);
    } else {
      sql.Format(L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot) values (?, ?, ?, ?);",
                 kTemperatureRecordTable);
    }
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
    stmt.BindText(1, record->DeviceMAC);
    stmt.BindInt(2, record->Status);
    stmt.BindText(3, record->Temperature);
    stmt.BindText(4, record->Snapshot);
    return stmt.ExecuteDML() == 0 ? -1 : 0;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

CAccessRecordManager* CAccessRecordManager::GetInstance() {
  static CAccessRecordManager* instance = new CAccessRecordManager();
  return instance;
}

int CAccessRecordManager::AddAccessRecord(const ServiceAccessRecord* record) {
  return record == nullptr ? -1 : CAccessRecord::GetInstance()->AddAccessRecord(record);
}

int CAccessRecordManager::AddTemperatureRecord(const ServiceTemperatureRecord* record) {
  return record == nullptr ? -1 : CAccessRecord::GetInstance()->AddTemperatureRecord(record);
}

CAlarmLog* CAlarmLog::GetInstance() {
  static CAlarmLog* instance = new CAlarmLog();
  return instance;
}

int CAlarmLog::AddAlarm(const ServiceAlarmRecord* record) {
  if (record == nullptr) return -1;
  try {
    CString sql;
    sql.Format(L"INSERT INTO %s (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES (?, ?, ?, ?, ?);",
               kAlarmLogTable);
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
    stmt.BindText(1, record->Type);
    stmt.BindInt(2, record->AlarmID);
    stmt.BindText(3, record->DeviceMAC);
    stmt.BindText(4, record->AlarmTime);
    stmt.BindInt(5, record->AlarmCode);
    if (stmt.ExecuteDML() == 0) return 0;
    return static_cast<int>(db->LastInsertRowId());
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

}  // namespace svc
