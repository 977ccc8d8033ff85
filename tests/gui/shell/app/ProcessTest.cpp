// The program ORVO as a process, in a program folder of its own: a second
// copy asks the first to come forward and ends with 0; a missing database
// ends the program with 1 and its reason on standard error; a stop signal
// (SIGTERM, SIGINT, SIGHUP) at any moment ends it in order with 0; its files
// are its user's alone; --help ends with 0, a usage error with 2.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/Process.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/app/ProgramProcess.h"
#include "tests/support/StopSignal.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::StopSignalBlocked;
using shell_process::InstallProgram;
using shell_process::ProgramProcess;
using shell_process::ReadAll;

class ProgramProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallProgram(folder_.Root()); }
  // Waits until the log of the folder holds the text.
  bool LogHolds(const std::string& text, int limitMs = 20000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
      if (ReadAll(folder_.Root() / "log" / "ORVO.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Log() { return ReadAll(folder_.Root() / "log" / "ORVO.log"); }
  // Waits until the log holds the text `count` times.
  bool LogHoldsTimes(const std::string& text, int count, int limitMs = 20000) {
    for (int waited = 0; waited < limitMs; waited += 20) {
      if (Count(Log(), text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  orvo::testing::TempProgramFolder folder_{1, /*createDatabase=*/false};
};

TEST_F(ProgramProcessTest, ASecondCopyAsksTheFirstToComeForwardAndEnds) {
  ProgramProcess first(folder_.Root(), "first");
  ASSERT_TRUE(LogHolds("Init successs.")) << ReadAll(folder_.Root() / "first.err");
  ProgramProcess second(folder_.Root(), "second");
  // The copy ends as soon as the first answered (well within 2 s); the
  // bound here only keeps a broken build from hanging the test.
  EXPECT_EQ(second.WaitExit(20000), 0) << second.Stderr();
  EXPECT_TRUE(LogHolds("CheckSingleInstance:Another copy of the program asked for this window."));
  EXPECT_EQ(first.WaitExit(0), -1) << "the first copy still runs";
}

TEST_F(ProgramProcessTest, AMissingDatabaseEndsTheProgramWith1AndSaysWhy) {
  fs::remove_all(folder_.Root() / "DB");
  ProgramProcess program(folder_.Root(), "nodb");
  EXPECT_EQ(program.WaitExit(20000), 1);
  const std::string err = program.Stderr();
  EXPECT_NE(err.find("ORVO: The database "), std::string::npos) << err;
  EXPECT_NE(err.find("DB/ORVO.db could not be opened"), std::string::npos) << err;
}

TEST_F(ProgramProcessTest, AStopSignalAtTheLoginClosesItAndEndsTheProgramInOrder) {
  int round = 0;
  for (const auto& [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    ++round;
    ProgramProcess program(folder_.Root(), name);
    ASSERT_TRUE(LogHoldsTimes("RunDesktopProgram:The login window waits for the operator.", round)) << program.Stderr();
    ::kill(program.Pid(), signal);
    EXPECT_EQ(program.WaitExit(20000), 0) << program.Stderr();
    // In order: the signal, the windows, the threads, link and lock.
    const std::string log = Log();
    const size_t asked = log.rfind(std::string("OnStopSignal:") + name + ": the program ends.");
    const size_t closed = log.find("EndDesktopProgramOnStop:", asked == std::string::npos ? 0 : asked);
    const size_t stopped = log.find("ORVO stopped.", closed == std::string::npos ? 0 : closed);
    ASSERT_NE(asked, std::string::npos) << log;
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_GE(std::atoi(log.c_str() + closed + std::strlen("EndDesktopProgramOnStop:")), 1) << "the login window closed";
  }
  // The lock went with the program: a new copy runs as the only one.
  ProgramProcess next(folder_.Root(), "next");
  EXPECT_TRUE(LogHoldsTimes("RunDesktopProgram:The login window waits for the operator.", round + 1));
}

TEST_F(ProgramProcessTest, AStopSignalAtAnyMomentOfTheStartEndsTheProgramWithZero) {
  // From the first moment the program can take a signal, into the
  // database, the link and the login window; each several times.
  int runs = 0;
  for (int delayMs : {0, 2, 20, 200}) {
    SCOPED_TRACE(delayMs);
    for (int round = 0; round < 3; ++round) {
      ProgramProcess program(folder_.Root(), "early");
      while (!StopSignalBlocked(program.Pid())) {
        ASSERT_EQ(program.WaitExit(0), -1) << "ended before it could take a signal: " << program.Stderr();
      }
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(program.Pid(), SIGTERM);
      EXPECT_EQ(program.WaitExit(20000), 0) << "round " << round << ": " << program.Stderr();
      ++runs;
    }
  }
  EXPECT_EQ(Count(Log(), "OnStopSignal:SIGTERM: the program ends."), runs);
  EXPECT_EQ(Count(Log(), "ORVO stopped."), runs);
}

TEST_F(ProgramProcessTest, TheDatabaseItsJournalAndTheLogAreTheUsersAloneAlsoWhenLeftReadableBefore) {
  // As an older release left the folder: readable to everyone.
  const fs::path root = folder_.Root();
  fs::create_directories(root / "log");
  std::ofstream(root / "log" / "ORVO.log") << "an earlier run\n";
  fs::create_directories(root / "DownLoad" / "Avatar");
  std::ofstream(root / "DownLoad" / "Avatar" / "a1.jpg") << "photo";
  for (const char* path : {"DB", "log", "DownLoad", "DownLoad/Avatar"}) ::chmod((root / path).c_str(), 0755);
  for (const char* path : {"DB/ORVO.db", "log/ORVO.log", "DownLoad/Avatar/a1.jpg"}) ::chmod((root / path).c_str(), 0644);

  ProgramProcess program(root, "modes");
  ASSERT_TRUE(LogHolds("Init successs.")) << ReadAll(root / "modes.err");
  auto mode = [&](const char* path) {
    struct stat st {};
    return ::stat((root / path).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
  };
  for (const char* folder : {"DB", "log", "DownLoad", "DownLoad/Avatar"}) EXPECT_EQ(mode(folder), 0700u) << folder;
  for (const char* file : {"DB/ORVO.db", "DB/ORVO.db-wal", "DB/ORVO.db-shm", "log/ORVO.log", "DownLoad/Avatar/a1.jpg"})
    EXPECT_EQ(mode(file), 0600u) << file;
}

TEST(ProgramArguments, HelpShowsTheUsageAndEndsWellAUsageErrorEndsWithTwo) {
  // A copy in a folder of its own: should a run get past its arguments, it
  // starts there, never in the build's program folder.
  const orvo::testing::TempProgramFolder folder{1, /*createDatabase=*/false};
  InstallProgram(folder.Root());
  const std::string program = (folder.Root() / "ORVO").string();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    bool usageOnStandardOutput;  // else on standard error
  } cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--no-such-option"}, 2, false},
      {{"--link-port"}, 2, false},  // the port is missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto run = orvo::process::RunAndCapture(argv, std::chrono::seconds(60));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    const std::string& usage = c.usageOnStandardOutput ? run.output : run.errors;
    EXPECT_NE(usage.find("usage: "), std::string::npos) << usage;
    EXPECT_NE(usage.find("--link-port N"), std::string::npos) << usage;
    EXPECT_EQ((c.usageOnStandardOutput ? run.errors : run.output).find("usage: "), std::string::npos);
  }
  // A bad port says which.
  const auto run = orvo::process::RunAndCapture({program, "--link-port", "70000"}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("bad port: 70000"), std::string::npos) << run.errors;
}

}  // namespace
