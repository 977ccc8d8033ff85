#include "service/store/EventMarkRows.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "platform/text/Unicode.h"

namespace svc {

namespace {

constexpr char kInsertSql[] = "INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) VALUES (?1, ?2, ?3, ?4);";
constexpr char kDeleteRangeSql[] = "DELETE FROM EventMarks WHERE ID BETWEEN ?1 AND ?2;";
// The device's oldest rows below ?2, ?3 at most: those below the row ?3
// rows up from its oldest (found once; none: all below ?2). The index on
// DeviceMAC and ID finds both ends and the rows between without looking at
// other devices' rows or at the rows kept.
constexpr char kDeleteOldestSql[] =
    "DELETE FROM EventMarks WHERE DeviceMAC = ?1 AND ID < COALESCE((SELECT ID FROM EventMarks WHERE DeviceMAC = ?1 "
    "AND ID < ?2 ORDER BY ID LIMIT 1 OFFSET ?3), ?2);";
constexpr char kReadSql[] = "SELECT DeviceMAC, Seq, Time, Digest FROM EventMarks WHERE ID = ?1;";
// The device's newest rows (the index on DeviceMAC and ID finds them without
// looking at other devices' rows).
constexpr char kReadDeviceSql[] =
    "SELECT ID, Seq, Time, Digest FROM EventMarks WHERE DeviceMAC = ?1 ORDER BY ID DESC LIMIT ?2;";
// The device's registration (the index on Mac finds it).
constexpr char kRegistrationSql[] = "SELECT MIN(ID) FROM Devices WHERE Mac IN (?1, ?2);";

}  // namespace

CEventMarkRows::CEventMarkRows(sqlite3* db) : db_(db) {
  if (db_ == nullptr) return;
  usable_ = Prepare(insert_, kInsertSql) == SQLITE_OK;
  if (usable_) return;
  // Said once: events are then stored as they come, none recognised.
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    GetLogger()->Error(L"%s: the marks of stored events cannot be used (%S); an event sent again is stored again.",
                       LOG_FUNC, sqlite3_errmsg(db_));
  }
}

CEventMarkRows::~CEventMarkRows() {
  for (sqlite3_stmt* stmt : {insert_, deleteRange_, deleteOldest_, read_, readDevice_, registration_}) sqlite3_finalize(stmt);
  sqlite3_finalize(insertKept_);
}

int CEventMarkRows::Prepare(sqlite3_stmt*& stmt, const char* sql) {
  if (stmt != nullptr) return SQLITE_OK;
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  return rc;
}

sqlite3_stmt* CEventMarkRows::Prepared(sqlite3_stmt*& stmt, const char* sql) {
  const int rc = Prepare(stmt, sql);
  if (rc != SQLITE_OK) {
    ThrowSqliteFailure(rc, orvo::text::Utf8ToWide(std::string("the marks of stored events cannot be used: ") +
                                                   sqlite3_errmsg(db_))
                               .c_str());
  }
  return stmt;
}

void CEventMarkRows::Step(sqlite3_stmt* stmt, const char* what) {
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // Thrown as the database layer throws, counted with the thread's
  // failures: another connection's lock makes the transaction busy (kept and
  // run again), any other failure makes it fail.
  if (rc != SQLITE_DONE) {
    ThrowSqliteFailure(rc, orvo::text::Utf8ToWide(std::string("the marks of stored events could not be ") + what +
                                                   ": " + sqlite3_errmsg(db_))
                               .c_str());
  }
}

bool CEventMarkRows::ReadDevice(const std::string& key, size_t most, std::vector<Row>* rows) {
  rows->clear();
  for (const Kept& row : kept_) {
    if (row.key == key) {
      Flush();
      break;
    }
  }
  if (const int rc = Prepare(readDevice_, kReadDeviceSql); rc != SQLITE_OK) {
    if (IsLockFailureCode(rc)) ThrowSqliteFailure(rc, L"the marks of stored events could not be read");
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      GetLogger()->Error(L"%s: the marks of stored events cannot be read: %S", LOG_FUNC, sqlite3_errmsg(db_));
    }
    return false;
  }
  sqlite3_bind_text(readDevice_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(readDevice_, 2, static_cast<sqlite3_int64>(most));
  int rc;
  while ((rc = sqlite3_step(readDevice_)) == SQLITE_ROW) {
    rows->push_back({sqlite3_column_int64(readDevice_, 0),
                     {sqlite3_column_int(readDevice_, 1), sqlite3_column_int(readDevice_, 2),
                      static_cast<uint32_t>(sqlite3_column_int64(readDevice_, 3))}});
  }
  sqlite3_reset(readDevice_);
  sqlite3_clear_bindings(readDevice_);
  // Another connection's lock: the transaction is run again.
  if (IsLockFailureCode(rc)) ThrowSqliteFailure(rc, L"the marks of stored events could not be read");
  if (rc != SQLITE_DONE) {
    // Tried again with the device's next event; said once (events come on).
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      GetLogger()->Error(L"%s: the marks of stored events cannot be read: %S", LOG_FUNC, sqlite3_errmsg(db_));
    }
    rows->clear();
    return false;
  }
  // Oldest first.
  std::reverse(rows->begin(), rows->end());
  return true;
}

