#pragma once
// What the background program decides for a door controller from its
// anti-passback settings: the configuration file Config.cfg (relay names
// and each reader's direction) and the live answer to a device asking
// whether a person may pass a reader.
#include <map>

#include "data/antipassback/AntiPassbackSetting.h"
#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

// A person's latest passage.
struct LastAntiPassbackInfo {
  int AccessMode = 0;
  CString PersonnelID;
  CString PersonnelName;
  CString AccessTime;
};

namespace svc {

class CAntiPassbackSetting {
 public:
  static CAntiPassbackSetting* GetInstance();
  // The device's reader settings (the desktop program's reader).
  DeviceAntiPassbackInfo GetAntiPassbackSettingByDevice(int deviceId);
  // The latest successful access record with an anti-passback mode or
  // re-check entry of the person (by time text). true when there is one;
  // database errors pass on.
  bool GetLastAntiPassbackRecord(const CString& personnelId, LastAntiPassbackInfo* out);

 private:
  CAntiPassbackSetting() = default;
};

class CAntiPassbackManager {
 public:
  static CAntiPassbackManager* GetInstance();
  // The five reader keys with the device's access mode (0 without a setting).
  std::map<CString, int> GetAntiPassbackConfig(int deviceId);
  // The configuration key of a sensor type; "" for any other type.
  CString KeyBySensorName(const CString& sensorType);
  // Whether the person may pass in that mode (0 none, 1 entry, 2 exit).
  bool CheckAntiPassback(const CString& personnelId, int accessMode);
  // Decides and answers the device on that connection (message 149).
  // logged false: the answer's lines are left out (those of the request's
  // frame are).
  void OnAntiPassbackRequest(const wchar_t* ip, int port, const AntipassbackRequestInfo* request,
                             bool logged = true);

 private:
  CAntiPassbackManager() = default;
};

}  // namespace svc

class CConfigManager {
 public:
  static CConfigManager* GetInstance();
  // Writes the device's Config.cfg (UTF-8, "key=value\n" lines) to the
  // path. true when the file was written.
  bool BuildConfigFile(int deviceId, const CString& path);
  // The text of that file.
  CString BuildConfigText(int deviceId);

 private:
  CConfigManager() = default;
};
