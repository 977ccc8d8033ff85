#include "service/records/RecordImport.h"

#include <json/json.h>

#include <sqlite3.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/personnel/Personnel.h"
#include "platform/text/Unicode.h"
#include "service/emergency/Emergency.h"
#include "service/net/InputLog.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/util/ServiceUtil.h"

int EventVerificationMode(int type) {
  switch (type) {
    case 2: case 16: return 4;
    case 3: case 15: return 2;
    case 4: case 18: case 19: return 1;
    case 5: return 32;
    case 6: return 8;
    case 11: return 64;
    case 101: return 16;
    case 104: return kTemperatureRecord;
    default: return kNoRecord;
  }
}

int FileVerificationMode(int type) {
  switch (type) {
    case 2: return 4;
    case 3: return 2;
    case 4: return 1;
    case 6: return 8;
    case 101: return 16;
    default: return 0;
  }
}

namespace {

template <size_t N>
void Copy(wchar_t (&field)[N], const wchar_t* text) {
  SafeWcscpy(field, N, text != nullptr ? text : L"");
}

// The people found so far while a batch of events is stored, by lookup and
// text. The batch's transaction holds the write lock and reads one
// snapshot, so a lookup repeated inside it finds what the first one found.
using PersonKey = std::pair<int, std::wstring>;
// Looked up by lookup kind and text without copying the text.
struct PersonKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::make_pair(a.first, std::wstring_view(a.second)) < std::make_pair(b.first, std::wstring_view(b.second));
  }
};
using PersonCache = std::map<PersonKey, PersonnelBaseInfo, PersonKeyLess>;
thread_local PersonCache* t_people = nullptr;

enum PersonLookup { kByPersonnelId, kByPrivateKey, kByCardNumber, kByName };

// The person of the lookup (0 and empty texts when none is found).
PersonnelBaseInfo FindPerson(PersonLookup lookup, const wchar_t* text) {
  if (t_people != nullptr) {
    const auto found = t_people->find(std::make_pair(static_cast<int>(lookup), std::wstring_view(text)));
    if (found != t_people->end()) return found->second;
  }
  auto* people = svc::CPersonnelManager::GetInstance();
  PersonnelBaseInfo person{};
  switch (lookup) {
    case kByPersonnelId: people->GetUserByPersonnelID(text, &person); break;
    case kByPrivateKey: people->GetUserByPrivateKey(text, &person); break;
    case kByCardNumber: people->GetUserByCardNumber(text, &person); break;
    case kByName: people->GetUserByName(text, &person); break;
  }
  if (t_people != nullptr) t_people->emplace(PersonKey(lookup, text), person);
  return person;
}

// Remembers the lookups of the calling thread while it lives.
class PersonCacheScope {
 public:
  PersonCacheScope() { t_people = &people_; }
  ~PersonCacheScope() { t_people = nullptr; }
  // For a new transaction, whose snapshot may differ.
  void Clear() { people_.clear(); }

 private:
  PersonCache people_;
};

void TakePerson(const PersonnelBaseInfo& person, ServiceAccessRecord* record, bool name, bool personnelId) {
  record->DepartmentID = person.DepartmentID;
  if (name) Copy(record->UserName, person.Name);
  if (personnelId) Copy(record->PersonnelID, person.PersonnelID);
}

}  // namespace

