#pragma once
// CDeviceManager: the facade through which windows and workers reach the
// device store CDevice. Every operation forwards to the store with the same
// arguments and result; DeleteDevices is the facade's own transaction.
#include <vector>

#include "data/device/Device.h"

class CDeviceManager {
 public:
  static CDeviceManager* GetInstance();

  DeviceInfo* GetExistDevices(int offset, int count, CString search, int state, CString orderColumn, bool ascending);
  std::vector<DeviceInfo> GetDeviceList(int offset, int count, CString search, CString excludedModel);
  // How many devices GetDeviceList finds with that filter (throws on a
  // database error).
  int GetDeviceListCount(CString search, CString excludedModel);
  std::vector<DeviceInfo> GetDevInfoByDataType(int dataType, CString search, int state, CString orderColumn, bool ascending);
  std::vector<CString> GetDeviceIDList(int state);
  std::vector<DeviceInfo> GetDevicesByFlag(int flag);
  int GetDeviceCountByFlag(int flag);
  int GetDeviceCount(CString search, int state);
  DeviceInfo* GetDeviceByID(int deviceId);
  std::vector<DeviceInfo> GetDeviceInfoByID(int deviceId);
  int FreeDeviceList(DeviceInfo* head);
  int GetDeviceCountByMac(CString mac);
  std::vector<DeviceInfo> GetDevicesWithoutAntiPassback(int offset, int count, CString search);
  int GetDevicesWithoutAntiPassbackCount(CString search);
  int InsertDeviceList(DeviceInfo* head);
  int InsertDevices(std::vector<DeviceInfo>& devices);
  int UpdateDeviceLocation(DeviceInfo* info);
  int SetDeviceDataType(int dataType, CString mac);
  int DeleteDevicesByVector(std::vector<int> deviceIds);
  int SetDeviceFlag(unsigned deviceId, unsigned flag);
  int SetDeviceFlagByMac(CString mac, int flag);
  int SetDeviceFlagByAuthority(int authorityId);
  int SetDeviceFlagBySchedule(int scheduleId);
  std::vector<DoorDeviceInfo> GetDoorDeviceList(int offset, int count, CString search, int state, CString orderColumn, bool ascending);
  std::vector<DoorDeviceInfo> GetDevicesByIDs(std::vector<int> deviceIds);
  int InsertDeviceRelays(std::vector<DeviceRelayInfo> relays, int deviceId);
  std::vector<DeviceRelayInfo> GetDeviceRelays(int deviceId);
  int DeleteDeviceRelayByVector(std::vector<int> deviceIds);
  int DeleteDeviceInputStatusByVector(std::vector<int> deviceIds);
  CString GetDeviceInputStatus(int deviceId);
  std::vector<int> GetUserIDsOfDevice(int deviceId);
  std::vector<DeviceInfo> GetAttendancePointList(int flag, int offset, int count, CString search);
  int GetAttendancePointCount(int flag, CString search);
  int GetAttendanceLocationCount(CString name);
  std::vector<DeviceInfo> GetAttendanceDevices(int selection);
  int SetAttendanceFlagByMac(CString mac, int flag);
  int SetAttendancePoint(DeviceInfo* info);
  int UpdateAttendancePoint(DeviceInfo* info);
  int ClearAttendancePoint(int deviceId);
  int ClearAttendancePointByVector(std::vector<int> deviceIds);

  // Deletes the devices with their relays, input status, authority links
  // and anti-passback settings in one transaction (nested as a savepoint
  // when the caller has one open, so it can be one step of a larger
  // change). 0, or -1 after a rollback when any statement failed.
  int DeleteDevices(std::vector<int> deviceIds);

 private:
  CDeviceManager() = default;
  static CDeviceManager* CreateInstance();
};
