/*
 * Stores which readers of a device count as entry or exit, and reads them back per device or as
 * page lines with both groups joined into text. Saving goes through the manager, which deletes the
 * old rows of a device, inserts the new ones and flags the device, in that order and inside a
 * transaction. The store methods open no transaction of their own, so a partly written insert is
 * undone only by the caller's rollback. List and count share one compile helper, which keeps their
 * search conditions equal.
 */
#include "data/antipassback/AntiPassbackSetting.h"

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "data/account/StoreHelpers.h"
#include "data/device/DeviceManager.h"

using orvo::store::FieldInt;
using orvo::store::FieldText;

namespace {

// One line per device that has declarations: its entry readers and its exit
// readers, each joined by SQLite's default separator.
constexpr const wchar_t* kAntiPassbackLines =
    L"WITH [DeviceAntipassback]([DeviceID], [Entry], [Exit]) AS(\t\t"
    L"SELECT[DeviceID],\t\t"
    L"(SELECT GROUP_CONCAT(CASE WHEN B.SensorType = 'WiegandA' THEN 'Wiegand' ELSE B.SensorType END) FROM "
    L"DeviceAntiPassbackSetting B WHERE AccessMode = 1 AND B.DeviceID = A.DeviceID) Entry,\t\t"
    L"(SELECT GROUP_CONCAT(CASE WHEN B.SensorType = 'WiegandA' THEN 'Wiegand' ELSE B.SensorType END) FROM "
    L"DeviceAntiPassbackSetting B WHERE AccessMode = 2 AND B.DeviceID = A.DeviceID) Exit\t\t"
    L"FROM DeviceAntiPassbackSetting A GROUP BY DeviceID ORDER BY ID DESC)\t\t";

// Begins with AND, so the select before it must already have a WHERE. Its three placeholders all
// take the same pattern.
constexpr const wchar_t* kDeviceSearch =
    L" AND (Devices.LocationName LIKE ?" ORVO_LIKE_ESCAPE L" OR Devices.IP LIKE ?" ORVO_LIKE_ESCAPE
    L" OR Devices.MAC LIKE ?" ORVO_LIKE_ESCAPE L")";

// Compiles a page or count text of the anti-passback lines with the search
// bound.
CppSQLite3Statement CompileLines(const CString& select, const CString& search, const CString& tail) {
  // The order is fixed by SQL: the WITH part, the select, the search conditions, then the tail
  // with the LIMIT. The select must not contain placeholders of its own, because the search is
  // bound to positions 1 to 3.
  CString sql = CString(kAntiPassbackLines) + select;
  if (!search.IsEmpty()) sql += kDeviceSearch;
  sql += tail;
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
  // Must test the same condition as above: without a search text the statement has no placeholders
  // to bind.
  if (!search.IsEmpty()) {
    const CString pattern = LikePattern(search);
    for (int i = 1; i <= 3; ++i) statement.BindText(i, pattern);
  }
  return statement;
}

// Delete, insert and mark of one device; an insert that fails throws.
void ReplaceDeviceSettings(const DeviceAntiPassbackInfo& device) {
  CAntiPassbackSetting* store = CAntiPassbackSetting::GetInstance();
  // Deleting first removes readers that are absent from the new list, which the upsert alone would
  // leave. If Internal and WiegandA are stored and only Internal is saved, WiegandA disappears. An
  // empty Settings list therefore clears the device.
  store->DeleteAntiPassbackSettingByDevice(device.DeviceID);
  // The insert reports failure by its result, so it is turned into an exception here. A plain
  // return would let the transaction commit with the old rows deleted and the new ones incomplete.
  if (!store->InsertAntiPassbackSetting(&device)) throw 1;
  CDeviceManager::GetInstance()->SetDeviceFlag(device.DeviceID, 1);
}

}  // namespace

CAntiPassbackSetting* CAntiPassbackSetting::CreateInstance() {
  static CAntiPassbackSetting* instance = new CAntiPassbackSetting();
  return instance;
}

CAntiPassbackSetting* CAntiPassbackSetting::GetInstance() { return CreateInstance(); }

bool CAntiPassbackSetting::InsertAntiPassbackSetting(const DeviceAntiPassbackInfo* info) {
  if (info == nullptr) return false;
  try {
    // An empty list writes nothing and returns true. If a reader occurs twice, the later entry
    // wins: Internal with mode 1 and then with mode 2 ends up as 2.
    for (const AntiPassbackSettingInfo& setting : info->Settings) {
      // ON CONFLICT needs a unique key on DeviceID and SensorType. Placeholders 4 to 6 repeat the
      // mode, device and reader for the update branch, so a change to the first three must be made
      // there too.
      CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
          L"INSERT INTO DeviceAntiPassbackSetting(DeviceID, SensorType, AccessMode) VALUES(?, ?, ?)\t\t\t\t\t\t\t  "
          L"ON CONFLICT(DeviceID, SensorType) DO UPDATE SET AccessMode = ? WHERE DeviceID = ? AND SensorType = ?;");
      statement.BindInt(1, info->DeviceID);
      statement.BindText(2, setting.SensorType);
      statement.BindInt(3, setting.AccessMode);
      statement.BindInt(4, setting.AccessMode);
      statement.BindInt(5, info->DeviceID);
      statement.BindText(6, setting.SensorType);
      if (statement.ExecuteDML() < 1) return false;
    }
    return true;
  } catch (...) {
    // Any exception becomes false, and rows written by earlier passes of the loop stay in place
    // until the caller rolls back.
    return false;
  }
}