void CEventMarkRows::Begin() {
  kept_.clear();
  nextId_ = 0;
}

int64_t CEventMarkRows::Insert(const std::string& key, const EventMark& mark) {
  if (nextId_ != 0) {
    // Numbered as the table numbers a row (one above the last it gave: the
    // rows before it in this transaction are this object's), written later.
    kept_.push_back({nextId_, key, mark});
    return nextId_++;
  }
  sqlite3_bind_text(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int(insert_, 2, mark.seq);
  sqlite3_bind_int(insert_, 3, mark.time);
  sqlite3_bind_int64(insert_, 4, mark.digest);
  Step(insert_, "written");
  const int64_t id = sqlite3_last_insert_rowid(db_);
  nextId_ = id + 1;
  return id;
}

void CEventMarkRows::Flush() {
  if (kept_.empty()) return;
  // Taken out first: after a failure nothing of them is written again (the
  // transaction is rolled back).
  std::vector<Kept> rows;
  rows.swap(kept_);
  size_t at = 0;
  // kKeptAtOnce to a statement (worth its preparation only for many rows).
  if (rows.size() >= kKeptTogetherFrom) {
    if (insertKept_ == nullptr) {
      std::string sql = "INSERT INTO EventMarks (ID, DeviceMAC, Seq, Time, Digest) VALUES (?,?,?,?,?)";
      for (size_t i = 1; i < kKeptAtOnce; ++i) sql += ",(?,?,?,?,?)";
      Prepared(insertKept_, sql.c_str());
    }
    for (; rows.size() - at >= kKeptAtOnce; at += kKeptAtOnce) {
      for (size_t i = 0; i < kKeptAtOnce; ++i) {
        const Kept& row = rows[at + i];
        const int p = static_cast<int>(i) * 5;
        sqlite3_bind_int64(insertKept_, p + 1, row.id);
        sqlite3_bind_text(insertKept_, p + 2, row.key.data(), static_cast<int>(row.key.size()), SQLITE_STATIC);
        sqlite3_bind_int(insertKept_, p + 3, row.mark.seq);
        sqlite3_bind_int(insertKept_, p + 4, row.mark.time);
        sqlite3_bind_int64(insertKept_, p + 5, row.mark.digest);
      }
      Step(insertKept_, "written");
    }
  }
  // The rest one by one, numbered by the table as they were numbered here
  // (each one above the row before it).
  for (; at < rows.size(); ++at) {
    const Kept& row = rows[at];
    sqlite3_bind_text(insert_, 1, row.key.data(), static_cast<int>(row.key.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert_, 2, row.mark.seq);
    sqlite3_bind_int(insert_, 3, row.mark.time);
    sqlite3_bind_int64(insert_, 4, row.mark.digest);
    Step(insert_, "written");
    if (sqlite3_last_insert_rowid(db_) != row.id) {
      ThrowSqliteFailure(SQLITE_ERROR, L"the marks of stored events could not be written: a row was numbered "
                                       L"otherwise than its mark");
    }
  }
}

void CEventMarkRows::FlushWithin(int64_t from, int64_t to) {
  if (!kept_.empty() && from <= kept_.back().id && to >= kept_.front().id) Flush();
}

void CEventMarkRows::DeleteRange(int64_t from, int64_t to) {
  FlushWithin(from, to);
  sqlite3_stmt* stmt = Prepared(deleteRange_, kDeleteRangeSql);
  sqlite3_bind_int64(stmt, 1, from);
  sqlite3_bind_int64(stmt, 2, to);
  Step(stmt, "deleted");
}

size_t CEventMarkRows::DeleteOldest(const std::string& key, int64_t below, size_t most) {
  FlushWithin(0, below - 1);
  sqlite3_stmt* stmt = Prepared(deleteOldest_, kDeleteOldestSql);
  sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, below);
  sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(most));
  Step(stmt, "deleted");
  return static_cast<size_t>(sqlite3_changes64(db_));
}

bool CEventMarkRows::Holds(int64_t id, const std::string& key, const EventMark& mark) {
  FlushWithin(id, id);
  sqlite3_stmt* read = Prepared(read_, kReadSql);
  sqlite3_bind_int64(read, 1, id);
  bool holds = false;
  if (sqlite3_step(read) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    holds = text != nullptr && key == text && sqlite3_column_int(read, 1) == mark.seq &&
            sqlite3_column_int(read, 2) == mark.time &&
            static_cast<uint32_t>(sqlite3_column_int64(read, 3)) == mark.digest;
  }
  sqlite3_reset(read);
  sqlite3_clear_bindings(read);
  return holds;
}

int64_t CEventMarkRows::Registration(const std::string& key, const std::string& mac) {
  if (Prepare(registration_, kRegistrationSql) != SQLITE_OK) return 0;
  sqlite3_bind_text(registration_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(registration_, 2, mac.data(), static_cast<int>(mac.size()), SQLITE_STATIC);
  int64_t id = 0;
  if (sqlite3_step(registration_) == SQLITE_ROW) id = sqlite3_column_int64(registration_, 0);
  sqlite3_reset(registration_);
  sqlite3_clear_bindings(registration_);
  return id;
}

}  // namespace svc
