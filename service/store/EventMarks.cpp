#include "service/store/EventMarks.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "platform/text/Unicode.h"

namespace svc {

namespace {

// Entry::followed of a mark whose connection's next frame was received
// before the mark was made (the frames of a run, stored together).
constexpr uint64_t kSeenBefore = 1;

constexpr char kLoadSql[] = "SELECT ID, DeviceMAC, Seq, Time, Digest FROM EventMarks ORDER BY ID;";
constexpr char kInsertSql[] = "INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) VALUES (?1, ?2, ?3, ?4);";
constexpr char kDeleteSql[] = "DELETE FROM EventMarks WHERE ID BETWEEN ?1 AND ?2;";
constexpr char kReadSql[] = "SELECT DeviceMAC, Seq, Time, Digest FROM EventMarks WHERE ID = ?1;";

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

size_t HashOf(const EventMark& mark) noexcept {
  uint64_t h = static_cast<uint32_t>(mark.seq);
  h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(mark.time);
  h = h * 0x9E3779B97F4A7C15ull ^ mark.digest;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The key a device's marks are known by: its MAC in upper case (UTF-8), as
// the table holds it.
void KeyOf(const CString& mac, std::string* key) {
  key->clear();
  orvo::text::AppendWideToUtf8(*key, std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
  for (char& c : *key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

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

// One stored event's mark. (Many are held at once, one for each event of
// the last seconds at a busy site: the flags fill the room beside the
// mark.)
struct CEventMarks::Entry {
  int64_t id = 0;  // its row
  Device* device = nullptr;
  EventMark mark;
  bool awaiting = false;  // in awaiting_ (and counted by its connection)
  bool linked = false;    // in its connection's list of answered marks
  bool fresh = false;     // its event was stored as new (not taken for a resend)
  // The connection of the frame whose answer it waits for or had (0: none
  // known), that frame's receipt tick (0: none), and when the answer was
  // handed to the socket (0: not yet, or never), also by the clock.
  uint64_t connection = 0;
  uint64_t received = 0;
  uint64_t answered = 0;
  std::chrono::steady_clock::time_point answeredAt;
  // The receipt tick of the connection's next frame after its own (0: none
  // seen yet; kSeenBefore: one came before the mark was made).
  uint64_t followed = 0;
  Entry* prev = nullptr;  // in that list
  Entry* next = nullptr;
};

namespace {

// A device's marks are its entries, found by an event's mark.
struct ByMark {
  using is_transparent = void;
  size_t operator()(const EventMark& mark) const noexcept { return HashOf(mark); }
  size_t operator()(const CEventMarks::Entry* entry) const noexcept { return HashOf(entry->mark); }
};
struct SameMark {
  using is_transparent = void;
  static const EventMark& Of(const EventMark& mark) noexcept { return mark; }
  static const EventMark& Of(const CEventMarks::Entry* entry) noexcept { return entry->mark; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return Of(a) == Of(b);
  }
};

}  // namespace

struct CEventMarks::Device {
  std::string key;
  std::unordered_multiset<Entry*, ByMark, SameMark> marks;
  // The latest connection (serial) on which an event stored as new was
  // confirmed: the device sent what it still had to send again before it.
  uint64_t freshConfirmed = 0;
};

CEventMarks& CEventMarks::Instance() {
  static CEventMarks* marks = new CEventMarks();
  return *marks;
}

CEventMarks::CEventMarks() = default;

// ---- Lists ----

CEventMarks::Device* CEventMarks::FindDevice(const std::string& key) {
  const auto found = devices_.find(key);
  return found == devices_.end() ? nullptr : found->second.get();
}

CEventMarks::Device& CEventMarks::DeviceOf(const std::string& key) {
  std::unique_ptr<Device>& device = devices_[key];
  if (!device) {
    device = std::make_unique<Device>();
    device->key = key;
  }
  return *device;
}

void CEventMarks::Unlink(Entry* entry) {
  const auto found = connections_.find(entry->connection);
  if (found != connections_.end() && found->second.lastFrame == entry) found->second.lastFrame = nullptr;
  if (!entry->linked) return;
  if (found != connections_.end()) {
    Connection& connection = found->second;
    if (connection.decided == entry) connection.decided = entry->prev;
    (entry->prev != nullptr ? entry->prev->next : connection.first) = entry->next;
    (entry->next != nullptr ? entry->next->prev : connection.last) = entry->prev;
  }
  entry->prev = entry->next = nullptr;
  entry->linked = false;
  ReleaseConnection(entry->connection);
}

void CEventMarks::LinkAnswered(Entry* entry, Connection& connection) {
  entry->prev = connection.last;
  entry->next = nullptr;
  (connection.last != nullptr ? connection.last->next : connection.first) = entry;
  connection.last = entry;
  entry->linked = true;
}

// A connection's record goes once no mark of it is kept.
void CEventMarks::ReleaseConnection(uint64_t serial) {
  const auto found = connections_.find(serial);
  // One whose frames are told as they are cut stays until it ends: its last
  // frame's tick tells the answers of events stored later.
  if (found != connections_.end() && found->second.first == nullptr && found->second.awaiting == 0 &&
      found->second.lastFrame == nullptr && (found->second.ended || !found->second.cut)) {
    connections_.erase(found);
  }
}

CEventMarks::Entry* CEventMarks::Add(const std::string& key, const EventMark& mark, int64_t id, uint64_t connection,
                                     uint64_t received, bool fresh) {
  // A row ID the process still knows belongs to a row that is gone (taken
  // back by a caller's rollback, or deleted with its device): the memory of
  // it goes.
  if (const auto known = entries_.find(id); known != entries_.end()) Drop(&known->second);
  Entry* entry = &entries_.try_emplace(id).first->second;
  entry->id = id;
  entry->device = &DeviceOf(key);
  entry->mark = mark;
  entry->connection = connection;
  entry->received = received;
  entry->fresh = fresh;
  entry->device->marks.insert(entry);
  // Its answer can be told only for a frame received from a connection.
  if (connection != 0 && received != 0) {
    const auto [slot, added] = awaiting_.emplace(received, entry);
    if (!added) {
      // Never two frames of one receipt; should it happen, the older one
      // stays in doubt.
      slot->second->awaiting = false;
      --connections_[slot->second->connection].awaiting;
      ReleaseConnection(slot->second->connection);
      slot->second = entry;
    }
    entry->awaiting = true;
    Connection& record = connections_[connection];
    ++record.awaiting;
    // Its frame was the connection's last received, or another came after
    // it already (the frames of a run are received before they are stored).
    if (record.lastSeen > received) {
      entry->followed = kSeenBefore;
    } else {
      record.lastSeen = received;
      record.lastFrame = entry;
    }
  }
  return entry;
}

void CEventMarks::Drop(Entry* entry) {
  Unlink(entry);
  if (entry->awaiting) {
    awaiting_.erase(entry->received);
    entry->awaiting = false;
    const auto found = connections_.find(entry->connection);
    if (found != connections_.end()) {
      --found->second.awaiting;
      ReleaseConnection(entry->connection);
    }
  }
  auto [it, end] = entry->device->marks.equal_range(entry->mark);
  for (; it != end; ++it) {
    if (*it == entry) {
      entry->device->marks.erase(it);
      break;
    }
  }
  entries_.erase(entry->id);
}

void CEventMarks::Confirm(Entry* entry) {
  if (entry->fresh) entry->device->freshConfirmed = std::max(entry->device->freshConfirmed, entry->connection);
  if (confirmed_.empty()) confirmedSince_ = now_();
  confirmed_.push_back(entry->id);
  Drop(entry);
}

bool CEventMarks::ConfirmedDue() const {
  return confirmed_.size() >= kConfirmedBatch ||
         (!confirmed_.empty() && now_() - confirmedSince_ >= confirmedDelay_);
}

void CEventMarks::SetConfirmedDelay(std::chrono::milliseconds delay) {
  const auto lock = Take();
  confirmedDelay_ = delay;
}

void CEventMarks::ConfirmBefore(uint64_t serial, uint64_t tick, std::chrono::steady_clock::time_point now) {
  const auto found = connections_.find(serial);
  if (found == connections_.end()) return;
  Connection& record = found->second;
  // The same frame told again (its handling and its store), or an older one.
  if (tick <= record.lastSeen) return;
  if (record.lastFrame != nullptr) {
    if (record.lastFrame->followed == 0) record.lastFrame->followed = tick;
    record.lastFrame = nullptr;
  }
  record.lastSeen = tick;
  // The answers handed before this frame: each one's next frame is known by
  // now (frames are told in their order). An answer is clean when nothing of
  // the device had come after its frame when it went: what comes after it
  // can then only have been sent after it. Frames the device wrote before
  // an answer reached it (a burst, frames sent without waiting for their
  // answers) come after its frame and before it: that answer is confirmed
  // only by a clean one after it (the device reads its answers in their
  // order) or once it has been handed kBusyConfirmAfter ago.
  for (Entry* entry = record.decided != nullptr ? record.decided->next : record.first;
       entry != nullptr && entry->answered < tick; entry = entry->next) {
    if (entry->followed == 0 || entry->followed > entry->answered) record.cleanUpTo = entry->answered;
    record.decided = entry;
  }
  // Confirm may erase the record with its last mark: it is looked at no
  // more then.
  for (Entry* first = record.first; first != nullptr && first->answered < tick;) {
    if (first->answered > record.cleanUpTo && now - first->answeredAt < kBusyConfirmAfter) break;
    Entry* next = first->next;
    Confirm(first);
    if (next == nullptr) break;
    first = next;
  }
}

// ---- What the connections tell ----

void CEventMarks::Received(uint64_t connection, uint64_t tick) {
  if (connection == 0 || tick == 0) return;
  const std::lock_guard<std::mutex> lock(tellMutex_);
  tells_.push_back({Tell::Kind::kReceived, connection, tick, 0, tellNow_()});
}

void CEventMarks::Cut(uint64_t connection, uint64_t tick) {
  if (connection == 0 || tick == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    tells_.push_back({Tell::Kind::kCut, connection, tick, 0, tellNow_()});
  }
  ApplyIfFree();
}

void CEventMarks::Answered(uint64_t connection, const uint64_t* received, size_t count, uint64_t sent) {
  if (connection == 0 || sent == 0 || count == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    const auto at = tellNow_();
    for (size_t i = 0; i < count; ++i) tells_.push_back({Tell::Kind::kAnswered, connection, received[i], sent, at});
  }
  ApplyIfFree();
}

void CEventMarks::ConnectionEnded(uint64_t connection) {
  if (connection == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    tells_.push_back({Tell::Kind::kEnded, connection, 0, 0, tellNow_()});
  }
  ApplyIfFree();
}

std::unique_lock<std::mutex> CEventMarks::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  ApplyTells();
  return lock;
}

void CEventMarks::ApplyIfFree() {
  const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) ApplyTells();
}

void CEventMarks::ApplyTells() {
  {
    const std::lock_guard<std::mutex> tells(tellMutex_);
    applying_.swap(tells_);
  }
  for (const Tell& tell : applying_) {
    switch (tell.kind) {
      case Tell::Kind::kReceived:
        ConfirmBefore(tell.connection, tell.tick, tell.at);
        break;
      case Tell::Kind::kCut:
        connections_[tell.connection].cut = true;
        ConfirmBefore(tell.connection, tell.tick, tell.at);
        break;
      case Tell::Kind::kAnswered:
        ApplyAnswered(tell.connection, tell.tick, tell.sent, tell.at);
        break;
      case Tell::Kind::kEnded:
        ApplyEnded(tell.connection, tell.at);
        break;
    }
  }
  applying_.clear();
}

void CEventMarks::ApplyAnswered(uint64_t connection, uint64_t received, uint64_t sent,
                                std::chrono::steady_clock::time_point at) {
  const auto found = awaiting_.find(received);
  if (found == awaiting_.end() || found->second->connection != connection) return;
  Entry* entry = found->second;
  awaiting_.erase(found);
  entry->awaiting = false;
  Connection& record = connections_[connection];
  --record.awaiting;
  entry->answered = sent;
  entry->answeredAt = at;
  // On a connection that has ended the answer reached nobody: the mark
  // stays in doubt.
  if (!record.ended) {
    LinkAnswered(entry, record);
  } else {
    doubt_.emplace_back(at, entry->id);
  }
  ReleaseConnection(connection);
}

void CEventMarks::ApplyEnded(uint64_t connection, std::chrono::steady_clock::time_point at) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  // What was not confirmed stays in doubt, out of the list (nothing more is
  // received on it).
  Connection& record = found->second;
  for (Entry* entry = record.first; entry != nullptr;) {
    Entry* next = entry->next;
    entry->prev = entry->next = nullptr;
    entry->linked = false;
    doubt_.emplace_back(at, entry->id);
    entry = next;
  }
  record.first = record.last = record.decided = record.lastFrame = nullptr;
  record.ended = true;
  // Those whose answers have not gone yet will reach nobody either (rare: a
  // connection that ends while its events are stored, or whose answers
  // wait in its outgoing bytes; the marks awaiting answers are few).
  if (record.awaiting > 0) {
    for (auto it = awaiting_.begin(); it != awaiting_.end() && record.awaiting > 0;) {
      Entry* entry = it->second;
      if (entry->connection != connection) {
        ++it;
        continue;
      }
      entry->awaiting = false;
      --record.awaiting;
      doubt_.emplace_back(at, entry->id);
      it = awaiting_.erase(it);
    }
  }
  ReleaseConnection(connection);
}

void CEventMarks::RetireDoubtful() {
  const auto now = now_();
  for (size_t looked = 0; looked < kRetiredPerLook && !doubt_.empty() && now - doubt_.front().first >= kDoubtKept;
       ++looked) {
    const int64_t id = doubt_.front().second;
    doubt_.pop_front();
    const auto found = entries_.find(id);
    if (found == entries_.end()) continue;  // taken for a resend, or gone with its device
    Entry* entry = &found->second;
    if (entry->device->freshConfirmed > entry->connection) {
      if (confirmed_.empty()) confirmedSince_ = now;
      confirmed_.push_back(id);
      Drop(entry);
    } else {
      // Not yet: looked at again after as long.
      doubt_.emplace_back(now, id);
    }
  }
}

void CEventMarks::SetClockForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
  const auto lock = Take();
  const std::lock_guard<std::mutex> tells(tellMutex_);
  now_ = now ? std::move(now) : [] { return std::chrono::steady_clock::now(); };
  tellNow_ = now_;
}

CEventMarks::Entry* CEventMarks::Candidate(const std::string& key, const EventMark& mark) {
  Device* device = FindDevice(key);
  if (device == nullptr) return nullptr;
  // Every mark held is in doubt: those confirmed are gone (the event's own
  // frame was told first).
  const auto found = device->marks.find(mark);
  return found == device->marks.end() ? nullptr : *found;
}

// ---- Transactions ----

void CEventMarks::UndoTo(size_t size) {
  const auto lock = Take();
  while (undo_.size() > size) {
    Undo undo = std::move(undo_.back());
    undo_.pop_back();
    switch (undo.kind) {
      case Undo::Kind::kAdded:
        if (const auto found = entries_.find(undo.id); found != entries_.end()) Drop(&found->second);
        break;
      case Undo::Kind::kConsumed:
        // Back as a mark in doubt (what it waited for is not known again).
        if (entries_.count(undo.id) == 0) {
          Add(undo.key, undo.mark, undo.id, 0, 0);
          doubt_.emplace_back(now_(), undo.id);
        }
        break;
      case Undo::Kind::kDeleted:
        if (confirmed_.empty()) confirmedSince_ = now_();
        confirmed_.insert(confirmed_.end(), undo.rows.begin(), undo.rows.end());
        break;
    }
  }
}

void CEventMarks::KeepTo(size_t size) {
  const auto lock = Take();
  if (undo_.size() > size) undo_.resize(size);
}

void CEventMarks::Load(sqlite3* db) {
  // A table that cannot be read is tried again with the next transaction
  // of events; said once (the devices' events come on).
  static std::atomic<bool> said{false};
  const auto sayUnread = [db] {
    if (!said.exchange(true)) {
      GetLogger()->Error(L"%s: the marks of stored events cannot be read: %S", LOG_FUNC, sqlite3_errmsg(db));
    }
  };
  sqlite3_stmt* load = nullptr;
  if (sqlite3_prepare_v2(db, kLoadSql, -1, &load, nullptr) != SQLITE_OK) {
    sayUnread();
    sqlite3_finalize(load);
    return;
  }
  size_t count = 0;
  int rc;
  std::string key;
  while ((rc = sqlite3_step(load)) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(load, 0);
    if (entries_.count(id) != 0) continue;  // this run's already
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(load, 1));
    key.assign(text != nullptr ? text : "");
    const EventMark mark{sqlite3_column_int(load, 2), sqlite3_column_int(load, 3),
                         static_cast<uint32_t>(sqlite3_column_int64(load, 4))};
    // An earlier run's: in doubt, whatever became of its answer.
    Add(key, mark, id, 0, 0);
    doubt_.emplace_back(now_(), id);
    ++count;
  }
  sqlite3_finalize(load);
  if (rc != SQLITE_DONE) {
    sayUnread();
    return;
  }
  loaded_ = true;
  if (count > 0) {
    GetLogger()->Info(L"%s: %zu stored events whose answers may not have reached their devices are recognised when "
                      L"sent again.",
                      LOG_FUNC, count);
  }
}

// ---- Forgetting ----

void CEventMarks::ForgetDeleted(const CString& mac) {
  std::string key;
  KeyOf(mac, &key);
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return;
  }
  if (!db || !db->IsOpen()) return;
  CEventMarkScope scope(db->Handle());
  if (!scope.Usable()) return;
  std::vector<std::pair<int64_t, EventMark>> marks;
  {
    const auto lock = Take();
    Device* device = FindDevice(key);
    if (device == nullptr) return;
    for (const Entry* entry : device->marks) marks.emplace_back(entry->id, entry->mark);
  }
  // Outside the lock: the answers' thread goes on meanwhile.
  std::vector<int64_t> gone;
  for (const auto& [id, mark] : marks) {
    if (!scope.RowHolds(id, key, mark)) gone.push_back(id);
  }
  const auto lock = Take();
  for (const int64_t id : gone) {
    if (const auto found = entries_.find(id); found != entries_.end()) Drop(&found->second);
  }
  if (Device* device = FindDevice(key); device != nullptr && device->marks.empty()) devices_.erase(key);
  if (!gone.empty()) {
    GetLogger()->Info(L"%s: the marks of %zu stored events of the deleted device %s are forgotten.", LOG_FUNC,
                      gone.size(), mac.GetString());
  }
}

