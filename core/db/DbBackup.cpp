#include "core/db/DbBackup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/db/CppSQLite3.h"
#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {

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

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A CREATE text with its white space runs folded into single blanks.
std::string FoldSpace(const std::string& sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// One entry of a database's schema.
struct SchemaObject {
  std::string type;   // table, index, view or trigger
  std::string name;
  std::string table;  // the table an index or trigger belongs to
  std::string sql;    // empty for the indexes SQLite makes itself
  bool Virtual() const { return Lower(sql.substr(0, 20)) == "create virtual table"; }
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
    (*objects)[{object.type, Lower(object.name)}] = object;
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
      dropped.insert({Lower((*it)[1].str()), Lower((*it)[2].str())});
  }
  return dropped;
}

bool IsInternalTable(const std::string& lowerName) {
  return lowerName == "sqlite_sequence" || lowerName == "sqlite_stat1" || lowerName == "sqlite_stat4";
}

// Empty when every entry of the backup's schema is one this release's
// database has (tables and indexes by name and table, views and triggers by
// their text as well), or one the upgrades after the backup's version
// drop; else what the backup brings that the release does not have.
CString ForeignSchemaObject(const std::map<std::pair<std::string, std::string>, SchemaObject>& backup,
                            const std::map<std::pair<std::string, std::string>, SchemaObject>& release,
                            const std::set<std::pair<std::string, std::string>>& dropped) {
  for (const auto& [key, object] : backup) {
    const std::string& type = key.first;
    const std::string& name = key.second;
    if (type == "table" && IsInternalTable(name)) continue;
    // The indexes of UNIQUE and PRIMARY KEY constraints: no text of their own.
    if (type == "index" && object.sql.empty() && name.rfind("sqlite_autoindex_", 0) == 0 &&
        backup.count({"table", Lower(object.table)})) {
      continue;
    }
    const auto match = release.find(key);
    bool known = false;
    if (match != release.end()) {
      const SchemaObject& own = match->second;
      if (type == "table") known = object.Virtual() == own.Virtual();
      else if (type == "index") known = Lower(object.table) == Lower(own.table) && !object.sql.empty();
      else if (type == "view" || type == "trigger") known = FoldSpace(object.sql) == FoldSpace(own.sql);
    } else if (type == "table" || type == "index") {
      known = dropped.count(key) > 0;
    }
    if (!known) return CString::FromUtf8("the " + type + " " + object.name + " is not one of this release");
  }
  return CString();
}

}  // namespace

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
  if (m_source) sqlite3_close_v2(m_source);
  m_source = nullptr;
  m_version = 0;
}

bool CDatabaseRestore::Open(const CString& source, int maxVersion, CString* reason) {
  Close();
  auto refuse = [&](const CString& why) {
    if (reason) *reason = why;
    Close();
    return false;
  };
  const std::string path = source.ToUtf8();
  CString error;
  if (!OpenReadOnly(path, &m_source, &error)) return refuse(L"cannot open: " + error);
  std::string check;
  if (!QueryText(m_source, "PRAGMA quick_check;", &check, &error)) return refuse(L"not a database: " + error);
  if (check != "ok") return refuse(L"damaged: " + CString::FromUtf8(check));
  for (const char* table : kRestoreCoreTables) {
    std::string sql = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '";
    sql += table;
    sql += "' COLLATE NOCASE;";
    long long count = 0;
    if (!QueryInt(m_source, sql.c_str(), &count, &error)) return refuse(L"cannot read its tables: " + error);
    if (count == 0) return refuse(L"no table " + CString::FromUtf8(table));
  }
  const int version = ReadSchemaVersion(m_source);
  if (version < 0) return refuse(L"cannot read its version");
  if (version > maxVersion) {
    CString why;
    why.Format(L"its version %d is newer than %d", version, maxVersion);
    return refuse(why);
  }
  // Its schema may hold nothing this release's does not: a view or trigger
  // of its own would run in both programs once restored.
  std::map<std::pair<std::string, std::string>, SchemaObject> backupSchema;
  std::map<std::pair<std::string, std::string>, SchemaObject> releaseSchema;
  if (!ReadSchemaObjects(m_source, &backupSchema, &error)) return refuse(L"cannot read its schema: " + error);
  try {
    // The live database: start-up brought it to this release's schema.
    sqlite3* live = GetThreadDB()->Handle();
    if (!live) return refuse(L"the live database is not open");
    if (!ReadSchemaObjects(live, &releaseSchema, &error))
      return refuse(L"cannot read the live database's schema: " + error);
  } catch (const CppSQLite3Exception& e) {
    return refuse(CString(L"cannot read the live database's schema: ") + e.errorMessage());
  }
  const CString foreign = ForeignSchemaObject(backupSchema, releaseSchema, DroppedByUpgrades(version, maxVersion));
  if (!foreign.IsEmpty()) return refuse(foreign);
  m_version = version;
  return true;
}

