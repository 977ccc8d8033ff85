#include "data/record/AccessRecord.h"

#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "core/db/DbUtil.h"

using orvo::store::FieldCopy;
using orvo::store::FieldInt;

namespace {

constexpr const wchar_t* kAccessSelect =
    L"select Acr.*, Dev.LocationName, Dep.Name From AccessRecord Acr left join Devices Dev on Acr.DeviceMAC = Dev.Mac "
    L"left join Department Dep on Acr.DepartmentID = Dep.ID";
constexpr const wchar_t* kAccessCount =
    L"select count(*) From AccessRecord Acr left join Devices Dev on Acr.DeviceMAC = Dev.Mac left join Department Dep "
    L"on Acr.DepartmentID = Dep.ID";
constexpr const wchar_t* kAccessSearch =
    L"((Acr.UserName like ?" ORVO_LIKE_ESCAPE L") OR (Acr.PersonnelID like ?" ORVO_LIKE_ESCAPE
    L") OR (Dev.LocationName like ?" ORVO_LIKE_ESCAPE L") OR (Dep.Name like ?" ORVO_LIKE_ESCAPE L"))";

constexpr const wchar_t* kTemperatureSelect =
    L"select Tmpr.*, Dev.LocationName From TemperatureRecord Tmpr left join Devices Dev on Tmpr.DeviceMAC = Dev.Mac";
constexpr const wchar_t* kTemperatureCount =
    L"select count(*) From TemperatureRecord Tmpr left join Devices Dev on Tmpr.DeviceMAC = Dev.Mac";
constexpr const wchar_t* kTemperatureSearch = L"(Dev.LocationName like ?" ORVO_LIKE_ESCAPE L")";

// The filter of a record page and of its count: search, status and time
// window, every text bound. `alias` is the record table's alias and
// `searchColumns` the number of placeholders of the search clause.
struct RecordFilter {
  const wchar_t* alias;
  const wchar_t* searchClause;
  int searchColumns;
  CString search;
  int status;
  CString begin;
  CString end;

  bool HasWindow() const { return !begin.IsEmpty() && !end.IsEmpty(); }

  CString Clause() const {
    CString sql;
    auto open = [&sql] { return sql.IsEmpty() ? L" WHERE " : L" AND "; };
    if (!search.IsEmpty()) sql += CString(open()) + searchClause;
    if (status != -1) sql.AppendFormat(L"%s%s.status=%d", open(), alias, status);
    if (HasWindow()) sql.AppendFormat(L"%s%s.CreateTime between ? and ?", open(), alias);
    return sql;
  }

  void Bind(CppSQLite3Statement& statement) const {
    int index = 1;
    if (!search.IsEmpty()) {
      const CString pattern = LikePattern(search);
      for (int i = 0; i < searchColumns; ++i) statement.BindText(index++, pattern);
    }
    if (HasWindow()) {
      statement.BindText(index++, begin);
      statement.BindText(index++, end);
    }
  }
};

RecordFilter AccessFilter(const CString& search, int status, const CString& begin, const CString& end) {
  return RecordFilter{L"Acr", kAccessSearch, 4, search, status, begin, end};
}

RecordFilter TemperatureFilter(const CString& search, int status, const CString& begin, const CString& end) {
  return RecordFilter{L"Tmpr", kTemperatureSearch, 1, search, status, begin, end};
}

CString PageClause(int offset, int count) {
  CString sql;
  if (count != 0) sql.Format(L" order by CreateTime Desc Limit %d,%d", offset, count);
  return sql;
}

template <class Query>
AccessRecordInfo ReadAccessRecord(Query& query) {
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
  FieldCopy(query, 12, info.LocationName);
  FieldCopy(query, 13, info.DepartmentName);
  return info;
}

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

// Runs a filtered select and reads every row with `read`.
template <class Record, class Reader>
std::vector<Record> ReadRows(const CString& sql, const RecordFilter* filter, Reader read) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  if (filter) filter->Bind(statement);
  std::vector<Record> rows;
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    rows.push_back(read(query));
  }
  return rows;
}

int CountRows(const wchar_t* select, const RecordFilter& filter) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(CString(select) + filter.Clause());
  filter.Bind(statement);
  return orvo::store::QueryCount(statement);
}

int DeleteAll(const wchar_t* table) {
  CString sql;
  sql.Format(L"DELETE FROM %s", table);
  GetThreadDB()->ExecuteDML(sql);
  return 0;
}

int DeleteByVector(const wchar_t* table, const std::vector<int>& ids) {
  RunInTransactionOrThrow([&] {
    for (int id : ids) {
      CString sql;
      sql.Format(L"delete from %s where ID=%d", table, id);
      GetThreadDB()->ExecuteDML(sql);
    }
  });
  return 0;
}