size_t CEventMarks::WriteConfirmed(bool all) {
  {
    const auto lock = Take();
    RetireDoubtful();
    if (confirmed_.empty() || (!all && !ConfirmedDue())) return 0;
  }
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return 0;
  }
  if (!db || !db->IsOpen()) return 0;
  CEventMarkScope scope(db->Handle());
  if (!scope.Usable()) return 0;
  size_t deleted = 0;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction([&] {
    scope.Begin();
    deleted = scope.WriteConfirmed(all);
  });
  return outcome == orvo::db::TxOutcome::kCommitted ? deleted : 0;
}

size_t CEventMarks::Held() {
  const auto lock = Take();
  return entries_.size();
}

size_t CEventMarks::ConfirmedWaiting() {
  const auto lock = Take();
  return confirmed_.size();
}

void CEventMarks::Reset() {
  const auto lock = Take();
  entries_.clear();
  devices_.clear();
  connections_.clear();
  awaiting_.clear();
  confirmed_.clear();
  undo_.clear();
  doubt_.clear();
  loaded_ = false;
}

// ---- One thread's transactions ----

CEventMarkScope::CEventMarkScope(sqlite3* db) : db_(db) {
  usable_ = Prepare();
  if (!usable_) return;
  CEventMarks& marks = CEventMarks::Instance();
  const auto lock = marks.Take();
  if (!marks.loaded_) marks.Load(db_);
}

