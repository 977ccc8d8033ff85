#pragma once
// The worker's queues: the first queue (the desktop program's requests,
// ticks, new connections, work done beside the worker), and the lanes of
// device frames taken a source in turn.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/controller/CtrlMsg.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/util/Lock.h"
#include "platform/win/Event.h"
#include "service/core/GateWaits.h"

// Message classes of the queue whose nodes carry a device frame
// (DeviceMsgNode): a datagram, or a frame of a TCP connection (a device's or
// the desktop program's).
constexpr uint32_t kServiceMsgDatagram = 0x20000;
constexpr uint32_t kServiceMsgTcpFrame = 0x30000;

// Frees a node and its data copy.
void FreeCtrlMsg(CtrlMsg* node);

// True for a queued TCP frame of a device (not the desktop program's link)
// that carries a ReportActivity.
bool IsReportActivityMsg(CtrlMsg* msg);

// A queue of CtrlMsg nodes drained by one thread.
class CMsgQueue : public CGateWaits::IHome {
 public:
  ~CMsgQueue() override;
  // Appends a node with a copy of the data (when given and length > 0).
  // 0, or -1 when no node could be made.
  int Post(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length);
  // Waits for messages (at most waitMs; Event::kInfinite for no limit) and
  // unlinks every queued node at once: the chain, in queue order, is the
  // caller's to free (null when none came).
  CtrlMsg* TakeAll(uint32_t waitMs);
  // Waits for messages and hands each queued node to handle, in order,
  // without holding the lock. Returns the number handled.
  template <typename Handle>
  int Drain(Handle&& handle, uint32_t waitMs) {
    int count = 0;
    for (CtrlMsg* node = TakeAll(waitMs); node != nullptr; ++count) {
      CtrlMsg* next = node->next;
      handle(node->message, node->param1, node->param2, node->data);
      FreeCtrlMsg(node);
      node = next;
    }
    return count;
  }
  // Like Drain, but a run of consecutive nodes for which joins(node) is
  // true (at most maxRun of them) goes to handleRun together, as a vector in
  // queue order, with a function that lengthens it while it is handled and
  // one that frees its first nodes once they are done: more(limit) appends
  // to the run the joining nodes that follow it, also those queued since
  // (taken without waiting), at most limit of them, and returns how many it
  // appended (0 once the next node does not join or none is queued);
  // release(count) frees the next count nodes not freed yet, from the
  // front, and leaves null in their places. Every other node goes to handle
  // alone. Returns the number of nodes handled.
  template <typename Joins, typename Handle, typename HandleRun>
  int DrainRuns(Joins&& joins, Handle&& handle, HandleRun&& handleRun, size_t maxRun, uint32_t waitMs) {
    int count = 0;
    std::vector<CtrlMsg*> run;
    CtrlMsg* node = TakeAll(waitMs);
    const auto more = [&](size_t limit) -> size_t {
      size_t added = 0;
      while (added < limit) {
        if (node == nullptr) node = TakeAll(0);
        if (node == nullptr || !joins(node)) break;
        run.push_back(node);
        node = node->next;
        ++added;
      }
      return added;
    };
    size_t released = 0;
    const auto release = [&](size_t n) {
      for (const size_t end = std::min(run.size(), released + n); released < end; ++released) {
        FreeCtrlMsg(run[released]);
        run[released] = nullptr;
      }
    };
    while (node != nullptr) {
      if (!joins(node)) {
        CtrlMsg* next = node->next;
        handle(node->message, node->param1, node->param2, node->data);
        FreeCtrlMsg(node);
        node = next;
        ++count;
        continue;
      }
      run.clear();
      released = 0;
      while (node != nullptr && run.size() < maxRun && joins(node)) {
        run.push_back(node);
        node = node->next;
      }
      handleRun(run, std::function<size_t(size_t)>(more), std::function<void(size_t)>(release));
      release(run.size());
      count += static_cast<int>(run.size());
    }
    return count;
  }
  // Puts nodes taken from this queue back at its front, in the order
  // given (they are handled again before what was posted since).
  void PutBack(const std::vector<CtrlMsg*>& nodes) override;
  void Wake() { event_.Set(); }
  // True when no node waits (a look without the lock: a node posted just
  // now may not be seen yet).
  bool Empty() const { return !waiting_.load(std::memory_order_acquire); }
  // Waits until a node is posted or Wake is called (at most waitMs), also
  // one since the last wait: none is missed by a caller that waits only
  // after it has found nothing to do.
  void WaitForWork(uint32_t waitMs) {
    event_.Wait(waitMs);
    event_.Reset();
  }

