#include "core/db/DbBackup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/db/CppSQLite3.h"
#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "platform/text/Ascii.h"

namespace {

using orvo::text::AsciiLower;

CString SqliteError(sqlite3* db) { return CString::FromUtf8(db ? sqlite3_errmsg(db) : "out of memory"); }

// The first column of the first row of a statement as text; false when the
// statement fails (the reason in *error).
bool QueryText(sqlite3* db, const char* sql, std::string* value, CString* error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    if (error) *error = SqliteError(db);
    sqlite3_finalize(stmt);
    return false;
  }
  const int rc = sqlite3_step(stmt);
  bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  value->clear();
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text) *value = reinterpret_cast<const char*>(text);
  }
  if (!ok && error) *error = SqliteError(db);
  sqlite3_finalize(stmt);
  return ok;
}

bool QueryInt(sqlite3* db, const char* sql, long long* value, CString* error) {
  std::string text;
  if (!QueryText(db, sql, &text, error)) return false;
  *value = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Writes a file's data to the disk, and the folder entry that names it.
void SyncFileAndFolder(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void RemoveWithJournal(const std::filesystem::path& file) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
}

// A new, empty file beside `near` that only its owner can read and write;
// empty path when none can be made.
std::filesystem::path MakeSiblingFile(const std::filesystem::path& near) {
  std::string pattern = near.string() + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {};
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ::close(fd);
  return pattern;
}

// True when the path names the live database file or one of its journals
// (whether or not that file exists now).
bool IsLiveDatabaseFile(const std::filesystem::path& path) {
  const std::string live = GetThreadDBPath().ToUtf8();
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::filesystem::path file(live + suffix);
    std::error_code same;
    if (std::filesystem::equivalent(path, file, same) && !same) return true;
    std::error_code canonical;
    const std::filesystem::path own = std::filesystem::weakly_canonical(file, canonical);
    if (!ec && !canonical && own == target) return true;
  }
  return false;
}

// What a file that is not a regular file is, for the reason of a refusal.
const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "another kind of file";
}

// Empty when the path names a regular file (a link to one is followed), or
// names nothing and mayBeMissing; else why not. The path is opened without
// blocking (the open of a named pipe would wait for a writer) and the
// opened file itself is examined, not the path a second time.
CString NotARegularFile(const std::string& path, bool mayBeMissing) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (mayBeMissing && errno == ENOENT) return CString();
    return L"cannot open: " + CString::FromUtf8(std::strerror(errno));
  }
  struct stat st {};
  const bool examined = ::fstat(fd, &st) == 0;
  const int fstatError = errno;
  ::close(fd);
  if (!examined) return L"cannot examine: " + CString::FromUtf8(std::strerror(fstatError));
  if (S_ISREG(st.st_mode)) return CString();
  return CString::FromUtf8(std::string("not a regular file (") + KindOfFile(st.st_mode) + ")");
}

// Empty when a restore may let SQLite open the path: a regular file, and
// none of the files SQLite opens beside it (its rollback journal, its
// write-ahead log and that log's index) anything but a regular file. SQLite
// opens them without a time-out: a named pipe in their place would hold the
// restore until the program is killed. (Between this check and SQLite's own
// open, only someone who may write into the backup's folder could put a
// pipe there.)
CString UnsafeBackupPath(const std::string& path) {
  const CString own = NotARegularFile(path, false);
  if (!own.IsEmpty()) return own;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string beside = path + suffix;
    const CString problem = NotARegularFile(beside, true);
    if (!problem.IsEmpty()) {
      const size_t slash = beside.rfind('/');
      return CString::FromUtf8("its " + beside.substr(slash == std::string::npos ? 0 : slash + 1) + ": ") + problem;
    }
  }
  return CString();
}

// Opens a file read-only (never creating it) with the programs' connection
// settings; false with the reason in *error.
bool OpenReadOnly(const std::string& path, sqlite3** db, CString* error) {
  if (sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *error = SqliteError(*db);
    return false;
  }
  if (ApplyConnectionSafety(*db) != SQLITE_OK) {
    *error = L"the connection's safety settings were refused";
    return false;
  }
  return true;
}

// One entry of a database's schema.
struct SchemaObject {
  std::string type;   // table, index, view or trigger
  std::string name;
  std::string table;  // the table an index or trigger belongs to
  std::string sql;    // empty for the indexes SQLite makes itself
  bool Virtual() const { return AsciiLower(sql.substr(0, 20)) == "create virtual table"; }
};

