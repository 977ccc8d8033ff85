#pragma once
// The passages the service holds: the events of trusted devices that it has
// received and not stored yet (waiting in the worker's queues, kept for a
// database another program keeps busy, in a run being stored), so that an
// anti-passback answer takes a person's entry into account from the moment
// the service has it, not only once its row is written; and the passages of
// frames dropped before their events were stored, which the devices send
// again later.
//
// An event without a time of its own (Time 0, a device without a clock) is
// dated by when the service first received it: its row has the wall-clock
// time of the receipt of its first copy, held or dropped (FirstReceived),
// however late it is stored, and its passage, held or kept, has the same
// time. A dropped event's first receipt is kept for the copy its device
// sends again. So is every event of a device whose clock is judged wrong
// (one that starts from the same value at each power-up, one set far off,
// one reset years back by a flat battery). Every event with a time judges
// its device's clock (JudgeClock) against the wall-clock time of its
// receipt, however it came: live (DeviceMsgNode::live) or not (on a
// connection of its own, in one write with others, behind other frames of
// a busy connection). No event comes from the future: one more than
// kClockTolerance ahead of its receipt tells a wrong clock. A device does
// not keep kFarBehind (30 days) of events unsent: one more than that
// behind tells a wrong clock too (a backlog older than that is dated by
// its receipt). One within kClockTolerance tells a right clock (again, once
// it was set). Behind by more than the tolerance and less than kFarBehind,
// an event that did not come live tells nothing (a backlog's event has its
// own, older, time); a live one tells a wrong clock only when the clock
// shows itself off: gone back against the device's last live event, or
// live events kBehindSpan apart behind by as much (the first of a backlog
// sent one event at a time after a quiet spell comes live with its own,
// older, time; so does each of one sent on a timer). An event is judged
// before it is dated, its row and its held passage alike, and the latest
// judgement of a device (by its frames' receipt) holds for the run. An
// event of a device never judged keeps its time; so does every event of a
// clock less than kFarBehind behind that no live event shows off (a device
// on a connection per event, say: the service cannot tell it from a
// backlog's).
//
// Frames are registered as they are received (the TCP server's thread) and
// ended when their handling ends (the worker's); the worker reads them, on
// its own thread, only when it must answer an anti-passback question, each
// frame once: decrypted and parsed as the event store parses it, its person
// found as the store finds it (ActivityPersonOf, ActivityPersonnelId).
//
// A dropped frame is read soon after its drop (by the worker, or by the
// dropping thread once kDroppedParseBatch wait: the device keys are read
// once a batch), and its passage is kept apart from the frames, by the
// person it names (the personnel ID, or the private key, card or name the
// store looks the person up by, resolved when a question is asked: the TCP
// server's thread never reads the database). Of a person only the newest
// kept passage counts, the latest being all that a decision takes; none is
// pushed out by other frames' drops. A kept passage is given up when its
// event is stored or taken for a resend of a stored one (Stored), and else
// kDroppedKept after its frame was received, for a device that never comes
// back; so is the first receipt of a dropped event dated by its receipt.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"
#include "service/store/EventMarks.h"

namespace svc {

// A passage of a person the service holds: the access mode and the time the
// row its event stores would have (the AccessRecord's CreateTime text), and
// when its frame was received (ReceiptTicks.h).
struct HeldPassage {
  int accessMode = 0;
  CString time;
  uint64_t received = 0;
};

class CHeldPassages {
 public:
  using Clock = std::chrono::steady_clock;
  // How long, from its frame's receipt, a passage whose frame was dropped
  // before its event was stored is taken into account at most when its
  // event is never stored (its device does not come back).
  static constexpr std::chrono::minutes kDroppedKept{5};
  // The most persons (person references: a personnel ID, or a private key,
  // card or name) whose dropped passages are kept, the oldest passage (by
  // its time) going first. A safety bound against made-up references:
  // ordinary use never comes near it.
  static constexpr size_t kKeptPersonsMax = 100000;
  // The most first receipts of dropped events dated by them that are kept,
  // the oldest going first: the same safety bound.
  static constexpr size_t kDroppedReceiptsMax = 100000;
  // Dropped frames not read yet are read by the dropping thread once this
  // many wait (the worker reads them before, while it waits for the
  // database or answers a question): what waits is bounded without
  // pushing any out, and the device keys are read once a batch.
  static constexpr size_t kDroppedParseBatch = 64;
  // How far the time of an event may be from the wall-clock time of its
  // receipt, either way, with its device's clock taken as right; an event
  // further ahead, live or not, tells a wrong clock (none comes from the
  // future).
  static constexpr std::chrono::minutes kClockTolerance{5};
  // An event this far behind its receipt, live or not, tells a wrong clock
  // by itself: a device does not keep 30 days of events unsent (the events
  // of a backlog older than that are dated by their receipt).
  static constexpr std::chrono::hours kFarBehind{24 * 30};
  // A clock behind by as much (to kBehindDriftSeconds) in live events at
  // least kBehindSpan apart runs behind: a backlog's times catch up on their
  // receipts instead.
  static constexpr std::chrono::seconds kBehindSpan{60};
  static constexpr int64_t kBehindDriftSeconds = 3;

