#pragma once
// The reads of this process that keep a snapshot of the database for long
// (a data file built from a whole table, read in one statement) and the
// moments the log's checkpoint asks of them.
//
// A reader's snapshot keeps the database's log from being emptied until it
// ends, and readers that take turns back to back leave no moment without
// one. The checkpoint that empties the log asks for a moment: the long reads
// that begin meanwhile wait until it ends (kWaitAtMost at most), and it
// waits for those under way to end, without holding anything the worker
// needs. Only what a moment holds up waits: reads that are not long take no
// turn. A turn may wait kWaitAtMost: it is taken on threads that may wait so
// long (the background program's threads beside its worker), never on the
// worker.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvo::db {

class LongReads {
 public:
  // How long a long read waits at most for a moment to end.
  static constexpr auto kWaitAtMost = std::chrono::milliseconds(200);

  static LongReads& Instance();

  // A long read begins (after the moment asked for, if any) and ends.
  void Begin();
  void End();

  // Asks for a moment without long reads: true once none is under way,
  // false when they outlast `within` (the moment ends then). A moment that
  // was had ends with EndMoment.
  bool AskMoment(std::chrono::milliseconds within);
  void EndMoment();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int reading_ = 0;
  bool asked_ = false;
};

// Holds a turn of a long read for its scope (a read within another of the
// same thread takes none: it would wait for its own thread).
class LongRead {
 public:
  LongRead();
  ~LongRead();
  LongRead(const LongRead&) = delete;
  LongRead& operator=(const LongRead&) = delete;
};

}  // namespace orvo::db
