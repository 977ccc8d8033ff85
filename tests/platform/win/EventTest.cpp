/*
 * Checks both reset modes of the event, its initial state and a wake across threads.
 */
#include "platform/win/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(Event, ManualResetStaysSetAutoResetWakesOnce) {
  orvo::Event manual(true);
  EXPECT_FALSE(manual.Wait(10));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  orvo::Event autoReset(false, true);
  EXPECT_TRUE(autoReset.Wait(0));
  EXPECT_FALSE(autoReset.Wait(0));
}

TEST(Event, WakesAWaiterOnAnotherThread) {
  orvo::Event ev(false);
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = ev.Wait(5000); });
  // Set may run before the waiter waits; the event stays set until then, so either order passes.
  ev.Set();
  waiter.join();
  EXPECT_TRUE(woke);
}
