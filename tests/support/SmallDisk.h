#pragma once
// Runs the current test again in a child process that has a mount
// namespace of its own, in which a tmpfs of a given size is mounted on a new
// empty folder: a small disk of the test's own that it may fill to the last
// byte without touching any other file system. The run finds the folder in
// ORVO_TEST_SMALL_DISK. Making it needs root, or else unprivileged user
// namespaces (the test's user is then mapped to itself); where neither is
// allowed the caller decides what to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

inline constexpr char kSmallDiskVariable[] = "ORVO_TEST_SMALL_DISK";

// The folder of the small disk inside the run; empty outside it.
inline std::filesystem::path SmallDiskFolder() {
  const char* folder = std::getenv(kSmallDiskVariable);
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

struct SmallDiskRun {
  bool ran = false;   // the test ran on a small disk of its own
  int exitCode = -1;  // the run's exit code (0: the test passed)
  std::string why;    // when it did not run: what failed
};

namespace detail {

// Writes text to the file; false when that fails (system calls only: it
// runs between a fork and an exec).
inline bool WriteProcFile(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t length = std::strlen(text);
  const bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return ok;
}

}  // namespace detail

inline SmallDiskRun RunTestOnSmallDisk(size_t bytes) {
  SmallDiskRun run;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[PATH_MAX] = {0};
  if (info == nullptr || ::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    run.why = "the test binary cannot be found";
    return run;
  }
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-small-disk-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    run.why = std::string("mkdtemp: ") + std::strerror(errno);
    return run;
  }
  // Everything the child needs is made before the fork: between the fork
  // and the exec it makes system calls only.
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(kSmallDiskVariable) + "=" + folder);
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = self;
  std::string filterArg = filter;
  char* argv[] = {program.data(), filterArg.data(), nullptr};
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";

  // The child reports a failure before the exec as the step and errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.why = std::string("pipe: ") + std::strerror(errno);
    ::rmdir(folder.c_str());
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    int step = 0;
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to a mount namespace of its own: as root of a
      // user namespace of its own, if the system allows that.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        step = 1;
      } else if (!detail::WriteProcFile("/proc/self/setgroups", "deny") ||
                 !detail::WriteProcFile("/proc/self/uid_map", uidMap.c_str()) ||
                 !detail::WriteProcFile("/proc/self/gid_map", gidMap.c_str())) {
        step = 2;
      }
    }
    if (step == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      step = 3;
    } else if (step == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      step = 4;
    } else if (step == 0) {
      ::execve(argv[0], argv, envp.data());
      step = 5;
    }
    const int failure[2] = {step, errno};
    [[maybe_unused]] ssize_t n = ::write(report[1], failure, sizeof failure);
    ::_exit(126);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    ::rmdir(folder.c_str());
    run.why = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  int failure[2] = {0, 0};
  const ssize_t got = ::read(report[0], failure, sizeof failure);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The tmpfs went with the child's namespace: the folder is empty here.
  ::rmdir(folder.c_str());
  if (got == static_cast<ssize_t>(sizeof failure)) {
    static const char* const steps[] = {"",
                                        "unshare(CLONE_NEWNS), and unshare(CLONE_NEWUSER | CLONE_NEWNS)",
                                        "mapping the user into its own user namespace",
                                        "making the mounts private",
                                        "mounting a tmpfs",
                                        "running the test binary"};
    run.why = std::string(steps[failure[0]]) + ": " + std::strerror(failure[1]);
    return run;
  }
  run.ran = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace orvo::test
