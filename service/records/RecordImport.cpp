#include "service/records/RecordImport.h"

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
#include "service/records/RecordFileReader.h"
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

CRecordFileImport::CRecordFileImport(const SyncActivityInfo& sync, const CString& mac, bool logged)
    : name_(sync.FileName), md5_(sync.FileMD5), compareMd5_(true), mac_(mac), logged_(logged) {}

CRecordFileImport::CRecordFileImport(const CString& path, const CString& mac) : mac_(mac), path_(path) {}

CRecordFileImport::~CRecordFileImport() = default;

int CRecordFileImport::Check() {
  stage_ = Stage::kDone;
  result_ = kUploadImportFailed;
  if (compareMd5_) {
    path_ = GetUploadedFilePath(name_.GetString(), mac_);
    if (path_.IsEmpty()) {
      if (logged_) GetLogger()->Error(L"%s: refused upload name from %s.", L"SyncAccessRecordFile", mac_.GetString());
      return kUploadMissing;
    }
    if (!IsFileExist(path_)) return kUploadMissing;
    if (GetFileMD5String(path_) != md5_) return kUploadMd5Mismatch;
  }
  reader_ = std::make_unique<CRecordFileReader>(path_, mac_);
  switch (reader_->Check()) {
    case CRecordFileReader::CheckResult::kRecordFile:
      stage_ = Stage::kStore;
      return kUploadImported;
    case CRecordFileReader::CheckResult::kNotRecordFile:
    case CRecordFileReader::CheckResult::kTooDeep:
      GetLogger()->Error(L"%s: %s is not a record file.", L"ImportAccessRecordFile", path_.GetString());
      break;
    case CRecordFileReader::CheckResult::kUnreadable:
    case CRecordFileReader::CheckResult::kStopped:
      break;
  }
  reader_.reset();
  return kUploadImportFailed;
}

bool CRecordFileImport::Step(std::chrono::steady_clock::duration slice) {
  switch (stage_) {
    case Stage::kStore:
      return StoreSlice(slice);
    case Stage::kUndo:
      return UndoSlice(slice);
    default:
      return false;
  }
}

bool CRecordFileImport::StoreSlice(std::chrono::steady_clock::duration slice) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", L"ImportAccessRecordFile", e.errorMessage());
  }
  if (db == nullptr || !db->IsOpen() || !Begin(*db)) {
    Fail();
    return true;
  }
  const svc::CRecordInsertScope statements;
  const PersonCacheScope people;
  int64_t first = 0;
  int64_t last = 0;
  uint64_t count = 0;
  bool more = true;
  try {
    ServiceAccessRecord record{};
    for (;;) {
      // The clock is looked at every few events: one takes microseconds.
      if (count > 0 && count % 16 == 0 && std::chrono::steady_clock::now() - start >= slice) break;
      record = ServiceAccessRecord{};
      if (!reader_->Next(&record)) {
        if (reader_->Failed() || reader_->Stopped()) throw std::runtime_error("read");
        more = false;
        break;
      }
      TakePerson(FindPerson(kByPersonnelId, record.PersonnelID), &record, true, false);
      if (svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0) throw std::runtime_error("insert");
      last = sqlite3_last_insert_rowid(db->Handle());
      if (count++ == 0) first = last;
    }
    if (!Exec(*db, L"COMMIT")) throw std::runtime_error("commit");
  } catch (...) {
    // A failed lookup, insert, read or commit: the transaction never stays
    // open, and what the slices before stored goes too.
    RollBack(*db);
    Fail();
    return true;
  }
  if (count > 0) slices_.emplace_back(first, last);
  stored_ += count;
  if (more) return true;
  reader_.reset();
  std::error_code ec;
  std::filesystem::remove(path_.ToUtf8(), ec);
  slices_.clear();
  result_ = kUploadImported;
  stage_ = Stage::kDone;
  return false;
}

void CRecordFileImport::Fail() {
  GetLogger()->Error(L"%s: the records of %s could not be stored; the file is kept.", L"ImportAccessRecordFile",
                     path_.GetString());
  reader_.reset();
  result_ = kUploadImportFailed;
  stored_ = 0;
  stage_ = slices_.empty() ? Stage::kDone : Stage::kUndo;
}

void CRecordFileImport::Abandon() {
  if (stage_ != Stage::kStore && stage_ != Stage::kUndo) return;
  reader_.reset();
  result_ = kUploadImportFailed;
  stored_ = 0;
  if (!slices_.empty()) {
    GetLogger()->Info(L"%s: the import of %s ends with the service; what it stored is taken out again and the file kept.",
                      L"ImportAccessRecordFile", path_.GetString());
  }
  // Every slice in one transaction; a busy database is tried again a few
  // times (each Begin waits for it as long as the connection's timeout).
  for (int tries = 0; tries < 3 && !slices_.empty(); ++tries) UndoSlice(std::chrono::hours(1));
  if (!slices_.empty()) {
    GetLogger()->Error(L"%s: the rows of %s stored so far could not be taken out again.", L"ImportAccessRecordFile",
                       path_.GetString());
  }
  stage_ = Stage::kDone;
}

bool CRecordFileImport::UndoSlice(std::chrono::steady_clock::duration slice) {
  const auto start = std::chrono::steady_clock::now();
  try {
    auto db = GetThreadDB();
    if (!Begin(*db)) return true;  // tried again at the next step
    try {
      CppSQLite3Statement remove = db->CompileStatement(L"DELETE FROM AccessRecord WHERE ID BETWEEN ? AND ?");
      // Whole slices of the import, the newest first, as long as the time
      // allows (one at least).
      size_t undone = 0;
      for (auto it = slices_.rbegin(); it != slices_.rend(); ++it) {
        if (undone > 0 && std::chrono::steady_clock::now() - start >= slice) break;
        remove.Reset();
        remove.BindInt64(1, it->first);
        remove.BindInt64(2, it->second);
        remove.ExecuteDML();
        ++undone;
      }
      if (!Exec(*db, L"COMMIT")) throw std::runtime_error("commit");
      slices_.resize(slices_.size() - undone);
    } catch (...) {
      RollBack(*db);
      return true;
    }
  } catch (const CppSQLite3Exception&) {
    return true;
  }
  if (!slices_.empty()) return true;
  stage_ = Stage::kDone;
  return false;
}

int ImportAccessRecordFile(const CString& path, const CString& mac) {
  CRecordFileImport import(path, mac);
  if (import.Check() != kUploadImported) return -1;
  while (import.Step(std::chrono::hours(1))) {
  }
  return import.Result() == kUploadImported ? static_cast<int>(import.Stored()) : -1;
}

int SyncAccessRecordFile(const SyncActivityInfo& sync, const CString& mac, bool logged) {
  CRecordFileImport import(sync, mac, logged);
  const int status = import.Check();
  if (status != kUploadImported) return status;
  while (import.Step(std::chrono::hours(1))) {
  }
  return import.Result();
}
