#include "service/store/EventMarks.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <cwchar>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "platform/text/Unicode.h"
#include "service/store/EventMarkRows.h"

namespace svc {

namespace {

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

// Whole seconds of the steady clock (the age of what a connection
// remembers).
uint32_t SecondOf(std::chrono::steady_clock::time_point at) {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
}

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

// The calling thread's database connection when it is open, else null; an
// error opening it is logged as the caller's (`caller`: its LOG_FUNC).
std::shared_ptr<CppSQLite3DB> OpenThreadDB(const wchar_t* caller) {
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", caller, e.errorMessage());
    return nullptr;
  }
  if (!db || !db->IsOpen()) return nullptr;
  return db;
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

// A device's marks in doubt, by their connection (an earlier run's, 0,
// first) and Seq.
using DoubtMap = std::multimap<std::pair<uint64_t, int32_t>, CEventMarks::Entry*>;

// One stored event's mark: its answer may not have reached its device.
struct CEventMarks::Entry {
  int64_t id = 0;  // its row
  Device* device = nullptr;
  EventMark mark;
  // In awaiting_ (its answer has not left yet), or in its connection's list
  // of answered marks: in one of its connection's two lists (prev, next).
  bool awaiting = false;
  bool linked = false;
  // When its answer left: more of the device's bytes waited unread or
  // uncut (pending), frames of it had been cut after its own (burst), and
  // how many of its bytes had come (ConfirmOnFrame).
  bool pending = false;
  bool burst = false;
  uint64_t arrived = 0;
  // Of a connection its device no longer speaks on (or an earlier run's):
  // kept in its device's `doubt`, at doubtAt.
  bool doubted = false;
  DoubtMap::iterator doubtAt;
  // The connection of the frame whose answer it waits for or had (0: an
  // earlier run's), that frame's receipt tick (0: none), and when its
  // answer left (0: not yet), also by the clock.
  uint64_t connection = 0;
  uint64_t received = 0;
  uint64_t answered = 0;
  std::chrono::steady_clock::time_point answeredAt;
  Entry* prev = nullptr;
  Entry* next = nullptr;
};

namespace {

// A device's marks, found by an event's mark.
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
  // Every mark of it held (none of them known to have been had).
  std::unordered_multiset<Entry*, ByMark, SameMark> marks;
  // Its rows have been read since the process started.
  bool read = false;
  // The connection it speaks on (the latest one an event of it came on),
  // and its marks of the others (ended or given up, and an earlier run's).
  uint64_t current = 0;
  DoubtMap doubt;
  // The events its earlier connections remembered whose marks were given
  // up, kept from when each ended or it spoke on a later one (kRecentMost
  // at most, the oldest going first).
  CKeptEvents kept;
  // The latest connection an event of it was stored as new on, and the
  // latest one before that (0: none since the process started).
  uint64_t newOn = 0;
  uint64_t newBefore = 0;
  // The ID of its Devices row when its events were received (0: not known):
  // one deleted and registered again makes new events.
  int64_t registration = 0;
};

struct CEventMarks::Connection {
  // Its marks whose answers have not left, and those answered and not
  // confirmed, in the order their answers left.
  Entry* awaitingFirst = nullptr;
  Entry* awaitingLast = nullptr;
  size_t awaiting = 0;
  Entry* first = nullptr;
  Entry* last = nullptr;
  size_t answered = 0;  // in that list
  bool ended = false;
  bool cut = false;       // its frames are told as they are cut (Cut)
  uint64_t lastSeen = 0;  // the receipt tick of the last frame told
  // The answered marks up to this one have been looked at for a clean
  // answer (ConfirmOnFrame), and the answer tick of the last clean one.
  Entry* looked = nullptr;
  uint64_t cleanUpTo = 0;
  // The device its events were stored for, and the events received on it
  // lately (stored or taken for resends). Given up among them: its mark was
  // taken as had without its device being known to have had the answer,
  // kAnsweredPerConnection being reached; only such events are kept by the
  // device when the connection ends. An event numbered above the highest
  // Seq among them is none of them sent again (the device counts on), and is
  // not looked for.
  std::string device;
  CRememberedEvents recent;
  uint64_t givenUpTo = 0;  // the latest answer tick among the given up
};

CEventMarks& CEventMarks::Instance() {
  static CEventMarks* marks = new CEventMarks();
  return *marks;
}

CEventMarks::CEventMarks() = default;

// ---- The rule ----

// The device is known to have had an answer given on a connection once it
// sent a frame on that connection after the answer left it (the socket took
// its last byte). That is all the service can know: the protocol does not
// acknowledge answers, and a frame a device wrote while the answer was on
// its way, or a stuck reader's heartbeat, cannot be told from one it wrote
// after reading it. So a frame counts only when its bytes came after the
// answer left (those that waited unread in the socket were sent before), and
// which such frames count depends on how the device was sending when it
// left:
// - A clean answer: nothing of the device waited unread or uncut, and no
//   frame of it had come after the answered one. The device waits for its
//   answers (one frame, then its answer), so its next frame was sent after
//   it: that frame confirms it, and every answer before it (a device reads
//   its answers in their order). A frame the device sends on a timer (its
//   HeartBeat message) tells nothing of that: it counts as the rule for the
//   others below says.
// - An answer behind the device's sending: more of its frames had come
//   already, or waited unread (a burst, a backlog after an outage read at
//   the service's pace, frames sent without waiting, a device that reads
//   late while its heartbeat timer sends). Frames after it may have been
//   sent before the device read it. It is confirmed by a clean answer after
//   it, or by a frame that comes kBusyConfirmAfter after it left and after
//   the connection was drained (nothing unread or uncut) since it left: a
//   backlog that is still being read confirms none of its own answers. (So
//   is a clean answer that only timed frames followed: a reader stuck for
//   longer while its timer sends has its answers taken as had.)
// - An answer whose bytes still wait in the connection's outgoing bytes (a
//   slow link) has not left: it counts from when they leave.
// A connection's frames are told in their order, each once (a frame told
// again, or out of order, counts at its first telling). What this rule
// confirms leaves the marks in doubt; a copy of an event sent on the same
// connection is known whatever it decided (Match), and so is one sent on a
// later connection of an event whose mark was given up to bound what is
// kept, until a later answer is confirmed or new events on later
// connections tell that the device had its answer (NewEventOn). What is not
// confirmed when the connection ends stays in doubt.
void CEventMarks::ConfirmOnFrame(Connection& record, uint64_t tick, uint64_t offset, uint64_t drained, bool timed,
                                 std::chrono::steady_clock::time_point now) {
  if (tick <= record.lastSeen) return;
  record.lastSeen = tick;
  const auto followed = [tick, offset](const Entry* entry) {
    return entry->answered < tick && entry->arrived <= offset;
  };
  // The answers that left before this frame came, looked at once each: the
  // last clean one among them (not for a timed frame: looked at by the
  // device's next other frame).
  for (Entry* entry = record.looked != nullptr ? record.looked->next : record.first;
       !timed && entry != nullptr && followed(entry); entry = entry->next) {
    if (!entry->pending && !entry->burst) record.cleanUpTo = entry->answered;
    record.looked = entry;
  }
  const auto confirms = [&](const Entry* entry) {
    const bool behindConfirmed =
        (!entry->pending || drained > entry->answered) && now - entry->answeredAt >= kBusyConfirmAfter;
    return followed(entry) && (entry->answered <= record.cleanUpTo || behindConfirmed);
  };
  // A device that had an answer had those that left before it (it reads
  // its answers in their order): once one that left after the answers given
  // up to bound what is kept is confirmed, their events are new on its
  // later connections.
  if (record.recent.GivenUp() != 0) {
    uint64_t upTo = 0;
    for (const Entry* entry = record.first; entry != nullptr && confirms(entry); entry = entry->next) {
      upTo = entry->answered;
    }
    if (upTo >= record.givenUpTo) record.recent.ClearGivenUp();
  }
  // Confirm may erase the connection's record with its last mark: it is
  // looked at no more then.
  for (Entry* first = record.first; first != nullptr;) {
    if (!confirms(first)) break;
    Entry* next = first->next;
    Confirm(first);
    if (next == nullptr) break;
    first = next;
  }
}

void CEventMarks::NewEventOn(Device& device, uint64_t connection, int32_t seq, std::vector<int64_t>* had) {
  // A device sends again what it still holds before its new events, in
  // their order: once an event is stored as new on a connection, it had the
  // answers of the events it made before it and sent on earlier connections
  // (or in an earlier run). Which those are is told by the connections the
  // device stored new events on. P, the latest earlier connection an event
  // of it was stored as new on, had a new event after everything the device
  // held from the connections before P: their marks and kept events go
  // whatever their Seq (a device counting from 1 after a restart numbers
  // its new events below its old ones). One connection of slack, because
  // the new event on P may itself have been a copy whose first was taken as
  // had, with the device's later events still to come: of P and the
  // connections after it only those numbered below the new event go (those
  // numbered from it on may still come: the event may be such a copy too,
  // or, numbered afresh after a restart, come before them). An earlier run
  // counts as older than any connection, and as P when no connection of
  // this run has had a new event.
  if (connection == 0) return;
  uint64_t lag = 0;
  bool known = true;
  if (connection == device.newOn) {
    lag = device.newBefore;
  } else if (connection > device.newOn) {
    undo_.emplace_back(Undo::Kind::kNewOn, 0, device.key, EventMark{}, device.newOn, device.newBefore);
    lag = device.newOn;
    device.newBefore = device.newOn;
    device.newOn = connection;
  } else if (connection > device.newBefore) {
    lag = device.newBefore;
  } else {
    // A connection older than the last two with new events (one given up
    // and still heard from): nothing is known of the others from it.
    known = false;
  }
  // What an event of connection `of` numbered so is told to have been had.
  const auto told = [&](uint64_t of, int32_t numbered) { return of < lag || (of < connection && numbered < seq); };
  if (known) {
    // The marks in doubt, in their connections' order: those of connections
    // older than P all, then of each connection up to this one those
    // numbered below (found from its first on).
    std::vector<Entry*> gone;
    for (auto it = device.doubt.begin(); it != device.doubt.end() && it->first.first < connection;) {
      const auto [of, numbered] = it->first;
      if (told(of, numbered)) {
        gone.push_back(it->second);
        ++it;
      } else {
        it = device.doubt.lower_bound({of + 1, INT32_MIN});
      }
    }
    for (Entry* entry : gone) {
      had->push_back(entry->id);
      Drop(entry);
    }
    // The kept events the same way (taken back with a transaction that is
    // not kept).
    std::vector<CKeptEvents::Of> unkept;
    device.kept.ForgetIf([&](uint64_t of, const RememberedMark& mark) { return told(of, mark.seq); }, &unkept);
    if (!unkept.empty()) undo_.emplace_back(Undo::Kind::kUnkept, 0, device.key).kept = std::move(unkept);
  }
}

void CEventMarks::BoundDoubt(Device& device, std::vector<int64_t>* had) {
  while (device.doubt.size() > kReadPerDevice) {
    Entry* oldest = device.doubt.begin()->second;
    had->push_back(oldest->id);
    Drop(oldest);
  }
}

void CEventMarks::SpeaksOn(Device& device, uint64_t connection) {
  if (connection <= device.current) return;
  // The device gave its last connection up (a device speaks on one at a
  // time): what it stored there is of an earlier connection from now on,
  // whether or not that one's end has been told yet.
  if (const auto found = connections_.find(device.current); found != connections_.end()) {
    for (Entry* list : {found->second.first, found->second.awaitingFirst}) {
      for (Entry* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->device == &device) Doubt(entry);
      }
    }
    // Its events whose marks were taken as had only to bound what is kept
    // are known on the later ones too.
    if (found->second.device == device.key) Keep(device, device.current, found->second);
  }
  device.current = connection;
}

void CEventMarks::Keep(Device& device, uint64_t serial, Connection& record) {
  if (record.recent.GivenUp() != 0) {
    // (In the room the connection remembered them in: many connections of
    // a flood may end at once.)
    CPackedEvents given = record.recent.TakeGivenUp();
    // (Room made first: what is kept never grows beyond kRecentMost.)
    device.kept.Bound(kRecentMost - given.Size());
    device.kept.Keep(serial, std::move(given));
  }
  record.recent.Clear();
}

void CEventMarks::ForgetRemembered(Device& device) {
  device.kept.Clear();
  for (auto& [serial, record] : connections_) {
    if (record.device == device.key) {
      record.recent.Clear();
    }
  }
}

void CEventMarks::Doubt(Entry* entry) {
  if (entry->doubted) return;
  entry->doubtAt = entry->device->doubt.emplace(std::make_pair(entry->connection, entry->mark.seq), entry);
  entry->doubted = true;
}

bool CEventMarks::Match(const std::string& key, const EventMark& mark, uint64_t connection, Entry** found,
                        bool* kept) {
  *found = nullptr;
  *kept = false;
  Device* device = FindDevice(key);
  if (device != nullptr) {
    // A device speaks on one connection at a time: what an earlier one
    // remembered is looked at from the first event of a later one on, also
    // while the earlier one lingers.
    if (connection != 0) SpeaksOn(*device, connection);
    const auto it = device->marks.find(mark);
    if (it != device->marks.end()) {
      *found = *it;
      return true;
    }
  }
  // On one connection a device never counts back (a restart ends it): an
  // event equal to one received on it before is that one sent again,
  // whenever its answer left (but for an event continuing a count from 1
  // that follows what the device sent again from before its restart,
  // RememberOn).
  if (connection == 0) return false;
  const auto on = connections_.find(connection);
  if (on != connections_.end() && on->second.device == key && on->second.recent.Holds(mark)) return true;
  // An event equal to one of an earlier connection whose mark was taken as
  // had only to bound what is kept (its answer not known to have been had)
  // is taken for it until new events tell that the device had it
  // (NewEventOn), or a copy takes its place (TakeKept).
  if (device != nullptr && device->kept.Holds(mark)) {
    *kept = true;
    return true;
  }
  return false;
}

void CEventMarks::TakeKept(const std::string& key, const EventMark& mark) {
  // The copy's own mark, and what its connection remembers, tell from now
  // on whether the device had its answer (a later equal event, once it
  // had, is new).
  Device* device = FindDevice(key);
  CKeptEvents::Of taken;
  if (device != nullptr && device->kept.TakeLatest(mark, &taken)) {
    undo_.emplace_back(Undo::Kind::kUnkept, 0, device->key).kept.push_back(taken);
  }
}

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
  if (!entry->awaiting && !entry->linked) return;
  const auto found = connections_.find(entry->connection);
  UnlinkFrom(entry, found != connections_.end() ? &found->second : nullptr);
  ReleaseConnection(entry->connection);
}

