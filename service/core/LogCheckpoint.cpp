#include "service/core/LogCheckpoint.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The size of the database's log file (0 when there is none).
int64_t WalSize(const std::filesystem::path& wal) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wal, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// The write lock is taken: tried again a few tens of microseconds later, so
// that the moment between two of the worker's transactions is not missed,
// until the deadline.
int WaitForTheWriteLock(void* context, int /*tries*/) {
  const auto* deadline = static_cast<const Clock::time_point*>(context);
  if (Clock::now() >= *deadline) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  return 1;
}

// The log's locks in the -shm file, as SQLite's unix VFS places them (part
// of the file's format, shared by every program on the database): a byte
// each from kLockBytes on, the write lock first, then the checkpoint's and
// the recovery's, then those of the read marks. A reader holds one read
// mark's byte shared while it reads: mark 0 when it reads the database file
// only, marks 1 to 4 when it reads inside the log up to the frame the mark
// names; a reader that needs a mark of a new frame takes its byte
// exclusively for the moment it writes the number.
constexpr off_t kLockBytes = 120;
constexpr off_t kWriteLockByte = kLockBytes;
constexpr off_t kReadMarkBytes = kLockBytes + 3;  // mark 0, then 1 to 4
constexpr int kReadMarks = 5;
// The wal-index header at the -shm file's beginning (native byte order):
// two copies of kHeaderBytes (a writer writes the second first, a reader
// reads the first first and takes them only when they agree), each with
// whether it was made, the page size, the log's last frame and the salts
// of the log's present start (as the log's own header and each of its
// frames hold them); after them the last frame copied into the database
// file, the read marks' frame numbers, and the number of a mark nobody
// uses.
constexpr size_t kHeaderBytes = 48;
constexpr size_t kIsInit = 12;
constexpr size_t kPageSize = 14;
constexpr size_t kLastFrame = 16;
constexpr size_t kSalts = 32;
constexpr size_t kLastCopied = 96;
constexpr size_t kReadMarkNumbers = 100;
constexpr uint32_t kReadMarkNotUsed = 0xffffffffu;
// The size of the -shm file's first region, as SQLite maps it.
constexpr int kShmRegion = 32768;
// The log file: its header, then each frame's header (the page's number,
// the database's size in pages after the commit for a commit's last frame
// and 0 for the others, big-endian; the salts; checksums) and the page.
constexpr off_t kLogHeaderBytes = 32;
constexpr off_t kFrameHeaderBytes = 24;
constexpr size_t kFrameCommit = 4;
constexpr size_t kFrameSalts = 8;
// A copy's frames before any copy was measured.
constexpr int64_t kUnmeasuredFrames = 64;
// The most frames' headers read ahead at a time.
constexpr uint32_t kFollowedAtOnce = 16384;

// A descriptor of the -shm file for this process's looks at the log's locks
// and for locks of its own on them (locks of the open file description:
// they belong to the descriptor, and they conflict with SQLite's locks of
// this process as with any other's). It is kept for the life of the
// process: closing any descriptor of a file ends every lock the process
// holds on it in the traditional way, and SQLite's connections in this
// process hold theirs so (their read marks). The descriptor is replaced
// (the old one closed) only once the file it names has been removed: SQLite
// removes the -shm file only when the last connection to the database, in
// any process, closes, so no lock on it is held then. -1 when the file
// cannot be opened (there is none yet).
int ShmFile(const std::string& path) {
  static std::mutex mutex;
  static auto* files = new std::map<std::string, int>();  // never destroyed: the descriptors stay open
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = files->find(path);
  if (found != files->end()) {
    struct stat held {};
    if (::fstat(found->second, &held) == 0 && held.st_nlink > 0) return found->second;
    ::close(found->second);
    files->erase(found);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) (*files)[path] = fd;
  return fd;
}

// An open file description lock on the -shm file's bytes [start, start +
// length): F_WRLCK to take, F_RDLCK to take shared (or to turn one taken
// into shared), F_UNLCK to let go; true when done. It never waits.
bool LockBytes(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// True when a lock on the byte is seen by the test `command` makes (a look
// that waits for nobody; true when it cannot be told).
bool LockSeenOn(int fd, off_t byte, int command) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  return ::fcntl(fd, command, &range) != 0 || range.l_type != F_UNLCK;
}

