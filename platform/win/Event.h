#pragma once
// Manual- and auto-reset events, as the programs' work queues and waits use
// them: Set wakes waiters; a manual-reset event stays set until Reset, an
// auto-reset event wakes one waiter and clears itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvo {

class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false) : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> g(m_);
      set_ = true;
    }
    if (manual_) {
      cv_.notify_all();
    } else {
      cv_.notify_one();
    }
  }

  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
  }

  bool IsSet() {
    std::lock_guard<std::mutex> g(m_);
    return set_;
  }

  // True when the event was set within the time; kInfinite waits forever.
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
  bool Wait(uint32_t timeoutMs = kInfinite) {
    std::unique_lock<std::mutex> lk(m_);
    if (timeoutMs == kInfinite) {
      cv_.wait(lk, [this] { return set_; });
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) {
      return false;
    }
    if (!manual_) set_ = false;
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};

}  // namespace orvo
