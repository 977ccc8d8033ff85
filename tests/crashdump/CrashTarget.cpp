// A program that installs crashkeeper and then fails in the way its first
// argument names. The tests run copies of it and read the dump it leaves.
//   segv      null pointer write under the guard
//   abort     abort() under the guard
//   overflow  endless recursion under the guard
//   thread    null pointer write in a second thread under the guard
//   chain     like segv, with a SIGSEGV handler installed before the guard
//   restored  null pointer write after the guard has been destroyed
//   filter    calls ExceptionFilter without a signal and exits with its result
//   limited   like filter, with files limited to 64 KiB
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "crashdump/CrashKeeper.h"

namespace {

int* volatile g_nowhere = nullptr;
char g_dumpPath[4200];

// Sanitizer builds would stop at the store with a report of their own.
__attribute__((noinline, no_sanitize_undefined)) void CrashByNullPointer() { *g_nowhere = 42; }

__attribute__((noinline)) void CrashByAbort() { abort(); }

volatile unsigned long g_depthLimit = ~0ul;

__attribute__((noinline)) int Recurse(unsigned long depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == g_depthLimit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// Kept out of a tail call, so that it shows in the dump's backtrace.
__attribute__((noinline)) int CallFilterDirectly() {
  const int result = ExceptionFilter(0, nullptr, nullptr);
  asm volatile("" ::: "memory");
  return result;
}

void Say(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

// The handler crashkeeper chains to: reports whether the dump was already there.
void PreviousHandler(int, siginfo_t*, void*) {
  Say(access(g_dumpPath, F_OK) == 0 ? "previous handler ran after the dump\n"
                                    : "previous handler ran before the dump\n");
}

bool FindDumpPath() {
  char program[4096];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
  if (n <= 0) return false;
  program[n] = '\0';
  return DumpNameForProgram(program, g_dumpPath, sizeof g_dumpPath) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "segv") == 0) {
    CExceptionFilterGuard guard;
    CrashByNullPointer();
  } else if (strcmp(mode, "abort") == 0) {
    CExceptionFilterGuard guard;
    CrashByAbort();
  } else if (strcmp(mode, "overflow") == 0) {
    CExceptionFilterGuard guard;
    return Recurse(0);
  } else if (strcmp(mode, "thread") == 0) {
    CExceptionFilterGuard guard;
    std::thread(CrashByNullPointer).join();
  } else if (strcmp(mode, "chain") == 0) {
    if (!FindDumpPath()) return 3;
    struct sigaction previous {};
    previous.sa_sigaction = PreviousHandler;
    previous.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &previous, nullptr);
    CExceptionFilterGuard guard;
    CrashByNullPointer();
  } else if (strcmp(mode, "restored") == 0) {
    {
      CExceptionFilterGuard guard;
      if (!guard.IsInstalled()) return 3;
    }
    CrashByNullPointer();
  } else if (strcmp(mode, "filter") == 0) {
    return CallFilterDirectly();
  } else if (strcmp(mode, "limited") == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    return CallFilterDirectly();
  }
  return 2;
}
