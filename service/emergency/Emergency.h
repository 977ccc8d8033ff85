#pragma once
// The emergency opening of all doors, the door-mode flags of SystemSetting
// ("OpenDoorAtEmergency" read, "AlwaysOpen" and "LockDown" written), the
// alarm facade, and the person lookups of the device-message handlers.
// Program-wide stateless singletons on the calling thread's connection.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "data/personnel/Personnel.h"
#include "platform/mfc/CString.h"
#include "service/store/ServiceRecords.h"

namespace svc {

class CDoorModeSetting {
 public:
  static CDoorModeSetting* GetInstance();
  // Throw on a database error.
  void Begin();
  bool Commit();
  void Rollback();
  // True exactly when "OpenDoorAtEmergency" exists with the text "1".
  bool IsOpenDoorAtEmergency();
  // Write "1" or "0"; true when a row changed.
  bool SetAlwaysOpen(bool on);
  bool SetLockDown(bool on);

 private:
  CDoorModeSetting() = default;
  bool SetFlag(const wchar_t* key, bool on);
};

class CDoorModeManager {
 public:
  static CDoorModeManager* GetInstance();
  bool IsOpenDoorAtEmergency();
  // "AlwaysOpen" 1 and "LockDown" 0 in one transaction; false after a
  // rollback.
  bool SetAlwaysOpen();

 private:
  CDoorModeManager() = default;
};

// The alarms seen lately, by device, alarm ID and time: a bounded memory
// (the newest kCapacity), the oldest forgotten first.
class CRecentAlarms {
 public:
  static constexpr size_t kCapacity = 4096;
  bool Has(const std::wstring& key);
  void Add(const std::wstring& key);

 private:
  std::mutex mutex_;
  std::unordered_set<std::wstring> keys_;
  std::deque<std::wstring> order_;
};

class CAlarmManager {
 public:
  static CAlarmManager* GetInstance();
  // Stores the alarm; once its row is committed the alarm is known as
  // stored (WasStored).
  int AddAlarm(const ServiceAlarmRecord* alarm);
  // True when the same alarm (device, alarm ID and time) was stored lately:
  // a device sending it again, or its handling run again, stores nothing.
  bool WasStored(const ServiceAlarmRecord& alarm);
  // When "OpenDoorAtEmergency" is on: every device the service serves is
  // told at once to keep all doors open under a new event name (once per
  // alarm, however often it is handled), the door mode becomes always
  // open, and the desktop program is told which device raised the alarm
  // once that is stored. false when the setting is off, else whether the
  // notice was sent (or held for the commit).
  bool OnEmergencyAlarm(const ServiceAlarmRecord& alarm);

 private:
  CAlarmManager() = default;
  static std::wstring Key(const ServiceAlarmRecord& alarm);
  CRecentAlarms opened_;
  CRecentAlarms stored_;
};

// Person lookups: the first person whose column equals the text (compared
// exactly, bound as a parameter) fills the record; a miss leaves it as the
// caller zero-filled it. 0 in both cases; database errors pass on.
// While one lives on a thread, the person lookups of that thread reuse their
// compiled statements (a run of events looks a person up for each of them:
// compiling the lookup each time took most of the run's time); they are let
// go with it. Made and let go on one thread, inside the life of its
// database connection.
class CPersonLookupScope {
 public:
  CPersonLookupScope();
  ~CPersonLookupScope();
  CPersonLookupScope(const CPersonLookupScope&) = delete;
  CPersonLookupScope& operator=(const CPersonLookupScope&) = delete;

 private:
  friend class CPersonnel;
  struct Statements;
  std::unique_ptr<Statements> statements_;
  CPersonLookupScope* previous_;
};

class CPersonnel {
 public:
  static CPersonnel* GetInstance();
  int GetUserByPrivateKey(const CString& key, PersonnelBaseInfo* info);
  int GetUserByCardNumber(const CString& card, PersonnelBaseInfo* info);
  int GetUserByName(const CString& name, PersonnelBaseInfo* info);
  int GetUserByPersonnelID(const CString& personnelId, PersonnelBaseInfo* info);

 private:
  CPersonnel() = default;
  int GetUserBy(const wchar_t* column, const CString& value, PersonnelBaseInfo* info);
};

class CPersonnelManager {
 public:
  static CPersonnelManager* GetInstance();
  int GetUserByPrivateKey(const CString& key, PersonnelBaseInfo* info);
  int GetUserByCardNumber(const CString& card, PersonnelBaseInfo* info);
  int GetUserByName(const CString& name, PersonnelBaseInfo* info);
  int GetUserByPersonnelID(const CString& personnelId, PersonnelBaseInfo* info);

 private:
  CPersonnelManager() = default;
};

}  // namespace svc
