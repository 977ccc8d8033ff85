/*
 * Reads, counts and deletes access and temperature records, and finds a person's first and last
 * admitted event in a time window. Each table is described once as a RecordTable and served by one
 * shared pager; the public readers pack their arguments into a RecordFilter and give the pager a
 * function that turns a row into a fixed-size struct. Those functions go by column position, so
 * the select texts, the table columns and the readers have to change together. Deletes and the
 * first and last lookups bypass the pagers and use the connection from GetThreadDB.
 * CAccessRecordManager only forwards to CAccessRecord.
 */
#include "data/record/AccessRecord.h"

#include "core/db/ThreadDB.h"
#include "core/db/DbUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/record/RecordPage.h"

using orvo::store::FieldCopy;
using orvo::store::FieldInt;

namespace {

using orvo::store::CRecordPager;
using orvo::store::RecordFilter;
using orvo::store::RecordTable;

// The joined names come from scalar subqueries rather than joins, so that a
// record is one row whatever the Devices table holds, and pages, counts and
// exports read the same rows. The names are positions 12 and 13 (6 of the
// temperature row), after the table's own columns.
//
// A search text is matched against the few values it can match rather
// than against every row: device and department names in their tables,
// user names (Kind 0) and personnel IDs (Kind 1) in AccessRecordText, which
// triggers of the schema keep holding every value the records have.
const RecordTable kAccessTable{
    L"AccessRecord",
    L"Acr",
    L"select Acr.*, (select LocationName From Devices where Mac = Acr.DeviceMAC limit 1), "
    L"(select Name From Department where ID = Acr.DepartmentID limit 1) From AccessRecord Acr",
    {{L"Acr.UserName like ?" ORVO_LIKE_ESCAPE, L"Acr.UserName",
      L"select Value From AccessRecordText where Kind = 0 and Value like ?" ORVO_LIKE_ESCAPE},
     {L"Acr.PersonnelID like ?" ORVO_LIKE_ESCAPE, L"Acr.PersonnelID",
      L"select Value From AccessRecordText where Kind = 1 and Value like ?" ORVO_LIKE_ESCAPE},
     {nullptr, L"Acr.DeviceMAC", L"select Mac From Devices where LocationName like ?" ORVO_LIKE_ESCAPE},
     {nullptr, L"Acr.DepartmentID", L"select ID From Department where Name like ?" ORVO_LIKE_ESCAPE}},
    L"IDX_AccessRecord_Search"};

// A reading stores only the MAC of its device, so its one search entry has no pattern on the
// record itself (nullptr): the text is looked up in Devices and the MACs found there select the
// readings. No search index is named, which leaves that member at its default.
const RecordTable kTemperatureTable{
    L"TemperatureRecord",
    L"Tmpr",
    L"select Tmpr.*, (select LocationName From Devices where Mac = Tmpr.DeviceMAC limit 1) From TemperatureRecord Tmpr",
    {{nullptr, L"Tmpr.DeviceMAC", L"select Mac From Devices where LocationName like ?" ORVO_LIKE_ESCAPE}}};

// Built on first use and then shared by each list, count and visit of the table. It is const, and
// kAccessTable lives as long as the program, so the description cannot go away under it.
const CRecordPager& AccessPager() {
  static const CRecordPager pager(kAccessTable);
  return pager;
}

const CRecordPager& TemperaturePager() {
  static const CRecordPager pager(kTemperatureTable);
  return pager;
}

// Lists and counts both build their filter here, which keeps their argument order the same.
// search, begin and end are all CString, so swapping two of them would still compile.
RecordFilter Filter(const CString& search, int status, const CString& begin, const CString& end) {
  return RecordFilter{search, status, begin, end};
}

// Positions 0 to 11 are the table's own columns in schema order, 12 and 13 the two subqueries.
// Even a column added at the end of AccessRecord shifts the names: with 13 own columns they would
// move to 13 and 14.
template <class Query>
AccessRecordInfo ReadAccessRecord(Query& query) {
  // The braces zero the whole struct, so a text that is not filled in reads as empty rather than
  // as stray memory.
  AccessRecordInfo info{};
  info.ID = FieldInt(query, 0);
  FieldCopy(query, 1, info.DeviceMAC);
  info.Status = FieldInt(query, 2);
  FieldCopy(query, 3, info.UserName);
  FieldCopy(query, 4, info.PersonnelID);
  info.DepartmentID = FieldInt(query, 5);
  info.VerificationMode = FieldInt(query, 6);
  FieldCopy(query, 7, info.Snapshot);
  FieldCopy(query, 8, info.CreateTime);
  info.AccessMode = FieldInt(query, 9);
  FieldCopy(query, 10, info.RelayFlag);
  FieldCopy(query, 11, info.SecurityRelayFlag);
  // A subquery that finds no device or department yields NULL, which is how a record outlives both
  // and still appears, with an empty name.
  FieldCopy(query, 12, info.LocationName);
  FieldCopy(query, 13, info.DepartmentName);
  return info;
}

// Works like ReadAccessRecord with six own columns (0 to 5), so the location follows at 6. The
// temperature stays the text that was stored; nothing here converts it to a number.
template <class Query>
TemperatureRecordInfo ReadTemperatureRecord(Query& query) {
  TemperatureRecordInfo info{};
  info.ID = FieldInt(query, 0);
  FieldCopy(query, 1, info.DeviceMAC);
  info.Status = FieldInt(query, 2);
  FieldCopy(query, 3, info.Temperature);
  FieldCopy(query, 4, info.Snapshot);
  FieldCopy(query, 5, info.CreateTime);
  FieldCopy(query, 6, info.LocationName);
  return info;
}

// The table name is formatted in because SQL cannot bind an identifier; callers pass literals
// only. The result is a constant 0, not a number of deleted rows, and a failure leaves as an
// exception.
int DeleteAll(const wchar_t* table) {
  CString sql;
  sql.Format(L"DELETE FROM %s", table);
  GetThreadDB()->ExecuteDML(sql);
  return 0;
}

int DeleteByVector(const wchar_t* table, const std::vector<int>& ids) {
  // If the third of five deletes fails, the first two are undone as well. An ID without a row, or
  // one given twice, deletes nothing and is no error; an empty list returns 0 too.
  RunInTransactionOrThrow([&] {
    for (int id : ids) {
      CString sql;
      sql.Format(L"delete from %s where ID=%d", table, id);
      GetThreadDB()->ExecuteDML(sql);
    }
  });
  return 0;
}

// Returns the one CreateTime the statement yields, or an empty text when there is no such event.
// The bounds are bound as text, so they have to be written in the format the column stores.
CString AccessTimeQuery(CString begin, CString end, CString personnelID, bool last) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(CAccessRecord::AccessTimeSql(last));
  statement.BindText(1, begin);
  statement.BindText(2, end);
  statement.BindText(3, personnelID);
  // Only devices whose AttendanceFlag is 1 count; an event at another door is passed over even if
  // it is earlier or later.
  statement.BindInt(4, 1);
  CppSQLite3StatementQuery query = statement.ExecuteQuery();
  // The text is copied into a CString while query and statement are still alive, as both are gone
  // once the function returns.
  return query.IsEof() ? CString() : CString(orvo::store::FieldText(query, 0));
}

}  // namespace