CEventMarkScope::~CEventMarkScope() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(delete_);
  sqlite3_finalize(read_);
}

bool CEventMarkScope::Prepare() {
  if (db_ == nullptr) return false;
  if (sqlite3_prepare_v2(db_, kInsertSql, -1, &insert_, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db_, kDeleteSql, -1, &delete_, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db_, kReadSql, -1, &read_, nullptr) == SQLITE_OK) {
    return true;
  }
  // Said once: events are then stored as they come, none recognised.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    GetLogger()->Error(L"%s: the marks of stored events cannot be used (%S); an event sent again is stored again.",
                       LOG_FUNC, sqlite3_errmsg(db_));
  }
  return false;
}

void CEventMarkScope::Begin() {
  asked_ = nullptr;
  askedMac_ = nullptr;
  if (!usable_) return;
  CEventMarks& marks = CEventMarks::Instance();
  size_t size;
  {
    const auto lock = marks.Take();
    size = marks.undo_.size();
  }
  orvo::db::AfterCommit([size] { CEventMarks::Instance().KeepTo(size); });
  orvo::db::AfterRollback([size](bool) { CEventMarks::Instance().UndoTo(size); });
}

void CEventMarkScope::Received(uint64_t connection, uint64_t received) {
  CEventMarks::Instance().Received(connection, received);
}

