/*
 * Sends SQL to the calling thread's connection and turns each CppSQLite3Exception into a logged
 * line and -1, so callers test a number. Single statements go through ExecuteDML and scripts
 * through ExecuteScript, where passing a failure callback decides whether the run goes on after a
 * failing statement.
 */
#include "core/db/SQLiteHelper.h"

#include <string>

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {

constexpr int kLoggedSqlLength = 300;

// What ran, as ExecuteSQL logs it: at most the first 300 characters.
void LogStatement(const std::wstring& sql) {
  const std::wstring logged = sql.size() >= static_cast<size_t>(kLoggedSqlLength) ? sql.substr(0, kLoggedSqlLength) : sql;
  GetLogger()->Info(L"%s:%s", L"CSQLiteHelper::ExecuteSQL", logged.c_str());
}

void LogFailure(const CppSQLite3Exception& e) { GetLogger()->Info(L"Get error:%s", e.errorMessage()); }

// The script text without the byte-order mark a file may begin with.
CString WithoutByteOrderMark(const CString& text) {
  // A text that is nothing but the mark becomes empty, which ExecuteSQLFile then answers with -1.
  return !text.IsEmpty() && text.GetAt(0) == L'\xFEFF' ? text.Mid(1) : text;
}

}  // namespace

int CSQLiteHelper::ExecuteSQL(const CString& sql) {
  if (sql.IsEmpty()) return -1;
  try {
    GetThreadDB()->ExecuteDML(sql.GetString());
    LogStatement(sql.str());
    return 0;
  } catch (const CppSQLite3Exception& e) {
    LogFailure(e);
    return -1;
  }
}

int CSQLiteHelper::ExecuteSQLFile(const CString& path) {
  const CString text = WithoutByteOrderMark(ReadTextFile(path));
  if (text.IsEmpty()) return -1;
  try {
    // With the second callback a failing statement is only logged and the result is still 0.
    GetThreadDB()->ExecuteScript(text.GetString(), LogStatement,
                                 [](const std::wstring&, const CppSQLite3Exception& e) { LogFailure(e); });
    return 0;
  } catch (const CppSQLite3Exception& e) {
    LogFailure(e);
    return -1;
  }
}

int CSQLiteHelper::ExecuteSQLScriptStrict(const CString& text) {
  try {
    // Without a failure callback the first failing statement throws, so a count comes back only
    // when all ran.
    return GetThreadDB()->ExecuteScript(WithoutByteOrderMark(text).GetString(), LogStatement);
  } catch (const CppSQLite3Exception& e) {
    LogFailure(e);
    return -1;
  }
}
