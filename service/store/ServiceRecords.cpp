#include "service/store/ServiceRecords.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "platform/text/Unicode.h"

namespace svc {

namespace {

constexpr wchar_t kAccessRecordTable[] = L"AccessRecord";
constexpr wchar_t kTemperatureRecordTable[] = L"TemperatureRecord";
constexpr wchar_t kAlarmLogTable[] = L"AlarmLog";

// An insert's SQL text naming its table.
CString FormatSql(const wchar_t* format, const wchar_t* table) {
  CString sql;
  sql.Format(format, table);
  return sql;
}

// The four inserts, by kind.
enum InsertKind { kAccessWithTime, kAccessWithoutTime, kTemperatureWithTime, kTemperatureWithoutTime, kInsertKinds };

const CString& InsertSql(InsertKind kind) {
  // With an event time it is stored as the PC's local date-time of that
  // instant; without one the column's default applies.
  static const CString sql[kInsertKinds] = {
      FormatSql(L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, PersonnelID, "
                L"DepartmentID, VerificationMode, Snapshot, CreateTime) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                L"datetime(?, 'unixepoch', 'localtime'));",
                kAccessRecordTable),
      FormatSql(L"INSERT INTO %s (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, UserName, PersonnelID, "
                L"DepartmentID, VerificationMode, Snapshot) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                kAccessRecordTable),
      FormatSql(L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot, CreateTime) values (?, ?, ?, ?, "
                L"datetime(?, 'unixepoch', 'localtime'));",
                kTemperatureRecordTable),
      FormatSql(L"INSERT INTO %s (DeviceMAC, Status, Temperature, Snapshot) values (?, ?, ?, ?);",
                kTemperatureRecordTable)};
  return sql[kind];
}

// The most text parameters an insert binds.
constexpr int kTextParams = 6;

// An insert statement of the thread's connection with the UTF-8 texts it
// binds: they are converted into buffers kept from row to row and bound
// without a copy, since a run of events inserts thousands of rows.
class InsertStatement {
 public:
  InsertStatement(sqlite3* db, const CString& sql) : db_(db) {
    const std::string text = sql.ToUtf8();
    const int rc = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }
  ~InsertStatement() { sqlite3_finalize(stmt_); }
  InsertStatement(const InsertStatement&) = delete;
  InsertStatement& operator=(const InsertStatement&) = delete;

