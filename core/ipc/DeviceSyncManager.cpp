/*
 * Passes each device operation straight to the CIPCControl singleton and keeps no state of its
 * own. Operations with a text go through ForwardText, which is given the sender as a member
 * function pointer; RequestOnlineDevices has no text and calls its sender directly.
 */
#include "core/ipc/DeviceSyncManager.h"

#include <string>

#include "core/ipc/IPCControl.h"

namespace {

// Copies the caller's text, then hands it to the link's sender.
int ForwardText(int (CIPCControl::*send)(const wchar_t*), const wchar_t* text) {
  // A null text becomes an empty one, and the copy lives until the sender has returned.
  const std::wstring copy = text ? text : L"";
  return (CIPCControl::GetInstance()->*send)(copy.c_str());
}

}  // namespace

CDeviceSyncManager* CDeviceSyncManager::GetInstance() {
  static CDeviceSyncManager* instance = new CDeviceSyncManager();
  return instance;
}

int CDeviceSyncManager::DeleteDevice(const wchar_t* mac) { return ForwardText(&CIPCControl::DeleteDevice, mac); }
int CDeviceSyncManager::RequestPersonelData(const wchar_t* mac) {
  return ForwardText(&CIPCControl::RequestPersonelData, mac);
}
int CDeviceSyncManager::RequestFingerPrint(const wchar_t* mac) {
  return ForwardText(&CIPCControl::RequestFingerPrint, mac);
}
int CDeviceSyncManager::SyncPersonelData(const wchar_t* macs) {
  return ForwardText(&CIPCControl::SyncPersonelData, macs);
}
int CDeviceSyncManager::SyncFingerPrint(const wchar_t* macs) { return ForwardText(&CIPCControl::SyncFingerPrint, macs); }
int CDeviceSyncManager::RequestOnlineDevices() { return CIPCControl::GetInstance()->RequestOnlineDevices(); }
