/*
 * Runs the shared deletes, name counts and clause-built statements of the attendance stores on the
 * calling thread's connection. Deletes turn a database error into -1, while CountNameSearch and
 * FilterStatement::Run let it pass to the caller.
 */
#include "data/attendance/AttendanceStore.h"

#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

namespace orvo::attendance {

namespace {

// Lets the exception out, so that in DeleteRowsByID a failing ID reaches the savepoint and undoes
// the deletes before it.
void DeleteRow(const wchar_t* table, int id) {
  GetThreadDB()->ExecuteDML(Sql(L"delete from %s where ID=%d", table, id));
}

}  // namespace

int FilterStatement::Run() const {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  // SQLite numbers parameters from 1, so texts[0] fills the first question mark.
  for (size_t i = 0; i < texts.size(); ++i) st.BindText(static_cast<int>(i) + 1, texts[i]);
  return st.ExecuteDML();
}

int DeleteRowByID(const wchar_t* table, int id) {
  try {
    DeleteRow(table, id);
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int CountNameSearch(const wchar_t* table, const CString& search) {
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(Sql(L"select count(*) From %s WHERE (Name like ?" ORVO_LIKE_ESCAPE L")", table));
  st.BindText(1, LikePattern(search));
  return orvo::store::QueryCount(st);
}

int DeleteRowsByPerID(const wchar_t* table, const CString& perId) {
  const int changed =
      RunWrite(Sql(L"delete from %s where PerID=?", table), [&](CppSQLite3Statement& st) { st.BindText(1, perId); });
  return changed > 0 ? 0 : -1;
}

int DeleteRowsByID(const wchar_t* table, const std::vector<int>& ids) {
  const bool kept = orvo::store::RunInSavepoint([&] {
    for (int id : ids) DeleteRow(table, id);
  });
  return kept ? 0 : -1;
}

}  // namespace orvo::attendance
