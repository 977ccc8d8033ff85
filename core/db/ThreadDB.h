#pragma once
// One database connection per thread.
//
// GetThreadDB returns the calling thread's connection to DB/ORVO.db in the
// program folder, opening it on the thread's first call (busy time-out
// 60000 ms, write-ahead log journal so that one program reads while the
// other writes). The connection is closed when the thread ends. When the
// open fails the exception reaches the caller and the thread keeps the
// unopened connection: its later statements fail with "Database not open".
//
// A restore needs every connection of the program closed while it replaces
// the database: CConnectionHold closes them all, keeps new ones from
// opening (a thread asking for its connection waits) until it ends, and
// the threads then open their connections again, on the replaced file.
#include <chrono>
#include <memory>

#include "core/db/CppSQLite3.h"

std::shared_ptr<CppSQLite3DB> GetThreadDB();

// The database file the connections open: <program folder>/DB/ORVO.db.
CString GetThreadDBPath();

// Closes the calling thread's connection; its next GetThreadDB opens the
// file again (tests point the program folder elsewhere between cases).
void CloseThreadDB();

// Every thread's connection of this program closed, for as long as the
// hold lasts.
//
// Begin waits until each connection is idle (no statement of its own open,
// no transaction, not being handed out) and closes it; a thread that asks
// for its connection meanwhile waits until the hold ends, unless its
// connection is still busy (inside a transaction or with a statement open),
// which goes on so that it can become idle. The thread that holds may use
// its own connection throughout: it is closed by Begin and opened afresh
// on its next GetThreadDB. One hold at a time in the program.
class CConnectionHold {
 public:
  CConnectionHold() = default;
  ~CConnectionHold() { End(); }
  CConnectionHold(const CConnectionHold&) = delete;
  CConnectionHold& operator=(const CConnectionHold&) = delete;

  // True once every connection is closed; false (with the reason in *why,
  // and nothing held) when one stays busy past `limit` or another hold is
  // on.
  bool Begin(std::chrono::milliseconds limit, CString* why);
  // Lets the waiting threads go on; each opens its connection again.
  void End();

 private:
  bool holding_ = false;
};

// Whether a hold is on (tests wait for it).
bool IsConnectionHoldOnForTesting();

// While it lives, GetThreadDB on the thread that made it answers `db`
// rather than the thread's own connection (the work of the schema upgrade
// on another database file).
class CScopedThreadDatabase {
 public:
  explicit CScopedThreadDatabase(std::shared_ptr<CppSQLite3DB> db);
  ~CScopedThreadDatabase();
  CScopedThreadDatabase(const CScopedThreadDatabase&) = delete;
  CScopedThreadDatabase& operator=(const CScopedThreadDatabase&) = delete;

 private:
  std::shared_ptr<CppSQLite3DB> previous_;
};
