#pragma once
// The marks of the stored events whose answers may not have reached their
// devices, by which an event a device sends again is told from a new one.
//
// A device keeps every event it has not seen answered and sends it again:
// after a reset, a reconnect or a restart (before its new events), and some
// devices also on the same connection when an answer is late. The service
// answers an event only once the transaction that stored it is committed,
// so an answer may be lost (the connection ends before the device reads
// it, the process ends) or late. A resend is the same event field for field
// (EventMark: Seq, Time, a digest of the rest), and the protocol carries
// nothing else; a device without a set clock that counts from 1 after a
// restart makes new events equal to old ones. So:
//
// - Each stored event keeps a mark until its device is known to have had
//   its answer (a row of table EventMarks, written in the event's own
//   transaction, so that a mark outlives any end of the process; the rows
//   are CEventMarkRows').
// - An event is taken for a resend (answered "0", not stored) when it
//   equals (1) an event received earlier on its own connection (a device
//   never counts back on one connection: a restart ends it), before or
//   after that one's answer went; but for what it sent again from before a
//   restart: once its new events count from 1 below those, they are of its
//   earlier life, and equal only where given up (below) or to an event
//   that does not continue the new count (one sent again on its answer's
//   timeout); (2) an event
//   received on an earlier connection of its device whose mark was taken as
//   had only to bound what is kept (kAnsweredPerConnection reached: a
//   backlog of thousands answered faster than confirmed), which the device
//   keeps from when that one ended or the device spoke on a later one until
//   a copy takes its place (the copy's own mark and its connection then
//   tell); or (3) a mark of its device whose
//   answer is not known to have been had (in doubt), from any connection or
//   an earlier run. A new event is never taken for a resend but one equal
//   in every field to an event whose answer may have been lost: an event
//   whose answer was confirmed (ConfirmOnFrame) is none of them, so a device
//   without a clock, counting from 1 after its restart, has its new events
//   equal to its earlier ones stored.
// - Why (2): such a mark's answer is not known to have been had, yet its
//   row is gone (once a later answer of the connection is confirmed, they
//   are known to have been had too: a device reads its answers in their
//   order). What the device keeps so (kRecentMost at most, the oldest
//   connection's going first) is kept in memory only: after a restart of
//   the process the rows of the marks in doubt alone tell a resend. It is
//   taken only while the device keeps the Devices row it had (one deleted
//   and registered again under its MAC makes new events, whether or not
//   the service was told).
// - When the device is known to have had an answer on its connection is
//   the one rule of ConfirmOnFrame; across connections it is NewEventOn's
//   (a device sends again what it still holds before its new events): once
//   an event is stored as new on a connection, the marks in doubt and the
//   kept events of every connection older than P go whatever their Seq, P
//   being the latest earlier connection of the device on which an event was
//   stored as new (one connection of slack: the new event may be a copy
//   whose first was taken as had; an earlier run counts as older than any
//   connection), and those of P and later earlier connections numbered
//   below the new event go too. A device counting from 1 after a restart
//   thus loses its old marks with its second connection's new event.
// - So what is kept is bounded per device: the marks of the answers in
//   flight on its connection (kAnsweredPerConnection of those answered at
//   most: beyond, the oldest are taken as had, their events still
//   remembered), the events received on it lately, the events of such
//   marks kept from its earlier connections (kRecentMost at most) and the
//   marks left in doubt by its last two connections with new events
//   (kReadPerDevice at most, the oldest going first, their rows deleted in
//   the transaction of the next event stored). A device's rows are read when its first
//   event is stored after the process starts (kReadPerDevice of the newest
//   at most: a device still holding more unanswered events than that sends
//   them again and has them stored again). The older ones are never
//   matched; they are deleted later, a slice at a time beside the events
//   (DeleteSurplus), not in that event's transaction: an older release kept
//   a row for every event of a device on short connections, millions of
//   them, and deleting those at once would hold every device's events for
//   seconds. What a stop leaves of them is found again at the next start.
// - A device whose Devices row is deleted (or whose MAC is changed) has its
//   rows deleted with it by the schema's triggers; its marks in memory go
//   when the desktop program says so (ForgetDeleted) and, whatever it said,
//   when one is matched: a mark is taken only while its row holds it. The
//   events it remembered go with them.
//
// Threads: one thread stores events (the worker, through CEventMarkScope);
// the answers' thread tells answers as they leave; the TCP server's thread
// tells every frame it cuts from a trusted connection. What is told waits
// in a short list and is applied in its order, by the telling thread when
// the marks are free and else by their next use: telling never waits for a
// use. A transaction's changes are taken back when it is rolled back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/store/EventMark.h"
#include "service/store/RememberedEvents.h"

