/*
 * Stores check times entered by hand and finds the first check-in or last check-out within a
 * window. Times are kept as texts, so equality, BETWEEN and ORDER BY all compare texts, which
 * gives time order only while the format stays zero-padded from year to minute. The batch adds
 * test each entry for a duplicate and insert it if new, all inside one savepoint. The plain insert
 * makes no duplicate test itself.
 */
#include "data/attendance/ReCheck.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/AttendanceStore.h"

using orvo::attendance::RunWrite;
using orvo::store::QueryCount;
using orvo::store::RunInSavepoint;

namespace {

constexpr const wchar_t* kReCheck = L"ReCheck";

// The first value of a bound one-column query, or the empty text.
void FirstValue(const CString& sql, const CString& perId, const CString& from, const CString& to, CString* out) {
  // The binding order is fixed, so the SQL of both callers must have its placeholders in the order
  // PerID, from, to.
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  st.BindText(1, perId);
  st.BindText(2, from);
  st.BindText(3, to);
  CppSQLite3StatementQuery query = st.ExecuteQuery();
  // No matching row gives the empty text, so a value left in the caller's variable never passes
  // for a result.
  const CString value = query.IsEof() ? CString() : RowText(query, 0);
  if (out) *out = value;
}

// checkIn only selects the column that the duplicate test compares; the insert writes both times
// of the entry either way.
bool AddList(const std::list<ReCheckEntry>& entries, bool checkIn) {
  CReCheck* store = CReCheck::GetInstance();
  return RunInSavepoint([&] {
    for (const ReCheckEntry& entry : entries) {
      // The test runs on the same connection as the inserts and so sees rows added earlier in this
      // loop: an entry that appears twice in the list is stored once.
      if (store->IsReCheckExist(checkIn, &entry)) continue;
      if (store->InsertReCheck(&entry) < 0) {
        GetLogger()->Error(L"Add Recheck Faild, PersonnelID:%s.", entry.PerID.GetString());
        // InsertReCheck reports failure by its return value, which the savepoint helper does not
        // see. Throwing leaves the lambda and causes the rollback; the number itself carries no
        // meaning, so the details are logged first.
        throw 1;
      }
    }
  });
}

}  // namespace

CReCheck* CReCheck::CreateInstance() {
  static CReCheck* instance = new CReCheck();
  return instance;
}

CReCheck* CReCheck::GetInstance() { return CreateInstance(); }

int CReCheck::InsertReCheck(const ReCheckEntry* entry) {
  if (!entry) return -1;
  const int changed = RunWrite(Sql(L"INSERT INTO %s (PerID, CheckIn, CheckOut) values (?, ?, ?);", kReCheck),
                               [&](CppSQLite3Statement& st) {
                                 st.BindText(1, entry->PerID);
                                 st.BindText(2, entry->CheckIn);
                                 st.BindText(3, entry->CheckOut);
                               });
  if (changed < 1) return -1;
  return static_cast<int>(GetThreadDB()->LastInsertRowId());
}

bool CReCheck::IsReCheckExist(bool checkIn, const ReCheckEntry* entry) {
  if (!entry) return false;
  // SQLite ignores case in table names, so Recheck here is the same table as kReCheck.
  CppSQLite3Statement st =
      GetThreadDB()->CompileStatement(checkIn ? L"SELECT count(*) FROM Recheck WHERE PerID = ? and CheckIn = ?;"
                                              : L"SELECT count(*) FROM Recheck WHERE PerID = ? and CheckOut = ?;");
  st.BindText(1, entry->PerID);
  // Must pick the same column as the SQL chosen above.
  st.BindText(2, checkIn ? entry->CheckIn : entry->CheckOut);
  return QueryCount(st) > 0;
}

void CReCheck::GetFirstCheckIn(CString* out, CString perId, CString from, CString to) {
  // With check-ins at 08:05 and 08:40 and a window from 08:00 to 09:00 this gives 08:05. Check-out
  // entries have an empty CheckIn, which sorts before any non-empty lower bound and so stays out.
  FirstValue(Sql(L"SELECT CheckIn FROM %s WHERE PerID=? AND (CheckIn BETWEEN ? and ?) ORDER BY CheckIn ASC LIMIT 1;",
                 kReCheck),
             perId, from, to, out);
}

void CReCheck::GetLastCheckOut(CString* out, CString perId, CString from, CString to) {
  FirstValue(
      Sql(L"SELECT CheckOut FROM %s WHERE PerID=? AND (CheckOut BETWEEN ? and ?) ORDER BY CheckOut DESC LIMIT 1;",
          kReCheck),
      perId, from, to, out);
}

int CReCheck::DeleteReCheckByPerID(CString perId) { return orvo::attendance::DeleteRowsByPerID(kReCheck, perId); }

bool CReCheck::DeleteReCheckByID(int id) {
  // An ID without a row gives false here, just as a failure does, unlike in DeleteReCheckByVector.
  return RunWrite(Sql(L"DELETE FROM %s WHERE ID=?", kReCheck), [&](CppSQLite3Statement& st) { st.BindInt(1, id); }) > 0;
}

void CReCheck::Begin() { DbBegin(); }

bool CReCheck::Commit() { return DbCommit(); }

void CReCheck::Rollback() { DbRollback(); }

CReCheckManager* CReCheckManager::CreateInstance() {
  static CReCheckManager* instance = new CReCheckManager();
  return instance;
}

CReCheckManager* CReCheckManager::GetInstance() { return CreateInstance(); }

bool CReCheckManager::AddReCheckInList(const std::list<ReCheckEntry>& entries) { return AddList(entries, true); }

bool CReCheckManager::AddReCheckOutList(const std::list<ReCheckEntry>& entries) { return AddList(entries, false); }

bool CReCheckManager::DeleteReCheckByVector(const std::vector<int>& ids) {
  return RunInSavepoint([&] {
    // Compiled once and bound anew for each ID. The number of deleted rows is not looked at, so
    // only a database error undoes the batch.
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(Sql(L"DELETE FROM %s WHERE ID=?", kReCheck));
    for (int id : ids) {
      st.BindInt(1, id);
      st.ExecuteDML();
    }
  });
}

int CReCheckManager::DeleteReCheckByPerID(CString perId) {
  return CReCheck::GetInstance()->DeleteReCheckByPerID(perId);
}
