#pragma once
// Looks into a database's log as every program on it sees it, for tests
// that judge when the log was copied or started afresh.
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace orvo::test {

// The wal-index of a connection's database (the -shm file's first bytes, as
// every program on the database shares them), as 32-bit words: 4 the log's
// last frame, 24 the last frame copied into the database file, 32 the last
// frame a copy set out to copy. 0 when it cannot be read.
inline uint32_t WalIndexWord(sqlite3* db, int word) {
  sqlite3_file* file = nullptr;
  volatile void* region = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
      file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) {
    return 0;
  }
  return static_cast<const volatile uint32_t*>(region)[word];
}

// Which start of the log the file at path holds: the salts of its header
// (bytes 16 to 23, new at each start of the log from its beginning), -1
// while the file holds no header (emptied).
inline int64_t LogStart(const std::string& wal) {
  std::ifstream in(wal, std::ios::binary);
  unsigned char header[32];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
  int64_t salts = 0;
  for (int i = 16; i < 24; ++i) salts = (salts << 8) | header[i];
  return salts & std::numeric_limits<int64_t>::max();
}

}  // namespace orvo::test
