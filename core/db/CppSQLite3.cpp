/*
 * Wraps SQLite's C interface in objects that free their handles and turn error codes into
 * exceptions. CppSQLite3DB compiles SQL; the query objects it and CppSQLite3Statement return have
 * already been stepped once, so they stand on the first row or at the end, and NextRow moves them
 * on. A CppSQLite3StatementQuery borrows its statement, while a CppSQLite3Query has a flag that
 * says whether it finalizes its own. Failures are thrown through ThrowSqliteFailure, which counts
 * them per thread. Error text belongs to the connection, so it is copied before a statement is
 * reset or finalized.
 */
#include "core/db/CppSQLite3.h"

#include <sqlite3.h>

#include <utility>

#include "core/db/ConnectionSafety.h"
#include "platform/text/Unicode.h"

namespace {

// Null becomes an empty string, so BindText with a null pointer binds empty text and not an SQL
// NULL.
std::string ToUtf8(const wchar_t* text) { return text ? orvo::text::WideToUtf8(text) : std::string(); }

// Returns a copy, because SQLite may overwrite its message buffer at the next call on the
// connection.
std::wstring ErrorText(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? orvo::text::Utf8ToWide(msg) : std::wstring();
}

// Both counters only go up. A caller compares the value before and after a piece of work to learn
// whether something failed in between on its own thread.
thread_local uint64_t t_lockFailures = 0;
thread_local uint64_t t_failures = 0;

// Being noreturn, this lets functions such as StepRow end on a throw without a return value.
[[noreturn]] void Throw(int code, const wchar_t* message) { ThrowSqliteFailure(code, message); }
[[noreturn]] void ThrowDb(int code, sqlite3* db) { Throw(code, ErrorText(db).c_str()); }

// Reads one column of the current row into the cache slot of that column.
const wchar_t* ColumnText(sqlite3_stmt* stmt, int field, std::vector<std::wstring>& cache) {
  const unsigned char* text = sqlite3_column_text(stmt, field);
  // An SQL NULL comes back as a null pointer, which keeps it apart from an empty text.
  if (!text) return nullptr;
  // Asked for after sqlite3_column_text, so that the count is that of the UTF-8 form even when the
  // column holds a number.
  const int bytes = sqlite3_column_bytes(stmt, field);
  // Slots are made on demand: reading field 3 with an empty cache grows it to 4 entries.
  if (cache.size() <= static_cast<size_t>(field)) cache.resize(static_cast<size_t>(field) + 1);
  cache[field] = orvo::text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(text), bytes));
  return cache[field].c_str();
}

void RequireStmt(sqlite3_stmt* stmt) {
  if (!stmt) Throw(CPPSQLITE_ERROR, L"Null Virtual Machine pointer");
}

// GetFieldValue of both query classes.
const wchar_t* FieldValue(sqlite3_stmt* stmt, int columns, int field, std::vector<std::wstring>& cache) {
  RequireStmt(stmt);
  // With 3 columns the valid fields are 0 to 2. SQLite leaves the result for other indexes
  // undefined, so they are refused here.
  if (field < 0 || field > columns - 1) Throw(CPPSQLITE_ERROR, L"Invalid field index requested");
  return ColumnText(stmt, field, cache);
}

// Steps to the next row: true at the end of the rows. On an error the
// statement is released by `release` before the step's code is thrown.
template <typename Release>
bool StepRow(sqlite3* db, sqlite3_stmt* stmt, Release&& release) {
  RequireStmt(stmt);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return true;
  if (rc == SQLITE_ROW) return false;
  // Taken before release runs, since resetting or finalizing the statement can change the
  // connection's error text.
  const std::wstring message = ErrorText(db);
  release();
  Throw(rc, message.c_str());
}

// The text of a statement of a script (its bytes from begin to end), without
// the white space around it.
std::wstring StatementText(const char* begin, const char* end) {
  std::wstring text = orvo::text::Utf8ToWide(std::string_view(begin, static_cast<size_t>(end - begin)));
  const size_t first = text.find_first_not_of(L" \t\r\n\f\v");
  // Text that is all white space ends here; substr would throw if it were given npos as its start.
  if (first == std::wstring::npos) return std::wstring();
  // For "\n SELECT 1; " the first kept character is at 2 and the last at 10, so 10 - 2 + 1 = 9
  // characters remain: "SELECT 1;".
  return text.substr(first, text.find_last_not_of(L" \t\r\n\f\v") - first + 1);
}