// True when anybody, this process's connections included, holds a lock on
// the byte.
bool AnyLockOn(int fd, off_t byte) { return LockSeenOn(fd, byte, F_OFD_GETLK); }

// True when another program holds a lock on the byte (a traditional lock's
// test leaves out this process's connections). The thread's own locks count
// as another program's: it is asked only while the thread holds none.
bool OtherProgramLocks(int fd, off_t byte) { return LockSeenOn(fd, byte, F_GETLK); }

// The write lock: taken, nobody else can write (readers go on). False
// when somebody writes.
bool KeepWriters(int fd) { return LockBytes(fd, F_WRLCK, kWriteLockByte, 1); }
void LetWritersIn(int fd) { LockBytes(fd, F_UNLCK, kWriteLockByte, 1); }

// Shuts the log to readers: takes the locks of read marks 1 to 4, so that
// no reader can begin inside the log (one that tries waits). False (none
// held) when anybody reads inside the log.
bool ShutTheLog(int fd) { return LockBytes(fd, F_WRLCK, kReadMarkBytes + 1, kReadMarks - 1); }
void OpenTheLog(int fd) { LockBytes(fd, F_UNLCK, kReadMarkBytes + 1, kReadMarks - 1); }

// While it lasts, the connection's copies sync neither the log nor the
// database file (synchronous OFF; its setting is put back at the end).
class CopiesUnsynced {
 public:
  explicit CopiesUnsynced(sqlite3* db) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA main.synchronous", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      level_ = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
    if (level_ > 0 && sqlite3_exec(db, "PRAGMA main.synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
      level_ = -1;
    }
  }
  ~CopiesUnsynced() {
    if (level_ > 0) {
      sqlite3_exec(db_, ("PRAGMA main.synchronous=" + std::to_string(level_)).c_str(), nullptr, nullptr, nullptr);
    }
  }
  CopiesUnsynced(const CopiesUnsynced&) = delete;
  CopiesUnsynced& operator=(const CopiesUnsynced&) = delete;
  // False when the setting could not be read or changed.
  bool Unsynced() const { return level_ >= 0; }

 private:
  sqlite3* db_;
  int level_ = -1;
};

// The connection's wal-index (its database file and the -shm file's first
// region), or nothing when it cannot be reached.
struct WalIndex {
  sqlite3_file* file = nullptr;  // the database file
  volatile char* header = nullptr;
  uint32_t At(size_t offset) const { return *reinterpret_cast<volatile uint32_t*>(header + offset); }
  volatile uint32_t* Marks() const { return reinterpret_cast<volatile uint32_t*>(header + kReadMarkNumbers); }
  void Barrier() const { file->pMethods->xShmBarrier(file); }
};
// The connection's log file, or null when it has none open.
sqlite3_file* LogFileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr) {
    return nullptr;
  }
  return file;
}

// Writes what the file holds to the disk, as SQLite syncs it; false when
// it could not.
bool SyncFile(sqlite3_file* file) { return file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK; }

WalIndex WalIndexOf(sqlite3* db) {
  WalIndex index;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return index;
  }
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kShmRegion, 0, &region) != SQLITE_OK || region == nullptr) return index;
  index.file = file;
  index.header = static_cast<volatile char*>(region);
  return index;
}

// What the wal-index header says of the log, read as SQLite's readers read
// it (both copies, taken only when they agree).
struct LogState {
  uint32_t logged = 0;  // the log's last frame
  uint32_t copied = 0;  // the last frame copied into the database file
  uint32_t pageSize = 0;
  unsigned char salts[8] = {};
};
bool ReadLogState(const WalIndex& index, LogState* state) {
  if (index.header == nullptr) return false;
  for (int tries = 0; tries < 16; ++tries) {
    unsigned char first[kHeaderBytes];
    unsigned char second[kHeaderBytes];
    for (size_t i = 0; i < kHeaderBytes; ++i) first[i] = static_cast<unsigned char>(index.header[i]);
    index.Barrier();
    for (size_t i = 0; i < kHeaderBytes; ++i) second[i] = static_cast<unsigned char>(index.header[kHeaderBytes + i]);
    if (std::memcmp(first, second, kHeaderBytes) != 0 || first[kIsInit] == 0) continue;
    uint16_t size = 0;
    std::memcpy(&size, first + kPageSize, sizeof size);
    state->pageSize = (size & 0xfe00u) + ((size & 1u) << 16);
    std::memcpy(&state->logged, first + kLastFrame, sizeof state->logged);
    std::memcpy(state->salts, first + kSalts, sizeof state->salts);
    index.Barrier();
    state->copied = index.At(kLastCopied);
    return state->pageSize != 0;
  }
  return false;
}

