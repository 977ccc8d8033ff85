#include "service/core/LogCheckpoint.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "tests/service/common/ServiceStoreTest.h"

using namespace std::chrono_literals;

namespace {

class LogCheckpointTest : public orvo::test::ServiceStoreTest {
 protected:
  uintmax_t LogSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(folder_.Db() + "-wal", ec);
    return ec ? 0 : size;
  }
};

// This process builds data files back to back on three threads, each read
// holding its snapshot 60 ms and the next beginning as one ends, 20 ms
// apart: there is always a read that began before the last commit and
// lasts more than the checkpoint may hold the write lock, so a log emptied
// only when the readers happen to let go keeps growing by all that is
// written (about 25 MiB a second here). The checkpoint asks the long reads
// for a moment and the log stays small.
TEST_F(LogCheckpointTest, ThisProcesssLongReadsBackToBackLeaveTheLogAMomentToBeEmptied) {
  // The log is written in WAL mode from the first connection on.
  GetThreadDB()->ExecuteDML(L"CREATE TABLE Filler (ID INTEGER PRIMARY KEY, Text TEXT)");
  CLogCheckpoint checkpoint;
  checkpoint.Start(folder_.Db());
  std::atomic<bool> running{true};
  std::atomic<long> commits{0};
  std::thread writer([&] {
    auto db = GetThreadDB();
    while (running) {
      db->ExecuteDML(L"BEGIN");
      db->ExecuteDML(
          L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
          L"INSERT INTO Filler (Text) SELECT hex(randomblob(512)) FROM n");
      db->ExecuteDML(L"COMMIT");
      ++commits;
      std::this_thread::sleep_for(2ms);
    }
    CloseThreadDB();
  });
  constexpr int kReaders = 3;
  constexpr auto kHold = 60ms;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      auto db = GetThreadDB();
      auto next = start + r * (kHold / kReaders);
      std::this_thread::sleep_until(next);
      while (running) {
        {
          orvo::db::LongRead turn;
          sqlite3_stmt* stmt = nullptr;
          ASSERT_EQ(sqlite3_prepare_v2(db->Handle(), "SELECT ID FROM Filler", -1, &stmt, nullptr), SQLITE_OK);
          sqlite3_step(stmt);
          // The phase is kept: the read lets go as the next one's slot comes.
          next += kHold;
          std::this_thread::sleep_until(next);
          sqlite3_finalize(stmt);
        }
        ++reads;
      }
      CloseThreadDB();
    });
  }
  uintmax_t largest = 0;
  while (std::chrono::steady_clock::now() - start < 4s) {
    largest = std::max(largest, LogSize());
    std::this_thread::sleep_for(10ms);
  }
  running = false;
  writer.join();
  for (auto& reader : readers) reader.join();
  checkpoint.Stop();
  EXPECT_GT(commits.load(), 200);
  EXPECT_GT(reads.load(), 3 * 20);
  EXPECT_LT(largest, 24u << 20) << commits.load() << " commits";
}

}  // namespace
