#include "core/db/LongReads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using orvo::db::LongRead;
using orvo::db::LongReads;

namespace {

// A read under way: a moment asked for is had once it ends, and a read that
// would begin meanwhile waits until the moment ends.
TEST(LongReadsTest, AMomentWaitsForTheReadsUnderWayAndHoldsBackThoseThatWouldBegin) {
  auto& reads = LongReads::Instance();
  std::promise<void> begun;
  std::atomic<bool> letGo{false};
  std::thread reader([&] {
    LongRead turn;
    begun.set_value();
    while (!letGo) std::this_thread::sleep_for(1ms);
  });
  begun.get_future().wait();
  auto asked = std::async(std::launch::async, [&] { return reads.AskMoment(2000ms); });
  EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
  letGo = true;
  EXPECT_TRUE(asked.get());
  reader.join();

  std::atomic<bool> read{false};
  std::thread late([&] {
    LongRead turn;
    read = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(read);
  reads.EndMoment();
  late.join();
  EXPECT_TRUE(read);
}

// A read that outlasts the wait: the moment is not had and ends at once (the
// reads that begin are not held back); a read within a read of the same
// thread takes no turn of its own and never waits for its own thread.
TEST(LongReadsTest, AReadThatOutlastsTheWaitEndsTheMomentAndAReadWithinAReadNeverWaits) {
  auto& reads = LongReads::Instance();
  LongRead outer;
  EXPECT_FALSE(reads.AskMoment(20ms));
  const auto start = std::chrono::steady_clock::now();
  std::thread other([] { LongRead turn; });
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, LongReads::kWaitAtMost);

  std::thread asker([&] {
    EXPECT_FALSE(reads.AskMoment(300ms));
  });
  std::this_thread::sleep_for(20ms);
  const auto inner = std::chrono::steady_clock::now();
  { LongRead nested; }
  EXPECT_LT(std::chrono::steady_clock::now() - inner, 100ms);
  asker.join();
}

}  // namespace