// Where a statement that SQLite could not compile ends: after the first ";"
// at which the text from begin is a complete statement to SQLite's own
// tokenizer (a ";" inside quotes or a comment does not count); the end of
// the script when there is none.
const char* FailedStatementEnd(const char* begin, const char* end) {
  // In "SELEC ';'; SELECT 1;" the ";" at 7 lies inside quotes and is passed over; the one at 9
  // completes the statement, so the result is begin + 10. For a non-empty range the result lies
  // past begin, which keeps ExecuteScript moving forward.
  for (const char* p = begin; p < end; ++p) {
    if (*p != ';') continue;
    const std::string candidate(begin, static_cast<size_t>(p + 1 - begin));
    if (sqlite3_complete(candidate.c_str())) return p + 1;
  }
  return end;
}

}  // namespace

// ---------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const wchar_t* errorMessage) : errorCode_(errorCode) {
  // A busy database reads, for example, "SQLITE_BUSY[5]: database is locked".
  CString text;
  text.Format(L"%s[%d]: %s", errorCodeAsString(errorCode), errorCode, errorMessage ? errorMessage : L"");
  errorMessage_ = text.str();
}

const wchar_t* CppSQLite3Exception::errorCodeAsString(int errorCode) {
  // The whole code is compared, so an extended code such as 517 gets the default name, although
  // IsLockFailureCode counts it as busy.
  switch (errorCode) {
    case SQLITE_OK: return L"SQLITE_OK";
    case SQLITE_ERROR: return L"SQLITE_ERROR";
    case SQLITE_INTERNAL: return L"SQLITE_INTERNAL";
    case SQLITE_PERM: return L"SQLITE_PERM";
    case SQLITE_ABORT: return L"SQLITE_ABORT";
    case SQLITE_BUSY: return L"SQLITE_BUSY";
    case SQLITE_LOCKED: return L"SQLITE_LOCKED";
    case SQLITE_NOMEM: return L"SQLITE_NOMEM";
    case SQLITE_READONLY: return L"SQLITE_READONLY";
    case SQLITE_INTERRUPT: return L"SQLITE_INTERRUPT";
    case SQLITE_IOERR: return L"SQLITE_IOERR";
    case SQLITE_CORRUPT: return L"SQLITE_CORRUPT";
    case SQLITE_NOTFOUND: return L"SQLITE_NOTFOUND";
    case SQLITE_FULL: return L"SQLITE_FULL";
    case SQLITE_CANTOPEN: return L"SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL: return L"SQLITE_PROTOCOL";
    case SQLITE_EMPTY: return L"SQLITE_EMPTY";
    case SQLITE_SCHEMA: return L"SQLITE_SCHEMA";
    case SQLITE_TOOBIG: return L"SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT: return L"SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH: return L"SQLITE_MISMATCH";
    case SQLITE_MISUSE: return L"SQLITE_MISUSE";
    case SQLITE_NOLFS: return L"SQLITE_NOLFS";
    case SQLITE_AUTH: return L"SQLITE_AUTH";
    case SQLITE_FORMAT: return L"SQLITE_FORMAT";
    case SQLITE_RANGE: return L"SQLITE_RANGE";
    case SQLITE_ROW: return L"SQLITE_ROW";
    case SQLITE_DONE: return L"SQLITE_DONE";
    case CPPSQLITE_ERROR: return L"CPPSQLITE_ERROR";
    default: return L"UNKNOWN_ERROR";
  }
}

// ---------------------------------------------------------------------------
// CppSQLite3StatementQuery

CppSQLite3StatementQuery::CppSQLite3StatementQuery(sqlite3* db, sqlite3_stmt* stmt, bool eof)
    : db_(db), stmt_(stmt), eof_(eof), columns_(stmt ? sqlite3_column_count(stmt) : 0) {}

const wchar_t* CppSQLite3StatementQuery::GetFieldValue(int field) {
  return FieldValue(stmt_, columns_, field, values_);
}

