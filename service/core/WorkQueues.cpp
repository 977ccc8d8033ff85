/*
 * Holds queued messages as heap nodes that a queue owns until they are taken; the taker then frees
 * them or gives them back through PutBack. One queue is a plain chain whose whole content is
 * unlinked at once, with an event and an atomic flag kept in step with it under the lock. The
 * other keeps a chain for each source and a linked list of the sources that have nodes, so that
 * taking means serving the first source and moving it to the end.
 */
#include "service/core/WorkQueues.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "core/protocol/FrameHeader.h"
#include "service/net/DeviceNode.h"
#include "service/util/ServiceUtil.h"
#include "service/protocol/DeviceMsgIds.h"

// ---- Queue ----

void FreeCtrlMsg(CtrlMsg* node) {
  delete[] node->data;
  delete node;
}

CMsgQueue::~CMsgQueue() {
  while (head_ != nullptr) {
    CtrlMsg* next = head_->next;
    FreeCtrlMsg(head_);
    head_ = next;
  }
}

int CMsgQueue::Post(uint32_t message, uint32_t param1, uint32_t param2, const void* data, int length) {
  auto* node = new (std::nothrow) CtrlMsg{message, param1, param2, nullptr, nullptr};
  if (node == nullptr) return -1;
  if (data != nullptr && length > 0) {
    node->data = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (node->data == nullptr) {
      delete node;
      return -1;
    }
    // Copied before the lock is taken, so that neither allocation nor copy holds up other threads.
    std::memcpy(node->data, data, static_cast<size_t>(length));
  }
  CAutoLock guard(&lock_);
  // Appended at the tail in constant time: a long queue must not hold the
  // lock (and so the worker and every other poster) while it is walked.
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  waiting_.store(true, std::memory_order_release);
  event_.Set();
  return 0;
}

CSourceQueue::~CSourceQueue() {
  for (auto& [key, source] : bySource_) {
    for (CtrlMsg* node = source->head; node != nullptr;) {
      CtrlMsg* next = node->next;
      FreeCtrlMsg(node);
      node = next;
    }
    delete source;
  }
  for (Source* source : spare_) delete source;
}

namespace {

// The IPv4 address of a dotted text as a number (0 for anything else: such
// frames share one source).
uint32_t AddressNumber(const wchar_t* text, size_t length) {
  uint32_t address = 0;
  uint32_t part = 0;
  int parts = 0;
  int digits = 0;
  for (size_t i = 0; i <= length; ++i) {
    const wchar_t c = i < length ? text[i] : L'.';
    if (c >= L'0' && c <= L'9') {
      part = part * 10 + static_cast<uint32_t>(c - L'0');
      if (++digits > 3 || part > 255) return 0;
    } else if (c == L'.' && digits > 0 && parts < 4) {
      address = (address << 8) | part;
      ++parts;
      part = 0;
      digits = 0;
    } else {
      return 0;
    }
  }
  return parts == 4 ? address : 0;
}

}  // namespace

uint64_t CSourceQueue::SourceOf(const CtrlMsg& node, bool byConnection) {
  const auto* frame = reinterpret_cast<const DeviceMsgNode*>(node.data);
  // The length is bounded by the array, so an address without a terminator is not read past its
  // end.
  const uint64_t address = AddressNumber(frame->peerIP, ::wcsnlen(frame->peerIP, kPeerIpSize));
  if (!byConnection) return address;
  return (address << 16) | static_cast<uint16_t>(frame->port);
}

CSourceQueue::Source* CSourceQueue::Find(uint64_t key) {
  // One lookup both finds the entry and makes it; a new one holds null until a record is put in
  // below. The caller must then give the source a node and link it, since records in the map are
  // expected to be in the turns.
  auto [at, added] = bySource_.try_emplace(key, nullptr);
  if (added) {
    if (spare_.empty()) {
      at->second = new Source();
    } else {
      at->second = spare_.back();
      spare_.pop_back();
      *at->second = Source();
    }
    at->second->key = key;
  }
  return at->second;
}

void CSourceQueue::Retire(Source* source) {
  // Erased first, while the record still holds its key. The source must already be unlinked,
  // because its record may be reused or deleted here.
  bySource_.erase(source->key);
  // A few records are kept for the sources to come; the rest go.
  if (spare_.size() < 1024) {
    spare_.push_back(source);
  } else {
    delete source;
  }
}

void CSourceQueue::LinkBack(Source* source) {
  source->prev = last_;
  source->next = nullptr;
  if (last_ != nullptr) {
    last_->next = source;
  } else {
    first_ = source;
  }
  last_ = source;
  ++turns_;
}

void CSourceQueue::LinkFront(Source* source) {
  source->prev = nullptr;
  source->next = first_;
  if (first_ != nullptr) {
    first_->prev = source;
  } else {
    last_ = source;
  }
  first_ = source;
  ++turns_;
}

void CSourceQueue::Unlink(Source* source) {
  if (source->prev != nullptr) {
    source->prev->next = source->next;
  } else {
    first_ = source->next;
  }
  if (source->next != nullptr) {
    source->next->prev = source->prev;
  } else {
    last_ = source->prev;
  }
  source->prev = source->next = nullptr;
  --turns_;
}

