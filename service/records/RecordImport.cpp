#include "service/records/RecordImport.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <thread>
#include <utility>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/personnel/Personnel.h"
#include "platform/text/Unicode.h"
#include "platform/tftp/TftpServer.h"
#include "service/config/HeldPassages.h"
#include "service/emergency/Emergency.h"
#include "service/net/InputLog.h"
#include "service/protocol/Aes.h"
#include "service/records/RecordFileReader.h"
#include "service/store/EventMarks.h"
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

PersonLookup LookupOf(ActivityPerson::Lookup lookup) {
  switch (lookup) {
    case ActivityPerson::kPrivateKey: return kByPrivateKey;
    case ActivityPerson::kCardNumber: return kByCardNumber;
    case ActivityPerson::kName: return kByName;
    default: return kByPersonnelId;
  }
}

}  // namespace

ActivityPerson ActivityPersonOf(const ActivityInfo& activity) {
  ActivityPerson person;
  if (activity.PerID[0] != L'\0') {
    person.personnelId = activity.PerID;
    return person;
  }
  person.personnelId = activity.Initiator;
  switch (EventVerificationMode(activity.Type)) {
    case 4: person.lookup = ActivityPerson::kPrivateKey; break;
    case 2: person.lookup = ActivityPerson::kCardNumber; break;
    case 8: person.lookup = ActivityPerson::kName; break;
    default: return person;
  }
  person.text = activity.Initiator;
  return person;
}

CString ActivityPersonnelId(const ActivityPerson& person) {
  if (person.lookup == ActivityPerson::kNoLookup) return person.personnelId;
  return CString(FindPerson(LookupOf(person.lookup), person.text.GetString()).PersonnelID);
}