// While the log is shut (read marks 1 to 4 and the write lock held: nobody
// reads inside the log or writes): sets the marks as a checkpoint sets those
// nobody holds, mark 1 at the frame the copy is to reach and the others
// unused, so that the copy that follows need not take their locks (it
// cannot: they are held) and stops at that frame.
void SetMarksForCopy(const WalIndex& index, uint32_t upTo) {
  volatile uint32_t* marks = index.Marks();
  marks[1] = upTo;
  for (int mark = 2; mark < kReadMarks; ++mark) marks[mark] = kReadMarkNotUsed;
  index.Barrier();
}

}  // namespace

// The commits of the log's present start (their last frames, in order), as
// far as its frames' headers have been read.
struct CLogCheckpoint::CommitFrames {
  unsigned char salts[8] = {};
  uint32_t pageSize = 0;
  uint32_t read = 0;  // frames read so far
  std::vector<uint32_t> commits;

  // Reads the headers of the frames after those read so far, up to upTo
  // (the log's last frame at most), of the log the state names; what was
  // read of an earlier start of the log is forgotten. A frame of another
  // start (its salts differ) ends the reading.
  void Follow(const std::string& walPath, const LogState& state, uint32_t upTo) {
    if (state.pageSize != pageSize || std::memcmp(state.salts, salts, sizeof salts) != 0 || read > state.logged) {
      std::memcpy(salts, state.salts, sizeof salts);
      pageSize = state.pageSize;
      read = 0;
      commits.clear();
    }
    upTo = std::min(upTo, state.logged);
    if (read >= upTo) return;
    const int fd = ::open(walPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char frame[kFrameHeaderBytes];
    while (read < upTo) {
      const off_t at = kLogHeaderBytes + static_cast<off_t>(read) * (kFrameHeaderBytes + pageSize);
      if (::pread(fd, frame, sizeof frame, at) != static_cast<ssize_t>(sizeof frame) ||
          std::memcmp(frame + kFrameSalts, salts, sizeof salts) != 0) {
        break;
      }
      ++read;
      if ((frame[kFrameCommit] | frame[kFrameCommit + 1] | frame[kFrameCommit + 2] | frame[kFrameCommit + 3]) != 0) {
        commits.push_back(read);
      }
    }
    ::close(fd);
  }
  // The last commit at or before the frame; 0 when none is known.
  uint32_t LastAtOrBefore(uint32_t frame) const {
    const auto after = std::upper_bound(commits.begin(), commits.end(), frame);
    return after == commits.begin() ? 0 : *(after - 1);
  }
  // The first commit after the frame, its headers read as far as it; 0
  // when none is found.
  uint32_t FollowToCommitAfter(const std::string& walPath, const LogState& state, uint32_t frame) {
    for (;;) {
      const auto after = std::upper_bound(commits.begin(), commits.end(), frame);
      if (after != commits.end()) return *after;
      const uint32_t before = read;
      Follow(walPath, state, read + kFollowedAtOnce);
      if (read == before) return 0;
    }
  }
};

CLogCheckpoint::CLogCheckpoint() = default;

CLogCheckpoint::~CLogCheckpoint() { Stop(); }

void CLogCheckpoint::CopyPace::Follow(double& estimate, double sample, double upWeight) {
  // A copy slower than the estimate counts more than a faster one.
  const double weight = sample > estimate ? upWeight : 0.2;
  estimate = estimate > 0 ? estimate * (1 - weight) + sample * weight : sample;
}

void CLogCheckpoint::CopyPace::Note(int64_t frames, Clock::duration took) {
  if (frames <= 0) return;
  const double seconds = Seconds(took);
  // Any copy that took less than the estimate of what every copy takes
  // shows it lower (a short copy that waited for the processor or the disk
  // counts less).
  if (frames <= kFewFrames || seconds < fixed_) Follow(fixed_, seconds, 0.3);
  if (frames <= kFewFrames) return;
  // What is left once what any copy takes is taken off (half the copy at
  // most: the estimate of that may be off).
  Follow(perFrame_, (seconds - std::min(fixed_, seconds / 2)) / static_cast<double>(frames), 0.5);
}

int64_t CLogCheckpoint::CopyPace::FramesFor(double seconds, int64_t unmeasured) const {
  if (perFrame_ <= 0) return unmeasured;
  const double frames = (seconds - fixed_) / perFrame_;
  if (frames >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return std::max<int64_t>(1, static_cast<int64_t>(frames));
}

void CLogCheckpoint::Start(const std::string& dbPath) {
  dbPath_ = dbPath;
  walPath_ = dbPath + "-wal";
  shmPath_ = dbPath + "-shm";
  stop_.Reset();
  pace_ = CopyPace{};
  shutPace_ = CopyPace{};
  commits_ = std::make_unique<CommitFrames>();
  shuts_ = Shuts{};
  shuts_.since = Clock::now();
  {
    std::lock_guard<std::mutex> lock(cutMutex_);
    cutDb_ = nullptr;
    cutAt_ = Clock::time_point::max();
    cutterEnds_ = false;
  }
  cutter_ = std::thread([this] { CutterProc(); });
  thread_ = std::thread([this] { ThreadProc(); });
}

void CLogCheckpoint::Stop() {
  stop_.Set();
  // A copy under way is cut.
  { std::lock_guard<std::mutex> lock(cutMutex_); }
  cutChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(cutMutex_);
    cutterEnds_ = true;
  }
  cutChanged_.notify_all();
  if (cutter_.joinable()) cutter_.join();
}

void CLogCheckpoint::CutterProc() {
  std::unique_lock<std::mutex> lock(cutMutex_);
  while (!cutterEnds_) {
    if (cutDb_ != nullptr && (stop_.IsSet() || Clock::now() >= cutAt_)) {
      // Once: the copy ends as interrupted, and nothing of it counts.
      sqlite3_interrupt(cutDb_);
      cutDb_ = nullptr;
      continue;
    }
    if (cutDb_ != nullptr && cutAt_ != Clock::time_point::max()) {
      cutChanged_.wait_until(lock, cutAt_);
    } else {
      cutChanged_.wait(lock);
    }
  }
}

void CLogCheckpoint::ArmCut(sqlite3* db, Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(cutMutex_);
    cutDb_ = db;
    cutAt_ = deadline;
  }
  cutChanged_.notify_all();
}

