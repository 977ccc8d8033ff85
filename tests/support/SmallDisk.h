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

#include "tests/support/ChildTestRun.h"

namespace orvo::test {

inline constexpr char kSmallDiskVariable[] = "ORVO_TEST_SMALL_DISK";

// The folder of the small disk inside the run; empty outside it.
inline std::filesystem::path SmallDiskFolder() {
  const char* folder = std::getenv(kSmallDiskVariable);
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

using SmallDiskRun = ChildTestRun;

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
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-small-disk-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    SmallDiskRun run;
    run.why = std::string("mkdtemp: ") + std::strerror(errno);
    return run;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
  const SmallDiskRun run = RunCurrentTestInChild(
      kSmallDiskVariable, folder,
      [&] {
        if (::unshare(CLONE_NEWNS) != 0) {
          // Without the right to a mount namespace of its own: as root of a
          // user namespace of its own, if the system allows that.
          if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 1;
          if (!detail::WriteProcFile("/proc/self/setgroups", "deny") ||
              !detail::WriteProcFile("/proc/self/uid_map", uidMap.c_str()) ||
              !detail::WriteProcFile("/proc/self/gid_map", gidMap.c_str())) {
            return 2;
          }
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return 4;
        return 0;
      },
      {"unshare(CLONE_NEWNS), and unshare(CLONE_NEWUSER | CLONE_NEWNS)", "mapping the user into its own user namespace",
       "making the mounts private", "mounting a tmpfs"});
  // The tmpfs went with the child's namespace: the folder is empty here.
  ::rmdir(folder.c_str());
  return run;
}

}  // namespace orvo::test
