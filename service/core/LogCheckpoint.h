#pragma once
// Keeps the database's log (the -wal file beside it) bounded, on a thread of
// its own: the worker's commits never copy the log into the database file
// (a checkpoint can take long).
//
// The log can be emptied (started again from its beginning) only once all it
// holds is copied into the file and no reader's snapshot is in it: a read
// transaction keeps what was committed after it began from being copied,
// and keeps the log from being emptied, until it ends. A reader that lets go
// for a moment (a page of records refreshed every second) must therefore be
// met in that moment.
//
// Up to kLargeLog the thread looks at the log's size every kLookMs and
// copies what the readers allow every kPassiveEveryMs (a passive checkpoint
// waits for nobody). Beyond it, it copies every kBusyLookMs, so that what a
// reader kept back is copied as soon as it lets go; whenever such a copy
// finds the whole log copied it empties the log (TRUNCATE): it tries every
// kTryEvery for at most kTryFor, which takes the write lock only while it is
// free (between two of the worker's transactions) and waits for no reader,
// and it gives up as soon as a reader keeps a new commit from being copied.
// When the write lock stayed taken all that while (another program's long
// write) it tries again kRetryAfter later. The worker is never asked to
// stop writing: it waits for the write lock only while a checkpoint that
// holds it copies the last commits and empties the log.
#include <chrono>
#include <cstdint>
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

  static constexpr uint32_t kLookMs = 100;
  static constexpr uint32_t kPassiveEveryMs = 1000;
  // The size beyond which the log is copied and emptied as soon as the
  // readers allow (the worker's connection cuts a log it starts again from
  // its beginning back to this size too).
  static constexpr int64_t kLargeLog = 4LL << 20;
  static constexpr uint32_t kBusyLookMs = 1;
  static constexpr auto kTryEvery = std::chrono::microseconds(200);
  // About the worker's longest transaction and its commit.
  static constexpr auto kTryFor = std::chrono::milliseconds(20);
  static constexpr auto kRetryAfter = std::chrono::milliseconds(100);

 private:
  // What a try to empty the log came to.
  enum class Emptied { kYes, kReaderKeepsFrames, kLockTaken };

  void ThreadProc();
  static Emptied Empty(CppSQLite3DB& db);

  std::string dbPath_;
  orvo::Event stop_{true, false};
  std::thread thread_;
};
