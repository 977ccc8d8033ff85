/*
 * Checks that one holder at a time owns a name, both between locks of one process and between two
 * processes. Acquire answers kOnly to the holder and kOther to a later asker, and each refused
 * request runs the callback the holder gave. The callbacks may run a little after Acquire returns,
 * so they count in atomics that WaitFor polls. Release, or the death of the holding process, frees
 * the name.
 */
#include "platform/win/SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using orvo::process::CInstanceLock;
using orvo::process::InstanceState;

// A name of this test run only (other runs share the machine).
std::string TestName(const char* tag) { return std::string("orvo-test-") + std::to_string(::getpid()) + "-" + tag; }

// Waits up to about 5 seconds (500 times 10 ms). A count that has already passed the expected one
// fails, after the full wait.
bool WaitFor(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value.load() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return value.load() == expected;
}

TEST(SingleInstance, SecondCopyAsksTheFirstToComeForwardUntilItLetsGo) {
  const std::string name = TestName("raise");
  // Declared before the lock whose callback refers to it, so it is destroyed after that lock.
  std::atomic<int> raised{0};
  CInstanceLock first;
  ASSERT_EQ(first.Acquire(name, [&] { ++raised; }), InstanceState::kOnly);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(first.Acquire(name, nullptr), InstanceState::kOnly) << "asking again while holding changes nothing";

  std::atomic<int> secondRaised{0};
  CInstanceLock second;
  EXPECT_EQ(second.Acquire(name, [&] { ++secondRaised; }), InstanceState::kOther);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_EQ(second.Acquire(name, nullptr), InstanceState::kOther);
  // Both refused requests of the second lock count, also the one that brought no callback.
  EXPECT_TRUE(WaitFor(raised, 2));

  first.Release();
  first.Release();  // harmless twice
  EXPECT_EQ(second.Acquire(name, [&] { ++secondRaised; }), InstanceState::kOnly);
  // The callbacks given with refused requests are not run for the second lock's own requests.
  EXPECT_EQ(secondRaised.load(), 0);
  EXPECT_EQ(first.Acquire(name, nullptr), InstanceState::kOther);
  EXPECT_TRUE(WaitFor(secondRaised, 1));
}

TEST(SingleInstance, NamesOfOtherProgramsDoNotMeet) {
  CInstanceLock a, b;
  EXPECT_EQ(a.Acquire(TestName("a"), nullptr), InstanceState::kOnly);
  EXPECT_EQ(b.Acquire(TestName("b"), nullptr), InstanceState::kOnly);
  EXPECT_EQ(CInstanceLock::SocketName("ORVO"), "ORVO." + std::to_string(::geteuid()));
}

TEST(SingleInstance, AKilledHolderLeavesNothingBehind) {
  const std::string name = TestName("killed");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child stops here until it is killed, so the lock's destructor does not run and only the
    // system can free the name.
    CInstanceLock lock;
    const char state = lock.Acquire(name, nullptr) == InstanceState::kOnly ? '1' : '0';
    (void)!::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  char state = 0;
  // Blocks until the child has tried for the lock, so the parent cannot get there first.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, '1');
  CInstanceLock lock;
  EXPECT_EQ(lock.Acquire(name, nullptr), InstanceState::kOther);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child has been waited for by now, so the system has closed all it held.
  EXPECT_EQ(lock.Acquire(name, nullptr), InstanceState::kOnly);
}

}  // namespace
