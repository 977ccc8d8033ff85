/*
 * Gives callers a single entry point to device storage and holds no SQL or device data itself. A
 * call goes from the shared object to the CDevice singleton, looked up anew each time, and the
 * store's result travels back unchanged. The forwarding methods catch nothing, so a -1, a null, an
 * empty list or a thrown database error reaches the caller just as the store produced it.
 * DeleteDevices alone adds behaviour: it wraps the store's row deletion in a savepoint and turns
 * the outcome into a status code.
 */
#include "data/device/DeviceManager.h"

#include "core/db/DbUtil.h"
#include "data/account/StoreHelpers.h"

// The static local is built on the first call, and the language makes that construction
// thread-safe. The object is never deleted, so pointers to it stay valid until the process ends.
CDeviceManager* CDeviceManager::CreateInstance() {
  static CDeviceManager* instance = new CDeviceManager();
  return instance;
}

CDeviceManager* CDeviceManager::GetInstance() { return CreateInstance(); }

// DeleteDeviceRows returns nothing, so it can report a failed statement only by throwing; the
// result of RunInSavepoint is what becomes 0 or -1 here. The lambda can hold deviceIds by
// reference because it runs before this method returns.
int CDeviceManager::DeleteDevices(std::vector<int> deviceIds) {
  return orvo::store::RunInSavepoint([&] { CDevice::GetInstance()->DeleteDeviceRows(deviceIds); }) ? 0 : -1;
}

// The result is the head of a chain linked through DeviceInfo::Next, not an array. Test it for
// null before use, since null is also the failure result, and hand the head to FreeDeviceList when
// done.
DeviceInfo* CDeviceManager::GetExistDevices(int offset, int count, CString search, int state, CString orderColumn, bool ascending) {
  return CDevice::GetInstance()->GetExistDevices(offset, count, search, state, orderColumn, ascending);
}

std::vector<DeviceInfo> CDeviceManager::GetDeviceList(int offset, int count, CString search, CString excludedModel) {
  return CDevice::GetInstance()->GetDeviceList(offset, count, search, excludedModel);
}

// Pass the same search and excludedModel as to GetDeviceList, or the total will not match the rows
// being paged.
int CDeviceManager::GetDeviceListCount(CString search, CString excludedModel) {
  return CDevice::GetInstance()->GetDeviceListCount(search, excludedModel);
}

std::vector<DeviceInfo> CDeviceManager::GetDevInfoByDataType(int dataType, CString search, int state, CString orderColumn, bool ascending) {
  return CDevice::GetInstance()->GetDevInfoByDataType(dataType, search, state, orderColumn, ascending);
}

std::vector<CString> CDeviceManager::GetDeviceIDList(int state) {
  return CDevice::GetInstance()->GetDeviceIDList(state);
}

std::vector<DeviceInfo> CDeviceManager::GetDevicesByFlag(int flag) {
  return CDevice::GetInstance()->GetDevicesByFlag(flag);
}

int CDeviceManager::GetDeviceCountByFlag(int flag) {
  return CDevice::GetInstance()->GetDeviceCountByFlag(flag);
}

int CDeviceManager::GetDeviceCount(CString search, int state) {
  return CDevice::GetInstance()->GetDeviceCount(search, state);
}

DeviceInfo* CDeviceManager::GetDeviceByID(int deviceId) {
  return CDevice::GetInstance()->GetDeviceByID(deviceId);
}

// Returns the records by value, so the caller has no pointer to manage, unlike with GetDeviceByID.
std::vector<DeviceInfo> CDeviceManager::GetDeviceInfoByID(int deviceId) {
  return CDevice::GetInstance()->GetDeviceInfoByID(deviceId);
}

// Expects the first record of the chain: Next leads only forward, so records before a later node
// cannot be reached from it.
int CDeviceManager::FreeDeviceList(DeviceInfo* head) {
  return CDevice::GetInstance()->FreeDeviceList(head);
}

int CDeviceManager::GetDeviceCountByMac(CString mac) {
  return CDevice::GetInstance()->GetDeviceCountByMac(mac);
}

std::vector<DeviceInfo> CDeviceManager::GetDevicesWithoutAntiPassback(int offset, int count, CString search) {
  return CDevice::GetInstance()->GetDevicesWithoutAntiPassback(offset, count, search);
}

int CDeviceManager::GetDevicesWithoutAntiPassbackCount(CString search) {
  return CDevice::GetInstance()->GetDevicesWithoutAntiPassbackCount(search);
}

int CDeviceManager::InsertDeviceList(DeviceInfo* head) {
  return CDevice::GetInstance()->InsertDeviceList(head);
}

// The vector is passed on by reference, so the store works on the caller's own records and not on
// a copy.
int CDeviceManager::InsertDevices(std::vector<DeviceInfo>& devices) {
  return CDevice::GetInstance()->InsertDevices(devices);
}