void CEventMarkScope::Step(sqlite3_stmt* stmt, const char* what) {
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("the marks of stored events could not be ") + what + ": " +
                             sqlite3_errmsg(db_));
  }
}

bool CEventMarkScope::RowHolds(int64_t id, const std::string& key, const EventMark& mark) {
  sqlite3_bind_int64(read_, 1, id);
  bool holds = false;
  if (sqlite3_step(read_) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read_, 0));
    holds = text != nullptr && key == text && sqlite3_column_int(read_, 1) == mark.seq &&
            sqlite3_column_int(read_, 2) == mark.time &&
            static_cast<uint32_t>(sqlite3_column_int64(read_, 3)) == mark.digest;
  }
  sqlite3_reset(read_);
  sqlite3_clear_bindings(read_);
  return holds;
}

bool CEventMarkScope::Resent(const CString& mac, const ActivityInfo& activity) {
  resent_ = false;
  if (!usable_) return false;
  KeyOf(mac, &key_);
  const EventMark mark = MarkOf(activity);
  asked_ = &activity;
  askedMac_ = &mac;
  askedMark_ = mark;
  CEventMarks& marks = CEventMarks::Instance();
  for (;;) {
    int64_t id = 0;
    {
      const auto lock = marks.Take();
      CEventMarks::Entry* entry = marks.Candidate(key_, mark);
      if (entry == nullptr) return false;
      id = entry->id;
    }
    // Taken only while its row holds it: a deleted device's rows are gone.
    // (Read on the worker's thread, which alone consumes and adds marks.)
    const bool holds = RowHolds(id, key_, mark);
    {
      const auto lock = marks.Take();
      const auto found = marks.entries_.find(id);
      if (found == marks.entries_.end()) continue;
      marks.Drop(&found->second);
      if (holds) marks.undo_.push_back({CEventMarks::Undo::Kind::kConsumed, id, key_, mark, {}});
    }
    if (!holds) continue;
    sqlite3_bind_int64(delete_, 1, id);
    sqlite3_bind_int64(delete_, 2, id);
    Step(delete_, "deleted");
    GetLogger()->Info(L"%s: the event %d (time %d) of %s was stored before and its answer may not have reached the "
                      L"device; it is answered again, not stored again.",
                      LOG_FUNC, activity.Seq, activity.Time, mac.GetString());
    resent_ = true;
    return true;
  }
}

