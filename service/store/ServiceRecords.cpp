#include "service/store/ServiceRecords.h"

#include <map>
#include <memory>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

namespace svc {

namespace {

constexpr wchar_t kAccessRecordTable[] = L"AccessRecord";
constexpr wchar_t kTemperatureRecordTable[] = L"TemperatureRecord";
constexpr wchar_t kAlarmLogTable[] = L"AlarmLog";

// The statements of the thread's open CRecordInsertScope, by SQL text, and
// the connection they belong to.
struct InsertStatements {
  std::shared_ptr<CppSQLite3DB> db;
  std::map<std::wstring, CppSQLite3Statement> statements;
};
thread_local InsertStatements* t_scope = nullptr;

// An insert's SQL text naming its table.
CString FormatSql(const wchar_t* format, const wchar_t* table) {
  CString sql;
  sql.Format(format, table);
  return sql;
}

// Runs fill (which binds the statement's parameters) and the statement of
// the SQL text on the thread's connection: the scope's compiled statement
// when a scope is open, otherwise one compiled for this call. The number of
// rows changed.
template <typename Fill>
int ExecuteInsert(const CString& sql, Fill&& fill) {
  if (t_scope != nullptr) {
    auto found = t_scope->statements.find(sql.str());
    if (found == t_scope->statements.end()) {
      found = t_scope->statements.emplace(sql.str(), t_scope->db->CompileStatement(sql.GetString())).first;
    }
    fill(found->second);
    return found->second.ExecuteDML();
  }
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  fill(stmt);
  return stmt.ExecuteDML();
}

}  // namespace

CRecordInsertScope::CRecordInsertScope() {
  if (t_scope == nullptr) t_scope = new InsertStatements{GetThreadDB(), {}};
}

CRecordInsertScope::~CRecordInsertScope() {
  delete t_scope;
  t_scope = nullptr;
}

CAccessRecord* CAccessRecord::GetInstance() {
  static CAccessRecord* instance = new CAccessRecord();
  return instance;
}

int CAccessRecord::AddAccessRecord(const ServiceAccessRecord* record) {
  if (record == nullptr) return -1;
  try {
    // With an event time it is stored as the PC's local date-time of that
    // instant; without one the column's default applies.
    // Written once: a run of events inserts thousands of rows.
    static const CString withTime = FormatSql(
        L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, PersonnelID, "
        L"DepartmentID, VerificationMode, Snapshot, CreateTime) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        L"datetime(?, 'unixepoch', 'localtime'));",
        kAccessRecordTable);
    static const CString withoutTime = FormatSql(
        L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, PersonnelID, "
        L"DepartmentID, VerificationMode, Snapshot) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        kAccessRecordTable);
    const CString& sql = record->CreateTime != 0 ? withTime : withoutTime;
    const int changed = ExecuteInsert(sql, [&](CppSQLite3Statement& stmt) {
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
      if (record->CreateTime != 0) stmt.BindInt(11, record->CreateTime);
    });
    if (changed == 0) return -1;
    return static_cast<int>(GetThreadDB()->LastInsertRowId());
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

int CAccessRecord::AddTemperatureRecord(const ServiceTemperatureRecord* record) {
  if (record == nullptr) return -1;
  try {
    static const CString withTime = FormatSql(
        L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot, CreateTime) values (?, ?, ?, ?, "
        L"datetime(?, 'unixepoch', 'localtime'));",
        kTemperatureRecordTable);
    static const CString withoutTime =
        FormatSql(L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot) values (?, ?, ?, ?);",
                  kTemperatureRecordTable);
    const CString& sql = record->CreateTime != 0 ? withTime : withoutTime;
    const int changed = ExecuteInsert(sql, [&](CppSQLite3Statement& stmt) {
      stmt.BindText(1, record->DeviceMAC);
      stmt.BindInt(2, record->Status);
      stmt.BindText(3, record->Temperature);
      stmt.BindText(4, record->Snapshot);
      if (record->CreateTime != 0) stmt.BindInt(5, record->CreateTime);
    });
    return changed == 0 ? -1 : 0;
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
