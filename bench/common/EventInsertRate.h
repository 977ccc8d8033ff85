#pragma once
// The raw SQLite rate the service's event intake is held against: the
// AccessRecord insert the event store makes, each row as an accepted card's
// event makes it, batched in transactions of 1,000 rows, on a copy of a
// site's database. bench_events measures it so, and so do the benchmarks
// that compare an intake with it.
#include <sqlite3.h>

#include <string>

#include "bench/common/SiteBench.h"

namespace orvo::bench {

// Rows per transaction of the raw rate.
inline constexpr int kEventInsertBatch = 1000;

inline constexpr char kEventInsertSql[] =
    "INSERT INTO AccessRecord (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, PersonnelID, "
    "DepartmentID, VerificationMode, Snapshot, CreateTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "datetime(1714557600, 'unixepoch', 'localtime'));";

inline void BindEventRow(sqlite3_stmt* stmt, long) {
  sqlite3_bind_text(stmt, 1, "020000000001", -1, SQLITE_STATIC);
  sqlite3_bind_int(stmt, 2, 1);
  sqlite3_bind_int(stmt, 3, 0);
  sqlite3_bind_text(stmt, 4, "1", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 5, "", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 6, "Bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 7, "P1", -1, SQLITE_STATIC);
  sqlite3_bind_int(stmt, 8, 1);
  sqlite3_bind_int(stmt, 9, 1);
  sqlite3_bind_text(stmt, 10, "", -1, SQLITE_STATIC);
}

// Events' rows per second inserted into the database file for the given
// time, `batch` rows per transaction (1: every row commits alone).
inline double RawEventInsertRate(const std::string& db, double seconds, int batch = kEventInsertBatch) {
  return RawInsertRate(db, kEventInsertSql, seconds, batch, BindEventRow);
}

}  // namespace orvo::bench
