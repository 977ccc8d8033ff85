#pragma once
// One order for what the service receives and what it answers: every read
// that brings a connection's bytes, every frame cut from them and every
// answer handed to a socket takes the next tick. A tick of one is before a
// tick of another exactly when it was taken first, whichever threads took
// them, so "the device sent something after this answer was handed to its
// socket" is a comparison of two ticks.
#include <atomic>
#include <cstdint>

namespace svc {

inline uint64_t NextReceiptTick() {
  static std::atomic<uint64_t> ticks{0};
  return ticks.fetch_add(1, std::memory_order_seq_cst) + 1;
}

}  // namespace svc