CString AccessTimeQuery(CString begin, CString end, CString personnelID, const wchar_t* direction) {
  CString sql;
  sql.Format(
      L"SELECT CreateTime FROM %s, %s Dev WHERE (CreateTime BETWEEN ? AND ?) AND Status = 0 AND PersonnelID=? AND "
      L"DeviceMAC = Dev.Mac AND Dev.AttendanceFlag=? ORDER BY CreateTime %s",
      L"AccessRecord", L"Devices", direction);
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  statement.BindText(1, begin);
  statement.BindText(2, end);
  statement.BindText(3, personnelID);
  statement.BindInt(4, 1);
  CppSQLite3StatementQuery query = statement.ExecuteQuery();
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
  const RecordFilter filter = AccessFilter(search, status, begin, end);
  return ReadRows<AccessRecordInfo>(kAccessSelect + filter.Clause() + PageClause(offset, count), &filter,
                                    ReadAccessRecord<CppSQLite3StatementQuery>);
}

int CAccessRecord::GetAccessRecordCount(CString search, int status, CString begin, CString end) {
  return CountRows(kAccessCount, AccessFilter(search, status, begin, end));
}

std::vector<AccessRecordInfo> CAccessRecord::GetAllAccessRecords() {
  return ReadRows<AccessRecordInfo>(kAccessSelect, nullptr, ReadAccessRecord<CppSQLite3StatementQuery>);
}

std::vector<TemperatureRecordInfo> CAccessRecord::GetTemperatureRecordList(int offset, int count, CString search,
                                                                           int status, CString begin, CString end) {
  const RecordFilter filter = TemperatureFilter(search, status, begin, end);
  return ReadRows<TemperatureRecordInfo>(kTemperatureSelect + filter.Clause() + PageClause(offset, count), &filter,
                                         ReadTemperatureRecord<CppSQLite3StatementQuery>);
}

int CAccessRecord::GetTemperatureRecordCount(CString search, int status, CString begin, CString end) {
  return CountRows(kTemperatureCount, TemperatureFilter(search, status, begin, end));
}

std::vector<TemperatureRecordInfo> CAccessRecord::GetAllTemperatureRecords() {
  return ReadRows<TemperatureRecordInfo>(kTemperatureSelect, nullptr, ReadTemperatureRecord<CppSQLite3StatementQuery>);
}

int CAccessRecord::DeleteAllAccessRecords() { return DeleteAll(L"AccessRecord"); }

int CAccessRecord::DeleteAllTemperatureRecords() { return DeleteAll(L"TemperatureRecord"); }

int CAccessRecord::DeleteAccessRecordByVector(std::vector<int> ids) { return DeleteByVector(L"AccessRecord", ids); }

int CAccessRecord::DeleteTemperatureRecordByVector(std::vector<int> ids) {
  return DeleteByVector(L"TemperatureRecord", ids);
}

CString CAccessRecord::GetRelayText(CString relayFlags, CString securityRelayFlags) {
  CString text;
  for (wchar_t ch : relayFlags.str()) {
    if (ch < L'1' || ch > L'4') continue;
    if (!text.IsEmpty()) text += L',';
    text += static_cast<wchar_t>(ch - L'0' + 64);
  }
  for (wchar_t ch : securityRelayFlags.str()) {
    if (ch != L'1' && ch != L'2') continue;
    if (!text.IsEmpty()) text += L',';
    text += L'S';
    text += static_cast<wchar_t>(ch - L'0' + 64);
  }
  return text;
}

CString CAccessRecord::GetFirstAccessTime(CString begin, CString end, CString personnelID) {
  return AccessTimeQuery(begin, end, personnelID, L"ASC");
}

CString CAccessRecord::GetLastAccessTime(CString begin, CString end, CString personnelID) {
  return AccessTimeQuery(begin, end, personnelID, L"DESC");
}

CAccessRecordManager* CAccessRecordManager::CreateInstance() {
  static CAccessRecordManager* instance = new CAccessRecordManager();
  return instance;
}

CAccessRecordManager* CAccessRecordManager::GetInstance() { return CreateInstance(); }

std::vector<AccessRecordInfo> CAccessRecordManager::GetAccessRecordList(int offset, int count, CString search,
                                                                        int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetAccessRecordList(offset, count, search, status, begin, end);
}

int CAccessRecordManager::GetAccessRecordCount(CString search, int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetAccessRecordCount(search, status, begin, end);
}

std::vector<TemperatureRecordInfo> CAccessRecordManager::GetTemperatureRecordList(int offset, int count,
                                                                                  CString search, int status,
                                                                                  CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetTemperatureRecordList(offset, count, search, status, begin, end);
}

int CAccessRecordManager::GetTemperatureRecordCount(CString search, int status, CString begin, CString end) {
  return CAccessRecord::GetInstance()->GetTemperatureRecordCount(search, status, begin, end);
}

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

CString CAccessRecordManager::GetRelayText(CString relayFlags, CString securityRelayFlags) {
  return CAccessRecord::GetInstance()->GetRelayText(relayFlags, securityRelayFlags);
}
