#pragma once
// The network the background program reaches the devices through: the
// adapter (its description, "Interface") and the IPv4 address ("IP") kept
// in section NET_CONN_SETTING of config/SystemSetting.ini. The background
// program reads the same keys.
#include <functional>
#include <vector>

#include "core/util/FileUtil.h"
#include "platform/duilib/UIlib.h"
#include "platform/mfc/CString.h"

inline constexpr wchar_t kNetConnSection[] = L"NET_CONN_SETTING";
inline constexpr wchar_t kNetInterfaceKey[] = L"Interface";
inline constexpr wchar_t kNetIpKey[] = L"IP";
// The label of the network dialog and page that says why the lists are
// empty, and its text.
inline constexpr wchar_t kLabNetworkNone[] = L"lab_network_none";
inline constexpr wchar_t kNoNetworkAdapterText[] =
    L"No network adapter other than the loopback was found, so there is nothing to choose. Devices on the network "
    L"cannot be reached until one is connected.";
// OK with an empty adapter or address.
inline constexpr wchar_t kChooseNetworkText[] = L"Please choose a network adapter and an IP address.";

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

// The adapter and address combos of a network choice (the network dialog's
// and the settings page's). Fill shows the adapters with the stored choice
// selected (the first adapter and its first address when none is stored or
// the stored address belongs to no adapter); choosing another adapter lists
// its addresses, each once, and selects the first. Without any adapter
// besides the loopback both lists stay empty, and the label named
// kLabNetworkNone, when given, says why. An empty choice is never stored.
class CNetworkChoiceCombos {
 public:
  void Attach(CComboExUI* card, CComboExUI* ip, CControlUI* noneLabel = nullptr);
  void Fill();
  // An "itemselect" of either combo; false when the sender is neither.
  bool OnItemSelect(CControlUI* sender);
  // Whether any adapter can be chosen (as of the last Fill).
  bool HasAdapters() const { return !m_adapters.empty(); }
  // The shown choice.
  CString Interface() const;
  CString Ip() const;
  // Whether both the adapter and the address are shown.
  bool IsComplete() const { return !Interface().IsEmpty() && !Ip().IsEmpty(); }
  // Stores the shown choice and answers it for the log; false (nothing
  // stored) when it is not complete.
  bool Store(CString* interfaceName, CString* ip) const;

 private:
  void FillAddresses(size_t adapter);

  std::vector<NetworkAdapterInfo> m_adapters;
  CComboExUI* m_pCardCombo = nullptr;
  CComboExUI* m_pIpCombo = nullptr;
  CControlUI* m_pNoneLabel = nullptr;
  int m_nCardIndex = -1;
  int m_nIpIndex = -1;
};
