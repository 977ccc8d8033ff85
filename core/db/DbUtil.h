#pragma once
// Transactions, paging and search clauses shared by the stores.
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "platform/mfc/CString.h"

// True when the failure is another connection's lock (busy, locked, or the
// log's locks kept past SQLite's retries: IsLockFailureCode): the statement
// may succeed when tried again.
bool IsBusyError(const CppSQLite3Exception& error);

// SafeWcscpy of a possibly null column text.
void SafeCopyField(wchar_t* field, size_t size, const wchar_t* value);

// Transactions run on the calling thread's connection. DbBegin takes the
// write lock at once ("BEGIN IMMEDIATE"), so a writer waits out the busy
// time-out there rather than failing half-way. Each throws
// CppSQLite3Exception on failure; a busy database at "COMMIT" is a failure.
// Called while a transaction is open already, DbBegin opens a savepoint
// inside it instead: its DbCommit keeps the work in the outer transaction,
// its DbRollback undoes only that work.
void DbBegin();
bool DbCommit();
void DbRollback();
// ROLLBACK that never throws (for handlers that already report a failure).
void DbRollbackQuietly();

// Runs `work` inside one transaction. Any exception thrown by the work or
// by the commit rolls everything back; returns true only after a commit.
template <typename Work>
bool RunInTransaction(Work&& work) {
  try {
    DbBegin();
  } catch (...) {
    return false;
  }
  try {
    std::forward<Work>(work)();
    DbCommit();
    return true;
  } catch (...) {
    DbRollbackQuietly();
    return false;
  }
}

// Runs `work` as one transaction on the calling thread's connection. When
// the work (or the commit) throws, everything is rolled back and the
// exception passes on to the caller.
template <typename Work>
void RunInTransactionOrThrow(Work&& work) {
  DbBegin();
  try {
    std::forward<Work>(work)();
    DbCommit();
  } catch (...) {
    DbRollbackQuietly();
    throw;
  }
}

// " Limit <offset>,<count>", or nothing when count is 0 (all rows).
CString LimitClause(int offset, int count);
// " <column>" (" ID" when empty) followed by " desc" unless ascending. A
// column that is not in `allowed` is never put into the text: the order
// falls back to ID.
CString OrderClause(const CString& column, bool ascending, std::initializer_list<const wchar_t*> allowed);
// A formatted SQL text (Windows conventions: pass texts as wchar_t*). Only
// table names and numbers are formatted in; outside values are bound.
CString Sql(const wchar_t* format, ...);
// Operator search texts are matched literally: "%" + the text with "%", "_"
// and "\" escaped + "%", bound to a placeholder written
// "like ?" ORVO_LIKE_ESCAPE, so that a search for "50%" finds "50%" only.
CString LikePattern(const CString& text);
#define ORVO_LIKE_ESCAPE L" ESCAPE '\\'"
// Binds LikePattern(text) to `count` placeholders from `first` on.
void BindLikePattern(CppSQLite3Statement& statement, const CString& text, int first, int count);
// The first column of the first row read as a decimal number; 0 without a
// row.
int QueryFirstInt(CppSQLite3Query& query);

// Row readers: a column of the current row of a query or statement query.
// A null column reads as an empty text and as 0.
template <typename Query>
CString RowText(Query& query, int column) {
  const wchar_t* value = query.GetFieldValue(column);
  return value ? CString(value) : CString();
}

int WideToIntOrZero(const wchar_t* value);

template <typename Query>
int RowInt(Query& query, int column) {
  return WideToIntOrZero(query.GetFieldValue(column));
}

// Copies a column into a fixed text field; a value that does not fit with
// its terminator leaves the field as it was.
template <typename Query, size_t N>
void RowCopy(wchar_t (&field)[N], Query& query, int column) {
  const wchar_t* value = query.GetFieldValue(column);
  SafeCopyField(field, N, value);
}
