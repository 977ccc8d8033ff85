#pragma once
// The slow disk of SlowDisk.c for a program started from a test or a
// benchmark: the environment entries that preload the library into it and
// name the files whose page writes it delays. Targets that use it link
// nothing; they depend on orvo_slow_disk and get its path as
// ORVO_SLOW_DISK_LIBRARY (tests/support/CMakeLists.txt).
#include <string>
#include <vector>

#ifndef ORVO_SLOW_DISK_LIBRARY
#error "ORVO_SLOW_DISK_LIBRARY names the slow-disk library (tests/support/CMakeLists.txt)"
#endif

namespace orvo::test {

// "NAME=value" entries for a program's environment: each write of 4 KiB or
// more to one of the files waits pageMicroseconds a page of 4 KiB.
inline std::vector<std::string> SlowDiskEnvironment(const std::vector<std::string>& files, long pageMicroseconds) {
  std::string list;
  for (const std::string& file : files) list += (list.empty() ? "" : ":") + file;
  return {std::string("LD_PRELOAD=") + ORVO_SLOW_DISK_LIBRARY, "ORVO_SLOW_DISK_FILES=" + list,
          "ORVO_SLOW_DISK_PAGE_US=" + std::to_string(pageMicroseconds),
          // A sanitized program wants its runtime first; the library asks
          // nothing of it.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

}  // namespace orvo::test