struct sqlite3;

namespace svc {

class CEventMarkRows;

class CEventMarks {
 public:
  static CEventMarks& Instance();

  // A busy answer's mark is confirmed by a frame that comes this long after
  // the answer left (see ConfirmOnFrame).
  static constexpr std::chrono::seconds kBusyConfirmAfter{2};
  // The events received on a connection that are remembered (besides those
  // whose answers are in flight) to know their copies sent on it again: those
  // received within kRecentFor (a device sends an event again 10 to 15 s
  // after it when no answer came, also while it reads its answers late), at
  // least the last kRecentPerConnection and at most kRecentMost (a backlog
  // of thousands sent at once, whose answers beyond kAnsweredPerConnection
  // are taken as had, is remembered whole, also one the connection reads
  // ahead whole, some 35,000 events, while its device sends them again on
  // their answers' timeout: 4 bytes an event). They age as
  // new events are remembered, never below those whose marks are held or
  // were given up (on a slow link an answer may leave long after its event
  // came); a copy of one of them neither is remembered twice nor ages them.
  // kRecentMost is also the most a device keeps of its earlier connections'
  // events.
  static constexpr std::chrono::seconds kRecentFor{30};
  static constexpr size_t kRecentPerConnection = 64;
  static constexpr size_t kRecentMost = 65536;
  // The answered marks a connection keeps waiting for their confirmation at
  // most (a device that sends without pause never lets its answers be
  // confirmed): beyond, the oldest are taken as had, their rows deleted,
  // while the connection and then its device still remember their events
  // for their copies.
  static constexpr size_t kAnsweredPerConnection = kRecentPerConnection;
  // A device's rows read when its first event is stored after a start, and
  // the most marks in doubt it keeps (the oldest going first).
  static constexpr size_t kReadPerDevice = 4096;

  // ---- What the connections tell (any thread; constant time a mark) ----

  // A frame of the connection with that serial was cut at that receipt tick
  // (service/net/ReceiptTicks.h), beginning at that offset of the bytes the
  // connection brought, its bytes come after the connection was last seen
  // drained at tick `drained` (0: never): the answers it tells were had are
  // confirmed. timed: a frame the device sends on a timer, whatever its
  // answers (a HeartBeat message). Told by the TCP server for every frame of
  // a trusted connection as it is cut, in the connection's order; the
  // connection is known from then on until ConnectionEnded. 0 for
  // connection or tick: nothing.
  static constexpr uint64_t kAfterAll = UINT64_MAX;
  void Cut(uint64_t connection, uint64_t tick, uint64_t offset = kAfterAll, uint64_t drained = kAfterAll,
           bool timed = false);
  // The same, told again as the worker stores the frame's event (a frame
  // told twice, or out of order, counts once, at its first telling; its
  // offset and drain not known: taken as after all).
  void Received(uint64_t connection, uint64_t tick);
  // The answers to the frames received at the ticks given left the
  // connection: its socket took their last byte at tick `sent`. behind:
  // more of the device's bytes had come by then that the service had not
  // cut yet (unread, or kept uncut). arrived: the bytes of the device that
  // had come by then (a frame that begins before it was sent before the
  // answers left).
  void Answered(uint64_t connection, const uint64_t* received, size_t count, uint64_t sent, bool behind = false,
                uint64_t arrived = 0);
  // The connection was removed: its marks not confirmed stay in doubt.
  void ConnectionEnded(uint64_t connection);

