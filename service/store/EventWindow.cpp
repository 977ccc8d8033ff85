/*
 * Decides whether a device's event was stored before, from a ring of short marks held in memory
 * per MAC and mirrored in a SQLite table. Find brings a window in from the table on first need;
 * Recognised searches it, Remember takes the next slot and notes what that replaced, and Write
 * turns the touched blocks into rows inside the open transaction. The windows are shared by the
 * process under one mutex, while undo_ and read_ belong to the scope until Committed, RolledBack
 * or Forget settles them. Write has to run before the commit, or table and memory part.
 */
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

constexpr char kLoadSql[] = "SELECT Block, Turn, Marks FROM DeviceEventWindow WHERE DeviceMAC = ?1;";
constexpr char kWriteSql[] =
    "INSERT OR REPLACE INTO DeviceEventWindow (DeviceMAC, Block, Turn, Marks) VALUES (?1, ?2, ?3, ?4);";

// With 128 slots in blocks of 8 this is 16, one bit for each block in the 16-bit Device::changed.
constexpr int kBlocks = kEventWindowSize / kEventWindowBlock;
// A mark in a row: Seq, Time and Digest, 32 bits each, lowest byte first.
// All zero: the slot holds no event.
constexpr size_t kMarkBytes = 12;

void AppendWord(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

uint32_t ReadWord(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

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
    // The array bounds the count, so a field without a terminator is read no further than its end.
    // The length goes in first: without it "ab" then "c" would hash like "a" then "bc".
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
  uint16_t changed = 0;  // the blocks the open transaction changed, by bit
  std::vector<EventMark> marks;

  bool Holds(const EventMark& mark) const {
    for (size_t slot = 0; slot < marks.size(); ++slot) {
      if (marks[slot] == mark && filled[slot]) return true;
    }
    return false;
  }
  // The undo uses this too, with isFilled false, and the vector does not shrink then. Capacity
  // goes 16, 32, 64, 128: slot 16 needs a size of 17 and gets 32.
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
  // The newest turn whose slot lies in the block (one written already).
  int64_t NewestIn(int block) const {
    // Steps back around the ring from the last turn to the block's last slot. With next 131, last
    // is 130 in slot 2: block 0 gives 130 itself; block 1 ends at slot 15, and (2 - 15) mod 128 =
    // 115 turns back is turn 15.
    const int64_t last = next - 1;
    const int lastSlot = static_cast<int>(last % kEventWindowSize);
    const int first = block * kEventWindowBlock;
    const int end = first + kEventWindowBlock - 1;
    if (lastSlot >= first && lastSlot <= end) return last;
    return last - ((lastSlot - end) % kEventWindowSize + kEventWindowSize) % kEventWindowSize;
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

// write_ is made last and both are reset together on failure, so a non-null write_ stands for both
// statements.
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
  // Devices sit behind unique_ptr, so this pointer stays good when the map rehashes; undo_ and
  // changed_ keep it between calls.
  if (found != windows.devices.end()) return found->second.get();
  if (!Prepare()) return nullptr;
  // Each row holds a block's marks, up to its last slot written, and the
  // newest turn among them: the slots up to that turn's hold the turns
  // before it, the slots after it the turns of the lap before. A row that
  // does not read so (left by another window size) is passed over.
  struct Row {
    int block;
    int64_t newest;
    std::string marks;
  };
  std::vector<Row> rows;
  // SQLite does not copy a SQLITE_STATIC text: key_ must stay unchanged until the bindings are
  // cleared below.
  sqlite3_bind_text(load_, 1, key_.data(), static_cast<int>(key_.size()), SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(load_)) == SQLITE_ROW) {
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(load_, 2));
    Row row{sqlite3_column_int(load_, 0), sqlite3_column_int64(load_, 1),
            std::string(blob != nullptr ? blob : "", static_cast<size_t>(sqlite3_column_bytes(load_, 2)))};
    // The newest turn must fall in the row's own block: turn 130 lies in slot 2, so it fits block
    // 0 and no other.
    if (row.block >= 0 && row.block < kBlocks && row.newest >= 0 &&
        (row.newest % kEventWindowSize) / kEventWindowBlock == row.block && row.marks.size() % kMarkBytes == 0 &&
        row.marks.size() <= kMarkBytes * kEventWindowBlock) {
      rows.push_back(std::move(row));
    }
  }
  sqlite3_reset(load_);
  sqlite3_clear_bindings(load_);
  // A reading that broke off is dropped whole and nothing enters the map, so the device's next
  // event tries again.
  if (rc != SQLITE_DONE) {
    GetLogger()->Error(L"%s: the event window of %s cannot be read: %S", LOG_FUNC, mac.GetString(),
                       sqlite3_errmsg(db_));
    return nullptr;
  }
  auto device = std::make_unique<Device>();
  device->key = key_;
  // Needs all rows before the first mark is placed, since the age test below measures from the
  // final next.
  for (const Row& row : rows) device->next = std::max(device->next, row.newest + 1);
  for (const Row& row : rows) {
    const int newestAt = static_cast<int>(row.newest % kEventWindowBlock);
    for (size_t j = 0; j < row.marks.size() / kMarkBytes; ++j) {
      // For block 0 with newest turn 130, newestAt is 2: j = 0 gives turn 128, j = 2 gives 130,
      // and j = 3 belongs to the lap before, 130 - 2 + 3 - 128 = 3.
      const int64_t turn = row.newest - newestAt + static_cast<int64_t>(j) -
                           (static_cast<int>(j) > newestAt ? kEventWindowSize : 0);
      const auto* in = reinterpret_cast<const unsigned char*>(row.marks.data()) + j * kMarkBytes;
      const EventMark mark{static_cast<int32_t>(ReadWord(in)), static_cast<int32_t>(ReadWord(in + 4)),
                           ReadWord(in + 8)};
      // Turns before the first and those more than a lap old are left out, as are zero marks,
      // which hold the place of empty slots within a blob.
      if (turn < 0 || turn < device->next - kEventWindowSize || mark == EventMark{}) continue;
      device->Put(row.block * kEventWindowBlock + static_cast<int>(j), mark, true);
    }
  }
  // Noted because the rows may have been read inside a caller's transaction: should that end
  // unseen, Forget drops this copy.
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
  if (failed_) return;
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  Device* device = Find(mac);
  if (device == nullptr) return;
  const int64_t turn = device->next;
  const int slot = static_cast<int>(turn % kEventWindowSize);
  const auto at = static_cast<size_t>(slot);
  const bool wasFilled = at < device->marks.size() && device->filled[at];
  // Taken before Put overwrites the slot. Turn 130 takes slot 2 and so replaces turn 2, whose mark
  // the entry keeps along with the old next.
  undo_.push_back({device, slot, wasFilled ? device->marks[at] : EventMark{}, wasFilled, turn});
  if (device->changed == 0) changed_.push_back(device);
  device->changed = static_cast<uint16_t>(device->changed | 1u << (slot / kEventWindowBlock));
  device->Put(slot, MarkOf(activity), true);
  device->next = turn + 1;
}

