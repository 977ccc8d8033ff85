#pragma once
// The marks of the stored events whose answers may not have reached their
// devices, by which an event a device sends again is told from a new one.
//
// A device keeps every event it has not seen answered and sends it again
// later. The service answers an event only after the transaction that
// stored it is committed, so a connection that ends between the commit and
// the device's reading of the answer, or an end of the process (a kill, a
// power cut, a stop), leaves events stored whose device may send them
// again. A resend is the same event byte for byte, and the protocol carries
// nothing else: an event is known by its own Seq and Time and a digest of
// the rest of it (EventMark). The same three may also belong to a new event
// (a device without a set clock that numbers its events afresh after a
// restart, a clock that starts from the same value at each power-up), so
// an event is taken for a resend only when it equals the mark of an event
// whose answer may not have reached its device:
//
// - Each stored event has a mark from its transaction on (a row of table
//   EventMarks, written in that transaction: whatever ends the process
//   after the commit leaves it). The mark waits for its answer: the frame's
//   connection (its serial) and its receipt tick (service/net/
//   ReceiptTicks.h) say which answer; Answered records when that answer was
//   handed to the connection's socket.
// - The device is known to have had the answer once it sent a frame on the
//   same connection after the answer was handed to the socket, when
//   nothing of it had come after the answered frame by then (a clean
//   answer: what comes after it can only have been sent after it; Received,
//   for every frame cut from the connection, as it is cut, and again as the
//   worker stores its event). An answer that
//   went while more of the device's frames had come already (a burst, or
//   frames sent without waiting for their answers) cannot be told from
//   those frames: it is known to have been had once a clean answer after it
//   is (the device reads its answers in their order), or once a frame comes
//   kBusyConfirmAfter after it went. That the device sent after the answer
//   went out is all the service can know: a frame it wrote while the answer
//   was on its way confirms too. The bytes read from a connection are not
//   looked at: the tail of a burst read after the first answers went would
//   confirm them.
// - A confirmed mark is forgotten; its row is deleted in a later
//   transaction (WriteConfirmed: with a transaction of events once
//   kConfirmedBatch rows or a second's confirmations wait, on a tick when
//   no events come, at the stop), so that under a load the deletions write
//   few pages of the log (a reader that never lets go keeps every page
//   written). A kill within that second leaves the row, which the next run
//   takes as in doubt.
// - Every other mark is in doubt and is matched against the device's
//   events: one never answered (its answer not sent, or not handed to the
//   socket); one answered after the last frame the device sent on a
//   connection that then ended, or after frames it had sent before the
//   answer could reach it; one left by an earlier run of the process (all
//   its rows are read as in doubt at the first use); and one answered on a
//   connection still open that has received nothing since, when the event
//   comes on another connection (a device speaks on one connection: on
//   another it has given that one up, and what it sent there may be sent
//   again).
// - An event equal to a mark in doubt is answered "0" and not stored; the
//   match consumes the mark (its row goes in the same transaction) and the
//   event takes a new mark of its own, which waits for the new answer as any
//   other: when that answer is lost too the device sends the event once
//   more and it is taken again. So a second event equal to the first is
//   stored once the first one's answer is known to have reached the device;
//   sent before that, it is taken for a resend of the first.
// - A device whose Devices row is deleted (or whose MAC is changed) has its
//   rows deleted with it by the schema's triggers; the marks in memory
//   whose rows are gone are forgotten when the desktop program says so
//   (ForgetDeleted) and, whatever it said, when one is matched: a mark is
//   taken only while its row holds it.
//
// The process keeps every mark in memory: by device and (Seq, Time,
// digest) for a match in constant time, by connection in the order the
// answers were handed to the socket so that a frame confirms in constant
// time per mark, and by the receipt tick of the frame whose answer each
// waits for. A transaction's changes are taken back when it is rolled back
// (also as a savepoint of a transaction that is). One thread stores events
// (the worker); the answers' thread records answers; any thread may tell
// receipts. What is told is applied in its order, by the telling thread
// when the marks are free and else by their next use: telling never waits
// for a use, and a use waits at most for one telling thread's applying of
// what was told before it.
//
// Only events that store a row have marks: the caller asks about those
// alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

// One event as its mark knows it.
struct EventMark {
  int32_t seq = 0;
  int32_t time = 0;
  uint32_t digest = 0;
  friend bool operator==(const EventMark&, const EventMark&) = default;
};

// The 32-bit digest (FNV-1a) of what an event holds beside its Seq and
// Time: Type, Response, AccessMode, PerID, Initiator, Relay, SecurityRelay
// and PicName. Stored in the table: it must never change between releases.
uint32_t EventDigest(const ActivityInfo& activity);
EventMark MarkOf(const ActivityInfo& activity);

class CEventMarks {
 public:
  static CEventMarks& Instance();

  // ---- What the connections tell (any thread; constant time a mark) ----

