// stop_signals_probe SIGNAL IGNORED_BEFORE: a program that blocks its stop
// signals the way the programs do, is sent SIGNAL while nothing waits for
// it yet (with SIGNAL ignored before, when IGNORED_BEFORE is 1), then starts
// the waiter. Exit 0 when the waiter took SIGNAL, 3 when nothing came within
// half a second.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win/StopSignals.h"

ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN()

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int signal = std::atoi(argv[1]);
  if (std::atoi(argv[2]) == 1) {
    // As a starter that ignored it would leave it.
    std::signal(signal, SIG_IGN);
    orvo::process::BlockStopSignals();
  }
  ::kill(::getpid(), signal);
  ::usleep(50 * 1000);  // still here: the signal waits
  orvo::process::WaitForStopSignal([signal](int taken) { ::_exit(taken == signal ? 0 : 1); });
  ::usleep(500 * 1000);
  return 3;
}
