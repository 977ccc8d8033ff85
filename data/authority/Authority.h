#pragma once
// Authority groups: who (UserAuthority, DepartmentAuthority) may open which
// relays of which devices (DeviceAuthority), when (AuthoritySchedule), and
// on which access holidays the schedules do not apply (AuthorityHoliday).
// The store CAuthority owns their SQL; CAuthorityManager is its facade.
#include <list>
#include <vector>

#include "platform/mfc/CString.h"

// A device (ID, LocationName), schedule (ID, Name) or person (ID, Name or
// PersonnelID) of a group.
struct AuthorityLinkInfo {
  int ID;
  wchar_t Name[64];
};

struct AuthorityGroupInfo {
  AuthorityGroupInfo() : ID(0), Name{} {}
  int ID;
  wchar_t Name[64];
  std::vector<AuthorityLinkInfo> DeviceLinks;
  std::vector<AuthorityLinkInfo> ScheduleLinks;
  std::vector<AuthorityLinkInfo> UserLinks;
  std::vector<int> AccessHolidayIDs;
};

// Relay masks as decimal texts: relays A-D are bits 0-3 of DeviceRelayFlag,
// security relays A and B bits 0-1 of DeviceSecurityRelayFlag.
struct DeviceRelayFlagInfo {
  int DeviceID = 0;
  CString DeviceRelayFlag;
  CString DeviceSecurityRelayFlag;

  friend bool operator==(const DeviceRelayFlagInfo& a, const DeviceRelayFlagInfo& b) {
    return a.DeviceID == b.DeviceID && a.DeviceRelayFlag == b.DeviceRelayFlag &&
           a.DeviceSecurityRelayFlag == b.DeviceSecurityRelayFlag;
  }
};

// One DeviceAuthority row.
struct DeviceAuthorityInfo {
  int ID = 0;
  int DeviceID = 0;
  int AuthorityID = 0;
  CString DeviceRelayFlag;
  CString DeviceSecurityRelayFlag;
};

struct AuthorityDeviceInfo {
  int ID;
  wchar_t Mac[64];
};

struct UserScheduleIDs {
  int UserID = 0;
  std::vector<int> ScheduleIDs;
};

class CAuthority {
 public:
  static CAuthority* GetInstance();

  // --- groups
  int InsertAuthority(const AuthorityGroupInfo* info);
  int UpdateAuthorityName(const AuthorityGroupInfo* info);
  // Deletes the group with its rows in all five link tables, in one
  // transaction: 0, or -1 after a rollback.
  int DeleteAuthority(int id);
  // All groups or none: 0, or -1 after a rollback.
  int DeleteAuthorityByVector(std::vector<int> ids);
  std::vector<AuthorityGroupInfo> GetAuthorityList(int offset, int count, CString search);
  std::vector<AuthorityGroupInfo> GetAllAuthorities(CString search);
  int GetAuthorityCount(CString search);
  int GetAuthorityByID(int id, AuthorityGroupInfo* info);
  bool GetAuthorityCountByName(CString name);

  // --- members, departments, schedules, holidays
  int InsertUserAuthority(int userId, int authorityId);
  int InsertUserAuthorityByVector(std::vector<int> userIds, int authorityId);
  int DeleteUserAuthorityByUser(int userId);
  int DeleteUserAuthorityByAuthority(int authorityId);
  std::vector<int> GetAuthorityIDsOfUser(int userId);
  int DeleteDepartmentAuthorityByDepartment(int departmentId);
  std::vector<int> GetAuthorityIDsOfDepartment(int departmentId);
  int InsertAuthoritySchedule(int scheduleId, int authorityId);
  int DeleteAuthorityScheduleBySchedule(int scheduleId);
  int DeleteAuthorityScheduleByAuthority(int authorityId);
  bool GetAuthorityCountBySchedule(int scheduleId);
  int InsertAuthorityHolidays(int authorityId, std::vector<int> holidayIds);
  int DeleteAuthorityHolidayByAuthority(int authorityId);
  std::vector<UserScheduleIDs> GetScheduleIDsOfUsers(std::vector<int> userIds);