int StoreActivity(const ActivityInfo& activity, const CString& mac) {
  const int mode = EventVerificationMode(activity.Type);
  if (mode == kNoRecord) return 0;
  try {
    if (mode == kTemperatureRecord) {
      ServiceTemperatureRecord temperature{};
      Copy(temperature.DeviceMAC, mac.GetString());
      temperature.Status = activity.Response;
      temperature.CreateTime = activity.Time;
      Copy(temperature.Temperature, activity.Initiator);
      Copy(temperature.Snapshot, activity.PicName);
      return svc::CAccessRecordManager::GetInstance()->AddTemperatureRecord(&temperature) < 0 ? -1 : 0;
    }
    ServiceAccessRecord record{};
    Copy(record.Snapshot, activity.PicName);
    Copy(record.DeviceMAC, mac.GetString());
    Copy(record.RelayFlag, activity.Relay);
    Copy(record.SecurityRelayFlag, activity.SecurityRelay);
    const bool noPersonnelId = activity.PerID[0] == L'\0';
    Copy(record.PersonnelID, noPersonnelId ? activity.Initiator : activity.PerID);
    record.Status = activity.Response;
    record.AccessMode = activity.AccessMode;
    record.CreateTime = activity.Time;
    record.VerificationMode = mode;
    TakePerson(FindPerson(kByPersonnelId, record.PersonnelID), &record, true, false);
    if (noPersonnelId) {
      if (mode == 4) {
        TakePerson(FindPerson(kByPrivateKey, activity.Initiator), &record, true, true);
      } else if (mode == 2) {
        TakePerson(FindPerson(kByCardNumber, activity.Initiator), &record, true, true);
      } else if (mode == 8) {
        TakePerson(FindPerson(kByName, activity.Initiator), &record, false, true);
        Copy(record.UserName, activity.Initiator);
      }
    }
    return svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0 ? -1 : 0;
  } catch (const CppSQLite3Exception& e) {
    // A failed person lookup: the event is not stored.
    GetLogger()->Error(L"%s: the event of %s could not be stored: %s", LOG_FUNC, mac.GetString(), e.errorMessage());
    return -1;
  } catch (const std::exception&) {
    GetLogger()->Error(L"%s: the event of %s could not be stored.", LOG_FUNC, mac.GetString());
    return -1;
  }
}

namespace {

// Runs one statement of the batch's transaction; false (logged) when it
// fails.
bool Exec(CppSQLite3DB& db, const wchar_t* sql) {
  try {
    db.ExecuteDML(sql);
    return true;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s %s", LOG_FUNC, sql, e.errorMessage());
    return false;
  }
}

// Opens a write transaction: the write lock is taken at once (waiting for
// the busy time-out), so that the lookups and inserts inside see one
// snapshot and the first insert cannot find it outdated.
bool Begin(CppSQLite3DB& db) { return Exec(db, L"BEGIN IMMEDIATE"); }

// Ends a transaction that could not be committed; nothing of it is kept.
void RollBack(CppSQLite3DB& db) {
  if (db.IsOpen() && sqlite3_get_autocommit(db.Handle()) == 0) Exec(db, L"ROLLBACK");
}

}  // namespace

std::vector<int> StoreActivities(size_t count, const std::function<const ActivityEvent*(size_t)>& next) {
  return StoreActivities([&](size_t i, const ActivityEvent** event) {
    if (i >= count) return false;
    *event = next(i);
    return true;
  });
}

std::vector<int> StoreActivities(const std::function<bool(size_t, const ActivityEvent**)>& next) {
  std::vector<int> results;
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
  }
  const ActivityEvent* event = nullptr;
  if (db == nullptr || !db->IsOpen()) {
    // Fetched all the same: the caller may be handing them over as they
    // become ready.
    while (next(results.size(), &event)) results.push_back(-1);
    return results;
  }
  const svc::CRecordInsertScope statements;
  PersonCacheScope people;
  size_t first = 0;  // the first event of the open transaction
  bool open = false;
  for (size_t i = 0; next(i, &event); ++i) {
    results.push_back(-1);
    if (event == nullptr) continue;
    if (!open) {
      first = i;
      people.Clear();
      open = Begin(*db);
      if (!open) continue;
    }
    // An event is one INSERT: a failed statement undoes itself alone and
    // leaves the events before it in the transaction. Its lines are its
    // device's (the input gate rates them).
    bool stored = false;
    {
      const CInputScope scope(event->mac.GetString(), event->mac.GetString());
      stored = StoreActivity(event->activity, event->mac) == 0;
    }
    if (sqlite3_get_autocommit(db->Handle()) != 0) {
      // The failure ended the whole transaction (SQLite rolls back on a
      // full disk or an I/O error): the events stored in it are gone too.
      std::fill(results.begin() + static_cast<long>(first), results.begin() + static_cast<long>(i), -1);
      open = false;
      continue;
    }
    results[i] = stored ? 0 : -1;
  }
  if (open && !Exec(*db, L"COMMIT")) {
    RollBack(*db);
    std::fill(results.begin() + static_cast<long>(first), results.end(), -1);
    GetLogger()->Error(L"%s: %d events could not be stored.", LOG_FUNC, static_cast<int>(results.size() - first));
  }
  return results;
}

