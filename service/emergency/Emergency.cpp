#include "service/emergency/Emergency.h"

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/personnel/PersonnelRow.h"
#include "service/device/DeviceControl.h"
#include "service/link/IPCControl.h"

namespace svc {

// ---- Door-mode flags ----

CDoorModeSetting* CDoorModeSetting::GetInstance() {
  static CDoorModeSetting* instance = new CDoorModeSetting();
  return instance;
}

void CDoorModeSetting::Begin() { DbBegin(); }

bool CDoorModeSetting::Commit() { return DbCommit(); }

void CDoorModeSetting::Rollback() { DbRollback(); }

bool CDoorModeSetting::IsOpenDoorAtEmergency() {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(L"SELECT Value FROM SystemSetting WHERE Key = ?;");
  stmt.BindText(1, L"OpenDoorAtEmergency");
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  if (query.IsEof()) return false;
  const wchar_t* value = query.GetFieldValue(0);
  return value != nullptr && CString(value) == L"1";
}

bool CDoorModeSetting::SetFlag(const wchar_t* key, bool on) {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(L"REPLACE INTO SystemSetting(Key, Value) VALUES(?, ?);");
  stmt.BindText(1, key);
  stmt.BindText(2, on ? L"1" : L"0");
  return stmt.ExecuteDML() > 0;
}

bool CDoorModeSetting::SetAlwaysOpen(bool on) { return SetFlag(L"AlwaysOpen", on); }
bool CDoorModeSetting::SetLockDown(bool on) { return SetFlag(L"LockDown", on); }

CDoorModeManager* CDoorModeManager::GetInstance() {
  static CDoorModeManager* instance = new CDoorModeManager();
  return instance;
}

bool CDoorModeManager::IsOpenDoorAtEmergency() { return CDoorModeSetting::GetInstance()->IsOpenDoorAtEmergency(); }

bool CDoorModeManager::SetAlwaysOpen() {
  CDoorModeSetting* store = CDoorModeSetting::GetInstance();
  try {
    store->Begin();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return false;
  }
  try {
    store->SetAlwaysOpen(true);
    store->SetLockDown(false);
    return store->Commit();
  } catch (...) {
    try {
      store->Rollback();
    } catch (...) {
    }
    return false;
  }
}

// ---- Alarms ----

CAlarmManager* CAlarmManager::GetInstance() {
  static CAlarmManager* instance = new CAlarmManager();
  return instance;
}

int CAlarmManager::AddAlarm(const ServiceAlarmRecord* alarm) { return CAlarmLog::GetInstance()->AddAlarm(alarm); }

bool CAlarmManager::OnEmergencyAlarm(const ServiceAlarmRecord& alarm) {
  if (!CDoorModeManager::GetInstance()->IsOpenDoorAtEmergency()) return false;
  const CString eventName = CreateGuidString().c_str();
  CDeviceControl::GetInstance()->OnRequestAlwaysOpenDoor(eventName);
  CDoorModeManager::GetInstance()->SetAlwaysOpen();
  return CIPCControl::GetInstance()->SendEmergencyOpenNotify(alarm) == 0;
}

// ---- Person lookups ----

CPersonnel* CPersonnel::GetInstance() {
  static CPersonnel* instance = new CPersonnel();
  return instance;
}

int CPersonnel::GetUserBy(const wchar_t* column, const CString& value, PersonnelBaseInfo* info) {
  if (info == nullptr) return 0;
  CString sql;
  sql.Format(L"select Us.*, Dep.Name FROM User Us join Department Dep on Us.DepartmentID = Dep.ID where Us.%s = ?;",
             column);
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
  stmt.BindText(1, value);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  if (!query.IsEof()) orvo::store::ReadPersonnelRow(query, *info);
  return 0;
}

int CPersonnel::GetUserByPrivateKey(const CString& key, PersonnelBaseInfo* info) {
  return GetUserBy(L"PriviteKey", key, info);
}
int CPersonnel::GetUserByCardNumber(const CString& card, PersonnelBaseInfo* info) {
  return GetUserBy(L"CardNumber", card, info);
}
int CPersonnel::GetUserByName(const CString& name, PersonnelBaseInfo* info) { return GetUserBy(L"Name", name, info); }
int CPersonnel::GetUserByPersonnelID(const CString& personnelId, PersonnelBaseInfo* info) {
  return GetUserBy(L"PersonnelID", personnelId, info);
}

CPersonnelManager* CPersonnelManager::GetInstance() {
  static CPersonnelManager* instance = new CPersonnelManager();
  return instance;
}

int CPersonnelManager::GetUserByPrivateKey(const CString& key, PersonnelBaseInfo* info) {
  return CPersonnel::GetInstance()->GetUserByPrivateKey(key, info);
}
int CPersonnelManager::GetUserByCardNumber(const CString& card, PersonnelBaseInfo* info) {
  return CPersonnel::GetInstance()->GetUserByCardNumber(card, info);
}
int CPersonnelManager::GetUserByName(const CString& name, PersonnelBaseInfo* info) {
  return CPersonnel::GetInstance()->GetUserByName(name, info);
}
int CPersonnelManager::GetUserByPersonnelID(const CString& personnelId, PersonnelBaseInfo* info) {
  return CPersonnel::GetInstance()->GetUserByPersonnelID(personnelId, info);
}

}  // namespace svc
