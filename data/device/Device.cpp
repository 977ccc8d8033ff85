/*
 * Reads and writes the Devices table and the rows that hang on it (relays, input status, group
 * links) through the calling thread's SQLite connection. Reads build their SQL from a few shared
 * filters, bind the search texts, and turn rows into DeviceInfo or DoorDeviceInfo by column
 * position, each reader filling just the columns of its set. Some reads return a linked list that
 * the caller must release with FreeDeviceList, others return vectors. Failure handling differs:
 * some methods catch the database exception and return null, an empty list or -1, others let it
 * pass to the caller. Methods that write several rows open no transaction themselves, so a caller
 * that needs all or nothing brackets them with Begin and Commit or Rollback.
 */
#include "data/device/Device.h"

#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"

namespace {

// Table names are formatted into the SQL text, because SQLite placeholders can stand for values
// but not for tables or columns.
const wchar_t kDevices[] = L"Devices";
const wchar_t kDeviceRelay[] = L"DeviceRelay";
const wchar_t kDeviceInputStatus[] = L"DeviceInputStatus";

// The searched columns of the device pages and counts, four placeholders.
const wchar_t kSearchClause[] = L"((IP like ? ESCAPE '\\') OR (Mac like ? ESCAPE '\\') OR (LocationName like ? ESCAPE '\\') OR (Firmware like ? ESCAPE '\\'))";

// The columns a caller may sort the device pages by.
CString DeviceOrder(const CString& column, bool ascending) {
  // A column name cannot be bound like a value, so the permitted names are listed here. The
  // callers' SQL ends in "ORDER BY" without a blank, so the returned clause has to begin with one.
  return OrderClause(column, ascending,
                     {L"ID", L"DeviceType", L"State", L"IP", L"Mac", L"NodeappVersion", L"LocationName", L"Firmware",
                      L"LastConnection", L"Port", L"DataType", L"Model", L"AttendanceFlag", L"AttendanceLocation",
                      L"Flag"});
}

// Column sets of the row readers (positions in Devices).
const std::initializer_list<int> kSetA = {0, 1, 2, 5, 12, 3, 4, 6, 7, 8, 9, 10, 13};
// Compared with the first set, this one leaves out NodeappVersion, DataType, LastConnection and
// the two MD5 texts.
const std::initializer_list<int> kSetB = {0, 1, 2, 3, 4, 6, 7, 13};
// Has no State column, so devices read with this set do not carry their state.
const std::initializer_list<int> kSetC = {0, 1, 3, 4, 6, 7, 13};
// Carries AttendanceLocation in place of Model; rows read with it must not go to LogModelState,
// which would take each of them for a device without a model.
const std::initializer_list<int> kSetD = {0, 1, 2, 5, 12, 3, 4, 6, 7, 8, 9, 10, 15};
// The same columns as the set above without AttendanceLocation; Model is missing here too.
const std::initializer_list<int> kSetE = {0, 1, 2, 5, 12, 3, 4, 6, 7, 8, 9, 10};
// ID, LocationName, AttendanceLocation and Mac: what a page of attendance points needs.
const std::initializer_list<int> kSetPointList = {0, 6, 15, 4};
// As the point list, with AttendanceFlag added so that a caller can tell which devices are already
// points.
const std::initializer_list<int> kSetPointDevices = {0, 14, 4, 6, 15};

// Works for both query types, the plain one and the one from a bound statement. The numbers are
// positions in a "select *" row, so a column inserted in the middle of Devices would shift every
// later case. Fields outside the given set keep the value that DeviceInfo{} gives them, which a
// caller cannot tell from a stored empty value.
template <typename Query>
DeviceInfo ReadDevice(Query& query, std::initializer_list<int> columns) {
  DeviceInfo d{};
  for (int column : columns) {
    switch (column) {
      case 0: d.ID = RowInt(query, 0); break;
      case 1: d.DeviceType = RowInt(query, 1); break;
      case 2: d.State = RowInt(query, 2); break;
      case 3: RowCopy(d.IP, query, 3); break;
      case 4: RowCopy(d.Mac, query, 4); break;
      case 5: d.NodeappVersion = RowInt(query, 5); break;
      case 6: RowCopy(d.LocationName, query, 6); break;
      case 7: RowCopy(d.Firmware, query, 7); break;
      case 8: RowCopy(d.LastConnection, query, 8); break;
      case 9: RowCopy(d.ACMetaMD5, query, 9); break;
      case 10: RowCopy(d.ACInfoMD5, query, 10); break;
      case 12: d.DataType = RowInt(query, 12); break;
      case 13: RowCopy(d.Model, query, 13); break;
      case 14: d.AttendanceFlag = RowInt(query, 14); break;
      case 15: RowCopy(d.AttendanceLocation, query, 15); break;
      default: break;
    }
  }
  return d;
}

// The query already stands on its first row, so the end is tested before reading; a result without
// rows gives an empty vector.
template <typename Query>
std::vector<DeviceInfo> ReadDevices(Query& query, std::initializer_list<int> columns) {
  std::vector<DeviceInfo> rows;
  while (!query.IsEof()) {
    rows.push_back(ReadDevice(query, columns));
    query.NextRow();
  }
  return rows;
}

// For statements whose only variable parts are numbers formatted into the text; a caller's text
// belongs in a bound statement instead. Database exceptions pass through to the caller.
std::vector<DeviceInfo> QueryDevices(const CString& sql, std::initializer_list<int> columns) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.GetString());
  return ReadDevices(query, columns);
}

