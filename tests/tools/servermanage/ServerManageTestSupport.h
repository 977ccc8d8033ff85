#pragma once
// What the tests of ORVOServerManage share: a temporary program folder (its
// skin, a stand-in ORVOServices copied in on demand), a fake systemctl put
// first on the search path that answers canned states and records its
// arguments, and waits that keep the window's messages flowing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/testing/UITestDriver.h"
#include "platform/win/Process.h"
#include "tests/support/FakeSystemctl.h"
#include "tests/support/PumpUntil.h"
#include "tools/servermanage/ServerControl.h"

namespace servermanage_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// True while the process exists and is not a zombie.
inline bool IsAlive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ServerManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-servermanage-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "skin");
    for (const auto& entry : fs::directory_iterator(ORVO_SKIN_SOURCE)) {
      if (entry.path().extension() == ".xml") fs::copy_file(entry.path(), root_ / "skin" / entry.path().filename());
    }
    orvo::process::SetExecutablePathForTesting((root_ / "ORVOServerManage").wstring());
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    orvo::ui::testing::Headless().Reset();
    orvo::ui::testing::Headless().SetModalTimeout(5000);
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
    for (pid_t pid : FindServerProcesses(L"ORVOServices")) ::kill(pid, SIGKILL);
    ::setenv("PATH", savedPath_.c_str(), 1);
    orvo::ui::testing::Headless().Reset();
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Copies the stand-in ORVOServices to root/relative (default: the
  // program folder's ORVOServices).
  fs::path InstallFakeServer(const std::string& relative = "ORVOServices") {
    const fs::path target = root_ / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(ORVO_FAKE_SERVER, target, fs::copy_options::overwrite_existing);
    return target;
  }
  // The stand-ins of this folder ignore SIGTERM from now on.
  void IgnoreTerm(const fs::path& folder) { WriteFile(folder / "ignore-term", ""); }

  // Starts a program as a child of the test (the test reaps it).
  pid_t StartChild(const fs::path& exe) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    started_.push_back(pid);
    return pid;
  }
  // Waits until the stand-in with this id has its signal handling in place.
  bool WaitReady(const fs::path& folder, pid_t pid) {
    return PumpUntil([&] { return fs::exists(folder / ("ready-" + std::to_string(pid))); });
  }

  // ---- the fake systemctl ----

  // Puts a fake systemctl first on the search path (tests/support): "show"
  // prints the canned answer, start and stop succeed (or fail with the
  // refusal text); every call's arguments are recorded.
  void InstallFakeSystemctl() {
    systemctl_ = std::make_unique<orvo::testing::FakeSystemctl>(root_ / "bin");
    ::setenv("PATH", (systemctl_->Folder().string() + ":" + savedPath_).c_str(), 1);
  }
  void SetUnit(const std::string& loadState, const std::string& activeState, int rc = 0) {
    systemctl_->SetUnit(loadState, activeState, rc);
  }
  void RefuseRequests(const std::string& text) { systemctl_->RefuseRequests(text); }
  // The recorded calls, one per line.
  std::vector<std::string> SystemctlCalls() { return systemctl_->Calls(); }

  fs::path root_;
  std::string savedPath_;
  std::vector<pid_t> started_;
  std::unique_ptr<orvo::testing::FakeSystemctl> systemctl_;
};

inline const std::string kShowCall = orvo::testing::kWatchDogShowCall;

}  // namespace servermanage_test
