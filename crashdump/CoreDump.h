#pragma once
// Writing an ELF core file of the calling process from inside it. Everything
// here is safe in a signal handler: no allocation, no locks, only system
// calls and static work areas.
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

namespace crashkeeper {

// What the core file says about the process beyond its memory and registers;
// gathered ahead of a crash. A plain record, so that the library's globals
// need no initialisation code when it is loaded.
struct ProcessFacts {
  unsigned char auxv[4096];  // the auxiliary vector, as /proc/self/auxv gives it
  size_t auxvSize;           // bytes of it
  char fileName[16];         // the executable's file name, cut to 15 characters
  char arguments[80];        // the command line, arguments separated by blanks
};

// Fills `facts` for the running process whose executable is `programPath`
// (may be empty).
void GatherProcessFacts(ProcessFacts& facts, const char* programPath);

// Writes the core file into `fd` (an empty file opened for writing): the
// registers from `context`, the signal `signo` with `info` (no signal when
// `info` is null), and the contents of every readable mapping except those
// the kernel marks as never to be dumped. Only one call may run at a time.
// Returns true when the whole file was written.
bool WriteCoreFile(int fd, int signo, const siginfo_t* info, const ucontext_t& context,
                   const ProcessFacts& facts);

}  // namespace crashkeeper