  // A frame of the connection with that serial, received at that tick, was
  // cut: the marks answered on it before that the device is known to have
  // had are confirmed. The frames of a connection are told in their order;
  // one told again (its cut and its store) or out of order (an urgent frame
  // handled ahead) counts once, at its first telling. 0 for either: nothing.
  void Received(uint64_t connection, uint64_t tick);
  // The same, told by the TCP server for every frame of a trusted
  // connection as it is cut: the connection is known from then on (also
  // before any event of it is stored) until ConnectionEnded.
  void Cut(uint64_t connection, uint64_t tick);
  // The answers to the frames received at the ticks given were handed to
  // the socket of the connection at tick `sent`.
  void Answered(uint64_t connection, const uint64_t* received, size_t count, uint64_t sent);
  // The connection was removed: its marks not confirmed stay in doubt.
  void ConnectionEnded(uint64_t connection);
  // A mark in doubt (its connection ended before it was confirmed, or an
  // earlier run left it) is forgotten once it has been in doubt this long
  // and an event of its device stored as new has been confirmed on a later
  // connection since: a device sends again what it still has to send
  // before its new events, so by then it has had the answer. Looked at on
  // the second's tick (WriteConfirmed), kRetiredPerLook at most a look.
  static constexpr std::chrono::hours kDoubtKept{24};
  static constexpr size_t kRetiredPerLook = 4096;
  // A busy answer's mark is confirmed by a frame that comes this long after
  // the answer went.
  static constexpr std::chrono::seconds kBusyConfirmAfter{2};

  // ---- Forgetting (the worker's thread) ----

  // The device's Devices row was deleted: its marks whose rows are gone are
  // forgotten (the schema's triggers delete the rows with the device's).
  void ForgetDeleted(const CString& mac);
  // Deletes the rows of confirmed marks, at most kConfirmedPerTransaction
  // in kConfirmedRunsPerTransaction runs of consecutive rows, on the
  // calling thread's connection, in one transaction (a savepoint of
  // an open one): all of them, or only when they are due (kConfirmedBatch
  // of them wait, or the oldest was confirmed the delay ago). The number
  // deleted; what a failure or a busy database leaves is deleted by a later
  // call. Done with the transactions of events too; called on a tick, and
  // at the stop (all).
  size_t WriteConfirmed(bool all = false);
  static constexpr size_t kConfirmedPerTransaction = 16384;
  // The most DELETE statements (each a run of consecutive rows) one
  // transaction runs; the rows beyond wait for the next.
  static constexpr size_t kConfirmedRunsPerTransaction = 1024;
  // Many at once: the marks are confirmed in about the order they were
  // stored (each by its device's next frame), but not exactly, so only a
  // large batch holds long runs of consecutive rows (a statement and a few
  // pages each). At thousands of events a second, a few hundred confirmed
  // together would lie scattered, a statement each, over pages that every
  // batch would write again.
  static constexpr size_t kConfirmedBatch = 4096;
  // The delay (a second; tests may shorten it).
  void SetConfirmedDelay(std::chrono::milliseconds delay);
  // The clock of the delays (null: the steady clock).
  void SetClockForTesting(std::function<std::chrono::steady_clock::time_point()> now);

  // ---- Looks (tests) ----

  // Marks held in memory; those confirmed whose rows wait to be deleted.
  size_t Held();
  size_t ConfirmedWaiting();
  // Forgets everything, as a new process: the table is read again at the
  // next use. Not while events are being stored.
  void Reset();

  struct Entry;
  struct Device;

 private:
  friend class CEventMarkScope;
  CEventMarks();

  struct Connection {
    Entry* first = nullptr;  // its answered marks, oldest answer first
    Entry* last = nullptr;
    size_t awaiting = 0;     // its marks whose answers have not gone yet
    bool ended = false;
    bool cut = false;        // its frames are told as they are cut (Cut)
    uint64_t lastSeen = 0;   // the receipt of the last frame told
    Entry* lastFrame = nullptr;  // that frame's mark, waiting for the next frame
    Entry* decided = nullptr;    // the last answered mark found clean or busy
    uint64_t cleanUpTo = 0;      // the answer tick of the last clean one
  };
  // What a transaction changed, to take it back.
  struct Undo {
    enum class Kind { kAdded, kConsumed, kDeleted } kind;
    int64_t id = 0;
    std::string key;  // kConsumed: the device
    EventMark mark;   // kConsumed
    std::vector<int64_t> rows;  // kDeleted: the confirmed marks' rows deleted
  };

