#pragma once
// Waits until a condition holds while running the calling thread's window
// messages, for window tests whose results come from worker threads.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/duilib/testing/UITestDriver.h"

// True once done() holds; false after 20 s without it.
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    orvo::ui::testing::PumpMessages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
