#pragma once
// The frames a trusted device's connection holds, cut, while it cannot hand
// them on yet, and the one count of what they take.
//
// Each held frame is charged its bytes, its record here and its bytes'
// block (kHeldFrameCharge), and what the events sink keeps for it beside its
// bytes (an event's passage, which shares them). CHeldRoom keeps that charge:
// what each connection holds, what all hold together and how many hold any;
// every change of what is held goes through it, which keeps the connection's
// count and the total alike. Which frame is held, and when a connection
// stops taking in, is decided by its owner (CStreamSocket::Decide) against
// these counts; a bound is passed by one frame's charge at most.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"

// What a held frame takes beside its bytes and what the sink keeps: its
// record, its bytes' block (reference counts and vector) and an allocator's
// header for the block and for the bytes.
constexpr size_t kHeldFrameCharge = 112;

// A frame cut from a trusted device's connection that could not be handed
// on yet: the tick of its cut (DeviceMsgNode::received), its bytes (shared
// with the sink that keeps them too) and what it is charged.
struct HeldFrame {
  uint64_t received = 0;
  SharedFrameBytes bytes;
  size_t charge = 0;
};

static_assert(sizeof(HeldFrame) + 16 + sizeof(std::vector<uint8_t>) + 2 * 16 <= kHeldFrameCharge,
              "a held frame takes more than it is charged");

// One connection's held frames, in the order they were cut.
class CHeldFrames {
 public:
  bool Empty() const { return frames_.empty(); }
  size_t Count() const { return frames_.size(); }
  size_t Bytes() const { return bytes_; }
  const HeldFrame& Front() const { return frames_.front(); }
  auto begin() const { return frames_.begin(); }
  auto end() const { return frames_.end(); }
  void Swap(CHeldFrames& other) noexcept {
    frames_.swap(other.frames_);
    std::swap(bytes_, other.bytes_);
  }

 private:
  friend class CHeldRoom;
  std::deque<HeldFrame> frames_;
  size_t bytes_ = 0;
};

class CHeldRoom {
 public:
  CHeldRoom(size_t perConnection, size_t total) : perConnection_(perConnection), total_(total) {}
  CHeldRoom(const CHeldRoom&) = delete;
  CHeldRoom& operator=(const CHeldRoom&) = delete;

  void SetLimits(size_t perConnection, size_t total) {
    perConnection_ = perConnection;
    total_ = total;
  }
  // What one connection may hold while another program holds the database
  // (beyond, its frames are dropped), and what all connections may hold
  // together (the memory the held frames may take).
  size_t PerConnection() const { return perConnection_; }
  size_t TotalBound() const { return total_; }

  // What a frame of that length is charged, with what the sink keeps for it.
  static size_t Charge(size_t frameLength, size_t kept) { return frameLength + kHeldFrameCharge + kept; }

  // True when all connections together hold their bound.
  bool AllFull() const { return held_.load(std::memory_order_relaxed) >= total_; }

  // Holds a frame behind the connection's others.
  void Hold(CHeldFrames& frames, uint64_t received, SharedFrameBytes bytes, size_t charge) {
    if (frames.bytes_ == 0) ++holders_;
    frames.frames_.push_back({received, std::move(bytes), charge});
    frames.bytes_ += charge;
    held_ += charge;
  }
  // Takes the connection's first held frame out.
  HeldFrame TakeFront(CHeldFrames& frames) {
    HeldFrame frame = std::move(frames.frames_.front());
    frames.frames_.pop_front();
    frames.bytes_ -= frame.charge;
    held_ -= frame.charge;
    if (frames.bytes_ == 0) --holders_;
    return frame;
  }
  // Lets go of everything the connection holds: its frames are the
  // caller's to drop.
  std::deque<HeldFrame> Release(CHeldFrames& frames) {
    if (frames.bytes_ != 0) --holders_;
    held_ -= frames.bytes_;
    frames.bytes_ = 0;
    std::deque<HeldFrame> out;
    out.swap(frames.frames_);
    return out;
  }

  // The bytes held now, of all connections, and how many connections hold
  // some.
  size_t Total() const { return held_.load(std::memory_order_relaxed); }
  size_t Holders() const { return holders_.load(std::memory_order_relaxed); }

 private:
  size_t perConnection_;
  size_t total_;
  std::atomic<size_t> held_{0};
  std::atomic<size_t> holders_{0};
};
