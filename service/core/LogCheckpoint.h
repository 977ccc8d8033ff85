#pragma once
// Keeps the database's log (the -wal file beside it) bounded, on a thread of
// its own: the worker's commits never copy the log into the database file
// (a checkpoint can take long).
//
// It looks at the log's size every kLookMs and runs a passive checkpoint
// every kPassiveEveryMs; while commits come back to back such a checkpoint
// never finds the log wholly copied, so the log would only grow: once it
// passes kTruncateAt, or once it has kept its size for a second with more
// than kRestingLimit in it (the writes paused), the worker is asked to start
// no write meanwhile, and a checkpoint copies the whole log into the file and
// empties it (TRUNCATE), waiting for the write lock and for readers of older
// snapshots at most kWait. One that readers kept from finishing is tried
// again after a quarter of a second, twice as long after each further one up
// to two seconds (a quarter of a second at most beyond three times
// kTruncateAt).
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/win/Event.h"

class CWriteGate;

class CLogCheckpoint {
 public:
  CLogCheckpoint() = default;
  ~CLogCheckpoint() { Stop(); }
  CLogCheckpoint(const CLogCheckpoint&) = delete;
  CLogCheckpoint& operator=(const CLogCheckpoint&) = delete;

  // Starts the thread on the database at dbPath (UTF-8); gate: the worker's,
  // asked to start no write while the log is emptied.
  void Start(const std::string& dbPath, CWriteGate* gate);
  // Ends the thread (callable when it never started).
  void Stop();

  static constexpr uint32_t kPassiveEveryMs = 1000;
  static constexpr uint32_t kLookMs = 100;
  static constexpr int64_t kTruncateAt = 16LL << 20;
  static constexpr int64_t kRestingLimit = 4LL << 20;
  // How long the truncating checkpoint waits for the write lock and for the
  // readers of older snapshots, and how long it may keep the worker from
  // starting a write at most (the copy takes its time too).
  static constexpr auto kWait = std::chrono::milliseconds(100);
  static constexpr auto kPause = std::chrono::seconds(1);

 private:
  void ThreadProc();

  std::string dbPath_;
  CWriteGate* gate_ = nullptr;
  orvo::Event stop_{true, false};
  std::thread thread_;
};
