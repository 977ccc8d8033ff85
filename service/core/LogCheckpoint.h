#pragma once
// Keeps the database's log (the -wal file beside it) bounded, on a thread of
// its own: the worker's commits never copy the log into the database file
// (a checkpoint can take long).
//
// The log can be emptied (written again from its beginning) only once all it
// holds is copied into the file and no reader's snapshot is in it: a read
// transaction keeps what was committed after it began from being copied, and
// the log from being emptied, until it ends. A reader that lets go only for
// a moment (a page of records refreshed every second) must be met in that
// moment, by a copy of what was written while it read and a moment between
// two of the worker's transactions.
//
// Up to kLargeLog the thread looks at the log's size every kLookMs and copies
// what the readers allow every kPassiveEveryMs (a passive checkpoint waits
// for nobody). Beyond it, it copies every kBusyLookMs, so that what a reader
// kept back is copied as soon as it lets go, and whenever such a copy finds
// the log copied but for the last commits it empties the log (TRUNCATE):
// this process's long reads (data files built) are first let end, those
// that would begin waiting meanwhile (the worker writes on); the checkpoint
// then takes the write lock between two of the worker's transactions,
// copies the commits made since and waits for the readers that began
// before, holding the lock, kTryFor at most in all. The worker ends its
// transaction of events early while the checkpoint waits for the lock and
// begins its next once the try is over (Wants, LetIn): the lock is taken
// within a reader's gap. The worker waits only for the write lock. A try that fails (a reader stayed,
// another program's long write) is followed by the next once a copy gets
// past the log's end the try found (the reader that kept it back let go),
// or kRetryAfter later.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/Event.h"

class CppSQLite3DB;

class CLogCheckpoint {
 public:
  CLogCheckpoint() = default;
  ~CLogCheckpoint() { Stop(); }
  CLogCheckpoint(const CLogCheckpoint&) = delete;
  CLogCheckpoint& operator=(const CLogCheckpoint&) = delete;

  // Starts the thread on the database at dbPath (UTF-8).
  void Start(const std::string& dbPath);
  // Ends the thread (callable when it never started).
  void Stop();
  // The log's size now (any thread, once started; a look at the file).
  int64_t LogSize() const;
  // True while a try to empty the log waits for the write lock or holds it
  // (any thread): the worker ends a transaction of events early...
  bool Wants() const { return wants_.load(std::memory_order_acquire); }
  // ...and waits before its next one until the try is over (kTryFor at
  // most), so that the lock is taken in the reader's gap.
  void LetIn();

  static constexpr uint32_t kLookMs = 100;
  static constexpr uint32_t kPassiveEveryMs = 1000;
  // The size beyond which the log is copied and emptied as soon as the
  // readers allow (the worker's connection cuts a log it writes again from
  // its beginning back to this size too).
  static constexpr int64_t kLargeLog = 4LL << 20;
  static constexpr uint32_t kBusyLookMs = 1;
  // The log is emptied when a copy finds all but the last
  // kNearlyCopiedFrames of it copied (the worker's commits come back to
  // back; a reader keeps more than that back).
  static constexpr int kNearlyCopiedFrames = 256;
  // About the worker's longest transaction and its commit.
  static constexpr auto kTryFor = std::chrono::milliseconds(20);
  // How long a try to empty the log waits for this process's long reads to
  // end (the worker writes meanwhile).
  static constexpr auto kWaitForLongReads = std::chrono::milliseconds(100);
  static constexpr auto kRetryAfter = std::chrono::milliseconds(250);

 private:
  void ThreadProc();
  // Tries to empty the log once; true when it was. *logged is the log's
  // length in pages the try found (-1 when it did not look).
  bool Empty(CppSQLite3DB& db, int* logged);

  std::string dbPath_;
  std::string walPath_;
  std::atomic<bool> wants_{false};
  std::mutex wantsMutex_;
  std::condition_variable tryOver_;
  orvo::Event stop_{true, false};
  std::thread thread_;
};
