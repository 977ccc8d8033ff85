#include "service/online/UnmatchDeviceControl.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "service/link/IPCControl.h"
#include "service/store/ServiceDevice.h"

namespace {

std::u16string FieldText(const char16_t* field, size_t size) {
  size_t length = 0;
  while (length < size && field[length] != 0) ++length;
  return std::u16string(field, length);
}

}  // namespace

CUnmatchDeviceControl* CUnmatchDeviceControl::GetInstance() {
  static CUnmatchDeviceControl* instance = new CUnmatchDeviceControl();
  return instance;
}

void CUnmatchDeviceControl::UpdateDevice(const OnlineDeviceInfo& info) {
  const std::u16string mac = FieldText(info.MAC, std::size(info.MAC));
  if (mac.empty()) return;
  CAutoLock guard(&lock_);
  devices_[mac] = info;
}

void CUnmatchDeviceControl::RemoveDevice(const wchar_t* ip, int port) {
  if (ip == nullptr) return;
  const std::u16string ipText = orvo::text::WideToUtf16(ip);
  CAutoLock guard(&lock_);
  for (auto it = devices_.begin(); it != devices_.end(); ++it) {
    if (it->second.Port == port && FieldText(it->second.IP, std::size(it->second.IP)) == ipText) {
      devices_.erase(it);
      return;
    }
  }
}

std::list<OnlineDeviceInfo> CUnmatchDeviceControl::GetUnmatchDevices() {
  std::set<std::u16string> registered;
  for (const CString& mac : svc::CDevice::GetInstance()->GetAllMacs()) {
    registered.insert(orvo::text::WideToUtf16(mac.GetString()));
  }
  std::list<OnlineDeviceInfo> result;
  CAutoLock guard(&lock_);
  for (const auto& [mac, info] : devices_) {
    if (registered.count(mac) == 0) result.push_back(info);
  }
  return result;
}

int CUnmatchDeviceControl::SendUnmatchDevices() {
  const std::list<OnlineDeviceInfo> devices = GetUnmatchDevices();
  svc::CIPCControl* link = svc::CIPCControl::GetInstance();
  if (devices.empty()) {
    link->SendMsg(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0, 0, nullptr, 0);
    return 0;
  }
  std::vector<OnlineDeviceInfo> batch(kMaxOnlineDevicesPerMsg);
  auto it = devices.begin();
  while (it != devices.end()) {
    std::memset(batch.data(), 0, batch.size() * sizeof(OnlineDeviceInfo));
    int count = 0;
    for (; it != devices.end() && count < kMaxOnlineDevicesPerMsg; ++it) batch[count++] = *it;
    link->SendMsg(MSG_S2C_UNMATCH_DEVICES_NOTIFY, 0, static_cast<uint32_t>(count), batch.data(),
                  static_cast<int>(batch.size() * sizeof(OnlineDeviceInfo)));
  }
  return 0;
}
