#pragma once
// Backups of the live database and restores from a backup.
//
// A backup is never a copy of the file: with the write-ahead log the last
// commits may still sit in DB/ORVO.db-wal. SQLite writes a complete,
// consistent copy instead (VACUUM INTO), first into a new file beside the
// target that only its owner may read (it holds password hashes and the
// mail secret), which then replaces the target. Other threads and the
// background program go on using the database meanwhile.
//
// A restore never copies a file over the live database either (a stale
// -wal would be replayed over it). The chosen file (a regular file, never a
// pipe or device) is opened read-only and checked; a private working copy
// of it, without its statistics, is made beside the live database and
// brought up to this release's schema by the upgrade scripts, and that
// copy must then hold exactly this release's tables, indexes, views and
// triggers (their definitions compared, not only their names) and
// AUTOINCREMENT counters that fit its rows. Its content goes into the live
// database through SQLite's online backup while no other connection of
// this program is open (CConnectionHold), and the restore counts as done
// only when the database read afresh from the disk holds exactly the
// working copy's content.
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/mfc/CString.h"

class CppSQLite3DB;

// Writes a complete copy of the calling thread's database to target (an
// existing file there is replaced; mode 0600; never the live database
// itself). 0, or -1 with the reason in *error; the target is left as it
// was on a failure.
int BackupDatabaseTo(const CString& target, CString* error);

// The tables a database must hold to be restored.
inline constexpr const char* kRestoreCoreTables[] = {"Account", "Devices", "User", "Department", "SystemSetting"};

// How long a restore waits for the program's other connections to finish
// what they are doing before it gives up.
inline constexpr std::chrono::milliseconds kRestoreConnectionWait{30000};

class CDatabaseRestore {
 public:
  CDatabaseRestore() = default;
  ~CDatabaseRestore();
  CDatabaseRestore(const CDatabaseRestore&) = delete;
  CDatabaseRestore& operator=(const CDatabaseRestore&) = delete;

  // Opens the file read-only (never creating it) and checks that it is a
  // sound database of this program: it is a regular file (a link to one is
  // followed), and so is each of its journals beside it that exists (a
  // named pipe would make SQLite's open wait for a writer: such a path is
  // refused before SQLite opens anything), it opens, PRAGMA quick_check
  // answers "ok", it holds the core tables, its schema version (the higher
  // of user_version and Account.DBVersion) is not above maxVersion, and its
  // schema brings no view or trigger of its own nor a table or index this
  // release has not (except those the upgrade scripts up to maxVersion
  // drop; sqlite_sequence must have the definition SQLite gives it). A
  // private working copy of it, without the statistics of ANALYZE
  // (sqlite_stat1 to sqlite_stat4, which the programs never make), is then
  // brought to maxVersion by the upgrade scripts and must match this
  // release's schema at that version (the calling thread's database
  // brought there the same way): every table (sqlite_sequence included),
  // index, view and trigger present with the same definition (compared
  // with white space, comments, identifier quotes and letter case outside
  // strings set aside), nothing more; and every value of sqlite_sequence
  // must be a whole number below its maximum and not below its table's
  // largest key. false with the reason (naming the object) in *reason
  // otherwise; nothing of the program's is written.
  bool Open(const CString& source, int maxVersion, CString* reason);
  // The schema version of the opened file (before its upgrade).
  int Version() const { return m_version; }

  // Replaces the content of the live database (DB/ORVO.db) with the working
  // copy's: every connection of this program is closed first (waiting up
  // to `wait` for those in use) and stays closed until the copy is done;
  // the copy is one write transaction of a connection of its own, then
  // checkpointed into the database file (a checkpoint that cannot finish
  // fails the restore); the file is then read afresh and compared with the
  // working copy row by row. 0, or -1 with the reason in *error (the live
  // database is unchanged when the copy itself failed).
  // The working copy is removed either way; Open must be called again for
  // another restore.
  int CopyIntoLiveDatabase(CString* error, std::chrono::milliseconds wait = kRestoreConnectionWait);

 private:
  void Close();

  std::shared_ptr<CppSQLite3DB> m_copy;
  CString m_copyFile;
  int m_version = 0;
};

// The schema version of a connection's main database: the higher of
// user_version and the largest Account.DBVersion (a database without that
// column or table counts its user_version only). -1 when it cannot be read.
int ReadSchemaVersion(sqlite3* db);

// A CREATE text as the comparison of schemas sees it: comments and white
// space runs dropped, identifiers without their quotes, everything outside
// string literals in lower case, tokens joined by single blanks.
std::string NormalizeSchemaSql(const std::string& sql);
