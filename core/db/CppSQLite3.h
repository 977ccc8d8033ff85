#pragma once
// The SQLite wrapper both programs use: a connection, compiled statements,
// their result cursors and one exception class. The program's wide texts are
// converted to and from UTF-8 at this boundary; callers see wide texts only.
//
// Every failure is a thrown CppSQLite3Exception carrying an SQLite result
// code (or CPPSQLITE_ERROR for the wrapper's own errors). A step result other
// than a row or the end of the statement is always a failure, SQLITE_BUSY
// (the busy time-out ran out) included.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mfc/CString.h"

struct sqlite3;
struct sqlite3_stmt;

constexpr int CPPSQLITE_ERROR = 1000;
constexpr int kDefaultBusyTimeoutMs = 60000;

// True when an SQLite result code (any extended code of it) says that
// another connection held a lock, so that the statement may succeed when
// run again: SQLITE_BUSY, SQLITE_LOCKED, and SQLITE_PROTOCOL, which SQLite
// answers when the log's locks stayed taken past its own retries (about
// 10 s; another connection shut the log, or kept taking its read marks).
bool IsLockFailureCode(int code);
// How many statements of the calling thread have failed so far because
// another connection held a lock (IsLockFailureCode), whether or not the
// failure was caught: a caller that must know whether some code it ran met
// a lock compares two readings.
uint64_t LockFailuresOnThisThread();
// How many statements of the calling thread have failed so far for any
// reason (lock failures included), caught or not.
uint64_t FailuresOnThisThread();
// Throws the failure as a CppSQLite3Exception, counted as every failure of
// the wrapper is: code that steps statements of its own throws through here.
[[noreturn]] void ThrowSqliteFailure(int code, const wchar_t* message);

class CppSQLite3Exception {
 public:
  // The message text is "<code name>[<code>]: <message>".
  CppSQLite3Exception(int errorCode, const wchar_t* errorMessage);
  CppSQLite3Exception(const CppSQLite3Exception& other) = default;
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other) = default;
  virtual ~CppSQLite3Exception() = default;

  int errorCode() const { return errorCode_; }
  const wchar_t* errorMessage() const { return errorMessage_.c_str(); }

  // The name of an SQLite result code ("SQLITE_BUSY"; "UNKNOWN_ERROR" for a
  // code without a name).
  static const wchar_t* errorCodeAsString(int errorCode);

 private:
  int errorCode_;
  std::wstring errorMessage_;
};

// Rows of a statement owned by a CppSQLite3Statement. Copies share the
// borrowed statement; none of them finalizes it.
class CppSQLite3StatementQuery {
 public:
  CppSQLite3StatementQuery() = default;
  CppSQLite3StatementQuery(sqlite3* db, sqlite3_stmt* stmt, bool eof);
  virtual ~CppSQLite3StatementQuery() = default;

  int numFields() const { return columns_; }
  // The column's text in the current row (columns from 0); null for a null
  // column. Valid until the next step.
  const wchar_t* GetFieldValue(int field);
  bool IsEof() const { return eof_; }
  void NextRow();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  int columns_ = 0;
  std::vector<std::wstring> values_;
};

// Rows of a statement it owns (from CppSQLite3DB::ExecuteQuery).
class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownStmt = true);
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  // Finalizes this query's own statement (errors ignored), then takes over
  // the other's statement; the other is left without one.
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
  virtual ~CppSQLite3Query();

  int numFields() const { return columns_; }
  const wchar_t* GetFieldValue(int field);
  bool IsEof() const { return eof_; }
  void NextRow();
  void Finalize();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  int columns_ = 0;
  bool ownStmt_ = false;
  std::vector<std::wstring> values_;
};

class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
  virtual ~CppSQLite3Statement();

  // Placeholders are numbered from 1.
  void BindText(int param, const wchar_t* value);
  void BindText(int param, const CString& value) { BindText(param, value.GetString()); }
  void BindInt(int param, int value);
  void BindInt64(int param, int64_t value);

  // Steps once; returns the number of rows changed and resets the statement
  // so it can be bound and run again.
  int ExecuteDML();
  // Steps once; the rows stay readable until the next ExecuteDML,
  // ExecuteQuery, Reset or Finalize of this statement.
  CppSQLite3StatementQuery ExecuteQuery();
  void Reset();
  void Finalize();

 private:
  void CheckDB() const;
  void CheckStmt() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class CppSQLite3DB {
 public:
  CppSQLite3DB() = default;
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
  virtual ~CppSQLite3DB();

  // Opens an existing database file; createIfMissing also makes a new one.
  // Every connection gets the settings of ConnectionSafety.h.
  void Open(const wchar_t* file, bool createIfMissing = false);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Compiles the first statement of the text.
  CppSQLite3Statement CompileStatement(const wchar_t* sql);
  // Runs the first statement of the text; returns 0 (a failure throws).
  int ExecuteDML(const wchar_t* sql);
  // Runs the first statement of the text, positioned on its first row.
  CppSQLite3Query ExecuteQuery(const wchar_t* sql);

  // Runs every statement of a script text in order, each to its end (rows
  // a statement yields are passed over). SQLite itself finds where each
  // statement ends, so quotes, comments, blank lines and line ends of any
  // kind mean what they mean to SQLite. `ran` hears the text of each
  // statement that ran. Without `failed` the first failing statement
  // throws (those before it have run); with it, the failure is handed to
  // `failed` and the script goes on with the next statement. Returns the
  // number of statements that ran.
  using ScriptStatementRan = std::function<void(const std::wstring& statement)>;
  using ScriptStatementFailed =
      std::function<void(const std::wstring& statement, const CppSQLite3Exception& error)>;
  int ExecuteScript(const wchar_t* sql, const ScriptStatementRan& ran = {}, const ScriptStatementFailed& failed = {});

  int64_t LastInsertRowId() const;
  // How a statement that meets another connection's lock waits: up to the
  // busy time-out, or as a handler of the caller's decides (SQLite's busy
  // handler: 1 to try again, 0 to fail as busy). Setting either replaces
  // the other; RestoreBusyWait puts back the one set last (after a
  // statement's own handler for a while).
  void SetBusyTimeout(int milliseconds);
  int BusyTimeout() const { return busyTimeoutMs_; }
  using BusyHandler = int (*)(void* context, int tries);
  void SetBusyHandler(BusyHandler handler, void* context);
  void RestoreBusyWait();
  sqlite3* Handle() const { return db_; }

 private:
  void CheckDB() const;
  sqlite3_stmt* Compile(const wchar_t* sql);

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
  BusyHandler busyHandler_ = nullptr;
  void* busyContext_ = nullptr;
};
