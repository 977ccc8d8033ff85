#pragma once
// Small pieces shared by the personnel, mobile-access, authority, holiday
// and account stores: reading column texts and a savepoint that makes a group of statements atomic even when the caller
// already has a transaction open.
#include <string>
#include <utility>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/util/StringUtil.h"
#include "platform/mfc/CString.h"

namespace orvo::store {

// The column's text of the current row; a null column reads as "".
template <class Query>
std::wstring FieldText(Query& query, int field) {
  return RowText(query, field).str();
}

// The column read as a decimal number (null or non-numeric gives 0).
template <class Query>
int FieldInt(Query& query, int field) {
  return RowInt(query, field);
}

// Copies a column into a fixed text field (left as it was when it does not
// fit, see SafeWcscpy).
template <class Query, size_t N>
void FieldCopy(Query& query, int field, wchar_t (&dst)[N]) {
  SafeWcscpy(dst, N, FieldText(query, field).c_str());
}

using ::Sql;

// The first column of the first row of a bound statement as a number, 0
// without a row.
int QueryCount(CppSQLite3Statement& statement);

// A savepoint on the calling thread's connection. Outside a transaction it
// starts one; inside one it nests, so an operation that must be atomic can
// be called alone or as a step of a larger change. Release() keeps the
// work (and commits when it started the transaction); a savepoint that is
// destroyed unreleased rolls its work back.
class CSavepoint {
 public:
  CSavepoint();
  ~CSavepoint();
  CSavepoint(const CSavepoint&) = delete;
  CSavepoint& operator=(const CSavepoint&) = delete;

  void Release();

 private:
  bool open_ = false;
};

// Runs `work` inside a CSavepoint: true once the work is kept; false after
// any exception, with the work rolled back (the caller's own transaction,
// if any, stays open).
template <class Work>
bool RunInSavepoint(Work&& work) {
  try {
    CSavepoint savepoint;
    std::forward<Work>(work)();
    savepoint.Release();
    return true;
  } catch (...) {
    return false;
  }
}

// Runs a bound write once: the number of rows it changed, or -1 when it
// fails.
int ExecuteWrite(CppSQLite3Statement& statement);

}  // namespace orvo::store
