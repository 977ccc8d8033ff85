#include "platform/win/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/text/Unicode.h"

extern char** environ;

namespace orvo::process {
namespace {
std::mutex g_pathLock;
std::wstring g_pathOverride;
std::atomic<bool> g_pathOverridden{false};  // whether g_pathOverride is set
}  // namespace

std::wstring ExecutablePath() {
  // Asked for by every path the programs build, from many threads: the lock
  // is taken only where tests set a path.
  if (g_pathOverridden.load(std::memory_order_acquire)) {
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
  g_pathOverridden.store(!path.empty(), std::memory_order_release);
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
  // The program gets the signals as a program normally starts with them:
  // none blocked (this process blocks its stop signals for a thread of its
  // own), SIGPIPE, SIGTERM and SIGINT handled by default.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t byDefault;
  sigemptyset(&byDefault);
  for (int s : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&byDefault, s);
  posix_spawnattr_setsigdefault(&attr, &byDefault);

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

namespace {

// The file a program name runs: itself when it has a slash, else the first
// executable file of that name on PATH; empty when there is none.
std::string ResolveProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Closes every descriptor from `from` up, except `keep` (in a child between
// fork and exec: only async-signal-safe calls).
void CloseDescriptorsFrom(int from, int keep, int limit) {
#ifdef SYS_close_range
  bool done = true;
  if (keep > from && ::syscall(SYS_close_range, from, keep - 1, 0) != 0) done = false;
  if (done && ::syscall(SYS_close_range, (keep >= from ? keep + 1 : from), ~0U, 0) == 0) return;
#endif
  for (int fd = from; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

}  // namespace

bool StartDetached(const std::vector<std::string>& argv, const std::string& workingDirectory, bool discardOutput,
                   std::string* error) {
  auto fail = [error](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  if (argv.empty()) return fail(EINVAL);
  const std::string program = ResolveProgram(argv[0]);
  if (program.empty()) return fail(ENOENT);
  if (::access(program.c_str(), X_OK) != 0) return fail(errno);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  rlimit files{};
  const int limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                        : 65536;

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec), so the parent reads end-of-file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(e);
  }
  if (child == 0) {
    // The intermediate child starts the program in a second child and ends,
    // so the program is re-parented to init and never left a zombie; the
    // program leads a session of its own.
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      if (discardOutput) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      if (null > 2) ::close(null);
    }
    // Nothing of this process (sockets, the database) goes with it.
    CloseDescriptorsFrom(3, report[1], limit);
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(program.c_str(), args.data(), environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(ECHILD);
  if (n != 0) return fail(n == static_cast<ssize_t>(sizeof childErrno) ? childErrno : EIO);
  return true;
}

namespace {

// The executable a process runs ("" when it cannot be read: another user's
// process, a zombie, a kernel thread).
std::string ProcessExecutable(pid_t pid) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(link, buf, PATH_MAX);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool RunsExecutable(pid_t pid, const std::string& exe) {
  const std::string running = ProcessExecutable(pid);
  // A program whose file was replaced while it ran shows " (deleted)".
  return !running.empty() && (running == exe || running == exe + " (deleted)");
}

std::vector<pid_t> ProcessesRunning(const std::string& exe) {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0' || pid == self) continue;
    if (RunsExecutable(static_cast<pid_t>(pid), exe)) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

std::string CanonicalExecutable(const std::wstring& path) {
  const std::string narrow = text::WideToUtf8(path);
  char buf[PATH_MAX + 1];
  return ::realpath(narrow.c_str(), buf) ? std::string(buf) : narrow;
}

// Waits until none of the processes runs the executable any more; false at
// the deadline.
bool WaitGone(std::vector<pid_t>& pids, const std::string& exe, uint64_t deadline) {
  while (true) {
    std::vector<pid_t> left;
    for (pid_t pid : pids) {
      // A child of ours that ended is reaped here; others vanish by themselves.
      ::waitpid(pid, nullptr, WNOHANG);
      if (::kill(pid, 0) == 0 && RunsExecutable(pid, exe)) left.push_back(pid);
    }
    pids.swap(left);
    if (pids.empty()) return true;
    if (TickCountMs() >= deadline) return false;
    SleepMs(20);
  }
}

}  // namespace

int StopProgramsByPath(const std::wstring& executablePath, std::chrono::milliseconds grace) {
  const std::string exe = CanonicalExecutable(executablePath);
  std::vector<pid_t> pids = ProcessesRunning(exe);
  const int count = static_cast<int>(pids.size());
  if (pids.empty()) return 0;
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  if (WaitGone(pids, exe, TickCountMs() + static_cast<uint64_t>(grace.count()))) return count;
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  WaitGone(pids, exe, TickCountMs() + 1000);
  return count;
}

bool IsProgramRunning(const std::wstring& executablePath) {
  return !ProcessesRunning(CanonicalExecutable(executablePath)).empty();
}

namespace {

// The command line of a process, NUL-separated; empty for a process that is
// ending, or that is in the middle of starting the program (its executable
// is set before its arguments are).
std::string ReadCommandLine(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/cmdline", static_cast<int>(pid));
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

bool GetRunningProgramArguments(const std::wstring& executablePath, std::vector<std::string>* arguments) {
  const std::string exe = CanonicalExecutable(executablePath);
  // A copy that has only just been started shows its arguments a moment
  // later: asked again for up to about 200 ms.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<pid_t> pids = ProcessesRunning(exe);
    if (pids.empty()) return false;
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
      const std::string line = ReadCommandLine(pid);
      // Still the same program (the number may have been reused meanwhile).
      if (line.empty() || !RunsExecutable(pid, exe)) continue;
      std::vector<std::string> parts;
      size_t start = 0;
      while (start < line.size()) {
        const size_t end = line.find('\0', start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (arguments) arguments->assign(parts.begin() + 1, parts.end());
      return true;
    }
    SleepMs(10);
  }
  return false;
}

uint64_t TickCountMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace orvo::process
