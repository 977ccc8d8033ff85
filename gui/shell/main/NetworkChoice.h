#pragma once
// The network the background program reaches the devices through: the
// adapter (its description, "Interface") and the IPv4 address ("IP") kept
// in section NET_CONN_SETTING of config/SystemSetting.ini. The background
// program reads the same keys.
#include <functional>
#include <vector>

#include "core/util/FileUtil.h"
#include "platform/mfc/CString.h"

inline constexpr wchar_t kNetConnSection[] = L"NET_CONN_SETTING";
inline constexpr wchar_t kNetInterfaceKey[] = L"Interface";
inline constexpr wchar_t kNetIpKey[] = L"IP";

// The adapters the operator may choose, in the system's order, each with
// its IPv4 addresses. Loopback addresses (127.0.0.0/8) are left out, as no
// device can reach them, and so is an adapter that has no other address.
std::vector<NetworkAdapterInfo> GetChoosableNetworkAdapters();
// Tests give the adapter list the computer would report (null: the
// computer's own).
void SetNetworkAdaptersForTesting(std::function<std::vector<NetworkAdapterInfo>()> source);

bool IsLoopbackAddress(const CString& ipv4);

// <program folder>/config/SystemSetting.ini
CString GetNetworkSettingFile();
// The stored value of a key (read into a buffer of `size` characters, so a
// longer value is cut); empty when the file or key is missing.
CString ReadNetworkSetting(const wchar_t* key, DWORD size);
void WriteNetworkChoice(const CString& interfaceName, const CString& ip);
