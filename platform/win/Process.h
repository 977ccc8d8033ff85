#pragma once
// The running executable, running other programs, and time for waits.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::process {

// Full path of the running executable (from /proc/self/exe).
std::wstring ExecutablePath();
// Tests run programs' code from a test executable; they point the program
// folder at a temporary tree with this. An empty path restores the default.
void SetExecutablePathForTesting(const std::wstring& path);

struct RunResult {
  bool started = false;   // the program could be started
  bool timedOut = false;  // killed after the time limit
  int exitCode = -1;      // exit status, or 128 + signal when killed by one
};

// Runs a program with these arguments (argv[0] is the program; found on
// PATH when it has no slash), without a shell, and waits for it at most
// `timeout`; on time-out the program is killed. Standard output and error
// are inherited unless discarded.
RunResult RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const std::string& workingDirectory = {}, bool discardOutput = false);

uint64_t TickCountMs();      // monotonic milliseconds
void SleepMs(uint32_t ms);

}  // namespace orvo::process
