#pragma once
// The key material shared with the devices: the built-in AES key (data
// files, and message bodies of devices without a key of their own), the
// suffix that turns a device's MAC text into its message key, and the fixed
// MAC text from which the alarm-message key is formed.
//
// The values live in config/DeviceKeys.ini of the program folder, section
// [AES], keys BuiltInKey, DeviceKeySuffix and AlarmKeyMac. The file is
// created with the default values when it is missing, readable and writable
// by its owner only; a missing or empty key reads as its default. The
// values must never be logged.
#include <memory>
#include <string>

#include "platform/mfc/CString.h"

// Full path of the settings file.
CString GetDeviceKeysFile();

// 32 ASCII characters.
std::string GetBuiltInAesKey();
// 20 ASCII letters and digits.
std::wstring GetDeviceKeySuffix();
// 12 hexadecimal digits.
std::wstring GetAlarmKeyMac();

// While one lives on a thread, the values are read once there (when it is
// made) instead of at every use: for a thread that builds many messages in
// a row, such as the answers to a run of device events.
class CDeviceKeyScope {
 public:
  CDeviceKeyScope();
  ~CDeviceKeyScope();
  CDeviceKeyScope(const CDeviceKeyScope&) = delete;
  CDeviceKeyScope& operator=(const CDeviceKeyScope&) = delete;

  struct Values;

 private:
  std::shared_ptr<const Values> values_;
  const std::shared_ptr<const Values>* previous_;  // the scope this one is inside, if any
};
