/*
 * Stores the door-mode flags, records alarms, opens the doors in an emergency and looks up people
 * in the database. An emergency alarm passes from the stored setting to the door commands, then to
 * the flags and last to the notification over the IPC link. Two in-memory sets of recent alarm
 * keys, one for stored alarms and one for alarms already acted on, let a repeated alarm be
 * recognised. The person lookups share one query, whose compiled statements are reused while a
 * lookup scope lives on the calling thread.
 */
#include "service/emergency/Emergency.h"

#include <sqlite3.h>

#include <map>
#include <string>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/personnel/PersonnelRow.h"
#include "service/core/Outbox.h"
#include "service/device/DeviceControl.h"
#include "service/link/IPCControl.h"

namespace svc {

// ---- Door-mode flags ----

CDoorModeSetting* CDoorModeSetting::GetInstance() {
  // Created on first use and never deleted, so no destructor runs at exit while another thread may
  // still hold the pointer. The other singletons here work the same way.
  static CDoorModeSetting* instance = new CDoorModeSetting();
  return instance;
}

void CDoorModeSetting::Begin() { DbBegin(); }

bool CDoorModeSetting::Commit() { return DbCommit(); }

void CDoorModeSetting::Rollback() { DbRollback(); }

// Only the exact text "1" counts as on: a missing row, a NULL value or a text such as "true" gives
// false.
bool CDoorModeSetting::IsOpenDoorAtEmergency() {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(L"SELECT Value FROM SystemSetting WHERE Key = ?;");
  stmt.BindText(1, L"OpenDoorAtEmergency");
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  if (query.IsEof()) return false;
  const wchar_t* value = query.GetFieldValue(0);
  return value != nullptr && CString(value) == L"1";
}

// REPLACE writes the row whether or not the key exists already, so no separate insert is needed.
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

// Both flags change in one transaction, so always-open and lock-down are not left contradicting
// each other by a half-done write. True only when it committed; the error is logged for kFailed
// alone.
bool CDoorModeManager::SetAlwaysOpen() {
  CDoorModeSetting* store = CDoorModeSetting::GetInstance();
  std::wstring error;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction(
      [store] {
        store->SetAlwaysOpen(true);
        store->SetLockDown(false);
      },
      {}, &error);
  if (outcome == orvo::db::TxOutcome::kFailed) GetLogger()->Error(L"%s: %s", LOG_FUNC, error.c_str());
  return outcome == orvo::db::TxOutcome::kCommitted;
}

// ---- Alarms ----

bool CRecentAlarms::Has(const std::wstring& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  return keys_.count(key) > 0;
}

// keys_ answers lookups and order_ remembers age; both must hold the same keys. A duplicate
// therefore returns before the push, and it keeps its old place in the order. Once kCapacity is
// exceeded, the oldest key is forgotten.
void CRecentAlarms::Add(const std::wstring& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!keys_.insert(key).second) return;
  order_.push_back(key);
  if (order_.size() > kCapacity) {
    keys_.erase(order_.front());
    order_.pop_front();
  }
}

CAlarmManager* CAlarmManager::GetInstance() {
  static CAlarmManager* instance = new CAlarmManager();
  return instance;
}

// Device, alarm ID and time joined by slashes, e.g. MAC "AA", ID 7 and time "T" give "AA/7/T". The
// same ID from another device or at another time is a different alarm.
std::wstring CAlarmManager::Key(const ServiceAlarmRecord& alarm) {
  return alarm.DeviceMAC.str() + L"/" + std::to_wstring(alarm.AlarmID) + L"/" + alarm.AlarmTime.str();
}

// The key is remembered through AfterCommit rather than at once, so that WasStored does not report
// a row whose transaction was rolled back. An id of 0 or below records nothing.
int CAlarmManager::AddAlarm(const ServiceAlarmRecord* alarm) {
  const int id = CAlarmLog::GetInstance()->AddAlarm(alarm);
  if (id > 0) orvo::db::AfterCommit([this, key = Key(*alarm)] { stored_.Add(key); });
  return id;
}

