#include "data/account/StoreHelpers.h"

#include "core/db/ThreadDB.h"

namespace orvo::store {

namespace {
constexpr const wchar_t* kSavepointName = L"orvo_store";
}  // namespace

int QueryCount(CppSQLite3Statement& statement) {
  CppSQLite3StatementQuery query = statement.ExecuteQuery();
  return query.IsEof() ? 0 : FieldInt(query, 0);
}

int ExecuteWrite(CppSQLite3Statement& statement) {
  try {
    return statement.ExecuteDML();
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

CSavepoint::CSavepoint() {
  GetThreadDB()->ExecuteDML((std::wstring(L"SAVEPOINT ") + kSavepointName).c_str());
  open_ = true;
}

CSavepoint::~CSavepoint() {
  if (!open_) return;
  try {
    auto db = GetThreadDB();
    db->ExecuteDML((std::wstring(L"ROLLBACK TO ") + kSavepointName).c_str());
    db->ExecuteDML((std::wstring(L"RELEASE ") + kSavepointName).c_str());
  } catch (...) {
    // Nothing more can be done here; the error that brought us here is the
    // one the caller sees.
  }
}

void CSavepoint::Release() {
  GetThreadDB()->ExecuteDML((std::wstring(L"RELEASE ") + kSavepointName).c_str());
  open_ = false;
}

}  // namespace orvo::store