  // --- devices
  int InsertDeviceAuthority(const std::vector<DeviceRelayFlagInfo>& devices, unsigned authorityId);
  std::vector<DeviceRelayFlagInfo> GetDeviceAuthorityByAuthority(int authorityId);
  std::list<DeviceAuthorityInfo> GetDeviceAuthorityByDevice(unsigned deviceId);
  bool UpdateDeviceAuthorityRelay(unsigned deviceId, const DeviceAuthorityInfo& info);
  int DeleteDeviceAuthorityByDevice(int deviceId);
  int DeleteDeviceAuthorityByAuthority(int authorityId);
  int GetAuthorityDevices(int authorityId, std::vector<AuthorityDeviceInfo>& devices);

  void Begin();
  bool Commit();
  void Rollback();

 private:
  CAuthority() = default;
  static CAuthority* CreateInstance();
  std::vector<AuthorityGroupInfo> ReadGroups(int offset, int count, bool paged, const CString& search,
                                             bool userPersonnelIds);
  void ReadGroupDetails(AuthorityGroupInfo& group, bool userPersonnelIds);
};

class CAuthorityManager {
 public:
  static CAuthorityManager* GetInstance();

  int InsertAuthority(const AuthorityGroupInfo* info);
  int UpdateAuthorityName(const AuthorityGroupInfo* info);
  int DeleteAuthority(int id);
  int DeleteAuthorityByVector(std::vector<int> ids);
  std::vector<AuthorityGroupInfo> GetAuthorityList(int offset, int count, CString search);
  std::vector<AuthorityGroupInfo> GetAllAuthorities(CString search);
  int GetAuthorityCount(CString search);
  int GetAuthorityByID(int id, AuthorityGroupInfo* info);
  bool GetAuthorityCountByName(CString name);

  int InsertUserAuthority(int userId, int authorityId);
  int InsertUserAuthorityByVector(std::vector<int> userIds, int authorityId);
  int DeleteUserAuthorityByUser(int userId);
  int DeleteUserAuthorityByAuthority(int authorityId);
  std::vector<int> GetAuthorityIDsOfUser(int userId);
  int DeleteDepartmentAuthorityByDepartment(int departmentId);
  std::vector<int> GetAuthorityIDsOfDepartment(int departmentId);
  int InsertAuthoritySchedule(int scheduleId, int authorityId);
  int DeleteAuthorityScheduleBySchedule(int scheduleId);
  int DeleteAuthorityScheduleByAuthority(int authorityId);
  bool GetAuthorityCountBySchedule(int scheduleId);
  int InsertAuthorityHolidays(int authorityId, std::vector<int> holidayIds);
  int DeleteAuthorityHolidayByAuthority(int authorityId);
  std::vector<UserScheduleIDs> GetScheduleIDsOfUsers(std::vector<int> userIds);

  int InsertDeviceAuthority(std::vector<DeviceRelayFlagInfo> devices, unsigned authorityId);
  std::vector<DeviceRelayFlagInfo> GetDeviceAuthorityByAuthority(int authorityId);
  std::list<DeviceAuthorityInfo> GetDeviceAuthorityByDevice(unsigned deviceId);
  bool UpdateDeviceAuthorityRelay(unsigned deviceId, const DeviceAuthorityInfo& info);
  // Rewrites the relay masks of the device in each listed group, in one
  // transaction: true, or false after a rollback.
  bool UpdateDeviceAuthorityRelays(unsigned deviceId, const std::list<DeviceAuthorityInfo>& infos);
  int DeleteDeviceAuthorityByDevice(int deviceId);
  int DeleteDeviceAuthorityByAuthority(int authorityId);
  int GetAuthorityDevices(int authorityId, std::vector<AuthorityDeviceInfo>& devices);

 private:
  CAuthorityManager() = default;
  static CAuthorityManager* CreateInstance();
};