  // ---- Forgetting (the worker's thread) ----

  // The device's Devices row was deleted: its marks whose rows are gone are
  // forgotten (the schema's triggers delete the rows with the device's).
  void ForgetDeleted(const CString& mac);
  // Deletes the rows of confirmed marks, at most kConfirmedPerTransaction
  // in kConfirmedRunsPerTransaction runs of consecutive rows, on the
  // calling thread's connection, in one transaction (a savepoint of an open
  // one): all of them, or only when they are due (kConfirmedBatch of them
  // wait, or the oldest was confirmed the delay ago). The number deleted;
  // what a failure or a busy database leaves is deleted by a later call.
  // Done with the transactions of events too; called on a tick, and at the
  // stop (all).
  size_t WriteConfirmed(bool all = false);
  static constexpr size_t kConfirmedPerTransaction = 16384;
  static constexpr size_t kConfirmedRunsPerTransaction = 1024;
  // Many at once: the marks are confirmed in about the order they were
  // stored, so only a large batch holds long runs of consecutive rows (a
  // statement and a few pages each).
  static constexpr size_t kConfirmedBatch = 4096;
  // The delay (a second; tests may shorten it).
  void SetConfirmedDelay(std::chrono::milliseconds delay);
  // Deletes a slice of the rows older than those read of the devices whose
  // rows outnumbered kReadPerDevice when their first event was stored (the
  // surplus), the oldest first, kSurplusPerSlice at most, on the calling
  // thread's connection in one transaction (a savepoint of an open one).
  // The number deleted (0: none waits now). A device deleted meanwhile (its
  // rows gone with its Devices row) has none left; what a failure or a busy
  // database leaves is deleted by a later call, what a stop leaves is found
  // again when the device's rows are read at the next start. Called between
  // the worker's rounds while SurplusWaits.
  size_t DeleteSurplus();
  bool SurplusWaits();
  // A slice deletes a run of consecutive rows of a device (one statement:
  // the index by device and ID finds it), about a microsecond a row beside
  // millions of the device's rows: a few milliseconds, its commit included.
  static constexpr size_t kSurplusPerSlice = 4096;
  // The clock of the delays and of kBusyConfirmAfter (null: the steady
  // clock).
  void SetClockForTesting(std::function<std::chrono::steady_clock::time_point()> now);

  // ---- Looks (tests, benchmarks) ----

  // Marks held in memory (those whose answers may not have been had); those
  // confirmed whose rows wait to be deleted; the device's marks held.
  size_t Held();
  size_t ConfirmedWaiting();
  size_t HeldOf(const CString& mac);
  // Forgets everything, as a new process: the rows are read again. Not
  // while events are being stored.
  void Reset();

  struct Entry;
  struct Device;
  struct Connection;

 private:
  friend class CEventMarkScope;
  CEventMarks();

