#include "gui/shell/main/NetworkChoice.h"

#include <mutex>

#include "platform/win/Profile.h"

namespace {

std::mutex g_sourceLock;
std::function<std::vector<NetworkAdapterInfo>()> g_source;

}  // namespace

void SetNetworkAdaptersForTesting(std::function<std::vector<NetworkAdapterInfo>()> source) {
  std::lock_guard<std::mutex> guard(g_sourceLock);
  g_source = std::move(source);
}

bool IsLoopbackAddress(const CString& ipv4) { return ipv4.Left(4) == L"127."; }

std::vector<NetworkAdapterInfo> GetChoosableNetworkAdapters() {
  std::vector<NetworkAdapterInfo> adapters;
  {
    std::lock_guard<std::mutex> guard(g_sourceLock);
    adapters = g_source ? g_source() : GetNetworkAdapters();
  }
  std::vector<NetworkAdapterInfo> choosable;
  for (NetworkAdapterInfo& adapter : adapters) {
    std::vector<CString> addresses;
    for (const CString& address : adapter.addresses) {
      if (!IsLoopbackAddress(address)) addresses.push_back(address);
    }
    if (addresses.empty()) continue;
    adapter.addresses = std::move(addresses);
    choosable.push_back(std::move(adapter));
  }
  return choosable;
}

CString GetNetworkSettingFile() { return GetExeFolder() + L"/config/SystemSetting.ini"; }

CString ReadNetworkSetting(const wchar_t* key, DWORD size) {
  std::vector<wchar_t> buffer(size > 0 ? size : 1, L'\0');
  GetPrivateProfileStringW(kNetConnSection, key, L"", buffer.data(), static_cast<DWORD>(buffer.size()),
                           GetNetworkSettingFile().GetString());
  return CString(buffer.data());
}

void WriteNetworkChoice(const CString& interfaceName, const CString& ip) {
  const CString file = GetNetworkSettingFile();
  WritePrivateProfileStringW(kNetConnSection, kNetInterfaceKey, interfaceName.GetString(), file.GetString());
  WritePrivateProfileStringW(kNetConnSection, kNetIpKey, ip.GetString(), file.GetString());
}
