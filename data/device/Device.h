#pragma once
// CDevice: the SQL of the device tables (Devices, DeviceRelay,
// DeviceInputStatus) and of the attendance-point columns of Devices.
//
// Operations that return -1 / null / an empty list on failure catch the
// database exception; the others let it reach the caller. A state argument
// of 2 means any state; a count of 0 means all rows. Every text that comes
// from outside is bound as a parameter, and a caller's order column is used
// only when it names a column of Devices.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "platform/mfc/CString.h"

class CDevice {
 public:
  static CDevice* GetInstance();

  // Lists and reads
  DeviceInfo* GetExistDevices(int offset, int count, CString search, int state, CString orderColumn, bool ascending);
  std::vector<DeviceInfo> GetDeviceList(int offset, int count, CString search, CString excludedModel);
  // How many devices GetDeviceList finds with that filter (throws on a
  // database error).
  int GetDeviceListCount(CString search, CString excludedModel);
  std::vector<DeviceInfo> GetDevInfoByDataType(int dataType, CString search, int state, CString orderColumn,
                                               bool ascending);
  std::vector<CString> GetDeviceIDList(int state);
  std::vector<DeviceInfo> GetDevicesByFlag(int flag);
  int GetDeviceCountByFlag(int flag);
  int GetDeviceCount(CString search, int state);
  DeviceInfo* GetDeviceByID(int deviceId);
  std::vector<DeviceInfo> GetDeviceInfoByID(int deviceId);
  int FreeDeviceList(DeviceInfo* head);
  int GetDeviceCountByMac(CString mac);
  // Devices that have no anti-passback setting yet (the anti-passback
  // dialogs offer them). The list and its count use the same search.
  std::vector<DeviceInfo> GetDevicesWithoutAntiPassback(int offset, int count, CString search);
  int GetDevicesWithoutAntiPassbackCount(CString search);

  // Writes
  int InsertDeviceList(DeviceInfo* head);
  int InsertDevices(std::vector<DeviceInfo>& devices);
  int UpdateDeviceLocation(DeviceInfo* info);
  int SetDeviceDataType(int dataType, CString mac);
  int DeleteDevicesByVector(std::vector<int> deviceIds);
  // Deletes the devices' rows of every table that refers to them (relays,
  // input status, authority links, anti-passback settings), then the
  // devices. Runs inside the caller's transaction.
  void DeleteDeviceRows(const std::vector<int>& deviceIds);

  // Synchronisation marks
  int SetDeviceFlag(unsigned deviceId, unsigned flag);
  int SetDeviceFlagByMac(CString mac, int flag);
  int SetDeviceFlagByAuthority(int authorityId);
  int SetDeviceFlagBySchedule(int scheduleId);

  // Door devices, relays and input status
  std::vector<DoorDeviceInfo> GetDoorDeviceList(int offset, int count, CString search, int state,
                                                CString orderColumn, bool ascending);
  std::vector<DoorDeviceInfo> GetDevicesByIDs(std::vector<int> deviceIds);
  int InsertDeviceRelays(std::vector<DeviceRelayInfo> relays, int deviceId);
  std::vector<DeviceRelayInfo> GetDeviceRelays(int deviceId);
  int DeleteDeviceRelayByVector(std::vector<int> deviceIds);
  int DeleteDeviceInputStatusByVector(std::vector<int> deviceIds);
  CString GetDeviceInputStatus(int deviceId);
  std::vector<int> GetUserIDsOfDevice(int deviceId);

  // Attendance points
  std::vector<DeviceInfo> GetAttendancePointList(int flag, int offset, int count, CString search);
  int GetAttendancePointCount(int flag, CString search);
  int GetAttendanceLocationCount(CString name);
  std::vector<DeviceInfo> GetAttendanceDevices(int selection);
  int SetAttendanceFlagByMac(CString mac, int flag);
  int SetAttendancePoint(DeviceInfo* info);
  int UpdateAttendancePoint(DeviceInfo* info);
  // Make the devices plain devices again (flag 0, name ''): 0, or -1 after
  // a database error (logged); the vector form stops at the first failure.
  int ClearAttendancePoint(int deviceId);
  int ClearAttendancePointByVector(std::vector<int> deviceIds);

  // Transactions on the calling thread's connection.
  void Begin();
  bool Commit();
  void Rollback();

 private:
  CDevice() = default;
  static CDevice* CreateInstance();
};
