#include "service/core/LogCheckpoint.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <map>

#include "core/db/CppSQLite3.h"
#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

void CLogCheckpoint::Start(const std::string& dbPath) {
  dbPath_ = dbPath;
  walPath_ = dbPath + "-wal";
  shmPath_ = dbPath + "-shm";
  stop_.Reset();
  thread_ = std::thread([this] { ThreadProc(); });
}

void CLogCheckpoint::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

namespace {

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
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(context);
  if (std::chrono::steady_clock::now() >= *deadline) return 0;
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
// In the wal-index header at the -shm file's beginning (native byte
// order): the log's last frame (in the header's first copy), the last frame
// copied into the database file, the read marks' frame numbers, and the
// number of a mark nobody uses.
constexpr size_t kLastFrame = 16;
constexpr size_t kLastCopied = 96;
constexpr size_t kReadMarkNumbers = 100;
constexpr uint32_t kReadMarkNotUsed = 0xffffffffu;
// The size of the -shm file's first region, as SQLite maps it.
constexpr int kShmRegion = 32768;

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
// length): F_WRLCK to take, F_UNLCK to let go; true when done. It never
// waits.
bool LockBytes(int fd, short type, off_t start, off_t length) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Shuts the log: takes the locks of read marks 1 to 4 and the write lock,
// so that no reader can begin inside the log (one that tries waits) and
// nobody can write. False (nothing held) when anybody reads inside the log
// or writes.
bool ShutTheLog(int fd) {
  if (!LockBytes(fd, F_WRLCK, kReadMarkBytes + 1, kReadMarks - 1)) return false;
  if (LockBytes(fd, F_WRLCK, kWriteLockByte, 1)) return true;
  LockBytes(fd, F_UNLCK, kReadMarkBytes + 1, kReadMarks - 1);
  return false;
}

// Opens the log again: the read marks and the write lock in one step, so
// that the readers that waited begin before any write.
void OpenTheLog(int fd) { LockBytes(fd, F_UNLCK, kWriteLockByte, kReadMarkBytes + kReadMarks - kWriteLockByte); }

// While the log is shut (read marks 1 to 4 and the write lock held: nobody
// reads inside the log or writes): sets the marks as a checkpoint sets those
// nobody holds, mark 1 to the log's last frame and the others unused, so
// that the copy that follows need not take their locks (it cannot: they are
// held) and copies all of the log. False when the connection's wal-index
// cannot be reached.
// The connection's wal-index header (its database file and the header's
// bytes), or nothing when it cannot be reached.
struct WalIndex {
  sqlite3_file* file = nullptr;
  volatile char* header = nullptr;
  uint32_t At(size_t offset) const { return *reinterpret_cast<volatile uint32_t*>(header + offset); }
};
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

// The pages of the log not yet copied into the database file, as the
// wal-index says now (a look without a lock: a hint); -1 when it cannot be
// read.
int FramesNotCopied(sqlite3* db) {
  const WalIndex index = WalIndexOf(db);
  if (index.header == nullptr) return -1;
  const uint32_t logged = index.At(kLastFrame);
  const uint32_t copied = index.At(kLastCopied);
  return logged > copied ? static_cast<int>(logged - copied) : 0;
}

bool ForgetReadMarks(sqlite3* db) {
  const WalIndex index = WalIndexOf(db);
  if (index.header == nullptr) return false;
  auto* marks = reinterpret_cast<volatile uint32_t*>(index.header + kReadMarkNumbers);
  marks[1] = index.At(kLastFrame);
  for (int mark = 2; mark < kReadMarks; ++mark) marks[mark] = kReadMarkNotUsed;
  index.file->pMethods->xShmBarrier(index.file);
  return true;
}

}  // namespace

void CLogCheckpoint::SetWants(bool wants) {
  {
    std::lock_guard<std::mutex> lock(wantsMutex_);
    wants_.store(wants, std::memory_order_release);
  }
  if (!wants) tryOver_.notify_all();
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
  // (the worker waits meanwhile).
  auto deadline = std::chrono::steady_clock::now() + kTryFor;
  sqlite3_busy_handler(db.Handle(), WaitForTheWriteLock, &deadline);
  int copied = -1;
  SetWants(true);
  const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, logged, &copied);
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

