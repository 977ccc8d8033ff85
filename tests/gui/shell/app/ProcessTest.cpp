// The program ORVO as a process, in a program folder of its own: a second
// copy asks the first to come forward and ends with 0; a missing database
// ends the program with 1 and its reason on standard error; a stop signal
// (SIGTERM, SIGINT, SIGHUP) at any moment ends it in order with 0, also one
// that already waits as main is entered; its log lines go out from the
// first of its two log ports;
// its files are its user's alone; --help ends with 0, a usage error with 2
// and names what it rejects.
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
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win/Process.h"
#include "platform/win/Profile.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/app/ProgramProcess.h"
#include "tests/support/LogChannelPorts.h"
#include "tests/support/LogListener.h"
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
  // From the first moment the program can take a signal (one that already
  // waits as main is entered, one sent once the program blocked them), into
  // the database, the link and the login window; each several times.
  constexpr int kWaitingAtMain = -1;
  int runs = 0;
  for (int delayMs : {kWaitingAtMain, 0, 2, 20, 200}) {
    SCOPED_TRACE(delayMs == kWaitingAtMain ? "waiting as main is entered" : std::to_string(delayMs) + " ms");
    for (int round = 0; round < 3; ++round) {
      ProgramProcess program(folder_.Root(), "early", delayMs == kWaitingAtMain ? SIGTERM : 0);
      if (delayMs != kWaitingAtMain) {
        while (!StopSignalBlocked(program.Pid())) {
          ASSERT_EQ(program.WaitExit(0), -1) << "ended before it could take a signal: " << program.Stderr();
        }
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(program.Pid(), SIGTERM);
      }
      EXPECT_EQ(program.WaitExit(20000), 0) << "round " << round << ": " << program.Stderr();
      ++runs;
    }
  }
  EXPECT_EQ(Count(Log(), "OnStopSignal:SIGTERM: the program ends."), runs);
  EXPECT_EQ(Count(Log(), "ORVO stopped."), runs);
}

TEST_F(ProgramProcessTest, ItsLogLinesGoOutFromTheFirstOfItsTwoLogPorts) {
  // The first start of a folder logs early (it makes the folder its user's
  // alone), a later one logs nothing before the start-up opened the second
  // socket.
  for (const char* run : {"the first start", "a later start"}) {
    SCOPED_TRACE(run);
    Listener viewer;  // one for each run: no line of the run before
    ASSERT_TRUE(orvo::profile::WriteString((folder_.Root() / "config" / "SystemSetting.ini").wstring(),
                                           L"LOG_CHANNEL", L"TargetPort", std::to_wstring(viewer.port())));
    ProgramProcess program(folder_.Root(), "ports");
    ASSERT_TRUE(LogHoldsTimes("RunDesktopProgram:The login window waits for the operator.",
                              std::string(run) == "the first start" ? 1 : 2))
        << program.Stderr();
    // Both sockets are open by now.
    orvo::test::ExpectLinesFromTheFirstLogPort(viewer, program.Pid());
    ::kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitExit(20000), 0) << program.Stderr();
  }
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

TEST(ProgramArguments, HelpShowsTheUsageAndEndsWellAUsageErrorNamesWhatItRejectsAndEndsWithTwo) {
  // A copy in a folder of its own: should a run get past its arguments, it
  // starts there, never in the build's program folder.
  const orvo::testing::TempProgramFolder folder{1, /*createDatabase=*/false};
  InstallProgram(folder.Root());
  const std::string program = (folder.Root() / "ORVO").string();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* rejected;  // the line above the usage on standard error; "" for the help
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--no-such-option"}, 2, "ORVO: unknown option '--no-such-option'"},
      {{"--link-port", "8501", "-platform"}, 2, "ORVO: unknown option '-platform'"},
      {{"stray"}, 2, "ORVO: unexpected argument 'stray'"},
      {{"--link-port"}, 2, "ORVO: option '--link-port' needs a value"},
      {{"--link-port", "70000"}, 2, "ORVO: bad value '70000' for option '--link-port' (1 to 65535)"},
      {{"--link-port", "0"}, 2, "ORVO: bad value '0' for option '--link-port' (1 to 65535)"},
      {{"--link-port", "port"}, 2, "ORVO: bad value 'port' for option '--link-port' (1 to 65535)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(argv.back());
    const auto run = orvo::process::RunAndCapture(argv, std::chrono::seconds(60));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.output.rfind("usage: ", 0), 0u) << run.output;
      EXPECT_NE(run.output.find("--link-port N"), std::string::npos) << run.output;
      EXPECT_EQ(run.errors, "");
    } else {
      // The line that names it, then the usage; nothing on standard output.
      EXPECT_EQ(run.errors.rfind(std::string(c.rejected) + "\nusage: ", 0), 0u) << run.errors;
      EXPECT_NE(run.errors.find("--link-port N"), std::string::npos) << run.errors;
      EXPECT_EQ(run.output, "");
    }
  }
}

}  // namespace
