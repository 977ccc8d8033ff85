#pragma once
// Whether a process has blocked SIGTERM, read from /proc/<pid>/status. Both
// programs block it before their main and before any library's own
// start-up code: from then on a stop signal is taken, not fatal. False once
// the process is gone, and while a forked child has not yet started its own
// program: until then it shows the mask the fork left it (an instrumented
// test process blocks every signal around a fork and unblocks them in the
// child before the exec).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orvo::test {

inline bool StopSignalBlocked(pid_t pid) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || program == std::filesystem::read_symlink("/proc/self/exe", ec)) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1));
  }
  return false;
}

// In a forked child before its exec: makes the signal wait for the program
// (blocked, then sent to the process, as kill and the terminal send it), so
// that it is pending as the program starts. 0: nothing.
inline void MakeSignalPending(int signal) {
  if (signal == 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::kill(::getpid(), signal);
}

}  // namespace orvo::test
