#pragma once
// The window of each device's latest stored events, by which an event the
// device sends again is recognised and answered without being stored twice.
//
// A device keeps every event it has not seen acknowledged and sends it again
// later. The service answers an event only after the transaction that stored
// it is committed, so an end of the process (a kill, a power cut) or a reset
// connection between the commit and the answer leaves events stored and not
// acknowledged: their device sends them again. A resend is the same event
// byte for byte; an event is known by its own Seq and Time and a digest of
// the rest of it (EventMark).
//
// Each device's window holds the marks of its last kEventWindowSize stored
// events, a ring: the event of turn T (the device's events counted from its
// first stored one) takes slot T mod kEventWindowSize. The ring is kept in
// table DeviceEventWindow, a row for each block of kEventWindowBlock slots,
// written in the transaction that stores the events, just before its
// commit: the window holds exactly the events the database holds, whatever
// ends the process. (A row for each block written once a transaction, not
// a row for each event: the rows a transaction rewrites are few and small,
// and storing events is the worker's busiest work.) The process keeps a
// copy of each device's window, read from the table at the device's first
// event of the run; what a transaction adds is taken back when that
// transaction is rolled back.
//
// Only events that store a row belong in a window: the caller asks about
// those alone.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

struct sqlite3;
struct sqlite3_stmt;

namespace svc {

// The events a device's window remembers. It has to cover every event of a
// device that can be committed and not yet answered when the process ends.
// A connection has at most kConnectionFrameLimit (16) frames queued in the
// service and none is read beyond them, so a transaction holds at most 16
// of a device's events; the answers of a committed transaction wait behind
// at most kPendingAckRuns (2) transactions' answers and the one being sent.
// That is 4 x 16 = 64 events at most between a commit and their answers;
// twice that leaves room for a device that comes back on a new connection
// while the answers of its old one are still lost. A window costs 12 bytes
// an event in memory (1.5 KB for a full one, so 10,000 devices take about
// 16 MB) and about as much in the table.
constexpr int kEventWindowSize = 128;
// The slots of one row of the table.
constexpr int kEventWindowBlock = 8;
static_assert(kEventWindowSize % kEventWindowBlock == 0 && kEventWindowSize / kEventWindowBlock <= 16);

// One event as its device's window knows it.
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

// The windows as the transactions of one thread's connection see and extend
// them, one transaction after another: while the transaction is open,
// Recognised and Remember, then Write just before its commit; at its end
// Committed or RolledBack. Only one thread stores events at a time (the
// worker).
class CEventWindowScope {
 public:
  // db: the connection the events' transactions run on.
  explicit CEventWindowScope(sqlite3* db);
  // A transaction left without Committed or RolledBack: the windows it read
  // or changed are forgotten (read again at their devices' next events).
  ~CEventWindowScope();
  CEventWindowScope(const CEventWindowScope&) = delete;
  CEventWindowScope& operator=(const CEventWindowScope&) = delete;

  // True when the event is in its device's window: stored in a committed
  // transaction or earlier in this one. The device's window is read from
  // the table first when the process does not know it yet.
  bool Recognised(const CString& mac, const ActivityInfo& activity);
  // The event was stored in the open transaction: it takes the next slot
  // of its device's window.
  void Remember(const CString& mac, const ActivityInfo& activity);
  // Writes what the open transaction added to the windows into the table,
  // in that transaction. False (logged) when that fails: the transaction
  // is then to be rolled back, so that no event is kept outside its window.
  bool Write();
  // The open transaction was committed: what it added stays.
  void Committed();
  // The open transaction was rolled back: what it added is taken back.
  void RolledBack();
  // (When the connection is still inside a transaction after either, the
  // events' transaction was a savepoint of a caller's transaction, whose
  // end is not seen here: then the windows the events' transaction read or
  // changed are forgotten, and read again from the table at their devices'
  // next events.)

  // Forgets every device's window: each is read from the table again at
  // its device's next event, as in a new process. Not while a scope is
  // open.
  static void ForgetAll();

  // One device's window (EventWindow.cpp).
  struct Device;

 private:
  // The device's window, read from the table when it is not known yet;
  // null when it cannot be read (logged). The caller holds the windows'
  // lock.
  Device* Find(const CString& mac);
  bool Prepare();
  // The transaction ends inside a caller's transaction (see above).
  bool InsideCallersTransaction() const;
  // Forgets the windows this transaction read or changed.
  void Forget();

  // What taking one slot replaced, to take it back.
  struct Undo {
    Device* device;
    int slot;
    EventMark mark;
    bool filled;
    int64_t next;
  };

  sqlite3* db_;
  sqlite3_stmt* load_ = nullptr;
  sqlite3_stmt* write_ = nullptr;
  bool failed_ = false;  // the statements could not be made: no window
  std::vector<Undo> undo_;
  std::vector<Device*> changed_;   // the devices with blocks to write
  std::vector<std::string> read_;  // the devices whose windows this transaction read
  std::string key_;  // kept from event to event
  std::string marks_;  // a row's marks being written
};

}  // namespace svc