void CLogCheckpoint::DisarmCut() {
  std::lock_guard<std::mutex> lock(cutMutex_);
  cutDb_ = nullptr;
  cutAt_ = Clock::time_point::max();
}

void CLogCheckpoint::SetWants(bool wants) {
  {
    std::lock_guard<std::mutex> lock(wantsMutex_);
    wants_.store(wants, std::memory_order_release);
  }
  if (!wants) tryOver_.notify_all();
}

int CLogCheckpoint::TimedCopy(CppSQLite3DB& db, Clock::time_point deadline, int64_t aimed, int* logged,
                              int* copied, CopyPace* pace) {
  if (pace == nullptr) pace = &pace_;
  LogState before;
  const bool known = ReadLogState(WalIndexOf(db.Handle()), &before);
  const auto began = Clock::now();
  ArmCut(db.Handle(), deadline);
  const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, logged, copied);
  DisarmCut();
  const auto took = Clock::now() - began;
  if (known && rc == SQLITE_OK && *copied > static_cast<int>(before.copied)) {
    pace->Note(*copied - static_cast<int>(before.copied), took);
  } else if (known && rc == SQLITE_INTERRUPT) {
    // Cut: the frames it set out to copy take longer than this.
    pace->Note(aimed, took);
  }
  return rc;
}