void CEventMarks::UnlinkFrom(Entry* entry, Connection* connection) {
  if (connection != nullptr) {
    Connection& record = *connection;
    Entry*& first = entry->awaiting ? record.awaitingFirst : record.first;
    Entry*& last = entry->awaiting ? record.awaitingLast : record.last;
    if (entry->linked && record.looked == entry) record.looked = entry->prev;
    if (entry->linked) --record.answered;
    (entry->prev != nullptr ? entry->prev->next : first) = entry->next;
    (entry->next != nullptr ? entry->next->prev : last) = entry->prev;
    if (entry->awaiting) --record.awaiting;
  }
  if (entry->awaiting) awaiting_.erase(entry->received);
  entry->prev = entry->next = nullptr;
  entry->awaiting = entry->linked = false;
}

// A connection's record goes once it has ended and no mark of it waits;
// one never told as cut (its events told only as they were stored) once no
// mark of it waits at all.
void CEventMarks::ReleaseConnection(uint64_t serial) {
  const auto found = connections_.find(serial);
  if (found == connections_.end()) return;
  const Connection& record = found->second;
  if (record.first == nullptr && record.awaitingFirst == nullptr && (record.ended || !record.cut) &&
      (record.ended || record.recent.Empty())) {
    connections_.erase(found);
  }
}