int StoreActivity(const ActivityInfo& activity, const CString& mac, int64_t firstReceived, bool byReceipt) {
  const int mode = EventVerificationMode(activity.Type);
  if (mode == kNoRecord) return 0;
  // The row's time: the event's own, or for an event without one (or of a
  // clock judged wrong) when the service first received it (0: the
  // column's default, now).
  const int32_t time =
      activity.Time != 0 && !byReceipt ? activity.Time : static_cast<int32_t>(firstReceived);
  try {
    if (mode == kTemperatureRecord) {
      ServiceTemperatureRecord temperature{};
      Copy(temperature.DeviceMAC, mac.GetString());
      temperature.Status = activity.Response;
      temperature.CreateTime = time;
      Copy(temperature.Temperature, activity.Initiator);
      Copy(temperature.Snapshot, activity.PicName);
      return svc::CAccessRecordManager::GetInstance()->AddTemperatureRecord(&temperature) < 0 ? -1 : 0;
    }
    ServiceAccessRecord record{};
    Copy(record.Snapshot, activity.PicName);
    Copy(record.DeviceMAC, mac.GetString());
    Copy(record.RelayFlag, activity.Relay);
    Copy(record.SecurityRelayFlag, activity.SecurityRelay);
    record.Status = activity.Response;
    record.AccessMode = activity.AccessMode;
    record.CreateTime = time;
    record.VerificationMode = mode;
    // The person named, then (without PerID) the one the Initiator finds,
    // who gives the row its personnel ID (ActivityPersonnelId's).
    const ActivityPerson person = ActivityPersonOf(activity);
    Copy(record.PersonnelID, person.personnelId.GetString());
    TakePerson(FindPerson(kByPersonnelId, record.PersonnelID), &record, true, false);
    if (person.lookup != ActivityPerson::kNoLookup) {
      const bool byName = person.lookup == ActivityPerson::kName;
      TakePerson(FindPerson(LookupOf(person.lookup), person.text.GetString()), &record, !byName, true);
      if (byName) Copy(record.UserName, activity.Initiator);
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

std::vector<int> StoreActivities(size_t count, const std::function<const ActivityEvent*(size_t)>& next) {
  return StoreActivities([&](size_t i, const ActivityEvent** event) {
    if (i >= count) return false;
    *event = next(i);
    return true;
  });
}

std::vector<int> StoreActivities(const std::function<bool(size_t, const ActivityEvent**)>& next, bool* busy,
                                 const orvo::db::TransactionRunner& runner,
                                 const std::function<void(const std::vector<int>&)>& beforeCommit) {
  if (busy != nullptr) *busy = false;
  std::vector<int> results;
  // The first event is fetched before anything is set up: a call that finds
  // none (a run looking for more once it stored what it had) begins no
  // transaction and prepares no statement.
  const ActivityEvent* first = nullptr;
  if (!next(0, &first)) return results;
  auto take = [&, fetched = true](size_t i, const ActivityEvent** event) mutable {
    if (i == 0 && fetched) {
      fetched = false;
      *event = first;
      return true;
    }
    return next(i, event);
  };
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
  }
  const ActivityEvent* event = nullptr;
  // Fetched all the same when they cannot be stored: the caller may be
  // handing them over as they become ready.
  const auto refuseTheRest = [&] {
    while (take(results.size(), &event)) results.push_back(-1);
  };
  if (db == nullptr || !db->IsOpen()) {
    refuseTheRest();
    return results;
  }
  const svc::CRecordInsertScope statements;
  const svc::CPersonLookupScope lookups;
  PersonCacheScope people;
  // An event its device sends again (its answer may not have reached it) is
  // answered as stored, and not stored twice.
  svc::CEventMarkScope marks(db->Handle());
  // One transaction, its write lock taken first, so that the lookups and
  // inserts inside see one snapshot; one more for the rest should SQLite end
  // it on a failure (a full disk, an I/O error).
  // The events of the transaction that are stored or taken for resends:
  // once it is committed, the passages kept of their frames (dropped before
  // they were stored) are given up.
  std::vector<const ActivityEvent*> passages;
  for (bool more = true; more;) {
    const size_t first = results.size();
    people.Clear();
    passages.clear();
    bool lost = false;
    std::wstring error;
    const orvo::db::TxOutcome outcome = orvo::db::RunTransactionWith(
        runner,
        [&] {
          marks.Begin();
          for (;;) {
            const size_t i = results.size();
            if (!take(i, &event)) {
              more = false;
              break;
            }
            results.push_back(-1);
            if (event == nullptr) continue;
            // An event is one INSERT: a failed statement undoes itself alone
            // and leaves the events before it in the transaction. Its lines
            // are its device's (the input gate rates them).
            bool stored = false;
            {
              const CInputScope scope(event->mac.GetString(), event->mac.GetString());
              // The frame tells that the device had the answers given on
              // its connection before it.
              marks.Received(event->connection, event->received);
              const bool marked = EventVerificationMode(event->activity.Type) != kNoRecord;
              bool leftBehind = false;
              if (marked && marks.Resent(event->mac, event->activity, event->connection, &leftBehind)) {
                stored = true;
              } else if (leftBehind) {
                // Of a connection its device left while it waited here: not
                // stored (nor answered as stored); sent again there.
                continue;
              } else {
                // An event with a time, live or not, tells whether its
                // device's clock is right (CHeldPassages::JudgeClock), before
                // it is dated. An event without a time, or of a clock wrong
                // as of it (whatever later ones told of the clock), is dated
                // by its first receipt, asked while its frame is still held
                // (it is done once the transaction is committed): a copy
                // dropped or held before keeps its place among the person's
                // passages.
                svc::CHeldPassages& held = svc::CHeldPassages::Instance();
                const bool byReceipt =
                    marked && (event->activity.Time == 0 ||
                               held.JudgeClock(event->mac, event->activity.Time, event->received, event->live));
                const int64_t firstReceived =
                    byReceipt ? held.FirstReceived(event->mac, event->activity, event->received) : 0;
                stored = StoreActivity(event->activity, event->mac, firstReceived, byReceipt) == 0;
              }
              // Its answer may be lost in turn: the event keeps a mark until
              // the device is known to have had it.
              if (stored && marked && sqlite3_get_autocommit(db->Handle()) == 0) {
                marks.Remember(event->mac, event->activity, event->connection, event->received);
                passages.push_back(event);
              }
            }
            if (sqlite3_get_autocommit(db->Handle()) != 0) {
              // The failure ended the whole transaction: the events stored in
              // it are gone too.
              lost = true;
              return;
            }
            results[i] = stored ? 0 : -1;
          }
          // The rows of the marks confirmed since the last transaction.
          marks.WriteConfirmed();
          if (beforeCommit) beforeCommit(results);
        },
        {orvo::db::TxBegin::kImmediate, false}, &error);
    if (outcome == orvo::db::TxOutcome::kCommitted) {
      for (const ActivityEvent* stored : passages) svc::CHeldPassages::Instance().Stored(stored->mac, stored->activity);
      continue;
    }
    if (outcome == orvo::db::TxOutcome::kBusy && results.size() == first) {
      // Another connection keeps the write lock: nothing of it is stored.
      // With busy the events from here on are the caller's to store later;
      // without it they are not stored.
      if (busy != nullptr) {
        *busy = true;
        return results;
      }
      refuseTheRest();
      return results;
    }
    std::fill(results.begin() + static_cast<long>(first), results.end(), -1);
    // (A runner of the caller's tells a failure itself.)
    if (outcome == orvo::db::TxOutcome::kFailed && !lost && !runner) {
      GetLogger()->Error(L"%s: %d events could not be stored: %s", LOG_FUNC, static_cast<int>(results.size() - first),
                         error.c_str());
    }
  }
  return results;
}

void StoreActivities(const std::vector<ActivityEvent>& events, const std::function<void(size_t, int)>& ack) {
  const std::vector<int> results = StoreActivities(events.size(), [&](size_t i) { return &events[i]; });
  for (size_t i = 0; i < events.size(); ++i) ack(i, results[i]);
}

namespace {

// The folder below the Upload folder that holds the files being imported,
// each in a folder of its own.
constexpr wchar_t kAsideFolder[] = L".import";
constexpr char kAsideFolderName[] = ".import";

// The folder part of a name below a folder ("" for a name of the folder's
// own), and a name inside a folder's.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return name.empty() ? folder : folder + "/" + name;
}

// A path below the Upload folder as the imports record it: a bare name, or
// a bare folder name and a bare name.
bool IsNameBelowUpload(const CString& name) {
  const int slash = name.Find(L'/');
  if (slash < 0) return IsBareFileName(name);
  return IsBareFileName(name.Left(slash)) && IsBareFileName(name.Mid(slash + 1));
}

// Why an entry is not taken, for the log.
const wchar_t* RefusalText(CRegularFile::Refusal refusal) {
  switch (refusal) {
    case CRegularFile::Refusal::kNotRegular: return L"not a regular file";
    case CRegularFile::Refusal::kTooLarge: return L"larger than an upload may be";
    case CRegularFile::Refusal::kUnreadable: return L"cannot be examined";
    default: return L"missing";
  }
}

}  // namespace

CString GetUploadedFilePath(const wchar_t* name, const CString& mac) {
  if (!IsBareFileName(name)) return CString();
  if (IsBareFileName(mac.GetString())) {
    // The device's own folder, when it is a folder (not a link to one)
    // that holds a regular file of the name, looked at from the Upload
    // folder.
    const CString own = mac + L"/" + name;
    if (CRegularFile::Examine(OpenUploadFolder(), own.ToUtf8()) == CRegularFile::Refusal::kNone) {
      return GetUploadFolder() + L"/" + own;
    }
  }
  return GetUploadFolder() + L"/" + name;
}

uint64_t GetUploadSizeLimit() {
  const int64_t limit = ReadTftpServerOptions().uploadLimit;
  return static_cast<uint64_t>(limit > 0 ? limit : kTftpDefaultUploadLimit);
}

CRegularFile OpenFileOfUploads(const CString& path, uint64_t maxSize, CRegularFile::Refusal* refusal) {
  std::string below;
  if (GetNameBelowUpload(path, &below)) return CRegularFile::Open(OpenUploadFolder(), below, maxSize, refusal);
  return CRegularFile::Open(path.ToUtf8(), maxSize, refusal);
}

bool RemoveFileRead(const CString& path, const CRegularFile& file) {
  std::string below;
  if (!GetNameBelowUpload(path, &below)) {
    const std::string narrow = path.ToUtf8();
    std::error_code ec;
    return !file.IsOpen() || !file.IsEntry(narrow) || (std::filesystem::remove(narrow, ec) && !ec);
  }
  // The look and the removal go through the same folder, opened without
  // following a link.
  const CBeneathFolder upload = OpenUploadFolder();
  const std::string folder = FolderOf(below);
  CBeneathFolder inner;
  if (!folder.empty()) inner = upload.Folder(folder);
  const CBeneathFolder& parent = folder.empty() ? upload : inner;
  const std::string name = below.substr(folder.empty() ? 0 : folder.size() + 1);
  return !file.IsOpen() || !file.IsEntry(parent, name) || parent.Remove(name) == 0;
}

CRegularFile OpenUploadedFile(const CString& path, CRegularFile::Refusal* refusal) {
  if (path.IsEmpty()) {
    if (refusal != nullptr) *refusal = CRegularFile::Refusal::kMissing;
    return CRegularFile();
  }
  return OpenFileOfUploads(path, GetUploadSizeLimit(), refusal);
}

namespace {

// The path below the Upload folder of a path in it; "" for one elsewhere.
CString BelowUpload(const CString& path) {
  const CString prefix = GetUploadFolder() + L"/";
  if (path.GetLength() <= prefix.GetLength() || path.Left(prefix.GetLength()) != prefix) return CString();
  const CString rest = path.Mid(prefix.GetLength());
  if (rest.Left(static_cast<int>(std::wcslen(kAsideFolder)) + 1) == CString(kAsideFolder) + L"/") return CString();
  return rest;
}

// A name for the folder of one import's file, never used before.
CString NewAsideName() {
  static std::atomic<uint64_t> count{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  CString name;
  name.Format(L"%lld-%d-%llu", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
              static_cast<int>(::getpid()), static_cast<unsigned long long>(count.fetch_add(1)));
  return name;
}

// Removes the empty folders from `folder` up to (and with) `last`, names
// below the Upload folder.
void RemoveEmptyFolders(const CBeneathFolder& upload, std::string folder, const std::string& last) {
  for (;;) {
    if (folder.empty() || upload.RemoveFolder(folder) != 0) return;
    if (folder == last) return;
    folder = FolderOf(folder);
  }
}

// A link (or anything else that is no folder) in the place of one of the
// folders on the way to `aside`, from Upload/.import down: it is removed
// as the entry it is, never followed.
void RemoveWhatBlocks(const CBeneathFolder& upload, const std::string& aside) {
  for (size_t slash = aside.find('/'); slash != std::string::npos; slash = aside.find('/', slash + 1)) {
    const std::string folder = aside.substr(0, slash);
    struct stat st {};
    if (upload.Stat(folder, &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      GetLogger()->Error(L"%s: %s, found aside in a folder's place, is not a folder: it is removed.",
                         L"ImportAccessRecordFile", CString::FromUtf8(folder).GetString());
      upload.Remove(folder);
      return;
    }
  }
}

// Puts a file that was aside (`aside`, below the Upload folder) back at its
// place `below` the Upload folder; a newer file there stays (the device
// uploaded again meanwhile: its new file waits for its own SyncActivity)
// and the one aside goes. Only a regular file is put back, and only into
// folders that are folders themselves; every name is resolved from the
// Upload folder without following a link: anything else found aside (a
// link above all, also in the place of a folder on the way) is removed as
// an entry, never followed. Then the aside folder goes, when empty.
void PutBackFile(const CBeneathFolder& upload, const std::string& aside, const std::string& below,
                 const std::string& asideFolder) {
  struct stat st {};
  const CString shown = CString::FromUtf8(below);
  const CString placed = GetUploadFolder() + L"/" + shown;
  if (upload.Stat(aside, &st) != 0) {
    // Nothing aside: nothing to put back.
    if (errno == ELOOP || errno == ENOTDIR) RemoveWhatBlocks(upload, aside);
  } else if (!S_ISREG(st.st_mode)) {
    GetLogger()->Error(L"%s: %s, found aside, is not a regular file: it is removed, not put back.",
                       L"ImportAccessRecordFile", shown.GetString());
    upload.RemoveAll(aside);
  } else {
    const std::string folder = FolderOf(below);
    int error = folder.empty() || upload.MakeFolders(folder) == 0 ? 0 : errno;
    if (error == 0 && upload.Rename(aside, below, true) != 0) error = errno;
    if (error == EEXIST) {
      GetLogger()->Info(L"%s: %s was uploaded again meanwhile; the new file stays.", L"ImportAccessRecordFile",
                        placed.GetString());
      upload.Remove(aside);
    } else if (error != 0) {
      GetLogger()->Error(L"%s: %s could not be put back (%S).", L"ImportAccessRecordFile", placed.GetString(),
                         std::strerror(error));
      return;
    }
  }
  RemoveEmptyFolders(upload, FolderOf(aside), asideFolder);
}

// The regular files below `folder` (a name below the Upload folder) at
// `below` inside it and deeper, depth levels at most, named below it.
// Nothing is followed: a link in the place of a folder is not entered.
void CollectFiles(const CBeneathFolder& upload, const std::string& folder, const std::string& below, int depth,
                  std::vector<std::string>* files) {
  std::vector<std::string> names;
  if (upload.Folder(Joined(folder, below)).List(&names) != 0) return;
  for (const std::string& name : names) {
    const std::string entry = Joined(below, name);
    struct stat st {};
    if (upload.Stat(folder + "/" + entry, &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      files->push_back(entry);
    } else if (S_ISDIR(st.st_mode) && depth > 0) {
      CollectFiles(upload, folder, entry, depth - 1, files);
    }
  }
}

}  // namespace

CRecordFileImport::CRecordFileImport(const SyncActivityInfo& sync, const CString& mac, bool logged)
    : name_(sync.FileName), md5_(sync.FileMD5), compareMd5_(true), mac_(mac), logged_(logged) {}

CRecordFileImport::CRecordFileImport(const CString& path, const CString& mac) : mac_(mac), path_(path) {}

CRecordFileImport::~CRecordFileImport() = default;

const CBeneathFolder& CRecordFileImport::Base() {
  if (!base_.IsOpen()) base_ = CBeneathFolder(basePath_.ToUtf8());
  return base_;
}

std::string CRecordFileImport::AsideFolder() const {
  return std::string(kAsideFolderName) + "/" + asideName_.ToUtf8();
}

std::string CRecordFileImport::AsideName() const { return AsideFolder() + "/" + fileName_.ToUtf8(); }

std::string CRecordFileImport::ReadName() const { return aside_.IsEmpty() ? source_ : AsideName(); }

int CRecordFileImport::Take() {
  const uint64_t limit = GetUploadSizeLimit();
  // Where the file is: an upload is found from the Upload folder without
  // following a link; a file elsewhere (read in place) in its own folder.
  std::string below;
  if (GetNameBelowUpload(path_, &below)) {
    basePath_ = GetUploadFolder();
    source_ = below;
  } else {
    const std::string path = path_.ToUtf8();
    const size_t slash = path.rfind('/');
    basePath_ = CString::FromUtf8(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    source_ = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  const CRegularFile::Refusal found = CRegularFile::Examine(Base(), source_, limit);
  if (found != CRegularFile::Refusal::kNone) {
    if (found != CRegularFile::Refusal::kMissing && logged_) {
      GetLogger()->Error(L"%s: %s is not taken: %s; it is left as it is.", L"ImportAccessRecordFile",
                         path_.GetString(), RefusalText(found));
    }
    return kUploadMissing;
  }
  const int moved = MoveAside();
  if (moved != kUploadImported) return moved;
  CRegularFile::Refusal refusal = CRegularFile::Refusal::kNone;
  file_ = CRegularFile::Open(Base(), ReadName(), limit, &refusal);
  if (file_.IsOpen()) return kUploadImported;
  // What was moved is no longer what was looked at (it was replaced in
  // between): it goes back as it is.
  if (logged_) {
    GetLogger()->Error(L"%s: %s is not taken: %s; it is left as it is.", L"ImportAccessRecordFile",
                       path_.GetString(), RefusalText(refusal));
  }
  MoveBack();
  return refusal == CRegularFile::Refusal::kUnreadable ? kUploadImportFailed : kUploadMissing;
}

int CRecordFileImport::MoveAside() {
  fileName_ = BelowUpload(path_);
  if (fileName_.IsEmpty()) {
    // Not an upload: read where it is.
    fileName_ = path_;
    return kUploadImported;
  }
  asideName_ = NewAsideName();
  const std::string aside = AsideName();
  // Every folder on the way a folder itself, made from the Upload folder:
  // a link put in the place of one (Upload/.import above all) would take
  // the file out of Upload. The move, too, goes through no link: one put
  // in the place of the device's folder since the look leaves the upload
  // missing.
  if (Base().MakeFolders(FolderOf(aside)) != 0) {
    const int error = errno;
    RemoveEmptyFolders(Base(), FolderOf(aside), AsideFolder());
    GetLogger()->Error(L"%s: %s could not be moved aside for its import (%S).", L"ImportAccessRecordFile",
                       path_.GetString(), std::strerror(error));
    return kUploadImportFailed;
  }
  if (Base().Rename(source_, aside) != 0) {
    const int error = errno;
    RemoveEmptyFolders(Base(), FolderOf(aside), AsideFolder());
    if (error == ENOENT) return kUploadMissing;
    if (error == ELOOP || error == ENOTDIR) {
      if (logged_) {
        GetLogger()->Error(L"%s: %s is not taken: %s; it is left as it is.", L"ImportAccessRecordFile",
                           path_.GetString(), RefusalText(CRegularFile::Refusal::kNotRegular));
      }
      return kUploadMissing;
    }
    GetLogger()->Error(L"%s: %s could not be moved aside for its import (%S).", L"ImportAccessRecordFile",
                       path_.GetString(), std::strerror(error));
    return kUploadImportFailed;
  }
  aside_ = GetUploadFolder() + L"/" + CString::FromUtf8(aside);
  return kUploadImported;
}

void CRecordFileImport::MoveBack() {
  if (aside_.IsEmpty()) return;
  const std::string aside = AsideName();
  // A new entry took its place meanwhile: the one moved goes.
  if (Base().Rename(aside, fileName_.ToUtf8(), true) != 0) Base().Remove(aside);
  RemoveEmptyFolders(Base(), FolderOf(aside), AsideFolder());
  aside_.Empty();
}

void CRecordFileImport::PutBack() {
  reader_.reset();
  file_.Close();
  if (aside_.IsEmpty()) return;
  PutBackFile(Base(), AsideName(), fileName_.ToUtf8(), AsideFolder());
  aside_.Empty();
}

void CRecordFileImport::RemoveRead() {
  reader_.reset();
  const std::string read = ReadName();
  // The file read alone: an entry in its place that is not that file (one
  // put there since) stays. (An earlier run's file, not opened here, is
  // removed as the entry it is, a link never followed; nor is a link in the
  // place of a folder on its way.)
  if (!file_.IsOpen() || file_.IsEntry(Base(), read)) Base().Remove(read);
  file_.Close();
  if (aside_.IsEmpty()) return;
  RemoveEmptyFolders(Base(), FolderOf(read), AsideFolder());
  aside_.Empty();
}

int64_t CRecordFileImport::FindReceipt() const {
  try {
    auto db = GetThreadDB();
    CppSQLite3Statement find = db->CompileStatement(
        L"SELECT ID FROM RecordFileImport WHERE Done <> 0 AND DeviceMAC = ? AND FileMD5 = ? AND FileName IN (?, ?) "
        L"ORDER BY ID DESC LIMIT 1");
    find.BindText(1, mac_);
    find.BindText(2, md5_);
    find.BindText(3, name_);
    find.BindText(4, mac_ + L"/" + name_);
    CppSQLite3StatementQuery row = find.ExecuteQuery();
    return row.IsEof() ? 0 : std::wcstoll(row.GetFieldValue(0), nullptr, 10);
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", L"SyncAccessRecordFile", e.errorMessage());
    return 0;
  }
}

int CRecordFileImport::Check() {
  stage_ = Stage::kDone;
  result_ = kUploadImportFailed;
  if (compareMd5_) {
    path_ = GetUploadedFilePath(name_.GetString(), mac_);
    if (path_.IsEmpty()) {
      if (logged_) GetLogger()->Error(L"%s: refused upload name from %s.", L"SyncAccessRecordFile", mac_.GetString());
      return kUploadMissing;
    }
  }
  int status = Take();
  // Imported whole already (its record, the receipt of the file's name and
  // MD5 text, stays until the device is known to have had the answer):
  // answered 0 again, and nothing is stored twice.
  const int64_t receipt = compareMd5_ && status != kUploadImportFailed ? FindReceipt() : 0;
  if (status == kUploadMissing && receipt != 0) {
    importId_ = receipt;
    result_ = kUploadImported;
    return kUploadImported;
  }
  if (status != kUploadImported) return status;
  if (compareMd5_) {
    // Of the open file, which is what is then read: what is compared is
    // what is stored.
    CString md5;
    if (!GetFileMD5String(file_.Descriptor(), &md5)) {
      PutBack();
      return kUploadImportFailed;
    }
    if (md5 != md5_) {
      PutBack();
      return kUploadMd5Mismatch;
    }
    // The same file uploaded again by a device that never had the answer:
    // removed unread.
    if (receipt != 0) {
      RemoveRead();
      importId_ = receipt;
      result_ = kUploadImported;
      return kUploadImported;
    }
  }
  reader_ = std::make_unique<CRecordFileReader>(file_.Duplicate(), mac_);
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
  PutBack();
  return kUploadImportFailed;
}

bool CRecordFileImport::Step(std::chrono::steady_clock::duration slice, const orvo::db::TransactionRunner& runner) {
  stepFailed_ = false;
  switch (stage_) {
    case Stage::kStore:
      return StoreSlice(slice, runner);
    case Stage::kUndo:
      return UndoSlice(slice, runner);
    case Stage::kDiscard:
      // An earlier run stored it whole: its file goes, its row stays for
      // the device's next SyncActivity.
      RemoveRead();
      stage_ = Stage::kDone;
      return false;
    default:
      return false;
  }
}

bool CRecordFileImport::StoreSlice(std::chrono::steady_clock::duration slice,
                                   const orvo::db::TransactionRunner& runner) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", L"ImportAccessRecordFile", e.errorMessage());
  }
  if (db == nullptr || !db->IsOpen()) {
    Fail();
    return true;
  }
  int64_t first = 0;
  int64_t last = 0;
  uint64_t count = 0;
  bool more = true;
  const bool newImport = importId_ == 0;
  // One transaction, its write lock taken first: the slice's rows are
  // consecutive, and they are recorded with it.
  std::wstring error;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransactionWith(runner, [&] {
    const svc::CRecordInsertScope statements;
    const PersonCacheScope people;
    if (newImport) {
      // The import is known from its first slice on, in that slice's
      // transaction.
      CppSQLite3Statement begin = db->CompileStatement(
          L"INSERT INTO RecordFileImport (DeviceMAC, FileName, FileMD5, Aside, Done) VALUES (?, ?, ?, ?, 0)");
      begin.BindText(1, mac_);
      begin.BindText(2, fileName_);
      begin.BindText(3, md5_);
      begin.BindText(4, asideName_);
      begin.ExecuteDML();
      importId_ = sqlite3_last_insert_rowid(db->Handle());
    }
    ServiceAccessRecord record{};
    // The clock is looked at every few events (one takes microseconds), and
    // whenever the reader has walked its budget of the file, whatever the
    // file holds there (records or not).
    uint64_t budget = CRecordFileReader::kWalkBudget;
    uint64_t sinceLook = 0;
    for (;;) {
      if (sinceLook == 16 || budget == 0) {
        if (std::chrono::steady_clock::now() - start >= slice) break;
        sinceLook = 0;
        budget = CRecordFileReader::kWalkBudget;
      }
      record = ServiceAccessRecord{};
      const CRecordFileReader::Read read = reader_->Next(&record, &budget);
      if (read == CRecordFileReader::Read::kMore) continue;
      if (read == CRecordFileReader::Read::kEnd) {
        if (reader_->Failed() || reader_->Stopped()) throw std::runtime_error("read");
        more = false;
        break;
      }
      TakePerson(FindPerson(kByPersonnelId, record.PersonnelID), &record, true, false);
      if (svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0) throw std::runtime_error("insert");
      last = sqlite3_last_insert_rowid(db->Handle());
      if (count++ == 0) first = last;
      ++sinceLook;
    }
    if (count > 0) {
      CppSQLite3Statement rows =
          db->CompileStatement(L"INSERT INTO RecordFileImportSlice (ImportID, FirstID, LastID) VALUES (?, ?, ?)");
      rows.BindInt64(1, importId_);
      rows.BindInt64(2, first);
      rows.BindInt64(3, last);
      rows.ExecuteDML();
    }
    if (!more) {
      // Done: marked with the time (Unix seconds), so that its receipt is
      // kept a bounded time (ExpireReceipts).
      CppSQLite3Statement done = db->CompileStatement(L"UPDATE RecordFileImport SET Done = ? WHERE ID = ?");
      done.BindInt64(1, std::max<int64_t>(1, static_cast<int64_t>(std::time(nullptr))));
      done.BindInt64(2, importId_);
      done.ExecuteDML();
    }
  }, {orvo::db::TxBegin::kImmediate}, &error);
  if (outcome != orvo::db::TxOutcome::kCommitted) {
    if (newImport) importId_ = 0;
    // Another connection's lock kept the slice from beginning: stored at the
    // next step (nothing was read). A failed lookup, insert, read or commit:
    // what the slices before stored goes too.
    if (outcome == orvo::db::TxOutcome::kBusy && count == 0 && more) return true;
    Fail();
    return true;
  }
  if (count > 0) slices_.emplace_back(first, last);
  stored_ += count;
  if (more) return true;
  RemoveRead();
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
  if (importId_ != 0) {
    stage_ = Stage::kUndo;
    return;
  }
  PutBack();
  stage_ = Stage::kDone;
}

void CRecordFileImport::Abandon(std::chrono::steady_clock::duration limit) {
  if (stage_ != Stage::kStore && stage_ != Stage::kUndo) {
    // Checked and never stored, or not done with its check: the file goes
    // back (an import already over has none aside).
    if (stage_ != Stage::kDiscard) PutBack();
    return;
  }
  reader_.reset();
  result_ = kUploadImportFailed;
  stored_ = 0;
  if (importId_ == 0) {
    PutBack();
    stage_ = Stage::kDone;
    return;
  }
  if (!slices_.empty()) {
    GetLogger()->Info(L"%s: the import of %s ends with the service; what it stored is taken out again and the file kept.",
                      L"ImportAccessRecordFile", path_.GetString());
  }
  stage_ = Stage::kUndo;
  // Another connection's lock is waited for until the limit, and no longer:
  // the connection's own busy wait (a minute) is bounded by what is left of
  // it at each try, and a try once the limit has passed does not wait at
  // all. What is left then is taken out at the next start (its rows are
  // recorded, its file stays aside), as after a kill.
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", L"ImportAccessRecordFile", e.errorMessage());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    if (db != nullptr && db->IsOpen()) {
      sqlite3_busy_timeout(db->Handle(),
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    }
    const bool more = UndoSlice(left);
    if (db != nullptr) db->RestoreBusyWait();
    if (!more) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      GetLogger()->Error(L"%s: the rows of %s stored so far are taken out at the next start.",
                         L"ImportAccessRecordFile", path_.GetString());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool CRecordFileImport::UndoSlice(std::chrono::steady_clock::duration slice,
                                  const orvo::db::TransactionRunner& runner) {
  // IDs deleted by one statement: the clock is looked at between them.
  constexpr int64_t kChunk = 512;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::pair<int64_t, int64_t>> left = slices_;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransactionWith(
      runner,
      [&] {
        auto db = GetThreadDB();
        CppSQLite3Statement remove = db->CompileStatement(L"DELETE FROM AccessRecord WHERE ID BETWEEN ? AND ?");
        CppSQLite3Statement shrink = db->CompileStatement(
            L"UPDATE RecordFileImportSlice SET LastID = ? WHERE ImportID = ? AND FirstID = ?");
        CppSQLite3Statement drop =
            db->CompileStatement(L"DELETE FROM RecordFileImportSlice WHERE ImportID = ? AND FirstID = ?");
        // The newest rows first, a chunk at a time as long as the time
        // allows (one at least); each slice's record shrinks with its rows.
        bool first = true;
        while (!left.empty() && (first || std::chrono::steady_clock::now() - start < slice)) {
          first = false;
          auto& [low, high] = left.back();
          const int64_t from = std::max(low, high - kChunk + 1);
          remove.Reset();
          remove.BindInt64(1, from);
          remove.BindInt64(2, high);
          remove.ExecuteDML();
          high = from - 1;
          if (high >= low) {
            shrink.Reset();
            shrink.BindInt64(1, high);
            shrink.BindInt64(2, importId_);
            shrink.BindInt64(3, low);
            shrink.ExecuteDML();
          } else {
            drop.Reset();
            drop.BindInt64(1, importId_);
            drop.BindInt64(2, low);
            drop.ExecuteDML();
            left.pop_back();
          }
        }
        if (left.empty()) Forget(importId_);
      },
      {orvo::db::TxBegin::kImmediate});
  // A step that fails for another reason than another connection's lock (a
  // full disk) says so: its caller tries again later rather than at once.
  if (outcome != orvo::db::TxOutcome::kCommitted) {
    stepFailed_ = outcome == orvo::db::TxOutcome::kFailed;
    return true;
  }
  stepFailed_ = false;
  slices_ = std::move(left);
  if (!slices_.empty()) return true;
  importId_ = 0;
  PutBack();
  stage_ = Stage::kDone;
  return false;
}

void CRecordFileImport::Forget(int64_t importId) {
  auto db = GetThreadDB();
  CppSQLite3Statement slices = db->CompileStatement(L"DELETE FROM RecordFileImportSlice WHERE ImportID = ?");
  slices.BindInt64(1, importId);
  slices.ExecuteDML();
  CppSQLite3Statement import = db->CompileStatement(L"DELETE FROM RecordFileImport WHERE ID = ?");
  import.BindInt64(1, importId);
  import.ExecuteDML();
}

int CRecordFileImport::ExpireReceipts(int64_t now, int64_t maxAgeSeconds, int perDevice) {
  auto db = GetThreadDB();
  // The done imports older than the age, and those of a device beyond its
  // newest perDevice.
  const wchar_t* const kExpired =
      L"SELECT ID FROM RecordFileImport AS Receipt WHERE Done <> 0 AND (Done < ? OR ID NOT IN (SELECT ID FROM "
      L"RecordFileImport AS Newer WHERE Newer.Done <> 0 AND Newer.DeviceMAC = Receipt.DeviceMAC ORDER BY ID DESC "
      L"LIMIT ?))";
  const auto bind = [&](CppSQLite3Statement& statement) {
    statement.BindInt64(1, now - maxAgeSeconds);
    statement.BindInt(2, perDevice);
  };
  CppSQLite3Statement slices = db->CompileStatement(
      (std::wstring(L"DELETE FROM RecordFileImportSlice WHERE ImportID IN (") + kExpired + L")").c_str());
  bind(slices);
  slices.ExecuteDML();
  CppSQLite3Statement imports =
      db->CompileStatement((std::wstring(L"DELETE FROM RecordFileImport WHERE ID IN (") + kExpired + L")").c_str());
  bind(imports);
  return imports.ExecuteDML();
}

std::vector<std::shared_ptr<CRecordFileImport>> CRecordFileImport::Unfinished() {
  std::vector<std::shared_ptr<CRecordFileImport>> found;
  auto db = GetThreadDB();
  CppSQLite3Query rows =
      db->ExecuteQuery(L"SELECT ID, DeviceMAC, FileName, Aside, Done FROM RecordFileImport ORDER BY ID");
  for (; !rows.IsEof(); rows.NextRow()) {
    std::shared_ptr<CRecordFileImport> import(new CRecordFileImport());
    import->recovered_ = true;
    import->importId_ = std::wcstoll(rows.GetFieldValue(0), nullptr, 10);
    import->mac_ = rows.GetFieldValue(1) != nullptr ? rows.GetFieldValue(1) : L"";
    import->fileName_ = rows.GetFieldValue(2) != nullptr ? rows.GetFieldValue(2) : L"";
    import->asideName_ = rows.GetFieldValue(3) != nullptr ? rows.GetFieldValue(3) : L"";
    const bool done = std::wcstol(rows.GetFieldValue(4) != nullptr ? rows.GetFieldValue(4) : L"0", nullptr, 10) != 0;
    if (import->asideName_.IsEmpty()) {
      import->path_ = import->fileName_;
    } else if (IsBareFileName(import->asideName_) && IsNameBelowUpload(import->fileName_)) {
      import->path_ = GetUploadFolder() + L"/" + import->fileName_;
      import->basePath_ = GetUploadFolder();
      import->aside_ = GetUploadFolder() + L"/" + CString::FromUtf8(import->AsideName());
    } else {
      // Names no import writes (an altered database): its rows are taken
      // out, no file is touched for it.
      import->path_.Empty();
      import->asideName_.Empty();
    }
    if (done) {
      // Its file is removed; nothing is taken out.
      if (import->aside_.IsEmpty()) continue;
      import->stage_ = Stage::kDiscard;
      import->result_ = kUploadImported;
    } else {
      import->stage_ = Stage::kUndo;
    }
    found.push_back(std::move(import));
  }
  for (auto& import : found) {
    if (import->stage_ != Stage::kUndo) continue;
    CppSQLite3Statement slices = db->CompileStatement(
        L"SELECT FirstID, LastID FROM RecordFileImportSlice WHERE ImportID = ? ORDER BY FirstID");
    slices.BindInt64(1, import->importId_);
    for (CppSQLite3StatementQuery row = slices.ExecuteQuery(); !row.IsEof(); row.NextRow()) {
      import->slices_.emplace_back(std::wcstoll(row.GetFieldValue(0), nullptr, 10),
                                   std::wcstoll(row.GetFieldValue(1), nullptr, 10));
    }
    GetLogger()->Info(L"%s: the import of %s (%s) an earlier run left unfinished is taken out and the file put back.",
                      L"ImportAccessRecordFile", import->fileName_.GetString(), import->mac_.GetString());
  }
  return found;
}

void CRecordFileImport::PutBackLeftovers() {
  // Every name from the Upload folder, no link followed at any depth.
  const CBeneathFolder upload = OpenUploadFolder();
  const std::string root = kAsideFolderName;
  struct stat st {};
  if (upload.Stat(root, &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    // Not the folder the imports make (a link to one elsewhere, say): it
    // goes as the entry it is, never followed.
    GetLogger()->Error(L"%s: %s is not a folder: it is removed.", L"ImportAccessRecordFile",
                       (GetUploadFolder() + L"/" + kAsideFolder).GetString());
    upload.Remove(root);
    return;
  }
  std::vector<std::string> folders;
  upload.Folder(root).List(&folders);
  for (const std::string& name : folders) {
    const std::string folder = root + "/" + name;
    // The regular files below a folder of its own; the walk follows no
    // link (nor does it enter one put in a folder's place), and what is
    // no regular file is not put back: it goes with its folder below.
    std::vector<std::string> files;
    CollectFiles(upload, folder, std::string(), CBeneathFolder::kRemoveDepth, &files);
    for (const std::string& below : files) {
      // Its place below Upload, read from the path alone.
      GetLogger()->Info(L"%s: %s, left aside by an import that never stored anything, is put back.",
                        L"ImportAccessRecordFile", CString::FromUtf8(below).GetString());
      PutBackFile(upload, folder + "/" + below, below, folder);
    }
    // Whatever else it held (an empty folder, a link) goes too; a link in
    // the folder's place goes as the link it is.
    upload.RemoveAll(folder);
  }
}

namespace {

// Runs a checked import to its end and forgets it (nobody else is to be
// answered).
int RunWhole(CRecordFileImport& import) {
  while (import.Step(std::chrono::hours(1))) {
  }
  if (import.ImportId() != 0) {
    try {
      CRecordFileImport::Forget(import.ImportId());
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Error(L"%s: %s", L"ImportAccessRecordFile", e.errorMessage());
    }
  }
  return import.Result();
}

}  // namespace

int ImportAccessRecordFile(const CString& path, const CString& mac) {
  CRecordFileImport import(path, mac);
  if (import.Check() != kUploadImported) return -1;
  return RunWhole(import) == kUploadImported ? static_cast<int>(import.Stored()) : -1;
}

int SyncAccessRecordFile(const SyncActivityInfo& sync, const CString& mac, bool logged) {
  CRecordFileImport import(sync, mac, logged);
  const int status = import.Check();
  if (status != kUploadImported) return status;
  return RunWhole(import);
}
