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
  std::string output;     // standard output and error, kept by RunAndCapture
  std::string errors;
};

// Runs a program with these arguments (argv[0] is the program; found on
// PATH when it has no slash), without a shell, and waits for it at most
// `timeout`; on time-out the program is killed. Standard output and error
// are inherited unless discarded.
RunResult RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const std::string& workingDirectory = {}, bool discardOutput = false);

// As RunAndWait, but standard output and standard error are captured (at
// most maxBytes of each; the rest is read and dropped).
RunResult RunAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                        size_t maxBytes = 64 * 1024);

// Starts a program (argv[0] a full path, never searched for) in a session
// of its own, with standard input, output and error on /dev/null, default
// signal handling and the given working folder, and does not wait for it.
// A thread of this process reaps it when it ends, so it never lingers as a
// zombie. Answers its process id, or -1 with the reason in *error.
int SpawnDetached(const std::vector<std::string>& argv, const std::string& workingDirectory, std::string* error);

uint64_t TickCountMs();      // monotonic milliseconds
void SleepMs(uint32_t ms);

}  // namespace orvo::process
