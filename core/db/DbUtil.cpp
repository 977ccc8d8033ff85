#include "core/db/DbUtil.h"

#include <sqlite3.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "core/util/StringUtil.h"

namespace {

// The transactions DbBegin opened on the calling thread and not ended yet,
// innermost last: true for one opened inside a transaction already open (a
// savepoint, which its DbCommit releases into the outer transaction).
thread_local std::vector<bool> t_nested;

constexpr wchar_t kNestedSavepoint[] = L"orvo_nested";

}  // namespace

void DbBegin() {
  auto db = GetThreadDB();
  // Inside a transaction of the caller's caller (the service's worker runs
  // every handling in one): a savepoint, so that the store's own
  // all-or-nothing holds within it.
  const bool nested = db->IsOpen() && sqlite3_get_autocommit(db->Handle()) == 0;
  db->ExecuteDML(nested ? (std::wstring(L"SAVEPOINT ") + kNestedSavepoint).c_str() : L"BEGIN IMMEDIATE");
  t_nested.push_back(nested);
}

bool DbCommit() {
  auto db = GetThreadDB();
  const bool nested = !t_nested.empty() && t_nested.back();
  if (!t_nested.empty()) t_nested.pop_back();
  return db->ExecuteDML(nested ? (std::wstring(L"RELEASE ") + kNestedSavepoint).c_str() : L"COMMIT") == 0;
}

void DbRollback() {
  auto db = GetThreadDB();
  const bool nested = !t_nested.empty() && t_nested.back();
  if (!t_nested.empty()) t_nested.pop_back();
  if (!nested) {
    db->ExecuteDML(L"ROLLBACK");
    return;
  }
  // Only what was done since the savepoint goes; the outer transaction stays.
  db->ExecuteDML((std::wstring(L"ROLLBACK TO ") + kNestedSavepoint).c_str());
  db->ExecuteDML((std::wstring(L"RELEASE ") + kNestedSavepoint).c_str());
}

void DbRollbackQuietly() {
  try {
    DbRollback();
  } catch (...) {
    // No transaction left open (SQLite may already have rolled back).
  }
}

CString LimitClause(int offset, int count) {
  CString clause;
  if (count != 0) clause.Format(L" Limit %d,%d", offset, count);
  return clause;
}

CString OrderClause(const CString& column, bool ascending, std::initializer_list<const wchar_t*> allowed) {
  CString name = L"ID";
  for (const wchar_t* candidate : allowed) {
    if (!column.IsEmpty() && column == candidate) name = candidate;
  }
  CString clause = L" " + name;
  if (!ascending) clause += L" desc";
  return clause;
}

CString LikePattern(const CString& text) {
  std::wstring pattern = L"%";
  pattern.reserve(text.str().size() + 2);
  for (wchar_t ch : text.str()) {
    if (ch == L'%' || ch == L'_' || ch == L'\\') pattern.push_back(L'\\');
    pattern.push_back(ch);
  }
  pattern.push_back(L'%');
  return CString(std::move(pattern));
}

void BindLikePattern(CppSQLite3Statement& statement, const CString& text, int first, int count) {
  const CString pattern = LikePattern(text);
  for (int i = 0; i < count; ++i) statement.BindText(first + i, pattern);
}

CString Sql(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  CString text;
  text.FormatV(format, args);
  va_end(args);
  return text;
}

int WideToIntOrZero(const wchar_t* value) { return value ? WStringToInt(value) : 0; }

bool IsBusyError(const CppSQLite3Exception& error) { return IsLockFailureCode(error.errorCode()); }

void SafeCopyField(wchar_t* field, size_t size, const wchar_t* value) {
  if (value) SafeWcscpy(field, size, value);
}

int QueryFirstInt(CppSQLite3Query& query) { return query.IsEof() ? 0 : RowInt(query, 0); }