void CEventMarkScope::Remember(const CString& mac, const ActivityInfo& activity, uint64_t connection,
                               uint64_t received) {
  if (!usable_) return;
  // Asked about just before (its key and mark are known): not worked out
  // again.
  const bool asked = asked_ == &activity && askedMac_ == &mac && askedMark_.seq == activity.Seq &&
                     askedMark_.time == activity.Time;
  asked_ = nullptr;
  askedMac_ = nullptr;
  if (!asked) KeyOf(mac, &key_);
  const EventMark mark = asked ? askedMark_ : MarkOf(activity);
  sqlite3_bind_text(insert_, 1, key_.data(), static_cast<int>(key_.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 2, mark.seq);
  sqlite3_bind_int(insert_, 3, mark.time);
  sqlite3_bind_int64(insert_, 4, mark.digest);
  Step(insert_, "written");
  const int64_t id = sqlite3_last_insert_rowid(db_);
  CEventMarks& marks = CEventMarks::Instance();
  const auto lock = marks.Take();
  marks.Add(key_, mark, id, connection, received, !resent_);
  resent_ = false;
  marks.undo_.push_back({CEventMarks::Undo::Kind::kAdded, id, {}, {}, {}});
}

size_t CEventMarkScope::WriteConfirmed(bool all) {
  if (!usable_) return 0;
  CEventMarks& marks = CEventMarks::Instance();
  std::vector<int64_t> rows;
  {
    const auto lock = marks.Take();
    if (!all && !marks.ConfirmedDue()) return 0;
    const size_t take = std::min(CEventMarks::kConfirmedPerTransaction, marks.confirmed_.size());
    if (take == 0) return 0;
    // The oldest first (their rows lie together, at the table's start).
    rows.assign(marks.confirmed_.begin(), marks.confirmed_.begin() + static_cast<long>(take));
    marks.confirmed_.erase(marks.confirmed_.begin(), marks.confirmed_.begin() + static_cast<long>(take));
    marks.confirmedSince_ = marks.now_();
  }
  // Deleted a run of consecutive rows at a time (the marks are confirmed in
  // about the order they were stored), kConfirmedRunsPerTransaction runs at
  // most, so that rows confirmed scattered keep the transaction short.
  std::sort(rows.begin(), rows.end());
  size_t from = 0;
  try {
    for (size_t runs = 0; from < rows.size() && runs < CEventMarks::kConfirmedRunsPerTransaction; ++runs) {
      size_t to = from;
      while (to + 1 < rows.size() && rows[to + 1] <= rows[to] + 1) ++to;
      sqlite3_bind_int64(delete_, 1, rows[from]);
      sqlite3_bind_int64(delete_, 2, rows[to]);
      Step(delete_, "deleted");
      from = to + 1;
    }
  } catch (...) {
    // None is kept deleted (the transaction is rolled back): all wait again.
    const auto lock = marks.Take();
    marks.confirmed_.insert(marks.confirmed_.begin(), rows.begin(), rows.end());
    throw;
  }
  const auto lock = marks.Take();
  // The rest waits for the next transaction; those deleted are put back
  // should this one not be kept.
  marks.confirmed_.insert(marks.confirmed_.begin(), rows.begin() + static_cast<long>(from), rows.end());
  rows.resize(from);
  marks.undo_.push_back({CEventMarks::Undo::Kind::kDeleted, 0, {}, {}, std::move(rows)});
  return from;
}

}  // namespace svc
