// ORVOServices as a process, from a temporary program folder: a stop signal
// at any moment of its start-up, from the first moment the program can take
// one, ends it in order with 0 and says so in its log; its log names the TCP
// port it listens on, also one it chose; its log lines go out from the
// first of its two log ports; a run without the window maps no Qt library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "platform/win/Profile.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/support/LogChannelPorts.h"
#include "tests/support/LogListener.h"
#include "tests/support/StopSignal.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::StopSignalBlocked;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The exit code (128 + signal when a signal ended it), or -1 when it still
// ran after limitMs (it is then killed).
int WaitExit(pid_t pid, int limitMs) {
  int status = 0;
  for (int waited = 0; waited <= limitMs; waited += 5) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class ServiceStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices", folder_.Root() / "ORVOServices");
  }
  // Starts ORVOServices of the folder on free ports, its output discarded;
  // with pendingSignal, that signal already waits (blocked) as the program
  // starts, and so as its main is entered.
  pid_t Start(int pendingSignal = 0) {
    const std::string exe = (folder_.Root() / "ORVOServices").string();
    const std::string tcp = std::to_string(FreePort());
    const std::string multicast = std::to_string(FreePort(SOCK_DGRAM));
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      orvo::test::MakeSignalPending(pendingSignal);
      ::execl(exe.c_str(), exe.c_str(), "--tcp-port", tcp.c_str(), "--multicast-port", multicast.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  std::string Log() const { return ReadAll(folder_.Root() / "log" / "ORVOServices.log"); }

  ProgramFolder folder_;
};

TEST_F(ServiceStopTest, AStopSignalAtAnyMomentOfTheStartEndsItInOrderWithZero) {
  // From the first moment on (a signal that already waits as main is
  // entered, one sent once the program blocked them), into the database
  // wait, the opening of the sockets and the running service; each several
  // times.
  constexpr int kWaitingAtMain = -1;
  const struct {
    const char* name;
    bool databaseReady;
    int signal;
    int delayUs;
  } cases[] = {
      {"waiting as main is entered", true, SIGTERM, kWaitingAtMain},
      {"waiting as main is entered, Ctrl+C", true, SIGINT, kWaitingAtMain},
      {"at once", true, SIGTERM, 0},         {"at once, Ctrl+C", true, SIGINT, 0},
      {"0.2 ms", true, SIGTERM, 200},        {"1 ms", true, SIGTERM, 1000},
      {"5 ms", true, SIGTERM, 5000},         {"20 ms", true, SIGINT, 20000},
      {"100 ms", true, SIGTERM, 100000},     {"waiting for the database", false, SIGTERM, 50000},
      {"at once, hang-up", true, SIGHUP, 0}, {"5 ms, hang-up", true, SIGHUP, 5000},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.WriteSettings(c.databaseReady ? "1" : "2", "1", "127.0.0.1");
    for (int round = 0; round < 4; ++round) {
      const pid_t pid = Start(c.delayUs == kWaitingAtMain ? c.signal : 0);
      ASSERT_GT(pid, 0);
      if (c.delayUs != kWaitingAtMain) {
        while (!StopSignalBlocked(pid)) {
          int status = 0;
          ASSERT_NE(::waitpid(pid, &status, WNOHANG), pid) << "ended before it could take a signal";
        }
        if (c.delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(c.delayUs));
        ::kill(pid, c.signal);
      }
      EXPECT_EQ(WaitExit(pid, 20000), 0) << "round " << round;
      ++runs;
    }
  }
  const std::string log = Log();
  EXPECT_EQ(Count(log, ": the program stops."), runs) << log;
  EXPECT_EQ(Count(log, "OnStopSignal:SIGINT: the program stops."), 12) << log;
  EXPECT_EQ(Count(log, "OnStopSignal:SIGHUP: the program stops."), 8) << log;
  EXPECT_EQ(Count(log, "StopService:ORVOServices stopped."), runs) << log;
}

TEST_F(ServiceStopTest, TheLogNamesTheTcpPortItListensOnAlsoOneItChose) {
  const int fixed = FreePort();
  for (const int asked : {0, fixed}) {
    SCOPED_TRACE("--tcp-port " + std::to_string(asked));
    const char* said = "StartService:Listening on TCP port ";
    int port = 0;
    {
      ServiceProcess service(folder_, asked, FreePort(SOCK_DGRAM));
      ASSERT_TRUE(service.WaitForLine(said, orvo::test::ServiceWaitMs(30000))) << service.Output();
      const std::string output = service.Output();
      const size_t at = output.find(said);
      EXPECT_LT(output.find("Initializing succeeded."), at) << output;
      port = std::atoi(output.c_str() + at + std::strlen(said));
      EXPECT_EQ(service.CountLines(said), 1) << output;
      if (asked != 0) {
        EXPECT_EQ(port, asked);
      }
      // The port named is the one that takes connections.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port));
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << port;
      ::close(fd);
      EXPECT_EQ(service.Terminate(), 0);
    }
    EXPECT_GT(port, 0);
    // The log file has the line as --print showed it.
    EXPECT_NE(Log().find(said + std::to_string(port) + " "), std::string::npos) << Log();
  }
}

TEST_F(ServiceStopTest, ItsLogLinesGoOutFromTheFirstOfItsTwoLogPorts) {
  // The first start of a folder may log early (it makes the folder its
  // user's alone), a later one logs nothing before the start-up opened the
  // second socket.
  for (const char* run : {"the first start", "a later start"}) {
    SCOPED_TRACE(run);
    Listener viewer;  // one for each run: no line of the run before
    ASSERT_TRUE(orvo::profile::WriteString((folder_.Root() / "config" / "SystemSetting.ini").wstring(),
                                           L"LOG_CHANNEL", L"TargetPort", std::to_wstring(viewer.port())));
    ServiceProcess service(folder_, FreePort(), FreePort(SOCK_DGRAM));
    ASSERT_TRUE(service.WaitForLine("Initializing succeeded.", orvo::test::ServiceWaitMs(30000))) << service.Output();
    // Both sockets are open by now.
    orvo::test::ExpectLinesFromTheFirstLogPort(viewer, service.Pid());
    EXPECT_EQ(service.Terminate(), 0);
  }
}

TEST_F(ServiceStopTest, WithoutTheWindowNoQtLibraryIsLinkedOrMapped) {
  const auto ldd = orvo::process::RunAndCapture({"ldd", (folder_.Root() / "ORVOServices").string()},
                                                std::chrono::seconds(30));
  ASSERT_EQ(ldd.exitCode, 0) << ldd.errors;
  EXPECT_NE(ldd.output.find("libsqlite3"), std::string::npos) << ldd.output;
  EXPECT_EQ(ldd.output.find("libQt"), std::string::npos) << ldd.output;

  ServiceProcess service(folder_, FreePort(), FreePort(SOCK_DGRAM));
  ASSERT_TRUE(service.WaitForLine("Initializing succeeded.", 30000)) << service.Output();
  const std::string maps = ReadAll("/proc/" + std::to_string(service.Pid()) + "/maps");
  EXPECT_NE(maps.find("libsqlite3"), std::string::npos);
  EXPECT_EQ(maps.find("libQt"), std::string::npos);
  EXPECT_EQ(maps.find("libORVOServicesWindow"), std::string::npos);
  EXPECT_EQ(service.Terminate(), 0);
}

TEST(ServiceArguments, HelpListsEveryOptionAndEndsWellAUsageErrorNamesWhatItRejectsAndEndsWithTwo) {
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* rejected;  // the line above the usage on standard error; "" for the help
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--no-such-option"}, 2, "ORVOServices: unknown option '--no-such-option'"},
      {{"--print", "-x"}, 2, "ORVOServices: unknown option '-x'"},
      {{"stray"}, 2, "ORVOServices: unexpected argument 'stray'"},
      {{"--tcp-port"}, 2, "ORVOServices: option '--tcp-port' needs a value"},
      {{"--print", "--log-period-ms"}, 2, "ORVOServices: option '--log-period-ms' needs a value"},
      {{"--tcp-port", "70000"}, 2, "ORVOServices: bad value '70000' for option '--tcp-port' (0 to 65535)"},
      {{"--multicast-port", "port"}, 2, "ORVOServices: bad value 'port' for option '--multicast-port' (0 to 65535)"},
      {{"--tick-ms", "0"}, 2, "ORVOServices: bad value '0' for option '--tick-ms' (1 to 1000)"},
      {{"--tick-ms", "1001"}, 2, "ORVOServices: bad value '1001' for option '--tick-ms' (1 to 1000)"},
      {{"--log-period-ms", "-1"}, 2, "ORVOServices: bad value '-1' for option '--log-period-ms' (0 to 3600000)"},
  };
  // A copy in a folder of its own: should a run get past its arguments, it
  // starts there, never in the build's program folder.
  const ProgramFolder folder;
  const std::string program = (folder.Root() / "ORVOServices").string();
  fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices", program);
  for (const auto& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(argv.back());
    const auto run = orvo::process::RunAndCapture(argv, std::chrono::seconds(60));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
    if (c.exitCode == 0) {
      for (const char* option : {"--print", "--window", "--tcp-port N", "--multicast-port N", "--tick-ms N",
                                 "--log-period-ms N", "--help"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
      }
      EXPECT_EQ(run.errors, "");
    } else {
      // The line that names it, then the usage; nothing on standard output.
      EXPECT_EQ(run.errors.rfind(std::string(c.rejected) + "\nusage: ", 0), 0u) << run.errors;
      EXPECT_NE(run.errors.find("--tcp-port N"), std::string::npos) << run.errors;
      EXPECT_EQ(run.output, "");
    }
  }
}

}  // namespace