// Call this only while not at the end: a further sqlite3_step after SQLITE_DONE starts the
// statement again from its first row.
void CppSQLite3StatementQuery::NextRow() {
  // The statement belongs to its CppSQLite3Statement: reset, never finalize.
  if (StepRow(db_, stmt_, [&] { sqlite3_reset(stmt_); })) eof_ = true;
}

// ---------------------------------------------------------------------------
// CppSQLite3Query

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStmt)
    : db_(db), stmt_(stmt), eof_(eof), columns_(stmt ? sqlite3_column_count(stmt) : 0), ownStmt_(ownStmt) {}

// The source is left without a statement and at its end, so its destructor finalizes nothing. The
// text cache is not taken over; it fills again as columns are read.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      columns_(std::exchange(other.columns_, 0)),
      ownStmt_(std::exchange(other.ownStmt_, false)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  // Without this test, moving an object onto itself would finalize the very statement it is to
  // keep.
  if (this != &other) {
    try {
      // The old statement has to go before its pointer is overwritten, or it would leak. The
      // function is noexcept, so nothing may escape from here.
      Finalize();
    } catch (...) {
    }
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    eof_ = std::exchange(other.eof_, true);
    columns_ = std::exchange(other.columns_, 0);
    ownStmt_ = std::exchange(other.ownStmt_, false);
    // The cached texts came from the old statement's rows.
    values_.clear();
  }
  return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
  try {
    Finalize();
  } catch (...) {
  }
}

const wchar_t* CppSQLite3Query::GetFieldValue(int field) { return FieldValue(stmt_, columns_, field, values_); }

void CppSQLite3Query::NextRow() {
  // After a failed step the query drops its statement and reports the end, so a loop that tests
  // for the end stops; a later NextRow or GetFieldValue throws.
  const bool end = StepRow(db_, stmt_, [&] {
    if (ownStmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    eof_ = true;
  });
  if (end) eof_ = true;
}

void CppSQLite3Query::Finalize() {
  if (stmt_ && ownStmt_) {
    sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
    // With the v2 interface finalize repeats the last step's error; that
    // error has already been reported by the step.
    sqlite3_finalize(stmt);
  }
  // A borrowed statement is only let go, not finalized. A second call finds null and does nothing.
  stmt_ = nullptr;
}

// ---------------------------------------------------------------------------
// CppSQLite3Statement

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    try {
      Finalize();
    } catch (...) {
    }
    db_ = other.db_;
    // Emptying the source leaves one owner, so the statement is finalized once.
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
  try {
    Finalize();
  } catch (...) {
  }
}

void CppSQLite3Statement::CheckDB() const {
  if (!db_) Throw(CPPSQLITE_ERROR, L"Database not open");
}

void CppSQLite3Statement::CheckStmt() const { RequireStmt(stmt_); }

// SQLite numbers parameters from 1, and an unknown number throws SQLITE_RANGE. A statement that
// has been stepped must be reset before it is bound again, or SQLite answers SQLITE_MISUSE.
void CppSQLite3Statement::BindText(int param, const wchar_t* value) {
  CheckStmt();
  const std::string utf8 = ToUtf8(value);
  // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because utf8 is gone when this
  // method returns.
  const int rc = sqlite3_bind_text(stmt_, param, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) Throw(rc, L"Error binding string param");
}

void CppSQLite3Statement::BindInt(int param, int value) {
  CheckStmt();
  const int rc = sqlite3_bind_int(stmt_, param, value);
  if (rc != SQLITE_OK) Throw(rc, L"Error binding int param");
}

void CppSQLite3Statement::BindInt64(int param, int64_t value) {
  CheckStmt();
  const int rc = sqlite3_bind_int64(stmt_, param, value);
  if (rc != SQLITE_OK) Throw(rc, L"Error binding int param");
}

int CppSQLite3Statement::ExecuteDML() {
  CheckDB();
  CheckStmt();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) {
    const int changes = sqlite3_changes(db_);
    // Makes the statement ready for the next run. The bound values survive a reset, so only
    // parameters that change need binding again.
    const int resetRc = sqlite3_reset(stmt_);
    if (resetRc != SQLITE_OK) ThrowDb(resetRc, db_);
    return changes;
  }
  // A row where none was expected, or an error (constraint, busy, ...): the
  // statement is reset so that it can be run again, and the step fails.
  const std::wstring message = ErrorText(db_);
  const int resetRc = sqlite3_reset(stmt_);
  Throw(rc == SQLITE_ROW ? resetRc : rc, message.c_str());
}

