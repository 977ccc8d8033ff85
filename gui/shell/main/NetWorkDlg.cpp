#include "gui/shell/main/NetWorkDlg.h"

#include "core/log/Logger.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/NetworkChoice.h"

DUI_BEGIN_MESSAGE_MAP(CNetWorkDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMSELECT, CNetWorkDlg::OnItemSelect)
DUI_END_MESSAGE_MAP()

CNetWorkDlg::CNetWorkDlg(HWND parent) : COrvoBaseDlg(L"", parent) {}

void CNetWorkDlg::InitWindow() {
  m_pCardCombo = FindControlAs<CComboExUI>(m_pm, kNetworkComboCard, L"ComboEx");
  m_pIpCombo = FindControlAs<CComboExUI>(m_pm, kNetworkComboIp, L"ComboEx");
  FillCombos();
  if (m_pCardCombo) m_nCardIndex = m_pCardCombo->GetCurSel();
  if (m_pIpCombo) m_nIpIndex = m_pIpCombo->GetCurSel();
}

void CNetWorkDlg::FillAddresses(size_t adapter) {
  if (!m_pIpCombo || adapter >= m_adapters.size()) return;
  for (const CString& address : m_adapters[adapter].addresses) m_pIpCombo->AddString(address.GetString());
}

void CNetWorkDlg::FillCombos() {
  if (!m_pCardCombo || !m_pIpCombo) return;
  m_pCardCombo->RemoveAll();
  m_pIpCombo->RemoveAll();
  const CString storedInterface = ReadNetworkSetting(kNetInterfaceKey, 128);
  const CString storedIp = ReadNetworkSetting(kNetIpKey, 64);
  m_adapters = GetChoosableNetworkAdapters();

  if (storedIp.IsEmpty() || storedInterface.IsEmpty()) {
    for (const NetworkAdapterInfo& adapter : m_adapters) m_pCardCombo->AddString(adapter.description);
    FillAddresses(0);
    m_pCardCombo->SelectItem(0, false, true);
    m_pIpCombo->SelectItem(0, false, true);
    return;
  }
  bool found = false;
  for (size_t i = 0; i < m_adapters.size(); ++i) {
    m_pCardCombo->AddString(m_adapters[i].description);
    if (found) continue;
    const auto& addresses = m_adapters[i].addresses;
    for (size_t a = 0; a < addresses.size(); ++a) {
      if (addresses[a] != storedIp) continue;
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

void CNetWorkDlg::OnItemSelect(TNotifyUI& msg) {
  if (!msg.pSender || !m_pCardCombo || !m_pIpCombo) return;
  if (msg.pSender == m_pCardCombo) {
    const int card = m_pCardCombo->GetCurSel();
    if (card == m_nCardIndex) return;
    m_pIpCombo->RemoveAll();
    if (card >= 0) FillAddresses(static_cast<size_t>(card));
    m_pIpCombo->SelectItem(0, false, false);
    m_nCardIndex = card;
    m_nIpIndex = m_pIpCombo->GetCurSel();
  } else if (msg.pSender == m_pIpCombo) {
    const int ip = m_pIpCombo->GetCurSel();
    if (ip != m_nIpIndex) m_nIpIndex = ip;
  }
}

void CNetWorkDlg::OnBtnOkClicked() {
  const CString interfaceName = m_pCardCombo ? CString(m_pCardCombo->GetText().GetString()) : CString();
  const CString ip = m_pIpCombo ? CString(m_pIpCombo->GetText().GetString()) : CString();
  WriteNetworkChoice(interfaceName, ip);
  GetLogger()->Info(L"%s:Get strIP:%s, strInterface:%s", L"CNetWorkDlg::OnBtnOkClicked", ip.GetString(),
                    interfaceName.GetString());
  Close(IDOK);
}

void CNetWorkDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnBtnOkClicked();
  } else if (name == kBtnCancel) {
    if (!ReadNetworkSetting(kNetInterfaceKey, 32).IsEmpty()) Close(IDCANCEL);
    else OnBtnOkClicked();
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}
