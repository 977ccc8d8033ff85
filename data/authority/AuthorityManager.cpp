/*
 * Forwards calls on authority groups to the CAuthority singleton and hands its results back
 * unchanged, so the SQL, the checks and the error codes are the store's. The facade keeps no state
 * of its own between calls. UpdateDeviceAuthorityRelays is the exception to plain forwarding: it
 * brackets a series of store calls in one savepoint and turns an exception into false.
 */
#include "data/account/StoreHelpers.h"
#include "data/authority/Authority.h"

namespace {
// Fetched at each call rather than kept in a member, so the facade holds no pointer that would
// have to be set up first.
CAuthority* Store() { return CAuthority::GetInstance(); }
}  // namespace

CAuthorityManager* CAuthorityManager::CreateInstance() {
  // The function-local static is initialised once even when several threads arrive together, and
  // the object is not deleted here, so a pointer from GetInstance can be kept.
  static CAuthorityManager* instance = new CAuthorityManager();
  return instance;
}

CAuthorityManager* CAuthorityManager::GetInstance() { return CreateInstance(); }

int CAuthorityManager::InsertAuthority(const AuthorityGroupInfo* info) { return Store()->InsertAuthority(info); }
int CAuthorityManager::UpdateAuthorityName(const AuthorityGroupInfo* info) {
  return Store()->UpdateAuthorityName(info);
}
int CAuthorityManager::DeleteAuthority(int id) { return Store()->DeleteAuthority(id); }
int CAuthorityManager::DeleteAuthorityByVector(std::vector<int> ids) { return Store()->DeleteAuthorityByVector(ids); }
std::vector<AuthorityGroupInfo> CAuthorityManager::GetAuthorityList(int offset, int count, CString search) {
  return Store()->GetAuthorityList(offset, count, search);
}
std::vector<AuthorityGroupInfo> CAuthorityManager::GetAllAuthorities(CString search) {
  return Store()->GetAllAuthorities(search);
}
int CAuthorityManager::GetAuthorityCount(CString search) { return Store()->GetAuthorityCount(search); }
int CAuthorityManager::GetAuthorityByID(int id, AuthorityGroupInfo* info) { return Store()->GetAuthorityByID(id, info); }
bool CAuthorityManager::GetAuthorityCountByName(CString name) { return Store()->GetAuthorityCountByName(name); }

// Both arguments are plain ints, the person first and the group second; swapped ones would still
// compile. InsertAuthoritySchedule also takes the group last, while InsertAuthorityHolidays takes
// it first.
int CAuthorityManager::InsertUserAuthority(int userId, int authorityId) {
  return Store()->InsertUserAuthority(userId, authorityId);
}
int CAuthorityManager::InsertUserAuthorityByVector(std::vector<int> userIds, int authorityId) {
  return Store()->InsertUserAuthorityByVector(userIds, authorityId);
}
int CAuthorityManager::DeleteUserAuthorityByUser(int userId) { return Store()->DeleteUserAuthorityByUser(userId); }
int CAuthorityManager::DeleteUserAuthorityByAuthority(int authorityId) {
  return Store()->DeleteUserAuthorityByAuthority(authorityId);
}
std::vector<int> CAuthorityManager::GetAuthorityIDsOfUser(int userId) { return Store()->GetAuthorityIDsOfUser(userId); }
int CAuthorityManager::DeleteDepartmentAuthorityByDepartment(int departmentId) {
  return Store()->DeleteDepartmentAuthorityByDepartment(departmentId);
}
std::vector<int> CAuthorityManager::GetAuthorityIDsOfDepartment(int departmentId) {
  return Store()->GetAuthorityIDsOfDepartment(departmentId);
}
int CAuthorityManager::InsertAuthoritySchedule(int scheduleId, int authorityId) {
  return Store()->InsertAuthoritySchedule(scheduleId, authorityId);
}
int CAuthorityManager::DeleteAuthorityScheduleBySchedule(int scheduleId) {
  return Store()->DeleteAuthorityScheduleBySchedule(scheduleId);
}
int CAuthorityManager::DeleteAuthorityScheduleByAuthority(int authorityId) {
  return Store()->DeleteAuthorityScheduleByAuthority(authorityId);
}
bool CAuthorityManager::GetAuthorityCountBySchedule(int scheduleId) {
  return Store()->GetAuthorityCountBySchedule(scheduleId);
}
int CAuthorityManager::InsertAuthorityHolidays(int authorityId, std::vector<int> holidayIds) {
  return Store()->InsertAuthorityHolidays(authorityId, holidayIds);
}
int CAuthorityManager::DeleteAuthorityHolidayByAuthority(int authorityId) {
  return Store()->DeleteAuthorityHolidayByAuthority(authorityId);
}
std::vector<UserScheduleIDs> CAuthorityManager::GetScheduleIDsOfUsers(std::vector<int> userIds) {
  return Store()->GetScheduleIDsOfUsers(userIds);
}

// The group ID is unsigned here but int in the calls that read or delete by group: 7 is the same
// in both, while -1 would arrive as 4294967295.
int CAuthorityManager::InsertDeviceAuthority(std::vector<DeviceRelayFlagInfo> devices, unsigned authorityId) {
  return Store()->InsertDeviceAuthority(devices, authorityId);
}
std::vector<DeviceRelayFlagInfo> CAuthorityManager::GetDeviceAuthorityByAuthority(int authorityId) {
  return Store()->GetDeviceAuthorityByAuthority(authorityId);
}
std::list<DeviceAuthorityInfo> CAuthorityManager::GetDeviceAuthorityByDevice(unsigned deviceId) {
  return Store()->GetDeviceAuthorityByDevice(deviceId);
}
bool CAuthorityManager::UpdateDeviceAuthorityRelay(unsigned deviceId, const DeviceAuthorityInfo& info) {
  return Store()->UpdateDeviceAuthorityRelay(deviceId, info);
}

bool CAuthorityManager::UpdateDeviceAuthorityRelays(unsigned deviceId, const std::list<DeviceAuthorityInfo>& infos) {
  try {
    // Lives inside the try block, so an exception from an update skips Release and the savepoint
    // is destroyed before the handler returns false.
    orvo::store::CSavepoint transaction;
    for (const DeviceAuthorityInfo& info : infos) Store()->UpdateDeviceAuthorityRelay(deviceId, info);
    // Has to follow the last update, since the group of writes is complete only then. An empty
    // list comes straight here and yields true.
    transaction.Release();
    return true;
  } catch (...) {
    return false;
  }
}

int CAuthorityManager::DeleteDeviceAuthorityByDevice(int deviceId) {
  return Store()->DeleteDeviceAuthorityByDevice(deviceId);
}
int CAuthorityManager::DeleteDeviceAuthorityByAuthority(int authorityId) {
  return Store()->DeleteDeviceAuthorityByAuthority(authorityId);
}
// The devices come back through the caller's vector; the int is the store's own result.
int CAuthorityManager::GetAuthorityDevices(int authorityId, std::vector<AuthorityDeviceInfo>& devices) {
  return Store()->GetAuthorityDevices(authorityId, devices);
}
