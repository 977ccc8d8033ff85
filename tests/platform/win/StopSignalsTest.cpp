// The stop signals: blocked before main, a signal that comes before anything
// waits for it (also one that comes before main, while the program's start-up
// code runs) is taken once the waiter runs, also SIGTERM or SIGINT the
// starter ignored; SIGHUP the starter ignored (nohup) stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/win/Process.h"
#include "platform/win/StopSignals.h"

namespace {

TEST(StopSignals, ASignalBeforeTheWaiterIsTakenByIt) {
  const struct {
    const char* name;
    int signal;
    bool ignoredBefore;
    const char* when;  // sent from main, or from start-up code before main
    int exitCode;
  } cases[] = {
      {"SIGTERM", SIGTERM, false, "main", 0},
      {"SIGINT", SIGINT, false, "main", 0},
      {"SIGTERM ignored by the starter", SIGTERM, true, "main", 0},
      {"SIGINT ignored by the starter", SIGINT, true, "main", 0},
      {"SIGHUP", SIGHUP, false, "main", 0},
      {"SIGHUP ignored by the starter: not taken, and the program runs on", SIGHUP, true, "main", 3},
      {"SIGTERM before main", SIGTERM, false, "start-up", 0},
      {"SIGINT before main", SIGINT, false, "start-up", 0},
      {"SIGHUP before main", SIGHUP, false, "start-up", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = orvo::process::RunAndWait(
        {STOP_SIGNALS_PROBE, std::to_string(c.signal), c.ignoredBefore ? "1" : "0", c.when}, std::chrono::seconds(20));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
}

TEST(StopSignals, NamesForTheLog) {
  EXPECT_STREQ(orvo::process::StopSignalName(SIGTERM), "SIGTERM");
  EXPECT_STREQ(orvo::process::StopSignalName(SIGINT), "SIGINT");
  EXPECT_STREQ(orvo::process::StopSignalName(SIGHUP), "SIGHUP");
  EXPECT_STREQ(orvo::process::StopSignalName(SIGUSR1), "signal 10");
}

}  // namespace