  // What a transaction changed, to take it back.
  struct Undo {
    enum class Kind { kAdded, kConsumed, kDeleted, kRead, kRemembered, kNewOn, kUnkept };
    explicit Undo(Kind kind, int64_t id = 0, std::string key = {}, EventMark mark = {}, uint64_t connection = 0,
                  uint64_t before = 0)
        : kind(kind), id(id), key(std::move(key)), mark(mark), connection(connection), before(before) {}
    Kind kind;
    int64_t id = 0;  // kAdded, kConsumed; kRemembered: the connection
    std::string key;   // kConsumed, kRead, kRemembered, kNewOn, kUnkept: the device
    EventMark mark;    // kConsumed, kRemembered
    std::vector<int64_t> rows;  // kDeleted: the confirmed marks' rows deleted
    // kConsumed: the mark's connection; kNewOn: the device's newOn and
    // newBefore before.
    uint64_t connection = 0;
    uint64_t before = 0;
    std::vector<CKeptEvents::Of> kept;  // kUnkept: the kept events that went
  };
  // What the connections tell, applied in the order told.
  struct Tell {
    enum class Kind : uint8_t { kReceived, kCut, kAnswered, kEnded } kind;
    bool behind = false;  // kAnswered; kCut: timed
    uint64_t connection = 0;
    uint64_t tick = 0;  // kReceived, kCut: the frame's; kAnswered: the answered frame's
    uint64_t sent = 0;  // kAnswered: when the answer left
    // kCut, kReceived: where the frame began, and the connection's drain
    // before it; kAnswered: what had come by then.
    uint64_t offset = 0;
    uint64_t drained = 0;
    std::chrono::steady_clock::time_point at;
  };
  // Locks mutex_ and applies what was told.
  std::unique_lock<std::mutex> Take();
  // Applies what was told when nobody uses the marks, never waiting.
  void ApplyIfFree();
  // All under mutex_ from here on.
  void ApplyTells();
  void ApplyAnswered(const Tell& tell);
  void ApplyEnded(uint64_t connection);
  // The one rule by which a frame cut from a connection confirms the
  // answers given on it.
  void ConfirmOnFrame(Connection& connection, uint64_t tick, uint64_t offset, uint64_t drained, bool timed,
                      std::chrono::steady_clock::time_point now);
  // An event of the device numbered seq was stored as new on that
  // connection: the marks in doubt and kept events it tells were had go (the
  // rule is stated there), the marks' rows (in had) to be deleted in the
  // event's own transaction.
  void NewEventOn(Device& device, uint64_t connection, int32_t seq, std::vector<int64_t>* had);
  // The device's oldest marks in doubt beyond kReadPerDevice go the same
  // way (with each event stored: a safety bound).
  void BoundDoubt(Device& device, std::vector<int64_t>* had);
  // The mark is in doubt (its connection ended or its device speaks on
  // another, or an earlier run left it): kept by its device in its
  // numbering's order.
  void Doubt(Entry* entry);
  // An event of the device came on that connection: one later than the
  // connection it spoke on leaves that one's marks in doubt, and the events
  // whose marks that one gave up kept by the device.
  void SpeaksOn(Device& device, uint64_t connection);
  // The events whose marks the connection gave up (kAnsweredPerConnection
  // reached, no later answer confirmed) are kept by the device (kRecentMost
  // at most, the oldest connection's going first); the connection's record
  // remembers none from then on.
  void Keep(Device& device, uint64_t serial, Connection& record);
  // Forgets what the device keeps of its earlier connections, and what its
  // connections remember.
  void ForgetRemembered(Device& device);

  Device* FindDevice(const std::string& key);
  Device& DeviceOf(const std::string& key);
  Entry* Add(Device& device, const EventMark& mark, int64_t id, uint64_t connection, uint64_t received);
  // Takes the mark out of every list; erases it.
  void Drop(Entry* entry);
  // The device had the answer: the mark goes, its row is deleted later.
  void Confirm(Entry* entry);
  void Unlink(Entry* entry);
  // The same, the connection's record (null: none) kept whatever is left.
  void UnlinkFrom(Entry* entry, Connection* connection);
  void ReleaseConnection(uint64_t serial);
  // The event received on that connection, remembered for its copies
  // (kRecentFor). copy: taken for a resend (one remembered on the
  // connection already is not remembered again).
  void RememberOn(uint64_t connection, const std::string& key, const EventMark& mark, bool copy);
  // Takes back the event remembered last on that connection (or kept by
  // its device since).
  void ForgetOn(uint64_t connection, const std::string& key, const EventMark& mark);
  // A mark equal to the event: one of the device (found: it, to be
  // consumed), or an event received on the same connection or kept of an
  // earlier one (true, found null). False when there is none.
  // kept: found among the events the device kept of its earlier
  // connections.
  bool Match(const std::string& key, const EventMark& mark, uint64_t connection, Entry** found, bool* kept);
  // A copy of an event the device kept takes its place (taken back with the
  // transaction).
  void TakeKept(const std::string& key, const EventMark& mark);
  void UndoTo(size_t size);
  void KeepTo(size_t size);
  bool ConfirmedDue() const;