CEventMarks::Entry* CEventMarks::Add(Device& device, const EventMark& mark, int64_t id, uint64_t connection,
                                     uint64_t received) {
  // A row ID the process still knows belongs to a row that is gone (taken
  // back by a caller's rollback, or deleted with its device): the memory of
  // it goes.
  if (const auto known = entries_.find(id); known != entries_.end()) Drop(&known->second);
  Entry* entry = &entries_.try_emplace(id).first->second;
  entry->id = id;
  entry->device = &device;
  entry->mark = mark;
  entry->connection = connection;
  entry->received = received;
  device.marks.insert(entry);
  // An earlier run's, or of a connection the device no longer speaks on:
  // in doubt from the start.
  if (connection == 0 || connection < device.current) Doubt(entry);
  // Its answer can be told only for a frame received on a connection.
  if (connection != 0 && received != 0) {
    // Never two frames of one receipt; should it happen, the older one
    // stays in doubt.
    if (const auto taken = awaiting_.find(received); taken != awaiting_.end()) Unlink(taken->second);
    awaiting_.emplace(received, entry);
    Connection& record = connections_[connection];
    entry->awaiting = true;
    entry->prev = record.awaitingLast;
    (record.awaitingLast != nullptr ? record.awaitingLast->next : record.awaitingFirst) = entry;
    record.awaitingLast = entry;
    ++record.awaiting;
  }
  return entry;
}

