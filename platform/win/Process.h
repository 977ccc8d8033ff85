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

// Starts a program with these arguments (argv[0] is the program; found on
// PATH when it has no slash), without a shell and detached: it runs in a
// session of its own with standard input from /dev/null, is not a child of
// this process (so nothing has to wait for it) and outlives it. Standard
// output and error are inherited unless discarded. false when the program
// could not be started (not found, not executable), with the reason in
// *error when given.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workingDirectory = {},
                   bool discardOutput = true, std::string* error = nullptr);

// Ends every process of this user that runs exactly this executable (the
// full path, as /proc/<pid>/exe shows it), except the calling process:
// SIGTERM first, then SIGKILL for those still running after `grace`.
// Answers how many were running; waits until they are gone (at most
// `grace` plus one second more after the SIGKILL).
int StopProgramsByPath(const std::wstring& executablePath, std::chrono::milliseconds grace);
// Whether a process of this user runs exactly this executable.
bool IsProgramRunning(const std::wstring& executablePath);
// The arguments (without the program itself) of a process of this user that
// runs exactly this executable, the oldest when several do; false when none
// runs or its command line cannot be read.
bool GetRunningProgramArguments(const std::wstring& executablePath, std::vector<std::string>* arguments);

uint64_t TickCountMs();      // monotonic milliseconds
void SleepMs(uint32_t ms);

}  // namespace orvo::process