int QueryCount(const CString& sql) {
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.GetString());
  return QueryFirstInt(query);
}

// Compiles a statement, lets `bind` fill its placeholders and runs it once;
// returns the rows it changed.
template <typename Bind>
int RunBound(const CString& sql, Bind&& bind) {
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  // Placeholders are numbered from 1 in the order of the question marks in the SQL.
  bind(stmt);
  return stmt.ExecuteDML();
}

// The count of a statement with bound texts.
template <typename Bind>
int CountBound(const CString& sql, Bind&& bind) {
  // Nothing is caught here, so a failing count reaches the caller as an exception and is not
  // mistaken for 0.
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  bind(stmt);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  return query.IsEof() ? 0 : RowInt(query, 0);
}

// A write that must change at least one row: 0, or -1 when it changed none
// or failed.
template <typename Bind>
int WriteAtLeastOne(const CString& sql, Bind&& bind) {
  try {
    // SQLite counts the rows an UPDATE matches even when the new value equals the old one. Setting
    // a flag that is already set therefore gives 0, while an unknown MAC changes no row and gives
    // -1.
    return RunBound(sql, std::forward<Bind>(bind)) < 1 ? -1 : 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Gives the same pattern to placeholders 1 to `placeholders`, so the search marks must come first
// in the statement and their number must match the clause: 4 for kSearchClause, 3 or 2 for the
// shorter ones.
void BindSearch(CppSQLite3Statement& stmt, const CString& search, int placeholders) {
  const CString pattern = LikePattern(search);
  for (int i = 1; i <= placeholders; ++i) stmt.BindText(i, pattern);
}

// The page of devices shared by the device and door pages.
CppSQLite3Statement CompilePageQuery(int offset, int count, const CString& search, int state,
                                     const CString& orderColumn, bool ascending) {
  // State 2 means devices of any state, so four shapes arise from search or no search and state or
  // no state. With an empty search and state 1 the text becomes "select * from Devices where
  // State=1 ORDER BY", then the order and the page limits follow.
  CString sql;
  if (!search.IsEmpty() && state == 2) {
    sql.Format(L"select * from %s where %s ORDER BY", kDevices, kSearchClause);
  } else if (!search.IsEmpty()) {
    // The outer parentheses of kSearchClause matter here: AND binds tighter than OR, so without
    // them the state would restrict just the Firmware match.
    sql.Format(L"select * from %s where %s %s ORDER BY", kDevices, kSearchClause,
               Sql(L" AND (State=%d)", state).GetString());
  } else if (state == 2) {
    sql.Format(L"select * from %s ORDER BY", kDevices);
  } else {
    sql.Format(L"select * from %s where State=%d ORDER BY", kDevices, state);
  }
  sql += DeviceOrder(orderColumn, ascending);
  sql += LimitClause(offset, count);
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  // The placeholders exist only when the search clause was added; binding without them would
  // address parameters the statement does not have.
  if (!search.IsEmpty()) BindSearch(stmt, search, 4);
  return stmt;
}

// Appends at the tail, so the list keeps the order of the query without being walked. Head and
// tail must both start as null. The node is a heap copy that belongs to the list.
DeviceInfo* AppendNode(DeviceInfo*& head, DeviceInfo*& tail, const DeviceInfo& row) {
  DeviceInfo* node = new DeviceInfo(row);
  node->Next = nullptr;
  if (tail) {
    tail->Next = node;
  } else {
    head = node;
  }
  tail = node;
  return node;
}

// Leaves InputStatus alone; GetDoorDeviceList fills it afterwards, GetDevicesByIDs does not.
template <typename Query>
DoorDeviceInfo ReadDoorDevice(Query& query) {
  DoorDeviceInfo door;
  door.ID = RowInt(query, 0);
  door.State = RowInt(query, 2);
  door.IP = RowText(query, 3);
  door.Mac = RowText(query, 4);
  door.LocationName = RowText(query, 6);
  // Runs a second query on the thread's connection while the caller's query is still open, which
  // SQLite allows. It costs one extra query per device.
  door.Relays = CDevice::GetInstance()->GetDeviceRelays(door.ID);
  return door;
}

// The readers that log devices without a model log each device's state once
// when it changes, not at every read: the pages read their rows again every
// few seconds. Remembered per reader and device ID for the whole run.
class CModelStateLog {
 public:
  static CModelStateLog& Instance() {
    static CModelStateLog log;
    return log;
  }
  // True when the device's state differs from the one last met by this
  // reader; a device first met with a model counts as unchanged.
  bool Changed(const wchar_t* reader, int id, bool withoutModel) {
    // Lookup and update happen under one lock, so two threads reading the same device cannot both
    // report the same change.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto key = std::make_pair(std::wstring(reader), id);
    const auto it = m_withoutModel.find(key);
    // An unknown key counts as "had a model". A device first met without one gives false against
    // true, is stored and reported; the next read gives true against true and stays silent; once a
    // model appears, it is reported again.
    const bool before = it != m_withoutModel.end() && it->second;
    if (before == withoutModel) return false;
    m_withoutModel[key] = withoutModel;
    return true;
  }

 private:
  // Guards m_withoutModel, which readers on several threads share.
  std::mutex m_mutex;
  // The reader's name is part of the key, so GetExistDevices and GetDeviceList each report a
  // change once in their own name.
  std::map<std::pair<std::wstring, int>, bool> m_withoutModel;
};

// Logs the row's model state when it changed for this reader: an error for
// a device without a model (with the MAC when the reader's line names it),
// an information line once it has one again.
void LogModelState(const wchar_t* reader, const DeviceInfo& row, bool withMac) {
  const bool withoutModel = wcslen(row.Model) < 1;
  // Changed also records the new state, so it must be asked just once per row; a second call would
  // answer false.
  if (!CModelStateLog::Instance().Changed(reader, row.ID, withoutModel)) return;
  if (!withoutModel) {
    GetLogger()->Info(L"%s: device %s has the model %s.", reader, row.Mac, row.Model);
  } else if (withMac) {
    GetLogger()->Error(L"%s: Invailed device %s.", reader, row.Mac);
  } else {
    GetLogger()->Error(L"%s: Invailed device.", reader);
  }
}

// The table must have a DeviceID column. An exception ends the loop with the earlier devices
// already deleted, which only a surrounding transaction can undo.
void DeleteByDeviceIds(const wchar_t* table, const std::vector<int>& deviceIds) {
  for (int id : deviceIds) GetThreadDB()->ExecuteDML(Sql(L"delete from %s where DeviceID=%d", table, id).GetString());
}

}  // namespace

CDevice* CDevice::CreateInstance() {
  // Created on the first call and not deleted here, so the pointer can be kept.
  static CDevice* instance = new CDevice();
  return instance;
}

CDevice* CDevice::GetInstance() { return CreateInstance(); }

// ---------------------------------------------------------------------------
// Lists and reads

DeviceInfo* CDevice::GetExistDevices(int offset, int count, CString search, int state, CString orderColumn,
                                     bool ascending) {
  // Declared outside the try block so that the handler can release the nodes built before a
  // failure.
  DeviceInfo* head = nullptr;
  DeviceInfo* tail = nullptr;
  try {
    CppSQLite3Statement stmt = CompilePageQuery(offset, count, search, state, orderColumn, ascending);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    while (!query.IsEof()) {
      const DeviceInfo* node = AppendNode(head, tail, ReadDevice(query, kSetA));
      // Works because kSetA includes Model; the check runs on each row as it is appended.
      LogModelState(L"CDevice::GetExistDevices", *node, false);
      query.NextRow();
    }
    // Null for a page without devices, the same value as after a failure. Otherwise the caller
    // owns the list and releases it with FreeDeviceList.
    return head;
  } catch (const CppSQLite3Exception&) {
    FreeDeviceList(head);
    return nullptr;
  }
}

namespace {
// The filter of the device list: a text over location, MAC, IP and model,
// and one model left out; BindDeviceListFilter binds what it holds.
CString DeviceListFilter(const CString& search, const CString& excludedModel) {
  // The condition that always holds lets each optional part start with AND, whichever of them is
  // present.
  CString where(L" WHERE 1 = 1");
  if (!search.IsEmpty()) where += L" AND ((LocationName like ? ESCAPE '\\') OR (Mac like ? ESCAPE '\\') OR (IP like ? ESCAPE '\\') OR (Model like ? ESCAPE '\\'))";
  // IS NOT keeps devices whose Model is NULL; with <> the comparison would yield NULL and drop
  // them.
  if (!excludedModel.IsEmpty()) where += L" AND (Model IS NOT ?)";
  return where;
}
void BindDeviceListFilter(CppSQLite3Statement& stmt, const CString& search, const CString& excludedModel) {
  // The marks depend on which filters are set: with a search the four texts take 1 to 4 and the
  // model takes 5, without one the model takes 1. The tests must stay the same as in
  // DeviceListFilter.
  int next = 1;
  if (!search.IsEmpty()) {
    BindSearch(stmt, search, 4);
    next = 5;
  }
  if (!excludedModel.IsEmpty()) stmt.BindText(next, excludedModel);
}
}  // namespace

std::vector<DeviceInfo> CDevice::GetDeviceList(int offset, int count, CString search, CString excludedModel) {
  try {
    CString sql = Sql(L"SELECT * FROM %s", kDevices) + DeviceListFilter(search, excludedModel);
    // A fixed order is needed for paging; without it a device could show up on two pages or on
    // none.
    sql += L" ORDER BY ID ASC";
    sql += LimitClause(offset, count);
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
    BindDeviceListFilter(stmt, search, excludedModel);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    std::vector<DeviceInfo> rows = ReadDevices(query, kSetA);
    for (const DeviceInfo& row : rows) LogModelState(L"CDevice::GetDeviceList", row, true);
    return rows;
  } catch (const CppSQLite3Exception&) {
    // A failed read looks like an empty page to the caller.
    return {};
  }
}

int CDevice::GetDeviceListCount(CString search, CString excludedModel) {
  // Shares filter and binding with GetDeviceList, so the total fits its pages. Unlike the list, it
  // lets a database exception through.
  const CString sql = Sql(L"SELECT count(*) FROM %s", kDevices) + DeviceListFilter(search, excludedModel);
  return CountBound(sql, [&](CppSQLite3Statement& stmt) { BindDeviceListFilter(stmt, search, excludedModel); });
}

std::vector<DeviceInfo> CDevice::GetDevInfoByDataType(int dataType, CString search, int state, CString orderColumn,
                                                      bool ascending) {
  // Devices with DataType 0 are returned along with the requested type. For type 3 and state 1
  // without a search the condition reads "State=1 AND (DataType=3 OR DataType=0)"; state 2 drops
  // the state part.
  CString sql;
  if (!search.IsEmpty()) {
    const CString typeClause = state == 2
                                   ? Sql(L" AND (DataType=%d OR DataType=0)", dataType)
                                   : Sql(L" AND (State=%d) AND (DataType=%d OR DataType=0)", state, dataType);
    sql.Format(L"select * from %s where %s %s ORDER BY", kDevices, kSearchClause, typeClause.GetString());
  } else if (state == 2) {
    sql.Format(L"select * from %s where (DataType=%d OR DataType=0) ORDER BY", kDevices, dataType);
  } else {
    sql.Format(L"select * from %s where State=%d AND (DataType=%d OR DataType=0) ORDER BY", kDevices, state,
               dataType);
  }
  sql += DeviceOrder(orderColumn, ascending);
  // The text is logged before binding, so it shows question marks in place of the search.
  GetLogger()->Info(L"%s:Get SQL:%s", L"CDevice::GetDevInfoByDataType", sql.GetString());
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  if (!search.IsEmpty()) BindSearch(stmt, search, 4);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  return ReadDevices(query, kSetC);
}

// Returns the IDs as texts, not numbers; state 2 stands for all devices.
std::vector<CString> CDevice::GetDeviceIDList(int state) {
  const CString sql = state == 2 ? Sql(L"select * from %s", kDevices)
                                 : Sql(L"select * from %s %s", kDevices, Sql(L" where (State=%d)", state).GetString());
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(sql.GetString());
  std::vector<CString> ids;
  while (!query.IsEof()) {
    ids.push_back(RowText(query, 0));
    query.NextRow();
  }
  return ids;
}

std::vector<DeviceInfo> CDevice::GetDevicesByFlag(int flag) {
  return QueryDevices(Sql(L"select * from %s where Flag=%d", kDevices, flag), kSetB);
}

// The same condition as GetDevicesByFlag, so the count matches that list.
int CDevice::GetDeviceCountByFlag(int flag) {
  return QueryCount(Sql(L"SELECT count(*) FROM %s where Flag=%d", kDevices, flag));
}

int CDevice::GetDeviceCount(CString search, int state) {
  CString sql = Sql(L"SELECT count(*) FROM %s", kDevices);
  if (!search.IsEmpty()) sql += Sql(L" WHERE %s", kSearchClause);
  // The state opens the WHERE when there is no search and continues it otherwise. The result is
  // the filter of CompilePageQuery, so the count fits the device and door pages; state 2 adds
  // nothing.
  if (state != 2) sql += Sql(search.IsEmpty() ? L" WHERE State=%d" : L" AND State=%d", state);
  return CountBound(sql, [&](CppSQLite3Statement& stmt) {
    if (!search.IsEmpty()) BindSearch(stmt, search, 4);
  });
}

namespace {
// Selects devices without any row in DeviceAntiPassbackSetting. It relies on DeviceID not being
// NULL there: a single NULL in the subquery would keep NOT IN from being true for any device.
constexpr const wchar_t kWithoutAntiPassback[] =
    L"FROM Devices WHERE ID NOT IN (SELECT DeviceID FROM DeviceAntiPassbackSetting GROUP BY DeviceID)";
// Three marks, without Firmware, so this clause goes with BindSearch(..., 3) and cannot be swapped
// for kSearchClause alone.
constexpr const wchar_t kWithoutAntiPassbackSearch[] =
    L" AND ((IP like ? ESCAPE '\\') OR (Mac like ? ESCAPE '\\') OR (LocationName like ? ESCAPE '\\'))";
}  // namespace

std::vector<DeviceInfo> CDevice::GetDevicesWithoutAntiPassback(int offset, int count, CString search) {
  try {
    CString sql = CString(L"SELECT * ") + kWithoutAntiPassback;
    if (!search.IsEmpty()) sql += kWithoutAntiPassbackSearch;
    // Highest ID first, the opposite of GetDeviceList.
    sql += L" ORDER BY ID DESC";
    sql += LimitClause(offset, count);
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
    if (!search.IsEmpty()) BindSearch(stmt, search, 3);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    return ReadDevices(query, kSetA);
  } catch (const CppSQLite3Exception&) {
    return {};
  }
}

int CDevice::GetDevicesWithoutAntiPassbackCount(CString search) {
  // The same three columns as the list, so that a page and its count agree.
  CString sql = CString(L"SELECT COUNT(*) ") + kWithoutAntiPassback;
  if (!search.IsEmpty()) sql += kWithoutAntiPassbackSearch;
  return CountBound(sql, [&](CppSQLite3Statement& stmt) {
    if (!search.IsEmpty()) BindSearch(stmt, search, 3);
  });
}

// Returns the device as a list, so even a single node is released with FreeDeviceList. Null means
// either no such ID or a failed read.
DeviceInfo* CDevice::GetDeviceByID(int deviceId) {
  DeviceInfo* head = nullptr;
  DeviceInfo* tail = nullptr;
  try {
    CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select *from %s where ID=%d", kDevices, deviceId));
    while (!query.IsEof()) {
      AppendNode(head, tail, ReadDevice(query, kSetD));
      query.NextRow();
    }
    return head;
  } catch (const CppSQLite3Exception&) {
    FreeDeviceList(head);
    return nullptr;
  }
}

// The vector counterpart of GetDeviceByID: nothing to release, empty for an unknown ID, and a
// database exception goes to the caller.
std::vector<DeviceInfo> CDevice::GetDeviceInfoByID(int deviceId) {
  return QueryDevices(Sql(L"select * from %s where ID=%d", kDevices, deviceId), kSetE);
}

// Expects the head of a list whose nodes came from new, as AppendNode makes them; null is
// accepted.
int CDevice::FreeDeviceList(DeviceInfo* head) {
  while (head) {
    // Read before the delete, because the node's memory is gone afterwards.
    DeviceInfo* next = head->Next;
    delete head;
    head = next;
  }
  return 0;
}

// Answers whether the MAC is known, as 1 or 0, and not how many rows have it. An empty MAC gives 0
// without a query.
int CDevice::GetDeviceCountByMac(CString mac) {
  if (mac.IsEmpty()) return 0;
  const int count = CountBound(Sql(L"select count(*) from %s where Mac=?", kDevices),
                               [&](CppSQLite3Statement& stmt) { stmt.BindText(1, mac); });
  return count > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Writes

int CDevice::InsertDeviceList(DeviceInfo* head) {
  if (!head) return -1;
  try {
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(
        Sql(L"insert into %s(IP, Mac, LocationName, Firmware, State) values(?, ?, ?, ?, ?)", kDevices));
    // One compiled statement serves all nodes; all five values are bound again each time, so
    // nothing carries over from the node before.
    for (const DeviceInfo* node = head; node; node = node->Next) {
      stmt.BindText(1, node->IP);
      stmt.BindText(2, node->Mac);
      stmt.BindText(3, node->LocationName);
      stmt.BindText(4, node->Firmware);
      stmt.BindInt(5, node->State);
      if (stmt.ExecuteDML() < 1) return -1;
    }
    // The row ID of the last node only; for a list of three, the first two IDs are not reported.
    // It must come from the connection that did the insert, as SQLite keeps this value per
    // connection.
    return static_cast<int>(db->LastInsertRowId());
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Unlike InsertDeviceList, it does not write State, which is left to the table, and it returns 0
// instead of a row ID. After -1 the devices handled before the failure already have their IDs set.
int CDevice::InsertDevices(std::vector<DeviceInfo>& devices) {
  if (devices.empty()) return -1;
  try {
    auto db = GetThreadDB();
    CppSQLite3Statement stmt =
        db->CompileStatement(Sql(L"insert into %s(IP, Mac, LocationName, Firmware) values(?, ?, ?, ?)", kDevices));
    for (DeviceInfo& device : devices) {
      stmt.BindText(1, device.IP);
      stmt.BindText(2, device.Mac);
      stmt.BindText(3, device.LocationName);
      stmt.BindText(4, device.Firmware);
      if (stmt.ExecuteDML() < 1) return -1;
      // Read right after its own insert, since the next insert on this connection replaces the
      // value.
      device.ID = static_cast<int>(db->LastInsertRowId());
    }
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

// Finds the row by ID, so the MAC itself can be changed here. A null info returns 0 without
// writing.
int CDevice::UpdateDeviceLocation(DeviceInfo* info) {
  if (!info) return 0;
  return WriteAtLeastOne(Sql(L"update %s set LocationName=?, Mac=? where ID=?", kDevices),
                         [&](CppSQLite3Statement& stmt) {
                           stmt.BindText(1, info->LocationName);
                           stmt.BindText(2, info->Mac);
                           stmt.BindInt(3, info->ID);
                         });
}

int CDevice::SetDeviceDataType(int dataType, CString mac) {
  if (mac.IsEmpty()) return -1;
  return WriteAtLeastOne(Sql(L"update %s set DataType=%d where Mac=?", kDevices, dataType),
                         [&](CppSQLite3Statement& stmt) { stmt.BindText(1, mac); });
}

// Removes the Devices rows alone; DeleteDeviceRows also clears the tables that refer to them.
int CDevice::DeleteDevicesByVector(std::vector<int> deviceIds) {
  for (int id : deviceIds) GetThreadDB()->ExecuteDML(Sql(L"delete from %s where ID=%d", kDevices, id).GetString());
  return 0;
}

// Clears the dependent rows first and the devices last, so that no step leaves a row pointing to a
// deleted device. The five deletes are separate statements, and the caller's transaction holds
// them together.
void CDevice::DeleteDeviceRows(const std::vector<int>& deviceIds) {
  DeleteByDeviceIds(L"DeviceAntiPassbackSetting", deviceIds);
  DeleteByDeviceIds(kDeviceRelay, deviceIds);
  DeleteByDeviceIds(kDeviceInputStatus, deviceIds);
  DeleteByDeviceIds(L"DeviceAuthority", deviceIds);
  DeleteDevicesByVector(deviceIds);
}

// ---------------------------------------------------------------------------
// Synchronisation marks

int CDevice::SetDeviceFlag(unsigned deviceId, unsigned flag) {
  // Returns 0 even when no device has this ID; only a database error gives -1. SetDeviceFlagByMac,
  // by contrast, reports an unknown MAC as -1.
  try {
    GetThreadDB()->ExecuteDML(Sql(L"UPDATE %s SET Flag=%u WHERE ID=%u", kDevices, flag, deviceId).GetString());
    return 0;
  } catch (const CppSQLite3Exception&) {
    return -1;
  }
}

int CDevice::SetDeviceFlagByMac(CString mac, int flag) {
  return WriteAtLeastOne(Sql(L"update %s set Flag=%d where Mac=?", kDevices, flag),
                         [&](CppSQLite3Statement& stmt) { stmt.BindText(1, mac); });
}

// Finds the devices through the group's DeviceAuthority rows, so when a group is being removed
// this has to run before those rows are deleted.
int CDevice::SetDeviceFlagByAuthority(int authorityId) {
  GetThreadDB()->ExecuteDML(
      Sql(L"UPDATE %s SET Flag=1 WHERE Devices.ID IN (SELECT DeviceID FROM DeviceAuthority WHERE AuthorityID=%d);",
          kDevices, authorityId)
          .GetString());
  return 0;
}

// Goes from the schedule to its groups and on to their devices, so the AuthoritySchedule links
// must still exist. The WHERE on AuthS drops groups without the schedule, which makes the LEFT
// JOIN act as an inner one.
int CDevice::SetDeviceFlagBySchedule(int scheduleId) {
  GetThreadDB()->ExecuteDML(
      Sql(L"UPDATE %s SET Flag=1 WHERE Devices.ID IN (SELECT devA.DeviceID FROM DeviceAuthority devA LEFT JOIN "
          L"AuthoritySchedule AuthS \t\t\t\t\t ON devA.AuthorityID = AuthS.AuthorityID WHERE AuthS.ScheduleID=%d);",
          kDevices, scheduleId)
          .GetString());
  return 0;
}

// ---------------------------------------------------------------------------
// Door devices, relays and input status

std::vector<DoorDeviceInfo> CDevice::GetDoorDeviceList(int offset, int count, CString search, int state,
                                                       CString orderColumn, bool ascending) {
  // The same page query as GetExistDevices, so equal arguments select the same devices; here a
  // database exception goes to the caller.
  CppSQLite3Statement stmt = CompilePageQuery(offset, count, search, state, orderColumn, ascending);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  std::vector<DoorDeviceInfo> doors;
  while (!query.IsEof()) {
    DoorDeviceInfo door = ReadDoorDevice(query);
    door.InputStatus = GetDeviceInputStatus(door.ID);
    doors.push_back(door);
    query.NextRow();
  }
  return doors;
}

// Keeps the order of the given IDs: an ID listed twice gives two entries, an unknown one gives
// none.
std::vector<DoorDeviceInfo> CDevice::GetDevicesByIDs(std::vector<int> deviceIds) {
  std::vector<DoorDeviceInfo> doors;
  for (int id : deviceIds) {
    CppSQLite3Query query = GetThreadDB()->ExecuteQuery(Sql(L"select * from %s where ID=%d", kDevices, id));
    if (!query.IsEof()) doors.push_back(ReadDoorDevice(query));
  }
  return doors;
}

// Adds rows without removing the device's existing ones; to replace a set, call
// DeleteDeviceRelayByVector first.
int CDevice::InsertDeviceRelays(std::vector<DeviceRelayInfo> relays, int deviceId) {
  if (deviceId < 1) return -1;
  if (relays.empty()) return 0;
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(
      Sql(L"INSERT INTO %s (DeviceID, RelayType, RelayName) values (?, ?, ?);", kDeviceRelay));
  for (const DeviceRelayInfo& relay : relays) {
    stmt.BindInt(1, deviceId);
    stmt.BindText(2, relay.RelayType);
    stmt.BindText(3, relay.RelayName);
    stmt.ExecuteDML();
  }
  return 0;
}

std::vector<DeviceRelayInfo> CDevice::GetDeviceRelays(int deviceId) {
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM %s WHERE DeviceID=%d;", kDeviceRelay, deviceId));
  std::vector<DeviceRelayInfo> relays;
  while (!query.IsEof()) {
    // Fills the struct by position, so the order of the two texts must follow the members of
    // DeviceRelayInfo.
    relays.push_back({RowText(query, 2), RowText(query, 3)});
    query.NextRow();
  }
  return relays;
}

// An empty list gives -1 here and in DeleteDeviceInputStatusByVector, while DeleteDevicesByVector
// answers 0 to it.
int CDevice::DeleteDeviceRelayByVector(std::vector<int> deviceIds) {
  if (deviceIds.empty()) return -1;
  DeleteByDeviceIds(kDeviceRelay, deviceIds);
  return 0;
}

int CDevice::DeleteDeviceInputStatusByVector(std::vector<int> deviceIds) {
  if (deviceIds.empty()) return -1;
  DeleteByDeviceIds(kDeviceInputStatus, deviceIds);
  return 0;
}

CString CDevice::GetDeviceInputStatus(int deviceId) {
  if (deviceId <= 0) return CString();
  CppSQLite3Query query =
      GetThreadDB()->ExecuteQuery(Sql(L"SELECT * FROM %s WHERE DeviceID=%d;", kDeviceInputStatus, deviceId));
  CString status;
  // With several rows for the device the last one read wins; without any the status stays empty.
  while (!query.IsEof()) {
    status = RowText(query, 2);
    query.NextRow();
  }
  return status;
}

std::vector<int> CDevice::GetUserIDsOfDevice(int deviceId) {
  if (deviceId <= 0) return {};
  // Follows the groups shared by persons and the device. The grouping lists a person once, even
  // when two of their groups both hold the device, and the join with User drops links to persons
  // who no longer exist.
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(
      Sql(L"select Us.ID from UserAuthority Usa join DeviceAuthority DA on Usa.AuthorityID = DA.AuthorityID join "
          L"User Us On Usa.UserID = Us.ID where DA.DeviceID = %d group by Us.ID;",
          deviceId));
  std::vector<int> ids;
  while (!query.IsEof()) {
    ids.push_back(RowInt(query, 0));
    query.NextRow();
  }
  return ids;
}

// ---------------------------------------------------------------------------
// Attendance points

std::vector<DeviceInfo> CDevice::GetAttendancePointList(int flag, int offset, int count, CString search) {
  // The search marks are part of the text in every case, so both are bound even for an empty
  // search. A device whose two location columns are both NULL matches no pattern.
  CString sql = Sql(
      L"select * FROM %s WHERE ((LocationName like ? ESCAPE '\\') OR (AttendanceLocation like ? ESCAPE '\\')) AND AttendanceFlag=%d",
      kDevices, flag);
  sql += L" order by ID DESC";
  sql += LimitClause(offset, count);
  CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql.GetString());
  BindSearch(stmt, search, 2);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  return ReadDevices(query, kSetPointList);
}

// Repeats the condition of GetAttendancePointList; change both together or the total no longer
// fits the pages.
int CDevice::GetAttendancePointCount(int flag, CString search) {
  return CountBound(
      Sql(L"select count(*) From %s WHERE ((LocationName like ? ESCAPE '\\') OR (AttendanceLocation like ? ESCAPE '\\')) AND "
          L"AttendanceFlag=%d",
          kDevices, flag),
      [&](CppSQLite3Statement& stmt) { BindSearch(stmt, search, 2); });
}

// 1 when some device uses exactly this location name, otherwise 0, however many there are.
int CDevice::GetAttendanceLocationCount(CString name) {
  const int count = CountBound(Sql(L"select count(*) From %s WHERE AttendanceLocation=?", kDevices),
                               [&](CppSQLite3Statement& stmt) { stmt.BindText(1, name); });
  return count > 0 ? 1 : 0;
}

// Selection 2 returns all devices and 0 those that are not attendance points; other values give an
// empty list without a query.
std::vector<DeviceInfo> CDevice::GetAttendanceDevices(int selection) {
  if (selection == 2) return QueryDevices(Sql(L"select * from %s", kDevices), kSetPointDevices);
  if (selection == 0) return QueryDevices(Sql(L"select * from %s WHERE AttendanceFlag=0", kDevices), kSetPointDevices);
  return {};
}

// An empty MAC returns 0 without a write; an unknown one gives -1.
int CDevice::SetAttendanceFlagByMac(CString mac, int flag) {
  if (mac.IsEmpty()) return 0;
  return WriteAtLeastOne(Sql(L"update %s set AttendanceFlag=%d WHERE Mac=?", kDevices, flag),
                         [&](CppSQLite3Statement& stmt) { stmt.BindText(1, mac); });
}

// Differs from UpdateAttendancePoint only for null, which gives 0 here and -1 there.
int CDevice::SetAttendancePoint(DeviceInfo* info) {
  if (!info) return 0;
  return UpdateAttendancePoint(info);
}

int CDevice::UpdateAttendancePoint(DeviceInfo* info) {
  if (!info) return -1;
  // The flag is a number and goes into the text; the location and the MAC are bound as 1 and 2.
  // The row is found by MAC, so info->ID plays no part.
  return WriteAtLeastOne(Sql(L"update %s set AttendanceFlag=%d, AttendanceLocation=? WHERE Mac=?", kDevices,
                             info->AttendanceFlag),
                         [&](CppSQLite3Statement& stmt) {
                           stmt.BindText(1, info->AttendanceLocation);
                           stmt.BindText(2, info->Mac);
                         });
}

// An unknown ID still gives 0, since the changed rows are not counted; -1 stands for a database
// error, which is logged with the device.
int CDevice::ClearAttendancePoint(int deviceId) {
  try {
    GetThreadDB()->ExecuteDML(
        Sql(L"update %s set AttendanceFlag=0, AttendanceLocation='' where ID=%d", kDevices, deviceId).GetString());
    return 0;
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s:device %d: %s", L"CDevice::ClearAttendancePoint", deviceId, e.errorMessage());
    return -1;
  }
}

int CDevice::ClearAttendancePointByVector(std::vector<int> deviceIds) {
  // Stops at the first failure; the caller's transaction decides about the
  // devices cleared before it.
  for (int id : deviceIds) {
    if (ClearAttendancePoint(id) < 0) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Transactions

void CDevice::Begin() { DbBegin(); }

// The result tells whether the commit went through, so a caller should look at it before reporting
// success.
bool CDevice::Commit() { return DbCommit(); }

void CDevice::Rollback() { DbRollback(); }
