#pragma once
// Anti-passback declarations: which card readers of a device are entry
// readers and which are exit readers (table DeviceAntiPassbackSetting).
// Every save or delete marks the device for synchronisation (Flag = 1),
// because it must receive its new configuration.
#include <list>

#include "platform/mfc/CString.h"

// One reader declaration.
struct AntiPassbackSettingInfo {
  int ID = 0;
  CString SensorType;  // "Internal", "WiegandA" ... "WiegandD"
  int AccessMode = 0;  // 1 entry, 2 exit
};

// All declarations of one device.
struct DeviceAntiPassbackInfo {
  int DeviceID = 0;
  std::list<AntiPassbackSettingInfo> Settings;
};

// One line of the anti-passback page: the device and its entry and exit
// readers as comma-separated names ("WiegandA" shown as "Wiegand").
struct AntiPassbackListInfo {
  int DeviceID = 0;
  CString LocationName;
  CString IP;
  CString MAC;
  CString Entry;
  CString Exit;
};

class CAntiPassbackSetting {
 public:
  static CAntiPassbackSetting* GetInstance();

  // Writes each declaration of the device (an upsert on device and
  // reader). False at the first declaration that writes no row (the rest
  // are not written) and on any error.
  bool InsertAntiPassbackSetting(const DeviceAntiPassbackInfo* info);
  void DeleteAntiPassbackSettingByDevice(int deviceID);
  DeviceAntiPassbackInfo GetAntiPassbackSettingByDevice(int deviceID);
  // Devices that have declarations; the search text is matched literally
  // against LocationName, IP and MAC. Count 0 gives every line.
  std::list<AntiPassbackListInfo> GetAntiPassbackList(int offset, int count, CString search);
  int GetAntiPassbackCount(CString search);

  void Begin();
  bool Commit();
  void Rollback();

 private:
  CAntiPassbackSetting() = default;
  static CAntiPassbackSetting* CreateInstance();
};

class CAntiPassbackManager {
 public:
  static CAntiPassbackManager* GetInstance();

  // Replaces the declarations of each listed device by its Settings and
  // marks it, all in one transaction; false after a rollback.
  bool SaveAntiPassbackSettings(std::list<DeviceAntiPassbackInfo> devices);
  bool SaveAntiPassbackSetting(const DeviceAntiPassbackInfo* device);
  // Deletes one device's declarations and marks it. Runs inside the
  // caller's transaction when there is one (the device delete uses it so).
  void DeleteAntiPassbackSetting(int deviceID);
  // Deletes the declarations of every listed device and marks them, in one
  // transaction; on a database error everything is rolled back and the
  // error passes on.
  bool DeleteAntiPassbackSettingByVector(const std::list<int>* deviceIDs);

  DeviceAntiPassbackInfo GetAntiPassbackSettingByDevice(int deviceID);
  std::list<AntiPassbackListInfo> GetAntiPassbackList(int offset, int count, CString search);
  int GetAntiPassbackCount(CString search);

 private:
  CAntiPassbackManager() = default;
  static CAntiPassbackManager* CreateInstance();
};
