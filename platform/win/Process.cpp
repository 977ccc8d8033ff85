#include "platform/win/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <thread>

#include "platform/text/Unicode.h"

extern char** environ;

namespace orvo::process {
namespace {
std::mutex g_pathLock;
std::wstring g_pathOverride;
}  // namespace

std::wstring ExecutablePath() {
  {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (!g_pathOverride.empty()) return g_pathOverride;
  }
  // The process's own file does not change while it runs: read once.
  static const std::wstring path = [] {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n <= 0 ? std::wstring() : text::Utf8ToWide(std::string_view(buf, static_cast<size_t>(n)));
  }();
  return path;
}

void SetExecutablePathForTesting(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(g_pathLock);
  g_pathOverride = path;
}

RunResult RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const std::string& workingDirectory, bool discardOutput) {
  RunResult result;
  if (argv.empty()) return result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (discardOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out can end the program and its children.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return result;
  result.started = true;

  const uint64_t deadline = TickCountMs() + static_cast<uint64_t>(timeout.count());
  int status = 0;
  while (true) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0) return result;
    if (TickCountMs() >= deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    SleepMs(5);
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

uint64_t TickCountMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace orvo::process