int CDatabaseRestore::CopyIntoLiveDatabase(CString* error) {
  try {
    return CopyInto(GetThreadDB()->Handle(), error);
  } catch (const CppSQLite3Exception& e) {
    if (error) *error = e.errorMessage();
    return -1;
  }
}

int CDatabaseRestore::CopyInto(sqlite3* destination, CString* error) {
  auto fail = [&](const CString& reason) {
    if (error) *error = reason;
    return -1;
  };
  if (!m_source) return fail(L"no database opened");
  if (!destination) return fail(L"the database is not open");

  // The online backup cannot change the page size of a database in WAL
  // mode: a file of another page size is rewritten in the live one first.
  long long sourcePageSize = 0;
  long long livePageSize = 0;
  CString reason;
  if (!QueryInt(m_source, "PRAGMA page_size;", &sourcePageSize, &reason) ||
      !QueryInt(destination, "PRAGMA page_size;", &livePageSize, &reason)) {
    return fail(reason);
  }
  sqlite3* from = m_source;
  sqlite3* converted = nullptr;
  std::filesystem::path convertedFile;
  if (sourcePageSize != livePageSize) {
    const char* liveFile = sqlite3_db_filename(destination, "main");
    convertedFile = MakeSiblingFile(liveFile && *liveFile ? std::filesystem::path(liveFile)
                                                          : std::filesystem::temp_directory_path() / "orvo-restore");
    if (convertedFile.empty()) return fail(L"cannot create a file for the page size conversion");
    const std::string pragma = "PRAGMA page_size=" + std::to_string(livePageSize) + ";";
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_exec(m_source, pragma.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(m_source, "VACUUM INTO ?;", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(stmt, 1, convertedFile.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_DONE;
    if (!ok) reason = SqliteError(m_source);
    sqlite3_finalize(stmt);
    if (ok && !OpenReadOnly(convertedFile.string(), &converted, &reason)) ok = false;
    if (!ok) {
      if (converted) sqlite3_close_v2(converted);
      RemoveWithJournal(convertedFile);
      return fail(L"cannot convert the page size: " + reason);
    }
    from = converted;
  }

  int rc = SQLITE_ERROR;
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", from, "main");
  if (!backup) {
    reason = SqliteError(destination);
  } else {
    // The destination's busy handler waits for the write lock; a lock that
    // stays taken past it is retried a few times more.
    for (int attempt = 0; attempt < 50; ++attempt) {
      rc = sqlite3_backup_step(backup, -1);
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int finish = sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE && finish != SQLITE_OK) rc = finish;
    if (rc != SQLITE_DONE) reason = CString::FromUtf8(sqlite3_errstr(rc));
  }
  if (converted) sqlite3_close_v2(converted);
  if (!convertedFile.empty()) RemoveWithJournal(convertedFile);
  return rc == SQLITE_DONE ? 0 : fail(reason);
}