  static CHeldPassages& Instance();
  CHeldPassages() { spare_.reserve(kSpares); }
  CHeldPassages(const CHeldPassages&) = delete;
  CHeldPassages& operator=(const CHeldPassages&) = delete;

  // A ReportActivity frame that carries its receipt tick: the frames held
  // here are such frames of devices (never the desktop program's link).
  static bool IsPassageFrame(const DeviceMsgNode& frame);

  // Holds the frame of the device with that MAC (its key; the connection
  // was trusted with it), keyed by its receipt tick, with the wall-clock
  // time of its receipt: only its bytes are copied. Nothing for another
  // frame or an empty MAC. What is kept: with share, the bytes as kept, for
  // the connection that holds the frame too to share; and the memory a
  // passage takes beside its bytes (kPassageCharge). Any thread.
  FrameKept Received(const DeviceMsgNode& frame, const CString& mac, bool share = false);
  // About what a held passage takes beside its frame's bytes (charged to
  // the frame that shares them): its entry, its node in the map, what its
  // parsing keeps, and the allocator's headers. (A person's ID, card or
  // name longer than a few characters takes a little more, the frame's own
  // text.)
  static constexpr size_t kPassageCharge = 320;
  // The frame's event was stored (and committed) or given up: its passage
  // is forgotten. Any thread.
  void Done(const DeviceMsgNode& frame);
  // The frame was dropped before its event was stored (its device sends it
  // again), its connection ended or not: its passage is kept, as the newest
  // of its person's or not at all, until its event is stored (Stored) or
  // kDroppedKept after the frame's receipt. Its time is the event's; for an
  // event without one (Time 0, a device without a clock), or of a device
  // whose clock is judged wrong, the wall-clock time its first copy was
  // received, which its row will have (FirstReceived). The first receipt of
  // such an event is kept whether it gives a passage or not (its row is
  // dated by it), until its event is stored or kDroppedKept after it. Any
  // thread; never reads the database.
  void Dropped(const DeviceMsgNode& frame, bool ended = false);
  // The event of the device with that MAC (any case) was stored, or taken
  // for a resend of a stored one: a kept passage and a first receipt of a
  // dropped frame of that device with the same event (svc::MarkOf: Seq,
  // Time and digest) are given up, its row counting from now on (the
  // dropped frames not read yet are read first). The worker, for every such
  // event, once its transaction is committed; without a kept passage, a
  // first receipt or a dropped frame it costs an atomic load.
  void Stored(const CString& mac, const ActivityInfo& activity);
  // When the service first received the event of the device with that MAC
  // (any case) whose frame has that receipt tick: the wall-clock time (Unix
  // seconds) of the earliest receipt among the copies of it (the same
  // event, svc::MarkOf) dropped before (the dropped frames not read yet are
  // read first), those held and read, and the held frame with that tick;
  // 0 when none is known. The time the row of an event without a time, or
  // of a device whose clock is judged wrong, is dated by: asked before its
  // frame is done (Done) or its event Stored. The worker.
  int64_t FirstReceived(const CString& mac, const ActivityInfo& activity, uint64_t received);
  // Judges the clock of the device with that MAC (any case) by its event
  // with a time of its own (Time, Unix seconds), received with that receipt
  // tick, live (DeviceMsgNode::live) or not, against the wall-clock time of
  // the frame's receipt (the held frame's; now when it is not held): right
  // within kClockTolerance; wrong when ahead by more, or behind by more
  // than kFarBehind. Behind by more than the tolerance and less than
  // kFarBehind: an event that did not come live changes nothing; a live
  // one is wrong when its time goes back against the device's last live
  // event, or when the first live event behind, at least kBehindSpan
  // before, was behind by as much, and else as judged before. A judgement
  // holds until one by a frame received later; the first wrong one of a
  // device is logged. True when the event is to be dated by its receipt:
  // the clock was wrong as of this event (as it was judged when its held
  // frame was read, if it was: its row is dated as its passage was),
  // whatever later frames tell of the clock. Any thread.
  bool JudgeClock(const CString& mac, int64_t time, uint64_t received, bool live);
  // Whether the clock of the device with that MAC (any case) is judged
  // wrong: its events are dated by their first receipt, as those without a
  // time are. An atomic load while no clock is judged wrong. Any thread.
  bool ClockWrong(const CString& mac);
  // Forgets every frame and kept passage (the service stops).
  void Clear();

