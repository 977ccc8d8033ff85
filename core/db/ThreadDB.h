#pragma once
// One database connection per thread.
//
// GetThreadDB returns the calling thread's connection to DB/ORVO.db in the
// program folder, opening it on the thread's first call (busy time-out
// 60000 ms, write-ahead log journal so that one program reads while the
// other writes). The connection is closed when the thread ends. When the
// open fails the exception reaches the caller and the thread keeps the
// unopened connection: its later statements fail with "Database not open".
#include <memory>

#include "core/db/CppSQLite3.h"

std::shared_ptr<CppSQLite3DB> GetThreadDB();

// The database file the connections open: <program folder>/DB/ORVO.db.
CString GetThreadDBPath();

// Drops the calling thread's connection so that the next GetThreadDB opens
// the file again (tests point the program folder elsewhere between cases).
void ReleaseThreadDBForTesting();
