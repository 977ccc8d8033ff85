/*
 * Stores holidays in SQLite: a row in AccessHoliday, its day ranges in AccessHolidayDate and its
 * links to authority groups in AuthorityHoliday. Insert, update and delete each run inside a
 * savepoint that is released only after the last step; a failure on the way leaves by exception
 * and becomes the method's failure value. Update and delete also flag the devices reached through
 * the groups. Each call works on the connection that GetThreadDB returns.
 */
#include "data/holiday/AccessHoliday.h"

#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

using orvo::store::CSavepoint;
using orvo::store::FieldInt;
using orvo::store::FieldText;
using orvo::store::QueryCount;
using orvo::store::Sql;

namespace {

// Sets Flag 1 on every device that a group carrying the holiday may use.
void MarkDevicesOfHoliday(unsigned id) {
  // The two link tables are joined on AuthorityID: if group 5 carries the holiday and has devices
  // 7 and 9, both get Flag 1. A holiday that no group carries changes nothing.
  GetThreadDB()->ExecuteDML(Sql(
      L"UPDATE Devices SET Flag = %d WHERE Devices.ID IN\t\t(SELECT DeviceID FROM DeviceAuthority, AuthorityHoliday"
      L"\t\tWHERE DeviceAuthority.AuthorityID = AuthorityHoliday.AuthorityID\t\tAND AuthorityHoliday.AccessHolidayID = "
      L"%u);",
      1, id));
}

void InsertRanges(int id, const std::list<AccessHolidayRange>& ranges) {
  for (const AccessHolidayRange& range : ranges) {
    CppSQLite3Statement st = GetThreadDB()->CompileStatement(
        L"INSERT INTO AccessHolidayDate(AccessHolidayID, BeginDate, EndDate) VALUES(?, ?, ?);");
    st.BindInt(1, id);
    st.BindText(2, range.BeginDate);
    st.BindText(3, range.EndDate);
    // Ends the caller's work before its savepoint is released; the caller's catch turns it into -1
    // or false.
    if (st.ExecuteDML() < 1) throw 1;
  }
}

}  // namespace

CAccessHoliday* CAccessHoliday::CreateInstance() {
  static CAccessHoliday* instance = new CAccessHoliday();
  return instance;
}

CAccessHoliday* CAccessHoliday::GetInstance() { return CreateInstance(); }

bool CAccessHoliday::IsAccessHolidayNameUsed(CString name) {
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(L"SELECT COUNT(*) FROM AccessHoliday WHERE Name = ?;");
  st.BindText(1, name);
  return QueryCount(st) >= 1;
}

bool CAccessHoliday::GetAccessHolidayByID(unsigned id, AccessHolidayRangesInfo* info) {
  auto db = GetThreadDB();
  CppSQLite3Query q = db->ExecuteQuery(Sql(L"SELECT ID, Name, IsRepeatByYear FROM AccessHoliday WHERE ID = %u;", id));
  if (q.IsEof()) return false;
  // With a null info the call is a plain existence test.
  if (!info) return true;
  info->ID = static_cast<int>(id);
  info->Name = FieldText(q, 1);
  info->IsRepeatByYear = FieldText(q, 2) == L"1";
  CppSQLite3Query dates =
      db->ExecuteQuery(Sql(L"SELECT BeginDate, EndDate FROM AccessHolidayDate WHERE AccessHolidayID = %u;", id));
  // Ranges are appended, so info should come in with an empty list. They arrive in whatever order
  // the query yields, as it has no ORDER BY.
  for (; !dates.IsEof(); dates.NextRow()) info->Ranges.push_back({FieldText(dates, 0), FieldText(dates, 1)});
  return true;
}

std::list<AccessHolidayItem> CAccessHoliday::GetAccessHolidayList(CString search) {
  // The always-true condition lets the optional name filter be added with AND.
  CString sql = L"SELECT ID, Name FROM AccessHoliday WHERE 1=1";
  // The backslash is declared as escape character so that a pattern can hold a literal % or _. The
  // placeholder exists only for a non-empty search, hence the same test before binding.
  if (!search.IsEmpty()) sql += L" AND Name LIKE ? ESCAPE '\\'";
  sql += L" ORDER BY ID DESC";
  CppSQLite3Statement st = GetThreadDB()->CompileStatement(sql);
  if (!search.IsEmpty()) st.BindText(1, LikePattern(search));
  std::list<AccessHolidayItem> items;
  for (CppSQLite3StatementQuery q = st.ExecuteQuery(); !q.IsEof(); q.NextRow())
    items.push_back({FieldInt(q, 0), FieldText(q, 1)});
  return items;
}

int CAccessHoliday::InsertAccessHoliday(CString name, bool isRepeatByYear, const std::list<AccessHolidayRange>& ranges) {
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->CompileStatement(L"INSERT INTO AccessHoliday(Name, IsRepeatByYear) VALUES(?, ?);");
    st.BindText(1, name);
    st.BindInt(2, isRepeatByYear ? 1 : 0);
    if (st.ExecuteDML() < 1) throw 1;
    // Must be read before InsertRanges, whose own inserts change the last row ID.
    const int id = static_cast<int>(db->LastInsertRowId());
    InsertRanges(id, ranges);
    transaction.Release();
    return id;
  } catch (...) {
    return -1;
  }
}

bool CAccessHoliday::UpdateAccessHoliday(unsigned id, CString name, bool isRepeatByYear,
                                         const std::list<AccessHolidayRange>& ranges) {
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    CppSQLite3Statement st = db->CompileStatement(L"UPDATE AccessHoliday SET Name=?, IsRepeatByYear=? WHERE ID=?;");
    st.BindText(1, name);
    st.BindInt(2, isRepeatByYear ? 1 : 0);
    st.BindInt(3, static_cast<int>(id));
    // An ID without a holiday updates no row, so the call fails before any ranges are touched.
    if (st.ExecuteDML() < 1) throw 1;
    // The ranges are replaced as a whole: old rows go first, then the given list is inserted. An
    // empty list leaves the holiday without days.
    db->ExecuteDML(Sql(L"DELETE FROM AccessHolidayDate WHERE AccessHolidayID = %u;", id));
    InsertRanges(static_cast<int>(id), ranges);
    MarkDevicesOfHoliday(id);
    transaction.Release();
    return true;
  } catch (...) {
    return false;
  }
}

bool CAccessHoliday::DeleteAccessHoliday(unsigned id) {
  try {
    CSavepoint transaction;
    auto db = GetThreadDB();
    // The marks need the group links, so they come before the deletes.
    MarkDevicesOfHoliday(id);
    // The numbers of deleted rows are not checked, so a holiday without ranges or groups is
    // deleted just the same.
    db->ExecuteDML(Sql(L"DELETE FROM AccessHolidayDate WHERE AccessHolidayID = %u;", id));
    db->ExecuteDML(Sql(L"DELETE FROM AccessHoliday WHERE ID = %u;", id));
    db->ExecuteDML(Sql(L"DELETE FROM AuthorityHoliday WHERE AccessHolidayID = %u;", id));
    transaction.Release();
    return true;
  } catch (...) {
    return false;
  }
}

void CAccessHoliday::Begin() { DbBegin(); }
bool CAccessHoliday::Commit() { return DbCommit(); }
void CAccessHoliday::Rollback() { DbRollback(); }
