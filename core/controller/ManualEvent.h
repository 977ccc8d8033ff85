#pragma once
// A manual-reset event: Set releases every waiter until Reset.
#include "platform/win/Event.h"

class CManualEvent {
 public:
  explicit CManualEvent(bool initiallySet = false) : event_(true, initiallySet) {}
  CManualEvent(const CManualEvent&) = delete;
  CManualEvent& operator=(const CManualEvent&) = delete;

  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  // Waits without a time limit.
  void Wait() { event_.Wait(); }

 private:
  orvo::Event event_;
};
