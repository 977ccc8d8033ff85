// stop_signals_probe SIGNAL IGNORED_BEFORE [WHEN]: a program that blocks its
// stop signals the way the programs do, is sent SIGNAL while nothing waits
// for it yet (with SIGNAL ignored before, when IGNORED_BEFORE is 1), then
// starts the waiter. WHEN "main" (the default) sends it from main; "start-up"
// from start-up code that runs before main (an entry of the executable's
// initialisation array, which runs after the libraries' constructors). Exit
// 0 when the waiter took SIGNAL, 3 when nothing came within half a second.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win/StopSignals.h"

ORVO_BLOCK_STOP_SIGNALS_BEFORE_MAIN()

namespace {

bool AtStartUp(int argc, char** argv) { return argc == 4 && std::strcmp(argv[3], "start-up") == 0; }

void SignalAtStartUp(int argc, char** argv, char**) {
  if (AtStartUp(argc, argv)) ::kill(::getpid(), std::atoi(argv[1]));
}
__attribute__((section(".init_array"), used)) void (*const kSignalAtStartUp)(int, char**, char**) = &SignalAtStartUp;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const int signal = std::atoi(argv[1]);
  if (std::atoi(argv[2]) == 1) {
    // As a starter that ignored it would leave it.
    std::signal(signal, SIG_IGN);
    orvo::process::BlockStopSignals();
  }
  if (!AtStartUp(argc, argv)) ::kill(::getpid(), signal);
  ::usleep(50 * 1000);  // still here: the signal waits
  orvo::process::WaitForStopSignal([signal](int taken) { ::_exit(taken == signal ? 0 : 1); });
  ::usleep(500 * 1000);
  return 3;
}
