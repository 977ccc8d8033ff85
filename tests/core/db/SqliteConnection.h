#pragma once
// A connection of its own to a database file, as another thread or the
// background program holds one (with the programs' connection settings):
// plain SQL, the first value of a query, and the rows of every table (to
// compare two databases).
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/db/ConnectionSafety.h"

namespace orvo::testing {

class SqliteConnection {
 public:
  explicit SqliteConnection(const std::filesystem::path& file, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    ApplyConnectionSafety(db_);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~SqliteConnection() { sqlite3_close_v2(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  bool Exec(const std::string& sql) const { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The first column of the first row as text ("" without a row).
  std::string Text(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      value = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return value;
  }
  // Rows per table of the whole database.
  std::map<std::string, std::string> Counts() const {
    std::map<std::string, std::string> counts;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", -1, &stmt,
                       nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      counts[table] = Text("SELECT count(*) FROM \"" + table + "\"");
    }
    sqlite3_finalize(stmt);
    return counts;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace orvo::testing
