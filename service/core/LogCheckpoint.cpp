#include "service/core/LogCheckpoint.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>

#include "core/db/CppSQLite3.h"
#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

void CLogCheckpoint::Start(const std::string& dbPath) {
  dbPath_ = dbPath;
  walPath_ = dbPath + "-wal";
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

}  // namespace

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
  wants_.store(true, std::memory_order_release);
  const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, logged, &copied);
  {
    std::lock_guard<std::mutex> lock(wantsMutex_);
    wants_.store(false, std::memory_order_release);
  }
  tryOver_.notify_all();
  db.RestoreBusyWait();
  return rc == SQLITE_OK;
}

void CLogCheckpoint::LetIn() {
  if (!Wants()) return;
  std::unique_lock<std::mutex> lock(wantsMutex_);
  tryOver_.wait_for(lock, kTryFor, [this] { return !Wants(); });
}

int64_t CLogCheckpoint::LogSize() const { return walPath_.empty() ? 0 : WalSize(walPath_); }

void CLogCheckpoint::ThreadProc() {
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = std::chrono::steady_clock::now();
  // After a try to empty the log that failed: the next comes once a copy
  // gets past the log's end then (what kept it back has let go: a reader
  // met in its next gap) or, at the soonest, at nextEmpty.
  auto nextEmpty = lastPassive;
  int failedAt = -1;
  uint32_t look = kLookMs;
  while (!stop_.Wait(look)) {
    const auto now = std::chrono::steady_clock::now();
    const bool large = WalSize(wal) > kLargeLog;
    look = large ? kBusyLookMs : kLookMs;
    if (!large && now - lastPassive < std::chrono::milliseconds(kPassiveEveryMs)) continue;
    try {
      // Taken for this look only: a restore's hold closes the connection
      // between two looks.
      auto db = GetThreadDB();
      if (!db->IsOpen()) {
        look = kLookMs;
        continue;
      }
      lastPassive = now;
      int logged = -1;
      int copied = -1;
      sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
      // While the worker commits back to back, a copy seldom finds the whole
      // log copied: one that only the last commits are missing from is
      // emptied too (the checkpoint copies them holding the write lock). A
      // reader that keeps more back is waited out.
      const bool nearly = logged > 0 && copied >= 0 && logged - copied <= kNearlyCopiedFrames;
      if (!large || !nearly || (now < nextEmpty && copied <= failedAt)) continue;
      int found = -1;
      if (Empty(*db, &found)) {
        failedAt = -1;
      } else {
        // (A try that found no log's end waits for the time alone.)
        failedAt = found >= 0 ? found : std::numeric_limits<int>::max();
        nextEmpty = std::chrono::steady_clock::now() + kRetryAfter;
      }
    } catch (const CppSQLite3Exception& e) {
      // The database could not be opened: looked at again a while later.
      GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
      look = kLookMs;
    }
  }
  CloseThreadDB();
}