int CDeviceManager::UpdateDeviceLocation(DeviceInfo* info) {
  return CDevice::GetInstance()->UpdateDeviceLocation(info);
}

// The value comes first and the MAC second, the reverse of SetDeviceFlagByMac and
// SetAttendanceFlagByMac.
int CDeviceManager::SetDeviceDataType(int dataType, CString mac) {
  return CDevice::GetInstance()->SetDeviceDataType(dataType, mac);
}

// Unlike DeleteDevices, this opens no savepoint here; a caller that needs it undone together with
// other changes has to supply the transaction.
int CDeviceManager::DeleteDevicesByVector(std::vector<int> deviceIds) {
  return CDevice::GetInstance()->DeleteDevicesByVector(deviceIds);
}

int CDeviceManager::SetDeviceFlag(unsigned deviceId, unsigned flag) {
  return CDevice::GetInstance()->SetDeviceFlag(deviceId, flag);
}

int CDeviceManager::SetDeviceFlagByMac(CString mac, int flag) {
  return CDevice::GetInstance()->SetDeviceFlagByMac(mac, flag);
}

int CDeviceManager::SetDeviceFlagByAuthority(int authorityId) {
  return CDevice::GetInstance()->SetDeviceFlagByAuthority(authorityId);
}

int CDeviceManager::SetDeviceFlagBySchedule(int scheduleId) {
  return CDevice::GetInstance()->SetDeviceFlagBySchedule(scheduleId);
}

std::vector<DoorDeviceInfo> CDeviceManager::GetDoorDeviceList(int offset, int count, CString search, int state, CString orderColumn, bool ascending) {
  return CDevice::GetInstance()->GetDoorDeviceList(offset, count, search, state, orderColumn, ascending);
}

std::vector<DoorDeviceInfo> CDeviceManager::GetDevicesByIDs(std::vector<int> deviceIds) {
  return CDevice::GetInstance()->GetDevicesByIDs(deviceIds);
}

int CDeviceManager::InsertDeviceRelays(std::vector<DeviceRelayInfo> relays, int deviceId) {
  return CDevice::GetInstance()->InsertDeviceRelays(relays, deviceId);
}

std::vector<DeviceRelayInfo> CDeviceManager::GetDeviceRelays(int deviceId) {
  return CDevice::GetInstance()->GetDeviceRelays(deviceId);
}

int CDeviceManager::DeleteDeviceRelayByVector(std::vector<int> deviceIds) {
  return CDevice::GetInstance()->DeleteDeviceRelayByVector(deviceIds);
}

int CDeviceManager::DeleteDeviceInputStatusByVector(std::vector<int> deviceIds) {
  return CDevice::GetInstance()->DeleteDeviceInputStatusByVector(deviceIds);
}

CString CDeviceManager::GetDeviceInputStatus(int deviceId) {
  return CDevice::GetInstance()->GetDeviceInputStatus(deviceId);
}

std::vector<int> CDeviceManager::GetUserIDsOfDevice(int deviceId) {
  return CDevice::GetInstance()->GetUserIDsOfDevice(deviceId);
}

// The flag comes before the paging arguments, and all three are plain ints, so the compiler will
// not notice a swapped order.
std::vector<DeviceInfo> CDeviceManager::GetAttendancePointList(int flag, int offset, int count, CString search) {
  return CDevice::GetInstance()->GetAttendancePointList(flag, offset, count, search);
}

int CDeviceManager::GetAttendancePointCount(int flag, CString search) {
  return CDevice::GetInstance()->GetAttendancePointCount(flag, search);
}

int CDeviceManager::GetAttendanceLocationCount(CString name) {
  return CDevice::GetInstance()->GetAttendanceLocationCount(name);
}

std::vector<DeviceInfo> CDeviceManager::GetAttendanceDevices(int selection) {
  return CDevice::GetInstance()->GetAttendanceDevices(selection);
}

int CDeviceManager::SetAttendanceFlagByMac(CString mac, int flag) {
  return CDevice::GetInstance()->SetAttendanceFlagByMac(mac, flag);
}

int CDeviceManager::SetAttendancePoint(DeviceInfo* info) {
  return CDevice::GetInstance()->SetAttendancePoint(info);
}

int CDeviceManager::UpdateAttendancePoint(DeviceInfo* info) {
  return CDevice::GetInstance()->UpdateAttendancePoint(info);
}

int CDeviceManager::ClearAttendancePoint(int deviceId) {
  return CDevice::GetInstance()->ClearAttendancePoint(deviceId);
}

// No transaction is started here, and the store stops at the first failure, so a caller that wants
// all devices or none must open its own.
int CDeviceManager::ClearAttendancePointByVector(std::vector<int> deviceIds) {
  return CDevice::GetInstance()->ClearAttendancePointByVector(deviceIds);
}