void CLogCheckpoint::CopyPiece(CppSQLite3DB& db, Clock::duration budget, bool whileOthersRead, int* logged,
                               int* copied) {
  *logged = -1;
  *copied = -1;
  const auto unbounded = Clock::time_point::max();  // cut at the stop only
  const WalIndex index = WalIndexOf(db.Handle());
  LogState state;
  const int fd = ShmFile(shmPath_);
  if (fd < 0 || !ReadLogState(index, &state) || state.logged <= state.copied) {
    if (!whileOthersRead) TimedCopy(db, unbounded, 0, logged, copied);
    return;
  }
  const int64_t behind = static_cast<int64_t>(state.logged) - state.copied;
  // A reader of the database file alone keeps every copy from running;
  // otherwise a copy gets as far as the lowest mark a reader holds (as far
  // as a look tells: a reader may let go meanwhile).
  const bool blocked = AnyLockOn(fd, kReadMarkBytes);
  uint32_t safe = state.logged;
  bool othersInside = false;
  for (int mark = 1; mark < kReadMarks; ++mark) {
    const uint32_t at = index.Marks()[mark];
    if (at < safe && AnyLockOn(fd, kReadMarkBytes + mark)) safe = at;
    if (whileOthersRead && !othersInside) othersInside = OtherProgramLocks(fd, kReadMarkBytes + mark);
  }
  // While another program's reader keeps part of the log, a copy runs only
  // while it reads inside the log, and only up to what the readers left out
  // of their snapshots: none once it has let go (its pause is met by the
  // shut alone: a copy running then would let it begin again inside the log
  // and keep what it kept before).
  if (whileOthersRead && (blocked || !othersInside || safe <= state.copied)) return;
  const int64_t frames = pace_.FramesFor(Seconds(budget), kUnmeasuredFrames);
  if (!whileOthersRead && frames >= behind) {
    TimedCopy(db, unbounded, behind, logged, copied);
    return;
  }
  // The copy is to stop at the last commit it gets to in its time (at the
  // first when even that one takes longer: a transaction is copied whole).
  const uint32_t end = whileOthersRead ? safe : state.logged;
  uint32_t upTo = end;
  if (frames < static_cast<int64_t>(end) - state.copied) {
    const uint32_t target = state.copied + static_cast<uint32_t>(frames);
    commits_->Follow(walPath_, state, target);
    upTo = commits_->LastAtOrBefore(target);
    if (upTo <= state.copied) upTo = commits_->FollowToCommitAfter(walPath_, state, state.copied);
  }
  if (whileOthersRead) {
    // Never past the lowest mark seen held (a commit: a reader's snapshot
    // ends at one), even when that reader lets go before the copy looks at
    // the marks itself: the copy holds a mark of its own there.
    if (upTo == 0 || upTo > safe) upTo = safe;
  } else if (upTo == 0 || upTo >= state.logged) {
    TimedCopy(db, unbounded, behind, logged, copied);
    return;
  }
  // A mark nobody holds, taken as a reader takes one: locked while its
  // number is set (nobody can then use it, nor start the log afresh, which
  // takes every mark), then held shared while the copy runs (a reader that
  // finds no other mark may read at it: its snapshot is later).
  int mark = kReadMarks - 1;
  while (mark > 0 && !LockBytes(fd, F_WRLCK, kReadMarkBytes + mark, 1)) --mark;
  if (mark == 0) {
    // Every mark is in use: the copy runs only when the readers' marks keep
    // it within its time (the next look tries again otherwise), and not
    // while another program reads (nothing would bound it should that
    // reader let go).
    if (!whileOthersRead && frames >= static_cast<int64_t>(safe) - state.copied) {
      TimedCopy(db, unbounded, behind, logged, copied);
    }
    return;
  }
  struct Release {
    int fd;
    off_t byte;
    ~Release() { LockBytes(fd, F_UNLCK, byte, 1); }
  } release{fd, kReadMarkBytes + mark};
  LogState now;
  if (!ReadLogState(index, &now) || std::memcmp(now.salts, state.salts, sizeof now.salts) != 0 ||
      upTo > now.logged || upTo <= now.copied) {
    return;
  }
  index.Marks()[mark] = upTo;
  index.Barrier();
  if (!LockBytes(fd, F_RDLCK, kReadMarkBytes + mark, 1)) return;
  TimedCopy(db, unbounded, upTo - now.copied, logged, copied);
}

