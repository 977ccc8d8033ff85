// scripts/lib/start-programs (what scripts/run starts the programs with) on
// a program folder of its own, in a private network namespace (the
// background program opens its usual ports there): however the run ends, by
// a signal to the script, Ctrl+C in its terminal, a closed terminal's
// SIGHUP or the end of ORVO, both programs end in order and none is left
// running, and the script's exit code tells the cause alone (also when it
// was started with SIGINT ignored, as a command run in the background of
// another script is). An ORVOServices that ran before is left running, and
// the script says that it stops ORVO only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Process.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/app/ProgramProcess.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The processes that run an executable of the folder.
std::vector<pid_t> ProgramsOf(const fs::path& folder) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.parent_path() == folder) out.push_back(std::stoi(name));
  }
  return out;
}

// Whether a private network namespace can be made here (root, or a system
// that lets this user make one).
bool CanMakeNetworkNamespace() {
  const auto r = orvo::process::RunAndCapture({"unshare", "-n", "true"}, std::chrono::seconds(10));
  return r.started && r.exitCode == 0;
}

class StartProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMakeNetworkNamespace()) GTEST_SKIP() << "no private network namespace can be made here (unshare -n)";
    root_ = fs::canonical(folder_.Root());
    shell_process::InstallProgram(root_, {"ORVO", "ORVOServices"});
  }
  void TearDown() override {
    if (script_ > 0) {
      ::kill(-script_, SIGKILL);
      ::waitpid(script_, nullptr, 0);
    }
    for (pid_t p : ProgramsOf(root_)) ::kill(p, SIGKILL);
  }

  // The script in a process group of its own, as a terminal's job, with no
  // display (SIGINT ignored when asked); its output goes to a file of the
  // folder.
  void Start(bool sigintIgnored = false) {
    const std::string out = (root_ / "run.out").string();
    const std::string command = "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec " +
                                std::string(ORVO_START_PROGRAMS) + " " + root_.string();
    script_ = ::fork();
    if (script_ == 0) {
      ::setpgid(0, 0);
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
      if (sigintIgnored) ::signal(SIGINT, SIG_IGN);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(out.c_str(), "a", stderr)) ::_exit(127);
      ::execlp("unshare", "unshare", "-n", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(script_, script_);
  }
  // ORVOServices of the folder started before the script, as from another
  // terminal: in a process group and a private network namespace of its own.
  pid_t StartServiceBefore() {
    const std::string command = "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec " +
                                (root_ / "ORVOServices").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) ::_exit(127);
      ::execlp("unshare", "unshare", "-n", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    return pid;
  }
  // The script's exit code once it ended (waits up to limitMs; -1 when it
  // still runs).
  int WaitScript(int limitMs) {
    int status = 0;
    for (int waited = 0; waited <= limitMs; waited += 20) {
      if (::waitpid(script_, &status, WNOHANG) == script_) {
        script_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  bool LogHolds(const char* program, const std::string& text, int limitMs = 30000) {
    for (int waited = 0;; waited += 20) {
      if (ReadAll(root_ / "log" / (std::string(program) + ".log")).find(text) != std::string::npos) return true;
      if (waited >= limitMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Output() const { return ReadAll(root_ / "run.out"); }
  pid_t OrvoPid() {
    for (pid_t p : ProgramsOf(root_)) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).filename() == "ORVO") return p;
    }
    return 0;
  }

  orvo::testing::TempProgramFolder folder_{1, /*createDatabase=*/false};
  fs::path root_;
  pid_t script_ = 0;
};

TEST_F(StartProgramsTest, HoweverTheRunEndsBothProgramsEndInOrder) {
  // The script stops both with SIGTERM (a signal to the whole group, as
  // Ctrl+C in a terminal sends SIGINT, may reach them first); ORVO ends on
  // its own here after a SIGTERM of the test to it alone.
  enum class To { Script, Group, Orvo };
  const struct {
    const char* name;
    To to;
    int signal;
    bool sigintIgnored;
    int scriptExit;
  } cases[] = {
      {"kill <script pid>", To::Script, SIGTERM, false, 143},
      {"SIGTERM to the whole group", To::Group, SIGTERM, false, 143},
      {"kill -INT <script pid>", To::Script, SIGINT, false, 130},
      {"Ctrl+C in its terminal", To::Group, SIGINT, false, 130},
      {"Ctrl+C, the script started with SIGINT ignored", To::Group, SIGINT, true, 130},
      {"kill -INT <script pid>, the script started with SIGINT ignored", To::Script, SIGINT, true, 130},
      {"SIGHUP to the script", To::Script, SIGHUP, false, 129},
      {"SIGHUP to the whole group, as a closed terminal sends it", To::Group, SIGHUP, false, 129},
      {"ORVO ends", To::Orvo, SIGTERM, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "log");
    Start(c.sigintIgnored);
    ASSERT_TRUE(LogHolds("ORVO", "RunDesktopProgram:The login window waits for the operator.")) << Output();
    ASSERT_TRUE(LogHolds("ORVOServices", "Initializing succeeded.")) << Output();
    EXPECT_NE(Output().find("Program folder: " + root_.string() + " (logs in " + root_.string() +
                            "/log). ORVO runs offscreen (no display) and waits at its login; Ctrl+C or 'kill " +
                            std::to_string(script_) + "' stops both programs."),
              std::string::npos)
        << Output();
    ASSERT_EQ(ProgramsOf(root_).size(), 2u);

    ::kill(c.to == To::Script ? script_ : c.to == To::Group ? -script_ : OrvoPid(), c.signal);
    EXPECT_EQ(WaitScript(30000), c.scriptExit) << Output();
    EXPECT_TRUE(ProgramsOf(root_).empty()) << Output();
    EXPECT_TRUE(LogHolds("ORVO", ": the program ends.", 0));
    EXPECT_TRUE(LogHolds("ORVO", "ORVO stopped.", 0));
    EXPECT_TRUE(LogHolds("ORVOServices", ": the program stops.", 0));
    EXPECT_TRUE(LogHolds("ORVOServices", "StopService:ORVOServices stopped.", 0));
  }
}

TEST_F(StartProgramsTest, AnORVOServicesThatRanBeforeIsLeftRunningAndTheLineSaysSo) {
  const pid_t before = StartServiceBefore();
  ASSERT_TRUE(LogHolds("ORVOServices", "Initializing succeeded."));
  Start();
  ASSERT_TRUE(LogHolds("ORVO", "RunDesktopProgram:The login window waits for the operator.")) << Output();
  EXPECT_NE(Output().find("ORVOServices of this folder already runs (pid " + std::to_string(before) +
                          "); it is left running."),
            std::string::npos)
      << Output();
  EXPECT_NE(Output().find("waits at its login; Ctrl+C or 'kill " + std::to_string(script_) + "' stops ORVO only."),
            std::string::npos)
      << Output();
  EXPECT_EQ(Output().find("both programs"), std::string::npos) << Output();

  ::kill(-script_, SIGINT);  // Ctrl+C in the script's terminal
  EXPECT_EQ(WaitScript(30000), 130) << Output();
  EXPECT_TRUE(LogHolds("ORVO", "ORVO stopped.", 0));
  EXPECT_EQ(ProgramsOf(root_), std::vector<pid_t>{before});
  EXPECT_FALSE(LogHolds("ORVOServices", "ORVOServices stopped.", 0));

  ::kill(before, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(before, &status, 0), before);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
