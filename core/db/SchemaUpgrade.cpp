/*
 * Brings a database to a wanted schema version, or builds a new one from schema files. An upgrade
 * first adds missing columns, because reading the version needs Account.DBVersion, then runs the
 * numbered scripts between the current version and the target, each in one transaction with its
 * version stamp. These steps share the calling thread's connection. Building a new database uses a
 * separate SQLite handle on a temporary file, which takes the target's place only after everything
 * has succeeded.
 */
#include "core/db/SchemaUpgrade.h"

#include <sqlite3.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "core/db/ConnectionSafety.h"
#include "core/db/DbUtil.h"
#include "core/db/SQLiteHelper.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"

namespace {

struct ColumnAddition {
  const wchar_t* table;
  const wchar_t* column;
  const wchar_t* sql;
};

// Columns that early databases lack, with the statement that adds each.
const ColumnAddition kColumnAdditions[] = {
    {L"Account", L"DBVersion", L"ALTER TABLE Account ADD COLUMN `DBVersion` int(11) DEFAULT 0;"},
    {L"Devices", L"DataType", L"ALTER TABLE Devices  ADD COLUMN `DataType` int(11) DEFAULT 0;"},
    {L"Devices", L"Model", L"ALTER TABLE Devices  ADD COLUMN `Model` CHAR (64) DEFAULT NULL;"},
};

constexpr DWORD kVersionTextSize = 32;  // at most 31 characters

// A version text must be a plain decimal number.
bool ParseVersion(const CString& text, int* version) {
  // Nine digits at most keep the value inside an int: 999999999 fits, while ten digits could pass
  // 2147483647. Signs, blanks and points are refused below, so a parsed version is never negative.
  if (text.IsEmpty() || text.GetLength() > 9) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (!std::iswdigit(text.GetAt(i))) return false;
  }
  *version = WStringToInt(text.str());
  return true;
}

// "NewVersion" as it stands in the settings file.
CString ReadReleaseVersionText() {
  wchar_t buf[kVersionTextSize] = {};
  GetPrivateProfileStringW(L"DB_VERSION", L"NewVersion", L"", buf, kVersionTextSize,
                           CSchemaUpgrade::SettingsFilePath().GetString());
  return buf;
}

// Runs one numbered script and records its version, all in one transaction.
bool RunScript(int number, const CString& path) {
  const CString text = ReadTextFile(path);
  // Refused here because an empty script would run no statement, count as a success and still have
  // its version recorded.
  if (text.IsEmpty()) {
    GetLogger()->Error(L"%s:Script %s is empty or unreadable.", L"CSchemaUpgrade::UpgradeDatabase", path.GetString());
    return false;
  }
  const bool ok = RunInTransaction([&] {
    // The thrown value only has to leave the work: RunInTransaction catches anything, rolls the
    // script's statements back and returns false. The SQL error itself has been logged by
    // ExecuteSQLScriptStrict.
    if (CSQLiteHelper::ExecuteSQLScriptStrict(text) < 0) throw 1;
    CSchemaUpgrade::SetDatabaseVersion(number);
  });
  if (!ok) {
    // Read after the rollback, so this is the version from before the failed script.
    GetLogger()->Error(L"%s:Script %s failed; the database stays at version %d.", L"CSchemaUpgrade::UpgradeDatabase",
                       path.GetString(), CSchemaUpgrade::GetDatabaseVersion());
  }
  return ok;
}

}  // namespace

CString CSchemaUpgrade::SettingsFilePath() { return GetExeFolder() + L"/config/SystemSetting.ini"; }

CString CSchemaUpgrade::ScriptFolder() { return GetExeFolder() + L"/DB/sql"; }

int CSchemaUpgrade::IsColumnExist(const CString& table, const CString& column) {
  if (table.IsEmpty() || column.IsEmpty()) return -1;
  CppSQLite3Statement stmt =
      GetThreadDB()->CompileStatement(L"SELECT count(*) FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE;");
  stmt.BindText(1, table);
  stmt.BindText(2, column);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  if (query.IsEof()) return 0;
  const wchar_t* value = query.GetFieldValue(0);
  return value && WStringToInt(value) > 0 ? 1 : 0;
}

