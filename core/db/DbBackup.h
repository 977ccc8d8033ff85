#pragma once
// Backups of the live database and restores from a backup, both while the
// database is in use: other threads and the background program keep their
// connections open throughout.
//
// A backup is never a copy of the file: with the write-ahead log the last
// commits may still sit in DB/ORVO.db-wal. SQLite writes a complete,
// consistent copy instead (VACUUM INTO), first into a new file beside the
// target that only its owner may read (it holds password hashes and the
// mail secret), which then replaces the target.
//
// A restore never copies a file over the live database either (a stale
// -wal would be replayed over it). The chosen file is opened read-only,
// checked, and its content goes into the live database through SQLite's
// online backup, in one write transaction of the calling thread's
// connection; every other connection then sees the restored content whole.
// A file whose schema brings views or triggers of its own (which both
// programs would then run) or any other object this release's schema does
// not have is refused.
#include <sqlite3.h>

#include "platform/mfc/CString.h"

// Writes a complete copy of the calling thread's database to target (an
// existing file there is replaced; mode 0600). 0, or -1 with the reason in
// *error; the target is left as it was on a failure.
int BackupDatabaseTo(const CString& target, CString* error);

// The tables a database must hold to be restored.
inline constexpr const char* kRestoreCoreTables[] = {"Account", "Devices", "User", "Department", "SystemSetting"};

class CDatabaseRestore {
 public:
  CDatabaseRestore() = default;
  ~CDatabaseRestore();
  CDatabaseRestore(const CDatabaseRestore&) = delete;
  CDatabaseRestore& operator=(const CDatabaseRestore&) = delete;

  // Opens the file read-only (never creating it) and checks that it is a
  // sound database of this program: it opens, PRAGMA quick_check answers
  // "ok", it holds the core tables, its schema version (the higher of
  // user_version and Account.DBVersion) is not above maxVersion, and its
  // schema holds no table, index, view or trigger that the calling thread's
  // database (brought to this release's schema at start-up) does not,
  // except the tables and indexes that the upgrade scripts between its
  // version and maxVersion drop. false with the reason in *reason
  // otherwise; nothing is written anywhere.
  bool Open(const CString& source, int maxVersion, CString* reason);
  // The schema version of the opened file.
  int Version() const { return m_version; }

  // Replaces the content of the calling thread's database with the opened
  // file's, in one write transaction (waiting out the busy time-out for the
  // write lock). A file of another page size is first rewritten in the live
  // database's page size beside it. 0, or -1 with the reason in *error; the
  // live database is unchanged on a failure.
  int CopyIntoLiveDatabase(CString* error);
  // The same into any open connection.
  int CopyInto(sqlite3* destination, CString* error);

 private:
  void Close();

  sqlite3* m_source = nullptr;
  int m_version = 0;
};

// The schema version of a connection's main database: the higher of
// user_version and the largest Account.DBVersion (a database without that
// column or table counts its user_version only). -1 when it cannot be read.
int ReadSchemaVersion(sqlite3* db);
