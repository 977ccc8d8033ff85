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
// Every copy is bounded by time, whatever the disk's speed: the thread
// measures how long its copies take a frame (CopyPace) and lets a copy reach
// only the last commit it can copy in its time. SQLite's checkpoint copies
// up to the lowest read mark that a reader holds, so the thread holds one
// itself, set at that commit (a mark nobody uses, taken as a reader takes
// one: a lock of its own on the mark's byte while it sets the number, then a
// shared one while the copy runs); a copy that would reach the log's end
// needs none. The rest is copied by the next copies. A copy still running
// at its deadline is cut (sqlite3_interrupt: nothing of it counts, and the
// next copies it again), as is one under way when the thread stops.
//
// Up to kLargeLog the thread looks at the log's size every kLookMs and copies
// what the readers allow every kPassiveEveryMs (a passive checkpoint waits
// for nobody). Beyond it, it copies every kBusyLookMs, kCopyPieceFor at a
// time.
//
// When a copy finds part of a large log kept back while a reader of another
// program is in it, the thread watches for the moment no other program is in
// the log (every kGapLook, a look at the -shm file's locks); meanwhile it
// copies only what the readers allow, kCopyWhileReadFor at a time every
// kCopyWhileKept (nothing while a reader reads the database file alone: no
// copy can run then), so that the moment is not missed. Such a copy runs only
// while another program reads inside the log, and never gets past the lowest
// read mark held when it was planned: what the reader keeps back is copied in
// its pause under the shut alone (a copy of it running unshut would let the
// reader begin again inside the log, and keep what it kept before until it
// ends). Then it lets this process's own readers go (the worker ends its
// transaction of events and waits, Wants and LetIn; this process's long
// reads, LongReads.h, end and those that would begin wait), takes the write
// lock (nobody can write; readers go on), syncs the log to the disk and shuts
// the log (MeetGap): it holds the locks of the read marks inside the log too,
// so that nobody can begin to read inside the log, copies what it can within
// kShutCopyFor (the marks set as a checkpoint sets those nobody holds, mark 1
// at the commit a step is to reach; in steps, each as far as the slower of
// the pace of the shuts' copies, this shut's steps counted in, and that of
// the copies that sync lets it get in half the time left) and opens the log
// again, kMostShut after it shut it at the most (a step still running at
// kShutCutAt is cut). The shut's copies sync nothing: a sync writes out the
// disk's cache, which can take long while other programs write to the disk,
// and no sync can be cut. So the log is synced before the shut (no commit is
// copied into the database file before the disk holds it in the log), and,
// when all was copied, the database file after it, while writers still wait
// (the next write starts the log afresh over the commits copied); when only
// part was, the next copy that gets to the log's end syncs the file. A reader
// that begins meanwhile waits until the log is open (SQLite tries again, ever
// more slowly, for about 10 s before it gives up: kMostShut stays far below;
// after a shut the log stays open kOpenAfterShut at least) and then, when all
// was copied, reads the database file only, and the next write starts the log
// afresh (and the worker's connection cuts the file back to kLargeLog). When
// only part was copied, the reader reads inside the log; the rest is copied
// while it reads, and what it keeps back is met in its next pause. Only the
// shutting must fall into the reader's pause, not the copy. The log is
// started afresh while such a reader comes back only once what is written
// during one of its reads is copied within kShutCopyFor; on a disk too slow
// for that the log grows by what is written (the record imports are slowed
// while it is large, ImportTurns.cpp). Once a minute (and at the stop) the
// service's log says how often the log was shut and for how long at most.
//
// When a copy finds the log copied but for the last commits (the worker's
// commits come back to back, or this process's own readers kept the rest:
// kNearlyCopiedFrames at most, and what is copied within kNearlyCopiedFor),
// the thread empties the log (TRUNCATE): this process's long reads are let
// end first, those that would begin waiting meanwhile (the worker writes
// on); the checkpoint then takes the write lock between two of the
// worker's transactions, copies the commits made since and waits for the
// readers that began before, holding the lock, kTryFor at most in all (a
// copy running at kMostEmptying is cut). A try that fails (a reader
// stayed, another program's long write) is followed by the next once a copy
// gets past the log's end the try found, or kRetryAfter later.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/Event.h"

class CppSQLite3DB;
struct sqlite3;

class CLogCheckpoint {
 public:
  CLogCheckpoint();
  ~CLogCheckpoint();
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
  // The most a copy of a large log is planned to take.
  static constexpr auto kCopyPieceFor = std::chrono::milliseconds(20);
  // While another program's reader keeps part of a large log: how often the
  // thread looks whether another program is still in the log (a look at its
  // locks), and how often and how long it copies meanwhile what the
  // readers allow.
  static constexpr auto kGapLook = std::chrono::microseconds(500);
  static constexpr auto kCopyWhileKept = std::chrono::milliseconds(10);
  static constexpr auto kCopyWhileReadFor = std::chrono::milliseconds(5);
  // The longest the log stays shut (every reader and writer of every
  // program waits meanwhile; writers also while the log is synced before
  // it and the database file after it), and the part of it planned for
  // copying; a copy still running at kShutCutAt is cut.
  static constexpr auto kMostShut = std::chrono::milliseconds(200);
  static constexpr auto kShutCopyFor = std::chrono::milliseconds(120);
  static constexpr auto kShutCutAt = std::chrono::milliseconds(150);
  // After a shut the log stays open this long at least, so that a reader
  // or writer that waited (SQLite looks again every few tens of
  // milliseconds by then) gets in before the next.
  static constexpr auto kOpenAfterShut = std::chrono::milliseconds(250);
  // How often the log says what the shuts came to (when there were any).
  static constexpr auto kSayShutsEvery = std::chrono::minutes(1);
  // The log is emptied when a copy finds all but the last
  // kNearlyCopiedFrames of it copied, and the rest is copied within
  // kNearlyCopiedFor (the worker's commits come back to back; a reader keeps
  // more than that back).
  static constexpr int kNearlyCopiedFrames = 256;
  static constexpr auto kNearlyCopiedFor = std::chrono::milliseconds(20);
  // About the worker's longest transaction and its commit.
  static constexpr auto kTryFor = std::chrono::milliseconds(20);
  // An emptying whose copy runs this long is cut (it holds the write lock).
  static constexpr auto kMostEmptying = std::chrono::milliseconds(100);
  // How long a try waits for this process's long reads to end (the worker
  // writes meanwhile).
  static constexpr auto kWaitForLongReads = std::chrono::milliseconds(100);
  static constexpr auto kRetryAfter = std::chrono::milliseconds(250);