// Every entry of the main schema, keyed by type and lower-case name.
bool ReadSchemaObjects(sqlite3* db, std::map<std::pair<std::string, std::string>, SchemaObject>* objects,
                       CString* error) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM main.sqlite_master;", -1, &stmt, nullptr) !=
      SQLITE_OK) {
    *error = SqliteError(db);
    sqlite3_finalize(stmt);
    return false;
  }
  auto text = [stmt](int column) {
    const unsigned char* value = sqlite3_column_text(stmt, column);
    return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    SchemaObject object{text(0), text(1), text(2), text(3)};
    (*objects)[{object.type, AsciiLower(object.name)}] = object;
  }
  if (rc != SQLITE_DONE) *error = SqliteError(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

// The tables and indexes the upgrade scripts above `from` up to `to` drop:
// an older backup may still hold them, and the upgrade that follows its
// restore removes them. Keyed like ReadSchemaObjects.
std::set<std::pair<std::string, std::string>> DroppedByUpgrades(int from, int to) {
  static const std::regex drop(R"(\bDROP\s+(TABLE|INDEX)\s+(?:IF\s+EXISTS\s+)?(?:main\s*\.\s*)?["`\[]?(\w+))",
                               std::regex::icase);
  static const std::regex comment("--[^\n]*");
  std::set<std::pair<std::string, std::string>> dropped;
  const CString folder = CSchemaUpgrade::ScriptFolder();
  for (int number : CSchemaUpgrade::ListSqlScriptNumbers(folder)) {
    if (number <= from || number > to) continue;
    CString path;
    path.Format(L"%s/%d.sql", folder.GetString(), number);
    const std::string script = std::regex_replace(ReadTextFile(path).ToUtf8(), comment, "");
    for (std::sregex_iterator it(script.begin(), script.end(), drop), end; it != end; ++it)
      dropped.insert({AsciiLower((*it)[1].str()), AsciiLower((*it)[2].str())});
  }
  return dropped;
}

// The statistics of ANALYZE (sqlite_stat1 to sqlite_stat4, the older ones
// left by older versions of SQLite). The programs never run it; the query
// planner reads them, so crafted ones could turn index searches into full
// scans. A restore drops them from its working copy.
constexpr const char* kStatisticsTables[] = {"sqlite_stat1", "sqlite_stat2", "sqlite_stat3", "sqlite_stat4"};

bool IsStatisticsTable(const std::string& lowerName) {
  return std::find(std::begin(kStatisticsTables), std::end(kStatisticsTables), lowerName) !=
         std::end(kStatisticsTables);
}

// The definition SQLite gives sqlite_sequence: the same in every database,
// whatever its version.
constexpr char kSequenceDefinition[] = "CREATE TABLE sqlite_sequence(name,seq)";

using SchemaMap = std::map<std::pair<std::string, std::string>, SchemaObject>;

// Empty when every entry of the backup's schema is one this release's
// database has (tables and indexes by name and table, views and triggers by
// their text as well, compared in the form NormalizeSchemaSql gives), or
// one the upgrades after the backup's version drop; else what the backup
// brings that the release does not have. Run on the backup as it came,
// before any of its SQL runs in an upgrade.
CString ForeignSchemaObject(const SchemaMap& backup, const SchemaMap& release,
                            const std::set<std::pair<std::string, std::string>>& dropped) {
  for (const auto& [key, object] : backup) {
    const std::string& type = key.first;
    const std::string& name = key.second;
    // Statistics are dropped from the working copy (they may not be
    // virtual tables, which a drop would call into).
    if (type == "table" && IsStatisticsTable(name) && !object.Virtual()) continue;
    // sqlite_sequence is compared like the other tables' definitions: one
    // rewritten by hand is no table of this release's (its copy would take
    // the backup's rows in the layout SQLite gives it).
    if (type == "table" && name == "sqlite_sequence") {
      if (NormalizeSchemaSql(object.sql) != NormalizeSchemaSql(kSequenceDefinition))
        return CString::FromUtf8("the table " + object.name + " differs from this release's");
      continue;
    }
    // The indexes of UNIQUE and PRIMARY KEY constraints: no text of their own.
    if (type == "index" && object.sql.empty() && name.rfind("sqlite_autoindex_", 0) == 0 &&
        backup.count({"table", AsciiLower(object.table)})) {
      continue;
    }
    const auto match = release.find(key);
    bool known = false;
    if (match != release.end()) {
      const SchemaObject& own = match->second;
      if (type == "table") known = object.Virtual() == own.Virtual();
      else if (type == "index") known = AsciiLower(object.table) == AsciiLower(own.table) && !object.sql.empty();
      else if (type == "view" || type == "trigger")
        known = NormalizeSchemaSql(object.sql) == NormalizeSchemaSql(own.sql);
    } else if (type == "table" || type == "index") {
      known = dropped.count(key) > 0;
    }
    if (!known) return CString::FromUtf8("the " + type + " " + object.name + " is not one of this release");
  }
  return CString();
}

// SQLite's own entries (the indexes of UNIQUE and PRIMARY KEY constraints,
// which follow from their tables, and the statistics, which a restore
// drops) are not compared; sqlite_sequence is, like the other tables.
bool IsOwnedBySqlite(const std::string& lowerName) {
  return lowerName.rfind("sqlite_", 0) == 0 && lowerName != "sqlite_sequence";
}

// Empty when the upgraded backup's schema is the release's: every table,
// index, view and trigger of each present in the other with the same
// definition. Else the first difference, tables first.
CString DifferentSchemaObject(const SchemaMap& backup, const SchemaMap& release) {
  for (const char* type : {"table", "index", "view", "trigger"}) {
    for (const auto& [key, own] : release) {
      if (key.first != type || IsOwnedBySqlite(key.second)) continue;
      const auto match = backup.find(key);
      if (match == backup.end()) return CString::FromUtf8(std::string("the ") + type + " " + own.name + " is missing");
      const SchemaObject& object = match->second;
      if (AsciiLower(object.table) != AsciiLower(own.table) ||
          NormalizeSchemaSql(object.sql) != NormalizeSchemaSql(own.sql)) {
        return CString::FromUtf8(std::string("the ") + type + " " + own.name + " differs from this release's");
      }
    }
    for (const auto& [key, object] : backup) {
      if (key.first != type || IsOwnedBySqlite(key.second) || release.count(key)) continue;
      return CString::FromUtf8(std::string("the ") + type + " " + object.name + " is not one of this release");
    }
  }
  return CString();
}

std::string QuoteName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Empty when every AUTOINCREMENT counter of sqlite_sequence is a whole
// number below its maximum and not below its table's largest key; else
// what is wrong. A counter at its maximum makes every insert into its table
// fail, one below the largest key gives out keys of deleted rows again.
CString BadSequence(sqlite3* db, const SchemaMap& schema) {
  if (!schema.count({"table", "sqlite_sequence"})) return CString();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, typeof(seq), seq FROM sqlite_sequence;", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return L"its sqlite_sequence cannot be read: " + SqliteError(db);
  }
  CString problem;
  int rc;
  while (problem.IsEmpty() && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* nameText = sqlite3_column_text(stmt, 0);
    const std::string name = nameText ? reinterpret_cast<const char*>(nameText) : "";
    const std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    const long long seq = sqlite3_column_int64(stmt, 2);
    const auto table = schema.find({"table", AsciiLower(name)});
    if (table == schema.end() || AsciiLower(name).rfind("sqlite_", 0) == 0) {
      problem = CString::FromUtf8("its sqlite_sequence names " + name + ", which is not a table of it");
      break;
    }
    if (kind != "integer") {
      problem = CString::FromUtf8("the sqlite_sequence value of " + name + " is not a whole number");
      break;
    }
    if (seq == std::numeric_limits<long long>::max()) {
      problem = CString::FromUtf8("the sqlite_sequence value of " + name + " is at its maximum");
      break;
    }
    long long largest = 0;
    CString error;
    if (!QueryInt(db, ("SELECT max(rowid) FROM " + QuoteName(table->second.name) + ";").c_str(), &largest, &error)) {
      problem = CString::FromUtf8("the largest key of " + name + " cannot be read: ") + error;
      break;
    }
    if (seq < largest) {
      problem = CString::FromUtf8("the sqlite_sequence value of " + name + " (" + std::to_string(seq) +
                                  ") is below its largest key (" + std::to_string(largest) + ")");
    }
  }
  sqlite3_finalize(stmt);
  return problem;
}

// The release's schema at `version`: the live database's own, in an empty
// database of its own beside it, brought to that version by the upgrade
// scripts (at start-up the live database was brought to the release's
// version; this is the same schema then).
bool ReleaseSchemaAt(sqlite3* live, int version, SchemaMap* schema, CString* error) {
  const int liveVersion = ReadSchemaVersion(live);
  if (liveVersion < 0) {
    *error = L"the version of the live database cannot be read";
    return false;
  }
  std::vector<std::string> statements;
  {
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT sql FROM main.sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 WHEN 'view' THEN 2 ELSE 3 END, rowid;";
    if (sqlite3_prepare_v2(live, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      *error = SqliteError(live);
      sqlite3_finalize(stmt);
      return false;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) statements.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  const std::filesystem::path file = MakeSiblingFile(GetThreadDBPath().ToUtf8());
  if (file.empty()) {
    *error = L"cannot create a file beside the live database";
    return false;
  }
  bool ok = true;
  try {
    auto db = std::make_shared<CppSQLite3DB>();
    db->Open(CString::FromUtf8(file.string()).GetString());
    // A scratch file: nothing of it needs to reach the disk.
    sqlite3_exec(db->Handle(), "PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr, nullptr);
    for (const std::string& statement : statements) {
      if (sqlite3_exec(db->Handle(), statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = L"cannot copy the live database's schema: " + SqliteError(db->Handle());
        ok = false;
        break;
      }
    }
    if (ok) {
      const std::string stamp = "PRAGMA user_version=" + std::to_string(liveVersion) + "; COMMIT;";
      sqlite3_exec(db->Handle(), stamp.c_str(), nullptr, nullptr, nullptr);
      CScopedThreadDatabase scope(db);
      if (CSchemaUpgrade::UpgradeSchemaTo(version) != 0) {
        error->Format(L"the live database's schema cannot be brought to version %d", version);
        ok = false;
      }
    }
    if (ok) ok = ReadSchemaObjects(db->Handle(), schema, error);
  } catch (const CppSQLite3Exception& e) {
    *error = e.errorMessage();
    ok = false;
  }
  RemoveWithJournal(file);
  return ok;
}

// Steps the same query on two connections side by side: true when both
// give the same rows, value for value.
bool SameRows(sqlite3* a, sqlite3* b, const std::string& sql, CString* error) {
  sqlite3_stmt* left = nullptr;
  sqlite3_stmt* right = nullptr;
  bool same = sqlite3_prepare_v2(a, sql.c_str(), -1, &left, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(b, sql.c_str(), -1, &right, nullptr) == SQLITE_OK &&
              sqlite3_column_count(left) == sqlite3_column_count(right);
  if (!same && error) *error = CString::FromUtf8(left ? sqlite3_errmsg(b) : sqlite3_errmsg(a));
  while (same) {
    const int l = sqlite3_step(left);
    const int r = sqlite3_step(right);
    if (l != r || (l != SQLITE_ROW && l != SQLITE_DONE)) {
      same = false;
      break;
    }
    if (l == SQLITE_DONE) break;
    for (int column = 0; same && column < sqlite3_column_count(left); ++column) {
      const int type = sqlite3_column_type(left, column);
      if (type != sqlite3_column_type(right, column)) {
        same = false;
      } else if (type == SQLITE_INTEGER) {
        same = sqlite3_column_int64(left, column) == sqlite3_column_int64(right, column);
      } else if (type == SQLITE_FLOAT) {
        const double x = sqlite3_column_double(left, column);
        const double y = sqlite3_column_double(right, column);
        same = std::memcmp(&x, &y, sizeof x) == 0;
      } else if (type != SQLITE_NULL) {
        const void* x = sqlite3_column_blob(left, column);
        const int xn = sqlite3_column_bytes(left, column);
        const void* y = sqlite3_column_blob(right, column);
        const int yn = sqlite3_column_bytes(right, column);
        same = xn == yn && (xn == 0 || std::memcmp(x, y, static_cast<size_t>(xn)) == 0);
      }
    }
  }
  sqlite3_finalize(left);
  sqlite3_finalize(right);
  return same;
}

// Empty when both databases hold the same tables with the same rows (in
// rowid order) and the same schema version; else the first difference.
CString ContentDifference(sqlite3* a, sqlite3* b) {
  const std::string tables =
      "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\' "
      "ORDER BY name;";
  CString error;
  if (!SameRows(a, b, tables, &error)) return L"its tables differ" + (error.IsEmpty() ? CString() : L": " + error);
  if (!SameRows(a, b, "PRAGMA user_version;", &error)) return L"its version differs";
  // Each table with whether it has rowids (a table WITHOUT ROWID is read
  // in the order of its key, the same in both: their schemas are the same).
  std::vector<std::pair<std::string, bool>> names;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(a,
                         "SELECT m.name, ifnull((SELECT NOT t.wr FROM pragma_table_list AS t WHERE t.schema = 'main' "
                         "AND t.name = m.name), 1) FROM main.sqlite_master AS m WHERE m.type = 'table' AND m.name NOT "
                         "LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY m.name;",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    const CString reason = SqliteError(a);
    sqlite3_finalize(stmt);
    return reason;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_int(stmt, 1) != 0);
  }
  sqlite3_finalize(stmt);
  for (const auto& [name, rowids] : names) {
    if (!SameRows(a, b, "SELECT * FROM " + QuoteName(name) + (rowids ? " ORDER BY rowid;" : ";"), &error)) {
      return CString::FromUtf8("the rows of " + name + " differ");
    }
  }
  return CString();
}

}  // namespace

std::string NormalizeSchemaSql(const std::string& sql) {
  std::string out;
  auto add = [&out](const std::string& token) {
    if (!out.empty()) out += ' ';
    out += token;
  };
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80); };
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'') {
      // A string literal stays as it is ('' inside it is a quote).
      size_t j = i + 1;
      while (j < n && !(sql[j] == '\'' && (j + 1 >= n || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
      add(sql.substr(i, std::min(j + 1, n) - i));
      i = j + 1;
    } else if (c == '"' || c == '`' || c == '[') {
      // A quoted identifier: the name without its quotes when it is a
      // plain word (then it reads the same as written bare).
      const char close = c == '[' ? ']' : c;
      std::string name;
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == close) {
          if (close != ']' && j + 1 < n && sql[j + 1] == close) {
            name += close;
            j += 2;
            continue;
          }
          break;
        }
        name += sql[j++];
      }
      i = j + 1;
      const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), isWord);
      add(plain ? AsciiLower(name) : "\"" + AsciiLower(name) + "\"");
    } else if (isWord(c)) {
      size_t j = i;
      while (j < n && isWord(sql[j])) ++j;
      add(AsciiLower(sql.substr(i, j - i)));
      i = j;
    } else {
      add(std::string(1, c));
      ++i;
    }
  }
  return out;
}