CAccessRecord* CAccessRecord::CreateInstance() {
  static CAccessRecord* instance = new CAccessRecord();
  return instance;
}

CAccessRecord* CAccessRecord::GetInstance() { return CreateInstance(); }

std::vector<AccessRecordInfo> CAccessRecord::GetAccessRecordList(int offset, int count, CString search, int status,
                                                                 CString begin, CString end) {
  return GetAccessRecordPage(offset, count, search, status, begin, end, nullptr);
}

// With total null only the page is wanted, which is how GetAccessRecordList calls this. The row
// reader is named with its query type because a function template cannot be handed over without
// choosing an instance.
std::vector<AccessRecordInfo> CAccessRecord::GetAccessRecordPage(int offset, int count, CString search, int status,
                                                                 CString begin, CString end, int* total) {
  return AccessPager().List<AccessRecordInfo>(Filter(search, status, begin, end), offset, count, total,
                                              ReadAccessRecord<CppSQLite3StatementQuery>);
}

// A count taken separately can differ from a list read just before it if records arrive in
// between; GetAccessRecordPage avoids that by returning both together.
int CAccessRecord::GetAccessRecordCount(CString search, int status, CString begin, CString end) {
  return AccessPager().Count(Filter(search, status, begin, end));
}

// Collects what the visitor delivers, so the whole table ends up in memory; VisitAllAccessRecords
// suits large tables better.
std::vector<AccessRecordInfo> CAccessRecord::GetAllAccessRecords() {
  std::vector<AccessRecordInfo> rows;
  VisitAllAccessRecords([&rows](const AccessRecordInfo& row) { rows.push_back(row); });
  return rows;
}

