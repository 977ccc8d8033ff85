/*
 * Finds the adapters an operator can choose from, reads and writes the choice in the settings
 * file, and runs the pair of combo boxes that show it. Fill lists the adapters and preselects the
 * stored address; OnItemSelect then swaps the address list whenever another adapter is picked.
 * Store takes the texts shown and writes them. Attach must be called first, as the other combo
 * methods do nothing or return empty texts without the controls.
 */
#include "gui/shell/main/NetworkChoice.h"

#include <mutex>

#include "platform/win/Profile.h"

namespace {

std::mutex g_sourceLock;
std::function<std::vector<NetworkAdapterInfo>()> g_source;

}  // namespace

// An empty function brings back the computer's real adapter list.
void SetNetworkAdaptersForTesting(std::function<std::vector<NetworkAdapterInfo>()> source) {
  std::lock_guard<std::mutex> guard(g_sourceLock);
  g_source = std::move(source);
}

bool IsLoopbackAddress(const CString& ipv4) { return ipv4.Left(4) == L"127."; }

std::vector<NetworkAdapterInfo> GetChoosableNetworkAdapters() {
  std::vector<NetworkAdapterInfo> adapters;
  {
    std::lock_guard<std::mutex> guard(g_sourceLock);
    // The source runs while the lock is held, so it must not call SetNetworkAdaptersForTesting
    // itself: the mutex is not recursive.
    adapters = g_source ? g_source() : GetNetworkAdapters();
  }
  std::vector<NetworkAdapterInfo> choosable;
  for (NetworkAdapterInfo& adapter : adapters) {
    std::vector<CString> addresses;
    for (const CString& address : adapter.addresses) {
      if (!IsLoopbackAddress(address)) addresses.push_back(address);
    }
    // An adapter with nothing but loopback addresses is left out, so each adapter returned has at
    // least one address.
    if (addresses.empty()) continue;
    adapter.addresses = std::move(addresses);
    choosable.push_back(std::move(adapter));
  }
  return choosable;
}

CString GetNetworkSettingFile() { return GetExeFolder() + L"/config/SystemSetting.ini"; }

// A missing file or key gives an empty string. The size includes the terminating null, so 64
// returns at most 63 characters and cuts off the rest; a size of 0 is raised to 1.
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

void CNetworkChoiceCombos::Attach(CComboExUI* card, CComboExUI* ip, CControlUI* noneLabel) {
  m_pCardCombo = card;
  m_pIpCombo = ip;
  m_pNoneLabel = noneLabel;
  if (m_pNoneLabel) m_pNoneLabel->SetText(kNoNetworkAdapterText);
}

// Appends to the list, so callers empty it first. An index past the end does nothing, which makes
// FillAddresses(0) harmless when there are no adapters.
void CNetworkChoiceCombos::FillAddresses(size_t adapter) {
  if (!m_pIpCombo || adapter >= m_adapters.size()) return;
  for (const CString& address : m_adapters[adapter].addresses) m_pIpCombo->AddString(address.GetString());
}

// Rebuilds both lists from the current adapters. Without a complete stored choice the first
// adapter and its first address are selected.
void CNetworkChoiceCombos::Fill() {
  if (!m_pCardCombo || !m_pIpCombo) return;
  m_nCardIndex = -1;
  m_nIpIndex = -1;
  m_pCardCombo->RemoveAll();
  m_pIpCombo->RemoveAll();
  const CString storedInterface = ReadNetworkSetting(kNetInterfaceKey, 128);
  const CString storedIp = ReadNetworkSetting(kNetIpKey, 64);
  m_adapters = GetChoosableNetworkAdapters();
  if (m_pNoneLabel) m_pNoneLabel->SetVisible(m_adapters.empty());

  if (storedIp.IsEmpty() || storedInterface.IsEmpty()) {
    for (const NetworkAdapterInfo& adapter : m_adapters) m_pCardCombo->AddString(adapter.description);
    FillAddresses(0);
    m_pCardCombo->SelectItem(0, false, true);
    m_pIpCombo->SelectItem(0, false, true);
  } else {
    bool found = false;
    for (size_t i = 0; i < m_adapters.size(); ++i) {
      m_pCardCombo->AddString(m_adapters[i].description);
      // After a match the loop goes on only to list the remaining adapters.
      if (found) continue;
      const auto& addresses = m_adapters[i].addresses;
      for (size_t a = 0; a < addresses.size(); ++a) {
        // The address alone decides the match; the stored adapter name is not compared. If it is
        // the second address of the third adapter, i is 2 and a is 1.
        if (addresses[a] != storedIp) continue;
        // Selected without the notification, whose handling would list the
        // adapter's addresses a second time.
        m_pCardCombo->SelectItem(static_cast<int>(i), false, false);
        FillAddresses(i);
        m_pIpCombo->SelectItem(static_cast<int>(a), false, false);
        found = true;
        break;
      }
    }
    if (!found) {
      // The stored address belongs to no adapter any more.
      m_pCardCombo->SelectItem(0, false, false);
      FillAddresses(0);
      m_pIpCombo->SelectItem(0, false, false);
    }
  }
  // Remembers what is selected now, so that OnItemSelect can tell a real change of adapter from a
  // repeated notification.
  m_nCardIndex = m_pCardCombo->GetCurSel();
  m_nIpIndex = m_pIpCombo->GetCurSel();
}

// Returns true when the sender is one of the two combo boxes, even if nothing had to change.
bool CNetworkChoiceCombos::OnItemSelect(CControlUI* sender) {
  if (!sender || !m_pCardCombo || !m_pIpCombo) return false;
  if (sender == m_pCardCombo) {
    const int card = m_pCardCombo->GetCurSel();
    // Refilling for the same adapter would throw away the address the operator has picked.
    if (card == m_nCardIndex) return true;
    m_pIpCombo->RemoveAll();
    if (card >= 0) FillAddresses(static_cast<size_t>(card));
    // The old address belonged to the previous adapter, so the selection starts again at the first
    // one.
    m_pIpCombo->SelectItem(0, false, false);
    m_nCardIndex = card;
    m_nIpIndex = m_pIpCombo->GetCurSel();
    return true;
  }
  if (sender == m_pIpCombo) {
    m_nIpIndex = m_pIpCombo->GetCurSel();
    return true;
  }
  return false;
}

CString CNetworkChoiceCombos::Interface() const {
  return m_pCardCombo ? CString(m_pCardCombo->GetText().GetString()) : CString();
}

CString CNetworkChoiceCombos::Ip() const { return m_pIpCombo ? CString(m_pIpCombo->GetText().GetString()) : CString(); }

// Fills both outputs even when it returns false. Nothing is written unless both texts are present,
// so a half choice never reaches the settings file from here.
bool CNetworkChoiceCombos::Store(CString* interfaceName, CString* ip) const {
  *interfaceName = Interface();
  *ip = Ip();
  if (interfaceName->IsEmpty() || ip->IsEmpty()) return false;
  WriteNetworkChoice(*interfaceName, *ip);
  return true;
}