  std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<Device>> devices_;
  std::unordered_map<int64_t, Entry> entries_;
  std::unordered_map<uint64_t, Connection> connections_;
  std::unordered_map<uint64_t, Entry*> awaiting_;  // by the receipt tick of the frame answered
  std::vector<int64_t> confirmed_;  // the rows to delete
  std::chrono::steady_clock::time_point confirmedSince_;  // when the oldest of them was confirmed
  std::chrono::milliseconds confirmedDelay_{1000};
  // The devices whose rows below that ID (older than those read) wait to be
  // deleted (DeleteSurplus).
  std::map<std::string, int64_t> surplus_;
  std::vector<Undo> undo_;
  std::function<std::chrono::steady_clock::time_point()> now_ = [] { return std::chrono::steady_clock::now(); };
  std::vector<Tell> applying_;

  std::mutex tellMutex_;
  std::vector<Tell> tells_;
  std::function<std::chrono::steady_clock::time_point()> tellNow_ = now_;
};

// The marks as one thread's transactions of events use them: inside each
// transaction Begin first, then, for each event that stores a row,
// Received, Resent and Remember, and WriteConfirmed before the commit. The
// changes of a transaction are kept with its commit (that of the outermost
// transaction) and taken back with its rollback.
class CEventMarkScope {
 public:
  // db: the connection the events' transactions run on.
  explicit CEventMarkScope(sqlite3* db);
  ~CEventMarkScope();
  CEventMarkScope(const CEventMarkScope&) = delete;
  CEventMarkScope& operator=(const CEventMarkScope&) = delete;

  // The transaction's work begins: its end keeps or takes back what
  // follows.
  void Begin();
  // The event's frame (connection, receipt tick) is received: the marks
  // answered on its connection before are confirmed as its rule says.
  void Received(uint64_t connection, uint64_t received);
  // True when the event, received on that connection, is a resend: it
  // equals an event received earlier on the same connection or on an
  // earlier one of its device, or a mark of its device (that mark is
  // consumed, its row deleted). Logged.
  // Throws a CppSQLite3Exception when a row cannot be read or deleted.
  // leftBehind (when given): set when the device of the event has spoken
  // on a later connection since (an event of it received there was stored
  // or taken for a resend): the event waited in the service while its
  // device gave that connection up (reset, closed, broken), so it cannot be
  // answered there, and the device sends it again on its later connection,
  // before its new events, where it is stored or its copy was. It is not to
  // be stored (false is returned): stored after its copy was confirmed, it
  // would be stored twice.
  bool Resent(const CString& mac, const ActivityInfo& activity, uint64_t connection = 0,
              bool* leftBehind = nullptr);
  // The event (stored, or taken for a resend) gets its mark, written in the
  // open transaction; stored as new, it tells that its device had the
  // answers of its earlier connections. Called right after Resent with the
  // same objects, it takes the key and mark Resent worked out. Throws
  // CppSQLite3Exception when the row cannot be written (here, or where the
  // rows after a transaction's first are written together: WriteConfirmed
  // at the latest): the transaction is to be rolled back, so that no event
  // is kept without its mark.
  void Remember(const CString& mac, const ActivityInfo& activity, uint64_t connection, uint64_t received);
  // Writes the rows Remember kept, then deletes the rows of confirmed marks
  // in the open transaction, all of them or when due
  // (CEventMarks::WriteConfirmed). Throws CppSQLite3Exception when that
  // fails.
  size_t WriteConfirmed(bool all = false);
  // False when the table cannot be used (logged once): events are then
  // stored as they come, none recognised.
  bool Usable() const;
  // The row with that ID holds the mark of the device with that key.
  bool RowHolds(int64_t id, const std::string& key, const EventMark& mark);

 private:
  // The device's rows read into memory when the process has not read them.
  void EnsureRead(const std::string& key);

  std::unique_ptr<CEventMarkRows> rows_;
  bool resent_ = false;  // the last event asked about was taken for a resend
  std::string key_;      // kept from event to event
  // The event Resent was last asked about, with its device, whose key_ and
  // mark Remember then takes as they are (until it does).
  const ActivityInfo* asked_ = nullptr;
  const CString* askedMac_ = nullptr;
  EventMark askedMark_;
};

}  // namespace svc
