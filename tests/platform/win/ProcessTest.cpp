// Running programs with their output captured, and the time limit.
#include "platform/win/Process.h"

#include <gtest/gtest.h>

using orvo::process::RunAndCapture;

TEST(RunAndCapture, KeepsOutputAndErrorsApartAndBounded) {
  const auto r = RunAndCapture({"sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"}, std::chrono::seconds(20));
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "out\n");
  EXPECT_EQ(r.errors, "err\n");

  // More than the bound: the rest is read (the program is not held up) and
  // dropped.
  const auto big = RunAndCapture({"sh", "-c", "head -c 200000 /dev/zero"}, std::chrono::seconds(20), 1000);
  EXPECT_EQ(big.exitCode, 0);
  EXPECT_EQ(big.output.size(), 1000u);
}

TEST(RunAndCapture, AProgramPastItsTimeLimitIsKilled) {
  const auto r = RunAndCapture({"sh", "-c", "echo early; exec sleep 30"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "early\n");
}

TEST(RunAndCapture, AMissingProgramIsNotStarted) {
  const auto r = RunAndCapture({"/nonexistent/program"}, std::chrono::seconds(5));
  EXPECT_FALSE(r.started);
}
