// The fatal-signal handlers and the dump's name and file. The path of the
// dump is worked out when the handlers are installed; what runs after a
// crash is safe in a signal handler (system calls, static buffers, atomics).
#include "crashdump/CrashKeeper.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "crashdump/CoreDump.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr size_t kPathCapacity = 4096;  // PATH_MAX, terminator included
constexpr char kDumpExtension[] = ".dmp";

// Where the dump goes and what it says about the process, prepared ahead.
struct DumpTarget {
  bool prepared;
  bool named;  // the executable's path, and so the dump's, is known
  char programPath[kPathCapacity];
  char dumpPath[kPathCapacity + sizeof kDumpExtension];
  crashkeeper::ProcessFacts facts;
};
constinit DumpTarget g_target{};

// The file being written: "<dump>.<pid>.tmp".
char g_tempPath[sizeof g_target.dumpPath + 32];

std::atomic<bool> g_writing{false};       // one dump at a time
std::atomic<pid_t> g_crashingThread{0};   // the thread whose signal is being handled

bool g_installed = false;
bool g_ownAltStack = false;
struct sigaction g_previous[kSignalCount];
alignas(16) unsigned char g_altStack[64 * 1024];

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void PrepareTarget() {
  DumpTarget& t = g_target;
  const ssize_t n = readlink("/proc/self/exe", t.programPath, sizeof t.programPath);
  if (n > 0 && static_cast<size_t>(n) < sizeof t.programPath) {
    t.programPath[n] = '\0';
    t.named = DumpNameForProgram(t.programPath, t.dumpPath, sizeof t.dumpPath) >= 0;
  } else {  // unknown, or cut: no dump rather than one under a wrong name
    t.programPath[0] = '\0';
    t.named = false;
  }
  crashkeeper::GatherProcessFacts(t.facts, t.programPath);
  t.prepared = true;
}

// Appends `text` to the terminated string in `buffer`; false when it does not fit.
bool Append(char* buffer, size_t capacity, const char* text) {
  const size_t used = strlen(buffer);
  const size_t length = strlen(text);
  if (used + length + 1 > capacity) return false;
  memcpy(buffer + used, text, length + 1);
  return true;
}

bool BuildTempPath(const char* dumpPath, pid_t pid) {
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = '\0';
  unsigned long value = static_cast<unsigned long>(pid);
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  g_tempPath[0] = '\0';
  return Append(g_tempPath, sizeof g_tempPath, dumpPath) &&
         Append(g_tempPath, sizeof g_tempPath, ".") &&
         Append(g_tempPath, sizeof g_tempPath, p) &&
         Append(g_tempPath, sizeof g_tempPath, ".tmp");
}

int SignalIndex(int signo) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == signo) return static_cast<int>(i);
  }
  return -1;
}

// Runs the handler that was in place before, then lets the signal end the
// process with its default action: a fault comes back when the faulting
// instruction runs again, a sent signal (abort, kill) is sent again and is
// delivered when this handler returns.
void ChainAndEnd(int signo, siginfo_t* info, void* context) {
  const int index = SignalIndex(signo);
  if (index >= 0) {
    const struct sigaction& previous = g_previous[index];
    if (previous.sa_flags & SA_SIGINFO) {
      if (previous.sa_sigaction) {
        pthread_sigmask(SIG_BLOCK, &previous.sa_mask, nullptr);
        previous.sa_sigaction(signo, info, context);
      }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      pthread_sigmask(SIG_BLOCK, &previous.sa_mask, nullptr);
      previous.sa_handler(signo);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signo, &fallback, nullptr);
  if (info == nullptr || info->si_code <= 0 || signo == SIGABRT) {
    syscall(SYS_tgkill, getpid(), CurrentThreadId(), signo);
  }
}

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const pid_t self = CurrentThreadId();
  pid_t idle = 0;
  if (g_crashingThread.compare_exchange_strong(idle, self)) {
    ExceptionFilter(signo, info, context);
  } else if (idle != self) {
    // Another thread is writing the dump and ends the process afterwards;
    // ending it from here would cut that dump short.
    for (;;) pause();
  }
  ChainAndEnd(signo, info, context);
  errno = savedErrno;
}