// Answers from the recent keys in memory, so false does not prove that the database has no such
// row.
bool CAlarmManager::WasStored(const ServiceAlarmRecord& alarm) { return stored_.Has(Key(alarm)); }

// A repeat of the same alarm sends no second door command, but still sets the flags and notifies
// again. The result tells only whether the notification was sent; false also when the setting is
// off.
bool CAlarmManager::OnEmergencyAlarm(const ServiceAlarmRecord& alarm) {
  if (!CDoorModeManager::GetInstance()->IsOpenDoorAtEmergency()) return false;
  const std::wstring key = Key(alarm);
  if (!opened_.Has(key)) {
    opened_.Add(key);
    // A person at a door waits for these: they go out now, not once the
    // alarm's row is stored (another program's write may hold that back).
    const COutbox::AtOnce now;
    CDeviceControl::GetInstance()->OnRequestAlwaysOpenDoor(CreateGuidString().c_str());
  }
  CDoorModeManager::GetInstance()->SetAlwaysOpen();
  return CIPCControl::GetInstance()->SendEmergencyOpenNotify(alarm) == 0;
}

// ---- Person lookups ----

CPersonnel* CPersonnel::GetInstance() {
  static CPersonnel* instance = new CPersonnel();
  return instance;
}

namespace {

// The innermost lookup scope of this thread; null means each lookup compiles its own statement.
thread_local CPersonLookupScope* t_lookups = nullptr;

}  // namespace

// The statements compiled on the thread's connection, by column.
struct CPersonLookupScope::Statements {
  // Kept only to compare with the thread's current connection, since a statement works solely on
  // the connection that compiled it.
  sqlite3* db = nullptr;
  std::map<std::wstring, CppSQLite3Statement> byColumn;
};

// Scopes may nest: the inner one starts with no statements and the outer one takes over again when
// it ends. They must end in reverse order on the thread that created them.
CPersonLookupScope::CPersonLookupScope() : statements_(std::make_unique<Statements>()), previous_(t_lookups) {
  t_lookups = this;
}

CPersonLookupScope::~CPersonLookupScope() { t_lookups = previous_; }

// Returns 0 whether or not a user was found; without a match info is left untouched, so the caller
// must clear it first and inspect it afterwards. Of several matches only the first row is read.
int CPersonnel::GetUserBy(const wchar_t* column, const CString& value, PersonnelBaseInfo* info) {
  if (info == nullptr) return 0;
  CString sql;
  // A column name cannot be a bound parameter, so it is formatted into the text and must be one of
  // the fixed names passed below; the value is bound. The inner join leaves out users whose
  // department row is missing.
  sql.Format(L"select Us.*, Dep.Name FROM User Us join Department Dep on Us.DepartmentID = Dep.ID where Us.%s = ?;",
             column);
  auto db = GetThreadDB();
  const auto read = [&](CppSQLite3Statement& stmt) {
    stmt.BindText(1, value);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    if (!query.IsEof()) orvo::store::ReadPersonnelRow(query, *info);
  };
  if (t_lookups == nullptr) {
    CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
    read(stmt);
    return 0;
  }
  // Compiled once while the scope lives (again should the thread's
  // connection have changed).
  CPersonLookupScope::Statements& kept = *t_lookups->statements_;
  if (kept.db != db->Handle()) {
    kept.byColumn.clear();
    kept.db = db->Handle();
  }
  auto found = kept.byColumn.find(column);
  if (found == kept.byColumn.end()) found = kept.byColumn.emplace(column, db->CompileStatement(sql.GetString())).first;
  // The statement outlives this call, so it is reset on both paths: SQLite refuses new bindings on
  // a statement still in mid-run, and an unfinished read would keep its lock.
  try {
    read(found->second);
  } catch (...) {
    found->second.Reset();
    throw;
  }
  found->second.Reset();
  return 0;
}

// The spelling is part of the SQL and has to match the table's column.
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

// Its lookups pass straight through to CPersonnel, so a scope on the calling thread speeds them up
// too, and a missing user again shows only in info.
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
