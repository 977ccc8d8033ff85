#pragma once
// The passages the service holds: the events of trusted devices that it has
// received and not stored yet (waiting in the worker's queues, kept for a
// database another program keeps busy, in a run being stored), so that an
// anti-passback answer takes a person's entry into account from the moment
// the service has it, not only once its row is written.
//
// Frames are registered as they are received (the TCP server's thread) and
// ended when their handling ends (the worker's); the worker reads them, on
// its own thread, only when it must answer an anti-passback question, each
// frame once: decrypted and parsed as the event store parses it, its person
// found as the store finds it (ActivityPersonOf, ActivityPersonnelId).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "platform/mfc/CString.h"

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
  // How long a passage whose frame was dropped before its event was stored
  // (its device sends it again) is still taken into account, and how many
  // such passages are kept at most, the oldest going first (each keeps its
  // frame's bytes, some 700 bytes in all, until it is read): of frames
  // dropped while their connections stay (beyond its bounds: a device that
  // floods replaces them within moments), and apart from those, of frames
  // whose connections ended (sent again once their devices come back).
  static constexpr std::chrono::minutes kDroppedKept{5};
  static constexpr size_t kDroppedMax = 1024;
  static constexpr size_t kEndedMax = 4096;

  static CHeldPassages& Instance();
  CHeldPassages() { spare_.reserve(kSpares); }
  CHeldPassages(const CHeldPassages&) = delete;
  CHeldPassages& operator=(const CHeldPassages&) = delete;

  // A ReportActivity frame that carries its receipt tick: the frames held
  // here are such frames of devices (never the desktop program's link).
  static bool IsPassageFrame(const DeviceMsgNode& frame);

  // Holds the frame of the device with that MAC (its key; the connection
  // was trusted with it), keyed by its receipt tick: only its bytes are
  // copied. Nothing for another frame or an empty MAC. What is kept: with
  // share, the bytes as kept, for the connection that holds the frame too
  // to share; and the memory a passage takes beside its bytes
  // (kPassageCharge). Any thread.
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
  // again), its connection ended or not: its passage is still taken into
  // account for kDroppedKept, then forgotten. Any thread.
  void Dropped(const DeviceMsgNode& frame, bool ended = false);
  // Forgets every frame (the service stops).
  void Clear();

  // The passages of the person that the held frames give, after parsing
  // the frames not parsed yet (each once, as the event store parses them):
  // a frame counts when its event would store an AccessRecord row with
  // Status 0 and an AccessMode other than 0 whose personnel ID is the
  // person's (ActivityPersonOf; an event that names its person by private
  // key, card or name is looked up, once, only when the person has that
  // key, card or name). A frame that is plain where the site requires
  // encrypted messages (requiredEncryptMode 2 or more), or that cannot be
  // read, gives none (the store refuses it too). Reads the database (the
  // persons, the times' text); its errors pass on. One thread at a time
  // (the worker).
  std::vector<HeldPassage> PassagesOf(const CString& personnelId, int requiredEncryptMode);
  // Parses the held frames not parsed yet, oldest first, for about budget:
  // the worker does so while it waits for the database (frames pile up
  // only while they cannot be stored), so that a question parses only
  // what came since. True when one was parsed. One thread at a time (the
  // worker).
  bool ParseWaiting(int requiredEncryptMode, std::chrono::microseconds budget);

  // The frames held (dropped ones included), and the frames parsed so far
  // (tests).
  size_t Size();
  uint64_t FramesParsed() const { return framesParsed_.load(); }
  // The clock of the dropped passages' time (tests step it).
  void SetClockForTesting(std::function<Clock::time_point()> now);

 private:
  struct Entry;
  struct Passage;
  // Parses the entry's frame (the reader's, outside the lock).
  void Parse(Entry& entry, int requiredEncryptMode);
  // The MAC's one copy, shared by the entries of its device (with the lock
  // held).
  std::shared_ptr<const std::wstring> Intern(const CString& mac);
  // Forgets the dropped passages whose time is over, and the oldest beyond
  // kDroppedMax and kEndedMax (with the lock held).
  void ExpireDropped(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<uint64_t, std::shared_ptr<Entry>> held_;
  using Node = decltype(held_)::node_type;
  // Nodes of held_ let go, with their entries (their buffers kept), reused
  // by the next frames held; kSpares at most.
  static constexpr size_t kSpares = 1024;
  std::vector<Node> spare_;
  // The receipt ticks of the frames held and perhaps not parsed yet, oldest
  // first (those gone or parsed meanwhile are passed over; the list is
  // made anew from held_'s keys when it grows beyond twice its size).
  std::deque<uint64_t> unparsed_;
  // The MACs of the devices whose frames are held, each once; those no
  // entry refers to any more are let go when it has doubled since.
  std::unordered_map<std::wstring_view, std::shared_ptr<const std::wstring>> macs_;
  size_t macsPruned_ = 0;
  // The dropped passages by the time they were dropped, oldest first: of
  // connections that stay, and of connections that ended.
  std::deque<std::pair<Clock::time_point, uint64_t>> dropped_;
  std::deque<std::pair<Clock::time_point, uint64_t>> ended_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
  // One reader at a time: the entries' read fields are the reader's.
  std::mutex readMutex_;
  std::atomic<uint64_t> framesParsed_{0};
};

}  // namespace svc
