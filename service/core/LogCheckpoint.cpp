#include "service/core/LogCheckpoint.h"

#include <sqlite3.h>

#include <filesystem>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"

void CLogCheckpoint::Start(const std::string& dbPath) {
  dbPath_ = dbPath;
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

// A checkpoint that meets a lock gives up at once: it takes the write lock
// only when it is free and never waits for a reader.
int WaitForNothing(void* /*context*/, int /*tries*/) { return 0; }

// The log holds frames and all of them are copied into the database file
// (a checkpoint that could not look reports -1 for both).
bool WhollyCopied(int logged, int copied) { return logged > 0 && copied == logged; }

}  // namespace

CLogCheckpoint::Emptied CLogCheckpoint::Empty(CppSQLite3DB& db) {
  // Each try either takes the write lock, copies the commits made since the
  // log was last found copied and empties the log, or, when the worker holds
  // the write lock (or a reader's snapshot is the newest commit), copies as
  // a passive checkpoint would and ends as busy. A new commit that a reader
  // keeps from being copied ends the tries: the log is emptied once that
  // reader lets go.
  sqlite3_busy_handler(db.Handle(), WaitForNothing, nullptr);
  const auto end = std::chrono::steady_clock::now() + kTryFor;
  Emptied result = Emptied::kLockTaken;
  for (;;) {
    int logged = -1;
    int copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
    if (rc == SQLITE_OK) {
      result = Emptied::kYes;
      break;
    }
    if (rc != SQLITE_BUSY || !WhollyCopied(logged, copied)) {
      result = Emptied::kReaderKeepsFrames;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(kTryEvery);
  }
  db.RestoreBusyWait();
  return result;
}

void CLogCheckpoint::ThreadProc() {
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = std::chrono::steady_clock::now();
  // The next try to empty the log, after one that the write lock kept
  // waiting throughout.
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
      if (Empty(*db) == Emptied::kLockTaken) nextEmpty = std::chrono::steady_clock::now() + kRetryAfter;
    } catch (const CppSQLite3Exception& e) {
      // The connection could not be opened: looked at again a while later.
      GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
      look = kLookMs;
    }
  }
  CloseThreadDB();
}
