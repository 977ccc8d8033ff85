#include "platform/win/StopSignals.h"

#include <pthread.h>

#include <cstdio>
#include <thread>

namespace orvo::process {

namespace {

bool Ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// SIGHUP counts only while it is not ignored: BlockStopSignals leaves an
// ignored one so, and nothing of the program changes it later.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (!Ignored(SIGHUP)) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  // Blocked before their default comes back, so that none ends the process
  // in between.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (int signal : {SIGTERM, SIGINT}) {
    if (Ignored(signal)) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      sigemptyset(&byDefault.sa_mask);
      sigaction(signal, &byDefault, nullptr);
    }
  }
  if (Ignored(SIGHUP)) {
    // Ignored after an earlier call blocked it: unblocked, so that it is
    // dropped as it comes instead of waiting as pending.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
  }
}

void WaitForStopSignal(std::function<void(int signal)> onStop) {
  // Detached: the process may end while the thread still waits.
  std::thread([onStop = std::move(onStop)] {
    const sigset_t set = StopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    onStop(signal);
  }).detach();
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default: {
      static thread_local char text[24];
      std::snprintf(text, sizeof text, "signal %d", signal);
      return text;
    }
  }
}

}  // namespace orvo::process