void CEventMarks::Drop(Entry* entry) {
  Unlink(entry);
  if (entry->doubted) entry->device->doubt.erase(entry->doubtAt);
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
  if (confirmed_.empty()) confirmedSince_ = now_();
  confirmed_.push_back(entry->id);
  Drop(entry);
}

void CEventMarks::RememberOn(uint64_t connection, const std::string& key, const EventMark& mark, bool copy) {
  if (connection == 0) return;
  Connection& record = connections_[connection];
  if (record.ended) return;
  if (record.device != key) {
    // (A connection speaks for one device; should it change, it starts
    // afresh.)
    record.device = key;
    record.recent.Clear();
  }
  // A copy of an event remembered already is not remembered again: the
  // event stays where it was, and the others do not age by it (a stuck
  // reader sending its whole burst again would otherwise push out its
  // older events one copy at a time).
  if (copy && record.recent.Holds(mark)) return;
  // A new event numbered below those before it on the connection: the
  // device restarted and counts from 1 again, after sending again what it
  // held from before (its new events may equal those, whose answers it
  // read): what the connection remembered is of its earlier life, taken for
  // copies from then on only where given up (its answer may never have
  // reached the device: then it is kept for its later connections too) or
  // by an event that does not continue the new count (sent again on its
  // answer's timeout: its answer late on a slow link). Only once: an event
  // numbered below the new count is such a copy.
  if (!copy && mark.seq < record.recent.LifeHighestSeq()) record.recent.BeginLife();
  const uint32_t at = SecondOf(now_());
  // (At the most, the oldest goes first: what is remembered never takes
  // more room than the most.)
  while (record.recent.Size() >= kRecentMost) record.recent.ForgetOldest();
  record.recent.Add(mark, at);
  // They age only as new events come, and not below those whose marks are
  // held (their answers on their way, or answered and not confirmed: on a
  // slow link an answer may leave long after its event came) or were given
  // up (they are kept for the device's later connections); kRecentMost
  // bounds them whatever comes.
  const uint32_t window = static_cast<uint32_t>(kRecentFor.count());
  const size_t fewest = kRecentPerConnection + record.awaiting + record.answered + record.recent.GivenUp();
  while (record.recent.Size() > kRecentMost ||
         (!copy && record.recent.Size() > fewest && at - record.recent.OldestAt() > window)) {
    record.recent.ForgetOldest();
  }
  undo_.emplace_back(Undo::Kind::kRemembered, static_cast<int64_t>(connection), key, mark);
}

void CEventMarks::ForgetOn(uint64_t connection, const std::string& key, const EventMark& mark) {
  if (const auto found = connections_.find(connection); found != connections_.end() && found->second.device == key) {
    if (found->second.recent.ForgetLatest(mark)) return;
  }
  // The connection ended, or its device spoke on a later one, since.
  if (Device* device = FindDevice(key); device != nullptr) {
    device->kept.ForgetLatest(connection, mark);
  }
}

bool CEventMarks::ConfirmedDue() const {
  return confirmed_.size() >= kConfirmedBatch ||
         (!confirmed_.empty() && now_() - confirmedSince_ >= confirmedDelay_);
}

void CEventMarks::SetConfirmedDelay(std::chrono::milliseconds delay) {
  const auto lock = Take();
  confirmedDelay_ = delay;
}

