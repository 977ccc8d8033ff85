/*
 * Keeps the device rows of the database: looks them up, updates their state, address and MD5
 * columns, and reads the relays joined to them. Each method takes its connection from GetThreadDB
 * and compiles its own statements, so no rows are cached here between calls. State 0 means
 * offline, and the methods that mark devices offline at scale make the change in one statement or
 * one transaction. Two of these also limit how long they wait for the database lock, by a busy
 * handler put in place for the length of the call. Failures reach the caller in different ways:
 * some methods catch database errors and return -1, others let the exception pass.
 */
#include "service/store/ServiceDevice.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"

namespace svc {

namespace {

// Table names are formatted into the SQL text, since SQLite binds values only, not names; the
// values themselves go through parameters.
constexpr const wchar_t* kDevices = L"Devices";
constexpr const wchar_t* kInputStatus = L"DeviceInputStatus";

}  // namespace

// Created on the first call, once even when several threads make it together, and never deleted,
// so it stays usable while static objects are destroyed at exit.
CDevice* CDevice::GetInstance() {
  static CDevice* instance = new CDevice();
  return instance;
}

// Returns 0 with info filled, or -1 when info is null or no row has the MAC; info is then left as
// it was. Database errors are not caught here.
int CDevice::GetDeviceByMac(const CString& mac, ServiceDeviceInfo* info) {
  if (info == nullptr) return -1;
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(Sql(L"select * from %s where Mac=?;", kDevices));
  stmt.BindText(1, mac);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  if (query.IsEof()) return -1;
  // The numbers are column positions in the table, as the query is select *: a column added
  // anywhere but at the end shifts them. Positions 8 and 12 to 16 are not read.
  info->ID = RowInt(query, 0);
  info->DeviceType = RowInt(query, 1);
  info->State = RowInt(query, 2);
  RowCopy(info->IP, query, 3);
  RowCopy(info->Mac, query, 4);
  info->NodeappVersion = RowInt(query, 5);
  RowCopy(info->LocationName, query, 6);
  RowCopy(info->Firmware, query, 7);
  RowCopy(info->ACMetaMD5, query, 9);
  RowCopy(info->ACInfoMD5, query, 10);
  info->Port = RowInt(query, 11);
  RowCopy(info->ScheduleMD5, query, 17);
  RowCopy(info->ConfigMD5, query, 18);
  return 0;
}

// Finds the row by Mac and returns 0 only when one was updated. SQLite counts a matched row even
// if its values stay the same, so -1 without a logged error means no device has this MAC.
int CDevice::UpdateDeviceInfo(const ServiceDeviceInfo* info) {
  if (info == nullptr) return -1;
  try {
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(
        Sql(L"update %s set Model=?, Firmware=?, NodeappVersion=?, LastConnection=?, State=?, IP=?, Port=? where Mac=?",
            kDevices));
    stmt.BindText(1, info->Model);
    stmt.BindText(2, info->Firmware);
    stmt.BindInt(3, info->NodeappVersion);
    stmt.BindText(4, info->LastConnection);
    stmt.BindInt(5, info->State);
    stmt.BindText(6, info->IP);
    stmt.BindInt(7, info->Port);
    stmt.BindText(8, info->Mac);
    return stmt.ExecuteDML() > 0 ? 0 : -1;
  } catch (const CppSQLite3Exception& e) {
    // Another connection's lock passes on: the frame that asked for the
    // write is handled again.
    if (IsBusyError(e)) throw;
    GetLogger()->Error(L"%s:%s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

namespace {

// "update Devices set State=?[,LastConnection=?] where <where>"; bindWhere
// binds the where clause's values from the given parameter number on.
template <typename BindWhere>
int UpdateState(const wchar_t* where, int state, const wchar_t* lastConnection, BindWhere bindWhere) {
  // The where text becomes part of the SQL, so callers pass fixed text with ? marks and bind the
  // values in bindWhere.
  CString sql;
  sql.Format(lastConnection != nullptr ? L"update %s set State=?,LastConnection=? where %s"
                                       : L"update %s set State=? where %s",
             kDevices, where);
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(sql);
  // The where clause's first parameter is 3 when LastConnection is written and 2 when it is not,
  // which is why the number is passed on.
  int param = 1;
  stmt.BindInt(param++, state);
  if (lastConnection != nullptr) stmt.BindText(param++, lastConnection);
  bindWhere(stmt, param);
  // The number of changed rows is dropped: the result is 0 even when no device matched.
  stmt.ExecuteDML();
  return 0;
}

}  // namespace

// Changes every row with this address; a null lastConnection leaves that column as it is.
int CDevice::UpdateStateByAddress(const CString& ip, int port, int state, const wchar_t* lastConnection) {
  return UpdateState(L"IP=? AND Port=?", state, lastConnection, [&](CppSQLite3Statement& stmt, int param) {
    stmt.BindText(param, ip);
    stmt.BindInt(param + 1, port);
  });
}

int CDevice::UpdateStatesByAddress(const std::vector<std::pair<CString, int>>& addresses, int state,
                                   const wchar_t* lastConnection) {
  // Nothing to change: no transaction is begun.
  if (addresses.empty()) return 0;
  const CString sql = lastConnection != nullptr
                          ? Sql(L"update %s set State=?,LastConnection=? where IP=? AND Port=?", kDevices)
                          : Sql(L"update %s set State=? where IP=? AND Port=?", kDevices);
  // Thousands of devices may go at once (a switch restarting): one commit
  // for all of them.
  RunInTransactionOrThrow([&] {
    // Compiled once and run for each address, with all its parameters bound anew each time round.
    CppSQLite3Statement stmt = GetThreadDB()->CompileStatement(sql);
    for (const auto& [ip, port] : addresses) {
      int param = 1;
      stmt.BindInt(param++, state);
      if (lastConnection != nullptr) stmt.BindText(param++, lastConnection);
      stmt.BindText(param++, ip);
      stmt.BindInt(param, port);
      stmt.ExecuteDML();
    }
  });
  return 0;
}

// SQLite compares column names without regard to case, so MAC here is the column written Mac
// elsewhere.
int CDevice::UpdateStateByMac(const CString& mac, int state, const wchar_t* lastConnection) {
  return UpdateState(L"MAC=?", state, lastConnection,
                     [&](CppSQLite3Statement& stmt, int param) { stmt.BindText(param, mac); });
}

// The address must match as well as the MAC: when the device has come back from another address
// and its row says so, the end of the old connection changes nothing. Returns the number of rows
// changed, so 0 tells the caller of that case.
int CDevice::SetConnectionOffline(const CString& mac, const CString& ip, int port, const wchar_t* lastConnection) {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt =
      db->CompileStatement(Sql(L"update %s set State=0,LastConnection=? where Mac=? AND IP=? AND Port=?", kDevices));
  // Unlike in the methods above, a null lastConnection does not spare the column: it is written
  // either way.
  stmt.BindText(1, lastConnection != nullptr ? lastConnection : L"");
  stmt.BindText(2, mac);
  stmt.BindText(3, ip);
  stmt.BindInt(4, port);
  return stmt.ExecuteDML();
}

namespace {

// How long one write may wait for the database's write lock: until the
// deadline, or until giveUp (when given) answers true.
struct BoundedBusyWait {
  // On the steady clock, so that setting the system time neither lengthens nor cuts the wait.
  std::chrono::steady_clock::time_point deadline;
  // Borrowed, and read without a null check: it must point to a function, and an empty one means
  // there is no early end.
  const std::function<bool()>* giveUp;
};

// SQLite's busy handler for a BoundedBusyWait: 1 to try again after a
// short sleep, 0 to give up (the statement then fails as busy).
int WaitWhileBusy(void* context, int /*tries*/) {
  const auto* wait = static_cast<const BoundedBusyWait*>(context);
  // Asked before each sleep, so a true answer ends the wait within about 10 ms.
  if (*wait->giveUp && (*wait->giveUp)()) return 0;
  const auto left = wait->deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Never sleeps past the deadline: with 25 ms allowed the sleeps are about 10, 10 and 5 ms, and
  // the call after the last try returns 0.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  return 1;
}

// The connection waits as the BoundedBusyWait says while the object lives,
// then as it did before again.
class ScopedBusyWait {
 public:
  // SQLite keeps one busy handler per connection, so this replaces the one in force. It keeps the
  // wait pointer, so the BoundedBusyWait must outlive this object: declare it first.
  ScopedBusyWait(CppSQLite3DB& db, BoundedBusyWait* wait) : db_(db) {
    if (db_.Handle() != nullptr) sqlite3_busy_handler(db_.Handle(), WaitWhileBusy, wait);
  }
  ~ScopedBusyWait() { db_.RestoreBusyWait(); }
  // A copy's destructor would end the bounded wait while the original still counts on it.
  ScopedBusyWait(const ScopedBusyWait&) = delete;
  ScopedBusyWait& operator=(const ScopedBusyWait&) = delete;

 private:
  CppSQLite3DB& db_;
};

}  // namespace

// Returns how many devices were not offline before, or -1 on any database error. A busy one is
// logged like the rest, not thrown on as in UpdateDeviceInfo.
int CDevice::SetAllOffline(const wchar_t* lastConnection, std::chrono::milliseconds busyWait,
                           const std::function<bool()>& giveUp) {
  try {
    auto db = GetThreadDB();
    // The deadline is fixed once, so all lock waits of this call share busyWait.
    BoundedBusyWait wait{std::chrono::steady_clock::now() + busyWait, &giveUp};
    ScopedBusyWait bounded(*db, &wait);
    CppSQLite3Statement stmt = db->CompileStatement(
        lastConnection != nullptr ? Sql(L"update %s set State=0,LastConnection=? where State<>0", kDevices)
                                  : Sql(L"update %s set State=0 where State<>0", kDevices));
    if (lastConnection != nullptr) stmt.BindText(1, lastConnection);
    return stmt.ExecuteDML();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: the devices could not be marked offline: %s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

// An empty keep spares no device. LastConnection is not touched. Returns the number set offline,
// or -1 when the connection or the transaction fails.
int CDevice::SetOfflineExcept(const std::function<bool(const CString& mac)>& keep, std::chrono::milliseconds busyWait,
                              const std::function<bool()>& giveUp, std::wstring* error) {
  std::shared_ptr<CppSQLite3DB> db;
  try {
    db = GetThreadDB();
  } catch (const CppSQLite3Exception& e) {
    if (error != nullptr) *error = e.errorMessage();
    return -1;
  }
  BoundedBusyWait wait{std::chrono::steady_clock::now() + busyWait, &giveUp};
  ScopedBusyWait bounded(*db, &wait);
  int cleared = 0;
  // The write lock first: the rows read are the rows changed.
  const orvo::db::TxOutcome outcome = orvo::db::RunTransaction(
      [&] {
        // The MACs are collected first and the query closed by its block, so the table is not
        // updated while it is still being read.
        std::vector<CString> offline;
        {
          CppSQLite3Query query = db->ExecuteQuery(Sql(L"select Mac from %s where State<>0", kDevices));
          for (; !query.IsEof(); query.NextRow()) {
            const CString mac = RowText(query, 0);
            if (!keep || !keep(mac)) offline.push_back(mac);
          }
        }
        CppSQLite3Statement stmt =
            db->CompileStatement(Sql(L"update %s set State=0 where Mac=? and State<>0", kDevices));
        for (const CString& mac : offline) {
          // SQLite refuses new values on a statement that has been stepped and not reset.
          stmt.Reset();
          stmt.BindText(1, mac);
          stmt.ExecuteDML();
        }
        cleared = static_cast<int>(offline.size());
      },
      {orvo::db::TxBegin::kImmediate}, error);
  // The count is set before the commit, so it is told only when the commit succeeded.
  return outcome == orvo::db::TxOutcome::kCommitted ? cleared : -1;
}

int CDevice::UpdateMD5(const wchar_t* column, const CString& mac, const CString& md5) {
  CString sql;
  // The column name cannot be bound either, so it must be fixed text, as the four callers below
  // pass.
  sql.Format(L"update %s set %s=? where Mac=?", kDevices, column);
  GetLogger()->Info(L"=====sql=====%s=====", sql.GetString());
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(sql);
  stmt.BindText(1, md5);
  stmt.BindText(2, mac);
  stmt.ExecuteDML();
  return 0;
}

int CDevice::UpdateACMetaMD5(const CString& mac, const CString& md5) { return UpdateMD5(L"ACMetaMD5", mac, md5); }
int CDevice::UpdateScheduleMD5(const CString& mac, const CString& md5) { return UpdateMD5(L"ScheduleMD5", mac, md5); }
int CDevice::UpdateACInfoMD5(const CString& mac, const CString& md5) { return UpdateMD5(L"ACInfoMD5", mac, md5); }
int CDevice::UpdateConfigMD5(const CString& mac, const CString& md5) { return UpdateMD5(L"ConfigMD5", mac, md5); }

// An inner join: relays whose device has no row in Devices are left out, and an unknown ID gives
// an empty list.
std::vector<ServiceRelayInfo> CDevice::GetDeviceRelays(int deviceId) {
  std::vector<ServiceRelayInfo> relays;
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(
      L"select devR.*, dev.Mac from DeviceRelay devR join Devices dev on dev.ID = devR.DeviceID "
      L"where devR.DeviceID=?;");
  stmt.BindInt(1, deviceId);
  CppSQLite3StatementQuery query = stmt.ExecuteQuery();
  for (; !query.IsEof(); query.NextRow()) {
    // Positions count through all DeviceRelay columns and then dev.Mac, so a column added to that
    // table moves the MAC. GetDevicesRelays reads the same positions.
    relays.push_back({RowText(query, 2), RowText(query, 3), RowText(query, 4)});
  }
  return relays;
}

std::vector<std::vector<ServiceRelayInfo>> CDevice::GetDevicesByState(int state) {
  // The IDs are gathered and this query closed before GetDeviceRelays runs a query of its own for
  // each.
  std::vector<int> ids;
  {
    auto db = GetThreadDB();
    CppSQLite3Statement stmt = db->CompileStatement(Sql(L"select * from %s where State=?;", kDevices));
    stmt.BindInt(1, state);
    CppSQLite3StatementQuery query = stmt.ExecuteQuery();
    for (; !query.IsEof(); query.NextRow()) ids.push_back(RowInt(query, 0));
  }
  std::vector<std::vector<ServiceRelayInfo>> devices;
  devices.reserve(ids.size());
  // A device without relays still gets its entry, an empty one.
  for (int id : ids) devices.push_back(GetDeviceRelays(id));
  return devices;
}

// Entries follow the order of macs, but unregistered MACs are skipped, so positions may differ:
// for A, X, B with X unknown, entry 1 is B's.
std::vector<std::vector<ServiceRelayInfo>> CDevice::GetDevicesRelays(const std::vector<CString>& macs) {
  // All relay rows in one read (a site's thousands of devices), sorted out
  // by MAC.
  std::unordered_map<std::wstring, std::vector<ServiceRelayInfo>> byMac;
  // Tells a device without relays, which gets an empty entry, from an unknown MAC, which gets
  // none.
  std::unordered_set<std::wstring> registered;
  {
    auto db = GetThreadDB();
    CppSQLite3Query devices = db->ExecuteQuery(Sql(L"select Mac from %s;", kDevices));
    for (; !devices.IsEof(); devices.NextRow()) registered.insert(RowText(devices, 0).str());
    CppSQLite3Query query = db->ExecuteQuery(
        L"select devR.*, dev.Mac from DeviceRelay devR join Devices dev on dev.ID = devR.DeviceID "
        L"order by devR.DeviceID, devR.ID;");
    for (; !query.IsEof(); query.NextRow()) {
      ServiceRelayInfo relay{RowText(query, 2), RowText(query, 3), RowText(query, 4)};
      // The relay's MAC is read for the key before push_back moves the relay away.
      byMac[relay.Mac.str()].push_back(std::move(relay));
    }
  }
  std::vector<std::vector<ServiceRelayInfo>> devices;
  devices.reserve(macs.size());
  for (const CString& mac : macs) {
    if (registered.count(mac.str()) == 0) continue;
    const auto found = byMac.find(mac.str());
    // Copied, not moved, so a MAC listed twice gets its relays both times.
    devices.push_back(found != byMac.end() ? found->second : std::vector<ServiceRelayInfo>{});
  }
  return devices;
}

// Updates the device's row when there is one and inserts it otherwise. Returns 0 when a row was
// written.
int CDevice::UpdateInputStatus(const InputStatusInfo* info) {
  if (info == nullptr) return -1;
  try {
    auto db = GetThreadDB();
    bool exists = false;
    {
      CppSQLite3Statement find = db->CompileStatement(Sql(L"select * from %s where DeviceID=?;", kInputStatus));
      find.BindInt(1, info->DeviceID);
      exists = !find.ExecuteQuery().IsEof();
    }
    CppSQLite3Statement stmt = db->CompileStatement(
        exists ? Sql(L"update %s set InputStatus=? where DeviceID=?", kInputStatus)
               : Sql(L"INSERT INTO %s (InputStatus, DeviceID) values (?, ?);", kInputStatus));
    // Both statements take InputStatus first and DeviceID second, so these two lines serve either;
    // keep that order when changing one.
    stmt.BindText(1, info->Input);
    stmt.BindInt(2, info->DeviceID);
    return stmt.ExecuteDML() > 0 ? 0 : -1;
  } catch (const CppSQLite3Exception& e) {
    // Another connection's lock passes on: the frame that asked for the
    // write is handled again.
    if (IsBusyError(e)) throw;
    GetLogger()->Error(L"%s:%s", LOG_FUNC, e.errorMessage());
    return -1;
  }
}

// In order of ID, with rows whose MAC is empty left out.
std::list<CString> CDevice::GetAllMacs() {
  std::list<CString> macs;
  auto db = GetThreadDB();
  CppSQLite3Query query = db->ExecuteQuery(Sql(L"SELECT Mac FROM %s ORDER BY ID", kDevices));
  for (; !query.IsEof(); query.NextRow()) {
    CString mac = RowText(query, 0);
    if (!mac.IsEmpty()) macs.push_back(mac);
  }
  return macs;
}

}  // namespace svc
