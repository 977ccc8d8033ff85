#include "service/store/EventWindow.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/log/Logger.h"
#include "platform/text/Unicode.h"

namespace svc {

namespace {

constexpr char kLoadSql[] = "SELECT Slot, Turn, Seq, Time, Digest FROM DeviceEventWindow WHERE DeviceMAC = ?1;";
constexpr char kWriteSql[] =
    "INSERT OR REPLACE INTO DeviceEventWindow (DeviceMAC, Slot, Turn, Seq, Time, Digest) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6);";

// FNV-1a, fed 32-bit words a byte at a time from the lowest.
class Fnv1a {
 public:
  void Word(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash_ ^= (value >> shift) & 0xFFu;
      hash_ *= 16777619u;
    }
  }
  // A text field: its length, then its characters (code points).
  template <size_t N>
  void Text(const wchar_t (&field)[N]) {
    const size_t length = ::wcsnlen(field, N);
    Word(static_cast<uint32_t>(length));
    for (size_t i = 0; i < length; ++i) Word(static_cast<uint32_t>(field[i]));
  }
  uint32_t Value() const { return hash_; }

 private:
  uint32_t hash_ = 2166136261u;
};

}  // namespace

uint32_t EventDigest(const ActivityInfo& activity) {
  Fnv1a hash;
  hash.Word(static_cast<uint32_t>(activity.Type));
  hash.Word(static_cast<uint32_t>(activity.Response));
  hash.Word(static_cast<uint32_t>(activity.AccessMode));
  hash.Text(activity.PerID);
  hash.Text(activity.Initiator);
  hash.Text(activity.Relay);
  hash.Text(activity.SecurityRelay);
  hash.Text(activity.PicName);
  return hash.Value();
}

EventMark MarkOf(const ActivityInfo& activity) { return {activity.Seq, activity.Time, EventDigest(activity)}; }

// One device's window: the marks of its last events by slot (the vector
// grows with the device's first events, up to kEventWindowSize).
struct CEventWindowScope::Device {
  std::string key;   // its MAC (UTF-8), the key it is known by
  int64_t next = 0;  // the turn of the device's next event
  std::bitset<kEventWindowSize> filled;
  std::vector<EventMark> marks;

  bool Holds(const EventMark& mark) const {
    for (size_t slot = 0; slot < marks.size(); ++slot) {
      if (marks[slot] == mark && filled[slot]) return true;
    }
    return false;
  }
  void Put(int slot, const EventMark& mark, bool isFilled) {
    const size_t size = static_cast<size_t>(slot) + 1;
    if (size > marks.size()) {
      if (size > marks.capacity()) {
        marks.reserve(std::min<size_t>(kEventWindowSize, std::max<size_t>({16, 2 * marks.capacity(), size})));
      }
      marks.resize(size);
    }
    marks[static_cast<size_t>(slot)] = mark;
    filled[static_cast<size_t>(slot)] = isFilled;
  }
};

namespace {

// The windows the process knows, by device MAC (UTF-8).
struct Windows {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<CEventWindowScope::Device>> devices;
};

Windows& AllWindows() {
  static Windows* windows = new Windows();
  return *windows;
}

}  // namespace

CEventWindowScope::CEventWindowScope(sqlite3* db) : db_(db) {}

CEventWindowScope::~CEventWindowScope() {
  if (!undo_.empty() || !read_.empty()) Forget();
  sqlite3_finalize(load_);
  sqlite3_finalize(write_);
}

bool CEventWindowScope::Prepare() {
  if (write_ != nullptr) return true;
  if (failed_ || db_ == nullptr) return false;
  if (sqlite3_prepare_v2(db_, kLoadSql, -1, &load_, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db_, kWriteSql, -1, &write_, nullptr) == SQLITE_OK) {
    return true;
  }
  // Said once: events are then stored as they come, none recognised.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    GetLogger()->Error(L"%s: the devices' event windows cannot be used (%S); an event sent again is stored again.",
                       LOG_FUNC, sqlite3_errmsg(db_));
  }
  sqlite3_finalize(load_);
  sqlite3_finalize(write_);
  load_ = write_ = nullptr;
  failed_ = true;
  return false;
}