// ---- What the connections tell ----

void CEventMarks::Received(uint64_t connection, uint64_t tick) {
  if (connection == 0 || tick == 0) return;
  const std::lock_guard<std::mutex> lock(tellMutex_);
  tells_.push_back({Tell::Kind::kReceived, false, connection, tick, 0, kAfterAll, kAfterAll, tellNow_()});
}

void CEventMarks::Cut(uint64_t connection, uint64_t tick, uint64_t offset, uint64_t drained, bool timed) {
  if (connection == 0 || tick == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    tells_.push_back({Tell::Kind::kCut, timed, connection, tick, 0, offset, drained, tellNow_()});
  }
  ApplyIfFree();
}

void CEventMarks::Answered(uint64_t connection, const uint64_t* received, size_t count, uint64_t sent, bool behind,
                           uint64_t arrived) {
  if (connection == 0 || sent == 0 || count == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    const auto at = tellNow_();
    for (size_t i = 0; i < count; ++i) {
      tells_.push_back({Tell::Kind::kAnswered, behind, connection, received[i], sent, arrived, 0, at});
    }
  }
  ApplyIfFree();
}

void CEventMarks::ConnectionEnded(uint64_t connection) {
  if (connection == 0) return;
  {
    const std::lock_guard<std::mutex> lock(tellMutex_);
    tells_.push_back({Tell::Kind::kEnded, false, connection, 0, 0, 0, 0, tellNow_()});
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
        if (const auto found = connections_.find(tell.connection); found != connections_.end()) {
          ConfirmOnFrame(found->second, tell.tick, tell.offset, tell.drained, false, tell.at);
        }
        break;
      case Tell::Kind::kCut: {
        Connection& record = connections_[tell.connection];
        if (record.ended) break;
        record.cut = true;
        ConfirmOnFrame(record, tell.tick, tell.offset, tell.drained, tell.behind, tell.at);
        break;
      }
      case Tell::Kind::kAnswered:
        ApplyAnswered(tell);
        break;
      case Tell::Kind::kEnded:
        ApplyEnded(tell.connection);
        break;
    }
  }
  applying_.clear();
}

void CEventMarks::ApplyAnswered(const Tell& tell) {
  const auto found = awaiting_.find(tell.tick);
  if (found == awaiting_.end() || found->second->connection != tell.connection) return;
  Entry* entry = found->second;
  const auto on = connections_.find(tell.connection);
  UnlinkFrom(entry, on != connections_.end() ? &on->second : nullptr);  // out of the awaiting list
  // On a connection that has ended the answer reached nobody: the mark
  // stays in doubt.
  if (on == connections_.end() || on->second.ended) {
    ReleaseConnection(tell.connection);
    return;
  }
  Connection& record = on->second;
  entry->answered = tell.sent;
  entry->answeredAt = tell.at;
  entry->arrived = tell.offset;
  entry->pending = tell.behind;
  // Frames of the device cut after its own before the answer left: a burst.
  entry->burst = record.lastSeen > entry->received;
  // In the order the answers left (those told by two threads may come
  // crossed).
  Entry* after = record.last;
  while (after != nullptr && after->answered > entry->answered) after = after->prev;
  entry->prev = after;
  entry->next = after != nullptr ? after->next : record.first;
  (entry->next != nullptr ? entry->next->prev : record.last) = entry;
  (after != nullptr ? after->next : record.first) = entry;
  entry->linked = true;
  ++record.answered;
  // One placed before marks already looked at is looked at again.
  if (record.looked != nullptr && entry->answered < record.looked->answered) {
    record.looked = nullptr;
    record.cleanUpTo = 0;
  }
  // A device that has sent without pause for long: its oldest answers are
  // taken as had, so that what is kept of it stays bounded.
  // Their events stay known for their copies: on this connection, and on
  // the device's later ones.
  while (record.answered > kAnsweredPerConnection && record.first != nullptr) {
    if (record.recent.GiveUpLatest(record.first->mark)) {
      record.givenUpTo = std::max(record.givenUpTo, record.first->answered);
    }
    Confirm(record.first);
  }
}

void CEventMarks::ApplyEnded(uint64_t connection) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  // What was not confirmed stays in doubt, out of the lists (nothing more is
  // received on it); so do the marks whose answers have not left (they
  // will reach nobody).
  Connection& record = found->second;
  for (Entry** list : {&record.first, &record.awaitingFirst}) {
    for (Entry* entry = *list; entry != nullptr;) {
      Entry* next = entry->next;
      if (entry->awaiting) awaiting_.erase(entry->received);
      entry->prev = entry->next = nullptr;
      entry->awaiting = entry->linked = false;
      Doubt(entry);
      entry = next;
    }
  }
  record.first = record.last = record.awaitingFirst = record.awaitingLast = record.looked = nullptr;
  record.awaiting = 0;
  record.answered = 0;
  record.ended = true;
  // Its events whose marks were taken as had only to bound what is kept
  // are known on the device's later connections.
  if (Device* device = record.device.empty() ? nullptr : FindDevice(record.device); device != nullptr) {
    Keep(*device, connection, record);
  }
  record.recent.Clear();
  ReleaseConnection(connection);
}

