// ORVOServices --window as a process, from a temporary program folder: with
// an (offscreen) display it loads its window module, runs with its log
// window and a stop request closes the window and ends it with 0; without a
// display, or without the module, it says so and runs without the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/service/common/ServiceTestEnv.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ORVOServices --window from the folder, with no display but the Qt
// platform `qpa` (null: none at all), with or without the window's module
// beside it; standard error goes to a file of the folder.
class WindowedService {
 public:
  WindowedService(const ProgramFolder& folder, const char* qpa, bool withModule = true) : folder_(folder) {
    fs::create_directories(folder.Root() / "skin");
    for (const auto& entry : fs::directory_iterator(ORVO_SKIN_SOURCE)) {
      fs::copy_file(entry.path(), folder.Root() / "skin" / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    const fs::path exe = folder.Root() / "ORVOServices";
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices", exe, fs::copy_options::overwrite_existing);
    if (withModule) {
      fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "libORVOServicesWindow.so",
                    folder.Root() / "libORVOServicesWindow.so", fs::copy_options::overwrite_existing);
    }
    const std::string tcp = std::to_string(FreePort());
    const std::string multicast = std::to_string(FreePort(SOCK_DGRAM));
    const std::string errors = (folder.Root() / "stderr.txt").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
      if (qpa) ::setenv("QT_QPA_PLATFORM", qpa, 1);
      std::freopen(errors.c_str(), "w", stderr);
      std::freopen("/dev/null", "w", stdout);
      ::execl(exe.c_str(), exe.c_str(), "--window", "--tcp-port", tcp.c_str(), "--multicast-port", multicast.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~WindowedService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits (at most 30 s) until the program's log file holds the text.
  bool WaitForLogLine(const std::string& text) {
    const fs::path log = folder_.Root() / "log" / "ORVOServices.log";
    for (int i = 0; i < 3000; ++i) {
      if (ReadAll(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // SIGTERM, then the exit code (-1 when it did not end within 30 s).
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Errors() const { return ReadAll(folder_.Root() / "stderr.txt"); }
  std::string Maps() const { return ReadAll("/proc/" + std::to_string(pid_) + "/maps"); }

 private:
  const ProgramFolder& folder_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(ServiceWindowProcess, RunsWithItsWindowAndAStopEndsItWithZero) {
  ProgramFolder folder;
  WindowedService service(folder, "offscreen");
  ASSERT_TRUE(service.WaitForLogLine("Initializing succeeded.")) << service.Errors();
  // The window system comes with the module, only for the window.
  EXPECT_NE(service.Maps().find("libORVOServicesWindow.so"), std::string::npos);
  EXPECT_NE(service.Maps().find("libQt6Widgets"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0) << service.Errors();
  EXPECT_EQ(service.Errors().find("no display"), std::string::npos);
  EXPECT_TRUE(service.WaitForLogLine("StopService:ORVOServices stopped."));
}

TEST(ServiceWindowProcess, WithoutItsModuleItSaysSoAndRunsWithoutTheWindow) {
  ProgramFolder folder;
  WindowedService service(folder, "offscreen", /*withModule=*/false);
  ASSERT_TRUE(service.WaitForLogLine("Initializing succeeded.")) << service.Errors();
  EXPECT_NE(service.Errors().find("ORVOServices: the log window cannot be shown ("), std::string::npos)
      << service.Errors();
  EXPECT_NE(service.Errors().find("libORVOServicesWindow.so"), std::string::npos) << service.Errors();
  EXPECT_EQ(service.Maps().find("libQt"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0);
}

TEST(ServiceWindowProcess, WithoutADisplayItRunsWithoutTheWindow) {
  ProgramFolder folder;
  WindowedService service(folder, nullptr);
  ASSERT_TRUE(service.WaitForLogLine("Initializing succeeded.")) << service.Errors();
  EXPECT_NE(service.Errors().find("ORVOServices: no display for the log window"), std::string::npos);
  EXPECT_EQ(service.Stop(), 0);
}