bool CLogCheckpoint::Empty(CppSQLite3DB& db, int* logged) {
  // This process's long reads (data files built) are let end first, the
  // worker writing meanwhile; those that begin wait until the try is over.
  auto& longReads = orvo::db::LongReads::Instance();
  *logged = -1;
  if (!longReads.AskMoment(kWaitForLongReads)) return false;
  struct MomentEnds {
    orvo::db::LongReads& reads;
    ~MomentEnds() { reads.EndMoment(); }
  } momentEnds{longReads};
  // The TRUNCATE checkpoint takes the write lock between two of the
  // worker's transactions, copies the commits made since the last copy and
  // waits, holding it, for the readers that began before: those that begin
  // once all is copied read the database file only and keep nothing of the
  // log. The lock and the readers are waited for until the same deadline
  // (the worker waits meanwhile); a copy that runs long is cut.
  const auto began = Clock::now();
  auto deadline = began + kTryFor;
  sqlite3_busy_handler(db.Handle(), WaitForTheWriteLock, &deadline);
  int copied = -1;
  SetWants(true);
  ArmCut(db.Handle(), began + kMostEmptying);
  const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, logged, &copied);
  DisarmCut();
  SetWants(false);
  db.RestoreBusyWait();
  return rc == SQLITE_OK;
}

