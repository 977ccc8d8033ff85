#pragma once
// The background program's store of the device tables (Devices, DeviceRelay,
// DeviceInputStatus): the rows the devices' reports keep up to date and the
// addresses, MACs and MD5 texts the service reads to serve them.
//
// One program-wide stateless object working on the calling thread's
// connection. Operations marked "throws" let CppSQLite3Exception pass to the
// caller; the others catch it and return -1. Every value is bound as a
// statement parameter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <utility>
#include <vector>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

// The service's device record; zero-filled before use. A connection of the
// TCP server embeds one.
struct ServiceDeviceInfo {
  int32_t ID;
  int32_t DeviceType;
  int32_t State;
  int32_t Port;
  int32_t NodeappVersion;
  wchar_t IP[16];
  wchar_t Mac[20];
  wchar_t Firmware[16];
  wchar_t LastConnection[24];  // written, never read
  wchar_t ConfigMD5[36];
  wchar_t LocationName[64];
  wchar_t ACInfoMD5[36];
  wchar_t ACMetaMD5[36];
  wchar_t ScheduleMD5[36];
  wchar_t Model[64];           // written, never read
};

// One DeviceRelay row with its device's MAC.
struct ServiceRelayInfo {
  CString RelayType;
  CString RelayName;
  CString Mac;
};

namespace svc {

class CDevice {
 public:
  static CDevice* GetInstance();

  // The row whose Mac equals the text. 0; -1 for a null record or no row
  // (the record is left as it was). Throws.
  int GetDeviceByMac(const CString& mac, ServiceDeviceInfo* info);
  // Writes Model, Firmware, NodeappVersion, LastConnection, State, IP and
  // Port of the row with the record's Mac. 0; -1 for a null record, no row
  // changed or a database error.
  int UpdateDeviceInfo(const ServiceDeviceInfo* info);
  // State (and LastConnection unless null) of the rows with that address /
  // that MAC. 0. Throws.
  int UpdateStateByAddress(const CString& ip, int port, int state, const wchar_t* lastConnection);
  int UpdateStateByMac(const CString& mac, int state, const wchar_t* lastConnection);
  // State 0 and LastConnection of the device's row while it still names that
  // address (a newer connection of the device that reported since has
  // written its own). The number of rows changed. Throws.
  int SetConnectionOffline(const CString& mac, const CString& ip, int port, const wchar_t* lastConnection);
  // UpdateStateByAddress of every address (IP text, port), in one
  // transaction: all of them or none. 0. Throws.
  int UpdateStatesByAddress(const std::vector<std::pair<CString, int>>& addresses, int state,
                            const wchar_t* lastConnection);
  // State 0 for every device that is not offline, with LastConnection the
  // text unless it is null; offline rows are left as they are. The write
  // lock is waited for at most busyWait, and no longer once giveUp (when
  // given) answers true. The number of rows changed; -1 when the database
  // cannot be written (logged), the thread's connection then as it was.
  int SetAllOffline(const wchar_t* lastConnection, std::chrono::milliseconds busyWait,
                    const std::function<bool()>& giveUp = {});
  // State 0 for every device that is not offline and that keep does not
  // name (keep: the devices the running service has put online since), in
  // one transaction; LastConnection is kept. The write lock is waited for
  // at most busyWait, and no longer once giveUp (when given) answers true.
  // The number of rows changed; -1 when the database cannot be written now
  // (not logged: the caller tries again; *error, when given, says why).
  int SetOfflineExcept(const std::function<bool(const CString& mac)>& keep, std::chrono::milliseconds busyWait,
                       const std::function<bool()>& giveUp = {}, std::wstring* error = nullptr);
  // The MD5 column of the row with that MAC. 0. Throws.
  int UpdateACMetaMD5(const CString& mac, const CString& md5);
  int UpdateScheduleMD5(const CString& mac, const CString& md5);
  int UpdateACInfoMD5(const CString& mac, const CString& md5);
  int UpdateConfigMD5(const CString& mac, const CString& md5);
  // The device's relay rows in row order. Throws.
  std::vector<ServiceRelayInfo> GetDeviceRelays(int deviceId);
  // For every device with that State, in row order, its relay rows
  // (possibly none). Throws.
  std::vector<std::vector<ServiceRelayInfo>> GetDevicesByState(int state);
  // For each of the MACs (in their order) that names a Devices row, the
  // device's relay rows (possibly none).
  std::vector<std::vector<ServiceRelayInfo>> GetDevicesRelays(const std::vector<CString>& macs);
  // Updates the device's DeviceInputStatus row, or inserts one. 0; -1 when
  // no row changed or on a database error.
  int UpdateInputStatus(const InputStatusInfo* info);
  // The non-empty MACs of Devices in row (ID) order. Throws.
  std::list<CString> GetAllMacs();

 private:
  int UpdateMD5(const wchar_t* column, const CString& mac, const CString& md5);
};

}  // namespace svc