std::vector<int> CSchemaUpgrade::ListSqlScriptNumbers(const CString& folder) {
  std::vector<CString> names;
  ListFolderFiles(folder, names, L"*.sql");
  std::vector<int> numbers;
  for (const CString& name : names) {
    int number = 0;
    // Only the exact form "<n>.sql" names the script of version n ("07.sql"
    // or "4.fix.sql" name none).
    if (!ParseVersion(name.Left(name.GetLength() - 4), &number)) continue;
    CString canonical;
    canonical.Format(L"%d.sql", number);
    // Writing the number back catches leading zeros: "07.sql" parses as 7, but "7.sql" is not the
    // same name. RunScriptsUpTo builds its paths in this same form, so each number listed leads to
    // an existing name.
    if (canonical == name) numbers.push_back(number);
  }
  // Sorted as numbers, so that 10 comes after 9 and not after 1, as it would by name.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

int CSchemaUpgrade::GetDatabaseVersion() {
  auto db = GetThreadDB();
  CppSQLite3Query account = db->ExecuteQuery(L"SELECT DBVersion from Account");
  const int accountVersion = QueryFirstInt(account);
  // Ends the first statement before the next one runs on the same connection.
  account.Finalize();
  CppSQLite3Query stamp = db->ExecuteQuery(L"PRAGMA user_version;");
  // Without an Account row the first value is 0, so a user_version of 12 gives 12.
  return std::max(accountVersion, QueryFirstInt(stamp));
}

int CSchemaUpgrade::GetReleaseVersion() {
  int version = 0;
  return ParseVersion(ReadReleaseVersionText(), &version) ? version : -1;
}

void CSchemaUpgrade::SetDatabaseVersion(int version) {
  auto db = GetThreadDB();
  CString sql;
  // With no Account row this update changes nothing and user_version alone carries the version.
  // Both writes belong to the caller's transaction, if one is open, and are undone with it.
  sql.Format(L"UPDATE Account set DBVersion=%d", version);
  db->ExecuteDML(sql.GetString());
  sql.Format(L"PRAGMA user_version=%d;", version);
  db->ExecuteDML(sql.GetString());
}

namespace {

// Adds the columns early databases lack; false (logged) on a failure.
bool AddMissingColumns() {
  for (const ColumnAddition& addition : kColumnAdditions) {
    // Only a column found missing is added, so a repeated run passes over those already there.
    if (CSchemaUpgrade::IsColumnExist(addition.table, addition.column) == 0 &&
        CSQLiteHelper::ExecuteSQL(addition.sql) != 0) {
      GetLogger()->Error(L"%s:Cannot add column %s.%s.", L"CSchemaUpgrade::UpgradeDatabase", addition.table,
                         addition.column);
      return false;
    }
  }
  return true;
}

// Runs the scripts above `current` up to `target` and records the target.
bool RunScriptsUpTo(int current, int target) {
  if (current < target) {
    const CString folder = CSchemaUpgrade::ScriptFolder();
    for (int number : CSchemaUpgrade::ListSqlScriptNumbers(folder)) {
      // From version 3 to target 5, scripts 4 and 5 run, while 3 and 6 are passed over.
      if (number <= current || number > target) continue;
      CString path;
      path.Format(L"%s/%d.sql", folder.GetString(), number);
      if (!RunScript(number, path)) return false;
    }
    // Scripts may end below the target: with target 7 and a last script 5, the database stands at
    // 5 here and is stamped 7.
    if (CSchemaUpgrade::GetDatabaseVersion() < target &&
        !RunInTransaction([&] { CSchemaUpgrade::SetDatabaseVersion(target); })) {
      GetLogger()->Error(L"%s:Cannot record database version %d.", L"CSchemaUpgrade::UpgradeDatabase", target);
      return false;
    }
  } else if (current > target) {
    GetLogger()->Warn(L"%s:Database version %d is newer than this release's %d; left as it is.",
                      L"CSchemaUpgrade::UpgradeDatabase", current, target);
  }
  return true;
}

}  // namespace

int CSchemaUpgrade::UpgradeDatabase() {
  try {
    // Must come before GetDatabaseVersion, whose query fails on an Account table without
    // DBVersion.
    if (!AddMissingColumns()) return -1;

    const int current = GetDatabaseVersion();
    const CString settings = SettingsFilePath();
    const CString newVersionText = ReadReleaseVersionText();
    int target = 0;
    if (!ParseVersion(newVersionText, &target)) {
      GetLogger()->Error(L"%s:NewVersion of %s is missing or not a number.", LOG_FUNC, settings.GetString());
      return -1;
    }
    if (!RunScriptsUpTo(current, target)) return -1;

    // Written last, so that LastVersion matches NewVersion only after the upgrade succeeded. The
    // text goes out as it was read, not rebuilt from the number, so the two entries can be
    // compared as texts.
    if (!WritePrivateProfileStringW(L"DB_VERSION", L"LastVersion", newVersionText.GetString(), settings.GetString())) {
      GetLogger()->Error(L"%s:Cannot write LastVersion to %s.", LOG_FUNC, settings.GetString());
      return -1;
    }
    return 0;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:Database error: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

int CSchemaUpgrade::UpgradeSchemaTo(int target) {
  try {
    if (!AddMissingColumns()) return -1;
    // The target comes from the caller, and LastVersion is left for the caller to write through
    // WriteLastVersionText.
    return RunScriptsUpTo(GetDatabaseVersion(), target) ? 0 : -1;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:Database error: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

CString CSchemaUpgrade::ReadLastVersionText() {
  wchar_t buf[kVersionTextSize] = {};
  GetPrivateProfileStringW(L"DB_VERSION", L"LastVersion", L"", buf, kVersionTextSize, SettingsFilePath().GetString());
  return buf;
}

bool CSchemaUpgrade::WriteLastVersionText(const CString& text) {
  if (WritePrivateProfileStringW(L"DB_VERSION", L"LastVersion", text.GetString(), SettingsFilePath().GetString())) {
    return true;
  }
  GetLogger()->Error(L"%s:Cannot write LastVersion to %s.", LOG_FUNC, SettingsFilePath().GetString());
  return false;
}

int CreateDatabaseFromSchema(const CString& dbPath, const std::vector<CString>& schemaFiles, int version,
                             CString* error) {
  auto fail = [&](const CString& reason) {
    if (error) *error = reason;
    return -1;
  };
  const std::filesystem::path target(dbPath.ToUtf8());
  const std::filesystem::path temp(target.string() + ".new");
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // Leftovers of an interrupted run go first; an old journal beside the new file could otherwise
  // be applied to it. Files that do not exist are no error.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(temp.string() + suffix, ec);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      ApplyConnectionSafety(db) != SQLITE_OK) {
    // SQLite may hand out a handle even when the open fails, so it is closed here too; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return fail(L"cannot create " + CString::FromUtf8(temp.string()));
  }
  // Returns an empty text on success and the reason otherwise; the steps below run only while the
  // reason is empty.
  auto exec = [&](const std::string& sql) -> CString {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return CString();
    CString reason = CString::FromUtf8(message ? message : "unknown error");
    sqlite3_free(message);
    return reason;
  };

  // One transaction spans all schema files and the version stamp. After a failure no COMMIT is
  // sent, and closing the connection drops the open transaction.
  CString reason = exec("BEGIN;");
  for (const CString& file : schemaFiles) {
    if (!reason.IsEmpty()) break;
    const CString text = ReadTextFile(file);
    if (text.IsEmpty()) {
      reason = L"empty schema file " + file;
      break;
    }
    reason = exec(text.ToUtf8());
    if (!reason.IsEmpty()) reason = file + L": " + reason;
  }
  if (reason.IsEmpty()) reason = exec("PRAGMA user_version=" + std::to_string(version) + ";");
  if (reason.IsEmpty()) reason = exec("COMMIT;");
  // Comes after COMMIT because SQLite cannot switch to write-ahead logging inside a transaction.
  // The mode is kept in the file, so later connections find it set.
  if (reason.IsEmpty()) reason = exec("PRAGMA journal_mode=WAL;");
  // Closed before the rename: the last connection to close moves the log's contents into the main
  // file, which is the only one renamed.
  sqlite3_close(db);
  if (!reason.IsEmpty()) {
    std::filesystem::remove(temp, ec);
    return fail(reason);
  }
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(target.string() + suffix, ec);
  // The temporary file lies in the target's own folder, so this is a rename and not a copy between
  // volumes. The call sets ec anew, so errors of the earlier removals do not count.
  std::filesystem::rename(temp, target, ec);
  if (ec) return fail(L"cannot replace " + dbPath);
  return 0;
}