// The first step is taken here, so an error in running the statement comes from this call and not
// from NextRow. The result shares stmt_ and must not be used after this object finalizes it;
// running the statement again also moves an earlier result. Call Reset before binding new values.
CppSQLite3StatementQuery CppSQLite3Statement::ExecuteQuery() {
  CheckDB();
  CheckStmt();
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return CppSQLite3StatementQuery(db_, stmt_, true);
  if (rc == SQLITE_ROW) return CppSQLite3StatementQuery(db_, stmt_, false);
  const std::wstring message = ErrorText(db_);
  sqlite3_reset(stmt_);
  Throw(rc, message.c_str());
}

void CppSQLite3Statement::Reset() {
  if (!stmt_) return;
  // sqlite3_reset repeats the error of a failed last step. The failing paths of ExecuteDML,
  // ExecuteQuery and NextRow have already reset, so their error is not thrown a second time here.
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) ThrowDb(rc, db_);
}

void CppSQLite3Statement::Finalize() {
  if (!stmt_) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  sqlite3_finalize(stmt);
}

bool IsLockFailureCode(int code) {
  // The low byte holds the primary code: 517 & 0xFF is 5, SQLITE_BUSY, so extended busy codes
  // count too.
  const int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_PROTOCOL;
}

uint64_t LockFailuresOnThisThread() { return t_lockFailures; }

uint64_t FailuresOnThisThread() { return t_failures; }

void ThrowSqliteFailure(int code, const wchar_t* message) {
  // Counted before the throw, so a catch block already sees the new value. A lock failure raises
  // both counters.
  ++t_failures;
  if (IsLockFailureCode(code)) ++t_lockFailures;
  throw CppSQLite3Exception(code, message);
}

// ---------------------------------------------------------------------------
// CppSQLite3DB

CppSQLite3DB::~CppSQLite3DB() {
  try {
    Close();
  } catch (...) {
  }
}

void CppSQLite3DB::Open(const wchar_t* file, bool createIfMissing) {
  // The old connection goes first, so when the new open fails the object is left closed and does
  // not fall back to the former file.
  Close();
  const std::string path = ToUtf8(file);
  int flags = SQLITE_OPEN_READWRITE;
  // Without this flag a missing file is an error and no empty database is made in its place.
  if (createIfMissing) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it carries the error text and
    // still has to be closed.
    const std::wstring message = ErrorText(db);
    sqlite3_close(db);
    Throw(rc, message.c_str());
  }
  const int safety = ApplyConnectionSafety(db);
  if (safety != SQLITE_OK) {
    sqlite3_close(db);
    Throw(safety, L"the connection's safety settings were refused");
  }
  // Stored only once the settings are accepted, so a refused connection never becomes usable
  // through this object.
  db_ = db;
  RestoreBusyWait();
}

void CppSQLite3DB::Close() {
  if (!db_) return;
  // Statements still open keep the connection alive until they finish;
  // close_v2 then releases it.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

void CppSQLite3DB::CheckDB() const {
  if (!db_) Throw(CPPSQLITE_ERROR, L"Database not open");
}

// Compiles the first statement of the text and ignores what follows it: "DELETE FROM a; DELETE
// FROM b" touches only a. The result is null when the text holds no statement; otherwise the
// caller must finalize it or hand it on.
sqlite3_stmt* CppSQLite3DB::Compile(const wchar_t* sql) {
  CheckDB();
  const std::string utf8 = ToUtf8(sql);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, utf8.c_str(), static_cast<int>(utf8.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) ThrowDb(rc, db_);
  return stmt;
}

// Text without a statement gives an object whose bind and execute calls throw, as CheckStmt finds
// no pointer.
CppSQLite3Statement CppSQLite3DB::CompileStatement(const wchar_t* sql) {
  sqlite3_stmt* stmt = Compile(sql);
  return CppSQLite3Statement(db_, stmt);
}

int CppSQLite3DB::ExecuteDML(const wchar_t* sql) {
  sqlite3_stmt* stmt = Compile(sql);
  if (!stmt) return 0;  // only white space or comments
  const int rc = sqlite3_step(stmt);
  // Takes one step only: a statement that yields rows is finalized at its first one. Success gives
  // 0, not the number of changed rows that CppSQLite3Statement::ExecuteDML returns.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    sqlite3_finalize(stmt);
    return 0;
  }
  const std::wstring message = ErrorText(db_);
  sqlite3_finalize(stmt);
  Throw(rc, message.c_str());
}