void CEventMarks::SetClockForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
  const auto lock = Take();
  const std::lock_guard<std::mutex> tells(tellMutex_);
  now_ = now ? std::move(now) : [] { return std::chrono::steady_clock::now(); };
  tellNow_ = now_;
}

// ---- Transactions ----

void CEventMarks::UndoTo(size_t size) {
  const auto lock = Take();
  // The rows the transaction wrote are gone with it: their IDs are given
  // again to later rows, which no deletion put back below may take.
  std::unordered_set<int64_t> written;
  for (size_t i = size; i < undo_.size(); ++i) {
    if (undo_[i].kind == Undo::Kind::kAdded) written.insert(undo_[i].id);
  }
  while (undo_.size() > size) {
    Undo undo = std::move(undo_.back());
    undo_.pop_back();
    switch (undo.kind) {
      case Undo::Kind::kAdded:
        if (const auto found = entries_.find(undo.id); found != entries_.end()) Drop(&found->second);
        break;
      case Undo::Kind::kConsumed:
        // Back as a mark in doubt of its connection (what it waited for is
        // not known again).
        if (entries_.count(undo.id) == 0) Doubt(Add(DeviceOf(undo.key), undo.mark, undo.id, undo.connection, 0));
        break;
      case Undo::Kind::kDeleted:
        for (const int64_t row : undo.rows) {
          if (written.count(row) != 0) continue;
          if (confirmed_.empty()) confirmedSince_ = now_();
          confirmed_.push_back(row);
        }
        break;
      case Undo::Kind::kRemembered:
        // Its transaction is not kept: a copy of it is a new event again.
        ForgetOn(static_cast<uint64_t>(undo.id), undo.key, undo.mark);
        break;
      case Undo::Kind::kNewOn:
        if (Device* device = FindDevice(undo.key); device != nullptr) {
          device->newOn = undo.connection;
          device->newBefore = undo.before;
        }
        break;
      case Undo::Kind::kUnkept:
        // Kept again with their connections, before those kept of them
        // since.
        if (Device* device = FindDevice(undo.key); device != nullptr) {
          for (size_t i = 0; i < undo.kept.size();) {
            const uint64_t of = undo.kept[i].connection;
            std::vector<RememberedMark> marks;
            for (; i < undo.kept.size() && undo.kept[i].connection == of; ++i) marks.push_back(undo.kept[i].mark);
            device->kept.Keep(of, std::move(marks), true);
          }
          device->kept.Bound(kRecentMost);
        }
        break;
      case Undo::Kind::kRead:
        // Its rows are read again with its next event (what was read may be
        // more than the rows hold now).
        if (Device* device = FindDevice(undo.key); device != nullptr) {
          device->read = false;
          std::vector<Entry*> read;
          for (Entry* entry : device->marks) {
            if (entry->connection == 0) read.push_back(entry);
          }
          for (Entry* entry : read) Drop(entry);
        }
        break;
    }
  }
}

void CEventMarks::KeepTo(size_t size) {
  const auto lock = Take();
  if (undo_.size() > size) undo_.erase(undo_.begin() + static_cast<long>(size), undo_.end());
}

// ---- Forgetting ----

void CEventMarks::ForgetDeleted(const CString& mac) {
  std::string key;
  KeyOf(mac, &key);
  const std::shared_ptr<CppSQLite3DB> db = OpenThreadDB(LOG_FUNC);
  if (!db) return;
  CEventMarkRows rows(db->Handle());
  if (!rows.Usable()) return;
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
    if (!rows.Holds(id, key, mark)) gone.push_back(id);
  }
  const auto lock = Take();
  for (const int64_t id : gone) {
    if (const auto found = entries_.find(id); found != entries_.end()) Drop(&found->second);
  }
  // What its connections remembered goes with it (a device registered again
  // under its MAC makes new events).
  if (Device* device = FindDevice(key); device != nullptr) {
    ForgetRemembered(*device);
    device->registration = 0;
  }
  // A device forgotten whole is read again should it come back.
  if (Device* device = FindDevice(key); device != nullptr && device->marks.empty()) devices_.erase(key);
  if (!gone.empty()) {
    GetLogger()->Info(L"%s: the marks of %zu stored events of the deleted device %s are forgotten.", LOG_FUNC,
                      gone.size(), mac.GetString());
  }
}

size_t CEventMarks::WriteConfirmed(bool all) {
  {
    const auto lock = Take();
    if (confirmed_.empty() || (!all && !ConfirmedDue())) return 0;
  }
  const std::shared_ptr<CppSQLite3DB> db = OpenThreadDB(LOG_FUNC);
  if (!db) return 0;
  CEventMarkScope scope(db->Handle());
  if (!scope.Usable()) return 0;
  size_t deleted = 0;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction([&] {
    scope.Begin();
    deleted = scope.WriteConfirmed(all);
  });
  return outcome == orvo::db::TxOutcome::kCommitted ? deleted : 0;
}