// visit receives a reference to a temporary that ends with the call. A visitor that wants to keep
// a row must copy it, as GetAllAccessRecords does with push_back.
void CAccessRecord::VisitAllAccessRecords(const std::function<void(const AccessRecordInfo&)>& visit) {
  AccessPager().VisitTable([&](CppSQLite3StatementQuery& query) { visit(ReadAccessRecord(query)); });
}

std::vector<TemperatureRecordInfo> CAccessRecord::GetTemperatureRecordList(int offset, int count, CString search,
                                                                           int status, CString begin, CString end) {
  return GetTemperatureRecordPage(offset, count, search, status, begin, end, nullptr);
}

// Same path as the access page, through the other pager and row reader; a null total again means
// that only the rows are wanted.
std::vector<TemperatureRecordInfo> CAccessRecord::GetTemperatureRecordPage(int offset, int count, CString search,
                                                                           int status, CString begin, CString end,
                                                                           int* total) {
  return TemperaturePager().List<TemperatureRecordInfo>(Filter(search, status, begin, end), offset, count, total,
                                                        ReadTemperatureRecord<CppSQLite3StatementQuery>);
}

int CAccessRecord::GetTemperatureRecordCount(CString search, int status, CString begin, CString end) {
  return TemperaturePager().Count(Filter(search, status, begin, end));
}

std::vector<TemperatureRecordInfo> CAccessRecord::GetAllTemperatureRecords() {
  std::vector<TemperatureRecordInfo> rows;
  VisitAllTemperatureRecords([&rows](const TemperatureRecordInfo& row) { rows.push_back(row); });
  return rows;
}

// As with access records, the row passed to visit is valid only during that call.
void CAccessRecord::VisitAllTemperatureRecords(const std::function<void(const TemperatureRecordInfo&)>& visit) {
  TemperaturePager().VisitTable([&](CppSQLite3StatementQuery& query) { visit(ReadTemperatureRecord(query)); });
}

int CAccessRecord::DeleteAllAccessRecords() {
  // The searched values go with the records (a search needs no more than
  // the values the records hold).
  RunInTransactionOrThrow([] {
    // DeleteAll reports failure by exception, so its result is not looked at here: an error in
    // either delete leaves the lambda and both tables stay as they were.
    DeleteAll(L"AccessRecord");
    DeleteAll(L"AccessRecordText");
  });
  return 0;
}

// One statement is atomic by itself in SQLite, and readings have no table of searched values to
// empty along with them, so no transaction is opened.
int CAccessRecord::DeleteAllTemperatureRecords() { return DeleteAll(L"TemperatureRecord"); }

// Leaves AccessRecordText alone. A value that stays there without a record can still match a
// search text, but then selects no rows.
int CAccessRecord::DeleteAccessRecordByVector(std::vector<int> ids) { return DeleteByVector(L"AccessRecord", ids); }

int CAccessRecord::DeleteTemperatureRecordByVector(std::vector<int> ids) {
  return DeleteByVector(L"TemperatureRecord", ids);
}

// Turns digit flags into relay letters by adding 64 to the digit: 2 gives 66, which is B. For
// "240" and "1" the first loop yields "B,D", skipping 0, and the second appends ",SA". Order and
// repeats are kept, so "11" gives "A,A".
CString CAccessRecord::GetRelayText(CString relayFlags, CString securityRelayFlags) {
  CString text;
  for (wchar_t ch : relayFlags.str()) {
    // Other characters are dropped, so "1,3" reads the same as "13".
    if (ch < L'1' || ch > L'4') continue;
    if (!text.IsEmpty()) text += L',';
    text += static_cast<wchar_t>(ch - L'0' + 64);
  }
  for (wchar_t ch : securityRelayFlags.str()) {
    if (ch != L'1' && ch != L'2') continue;
    // Tests the joint text, so the comma appears only if something precedes: security flag 2 alone
    // gives "SB" with no leading comma.
    if (!text.IsEmpty()) text += L',';
    text += L'S';
    text += static_cast<wchar_t>(ch - L'0' + 64);
  }
  return text;
}

