/*
 * Connects the page's two combo boxes to m_combos, which does the actual work. DoInit hands over
 * the controls with Attach and then has Fill load them, a selection in either box is forwarded to
 * it, and OK asks it to store the choice. The page itself keeps no copy of the adapter or address.
 */
#include "gui/shell/setting/SystemNetworkView.h"

#include "core/log/Logger.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

DUI_BASE_BEGIN_MESSAGE_MAP(CSystemNetworkView)
DUI_ON_CLICK_CTRNAME(kBtnNetworkOk, CSystemNetworkView::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CSystemNetworkView::OnBtnCancelClicked)
DUI_ON_ITEMSELECT_CTRNAME(kNetworkViewComboCard, CSystemNetworkView::OnComboItemSelect)
DUI_ON_ITEMSELECT_CTRNAME(kNetworkViewComboIp, CSystemNetworkView::OnComboItemSelect)
DUI_END_MESSAGE_MAP()

CSystemNetworkView::CSystemNetworkView(CPaintManagerUI* manager)
    : CSystemSettingPage(manager, kSystemNetworkViewLayout) {}

void CSystemNetworkView::DoInit() {
  auto* card = FindOwn<CComboExUI>(kNetworkViewComboCard, L"ComboEx");
  auto* ip = FindOwn<CComboExUI>(kNetworkViewComboIp, L"ComboEx");
  if (card) card->SetInternVisible(true);
  if (ip) ip->SetInternVisible(true);
  m_combos.Attach(card, ip, FindSubControl(kLabNetworkNone));
  m_combos.Fill();
}

// Both combo boxes arrive here; the sender tells m_combos which of them changed.
void CSystemNetworkView::OnComboItemSelect(TNotifyUI& msg) { m_combos.OnItemSelect(msg.pSender); }

void CSystemNetworkView::OnBtnOkClicked(TNotifyUI&) {
  CString interfaceName, ip;
  // When Store reports false, the operator is told to choose and the dialog stays open. Otherwise
  // the two strings hold what was stored, for the log line below.
  if (!m_combos.Store(&interfaceName, &ip)) {
    ShowMessageBox(DialogWnd(), L"Confirmation", kChooseNetworkText, MB_OK);
    return;
  }
  GetLogger()->Info(L"%s:Get strIP:%s, strInterface:%s", L"CSystemNetworkView::OnBtnOkClicked", ip.GetString(),
                    interfaceName.GetString());
  CloseDialog();
}