size_t CEventMarks::DeleteSurplus() {
  {
    const auto lock = Take();
    if (surplus_.empty()) return 0;
  }
  const std::shared_ptr<CppSQLite3DB> db = OpenThreadDB(LOG_FUNC);
  if (!db) return 0;
  CEventMarkRows rows(db->Handle());
  if (!rows.Usable()) return 0;
  size_t deleted = 0;
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction([&] {
    deleted = 0;
    // The devices in turn (only this thread changes the list): each whose
    // oldest rows fall short of what the slice has left has none left.
    std::vector<std::pair<std::string, int64_t>> done;
    std::string after;
    bool first = true;
    while (deleted < kSurplusPerSlice) {
      std::pair<std::string, int64_t> next;
      {
        const auto lock = Take();
        const auto it = first ? surplus_.begin() : surplus_.upper_bound(after);
        if (it == surplus_.end()) break;
        next = *it;
      }
      first = false;
      after = next.first;
      const size_t most = kSurplusPerSlice - deleted;
      const size_t slice = rows.DeleteOldest(next.first, next.second, most);
      deleted += slice;
      if (slice < most) done.push_back(std::move(next));
    }
    // Forgotten once the slice is kept (a device read again since, its
    // bound raised, is not).
    if (!done.empty()) {
      orvo::db::AfterCommit([done = std::move(done)] {
        CEventMarks& marks = CEventMarks::Instance();
        const auto lock = marks.Take();
        for (const auto& [key, below] : done) {
          if (const auto found = marks.surplus_.find(key); found != marks.surplus_.end() && found->second == below) {
            marks.surplus_.erase(found);
          }
        }
      });
    }
  });
  return outcome == orvo::db::TxOutcome::kCommitted ? deleted : 0;
}

bool CEventMarks::SurplusWaits() {
  const auto lock = Take();
  return !surplus_.empty();
}

size_t CEventMarks::Held() {
  const auto lock = Take();
  return entries_.size();
}

size_t CEventMarks::ConfirmedWaiting() {
  const auto lock = Take();
  return confirmed_.size();
}

size_t CEventMarks::HeldOf(const CString& mac) {
  std::string key;
  KeyOf(mac, &key);
  const auto lock = Take();
  const Device* device = FindDevice(key);
  return device == nullptr ? 0 : device->marks.size();
}

void CEventMarks::Reset() {
  const auto lock = Take();
  entries_.clear();
  devices_.clear();
  connections_.clear();
  awaiting_.clear();
  confirmed_.clear();
  surplus_.clear();
  undo_.clear();
}

// ---- One thread's transactions ----

CEventMarkScope::CEventMarkScope(sqlite3* db) : rows_(std::make_unique<CEventMarkRows>(db)) {}

CEventMarkScope::~CEventMarkScope() = default;

bool CEventMarkScope::Usable() const { return rows_->Usable(); }