int CSourceQueue::Post(uint32_t message, uint32_t param1, const DeviceMsgNode& frame) {
  auto* node = new (std::nothrow) CtrlMsg{message, param1, 0, nullptr, nullptr};
  if (node == nullptr) return -1;
  node->data = new (std::nothrow) uint8_t[sizeof(DeviceMsgNode)];
  if (node->data == nullptr) {
    delete node;
    return -1;
  }
  std::memcpy(node->data, &frame, sizeof(DeviceMsgNode));
  // The key is worked out from the node's own copy before locking, which keeps the parsing of the
  // address outside the lock.
  const uint64_t key = SourceOf(*node, byConnection_);
  CAutoLock guard(&lock_);
  Source* source = Find(key);
  // Only a source without nodes joins the turns, at their end. One already linked keeps its place,
  // so posting more frames does not win it an earlier turn.
  if (source->head == nullptr) {
    source->head = node;
    LinkBack(source);
  } else {
    source->tail->next = node;
  }
  source->tail = node;
  ++size_;
  return 0;
}

void CSourceQueue::PutBack(const std::vector<CtrlMsg*>& nodes) {
  CAutoLock guard(&lock_);
  // From the last to the first: each goes to its source's front, and its
  // source to the front of the turns, so that in the end every source's
  // nodes are in their order and the first node's source is first.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    // Example: A1, B1, A2 put back into an empty queue. A2 makes A first, B1 puts B ahead of it,
    // then A1 moves A to the front again with A1 before A2. Taking gives A1, B1, A2 as before.
    CtrlMsg* node = *it;
    Source* source = Find(SourceOf(*node, byConnection_));
    if (source->head == nullptr) {
      source->tail = node;
      node->next = nullptr;
    } else {
      // Already in the turns: it must leave its place before LinkFront, or the list would be
      // corrupted and the source counted twice.
      Unlink(source);
      node->next = source->head;
    }
    source->head = node;
    LinkFront(source);
    ++size_;
  }
}

size_t CSourceQueue::Take(size_t count, std::vector<CtrlMsg*>* taken) {
  return TakeWhile(count, [](CtrlMsg*) { return true; }, taken);
}

size_t CSourceQueue::TakeWhile(size_t count, const std::function<bool(CtrlMsg*)>& joins,
                               std::vector<CtrlMsg*>* taken) {
  size_t n = 0;
  CAutoLock guard(&lock_);
  while (n < count && first_ != nullptr) {
    Source* source = first_;
    // The first refusal ends the taking; other sources are not tried, so the order of turns holds.
    // joins is called with the lock held and should be quick.
    if (!joins(source->head)) break;
    CtrlMsg* node = source->head;
    source->head = node->next;
    node->next = nullptr;
    taken->push_back(node);
    --size_;
    ++n;
    // With A1, A2 queued under A and B1 under B, A goes behind B after A1, so three nodes come out
    // as A1, B1, A2.
    Unlink(source);
    // The source's next node comes after every other source's.
    if (source->head == nullptr) {
      source->tail = nullptr;
      Retire(source);
    } else {
      LinkBack(source);
    }
  }
  return n;
}

size_t CSourceQueue::Sources() {
  CAutoLock guard(&lock_);
  return turns_;
}

size_t CSourceQueue::Size() {
  CAutoLock guard(&lock_);
  return size_;
}

bool IsReportActivityMsg(CtrlMsg* msg) {
  if (msg == nullptr || (msg->message & kCtrlMsgClassMask) != kServiceMsgTcpFrame || msg->data == nullptr) {
    return false;
  }
  auto* node = reinterpret_cast<DeviceMsgNode*>(msg->data);
  // The text is ended in the node itself, so that IsDesktopPeer gets a terminated string.
  node->peerIP[kPeerIpSize - 1] = 0;
  if (IsDesktopPeer(node->peerIP)) return false;
  // The length is checked before the header is read: a shorter frame has no complete header.
  if (node->frameLength < kFrameHeaderSize || node->frameLength > kMaxFrameSize) return false;
  return ReadFrameHeader(node->frame).MessageId() == MSG_FROM_DEVICE_REPORT_ACTIVITY;
}

void CMsgQueue::PutBack(const std::vector<CtrlMsg*>& nodes) {
  if (nodes.empty()) return;
  // The nodes are chained anew in the order given, before the lock; only the last one's link
  // depends on the queue and is set under it.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
  CAutoLock guard(&lock_);
  nodes.back()->next = head_;
  // On an empty queue the last node given back is also the tail, which the next Post appends to.
  if (head_ == nullptr) tail_ = nodes.back();
  head_ = nodes.front();
  waiting_.store(true, std::memory_order_release);
  event_.Set();
}

CtrlMsg* CMsgQueue::TakeAll(uint32_t waitMs) {
  // Without waiting, the list alone is looked at (no wait on the event).
  if (waitMs != 0 && !event_.Wait(waitMs)) return nullptr;
  CAutoLock guard(&lock_);
  CtrlMsg* chain = head_;
  if (chain == nullptr) return nullptr;
  head_ = tail_ = nullptr;
  waiting_.store(false, std::memory_order_release);
  // Reset under the same lock as the unlinking: a concurrent Post is either in this chain or sets
  // the event again afterwards, so its wake-up is not lost.
  event_.Reset();
  return chain;
}

