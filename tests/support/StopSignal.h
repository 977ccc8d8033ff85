#pragma once
// Whether a process has blocked SIGTERM, read from /proc/<pid>/status. Both
// programs block it before their main and before any library's own
// start-up code: from then on a stop signal is taken, not fatal. False once
// the process is gone.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace orvo::test {

inline bool StopSignalBlocked(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1));
  }
  return false;
}

}  // namespace orvo::test
