#include "service/core/LogCheckpoint.h"

#include <sqlite3.h>

#include <filesystem>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"

void CLogCheckpoint::Start(const std::string& dbPath) {
  dbPath_ = dbPath;
  walPath_ = dbPath + "-wal";
  widePath_ = Utf8ToWString(dbPath);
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

// The checkpoint that empties the log meets a lock: it gives up at once
// (the write lock was free a moment ago; a reader is waited for by nobody).
int WaitForNothing(void* /*context*/, int /*tries*/) { return 0; }

// The write lock is taken: tried again a few tens of microseconds later, so
// that the moment between two of the worker's transactions is not missed,
// until the deadline.
int WaitForTheWriteLock(void* context, int /*tries*/) {
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(context);
  if (std::chrono::steady_clock::now() >= *deadline) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(20));
  return 1;
}

// The log holds frames and all of them are copied into the database file
// (a checkpoint that could not look reports -1 for both).
bool WhollyCopied(int logged, int copied) { return logged > 0 && copied == logged; }

}  // namespace

CLogCheckpoint::Emptied CLogCheckpoint::Empty(CppSQLite3DB& db) const {
  // The write lock is waited for on a connection of its own, opened for this
  // try only (a restore's hold finds the thread's connection in use until
  // then), which lets it go at once: the TRUNCATE checkpoint then takes it,
  // copies the commits made since the log was found copied and empties the
  // log. It fails as busy when a reader's snapshot is in the log, or when
  // the worker took the lock in between: tried again while the log stays
  // wholly copied. A new commit that a reader keeps from being copied ends
  // the tries.
  CppSQLite3DB locker;
  locker.Open(widePath_.c_str());
  auto deadline = std::chrono::steady_clock::now() + kTryFor;
  locker.SetBusyHandler(WaitForTheWriteLock, &deadline);
  sqlite3_busy_handler(db.Handle(), WaitForNothing, nullptr);
  Emptied result = Emptied::kTimeUp;
  while (sqlite3_exec(locker.Handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    sqlite3_exec(locker.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    int logged = -1;
    int copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
    if (rc == SQLITE_OK) {
      result = Emptied::kYes;
      break;
    }
    // Failed otherwise: tried again as when the time ran out.
    if (rc != SQLITE_BUSY) break;
    if (!WhollyCopied(logged, copied)) {
      result = Emptied::kReaderKeepsFrames;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Mostly a reader whose snapshot is the newest commit, with the write
    // lock free: tried again a millisecond later, until a commit comes that
    // it keeps from being copied.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  db.RestoreBusyWait();
  return result;
}

int64_t CLogCheckpoint::LogSize() const { return walPath_.empty() ? 0 : WalSize(walPath_); }

void CLogCheckpoint::ThreadProc() {
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = std::chrono::steady_clock::now();
  // The next try to empty the log, after one that time ran out for.
  auto nextEmpty = lastPassive;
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
      if (!large || !WhollyCopied(logged, copied) || now < nextEmpty) continue;
      if (Empty(*db) == Emptied::kTimeUp) nextEmpty = std::chrono::steady_clock::now() + kRetryAfter;
    } catch (const CppSQLite3Exception& e) {
      // The database could not be opened: looked at again a while later.
      GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
      look = kLookMs;
    }
  }
  CloseThreadDB();
}