bool CLogCheckpoint::MeetGap(CppSQLite3DB& db) {
  const int fd = ShmFile(shmPath_);
  if (fd < 0) return false;
  // This process's own readers let go: the long reads end and those that
  // would begin wait, then the worker ends its transaction of events at its
  // next event and waits (LetIn).
  auto& longReads = orvo::db::LongReads::Instance();
  if (!longReads.AskMoment(kWaitForLongReads)) return false;
  SetWants(true);
  struct Over {
    CLogCheckpoint& checkpoint;
    orvo::db::LongReads& reads;
    ~Over() {
      reads.EndMoment();
      checkpoint.SetWants(false);
    }
  } over{*this, longReads};
  const auto deadline = std::chrono::steady_clock::now() + kTryFor;
  // The log is shut once the last of them lets go. A reader of another
  // program that begins first ends the try: its pause is over.
  while (!ShutTheLog(fd)) {
    if (OthersInTheLog() || std::chrono::steady_clock::now() >= deadline || stop_.IsSet()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  struct Open {
    int fd;
    ~Open() { OpenTheLog(fd); }
  } open{fd};
  if (!ForgetReadMarks(db.Handle())) return false;
  // Nobody reads inside the log or writes: the copy takes all of it. Only a
  // reader of the database file alone (read mark 0, which the copy needs to
  // itself) can hold it up; it is waited for until the deadline.
  int logged = -1;
  int copied = -1;
  for (;;) {
    sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
    if (logged >= 0 && copied == logged) return true;
    if (std::chrono::steady_clock::now() >= deadline || stop_.IsSet()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void CLogCheckpoint::LetIn() {
  if (!Wants()) return;
  std::unique_lock<std::mutex> lock(wantsMutex_);
  tryOver_.wait_for(lock, kTryFor, [this] { return !Wants(); });
}

int64_t CLogCheckpoint::LogSize() const { return walPath_.empty() ? 0 : WalSize(walPath_); }

void CLogCheckpoint::ThreadProc() {
  using Clock = std::chrono::steady_clock;
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = Clock::now();
  // After a try to empty the log that failed: the next comes once a copy
  // gets past the log's end then (what kept it back has let go: a reader
  // met in its next gap) or, at the soonest, at nextEmpty.
  auto nextEmpty = lastPassive;
  int failedAt = -1;
  // A copy found part of a large log kept back (keptFrames pages), and a
  // reader of another program was in the log since (byOthers): its pause
  // is watched for (every kGapLook) rather than copies made. After a try to
  // meet it that failed for this process's own readers, the next waits
  // until nextMeet.
  bool kept = false;
  bool byOthers = false;
  int keptFrames = 0;
  auto nextMeet = lastPassive;
  uint32_t look = kLookMs;
  for (;;) {
    if (kept && byOthers) {
      std::this_thread::sleep_for(kGapLook);
      if (stop_.IsSet()) break;
    } else if (stop_.Wait(look)) {
      break;
    }
    const auto now = Clock::now();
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
        const int notCopied = FramesNotCopied(db->Handle());
        if (notCopied >= 0) keptFrames = notCopied;
        if (byOthers && keptFrames <= kMostCopiedShut) {
          // What another program's reader kept back is copied with the log
          // shut only, never while the reader may let go and begin again
          // (a copy under way when it comes back would keep the log for it):
          // its pause is waited for.
          if (others || now < nextMeet) continue;
          if (MeetGap(*db)) {
            // All is copied, nobody reads inside the log: the worker's next
            // write starts it afresh (and cuts the file back), so it is not
            // emptied meanwhile.
            kept = byOthers = false;
            failedAt = std::numeric_limits<int>::max();
            nextEmpty = Clock::now() + kRetryAfter;
            continue;
          }
          // The reader came back first (its next pause is met), or this
          // process's own readers did not let go in time.
          if (!OthersInTheLog()) nextMeet = Clock::now() + kRetryAfter;
          continue;
        }
        // Only this process's readers kept it (it is copied as they allow
        // and emptied as below), or more was kept back than is copied with
        // the log shut: it is copied as the readers allow, now and then
        // while another program reads.
        if (byOthers && others && now - lastPassive < kCopyWhileKept) continue;
      }
      lastPassive = now;
      int logged = -1;
      int copied = -1;
      sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
      // While the worker commits back to back, a copy seldom finds the whole
      // log copied: one that only the last commits are missing from is
      // emptied too (the checkpoint copies them holding the write lock). A
      // reader that keeps more back is met in its pause.
      const bool nearly = logged > 0 && copied >= 0 && logged - copied <= kNearlyCopiedFrames;
      if (large && !nearly && logged > 0 && copied >= 0 && ShmFile(shmPath_) >= 0) {
        if (!kept) nextMeet = now;
        kept = true;
        keptFrames = logged - copied;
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
  CloseThreadDB();
}
