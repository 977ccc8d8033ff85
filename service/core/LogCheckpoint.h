#pragma once
// Keeps the database's log (the -wal file beside it) bounded, on a thread of
// its own: the worker's commits never copy the log into the database file
// (a checkpoint can take long).
//
// The log can be started afresh (written again from its beginning) only
// once all it holds is copied into the file and no reader's snapshot is in
// it: a read transaction keeps what was committed after it began from being
// copied, and the log from being started afresh, until it ends. A reader
// that begins while all of the log is copied reads the database file only
// and keeps nothing of it; one that begins while a copy is under way keeps
// the log until it ends. A reader that lets go only for a moment (a page of
// records refreshed every second) must therefore find the log wholly copied
// when it begins again, however long the copy of what was written while it
// read takes.
//
// Up to kLargeLog the thread looks at the log's size every kLookMs and copies
// what the readers allow every kPassiveEveryMs (a passive checkpoint waits
// for nobody). Beyond it, it copies every kBusyLookMs.
//
// When a copy finds part of a large log kept back while a reader of another
// program is in it, the thread stops copying (a copy under way when the
// reader lets go and comes back would keep the log for it) and watches for
// the moment no other program is in the log (every kGapLook, a look at the
// -shm file's locks). Then it lets this process's own readers go (the worker ends its
// transaction of events and waits, Wants and LetIn; this process's long
// reads, LongReads.h, end and those that would begin wait) and shuts the
// log (MeetGap): it holds the locks of the read marks inside the log and
// the write lock, so that nobody can begin to read inside the log or write,
// copies all of the log and opens it again. A reader that begins meanwhile
// waits until the copy is done (SQLite tries again, ever more slowly, for
// about 10 s before it gives up) and then reads the database file only; the
// next write starts the log afresh (and the worker's connection cuts the
// file back to kLargeLog). Only the shutting must fall into the reader's
// pause, not the copy, which is kept short (kMostCopiedShut).
//
// When a copy finds the log copied but for the last commits (the worker's
// commits come back to back, or this process's own readers kept the rest),
// the thread empties the log (TRUNCATE): this process's long reads are let
// end first, those that would begin waiting meanwhile (the worker writes
// on); the checkpoint then takes the write lock between two of the
// worker's transactions, copies the commits made since and waits for the
// readers that began before, holding the lock, kTryFor at most in all. A
// try that fails (a reader stayed, another program's long write) is
// followed by the next once a copy gets past the log's end the try found,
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
  // True while the thread waits for this process's own readers and writer
  // to let go of the log, or holds it (any thread): the worker ends a
  // transaction of events early...
  bool Wants() const { return wants_.load(std::memory_order_acquire); }
  // ...and waits before its next one until the try is over (kTryFor at
  // most), so that the log is met in the reader's gap.
  void LetIn();

  static constexpr uint32_t kLookMs = 100;
  static constexpr uint32_t kPassiveEveryMs = 1000;
  // The size beyond which the log is copied and emptied as soon as the
  // readers allow (the worker's connection cuts a log it writes again from
  // its beginning back to this size too).
  static constexpr int64_t kLargeLog = 4LL << 20;
  static constexpr uint32_t kBusyLookMs = 1;
  // While another program's reader keeps part of a large log: how often the
  // thread looks whether another program is still in the log (a look at its
  // locks), and how often it copies meanwhile when more than kMostCopiedShut
  // was kept back.
  static constexpr auto kGapLook = std::chrono::microseconds(500);
  static constexpr auto kCopyWhileKept = std::chrono::milliseconds(10);
  // The most the log is copied while it is shut (the worker and every
  // reader wait meanwhile): a reader that kept more back (one that read for
  // minutes) has it copied as the readers allow first, in its pause or
  // after.
  static constexpr int kMostCopiedShut = 16384;  // pages: 64 MiB of 4 KiB
  // The log is emptied when a copy finds all but the last
  // kNearlyCopiedFrames of it copied (the worker's commits come back to
  // back; a reader keeps more than that back).
  static constexpr int kNearlyCopiedFrames = 256;
  // About the worker's longest transaction and its commit.
  static constexpr auto kTryFor = std::chrono::milliseconds(20);
  // How long a try waits for this process's long reads to end (the worker
  // writes meanwhile).
  static constexpr auto kWaitForLongReads = std::chrono::milliseconds(100);
  static constexpr auto kRetryAfter = std::chrono::milliseconds(250);

 private:
  void ThreadProc();
  // Tries to empty the log once; true when it was. *logged is the log's
  // length in pages the try found (-1 when it did not look).
  bool Empty(CppSQLite3DB& db, int* logged);
  // True while another program holds any of the log's locks (it reads,
  // writes or copies), or with reading, a read mark's: a look that waits
  // for nobody.
  bool OthersInTheLog(bool reading = false);
  // Meets a reader's pause (no other program is in the log): lets this
  // process's readers go, shuts the log, copies it whole and opens it again.
  // True when all of it was copied.
  bool MeetGap(CppSQLite3DB& db);
  void SetWants(bool wants);

  std::string dbPath_;
  std::string walPath_;
  std::string shmPath_;
  std::atomic<bool> wants_{false};
  std::mutex wantsMutex_;
  std::condition_variable tryOver_;
  orvo::Event stop_{true, false};
  std::thread thread_;
};