void CAntiPassbackSetting::DeleteAntiPassbackSettingByDevice(int deviceID) {
  CppSQLite3Statement statement =
      GetThreadDB()->CompileStatement(L"DELETE FROM DeviceAntiPassbackSetting WHERE DeviceID = ?;");
  statement.BindInt(1, deviceID);
  statement.ExecuteDML();
}

DeviceAntiPassbackInfo CAntiPassbackSetting::GetAntiPassbackSettingByDevice(int deviceID) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(
      L"SELECT ID, SensorType, AccessMode FROM DeviceAntiPassbackSetting WHERE DeviceID = ?;");
  statement.BindInt(1, deviceID);
  DeviceAntiPassbackInfo info;
  // Set from the argument, so a device without declarations still comes back with its ID and an
  // empty Settings list.
  info.DeviceID = deviceID;
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    AntiPassbackSettingInfo setting;
    setting.ID = FieldInt(query, 0);
    setting.SensorType = FieldText(query, 1);
    setting.AccessMode = FieldInt(query, 2);
    info.Settings.push_back(setting);
  }
  return info;
}

std::list<AntiPassbackListInfo> CAntiPassbackSetting::GetAntiPassbackList(int offset, int count, CString search) {
  const CString limit = LimitClause(offset, count);
  // The join with Devices drops declarations whose device has no row there. The order of the
  // selected columns must match the field numbers read below.
  CppSQLite3Statement statement = CompileLines(
      L"SELECT Anti.DeviceID, Devices.LocationName, Devices.IP, Devices.MAC, Anti.Entry, Anti.Exit FROM "
      L"DeviceAntipassback Anti, Devices WHERE Devices.ID = Anti.DeviceID",
      search, limit);
  std::list<AntiPassbackListInfo> lines;
  for (CppSQLite3StatementQuery query = statement.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    AntiPassbackListInfo line;
    line.DeviceID = FieldInt(query, 0);
    line.LocationName = FieldText(query, 1);
    line.IP = FieldText(query, 2);
    line.MAC = FieldText(query, 3);
    line.Entry = FieldText(query, 4);
    line.Exit = FieldText(query, 5);
    lines.push_back(line);
  }
  return lines;
}

int CAntiPassbackSetting::GetAntiPassbackCount(CString search) {
  // Counts lines, that is devices, not single reader declarations: a device with two entry readers
  // and one exit reader adds 1.
  CppSQLite3Statement statement = CompileLines(
      L"SELECT COUNT(1) FROM DeviceAntipassback Anti, Devices WHERE Devices.ID = Anti.DeviceID", search, CString());
  return orvo::store::QueryCount(statement);
}

void CAntiPassbackSetting::Begin() { DbBegin(); }

bool CAntiPassbackSetting::Commit() { return DbCommit(); }

void CAntiPassbackSetting::Rollback() { DbRollback(); }

CAntiPassbackManager* CAntiPassbackManager::CreateInstance() {
  static CAntiPassbackManager* instance = new CAntiPassbackManager();
  return instance;
}

CAntiPassbackManager* CAntiPassbackManager::GetInstance() { return CreateInstance(); }

bool CAntiPassbackManager::SaveAntiPassbackSettings(std::list<DeviceAntiPassbackInfo> devices) {
  // One failing device undoes the devices before it in the list as well.
  return RunInTransaction([&] {
    for (const DeviceAntiPassbackInfo& device : devices) ReplaceDeviceSettings(device);
  });
}

bool CAntiPassbackManager::SaveAntiPassbackSetting(const DeviceAntiPassbackInfo* device) {
  if (device == nullptr) return false;
  return RunInTransaction([&] { ReplaceDeviceSettings(*device); });
}

void CAntiPassbackManager::DeleteAntiPassbackSetting(int deviceID) {
  // Opens no transaction itself, so that it can run inside the one of
  // DeleteAntiPassbackSettingByVector or another caller. Called alone, the delete and the flag are
  // separate steps.
  CAntiPassbackSetting::GetInstance()->DeleteAntiPassbackSettingByDevice(deviceID);
  CDeviceManager::GetInstance()->SetDeviceFlag(deviceID, 1);
}

bool CAntiPassbackManager::DeleteAntiPassbackSettingByVector(const std::list<int>* deviceIDs) {
  // Unlike the save methods, this lets the error through, so the true below is reached only after
  // success. A null list counts as nothing to delete and also gives true.
  RunInTransactionOrThrow([&] {
    if (deviceIDs == nullptr) return;
    for (int id : *deviceIDs) DeleteAntiPassbackSetting(id);
  });
  return true;
}

DeviceAntiPassbackInfo CAntiPassbackManager::GetAntiPassbackSettingByDevice(int deviceID) {
  return CAntiPassbackSetting::GetInstance()->GetAntiPassbackSettingByDevice(deviceID);
}

std::list<AntiPassbackListInfo> CAntiPassbackManager::GetAntiPassbackList(int offset, int count, CString search) {
  return CAntiPassbackSetting::GetInstance()->GetAntiPassbackList(offset, count, search);
}

int CAntiPassbackManager::GetAntiPassbackCount(CString search) {
  return CAntiPassbackSetting::GetInstance()->GetAntiPassbackCount(search);
}