CEventWindowScope::Device* CEventWindowScope::Find(const CString& mac) {
  key_.clear();
  orvo::text::AppendWideToUtf8(key_, std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
  Windows& windows = AllWindows();
  const auto found = windows.devices.find(key_);
  if (found != windows.devices.end()) return found->second.get();
  if (!Prepare()) return nullptr;
  // The rows of the last kEventWindowSize turns, each in the slot of its
  // turn (a row left by another window size is passed over).
  struct Row {
    int slot;
    int64_t turn;
    EventMark mark;
  };
  std::vector<Row> rows;
  sqlite3_bind_text(load_, 1, key_.data(), static_cast<int>(key_.size()), SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(load_)) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int(load_, 0), sqlite3_column_int64(load_, 1),
                    {sqlite3_column_int(load_, 2), sqlite3_column_int(load_, 3),
                     static_cast<uint32_t>(sqlite3_column_int64(load_, 4))}});
  }
  sqlite3_reset(load_);
  sqlite3_clear_bindings(load_);
  if (rc != SQLITE_DONE) {
    GetLogger()->Error(L"%s: the event window of %s cannot be read: %S", LOG_FUNC, mac.GetString(),
                       sqlite3_errmsg(db_));
    return nullptr;
  }
  auto device = std::make_unique<Device>();
  device->key = key_;
  for (const Row& row : rows) device->next = std::max(device->next, row.turn + 1);
  for (const Row& row : rows) {
    if (row.turn >= device->next - kEventWindowSize && row.slot == static_cast<int>(row.turn % kEventWindowSize)) {
      device->Put(row.slot, row.mark, true);
    }
  }
  read_.push_back(key_);
  return windows.devices.emplace(key_, std::move(device)).first->second.get();
}

bool CEventWindowScope::Recognised(const CString& mac, const ActivityInfo& activity) {
  if (failed_) return false;
  const EventMark mark = MarkOf(activity);
  {
    const std::lock_guard<std::mutex> lock(AllWindows().mutex);
    const Device* device = Find(mac);
    if (device == nullptr || !device->Holds(mark)) return false;
  }
  GetLogger()->Info(L"%s: the event %d (time %d) of %s was stored before; it is answered again, not stored again.",
                    LOG_FUNC, activity.Seq, activity.Time, mac.GetString());
  return true;
}

void CEventWindowScope::Remember(const CString& mac, const ActivityInfo& activity) {
  if (!Prepare()) return;
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  Device* device = Find(mac);
  if (device == nullptr) return;
  const int64_t turn = device->next;
  const int slot = static_cast<int>(turn % kEventWindowSize);
  const EventMark mark = MarkOf(activity);
  sqlite3_bind_text(write_, 1, key_.data(), static_cast<int>(key_.size()), SQLITE_STATIC);
  sqlite3_bind_int(write_, 2, slot);
  sqlite3_bind_int64(write_, 3, turn);
  sqlite3_bind_int(write_, 4, mark.seq);
  sqlite3_bind_int(write_, 5, mark.time);
  sqlite3_bind_int64(write_, 6, mark.digest);
  const int rc = sqlite3_step(write_);
  sqlite3_reset(write_);
  sqlite3_clear_bindings(write_);
  if (rc != SQLITE_DONE) {
    GetLogger()->Error(L"%s: the event %d of %s is stored, but not in its event window: %S", LOG_FUNC, activity.Seq,
                       mac.GetString(), sqlite3_errmsg(db_));
    return;
  }
  const auto at = static_cast<size_t>(slot);
  const bool wasFilled = at < device->marks.size() && device->filled[at];
  undo_.push_back({device, slot, wasFilled ? device->marks[at] : EventMark{}, wasFilled, turn});
  device->Put(slot, mark, true);
  device->next = turn + 1;
}

bool CEventWindowScope::InsideCallersTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

void CEventWindowScope::Committed() {
  if (InsideCallersTransaction()) {
    Forget();
    return;
  }
  undo_.clear();
  read_.clear();
}

void CEventWindowScope::RolledBack() {
  if (InsideCallersTransaction()) {
    Forget();
    return;
  }
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) {
    undo->device->Put(undo->slot, undo->mark, undo->filled);
    undo->device->next = undo->next;
  }
  undo_.clear();
  read_.clear();
}

void CEventWindowScope::Forget() {
  std::vector<std::string> keys = std::move(read_);
  for (const Undo& undo : undo_) keys.push_back(undo.device->key);
  undo_.clear();
  read_.clear();
  Windows& windows = AllWindows();
  const std::lock_guard<std::mutex> lock(windows.mutex);
  for (const std::string& key : keys) windows.devices.erase(key);
}

void CEventWindowScope::ForgetAll() {
  Windows& windows = AllWindows();
  const std::lock_guard<std::mutex> lock(windows.mutex);
  windows.devices.clear();
}

}  // namespace svc