  void Text(int param, const wchar_t* value) {
    std::string& buffer = texts_[used_++ % kTextParams];
    buffer.clear();
    orvo::text::AppendWideToUtf8(buffer, value != nullptr ? std::wstring_view(value) : std::wstring_view());
    Check(sqlite3_bind_text(stmt_, param, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC));
  }
  void Int(int param, int value) { Check(sqlite3_bind_int(stmt_, param, value)); }
  // Runs it; the rows changed. The statement is reset for the next row
  // (also after a failure, which throws).
  int Execute() {
    used_ = 0;
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE) {
      const std::wstring message = orvo::text::Utf8ToWide(sqlite3_errmsg(db_));
      sqlite3_reset(stmt_);
      ThrowSqliteFailure(rc, message.c_str());
    }
    const int changed = sqlite3_changes(db_);
    sqlite3_reset(stmt_);
    return changed;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(rc);
  }
  [[noreturn]] void Fail(int rc) {
    ThrowSqliteFailure(rc, orvo::text::Utf8ToWide(sqlite3_errmsg(db_)).c_str());
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string texts_[kTextParams];
  int used_ = 0;
};

// The statements of the thread's open CRecordInsertScope, by kind, and the
// connection they belong to.
struct InsertStatements {
  std::shared_ptr<CppSQLite3DB> db;
  std::unique_ptr<InsertStatement> statements[kInsertKinds];
};
thread_local InsertStatements* t_scope = nullptr;

// Runs fill (which binds the statement's parameters) and the insert of that
// kind on the thread's connection: the scope's statement when a scope is
// open, otherwise one made for this call. The rows changed and, through
// rowId, the new row's ID.
template <typename Fill>
int ExecuteInsert(InsertKind kind, Fill&& fill, int64_t* rowId) {
  if (t_scope != nullptr) {
    std::unique_ptr<InsertStatement>& stmt = t_scope->statements[kind];
    if (stmt == nullptr) stmt = std::make_unique<InsertStatement>(t_scope->db->Handle(), InsertSql(kind));
    fill(*stmt);
    const int changed = stmt->Execute();
    *rowId = sqlite3_last_insert_rowid(t_scope->db->Handle());
    return changed;
  }
  const std::shared_ptr<CppSQLite3DB> db = GetThreadDB();
  InsertStatement stmt(db->Handle(), InsertSql(kind));
  fill(stmt);
  const int changed = stmt.Execute();
  *rowId = sqlite3_last_insert_rowid(db->Handle());
  return changed;
}

}  // namespace

CRecordInsertScope::CRecordInsertScope() {
  if (t_scope == nullptr) t_scope = new InsertStatements{GetThreadDB(), {}};
}

CRecordInsertScope::~CRecordInsertScope() {
  delete t_scope;
  t_scope = nullptr;
}

CAccessRecord* CAccessRecord::GetInstance() {
  static CAccessRecord* instance = new CAccessRecord();
  return instance;
}

int CAccessRecord::AddAccessRecord(const ServiceAccessRecord* record) {
  if (record == nullptr) return -1;
  try {
    int64_t rowId = 0;
    const int changed = ExecuteInsert(
        record->CreateTime != 0 ? kAccessWithTime : kAccessWithoutTime,
        [&](InsertStatement& stmt) {
          stmt.Text(1, record->DeviceMAC);
          stmt.Int(2, record->Status);
          stmt.Int(3, record->AccessMode);
          stmt.Text(4, record->RelayFlag);
          stmt.Text(5, record->SecurityRelayFlag);
          stmt.Text(6, record->UserName);
          stmt.Text(7, record->PersonnelID);
          stmt.Int(8, record->DepartmentID);
          stmt.Int(9, record->VerificationMode);
          stmt.Text(10, record->Snapshot);
          if (record->CreateTime != 0) stmt.Int(11, record->CreateTime);
        },
        &rowId);
    if (changed == 0) return -1;
    return static_cast<int>(rowId);
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

int CAccessRecord::AddTemperatureRecord(const ServiceTemperatureRecord* record) {
  if (record == nullptr) return -1;
  try {
    int64_t rowId = 0;
    const int changed = ExecuteInsert(
        record->CreateTime != 0 ? kTemperatureWithTime : kTemperatureWithoutTime,
        [&](InsertStatement& stmt) {
          stmt.Text(1, record->DeviceMAC);
          stmt.Int(2, record->Status);
          stmt.Text(3, record->Temperature);
          stmt.Text(4, record->Snapshot);
          if (record->CreateTime != 0) stmt.Int(5, record->CreateTime);
        },
        &rowId);
    return changed == 0 ? -1 : 0;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

CAccessRecordManager* CAccessRecordManager::GetInstance() {
  static CAccessRecordManager* instance = new CAccessRecordManager();
  return instance;
}

int CAccessRecordManager::AddAccessRecord(const ServiceAccessRecord* record) {
  return record == nullptr ? -1 : CAccessRecord::GetInstance()->AddAccessRecord(record);
}

int CAccessRecordManager::AddTemperatureRecord(const ServiceTemperatureRecord* record) {
  return record == nullptr ? -1 : CAccessRecord::GetInstance()->AddTemperatureRecord(record);
}

CAlarmLog* CAlarmLog::GetInstance() {
  static CAlarmLog* instance = new CAlarmLog();
  return instance;
}

int CAlarmLog::AddAlarm(const ServiceAlarmRecord* record) {
  if (record == nullptr) return -1;
  try {
    CString sql;
    sql.Format(L"INSERT INTO %s (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES (?, ?, ?, ?, ?);",
               kAlarmLogTable);
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(sql.GetString());
    stmt.BindText(1, record->Type);
    stmt.BindInt(2, record->AlarmID);
    stmt.BindText(3, record->DeviceMAC);
    stmt.BindText(4, record->AlarmTime);
    stmt.BindInt(5, record->AlarmCode);
    if (stmt.ExecuteDML() == 0) return 0;
    return static_cast<int>(db->LastInsertRowId());
  } catch (const CppSQLite3Exception& e) {
    // Another connection's lock passes on: the alarm is stored when its
    // frame is handled again.
    if (IsBusyError(e)) throw;
    GetLogger()->Error(L"%s: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

}  // namespace svc
