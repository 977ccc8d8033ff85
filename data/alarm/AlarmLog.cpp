/*
 * Builds the SQL for reading and deleting alarm rows and runs it on the connection that
 * GetThreadDB returns. The list and the count put their conditions into one filter object, which
 * writes the clause and later binds the values, so both see the same alarms. The manager passes
 * reads straight to the store, adds the names of alarm codes, and wraps a multiple delete in one
 * transaction. Both classes are reached through a single instance created on first use.
 */
#include "data/alarm/AlarmLog.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"

namespace {

// Ends inside the ON condition without a WHERE, so filter conditions can be appended directly as "
// AND ...". With an inner join this selects the same rows as a WHERE would.
constexpr const wchar_t* kAlarmJoin = L" from AlarmLog alarm join Devices dev on alarm.DeviceMAC=dev.Mac";

// The filter conditions that list and count share, appended to the join.
struct AlarmFilter {
  CString start;
  CString end;
  int alarmCode;
  CString location;

  // Adds a placeholder only for a filter that is set. Bind must test the same fields in the same
  // order, or values land on the wrong placeholders.
  CString Clause() const {
    CString sql;
    if (!start.IsEmpty()) sql += L" AND alarm.AlarmTime >= ?";
    if (!end.IsEmpty()) sql += L" AND alarm.AlarmTime <= ?";
    if (alarmCode != 0) sql += L" AND alarm.AlarmCode = ?";
    if (!location.IsEmpty()) sql += L" AND (Dev.LocationName LIKE ?" ORVO_LIKE_ESCAPE L")";
    return sql;
  }

  // The index advances only for bound values. With no dates, alarmCode 9 and location "Gate", the
  // clause has two placeholders: 9 goes to 1 and the pattern to 2.
  void Bind(CppSQLite3Statement& statement) const {
    int index = 1;
    if (!start.IsEmpty()) statement.BindText(index++, start);
    if (!end.IsEmpty()) statement.BindText(index++, end);
    if (alarmCode != 0) statement.BindInt(index++, alarmCode);
    if (!location.IsEmpty()) statement.BindText(index++, LikePattern(location));
  }
};

using orvo::store::FieldInt;
using orvo::store::FieldText;

}  // namespace

CAlarmLog* CAlarmLog::CreateInstance() {
  static CAlarmLog* instance = new CAlarmLog();
  return instance;
}

CAlarmLog* CAlarmLog::GetInstance() { return CreateInstance(); }

void CAlarmLog::Begin() { DbBegin(); }

bool CAlarmLog::Commit() { return DbCommit(); }

void CAlarmLog::Rollback() { DbRollback(); }

int CAlarmLog::GetAlarmLogCount(CString start, CString end, int alarmCode, CString location) {
  const AlarmFilter filter{start, end, alarmCode, location};
  // There is no LIMIT here, so the number covers all pages that GetAlarmLogList can return for the
  // same filters.
  CString sql = CString(L"SELECT COUNT(*)") + kAlarmJoin + filter.Clause();
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  filter.Bind(statement);
  return orvo::store::QueryCount(statement);
}

std::list<AlarmLogInfo> CAlarmLog::GetAlarmLogList(int offset, int count, CString start, CString end, int alarmCode,
                                                   CString location) {
  const AlarmFilter filter{start, end, alarmCode, location};
  CString sql = CString(L"select alarm.*,Dev.LocationName") + kAlarmJoin + filter.Clause() +
                L" order by alarm.AlarmTime Desc, alarm.ID Desc";
  // LIMIT has to follow ORDER BY. The ID as second sort key keeps alarms of equal time in a fixed
  // order, so they do not move between pages.
  sql += LimitClause(offset, count);
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  filter.Bind(statement);

  std::list<AlarmLogInfo> alarms;
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    AlarmLogInfo info;
    // The positions depend on the column order of AlarmLog, because the select uses alarm.*.
    // Column 6 is not read and LocationName follows at 7, so adding a column to the table shifts
    // it.
    info.ID = FieldInt(query, 0);
    info.Type = FieldText(query, 1);
    info.AlarmID = FieldInt(query, 2);
    info.DeviceMAC = FieldText(query, 3);
    info.AlarmTime = FieldText(query, 4);
    info.AlarmCode = FieldInt(query, 5);
    info.LocationName = FieldText(query, 7);
    alarms.push_back(info);
  }
  return alarms;
}

bool CAlarmLog::GetAlarmLogByID(int id, AlarmLogInfo* /*info*/) {
  CString sql = CString(L"select alarm.*,Dev.LocationName") + kAlarmJoin + L" where alarm.ID=?";
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  statement.BindInt(1, id);
  return !statement.ExecuteQuery().IsEof();
}

bool CAlarmLog::DeleteAlarmLog(int id) {
  CString sql;
  sql.Format(L"DELETE FROM AlarmLog WHERE ID = %d;", id);
  // Matching no row is not an error: the result is true whether or not the ID existed.
  GetThreadDB()->ExecuteDML(sql);
  return true;
}

bool CAlarmLog::DeleteAllAlarmLogs() {
  GetThreadDB()->ExecuteDML(L"DELETE FROM AlarmLog;");
  return true;
}

CAlarmLogManager::CAlarmLogManager()
    : names_{{8, L"Tamper Alarm"}, {9, L"Emergency Alarm"}, {10, L"Alarm Door Opened"}, {11, L"Break-in Intrusion"}} {}

CAlarmLogManager* CAlarmLogManager::CreateInstance() {
  static CAlarmLogManager* instance = new CAlarmLogManager();
  return instance;
}

CAlarmLogManager* CAlarmLogManager::GetInstance() { return CreateInstance(); }

CString CAlarmLogManager::GetAlarmName(int alarmCode) const {
  // Uses find because operator[] would insert missing codes and cannot be called in a const
  // method.
  auto it = names_.find(alarmCode);
  return it == names_.end() ? CString() : it->second;
}

int CAlarmLogManager::GetAlarmLogCount(CString start, CString end, int alarmCode, CString location) {
  return CAlarmLog::GetInstance()->GetAlarmLogCount(start, end, alarmCode, location);
}

std::list<AlarmLogInfo> CAlarmLogManager::GetAlarmLogList(int offset, int count, CString start, CString end,
                                                          int alarmCode, CString location) {
  return CAlarmLog::GetInstance()->GetAlarmLogList(offset, count, start, end, alarmCode, location);
}

bool CAlarmLogManager::DeleteAlarmLogs(std::list<int> ids) {
  CAlarmLog* store = CAlarmLog::GetInstance();
  return RunInTransaction([&] {
    for (int id : ids) {
      AlarmLogInfo info;
      // The lookup uses the join, so an alarm whose controller is no longer registered is passed
      // over. An ID listed twice is deleted once, since the second lookup finds nothing.
      if (store->GetAlarmLogByID(id, &info)) store->DeleteAlarmLog(id);
    }
  });
}

bool CAlarmLogManager::DeleteAllAlarmLogs() { return CAlarmLog::GetInstance()->DeleteAllAlarmLogs(); }