  // The passages of the person that the held frames and the kept passages
  // give, after parsing the frames not parsed yet (each once, as the event
  // store parses them): a frame counts when its event would store an
  // AccessRecord row with Status 0 and an AccessMode other than 0 whose
  // personnel ID is the person's (ActivityPersonOf; an event that names its
  // person by private key, card or name is looked up, once, only when the
  // person has that key, card or name). A frame that is plain where the
  // site requires encrypted messages (requiredEncryptMode 2 or more), or
  // that cannot be read, gives none (the store refuses it too). A passage
  // has the time its row has or will have: its event's, or for an event
  // without one or of a device whose clock is judged wrong the time the
  // service first received it (FirstReceived; copies of one event held at
  // once all have it). A frame with a time judges its device's clock
  // (JudgeClock) as it is read, before its passage is dated.
  // Reads the database (the persons, the times' text); its errors pass on.
  // One thread at a time (the worker).
  std::vector<HeldPassage> PassagesOf(const CString& personnelId, int requiredEncryptMode);
  // Parses the held frames not parsed yet, the dropped ones first, then the
  // oldest first, for about budget: the worker does so while it waits for
  // the database, and a thread of its own while many are held (a backlog
  // read ahead whole), so that a question parses only what came since. True
  // when one was parsed. One thread at a time; a question waiting stops it
  // (false). (Whether plain events count is decided by each question.)
  bool ParseWaiting(int requiredEncryptMode, std::chrono::microseconds budget);

  // The frames held (dropped ones not read yet included) and the kept
  // passages; the kept passages alone; the first receipts of dropped events
  // dated by their receipt kept; the frames parsed so far (tests).
  size_t Size();
  size_t KeptSize();
  size_t ReceiptsSize();
  uint64_t FramesParsed() const { return framesParsed_.load(); }
  // The steady clock of the kept passages' limit, and the wall clock (Unix
  // seconds) of the frames' receipts and the stores (tests step them).
  void SetClockForTesting(std::function<Clock::time_point()> now);
  void SetWallClockForTesting(std::function<int64_t()> now);
  // A bound on the persons kept lower than kKeptPersonsMax (tests).
  void SetKeptPersonsMaxForTesting(size_t most);