void StoreActivities(const std::vector<ActivityEvent>& events, const std::function<void(size_t, int)>& ack) {
  const std::vector<int> results = StoreActivities(events.size(), [&](size_t i) { return &events[i]; });
  for (size_t i = 0; i < events.size(); ++i) ack(i, results[i]);
}

CString GetUploadedFilePath(const wchar_t* name, const CString& mac) {
  if (!IsBareFileName(name)) return CString();
  if (IsBareFileName(mac.GetString())) {
    const CString own = GetUploadFolder(mac) + L"/" + name;
    if (IsFileExist(own)) return own;
  }
  return GetUploadFolder() + L"/" + name;
}

namespace {

std::wstring MemberText(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isString() ? orvo::text::Utf8ToWide(value.asString()) : std::wstring();
}

int MemberInt(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isInt() ? value.asInt() : 0;
}

}  // namespace

int ImportAccessRecordFile(const CString& path, const CString& mac) {
  const std::string narrow = orvo::text::WideToUtf8(path.GetString());
  // A file that is not an encrypted data file stays as it is.
  AesDecryptFile(narrow.c_str(), GetBuiltInAesKey().c_str());
  std::ifstream in(narrow, std::ios::binary);
  if (!in) return -1;
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    GetLogger()->Error(L"%s: %s is not a record file.", LOG_FUNC, path.GetString());
    return -1;
  }
  in.close();
  const Json::Value records = root.isObject() && root["Records"].isArray() ? root["Records"] : Json::Value();
  int stored = 0;
  auto db = GetThreadDB();
  if (!Begin(*db)) return -1;
  const svc::CRecordInsertScope statements;
  const PersonCacheScope people;
  try {
    for (const Json::Value& item : records) {
      if (!item.isObject()) continue;
      ServiceAccessRecord record{};
      Copy(record.DeviceMAC, mac.GetString());
      Copy(record.PersonnelID, MemberText(item, "PerID").c_str());
      Copy(record.Snapshot, MemberText(item, "PicName").c_str());
      Copy(record.RelayFlag, MemberText(item, "Relay").c_str());
      Copy(record.SecurityRelayFlag, MemberText(item, "SecurityRelay").c_str());
      record.CreateTime = SafeAtoi(orvo::text::WideToUtf8(MemberText(item, "Time")).c_str());
      record.Status = MemberInt(item, "Response");
      record.AccessMode = MemberInt(item, "AccessMode");
      record.VerificationMode = FileVerificationMode(MemberInt(item, "Type"));
      TakePerson(FindPerson(kByPersonnelId, record.PersonnelID), &record, true, false);
      if (svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0) throw std::runtime_error("insert");
      ++stored;
    }
    if (!Exec(*db, L"COMMIT")) throw std::runtime_error("commit");
  } catch (...) {
    // A failed lookup, insert or commit: the transaction never stays open.
    RollBack(*db);
    GetLogger()->Error(L"%s: the records of %s could not be stored; the file is kept.", LOG_FUNC, path.GetString());
    return -1;
  }
  std::error_code ec;
  std::filesystem::remove(narrow, ec);
  return stored;
}

int SyncAccessRecordFile(const SyncActivityInfo& sync, const CString& mac, bool logged) {
  const CString path = GetUploadedFilePath(sync.FileName, mac);
  if (path.IsEmpty()) {
    if (logged) GetLogger()->Error(L"%s: refused upload name from %s.", LOG_FUNC, mac.GetString());
    return kUploadMissing;
  }
  if (!IsFileExist(path)) return kUploadMissing;
  if (GetFileMD5String(path) != CString(sync.FileMD5)) return kUploadMd5Mismatch;
  return ImportAccessRecordFile(path, mac) < 0 ? kUploadImportFailed : kUploadImported;
}
