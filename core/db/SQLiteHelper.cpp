#include "core/db/SQLiteHelper.h"

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {
constexpr int kLoggedSqlLength = 300;
}  // namespace

int CSQLiteHelper::ExecuteSQL(const CString& sql) {
  if (sql.IsEmpty()) return -1;
  try {
    GetThreadDB()->ExecuteDML(sql.GetString());
    const CString logged = sql.GetLength() >= kLoggedSqlLength ? sql.Left(kLoggedSqlLength) : sql;
    GetLogger()->Info(L"%s:%s", L"CSQLiteHelper::ExecuteSQL", logged.GetString());
    return 0;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Info(L"Get error:%s", e.errorMessage());
    return -1;
  }
}

std::vector<CString> SplitSqlScript(const CString& text, CString* rest) {
  std::vector<CString> blocks;
  CString remaining = text;
  int pos = remaining.Find(L"\n\n");
  while (pos > 0) {
    blocks.push_back(remaining.Left(pos));
    remaining = pos + 3 <= remaining.GetLength() ? remaining.Mid(pos + 3) : CString();
    pos = remaining.Find(L"\n\n");
  }
  if (rest) *rest = remaining;
  return blocks;
}

int CSQLiteHelper::ExecuteSQLFile(const CString& path) {
  const CString text = ReadTextFile(path);
  if (text.IsEmpty()) return -1;
  for (const CString& block : SplitSqlScript(text)) ExecuteSQL(block);
  return 0;
}

int CSQLiteHelper::ExecuteSQLScriptStrict(const CString& text) {
  CString body = text;
  if (!body.IsEmpty() && body.GetAt(0) == L'\xFEFF') body = body.Mid(1);  // byte-order mark of the file
  CString rest;
  std::vector<CString> blocks = SplitSqlScript(body, &rest);
  CString trimmed = rest;
  if (!trimmed.Trim().IsEmpty()) blocks.push_back(rest);
  for (const CString& block : blocks) {
    if (ExecuteSQL(block) != 0) return -1;
  }
  return static_cast<int>(blocks.size());
}
