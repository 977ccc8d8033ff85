#include "service/core/LogCheckpoint.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "service/core/WriteGate.h"

void CLogCheckpoint::Start(const std::string& dbPath, CWriteGate* gate) {
  dbPath_ = dbPath;
  gate_ = gate;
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

// How long one wait of the truncating checkpoint for the write lock and for
// readers may last; it ends the wait as soon as the time is up.
struct CheckpointWait {
  std::chrono::steady_clock::time_point deadline;
};

int WaitForCheckpoint(void* context, int /*tries*/) {
  const auto* wait = static_cast<const CheckpointWait*>(context);
  if (std::chrono::steady_clock::now() >= wait->deadline) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

}  // namespace

void CLogCheckpoint::ThreadProc() {
  // Copies what the commits wrote to the database's log into the file, as
  // far as the readers of the moment allow (a passive checkpoint never waits
  // for the writer), every second. While commits come back to back such a
  // checkpoint never finds the log wholly copied, so the log would only
  // grow: once it passes kTruncateAt, or once the writes have paused with
  // more than kRestingLimit in it, the worker is asked to start no write
  // and a checkpoint copies the whole log and empties the file (TRUNCATE),
  // waiting for the write lock and the readers of older snapshots at most
  // kWait. One that readers kept from finishing is tried again a
  // while later: a quarter of a second, twice as long after each further
  // one up to two seconds, a quarter of a second at most once the log is
  // three times the size.
  const std::filesystem::path wal = std::filesystem::path(dbPath_).concat("-wal");
  auto lastPassive = std::chrono::steady_clock::now();
  // After a truncating checkpoint that readers kept from finishing, the next
  // waits a while (sooner the larger the log), so that the worker is not
  // kept from writing most of the time.
  auto nextTruncate = lastPassive;
  auto retryAfter = std::chrono::milliseconds(250);
  int64_t lastSize = -1;
  int still = 0;  // looks since the log's size last changed
  while (!stop_.Wait(kLookMs)) {
    const auto now = std::chrono::steady_clock::now();
    const int64_t size = WalSize(wal);
    still = size == lastSize ? still + 1 : 0;
    lastSize = size;
    const bool resting = still * kLookMs >= kPassiveEveryMs && size > kRestingLimit;
    const bool truncate = (size >= kTruncateAt || resting) && now >= nextTruncate;
    const bool passive = now - lastPassive >= std::chrono::milliseconds(kPassiveEveryMs);
    if (!truncate && !passive) continue;
    try {
      auto db = GetThreadDB();
      if (!truncate) {
        lastPassive = std::chrono::steady_clock::now();
        sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        continue;
      }
      CheckpointWait wait{std::chrono::steady_clock::now() + kWait};
      gate_->Pause(kPause);
      sqlite3_busy_handler(db->Handle(), WaitForCheckpoint, &wait);
      const int rc =
          sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      db->RestoreBusyWait();
      gate_->Resume();
      lastPassive = std::chrono::steady_clock::now();
      if (rc == SQLITE_OK) {
        lastSize = WalSize(wal);
        retryAfter = std::chrono::milliseconds(250);
      } else {
        nextTruncate = lastPassive + (size >= 3 * kTruncateAt ? std::chrono::milliseconds(250) : retryAfter);
        retryAfter = std::min<std::chrono::milliseconds>(2 * retryAfter, std::chrono::seconds(2));
      }
    } catch (const CppSQLite3Exception& e) {
      gate_->Resume();
      GetLogger()->Warn(L"%s: %s", LOG_FUNC, e.errorMessage());
    }
  }
  CloseThreadDB();
}