 private:
  struct Entry;
  struct Passage;
  // What a kept passage is known by: its person's reference (the lookup
  // and its text; the personnel ID without a lookup), and whether its event
  // was plain (it does not count where encrypted ones are required).
  struct PersonRef {
    std::wstring text;
    uint8_t lookup = 0;
    bool plain = false;
    friend bool operator==(const PersonRef&, const PersonRef&) = default;
  };
  struct PersonRefHash {
    size_t operator()(const PersonRef& ref) const;
  };
  // The passage of a dropped frame, kept as the newest of its person.
  struct Kept {
    const PersonRef* ref = nullptr;  // its key in kept_
    std::shared_ptr<const std::wstring> mac;  // its device's, upper case (interned)
    EventMark mark;
    int accessMode = 0;
    int64_t time = 0;  // Unix seconds: the event's, or its first receipt's
    uint64_t received = 0;
    Clock::time_point at;  // the frame's receipt
  };
  // A device's event: its interned upper-case MAC and its mark.
  struct MarkKey {
    const std::wstring* mac = nullptr;
    EventMark mark;
    friend bool operator==(const MarkKey&, const MarkKey&) = default;
  };
  struct MarkKeyHash {
    size_t operator()(const MarkKey& key) const;
  };
  struct ByReceipt {
    bool operator()(const Kept* a, const Kept* b) const;
  };
  struct ByTime {
    bool operator()(const Kept* a, const Kept* b) const;
  };
  // The first receipt of a dropped event dated by it: its wall-clock
  // time, and its steady time (the limit) with its place in the order of
  // those.
  struct Receipt {
    std::shared_ptr<const std::wstring> mac;  // its device's, upper case (interned)
    int64_t wall = 0;
    std::multimap<Clock::time_point, MarkKey>::iterator byAt;
  };
  using HeldMap = std::unordered_map<uint64_t, std::shared_ptr<Entry>>;
  using Claimed = std::vector<std::pair<uint64_t, std::shared_ptr<Entry>>>;

  // Parses the entry's frame (its claimer's, outside the lock).
  void Parse(Entry& entry);
  // A batch of claimed entries (any thread): begun with the lock held, then
  // read with the lock let go (the device keys read once, the entries
  // parsed and published), ended whatever happens. A question or a store
  // waits for the batches begun before it (AwaitBatches).
  uint64_t BeginBatch();
  void ReadBatch(const Claimed& claimed, uint64_t number);
  // A batch is parsed on a thread for every kParseThreadFrames of its
  // frames, kParseThreadsMax at most.
  static constexpr size_t kParseThreadFrames = 2048;
  static constexpr unsigned kParseThreadsMax = 4;
  void AwaitBatches(std::unique_lock<std::mutex>& guard, uint64_t upTo);
  // Claims the dropped frames waiting to be read (with the lock held): the
  // batch's number, 0 for none.
  uint64_t ClaimPending(Claimed* claimed);
  // The entry's parsing is done: a dropped one's passage is kept and its
  // frame forgotten (with the lock held).
  void Publish(uint64_t received, Entry& entry);
  // The MAC's one copy, shared by the entries of its device (with the lock
  // held).
  std::shared_ptr<const std::wstring> Intern(std::wstring_view mac);
  // Forgets the held entry (with the lock held), keeping it as a spare when
  // nobody else holds it.
  void Forget(HeldMap::iterator found);
  // Keeps the passage of the dropped entry as the newest of its person, or
  // not at all (with the lock held).
  void Keep(uint64_t received, const Entry& entry, Clock::time_point now);
  // Takes a kept passage out of the indexes; forgets it (with the lock
  // held).
  void Unindex(Kept& kept);
  void Remove(Kept* kept);
  // Forgets the kept passages and first receipts whose time is over (with
  // the lock held).
  void ExpireKept(Clock::time_point now);
  // Keeps the first receipt of the dropped entry's event (dated by its
  // receipt) of the device (interned upper-case MAC), unless one of an
  // earlier copy is kept: the wall-clock time of the first, a held copy's
  // included (with the lock held).
  int64_t KeepReceipt(const std::shared_ptr<const std::wstring>& mac, const Entry& entry);
  void RemoveReceipt(std::unordered_map<MarkKey, Receipt, MarkKeyHash>::iterator receipt);
  // The earliest receipt of the event of the device (its MAC in any case):
  // of a dropped copy kept, of a held copy read, and wall (a receipt of it
  // known otherwise; 0 for none); 0 when none is known (with the lock
  // held).
  int64_t FirstWall(std::wstring_view mac, const EventMark& mark, int64_t wall) const;
  // A held frame's passage's time: its event's, or when its event was
  // first received (with the lock held).
  int64_t TimeOf(const Entry& entry) const;
  // Whether the clock of the device (its MAC in any case) is judged wrong;
  // judges it by an event's time and the wall-clock time of its frame's
  // receipt (with the lock held).
  bool ClockWrongLocked(std::wstring_view mac) const;
  // Whether the held frame's time is its clock's wrong one: as judged when
  // it was read, or (not judged) as its device's clock is judged now.
  bool ClockWrongOf(const Entry& entry) const;
  // Judges as JudgeClock says; whether the clock was wrong as of this event.
  bool Judge(const std::wstring& upperMac, int64_t time, int64_t wall, uint64_t received, bool live);
  // The held entry whose event is known (read, of an event that stores a
  // row, or asked about by the store) is indexed by it (with the lock
  // held); taken out when it is forgotten.
  void IndexHeld(uint64_t received, Entry& entry, const EventMark& mark);
  // Reads the dropped frames not read yet, and waits for those others are
  // reading (with the lock held, let go meanwhile).
  void ReadDropped(std::unique_lock<std::mutex>& guard);
  // The wall clock, Unix seconds (with the lock held).
  int64_t WallNow() const;

