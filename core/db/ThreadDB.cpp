#include "core/db/ThreadDB.h"

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"

namespace {
thread_local std::shared_ptr<CppSQLite3DB> t_db;
}  // namespace

CString GetThreadDBPath() { return GetExeRelativePath(L"DB/ORVO.db"); }

std::shared_ptr<CppSQLite3DB> GetThreadDB() {
  if (!t_db) {
    // Stored before the open: a failed open is not retried on this thread.
    t_db = std::make_shared<CppSQLite3DB>();
    t_db->Open(GetThreadDBPath().GetString());
    try {
      t_db->ExecuteDML(L"PRAGMA journal_mode=WAL;");
    } catch (const CppSQLite3Exception& e) {
      GetLogger()->Warn(L"%s:WAL journal not available: %s", LOG_FUNC, e.errorMessage());
    }
  }
  return t_db;
}

void ReleaseThreadDBForTesting() { t_db.reset(); }
