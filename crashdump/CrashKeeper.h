#pragma once
// crashkeeper: when the process is ended by a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT), writes an ELF core file with all of the
// process's readable memory beside the executable, named after it with the
// extension ".dmp" (/opt/site/ORVO -> /opt/site/ORVO.dmp), then runs the
// handler that was in place before and lets the signal end the process.
//
// The dump holds everything the process held (passwords, database rows), so
// it is created readable by its owner only (mode 0600). It is written under a
// temporary name and renamed into place only when complete, so a failed
// write never replaces an earlier dump. gdb reads it:
//   gdb <program> <program>.dmp
#include <signal.h>
#include <stddef.h>

#define CRASHKEEPER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The filter: writes the dump of the calling process for the signal `signo`
// with its `info` and `context` (the ucontext_t* a SA_SIGINFO handler gets).
// `context` may be null: the dump then holds the calling thread's registers
// at this call and no signal. Returns 1 whether or not a dump was written.
CRASHKEEPER_API int ExceptionFilter(int signo, siginfo_t* info, void* context);

// Writes the dump under the name derived from the executable's path; the
// result is always 1.
CRASHKEEPER_API int DumpOnException(int signo, siginfo_t* info, void* context);

// Writes the dump to `dumpPath` (through `dumpPath`.<pid>.tmp, mode 0600).
// Returns 0 when the dump is complete and in place, -1 otherwise (the file
// cannot be created, the disk is full, another dump of this process is
// being written); on -1 an earlier file at `dumpPath` is left untouched.
CRASHKEEPER_API int WriteMiniDump(const char* dumpPath, int signo, const siginfo_t* info,
                                  const void* context);

// Installs the fatal-signal handlers (on an alternate stack for the calling
// thread) and remembers the handlers they replace. Returns 0 when installed
// (also when they already were), -1 when the executable's path cannot be had
// or a handler cannot be set; nothing is installed then. Not thread-safe
// against Uninstall; call both from the start-up thread.
CRASHKEEPER_API int InstallExceptionFilter(void);

// Puts back the handlers that InstallExceptionFilter replaced (those that
// were changed since by someone else stay as they are).
CRASHKEEPER_API void UninstallExceptionFilter(void);

// The dump name for a program: `programPath` with the extension of its file
// name replaced by ".dmp", or ".dmp" appended when the file name has none
// (a dot in a folder name or a leading dot does not start an extension).
// Writes the name with its terminator into `out` and returns its length;
// returns -1 and writes nothing when `programPath` is null, not absolute,
// has no file name, or the name does not fit in `outSize` bytes.
CRASHKEEPER_API int DumpNameForProgram(const char* programPath, char* out, size_t outSize);

#ifdef __cplusplus
}

// Installs the handlers for the lifetime of the guard and puts the previous
// ones back when it is destroyed.
class CExceptionFilterGuard {
public:
  CExceptionFilterGuard() : m_installed(InstallExceptionFilter() == 0) {}
  ~CExceptionFilterGuard() {
    if (m_installed) UninstallExceptionFilter();
  }
  CExceptionFilterGuard(const CExceptionFilterGuard&) = delete;
  CExceptionFilterGuard& operator=(const CExceptionFilterGuard&) = delete;

  bool IsInstalled() const { return m_installed; }

private:
  bool m_installed;
};
#endif
