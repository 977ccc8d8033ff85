#pragma once
// The signals that ask a program to stop (SIGTERM, SIGINT for Ctrl+C, and
// SIGHUP when its terminal or session closes), taken by one thread of the
// program's own so that the stop runs in order on ordinary threads rather
// than inside a signal handler.
//
// A program blocks them before anything else of it runs
// (ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN in its main.cpp: before the
// constructors of the libraries it loads). Every thread started later
// inherits the mask, so a stop signal that comes while the program is still
// starting waits as pending instead of ending the process, and
// WaitForStopSignal takes it as soon as its thread runs. Programs started
// from such a process get the normal mask back (platform/win/Process.h).
//
// Before that, while the system's loader maps and relocates the program's
// libraries, a stop signal still ends the process the default way: no code
// of the program runs yet. That time grows with the libraries a program
// links (ORVO loads OpenCV's image codecs only when it reads a photo).
// A stop signal counts when sent to the process (kill, the terminal); one
// sent to a single other thread is not the signal thread's to take.
#include <csignal>
#include <functional>

namespace orvo::process {

// Blocks SIGTERM, SIGINT and SIGHUP for the calling thread (and the threads
// it starts). SIGTERM or SIGINT ignored by the starter gets its default
// disposition back: the program is stopped by them, however it was started
// (a blocked, ignored signal may be dropped). SIGHUP ignored by the starter
// (nohup) stays ignored and is no stop signal of this program: it was
// started to outlive its terminal.
void BlockStopSignals();

// Starts the thread that waits for the first stop signal (one that is
// already pending is taken at once) and calls onStop(signal) on it. Later
// stop signals stay pending and change nothing. Call once, after
// BlockStopSignals.
void WaitForStopSignal(std::function<void(int signal)> onStop);

// "SIGTERM", "SIGINT", "SIGHUP", or "signal N".
const char* StopSignalName(int signal);

}  // namespace orvo::process

// Blocks the stop signals before main, right after the dynamic loader: put
// once in a program's main.cpp (an executable's pre-initialisation array
// runs before every library's constructors).
#define ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN()                                                          \
  namespace {                                                                                          \
  void OrvoBlockStopSignalsEarly(int, char**, char**) { orvo::process::BlockStopSignals(); }           \
  __attribute__((section(".preinit_array"), used)) void (*const kOrvoBlockStopSignalsEarly)(int, char**, \
                                                                                             char**) = \
      &OrvoBlockStopSignalsEarly;                                                                      \
  }
