#pragma once
// How the worker's database connection meets a lock that another connection
// holds (the desktop program clearing a large log, a backup tool, the
// checkpoint of the database's log): a statement waits for the lock at most
// kBusyWait, then fails as busy, and the gate closes. While it is closed
// every statement that meets a lock fails at once, and the worker starts no
// write: it serves what needs none (the desktop program's requests, new
// connections, ticks, the other sources' frames) and looks for the lock
// every kProbeEvery with a try that does not wait (Probe, microseconds);
// the first try that finds the database free opens the gate again, so the
// worker uses the database's free moments however short the other
// program's pauses between its transactions are.
//
// What could not be written meanwhile waits in one place (CGateWaits) and
// is handed back when the gate opens.
//
// The service's own checkpoint of the log (CLogCheckpoint) takes the write
// lock too, for a bounded moment: a statement that meets it while it does
// waits for it (kOwnLockWait at most) instead of closing the gate, so that
// the service's own work never makes its frames wait for a probe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

class CppSQLite3DB;
struct sqlite3;

class CWriteGate {
 public:
  using Clock = std::chrono::steady_clock;
  // A statement waits this long for another connection's lock at most.
  static constexpr auto kBusyWait = std::chrono::milliseconds(15);
  // While the gate is closed, the lock is looked for this often.
  static constexpr auto kProbeEvery = std::chrono::milliseconds(1);
  // How long a statement waits for the lock while the service's own
  // checkpoint holds or takes it.
  static constexpr auto kOwnLockWait = std::chrono::milliseconds(250);

  // Tells whether the service's own checkpoint holds or takes the write
  // lock now (any thread; set before the worker runs).
  void SetOwnLock(std::function<bool()> held) { ownLock_ = std::move(held); }
  // Installs the bounded wait on the connection; nothing when it is there
  // already (called again whenever the worker may have opened its
  // connection anew).
  void Attach(CppSQLite3DB& db);
  // True while the worker is to start no write: a statement met a lock and
  // no try has found the database free since.
  bool Closed() const;
  // A statement met a lock without waiting for it (a lock failure the busy
  // handler was never asked about: SQLITE_LOCKED, an outdated snapshot):
  // the gate closes as if it had waited.
  void MetBusy();
  // The worker's: when the gate is closed and kProbeEvery has passed since
  // the last try, tries to take the write lock without waiting and lets it
  // go at once; the gate opens when that succeeds. True when the gate is
  // open afterwards (not closed, or just opened).
  bool Probe(CppSQLite3DB& db);
  // When the next Probe may try (now, or in the past, when it may at once).
  Clock::time_point NextProbe() const;
  // True when the gate is closed, or was closed less than `window` ago.
  bool ClosedWithin(Clock::duration window) const;
  // How long the gate was closed until Probe last opened it (the worker's).
  Clock::duration LastClosedFor() const { return lastClosedFor_; }
  // How long it has been closed now (zero while open; the worker's).
  Clock::duration ClosedFor() const { return Closed() ? Clock::now() - closedAt_ : Clock::duration::zero(); }
  // How many times a statement met a lock so far.
  uint64_t BusyMet() const { return met_.load(std::memory_order_relaxed); }

 private:
  static int Wait(void* gate, int tries);
  static int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
  static Clock::time_point At(int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

  std::function<bool()> ownLock_;
  sqlite3* attached_ = nullptr;
  Clock::time_point waitStart_{};  // the worker's: when the present statement met the lock
  Clock::time_point lastProbe_{};  // the worker's
  Clock::time_point closedAt_{};   // when the gate last closed (the worker's)
  Clock::duration lastClosedFor_{};
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> lastClosed_{0};  // when the gate was last seen closed (closing or opening)
  std::atomic<uint64_t> met_{0};
};