CString CAccessRecord::AccessTimeSql(bool last) {
  // LIMIT 1: the index on (PersonnelID, CreateTime) yields the person's
  // window in time order, so the first match ends the search.
  CString sql;
  // Only table names and sort direction are formatted in; all values are bound. CreateTime, Status
  // and PersonnelID carry no table prefix, so a Devices column of the same name would make the
  // statement ambiguous and fail. The join drops events whose device is gone, and LIMIT 1 hides
  // repeats when several Devices rows share a MAC.
  sql.Format(
      L"SELECT CreateTime FROM %s, %s Dev WHERE (CreateTime BETWEEN ? AND ?) AND Status = 0 AND PersonnelID=? AND "
      L"DeviceMAC = Dev.Mac AND Dev.AttendanceFlag=? ORDER BY CreateTime %s LIMIT 1",
      L"AccessRecord", L"Devices", last ? L"DESC" : L"ASC");
  return sql;
}

// With admitted events at 08:58 on a device without the flag and at 09:01 and 18:05 on attendance
// devices, this gives 09:01 and GetLastAccessTime 18:05. A single event is both first and last,
// and a begin after end matches nothing.
CString CAccessRecord::GetFirstAccessTime(CString begin, CString end, CString personnelID) {
  return AccessTimeQuery(begin, end, personnelID, false);
}

CString CAccessRecord::GetLastAccessTime(CString begin, CString end, CString personnelID) {
  return AccessTimeQuery(begin, end, personnelID, true);
}

// Same pattern as CAccessRecord: created on first use, never deleted.
CAccessRecordManager* CAccessRecordManager::CreateInstance() {
  static CAccessRecordManager* instance = new CAccessRecordManager();
  return instance;
}

CAccessRecordManager* CAccessRecordManager::GetInstance() { return CreateInstance(); }

std::vector<AccessRecordInfo> CAccessRecordManager::GetAccessRecordList(int offset, int count, CString search,
                                                                        int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetAccessRecordList(offset, count, search, status, begin, end);
}

// total goes through unchanged, so null is allowed here as well.
std::vector<AccessRecordInfo> CAccessRecordManager::GetAccessRecordPage(int offset, int count, CString search,
                                                                        int status, CString begin, CString end,
                                                                        int* total) {
  return CAccessRecord::GetInstance()->GetAccessRecordPage(offset, count, search, status, begin, end, total);
}

int CAccessRecordManager::GetAccessRecordCount(CString search, int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetAccessRecordCount(search, status, begin, end);
}

std::vector<TemperatureRecordInfo> CAccessRecordManager::GetTemperatureRecordList(int offset, int count,
                                                                                  CString search, int status,
                                                                                  CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetTemperatureRecordList(offset, count, search, status, begin, end);
}

std::vector<TemperatureRecordInfo> CAccessRecordManager::GetTemperatureRecordPage(int offset, int count,
                                                                                  CString search, int status,
                                                                                  CString begin, CString end,
                                                                                  int* total) {
  return CAccessRecord::GetInstance()->GetTemperatureRecordPage(offset, count, search, status, begin, end, total);
}

int CAccessRecordManager::GetTemperatureRecordCount(CString search, int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetTemperatureRecordCount(search, status, begin, end);
}

// The result is 0 whenever the call returns; a database error reaches the caller as an exception,
// since the facade catches nothing.
int CAccessRecordManager::DeleteAllAccessRecords() { return CAccessRecord::GetInstance()->DeleteAllAccessRecords(); }

int CAccessRecordManager::DeleteAllTemperatureRecords() {
  return CAccessRecord::GetInstance()->DeleteAllTemperatureRecords();
}

int CAccessRecordManager::DeleteAccessRecordByVector(std::vector<int> ids) {
  return CAccessRecord::GetInstance()->DeleteAccessRecordByVector(ids);
}

int CAccessRecordManager::DeleteTemperatureRecordByVector(std::vector<int> ids) {
  return CAccessRecord::GetInstance()->DeleteTemperatureRecordByVector(ids);
}

// Works on the two texts alone and touches no database.
CString CAccessRecordManager::GetRelayText(CString relayFlags, CString securityRelayFlags) {
  return CAccessRecord::GetInstance()->GetRelayText(relayFlags, securityRelayFlags);
}
