// The server table, the process entry (real processes from a temporary
// program folder) and the watchdog entry (a fake systemctl).
#include "tools/servermanage/ServerControl.h"

#include "tests/tools/servermanage/ServerManageTestSupport.h"

using namespace servermanage_test;

// The two arrays are read by the same index, so an entry moved in one has to move in the other.
// The service's display name is singular while its program's name ends in "s"; the result messages
// use the program's name.
TEST(ServerTable, ListsTheTwoServersInOrder) {
  EXPECT_STREQ(ServerDisplayNames[0], L"ORVOService");
  EXPECT_STREQ(ServerDisplayNames[1], L"WatchDogService");
  EXPECT_STREQ(ServerProcessNames[0], L"ORVOServices");
  EXPECT_STREQ(ServerProcessNames[1], L"");
}

// Takes one program through start, a refused second start and stop. The steps build on each other,
// so the preconditions of a later step are ASSERTs.
TEST_F(ServerManageTest, StartsAndStopsThisFoldersProgram) {
  InstallFakeServer();
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));

  const ServerActionResult started = StartServerProcess(L"ORVOServices");
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.message, L"ORVOServices started.");
  // Polled rather than read once, so the test does not rely on the new process being visible the
  // moment the start returns.
  ASSERT_TRUE(PumpUntil([] { return IsProcessRunning(L"ORVOServices"); }));
  const std::vector<pid_t> pids = FindServerProcesses(L"ORVOServices");
  ASSERT_EQ(pids.size(), 1u);
  // Its own session, working in the program folder.
  EXPECT_EQ(::getsid(pids[0]), pids[0]);
  // The kernel's cwd link has every symbolic link resolved, so the expected folder must be made
  // canonical too, or the test would fail where /tmp is itself a link.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pids[0]) + "/cwd"), fs::canonical(root_));
  ASSERT_TRUE(WaitReady(root_, pids[0]));

  // A second start is refused while it runs.
  const ServerActionResult again = StartServerProcess(L"ORVOServices");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message, L"ORVOServices is already running.");

  const ServerActionResult stopped = StopServerProcess(L"ORVOServices");
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.message, L"ORVOServices stopped.");
  // No wait here: when the stop returns, the process must already have ceased to count as running.
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
  // The tool reaped it: no zombie is left behind.
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists("/proc/" + std::to_string(pids[0])); }));
}

TEST_F(ServerManageTest, KillsAProgramThatIgnoresTheStopRequest) {
  InstallFakeServer();
  IgnoreTerm(root_);
  ASSERT_TRUE(StartServerProcess(L"ORVOServices").ok);
  ASSERT_TRUE(PumpUntil([] { return IsProcessRunning(L"ORVOServices"); }));
  // Without this wait SIGTERM could arrive before it is ignored; the program would then end at
  // once and the message about killing would not come.
  ASSERT_TRUE(WaitReady(root_, FindServerProcesses(L"ORVOServices").at(0)));

  // A grace of 300 ms is told as "1 s" in the message: whole seconds are shown, and a shorter
  // grace does not appear as 0.
  const ServerActionResult stopped = StopServerProcess(L"ORVOServices", std::chrono::milliseconds(300));
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.message, L"ORVOServices did not stop within 1 s and was killed.");
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
}

TEST_F(ServerManageTest, OtherProgramsOfTheSameNameAreNeitherCountedNorSignalled) {
  // Another installation's ORVOServices, and one whose name differs only in
  // letter case, both running.
  const pid_t elsewhere = StartChild(InstallFakeServer("other/ORVOServices"));
  // This one lies in the program folder itself, so nothing but the letter case tells it from the
  // real name.
  const pid_t lowercase = StartChild(InstallFakeServer("orvoservices"));
  ASSERT_TRUE(WaitReady(root_ / "other", elsewhere));
  ASSERT_TRUE(WaitReady(root_, lowercase));

  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
  EXPECT_TRUE(FindServerProcesses(L"ORVOServices").empty());
  const ServerActionResult stopped = StopServerProcess(L"ORVOServices", std::chrono::milliseconds(100));
  EXPECT_EQ(stopped.message, L"ORVOServices is not running.");
  EXPECT_TRUE(IsAlive(elsewhere));
  EXPECT_TRUE(IsAlive(lowercase));
  // A name with a folder in it never matches.
  EXPECT_FALSE(IsProcessRunning(L"other/ORVOServices"));
}