void CEventMarkScope::Begin() {
  asked_ = nullptr;
  askedMac_ = nullptr;
  rows_->Begin();
  if (!Usable()) return;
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

bool CEventMarkScope::RowHolds(int64_t id, const std::string& key, const EventMark& mark) {
  return rows_->Holds(id, key, mark);
}

void CEventMarkScope::EnsureRead(const std::string& key) {
  CEventMarks& marks = CEventMarks::Instance();
  {
    const auto lock = marks.Take();
    const CEventMarks::Device* device = marks.FindDevice(key);
    if (device != nullptr && device->read) return;
  }
  // Read on the worker's thread, which alone adds marks, outside the lock:
  // the answers' thread goes on meanwhile.
  std::vector<CEventMarkRows::Row> rows;
  if (!rows_->ReadDevice(key, CEventMarks::kReadPerDevice, &rows)) return;
  const int64_t registration = rows_->Registration(key, key);
  {
    const auto lock = marks.Take();
    CEventMarks::Device& device = marks.DeviceOf(key);
    if (device.read) return;
    device.read = true;
    device.registration = registration;
    marks.undo_.emplace_back(CEventMarks::Undo::Kind::kRead, 0, key);
    // An earlier run's: in doubt, whatever became of their answers.
    for (const CEventMarkRows::Row& row : rows) {
      if (marks.entries_.count(row.id) == 0) marks.Add(device, row.mark, row.id, 0, 0);
    }
  }
  if (rows.size() == CEventMarks::kReadPerDevice) {
    // More than a device keeps unanswered: the older ones were had long ago.
    // Never matched (they are not read), they are deleted later, a slice at
    // a time (CEventMarks::DeleteSurplus), so that this event's transaction
    // costs what any other does however many there are. Noted once it is
    // kept: a rolled-back one reads the rows again with the next event.
    const int64_t below = rows.front().id;
    orvo::db::AfterCommit([key, below] {
      CEventMarks& marks = CEventMarks::Instance();
      const auto lock = marks.Take();
      int64_t& bound = marks.surplus_[key];
      bound = std::max(bound, below);
    });
  }
  if (!rows.empty()) {
    GetLogger()->Debug(L"%s: %zu stored events of %S whose answers may not have reached the device are recognised "
                       L"when it sends them again.",
                       LOG_FUNC, rows.size(), key.c_str());
  }
}

bool CEventMarkScope::Resent(const CString& mac, const ActivityInfo& activity, uint64_t connection,
                             bool* leftBehind) {
  resent_ = false;
  if (leftBehind != nullptr) *leftBehind = false;
  if (!Usable()) return false;
  KeyOf(mac, &key_);
  const EventMark mark = MarkOf(activity);
  asked_ = &activity;
  askedMac_ = &mac;
  askedMark_ = mark;
  EnsureRead(key_);
  CEventMarks& marks = CEventMarks::Instance();
  bool remembered = false;
  bool kept = false;
  for (bool first = true;; first = false) {
    int64_t id = 0;
    {
      const auto lock = marks.Take();
      if (first && leftBehind != nullptr && connection != 0) {
        const CEventMarks::Device* device = marks.FindDevice(key_);
        if (device != nullptr && connection < device->current) {
          *leftBehind = true;
          asked_ = nullptr;
          askedMac_ = nullptr;
          GetLogger()->Info(L"%s: an event of %s received on a connection the device has left since is not "
                            L"stored; the device sends it again on its later connection.",
                            LOG_FUNC, mac.GetString());
          return false;
        }
      }
      CEventMarks::Entry* entry = nullptr;
      if (!marks.Match(key_, mark, connection, &entry, &kept)) return false;
      if (entry == nullptr) {
        // A copy of an event received on the same connection or an earlier
        // one of the device, whose mark is gone (its answer was had, or the
        // copy confirmed it): nothing to consume.
        remembered = true;
        break;
      }
      id = entry->id;
    }
    // Taken only while its row holds it: a deleted device's rows are gone.
    // (Read on the worker's thread, which alone consumes and adds marks.)
    const bool holds = rows_->Holds(id, key_, mark);
    {
      const auto lock = marks.Take();
      const auto found = marks.entries_.find(id);
      if (found == marks.entries_.end()) continue;
      const uint64_t of = found->second.connection;
      marks.Drop(&found->second);
      if (holds) {
        marks.undo_.emplace_back(CEventMarks::Undo::Kind::kConsumed, id, key_, mark, of);
      } else if (CEventMarks::Device* device = marks.FindDevice(key_); device != nullptr) {
        // Its rows are gone with its Devices row: so is what it remembered.
        marks.ForgetRemembered(*device);
      }
    }
    if (!holds) continue;
    rows_->DeleteRange(id, id);
    break;
  }
  if (remembered) {
    // Taken only while the device is the one that sent it: one deleted and
    // registered again under its MAC (the service not told) makes new
    // events. (Read on the worker's thread, outside the lock.)
    std::string text;
    orvo::text::AppendWideToUtf8(text, std::wstring_view(mac.GetString(), static_cast<size_t>(mac.GetLength())));
    const int64_t registration = rows_->Registration(key_, text);
    const auto lock = marks.Take();
    if (CEventMarks::Device* device = marks.FindDevice(key_); device != nullptr) {
      const bool again = device->registration != 0 && registration != device->registration;
      device->registration = registration;
      if (again) {
        marks.ForgetRemembered(*device);
        return false;
      }
    }
    // (Taken only now: a device registered again forgets what it kept, and
    // a rolled-back transaction must not bring that back.)
    if (kept) marks.TakeKept(key_, mark);
  }
  resent_ = true;
  GetLogger()->Info(L"%s: the event %d (time %d) of %s was stored before and its answer may not have reached the "
                    L"device; it is answered again, not stored again.",
                    LOG_FUNC, activity.Seq, activity.Time, mac.GetString());
  return true;
}

void CEventMarkScope::Remember(const CString& mac, const ActivityInfo& activity, uint64_t connection,
                               uint64_t received) {
  if (!Usable()) return;
  // Asked about just before (its key and mark are known): not worked out
  // again.
  const bool asked = asked_ == &activity && askedMac_ == &mac && askedMark_.seq == activity.Seq &&
                     askedMark_.time == activity.Time;
  asked_ = nullptr;
  askedMac_ = nullptr;
  if (!asked) {
    KeyOf(mac, &key_);
    EnsureRead(key_);
  }
  const EventMark mark = asked ? askedMark_ : MarkOf(activity);
  const int64_t id = rows_->Insert(key_, mark);
  CEventMarks& marks = CEventMarks::Instance();
  std::vector<int64_t> had;
  {
    const auto lock = marks.Take();
    CEventMarks::Device& device = marks.DeviceOf(key_);
    // Stored as new: its device had the answers of its earlier connections'
    // events before it. Their rows go with it (a device on short
    // connections keeps one or two).
    if (connection != 0) marks.SpeaksOn(device, connection);
    const bool copy = resent_;
    if (!copy) marks.NewEventOn(device, connection, mark.seq, &had);
    marks.BoundDoubt(device, &had);
    resent_ = false;
    marks.Add(device, mark, id, connection, received);
    marks.undo_.emplace_back(CEventMarks::Undo::Kind::kAdded, id);
    marks.RememberOn(connection, key_, mark, copy);
    // Should the transaction not be kept, they are deleted later.
    if (!had.empty()) marks.undo_.emplace_back(CEventMarks::Undo::Kind::kDeleted).rows = had;
  }
  for (const int64_t row : had) rows_->DeleteRange(row, row);
}

size_t CEventMarkScope::WriteConfirmed(bool all) {
  if (!Usable()) return 0;
  // The rows Remember kept are written first.
  rows_->Flush();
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
      rows_->DeleteRange(rows[from], rows[to]);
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
  marks.undo_.emplace_back(CEventMarks::Undo::Kind::kDeleted).rows = std::move(rows);
  return from;
}

}  // namespace svc