bool CLogCheckpoint::OthersInTheLog(bool reading) {
  const int fd = ShmFile(shmPath_);
  if (fd < 0) return true;
  // A traditional lock's test: it leaves out this process's own locks, and
  // names any other program's lock on a read mark's byte or (unless only
  // readers are asked for) on the write lock's, the checkpoint's or the
  // recovery's.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = reading ? kReadMarkBytes : kWriteLockByte;
  range.l_len = kReadMarkBytes + kReadMarks - range.l_start;
  return ::fcntl(fd, F_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

CLogCheckpoint::Met CLogCheckpoint::MeetGap(CppSQLite3DB& db) {
  const int fd = ShmFile(shmPath_);
  if (fd < 0) return Met::kNotShut;
  const WalIndex index = WalIndexOf(db.Handle());
  sqlite3_file* const log = LogFileOf(db.Handle());
  if (index.file == nullptr || log == nullptr) return Met::kNotShut;
  // The shut's copies sync nothing: a sync (the disk's cache written out)
  // can take long while other programs write to the disk, and no sync can
  // be cut. The log is synced before the log is shut, the database file
  // after it is open again (below).
  const CopiesUnsynced unsynced(db.Handle());
  if (!unsynced.Unsynced()) return Met::kNotShut;
  // This process's own readers let go: the long reads end and those that
  // would begin wait, then the worker ends its transaction of events at its
  // next event and waits (LetIn).
  auto& longReads = orvo::db::LongReads::Instance();
  if (!longReads.AskMoment(kWaitForLongReads)) return Met::kNotShut;
  SetWants(true);
  struct Over {
    CLogCheckpoint& checkpoint;
    orvo::db::LongReads& reads;
    ~Over() {
      reads.EndMoment();
      checkpoint.SetWants(false);
    }
  } over{*this, longReads};
  const auto deadline = Clock::now() + kTryFor;
  // Once the last of them lets go the write lock is taken, and the log
  // synced while nobody writes: no commit is copied into the database file
  // before the disk holds it in the log (should the machine stop, the file
  // would hold part of a transaction the log lost). A reader of another
  // program that begins first ends the try: its pause is over.
  while (!KeepWriters(fd)) {
    if (OthersInTheLog() || Clock::now() >= deadline || stop_.IsSet()) return Met::kNotShut;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  struct Writers {
    int fd;
    ~Writers() { LetWritersIn(fd); }
  } writers{fd};
  if (!SyncFile(log)) return Met::kNotShut;
  // Then the log is shut to readers. (The write lock is the thread's own
  // now: only other programs' read marks are looked at.)
  while (!ShutTheLog(fd)) {
    if (OthersInTheLog(true) || Clock::now() >= deadline || stop_.IsSet()) return Met::kNotShut;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  bool all = false;
  {
    struct Open {
      CLogCheckpoint& checkpoint;
      int fd;
      Clock::time_point shutAt;
      const bool& all;
      ~Open() {
        OpenTheLog(fd);
        checkpoint.NoteShut(Clock::now() - shutAt, all);
      }
    } open{*this, fd, Clock::now(), all};
    // Nobody reads inside the log or writes: the copy gets as far as the
    // marks let it. Only a reader of the database file alone (read mark 0,
    // which the copy needs to itself) can hold it up; it is waited for. It
    // goes in steps, each stopping at a commit, each as far as the slower
    // of two paces lets it get in half the time left: that of the shuts'
    // copies so far (this shut's among them), and that of the copies that
    // sync (a shut's step cut at kShutCutAt has copied nothing that counts).
    const auto copyEnd = open.shutAt + kShutCopyFor;
    const auto cutAt = open.shutAt + kShutCutAt;
    LogState state;
    while (ReadLogState(index, &state)) {
      if (state.copied >= state.logged) {
        all = true;
        break;
      }
      const auto now = Clock::now();
      if (now >= copyEnd || stop_.IsSet()) break;
      const double seconds = Seconds(copyEnd - now) / 2;
      const int64_t frames = std::min(shutPace_.FramesFor(seconds, kUnmeasuredFrames),
                                      pace_.FramesFor(seconds, kUnmeasuredFrames));
      uint32_t upTo = state.logged;
      if (static_cast<int64_t>(state.copied) + frames < state.logged) {
        const uint32_t target = state.copied + static_cast<uint32_t>(frames);
        commits_->Follow(walPath_, state, target);
        upTo = commits_->LastAtOrBefore(target);
        // The next transaction takes longer than what is left: it is copied
        // outside the shut, as the readers allow.
        if (upTo <= state.copied) break;
      }
      SetMarksForCopy(index, upTo);
      int logged = -1;
      int copied = -1;
      const int rc = TimedCopy(db, cutAt, upTo - state.copied, &logged, &copied, &shutPace_);
      if (rc == SQLITE_INTERRUPT) break;
      if (copied <= static_cast<int>(state.copied)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Readers begin again; writers wait, when all was copied, until the disk
  // holds the database file so copied: the next write starts the log
  // afresh over the commits copied. (When only part was, the log cannot be
  // started afresh before a copy gets to its end, and any other copy syncs
  // the database file first.) A sync that fails is tried again a few
  // times; the log is let be started afresh anyway once the last fails
  // (what the disk failed to write is lost with or without the log's
  // frames).
  if (all) {
    bool synced = false;
    for (int attempt = 0; attempt < 3 && !synced; ++attempt) synced = SyncFile(index.file);
    if (!synced) {
      GetLogger()->Warn(L"%s: the database file could not be synced to the disk after the log was copied.", LOG_FUNC);
    }
  }
  return all ? Met::kAll : Met::kPart;
}

void CLogCheckpoint::NoteShut(Clock::duration shut, bool all) {
  ++shuts_.count;
  if (!all) ++shuts_.part;
  shuts_.longest = std::max(shuts_.longest, shut);
  if (shut > kMostShut) {
    GetLogger()->Warn(L"%s: the database's log was shut %.3f s for another program's reader (%.3f s at most).",
                      LOG_FUNC, Seconds(shut), Seconds(kMostShut));
  }
}

void CLogCheckpoint::SayShuts(bool atEnd) {
  const auto now = Clock::now();
  if (shuts_.count > 0) {
    GetLogger()->Info(L"%s: the database's log was shut %d times in %.0f s%s for other programs' readers, %d of them "
                      L"copying only part of it; the longest %.3f s.",
                      LOG_FUNC, shuts_.count, Seconds(now - shuts_.since), atEnd ? L" (until the stop)" : L"",
                      shuts_.part, Seconds(shuts_.longest));
  }
  shuts_ = Shuts{};
  shuts_.since = now;
}

void CLogCheckpoint::LetIn() {
  if (!Wants()) return;
  std::unique_lock<std::mutex> lock(wantsMutex_);
  tryOver_.wait_for(lock, kTryFor, [this] { return !Wants(); });
}

int64_t CLogCheckpoint::LogSize() const { return walPath_.empty() ? 0 : WalSize(walPath_); }

void CLogCheckpoint::ThreadProc() {
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = Clock::now();
  // After a try to empty the log that failed: the next comes once a copy
  // gets past the log's end then (what kept it back has let go: a reader
  // met in its next gap) or, at the soonest, at nextEmpty.
  auto nextEmpty = lastPassive;
  int failedAt = -1;
  // A copy found part of a large log kept back (by readers, or by its time
  // bound), and a reader of another program was in the log since
  // (byOthers): its pause is watched for (every kGapLook), what the readers
  // allow copied meanwhile now and then (lastReadCopy). The next try to meet
  // it waits until nextMeet (after a try that failed for this process's own
  // readers, or after a shut: the log stays open kOpenAfterShut).
  bool kept = false;
  bool byOthers = false;
  auto nextMeet = lastPassive;
  auto lastReadCopy = lastPassive;
  uint32_t look = kLookMs;
  for (;;) {
    if (kept && byOthers) {
      std::this_thread::sleep_for(kGapLook);
      if (stop_.IsSet()) break;
    } else if (stop_.Wait(look)) {
      break;
    }
    const auto now = Clock::now();
    if (now - shuts_.since >= kSayShutsEvery) SayShuts(false);
    const bool large = WalSize(wal) > kLargeLog;
    look = large ? kBusyLookMs : kLookMs;
    if (!large) kept = byOthers = false;
    if (!large && now - lastPassive < std::chrono::milliseconds(kPassiveEveryMs)) continue;
    try {
      // Taken for this look only: a restore's hold closes the connection
      // between two looks.
      auto db = GetThreadDB();
      if (!db->IsOpen()) {
        kept = byOthers = false;
        look = kLookMs;
        continue;
      }
      if (kept) {
        const bool others = OthersInTheLog();
        byOthers = byOthers || (others && OthersInTheLog(true));
        if (byOthers) {
          if (!others) {
            // The reader's pause: the log is shut, and what it kept back
            // copied as far as the shut's time allows.
            if (now < nextMeet) continue;
            const Met met = MeetGap(*db);
            if (met != Met::kNotShut) nextMeet = Clock::now() + kOpenAfterShut;
            if (met == Met::kAll) {
              // All is copied, nobody reads inside the log: the worker's
              // next write starts it afresh (and cuts the file back), so it
              // is not emptied meanwhile.
              kept = byOthers = false;
              failedAt = std::numeric_limits<int>::max();
              nextEmpty = Clock::now() + kRetryAfter;
            } else if (met == Met::kNotShut && !OthersInTheLog()) {
              // This process's own readers did not let go in time (a reader
              // that came back first is met in its next pause).
              nextMeet = Clock::now() + kRetryAfter;
            }
            continue;
          }
          // The reader reads: what the readers allow (what was written
          // before it began, when the last shut copied only part) is
          // copied meanwhile, a short piece now and then.
          if (now - lastReadCopy < kCopyWhileKept) continue;
          lastReadCopy = now;
          // The commits made meanwhile are read ahead of the pause, so that
          // the shut reads few.
          if (LogState state; ReadLogState(WalIndexOf(db->Handle()), &state)) {
            commits_->Follow(walPath_, state, commits_->read + kFollowedAtOnce);
          }
          int logged = -1;
          int copied = -1;
          CopyPiece(*db, kCopyWhileReadFor, true, &logged, &copied);
          continue;
        }
      }
      lastPassive = now;
      int logged = -1;
      int copied = -1;
      CopyPiece(*db, kCopyPieceFor, false, &logged, &copied);
      // While the worker commits back to back, a copy seldom finds the whole
      // log copied: one that only the last commits are missing from is
      // emptied too (the checkpoint copies them holding the write lock), as
      // long as they are copied in a moment. A reader that keeps more back
      // is met in its pause.
      const int64_t nearlyFrames = std::min<int64_t>(
          kNearlyCopiedFrames, pace_.FramesFor(Seconds(kNearlyCopiedFor), kNearlyCopiedFrames));
      const bool nearly = logged > 0 && copied >= 0 && logged - copied <= nearlyFrames;
      if (large && !nearly && logged > 0 && copied >= 0 && ShmFile(shmPath_) >= 0) {
        if (!kept) nextMeet = std::max(nextMeet, now);
        kept = true;
        continue;
      }
      kept = byOthers = false;
      if (!large || !nearly || (now < nextEmpty && copied <= failedAt)) continue;
      int found = -1;
      if (Empty(*db, &found)) {
        failedAt = -1;
      } else {
        // (A try that found no log's end waits for the time alone.)
        failedAt = found >= 0 ? found : std::numeric_limits<int>::max();
        nextEmpty = Clock::now() + kRetryAfter;
      }
    } catch (const CppSQLite3Exception& e) {
      // The database could not be opened: looked at again a while later.
      GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
      kept = byOthers = false;
      look = kLookMs;
    }
  }
  SayShuts(true);
  CloseThreadDB();
}