bool IsOurHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == OnFatalSignal;
}

}  // namespace

extern "C" {

int DumpNameForProgram(const char* programPath, char* out, size_t outSize) {
  if (programPath == nullptr || programPath[0] != '/' || out == nullptr) return -1;
  const size_t length = strlen(programPath);
  const char* fileName = strrchr(programPath, '/') + 1;
  if (*fileName == '\0') return -1;
  // The extension starts at the last dot of the file name, unless that dot
  // begins the name (a hidden file has no extension).
  const char* dot = strrchr(fileName, '.');
  const size_t keep = (dot != nullptr && dot != fileName) ? static_cast<size_t>(dot - programPath)
                                                            : length;
  const size_t total = keep + sizeof kDumpExtension - 1;
  if (total + 1 > outSize) return -1;
  memcpy(out, programPath, keep);
  memcpy(out + keep, kDumpExtension, sizeof kDumpExtension);
  return static_cast<int>(total);
}

int WriteMiniDump(const char* dumpPath, int signo, const siginfo_t* info, const void* context) {
  if (dumpPath == nullptr || dumpPath[0] == '\0') return -1;
  bool idle = false;
  if (!g_writing.compare_exchange_strong(idle, true)) return -1;
  if (!g_target.prepared) PrepareTarget();

  // Without a signal's context the dump shows this thread as it is here.
  ucontext_t own;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) {
    uc = getcontext(&own) == 0 ? &own : nullptr;
    signo = 0;
    info = nullptr;
  }

  int result = -1;
  if (uc != nullptr && BuildTempPath(dumpPath, getpid())) {
    unlink(g_tempPath);  // a leftover of an earlier process with this id
    const int fd = open(g_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      bool complete = fchmod(fd, 0600) == 0;  // whatever the umask
      complete = crashkeeper::WriteCoreFile(fd, signo, info, *uc, g_target.facts) && complete;
      complete = close(fd) == 0 && complete;
      if (complete && rename(g_tempPath, dumpPath) == 0) {
        result = 0;
      } else {
        unlink(g_tempPath);
      }
    }
  }
  g_writing.store(false);
  return result;
}

int DumpOnException(int signo, siginfo_t* info, void* context) {
  if (!g_target.prepared) PrepareTarget();
  if (g_target.named) WriteMiniDump(g_target.dumpPath, signo, info, context);
  return 1;
}

int ExceptionFilter(int signo, siginfo_t* info, void* context) {
  return DumpOnException(signo, info, context);
}

int InstallExceptionFilter(void) {
  if (g_installed) return 0;
  PrepareTarget();
  if (!g_target.named) return -1;

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A second fault while the dump is written ends the process at once.
  sigemptyset(&action.sa_mask);
  for (int signo : kFatalSignals) sigaddset(&action.sa_mask, signo);

  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kFatalSignals[i], &action, &g_previous[i]) != 0) {
      while (i-- > 0) sigaction(kFatalSignals[i], &g_previous[i], nullptr);
      return -1;
    }
  }

  // A stack overflow leaves no stack to run the handler on; give this thread
  // a stack of its own unless it has one.
  stack_t current {};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t ours {};
    ours.ss_sp = g_altStack;
    ours.ss_size = sizeof g_altStack;
    g_ownAltStack = sigaltstack(&ours, nullptr) == 0;
  }
  g_installed = true;
  return 0;
}

void UninstallExceptionFilter(void) {
  if (!g_installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kFatalSignals[i], nullptr, &current) == 0 && IsOurHandler(current)) {
      sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    }
  }
  if (g_ownAltStack) {
    stack_t current {};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_altStack &&
        !(current.ss_flags & SS_ONSTACK)) {
      stack_t off {};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    g_ownAltStack = false;
  }
  g_installed = false;
}

}  // extern "C"