// The test forks the program itself, so it stays a zombie until the waitpid at the end.
TEST_F(ServerManageTest, AZombieDoesNotCountAsRunning) {
  const pid_t pid = StartChild(InstallFakeServer());
  ASSERT_TRUE(WaitReady(root_, pid));
  // Shows that the program is matched while alive, so that the later "not running" comes from the
  // zombie state and not from a failed match.
  ASSERT_TRUE(IsProcessRunning(L"ORVOServices"));
  ::kill(pid, SIGKILL);
  // Not reaped yet: it lingers as a zombie.
  ASSERT_TRUE(PumpUntil([&] { return !IsAlive(pid) && fs::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
  EXPECT_EQ(StopServerProcess(L"ORVOServices").message, L"ORVOServices is not running.");
  ::waitpid(pid, nullptr, 0);
}

// Nothing is installed in the folder. The system's own text for the error (ENOENT) must reach the
// message.
TEST_F(ServerManageTest, AMissingProgramCannotBeStarted) {
  const ServerActionResult started = StartServerProcess(L"ORVOServices");
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.message, L"ORVOServices could not be started: No such file or directory");
  EXPECT_FALSE(IsProcessRunning(L"ORVOServices"));
}

// The watchdog's states as systemd reports them, and what start and stop
// then do.
TEST_F(ServerManageTest, ReadsTheWatchDogStateFromSystemd) {
  InstallFakeSystemctl();
  struct Case {
    const char* load;
    const char* active;
    int rc;
    DWORD state;
    int request;  // the result of start and of stop
  };
  // The load state counts as well as the active state: a unit not found gives 0, while a masked
  // one is known and reads as stopped. Reloading counts as running, and failed as stopped. A
  // failing systemctl gives 0 even though it printed "active".
  const Case cases[] = {
      {"not-found", "inactive", 0, 0, -1},
      {"loaded", "active", 0, SERVICE_RUNNING, 0},
      {"loaded", "reloading", 0, SERVICE_RUNNING, 0},
      {"loaded", "activating", 0, SERVICE_START_PENDING, 0},
      {"loaded", "deactivating", 0, SERVICE_STOP_PENDING, 0},
      {"loaded", "failed", 0, SERVICE_STOPPED, 0},
      {"loaded", "inactive", 0, SERVICE_STOPPED, 0},
      {"masked", "inactive", 0, SERVICE_STOPPED, 0},
      {"loaded", "active", 1, 0, -1},  // systemctl itself failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.load) + "/" + c.active + " rc " + std::to_string(c.rc));
    // The answer changes between rounds within one test, so a state remembered from an earlier
    // query would fail the next row.
    SetUnit(c.load, c.active, c.rc);
    EXPECT_EQ(QueryWatchDogServiceState(), c.state);
    std::wstring message;
    EXPECT_EQ(StartWatchDogService(&message), c.request);
    EXPECT_FALSE(message.empty());
    // The message pointer may be left out.
    EXPECT_EQ(StopWatchDogService(), c.request);
  }
}

TEST_F(ServerManageTest, DrivesSystemctlWithFixedArguments) {
  InstallFakeSystemctl();
  SetUnit("loaded", "inactive");
  std::wstring message;
  EXPECT_EQ(StartWatchDogService(&message), 0);
  EXPECT_EQ(message, L"WatchDogService: start requested.");
  EXPECT_EQ(StopWatchDogService(&message), 0);
  EXPECT_EQ(message, L"WatchDogService: stop requested.");
  SetUnit("not-found", "inactive");
  EXPECT_EQ(StartWatchDogService(&message), -1);
  EXPECT_EQ(message, L"WatchDogService: the unit ORVOWatchDog.service is not installed, or systemd cannot be asked.");

  // Each request is preceded by a state query, so the two requests and the one turned down make
  // five calls. With --no-block systemctl returns once the job is queued, and with
  // --no-ask-password it does not stop to prompt.
  const std::vector<std::string> expected = {
      kShowCall, "start --no-block --no-ask-password ORVOWatchDog.service",
      kShowCall, "stop --no-block --no-ask-password ORVOWatchDog.service",
      kShowCall,  // not installed: no start request follows
  };
  EXPECT_EQ(SystemctlCalls(), expected);
}

TEST_F(ServerManageTest, SystemdsRefusalIsReported) {
  InstallFakeSystemctl();
  SetUnit("loaded", "inactive");
  // Two lines on purpose: only the first may appear in the message.
  RefuseRequests("Failed to start ORVOWatchDog.service: Interactive authentication required.\nSee system logs.\n");
  std::wstring message;
  // The request was handed over; systemd's answer is told.
  EXPECT_EQ(StartWatchDogService(&message), 0);
  EXPECT_EQ(message,
            L"WatchDogService could not be started: Failed to start ORVOWatchDog.service: Interactive authentication "
            L"required.");
}

TEST_F(ServerManageTest, WithoutSystemctlTheWatchDogIsNotRunning) {
  ::setenv("PATH", (root_ / "no-such-folder").c_str(), 1);
  // The search path names a folder that does not exist. The result is 0, no known state, which
  // differs from SERVICE_STOPPED; TearDown puts the old path back.
  EXPECT_EQ(QueryWatchDogServiceState(), 0u);
  EXPECT_EQ(StartWatchDogService(), -1);
  EXPECT_EQ(StopWatchDogService(), -1);
}
