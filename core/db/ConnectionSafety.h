#pragma once
// The settings every SQLite connection of the programs is opened with.
//
// Trusted schema off: SQL kept in a database file (defaults, views,
// triggers, index expressions, generated columns) may use only the
// harmless built-in functions, so a file that came from elsewhere runs
// none of its own code in a connection of ours. Defensive on: statements
// cannot edit the schema by hand or damage the file (no writable_schema,
// no journal_mode=OFF, no schema_version, no writes to sqlite_dbpage or
// to shadow tables). The shipped schema, its upgrade scripts and every
// statement of the programs work under both.
#include <sqlite3.h>

// SQLITE_OK, or the code of the setting the library refused (the
// connection must then not be used).
inline int ApplyConnectionSafety(sqlite3* db) {
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return rc;
}