  // What the connections tell waits in tells_ (under tellMutex_, held for
  // an append) until it is applied, in the order told: by the telling
  // thread when the marks are free (ApplyIfFree), or else by the next use
  // of the marks (Take). The threads that tell (the TCP server's, for every
  // frame; the answers') never wait for the worker's use of the marks.
  // at: when it was told (the clock of the delays).
  struct Tell {
    enum class Kind : uint8_t { kReceived, kCut, kAnswered, kEnded } kind;
    uint64_t connection = 0;
    uint64_t tick = 0;  // kReceived, kCut: the frame's; kAnswered: the answered frame's
    uint64_t sent = 0;  // kAnswered: the answer's
    std::chrono::steady_clock::time_point at;
  };
  // Locks mutex_ and applies what was told.
  std::unique_lock<std::mutex> Take();
  // Applies what was told when nobody uses the marks, never waiting: the
  // threads that tell do so after telling, so that the worker's next use
  // finds little left to apply. Not while tellMutex_ is held.
  void ApplyIfFree();
  // Under mutex_.
  void ApplyTells();
  void ApplyAnswered(uint64_t connection, uint64_t received, uint64_t sent, std::chrono::steady_clock::time_point at);
  void ApplyEnded(uint64_t connection, std::chrono::steady_clock::time_point at);
  // Forgets the marks in doubt whose time is over (kDoubtKept).
  void RetireDoubtful();

  // All under mutex_.
  void Load(sqlite3* db);
  Device* FindDevice(const std::string& key);
  Device& DeviceOf(const std::string& key);
  Entry* Add(const std::string& key, const EventMark& mark, int64_t id, uint64_t connection, uint64_t received,
             bool fresh = false);
  // Takes the mark out of every list; erases it.
  void Drop(Entry* entry);
  void Confirm(Entry* entry);
  void ConfirmBefore(uint64_t connection, uint64_t tick, std::chrono::steady_clock::time_point now);
  void Unlink(Entry* entry);
  void LinkAnswered(Entry* entry, Connection& connection);
  void ReleaseConnection(uint64_t serial);
  // A mark in doubt equal to the event; null when there is none.
  Entry* Candidate(const std::string& key, const EventMark& mark);
  void UndoTo(size_t size);
  void KeepTo(size_t size);
  bool ConfirmedDue() const;

  std::mutex mutex_;
  bool loaded_ = false;
  std::unordered_map<std::string, std::unique_ptr<Device>> devices_;
  std::unordered_map<int64_t, Entry> entries_;
  std::unordered_map<uint64_t, Connection> connections_;
  std::unordered_map<uint64_t, Entry*> awaiting_;  // by the receipt tick of the frame answered
  std::vector<int64_t> confirmed_;  // the rows to delete
  std::chrono::steady_clock::time_point confirmedSince_;  // when the oldest of them was confirmed
  std::chrono::milliseconds confirmedDelay_{1000};
  std::vector<Undo> undo_;
  std::function<std::chrono::steady_clock::time_point()> now_ = [] { return std::chrono::steady_clock::now(); };
  std::vector<Tell> applying_;
  // The marks in doubt (by row) with when they went in doubt, oldest first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, int64_t>> doubt_;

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
  // db: the connection the events' transactions run on. The table is read
  // here when the process has not read it yet.
  explicit CEventMarkScope(sqlite3* db);
  ~CEventMarkScope();
  CEventMarkScope(const CEventMarkScope&) = delete;
  CEventMarkScope& operator=(const CEventMarkScope&) = delete;

  // The transaction's work begins: its end keeps or takes back what
  // follows.
  void Begin();
  // The event's frame (connection, receipt tick) is received: the marks
  // answered on its connection before are confirmed.
  void Received(uint64_t connection, uint64_t received);
  // True when the event equals a mark in doubt of its device (the device
  // sends it again): the mark is consumed, its row deleted. Logged.
  // Throws std::runtime_error when the row cannot be deleted.
  bool Resent(const CString& mac, const ActivityInfo& activity);
  // The event (stored, or taken for a resend) gets its mark, written in the
  // open transaction. Called right after Resent with the same objects, it
  // takes the key and mark that Resent worked out. Throws std::runtime_error when the row cannot be
  // written: the transaction is to be rolled back, so that no event is
  // kept without its mark.
  void Remember(const CString& mac, const ActivityInfo& activity, uint64_t connection, uint64_t received);
  // Deletes the rows of confirmed marks in the open transaction, all of
  // them or when due (CEventMarks::WriteConfirmed). Throws
  // std::runtime_error when that fails.
  size_t WriteConfirmed(bool all = false);
  // False when the table cannot be used (logged once): events are then
  // stored as they come, none recognised.
  bool Usable() const { return usable_; }
  // The row with that ID holds the mark of the device with that key (a
  // deleted device's rows are gone).
  bool RowHolds(int64_t id, const std::string& key, const EventMark& mark);

 private:
  bool Prepare();
  void Step(sqlite3_stmt* stmt, const char* what);

  sqlite3* db_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  bool usable_ = false;
  bool resent_ = false;  // the last event asked about was taken for a resend
  std::string key_;  // kept from event to event
  // The event Resent was last asked about, with its device, whose key_ and
  // mark Remember then takes as they are (until it does).
  const ActivityInfo* asked_ = nullptr;
  const CString* askedMac_ = nullptr;
  EventMark askedMark_;
};

}  // namespace svc