  std::mutex mutex_;
  HeldMap held_;
  using Node = decltype(held_)::node_type;
  // Nodes of held_ let go, with their entries (their buffers kept), reused
  // by the next frames held; kSpares at most.
  static constexpr size_t kSpares = 1024;
  std::vector<Node> spare_;
  // The receipt ticks of the frames held and perhaps not parsed yet, oldest
  // first (those gone or parsed meanwhile are passed over; the list is
  // made anew from held_'s keys when it grows beyond twice its size).
  std::deque<uint64_t> unparsed_;
  // The receipt ticks of the dropped frames not claimed by a reader yet
  // (kDroppedParseBatch at most: then the dropping thread reads them), and
  // the dropped frames not read yet (claimed or not).
  std::vector<uint64_t> pending_;
  std::atomic<size_t> dropsUnread_{0};
  // The batches being read, by their number.
  uint64_t batchesBegun_ = 0;
  std::set<uint64_t> batchesReading_;
  std::condition_variable batchRead_;
  // The MACs of the devices whose frames are held, or whose passages are
  // kept (in upper case), each once; those no entry refers to any more are
  // let go when it has doubled since they were last let go (counted before
  // they went).
  std::unordered_map<std::wstring_view, std::shared_ptr<const std::wstring>> macs_;
  size_t macsPruned_ = 0;
  // The kept passages of dropped frames, the newest of each person; by
  // their events (for Stored), by their frames' receipt (for the limit),
  // and by their times (the oldest go first beyond the bound).
  std::unordered_map<PersonRef, Kept, PersonRefHash> kept_;
  std::unordered_multimap<MarkKey, Kept*, MarkKeyHash> keptByMark_;
  std::set<Kept*, ByReceipt> keptByReceipt_;
  std::set<Kept*, ByTime> keptByTime_;
  size_t keptLookups_ = 0;  // kept passages whose person is looked up
  std::atomic<size_t> keptCount_{0};
  size_t keptMax_ = kKeptPersonsMax;
  bool keptFullLogged_ = false;
  // The first receipts of dropped events dated by them, by their events,
  // and by their steady time (the limit; the oldest go first beyond the
  // bound). Every dropped event is kept here, not only a person's newest
  // passage: a row is dated by its own event's first receipt.
  std::unordered_map<MarkKey, Receipt, MarkKeyHash> receipts_;
  std::multimap<Clock::time_point, MarkKey> receiptsByAt_;
  std::atomic<size_t> receiptsCount_{0};
  // The held entries whose events are known, by their events: a copy's
  // first receipt may be that of a copy held before it.
  std::unordered_multimap<MarkKey, uint64_t, MarkKeyHash> heldByMark_;
  // The devices' clocks as last judged, by upper-case MAC (a device once
  // judged stays: one entry a device), and how many are judged wrong.
  struct ClockJudged {
    bool wrong = false;
    bool told = false;      // its first wrong judgement was logged
    uint64_t received = 0;  // the receipt tick of the frame judged last
    // The last live event's time; the receipt (wall-clock) of the first
    // live event behind since the last event on time (0: none), and how far
    // behind it was.
    int64_t time = 0;
    int64_t behindSince = 0;
    int64_t behindOff = 0;
  };
  std::unordered_map<std::wstring, ClockJudged> clocks_;
  std::atomic<size_t> wrongClocks_{0};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  std::function<int64_t()> wallNow_;
  // One reader at a time: the entries' read fields are the reader's.
  std::mutex readMutex_;
  // Questions waiting for readMutex_: reading ahead gives way to them.
  std::atomic<int> asking_{0};
  std::atomic<uint64_t> framesParsed_{0};
};

}  // namespace svc
