// Starting programs detached and stopping them by their executable path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace fs = std::filesystem;
using namespace orvo::process;

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    SleepMs(10);
  }
  return true;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  long ppid = -1;
  long session = -1;
};
ProcStat StatOf(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProcStat st;
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return st;
  char state = 0;
  long pgrp = 0;
  std::sscanf(all.c_str() + close + 2, "%c %ld %ld %ld", &state, &st.ppid, &pgrp, &st.session);
  return st;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvo_process_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // A program of its own path, as the background program is found by its
    // path: a copy of the shell.
    program_ = dir_ / "ORVOServices";
    fs::copy_file("/bin/sh", program_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    StopProgramsByPath(program_.wstring(), std::chrono::milliseconds(200));
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path program_;
};

}  // namespace

TEST_F(ProcessTest, DetachedProgramRunsInItsOwnSessionAndIsNoChildOfOurs) {
  const fs::path pidFile = dir_ / "pid";
  // $$ is the program itself; it records its pid and stays until stopped.
  ASSERT_TRUE(StartDetached({program_.string(), "-c", "echo $$ > \"$0\"; exec sleep 30", pidFile.string()}));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }));
  const long pid = std::stol(ReadFile(pidFile));
  // exec replaced the shell by sleep; the process keeps its place.
  const ProcStat st = StatOf(pid);
  EXPECT_EQ(st.session, pid);
  EXPECT_NE(st.ppid, static_cast<long>(::getpid()));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(ProcessTest, NothingOfOursIsInheritedButTheStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  const fs::path out = dir_ / "fds";
  const std::string script = "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo leaked; else echo clean; fi > \"$0\"";
  ASSERT_TRUE(StartDetached({program_.string(), "-c", script, out.string()}, dir_.string()));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(out).empty(); }));
  EXPECT_EQ(ReadFile(out), "clean");
  ::close(leaked);
}

TEST_F(ProcessTest, StartFailuresAreReported) {
  EXPECT_FALSE(StartDetached({}));
  std::string reason;
  EXPECT_FALSE(StartDetached({(dir_ / "missing").string()}, {}, true, &reason));
  EXPECT_EQ(reason, "No such file or directory");
  const fs::path plain = dir_ / "plain.txt";
  std::ofstream(plain) << "not a program";
  EXPECT_FALSE(StartDetached({plain.string()}));
  EXPECT_FALSE(StartDetached({program_.string(), "-c", "exit 0"}, (dir_ / "no_such_folder").string()));
  EXPECT_TRUE(StartDetached({"true"}));  // found on PATH
}

TEST_F(ProcessTest, StopEndsExactlyThatExecutableAndKillsWhatIgnoresTerm) {
  // The same program name at another path is left alone.
  fs::create_directories(dir_ / "other");
  const fs::path other = dir_ / "other" / "ORVOServices";
  fs::copy_file("/bin/sh", other);
  // The shells wait on a FIFO nobody writes to: they never fork (a shell
  // that ran `sleep` would show one more process of its executable in the
  // moment between fork and exec).
  const fs::path fifo = dir_ / "never";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string wait = "exec 3<>\"$0\"; read -r line <&3";
  ASSERT_TRUE(StartDetached({other.string(), "-c", wait, fifo.string()}));
  ASSERT_TRUE(StartDetached({program_.string(), "-c", wait, fifo.string()}));
  // This one ignores SIGTERM.
  ASSERT_TRUE(StartDetached({program_.string(), "-c", "trap '' TERM; " + wait, fifo.string()}));
  ASSERT_TRUE(WaitFor([&] { return IsProgramRunning(program_.wstring()) && IsProgramRunning(other.wstring()); }));

  EXPECT_EQ(StopProgramsByPath(program_.wstring(), std::chrono::milliseconds(300)), 2);
  EXPECT_FALSE(IsProgramRunning(program_.wstring()));
  EXPECT_EQ(StopProgramsByPath(program_.wstring(), std::chrono::milliseconds(300)), 0);
  EXPECT_TRUE(IsProgramRunning(other.wstring()));
  EXPECT_EQ(StopProgramsByPath(other.wstring(), std::chrono::milliseconds(1000)), 1);
}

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

TEST(RunAndCapture, AProgramStartsWithTheStopSignalsAndSigpipeAsUsual) {
  // This thread blocks the stop signals and ignores SIGPIPE, as the
  // programs do; what it starts must not inherit that.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  const auto r = RunAndCapture({"sh", "-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"}, std::chrono::seconds(20));
  std::signal(SIGPIPE, oldPipe);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const size_t blocked = r.output.find("SigBlk:");
  const size_t ignored = r.output.find("SigIgn:");
  ASSERT_NE(blocked, std::string::npos);
  ASSERT_NE(ignored, std::string::npos);
  EXPECT_EQ(std::stoull(r.output.substr(blocked + 7), nullptr, 16), 0u) << r.output;
  EXPECT_EQ(std::stoull(r.output.substr(ignored + 7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}
