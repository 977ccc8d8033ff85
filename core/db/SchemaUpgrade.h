#pragma once
// Creating the shipped database from the baseline schema, and bringing an
// older database up to the schema version this release needs.
//
// The schema version of a database is the DBVersion column of its Account
// rows. A database without an Account row (as shipped: no operator account
// is delivered) carries its version in SQLite's user_version; the higher of
// the two counts. The release's version is "NewVersion" of section
// "DB_VERSION" in config/SystemSetting.ini; numbered scripts DB/sql/<n>.sql
// bring a database from version n-1 to n.
#include <vector>

#include "platform/mfc/CString.h"

class CSchemaUpgrade {
 public:
  // Upgrades the calling thread's database:
  //  1. adds the columns early databases lack (Account.DBVersion,
  //     Devices.DataType, Devices.Model);
  //  2. runs, in numeric order, every script numbered above the database's
  //     version and not above NewVersion, each in its own transaction
  //     together with the version it reaches; stops at the first failing
  //     script, leaving the database at the last version reached;
  //  3. on success writes the NewVersion text as "LastVersion", which tells
  //     the background program that the database is ready.
  // Returns 0 on success, -1 on any failure (logged; nothing is thrown).
  static int UpgradeDatabase();
  // Steps 1 and 2 alone, up to `target`, on the calling thread's connection
  // (the settings file is neither read nor written): 0, or -1 (logged).
  static int UpgradeSchemaTo(int target);

  // "LastVersion" as it stands, and written anew (false, logged, when the
  // file cannot be written). While it differs from "NewVersion" the
  // background program does not open the database: it waits.
  static CString ReadLastVersionText();
  static bool WriteLastVersionText(const CString& text);

  // 1 when the table has the column, 0 when not (or the table is missing),
  // -1 when either name is empty.
  static int IsColumnExist(const CString& table, const CString& column);

  // The numbers n of the files named exactly "<n>.sql" in the folder, in
  // ascending order.
  static std::vector<int> ListSqlScriptNumbers(const CString& folder);

  static int GetDatabaseVersion();
  // The release's version ("NewVersion"); -1 when it is missing or not a
  // number.
  static int GetReleaseVersion();
  // Records the version in every Account row and in user_version.
  static void SetDatabaseVersion(int version);

  static CString SettingsFilePath();  // <program folder>/config/SystemSetting.ini
  static CString ScriptFolder();      // <program folder>/DB/sql
};

// Makes a new database file from schema script files (each run whole, in the
// given order) and stamps it with the version; write-ahead log journal.
// An existing file at the path is replaced only when the new one is complete.
// Returns 0, or -1 with the reason in *error.
int CreateDatabaseFromSchema(const CString& dbPath, const std::vector<CString>& schemaFiles, int version,
                             CString* error);
