#include "platform/win/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return text::Utf8ToWide(std::string_view(buf, static_cast<size_t>(n)));
}

void SetExecutablePathForTesting(const std::wstring& path) {
  std::lock_guard<std::mutex> guard(g_pathLock);
  g_pathOverride = path;
}

namespace {

// Reads what is there of fd into out (at most max bytes kept); false at the
// end of the stream or on an error.
bool ReadSome(int fd, std::string& out, size_t max) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
  if (out.size() < max) out.append(buf, std::min(static_cast<size_t>(n), max - out.size()));
  return true;
}

RunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& workingDirectory,
              bool discardOutput, bool capture, size_t maxBytes) {
  RunResult result;
  if (argv.empty()) return result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (capture && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  } else if (discardOutput) {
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
  if (capture) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
  }
  if (rc != 0) {
    if (capture) {
      ::close(outPipe[0]);
      ::close(errPipe[0]);
    }
    return result;
  }
  result.started = true;

  const uint64_t deadline = TickCountMs() + static_cast<uint64_t>(timeout.count());
  pollfd fds[2] = {{capture ? outPipe[0] : -1, POLLIN, 0}, {capture ? errPipe[0] : -1, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  // Reads whatever the pipes hold; waits at most waitMs for it.
  auto drain = [&](int waitMs) {
    if (!capture) return;
    while (::poll(fds, 2, waitMs) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadSome(fds[i].fd, *sinks[i], maxBytes)) {
          fds[i].fd = -1;
        }
      }
      if (fds[0].fd < 0 && fds[1].fd < 0) break;
      if (waitMs > 0) break;
    }
  };
  int status = 0;
  while (true) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      drain(0);
      break;
    }
    if (w < 0) break;
    if (TickCountMs() >= deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    if (capture && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
      drain(5);
    } else {
      SleepMs(5);
    }
  }
  if (capture) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace

RunResult RunAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const std::string& workingDirectory, bool discardOutput) {
  return Run(argv, timeout, workingDirectory, discardOutput, false, 0);
}

RunResult RunAndCapture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, size_t maxBytes) {
  return Run(argv, timeout, {}, false, true, maxBytes);
}

int SpawnDetached(const std::vector<std::string>& argv, const std::string& workingDirectory, std::string* error) {
  if (argv.empty()) {
    if (error) *error = std::strerror(EINVAL);
    return -1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: it outlives this program and its terminal. It
  // starts with no signal blocked and every signal at its default, whatever
  // the spawning thread had.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return -1;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

uint64_t TickCountMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace orvo::process