int ReadSchemaVersion(sqlite3* db) {
  long long stamp = 0;
  if (!QueryInt(db, "PRAGMA user_version;", &stamp, nullptr)) return -1;
  long long hasColumn = 0;
  long long account = 0;
  if (QueryInt(db, "SELECT count(*) FROM pragma_table_info('Account') WHERE name = 'DBVersion' COLLATE NOCASE;",
               &hasColumn, nullptr) &&
      hasColumn > 0 && !QueryInt(db, "SELECT max(DBVersion) FROM Account;", &account, nullptr)) {
    return -1;
  }
  const long long version = std::max(stamp, account);
  return version > 0x7fffffff ? 0x7fffffff : static_cast<int>(std::max(version, 0ll));
}

int BackupDatabaseTo(const CString& target, CString* error) {
  auto fail = [&](const CString& reason) {
    if (error) *error = reason;
    GetLogger()->Error(L"%s:%s", L"BackupDatabaseTo", reason.GetString());
    return -1;
  };
  const std::filesystem::path destination(target.ToUtf8());
  // The rename below would put the copy in the place of the live database
  // (or of its journal) under every open connection.
  if (IsLiveDatabaseFile(destination)) return fail(L"cannot write a backup over the live database " + target);
  // VACUUM INTO writes only into a file that is new or empty: one made
  // here, private from the start, in the target's folder so that the
  // rename below replaces the target at once.
  const std::filesystem::path partial = MakeSiblingFile(destination);
  if (partial.empty()) return fail(L"cannot create a file beside " + target);
  try {
    CppSQLite3Statement statement = GetThreadDB()->CompileStatement(L"VACUUM INTO ?;");
    statement.BindText(1, CString::FromUtf8(partial.string()));
    statement.ExecuteDML();
    statement.Finalize();
  } catch (const CppSQLite3Exception& e) {
    RemoveWithJournal(partial);
    return fail(e.errorMessage());
  }
  ::chmod(partial.c_str(), S_IRUSR | S_IWUSR);
  SyncFileAndFolder(partial);
  std::error_code ec;
  std::filesystem::rename(partial, destination, ec);
  if (ec) {
    RemoveWithJournal(partial);
    return fail(L"cannot replace " + target + L": " + CString::FromUtf8(ec.message()));
  }
  SyncFileAndFolder(destination);
  return 0;
}

