#pragma once
// The facade through which the device views start device operations on the
// background program. Each operation copies its text and returns the link
// sender's result (-1 while the link is down).

class CDeviceSyncManager {
 public:
  static CDeviceSyncManager* GetInstance();

  int DeleteDevice(const wchar_t* mac);
  int RequestPersonelData(const wchar_t* mac);
  int RequestFingerPrint(const wchar_t* mac);
  int SyncPersonelData(const wchar_t* macs);
  int SyncFingerPrint(const wchar_t* macs);
  int RequestOnlineDevices();

 private:
  CDeviceSyncManager() = default;
};
