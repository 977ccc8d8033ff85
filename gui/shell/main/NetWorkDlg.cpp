/*
 * Lets the operator pick a network adapter and address in two linked combo boxes. The dialog
 * itself only routes events: m_combos fills the lists, keeps them in step and writes the choice.
 * OK and, in some cases, Cancel end in OnBtnOkClicked, which closes the dialog only after a
 * successful store.
 */
#include "gui/shell/main/NetWorkDlg.h"

#include "core/log/Logger.h"
#include "gui/shell/framework/MessageBoxDlg.h"

DUI_BEGIN_MESSAGE_MAP(CNetWorkDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMSELECT, CNetWorkDlg::OnItemSelect)
DUI_END_MESSAGE_MAP()

CNetWorkDlg::CNetWorkDlg(HWND parent) : COrvoBaseDlg(L"", parent) {}

void CNetWorkDlg::InitWindow() {
  // Attach has to come before Fill, which does nothing without both combo boxes.
  m_combos.Attach(FindControlAs<CComboExUI>(m_pm, kNetworkComboCard, L"ComboEx"),
                  FindControlAs<CComboExUI>(m_pm, kNetworkComboIp, L"ComboEx"), m_pm.FindControl(kLabNetworkNone));
  m_combos.Fill();
}

void CNetWorkDlg::OnItemSelect(TNotifyUI& msg) { m_combos.OnItemSelect(msg.pSender); }

void CNetWorkDlg::OnBtnOkClicked() {
  CString interfaceName, ip;
  // Store fails when the adapter or the address is empty; the dialog then stays open.
  if (!m_combos.Store(&interfaceName, &ip)) {
    ShowMessageBox(GetHWND(), L"Confirmation", kChooseNetworkText, MB_OK);
    return;
  }
  GetLogger()->Info(L"%s:Get strIP:%s, strInterface:%s", L"CNetWorkDlg::OnBtnOkClicked", ip.GetString(),
                    interfaceName.GetString());
  Close(IDOK);
}

void CNetWorkDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnBtnOkClicked();
  } else if (name == kBtnCancel) {
    // While nothing is stored, Cancel keeps the shown choice; with nothing
    // to choose (no adapter besides the loopback) it just goes on.
    if (!ReadNetworkSetting(kNetInterfaceKey, 32).IsEmpty() || !m_combos.IsComplete()) Close(IDCANCEL);
    else OnBtnOkClicked();
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}