bool CEventWindowScope::Write() {
  if (changed_.empty()) return true;
  // For a device already in the map Find returns before Prepare, so the statements may be made
  // here for the first time.
  if (!Prepare()) return false;
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  for (Device* device : changed_) {
    for (int block = 0; block < kBlocks; ++block) {
      if ((device->changed & 1u << block) == 0) continue;
      const int first = block * kEventWindowBlock;
      int count = 0;  // the block's slots up to its last one written
      // Trailing empty slots are left off; an empty one in between is written as a zero mark so
      // that later marks keep their positions.
      for (int j = 0; j < kEventWindowBlock; ++j) {
        if (first + j < static_cast<int>(device->marks.size()) && device->filled[static_cast<size_t>(first + j)]) {
          count = j + 1;
        }
      }
      marks_.clear();
      for (int j = 0; j < count; ++j) {
        const auto at = static_cast<size_t>(first + j);
        const EventMark mark = device->filled[at] ? device->marks[at] : EventMark{};
        AppendWord(marks_, static_cast<uint32_t>(mark.seq));
        AppendWord(marks_, static_cast<uint32_t>(mark.time));
        AppendWord(marks_, mark.digest);
      }
      sqlite3_bind_text(write_, 1, device->key.data(), static_cast<int>(device->key.size()), SQLITE_STATIC);
      sqlite3_bind_int(write_, 2, block);
      sqlite3_bind_int64(write_, 3, device->NewestIn(block));
      sqlite3_bind_blob(write_, 4, marks_.data(), static_cast<int>(marks_.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(write_);
      sqlite3_reset(write_);
      sqlite3_clear_bindings(write_);
      if (rc != SQLITE_DONE) {
        GetLogger()->Error(L"%s: the event window of %s cannot be written: %S", LOG_FUNC,
                           CString::FromUtf8(device->key).GetString(), sqlite3_errmsg(db_));
        return false;
      }
    }
    device->changed = 0;
  }
  changed_.clear();
  return true;
}

bool CEventWindowScope::InsideCallersTransaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

void CEventWindowScope::Committed() {
  if (InsideCallersTransaction()) {
    // Forget locks the mutex itself, and std::mutex is not recursive, so it is called before the
    // lock below.
    Forget();
    return;
  }
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  for (Device* device : changed_) device->changed = 0;
  changed_.clear();
  undo_.clear();
  read_.clear();
}

void CEventWindowScope::RolledBack() {
  if (InsideCallersTransaction()) {
    Forget();
    return;
  }
  const std::lock_guard<std::mutex> lock(AllWindows().mutex);
  // Newest first: when a transaction adds more than 128 events a slot is taken twice, and only its
  // oldest entry, applied last, has what it held before. The same order brings next back to its
  // starting turn.
  for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) {
    undo->device->Put(undo->slot, undo->mark, undo->filled);
    undo->device->next = undo->next;
  }
  for (Device* device : changed_) device->changed = 0;
  changed_.clear();
  undo_.clear();
  read_.clear();
}

void CEventWindowScope::Forget() {
  std::vector<std::string> keys = std::move(read_);
  // Keys are copied out first because erasing a device frees what undo_ points to. changed_ adds
  // none, as Remember lists a device there only along with an undo entry. A repeated key erases
  // nothing the second time.
  for (const Undo& undo : undo_) keys.push_back(undo.device->key);
  undo_.clear();
  changed_.clear();
  read_.clear();
  Windows& windows = AllWindows();
  const std::lock_guard<std::mutex> lock(windows.mutex);
  for (const std::string& key : keys) windows.devices.erase(key);
}

// Frees the devices themselves, so pointers kept in an open scope's undo_ or changed_ would
// dangle.
void CEventWindowScope::ForgetAll() {
  Windows& windows = AllWindows();
  const std::lock_guard<std::mutex> lock(windows.mutex);
  windows.devices.clear();
}

}  // namespace svc