 private:
  CCriticalLock lock_;
  CtrlMsg* head_ = nullptr;
  CtrlMsg* tail_ = nullptr;  // the last node; null when the queue is empty
  std::atomic<bool> waiting_{false};  // head_ is not null
  orvo::Event event_{true, true};
};

// Frames by their source: taken a source in turn, each source's in its
// order, so that one source's flood waits behind itself, not others behind
// it. The sources are addresses (what other sources than the trusted
// devices and the desktop program send: the frames of their connections,
// datagrams) or, byConnection, connections (the trusted devices' frames).
// Any thread posts; one takes.
//
// Every operation costs the same per frame however many sources there are:
// a source is found by a number (its IPv4 address, with its port for a
// connection), its frames are chained through the nodes themselves, and
// the sources whose turn comes are a list linked through their records.
class CSourceQueue : public CGateWaits::IHome {
 public:
  explicit CSourceQueue(bool byConnection = false) : byConnection_(byConnection) {}
  ~CSourceQueue() override;
  CSourceQueue(const CSourceQueue&) = delete;
  CSourceQueue& operator=(const CSourceQueue&) = delete;
  // Appends a copy of the frame under its source. 0, or -1 when no node
  // could be made.
  int Post(uint32_t message, uint32_t param1, const DeviceMsgNode& frame);
  // Takes up to count nodes, the first of each source in turn, in the order
  // to handle them (each node is the caller's to free). The number taken.
  size_t Take(size_t count, std::vector<CtrlMsg*>* taken);
  // Take, only while the node whose turn it is satisfies joins.
  size_t TakeWhile(size_t count, const std::function<bool(CtrlMsg*)>& joins, std::vector<CtrlMsg*>* taken);
  // Puts nodes taken from this queue back as their sources' next nodes, in
  // the order given (each source's in its order), and those sources ahead
  // of the others, the source of the first node first (they waited).
  void PutBack(const std::vector<CtrlMsg*>& nodes) override;
  // The source a node is queued under: its peer's IPv4 address, with
  // byConnection and its port.
  static uint64_t SourceOf(const CtrlMsg& node, bool byConnection);
  size_t Size();
  // The sources with nodes queued.
  size_t Sources();

 private:
  // A source's nodes, chained through CtrlMsg::next, and its place among
  // the sources whose turn comes (linked while it has nodes).
  struct Source {
    uint64_t key = 0;
    CtrlMsg* head = nullptr;
    CtrlMsg* tail = nullptr;
    Source* prev = nullptr;
    Source* next = nullptr;
  };
  // The source's record, made when it has none (under the lock).
  Source* Find(uint64_t key);
  void LinkBack(Source* source);
  void LinkFront(Source* source);
  void Unlink(Source* source);
  // Gives a source without nodes back to the free records.
  void Retire(Source* source);

  const bool byConnection_;
  CCriticalLock lock_;
  std::unordered_map<uint64_t, Source*> bySource_;
  std::vector<Source*> spare_;     // records of sources that had no nodes left
  Source* first_ = nullptr;        // the source whose turn is next
  Source* last_ = nullptr;
  size_t turns_ = 0;               // sources linked
  size_t size_ = 0;
};