 private:
  using Clock = std::chrono::steady_clock;
  // How long copies take, from what the last ones took: what any copy
  // takes (its syncs of the files), from copies of kFewFrames frames or
  // fewer and from any copy that took less, and what each frame takes
  // beyond that, from longer ones. Older copies count less and less, and
  // one slower than the estimate more than a faster one; a copy that was
  // cut counts as taking at least that long.
  // A copy of many frames that write the same page writes it once, so a
  // long copy takes less a frame than a short one: the estimate errs on the
  // slow side for long copies.
  class CopyPace {
   public:
    static constexpr int64_t kFewFrames = 8;
    void Note(int64_t frames, std::chrono::steady_clock::duration took);
    // The frames a copy may take to last about `seconds` (1 at least);
    // `unmeasured` before any long copy was measured.
    int64_t FramesFor(double seconds, int64_t unmeasured) const;

   private:
    static void Follow(double& estimate, double sample, double upWeight);
    double fixed_ = 0;     // seconds
    double perFrame_ = 0;  // seconds
  };
  // What a meeting of a reader's pause came to.
  enum class Met {
    kNotShut,  // this process's readers did not let go in time, or another program came first
    kPart,     // the log was shut and part of it copied
    kAll,      // the log was shut and all of it copied
  };

  void ThreadProc();
  // Tries to empty the log once; true when it was. *logged is the log's
  // length in pages the try found (-1 when it did not look).
  bool Empty(CppSQLite3DB& db, int* logged);
  // True while another program holds any of the log's locks (it reads,
  // writes or copies), or with reading, a read mark's: a look that waits
  // for nobody. (This thread's own locks on the -shm file count as another
  // program's: it is asked only while the thread holds none.)
  bool OthersInTheLog(bool reading = false);
  // Copies what the readers allow, as far as a copy gets in about `budget`
  // (CopyPace): up to a commit, with a read mark of the thread's held there
  // while it runs. *logged and *copied as sqlite3_wal_checkpoint_v2 gives
  // them (-1 when no copy ran). With whileOthersRead, no copy runs unless
  // another program reads inside the log and the readers' marks leave
  // something to copy, and none gets past the lowest mark a reader held at
  // the look (the thread's own mark held there), even should that reader let
  // go meanwhile.
  void CopyPiece(CppSQLite3DB& db, Clock::duration budget, bool whileOthersRead, int* logged, int* copied);
  // A passive checkpoint, timed into the pace and cut at the deadline
  // (sqlite3_interrupt): its result code.
  // aimed: the frames it sets out to copy (a cut copy counts them).
  // pace: the pace it counts into (null: pace_).
  int TimedCopy(CppSQLite3DB& db, Clock::time_point deadline, int64_t aimed, int* logged, int* copied,
                CopyPace* pace = nullptr);
  // Meets a reader's pause (no other program is in the log): lets this
  // process's readers go, keeps writers out and syncs the log, shuts the
  // log, copies what it can within kShutCopyFor without syncing, opens it
  // again and, when all was copied, syncs the database file before writers
  // come in.
  Met MeetGap(CppSQLite3DB& db);
  void SetWants(bool wants);
  // Cuts the copy under way (on the thread that runs it) at its deadline or
  // at the stop: the cutter's thread.
  void CutterProc();
  void ArmCut(sqlite3* db, Clock::time_point deadline);
  void DisarmCut();
  // What the shuts came to, said once a minute (and at the end).
  void NoteShut(Clock::duration shut, bool all);
  void SayShuts(bool atEnd);

  std::string dbPath_;
  std::string walPath_;
  std::string shmPath_;
  std::atomic<bool> wants_{false};
  std::mutex wantsMutex_;
  std::condition_variable tryOver_;
  orvo::Event stop_{true, false};
  std::thread thread_;
  // The thread's own: the pace of the copies that sync, and that of the
  // shuts' copies, which sync nothing (MeetGap).
  CopyPace pace_;
  CopyPace shutPace_;
  struct CommitFrames;
  std::unique_ptr<CommitFrames> commits_;
  struct Shuts {
    Clock::time_point since;
    int count = 0;
    int part = 0;
    Clock::duration longest{};
  } shuts_;
  // The cutter's: the connection whose copy runs, and until when.
  std::mutex cutMutex_;
  std::condition_variable cutChanged_;
  sqlite3* cutDb_ = nullptr;
  Clock::time_point cutAt_ = Clock::time_point::max();
  bool cutterEnds_ = false;
  std::thread cutter_;
};
