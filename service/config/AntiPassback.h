#pragma once
// What the background program decides for a door controller from its
// anti-passback settings: the configuration file Config.cfg (relay names
// and each reader's direction) and the live answer to a device asking
// whether a person may pass a reader.
#include <map>
#include <vector>

#include "data/antipassback/AntiPassbackSetting.h"
#include "platform/mfc/CString.h"
#include "service/config/HeldPassages.h"
#include "service/protocol/DeviceMsgRecords.h"

// A person's latest passage.
struct LastAntiPassbackInfo {
  int AccessMode = 0;
  CString PersonnelID;
  CString PersonnelName;
  CString AccessTime;
};

namespace svc {

// Whether a person may pass a reader of that access mode (0 none, 1 entry,
// 2 exit) after their latest passage: the latest of the stored one (the
// latest stored record, null when there is none) and those the service
// holds and has not stored yet (held), by the time their rows have (the
// text of their times), a held passage being the later of two of the same
// time (it was received after the stored one; of two held ones, the one
// received last). Without an access mode anyone passes; an entry is allowed
// unless the latest passage is an entry; an exit only after an entry.
bool DecideAntiPassback(int accessMode, const LastAntiPassbackInfo* stored, const std::vector<HeldPassage>& held);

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
  // Whether the person may pass in that mode (0 none, 1 entry, 2 exit),
  // from their latest passage among the stored records and the events the
  // service holds and has not stored yet, or dropped before they were
  // stored (CHeldPassages). Reads only: never held by another program's
  // write lock.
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
