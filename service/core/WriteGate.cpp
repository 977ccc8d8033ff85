#include "service/core/WriteGate.h"

#include <sqlite3.h>

#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"

void CWriteGate::Attach(CppSQLite3DB& db) {
  if (!db.IsOpen() || db.Handle() == attached_) return;
  db.SetBusyHandler(&CWriteGate::Wait, this);
  attached_ = db.Handle();
}

bool CWriteGate::Closed() const { return closed_.load(std::memory_order_acquire); }

void CWriteGate::MetBusy() {
  met_.fetch_add(1, std::memory_order_relaxed);
  const Clock::time_point now = Clock::now();
  lastClosed_.store(Ticks(now), std::memory_order_release);
  if (!closed_.exchange(true, std::memory_order_acq_rel)) closedAt_ = now;
}

bool CWriteGate::ClosedWithin(Clock::duration window) const {
  return Closed() || Clock::now() - At(lastClosed_.load(std::memory_order_acquire)) < window;
}

CWriteGate::Clock::time_point CWriteGate::NextProbe() const { return lastProbe_ + kProbeEvery; }

bool CWriteGate::Probe(CppSQLite3DB& db) {
  if (!closed_.load(std::memory_order_acquire)) return true;
  const Clock::time_point now = Clock::now();
  if (now < NextProbe()) return false;
  lastProbe_ = now;
  // The gate is closed: the busy handler gives up at once, so the try costs
  // what taking and letting go of the lock costs when it is free, and
  // nothing more when it is not.
  try {
    db.ExecuteDML(L"BEGIN IMMEDIATE");
  } catch (const CppSQLite3Exception&) {
    return false;
  }
  try {
    db.ExecuteDML(L"ROLLBACK");
  } catch (const CppSQLite3Exception&) {
  }
  // It was closed until now.
  lastClosed_.store(Ticks(now), std::memory_order_release);
  lastClosedFor_ = now - closedAt_;
  closed_.store(false, std::memory_order_release);
  return true;
}

int CWriteGate::Wait(void* context, int tries) {
  auto* gate = static_cast<CWriteGate*>(context);
  const Clock::time_point now = Clock::now();
  // Closed: no wait at all (the worker looks again by Probe).
  if (gate->Closed()) {
    gate->met_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  if (tries == 0) gate->waitStart_ = now;
  // The service's own checkpoint: waited for, a bounded moment.
  const bool own = gate->ownLock_ && gate->ownLock_();
  if (now - gate->waitStart_ >= (own ? kOwnLockWait : kBusyWait)) {
    gate->MetBusy();
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}
