#pragma once
// Another program's write transaction on a program folder's database, as the
// end-to-end tests of the background program hold it.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/db/ConnectionSafety.h"

namespace orvo::test {

// Another program's write transaction on the program folder's database,
// opened as the programs' connections are: BEGIN IMMEDIATE and one small
// write, held until Release (or the end of the object), then rolled back.
class WriteLock {
 public:
  // Takes the lock within timeoutMs. The service's worker may be writing
  // back to back (an import's slices, each a transaction of its own): the
  // lock is tried again every fraction of a millisecond, so it is taken in
  // one of the short gaps between two of them.
  WriteLock(const std::string& path, int timeoutMs) {
    sqlite3_open(path.c_str(), &db_);
    ApplyConnectionSafety(db_);  // as the programs' connections
    sqlite3_busy_timeout(db_, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (std::chrono::steady_clock::now() >= end) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    held_ = sqlite3_exec(db_, "UPDATE Devices SET LastConnection = LastConnection", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    if (!held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ~WriteLock() {
    Release();
    sqlite3_close(db_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Held() const { return held_; }
  void Release() {
    if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

}  // namespace orvo::test