CDatabaseRestore::~CDatabaseRestore() { Close(); }

void CDatabaseRestore::Close() {
  m_copy.reset();
  if (!m_copyFile.IsEmpty()) RemoveWithJournal(m_copyFile.ToUtf8());
  m_copyFile.Empty();
  m_version = 0;
}

bool CDatabaseRestore::Open(const CString& source, int maxVersion, CString* reason) {
  Close();
  sqlite3* backup = nullptr;
  auto refuse = [&](const CString& why) {
    if (reason) *reason = why;
    if (backup) sqlite3_close_v2(backup);
    Close();
    return false;
  };
  const std::string path = source.ToUtf8();
  // Before SQLite opens anything of it.
  const CString unsafe = UnsafeBackupPath(path);
  if (!unsafe.IsEmpty()) return refuse(unsafe);
  CString error;
  if (!OpenReadOnly(path, &backup, &error)) return refuse(L"cannot open: " + error);
  std::string check;
  if (!QueryText(backup, "PRAGMA quick_check;", &check, &error)) return refuse(L"not a database: " + error);
  if (check != "ok") return refuse(L"damaged: " + CString::FromUtf8(check));
  for (const char* table : kRestoreCoreTables) {
    std::string sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '";
    sql += table;
    sql += "' COLLATE NOCASE;";
    long long count = 0;
    if (!QueryInt(backup, sql.c_str(), &count, &error)) return refuse(L"cannot read its tables: " + error);
    if (count == 0) return refuse(L"no table " + CString::FromUtf8(table));
  }
  const int version = ReadSchemaVersion(backup);
  if (version < 0) return refuse(L"cannot read its version");
  if (version > maxVersion) {
    CString why;
    why.Format(L"its version %d is newer than %d", version, maxVersion);
    return refuse(why);
  }
  // Its schema may hold nothing this release's does not: a view or trigger
  // of its own would run in the upgrade below and in both programs once
  // restored.
  SchemaMap backupSchema;
  SchemaMap liveSchema;
  SchemaMap releaseSchema;
  if (!ReadSchemaObjects(backup, &backupSchema, &error)) return refuse(L"cannot read its schema: " + error);
  long long livePageSize = 0;
  try {
    // The live database: start-up brought it to this release's schema.
    sqlite3* live = GetThreadDB()->Handle();
    if (!live) return refuse(L"the live database is not open");
    if (!ReadSchemaObjects(live, &liveSchema, &error))
      return refuse(L"cannot read the live database's schema: " + error);
    if (!QueryInt(live, "PRAGMA page_size;", &livePageSize, &error))
      return refuse(L"cannot read the live database's page size: " + error);
    if (!ReleaseSchemaAt(live, maxVersion, &releaseSchema, &error)) return refuse(error);
  } catch (const CppSQLite3Exception& e) {
    return refuse(CString(L"cannot read the live database's schema: ") + e.errorMessage());
  }
  const CString foreign = ForeignSchemaObject(backupSchema, liveSchema, DroppedByUpgrades(version, maxVersion));
  if (!foreign.IsEmpty()) return refuse(foreign);

  // The working copy: private, beside the live database, in its page size
  // (the online backup cannot change the page size of a database in WAL
  // mode).
  const std::filesystem::path copyFile = MakeSiblingFile(GetThreadDBPath().ToUtf8());
  if (copyFile.empty()) return refuse(L"cannot create a file beside the live database");
  m_copyFile = CString::FromUtf8(copyFile.string());
  {
    const std::string pragma = "PRAGMA page_size=" + std::to_string(livePageSize) + ";";
    sqlite3_stmt* stmt = nullptr;
    const bool ok = sqlite3_exec(backup, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(backup, "VACUUM INTO ?;", -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_bind_text(stmt, 1, copyFile.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_DONE;
    if (!ok) error = SqliteError(backup);
    sqlite3_finalize(stmt);
    if (!ok) return refuse(L"cannot copy it: " + error);
  }
  sqlite3_close_v2(std::exchange(backup, nullptr));
  try {
    m_copy = std::make_shared<CppSQLite3DB>();
    m_copy->Open(m_copyFile.GetString());
    // A scratch file until it has gone into the live database.
    m_copy->ExecuteDML(L"PRAGMA synchronous=OFF;");
    // Without the backup's statistics (before the upgrade scripts run with
    // them): the live database has none.
    for (const char* table : kStatisticsTables)
      m_copy->ExecuteDML(CString::FromUtf8(std::string("DROP TABLE IF EXISTS ") + table + ";").GetString());
  } catch (const CppSQLite3Exception& e) {
    return refuse(CString(L"cannot prepare its copy: ") + e.errorMessage());
  }
  {
    CScopedThreadDatabase scope(m_copy);
    if (CSchemaUpgrade::UpgradeSchemaTo(maxVersion) != 0) {
      CString why;
      why.Format(L"it cannot be brought to version %d", maxVersion);
      return refuse(why);
    }
  }
  SchemaMap upgraded;
  if (!ReadSchemaObjects(m_copy->Handle(), &upgraded, &error)) return refuse(L"cannot read its schema: " + error);
  const CString different = DifferentSchemaObject(upgraded, releaseSchema);
  if (!different.IsEmpty()) return refuse(different);
  const CString sequence = BadSequence(m_copy->Handle(), upgraded);
  if (!sequence.IsEmpty()) return refuse(sequence);
  m_version = version;
  return true;
}

int CDatabaseRestore::CopyIntoLiveDatabase(CString* error, std::chrono::milliseconds wait) {
  auto fail = [&](const CString& reason) {
    if (error) *error = reason;
    Close();
    return -1;
  };
  if (!m_copy || !m_copy->IsOpen()) return fail(L"no database opened");
  sqlite3* source = m_copy->Handle();

  // No other connection of this program is open from here until the copy
  // has been read back: none holds a stale view of the file, and the last
  // one to close has put everything of the write-ahead log into the file.
  CConnectionHold hold;
  CString why;
  if (!hold.Begin(wait, &why)) return fail(L"the database stayed in use: " + why);

  const std::string live = GetThreadDBPath().ToUtf8();
  sqlite3* destination = nullptr;
  CString reason;
  if (sqlite3_open_v2(live.c_str(), &destination, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      ApplyConnectionSafety(destination) != SQLITE_OK) {
    reason = L"cannot open the live database: " + SqliteError(destination);
    sqlite3_close_v2(destination);
    return fail(reason);
  }
  sqlite3_busy_timeout(destination, 60000);
  int rc = SQLITE_ERROR;
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (!backup) {
    reason = SqliteError(destination);
  } else {
    // The destination's busy handler waits for the write lock (the
    // background program may still be ending); a lock that stays taken past
    // it is retried a few times more.
    for (int attempt = 0; attempt < 50; ++attempt) {
      rc = sqlite3_backup_step(backup, -1);
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int finish = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE && finish != SQLITE_OK) rc = finish;
    if (rc != SQLITE_DONE) reason = CString::FromUtf8(sqlite3_errstr(rc));
  }
  if (rc == SQLITE_DONE) {
    // Into the database file itself, so that the file on disk is the
    // restored database whatever becomes of the log. A checkpoint that
    // cannot finish (a reader of an older state, another checkpoint under
    // way) answers busy in its row; the read-back below, which reads
    // through the log, could not tell.
    long long busy = 0;
    CString why;
    if (!QueryInt(destination, "PRAGMA wal_checkpoint(TRUNCATE);", &busy, &why)) {
      rc = SQLITE_ERROR;
      reason = L"the restored database could not be written into its file: " + why;
    } else if (busy != 0) {
      rc = SQLITE_BUSY;
      reason = L"the restored database could not be written into its file: the checkpoint of its log stayed busy";
    }
  }
  sqlite3_close_v2(destination);
  if (rc != SQLITE_DONE) return fail(reason);

  // Read afresh from the disk, it must be the working copy, row for row.
  sqlite3* check = nullptr;
  if (!OpenReadOnly(live, &check, &reason)) {
    sqlite3_close_v2(check);
    return fail(L"cannot read the restored database: " + reason);
  }
  const CString difference = ContentDifference(source, check);
  sqlite3_close_v2(check);
  if (!difference.IsEmpty()) return fail(L"the database on disk is not the backup: " + difference);
  Close();
  return 0;
}