CppSQLite3Query CppSQLite3DB::ExecuteQuery(const wchar_t* sql) {
  sqlite3_stmt* stmt = Compile(sql);
  if (!stmt) return CppSQLite3Query();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return CppSQLite3Query(db_, stmt, true);
  if (rc == SQLITE_ROW) return CppSQLite3Query(db_, stmt, false);
  const std::wstring message = ErrorText(db_);
  // No query object has taken the statement over yet, so it must be released here.
  sqlite3_finalize(stmt);
  Throw(rc, message.c_str());
}

int CppSQLite3DB::ExecuteScript(const wchar_t* sql, const ScriptStatementRan& ran,
                                const ScriptStatementFailed& failed) {
  CheckDB();
  const std::string utf8 = ToUtf8(sql);
  const char* pos = utf8.c_str();
  const char* const end = pos + utf8.size();
  int count = 0;
  // Without a failed callback the first error throws and ends the script; with one, the error is
  // handed over and the script goes on. That exception is built directly, so it does not raise the
  // thread's failure counters.
  auto fail = [&](int code, const std::wstring& message, const std::wstring& statement) {
    if (!failed) Throw(code, message.c_str());
    failed(statement, CppSQLite3Exception(code, message.c_str()));
  };
  while (pos < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiled one at a time and run before the next is compiled, because a later statement may
    // need a table that an earlier one creates.
    const int prepared = sqlite3_prepare_v2(db_, pos, static_cast<int>(end - pos), &stmt, &tail);
    if (prepared != SQLITE_OK) {
      const std::wstring message = ErrorText(db_);
      const char* stop = FailedStatementEnd(pos, end);
      fail(prepared, message, StatementText(pos, stop));
      pos = stop;
      continue;
    }
    // Forces pos to move forward; a tail at or before pos would make the loop run for ever.
    if (!tail || tail <= pos || tail > end) tail = end;
    if (!stmt) {  // white space, comments or a lone ";"
      pos = tail;
      continue;
    }
    const std::wstring statement = StatementText(pos, tail);
    pos = tail;
    // Rows are thrown away, but the statement is stepped to its end so that all of its work is
    // done.
    int rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
      const std::wstring message = ErrorText(db_);
      // Released before fail, which may throw or run a callback that uses the connection.
      sqlite3_finalize(stmt);
      fail(rc, message, statement);
      continue;
    }
    sqlite3_finalize(stmt);
    // Counts only statements that ran to the end. "CREATE TABLE t(a); SELEC 1; INSERT INTO t
    // VALUES(1);" with a failed callback gives 2; without one it throws at SELEC, and outside a
    // transaction the table stays.
    ++count;
    if (ran) ran(statement);
  }
  return count;
}

int64_t CppSQLite3DB::LastInsertRowId() const {
  CheckDB();
  return sqlite3_last_insert_rowid(db_);
}

void CppSQLite3DB::SetBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  // RestoreBusyWait prefers a handler, so an earlier one must be cleared for the timeout to take
  // effect.
  busyHandler_ = nullptr;
  busyContext_ = nullptr;
  RestoreBusyWait();
}

// A null handler brings back the last timeout that was set.
void CppSQLite3DB::SetBusyHandler(BusyHandler handler, void* context) {
  busyHandler_ = handler;
  busyContext_ = context;
  RestoreBusyWait();
}

void CppSQLite3DB::RestoreBusyWait() {
  // While closed, the choice just stays in the members and Open applies it. SQLite keeps one busy
  // handler per connection, and the timeout is itself such a handler, so either call replaces the
  // other.
  if (!db_) return;
  if (busyHandler_ != nullptr) {
    sqlite3_busy_handler(db_, busyHandler_, busyContext_);
  } else {
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
  }
}
