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
  for (auto& [source, nodes] : bySource_) {
    for (CtrlMsg* node : nodes) FreeCtrlMsg(node);
  }
  for (auto& [source, nodes] : kept_) {
    for (CtrlMsg* node : nodes) FreeCtrlMsg(node);
  }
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
  std::wstring source = SourceOf(*node, byConnection_);
  CAutoLock guard(&lock_);
  auto& nodes = bySource_[source];
  if (nodes.empty()) turns_.push_back(std::move(source));
  nodes.push_back(node);
  ++size_;
  return 0;
}

std::wstring CSourceQueue::SourceOf(const CtrlMsg& node, bool byConnection) {
  const auto* frame = reinterpret_cast<const DeviceMsgNode*>(node.data);
  std::wstring source(frame->peerIP, ::wcsnlen(frame->peerIP, kPeerIpSize));
  if (byConnection) source += L":" + std::to_wstring(frame->port);
  return source;
}

void CSourceQueue::Keep(CtrlMsg* node) {
  const std::wstring source = SourceOf(*node, byConnection_);
  CAutoLock guard(&lock_);
  kept_[source].push_back(node);
  ++size_;
}

void CSourceQueue::ReleaseKept() {
  CAutoLock guard(&lock_);
  for (auto& [source, kept] : kept_) {
    auto& nodes = bySource_[source];
    const auto at = std::find(turns_.begin(), turns_.end(), source);
    if (at != turns_.end()) turns_.erase(at);
    turns_.push_front(source);
    nodes.insert(nodes.begin(), kept.begin(), kept.end());
  }
  kept_.clear();
}

size_t CSourceQueue::Take(size_t count, std::vector<CtrlMsg*>* taken) {
  return TakeWhile(count, [](CtrlMsg*) { return true; }, taken);
}

size_t CSourceQueue::TakeWhile(size_t count, const std::function<bool(CtrlMsg*)>& joins,
                               std::vector<CtrlMsg*>* taken) {
  size_t n = 0;
  CAutoLock guard(&lock_);
  while (n < count && !turns_.empty()) {
    const auto found = bySource_.find(turns_.front());
    if (found == bySource_.end()) {
      turns_.pop_front();
      continue;
    }
    if (!joins(found->second.front())) break;
    turns_.pop_front();
    taken->push_back(found->second.front());
    found->second.pop_front();
    --size_;
    ++n;
    // The source's next node comes after every other source's.
    if (found->second.empty()) {
      bySource_.erase(found);
    } else {
      turns_.push_back(found->first);
    }
  }
  return n;
}

size_t CSourceQueue::Sources() {
  CAutoLock guard(&lock_);
  return turns_.size();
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
  node->peerIP[kPeerIpSize - 1] = 0;
  if (IsDesktopPeer(node->peerIP)) return false;
  if (node->frameLength < kFrameHeaderSize || node->frameLength > kMaxFrameSize) return false;
  return ReadFrameHeader(node->frame).MessageId() == MSG_FROM_DEVICE_REPORT_ACTIVITY;
}

CtrlMsg* CMsgQueue::TakeAll(uint32_t waitMs) {
  // Without waiting, the list alone is looked at (no wait on the event).
  if (waitMs != 0 && !event_.Wait(waitMs)) return nullptr;
  CAutoLock guard(&lock_);
  CtrlMsg* chain = head_;
  if (chain == nullptr) return nullptr;
  head_ = tail_ = nullptr;
  waiting_.store(false, std::memory_order_release);
  event_.Reset();
  return chain;
}

