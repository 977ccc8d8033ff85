/*
 * Creates the four settings pages and switches between them. While the layout is built,
 * CreateControl turns a page's class name into its object; InitWindow then looks up the two
 * containers whose height depends on the page. OnClick finds the clicked button in kPageButtons,
 * selects that page's tab and applies its sizes, and passes the click on to the base class.
 */
#include "gui/shell/setting/SystemSettingDlg.h"

#include "gui/shell/setting/SystemLanguageView.h"
#include "gui/shell/setting/SystemNetworkView.h"
#include "gui/shell/setting/SystemPWDView.h"
#include "gui/shell/setting/SystemSmtpView.h"

namespace {

// One page button: its control name, the tab index it selects, the client size of the window, and
// the height of the left and middle containers, as text because SetAttribute takes text.
struct PageButton {
  const wchar_t* button;
  int page;
  int width;
  int height;
  const wchar_t* layoutHeight;
};

// The page number is the index given to SelectItem, so it has to follow the order of the pages in
// the tab layout. Window and container heights belong together: 360 with "245", 420 with "289".
constexpr PageButton kPageButtons[] = {
    {kSystemBtnLanguage, 0, 800, 360, L"245"},
    {kSystemBtnNetwork, 1, 800, 360, L"245"},
    {kSystemBtnPassword, 2, 800, 360, L"245"},
    {kSystemBtnSmtp, 3, 800, 420, L"289"},
};

}  // namespace

CSystemSettingDlg::CSystemSettingDlg(HWND parent) : COrvoBaseDlg(L"", parent) {}

// The names must match the layout file letter for letter; note "SystemPwdView" beside the class
// CSystemPWDView. A null or other name goes to the base class.
CControlUI* CSystemSettingDlg::CreateControl(LPCTSTR pstrClass) {
  const CDuiString name = pstrClass ? pstrClass : L"";
  if (name == L"SystemLanguageView") return m_pLanguageView = new CSystemLanguageView(&m_pm, GetParentWnd());
  if (name == L"SystemNetworkView") return m_pNetworkView = new CSystemNetworkView(&m_pm);
  if (name == L"SystemPwdView") return m_pPwdView = new CSystemPWDView(&m_pm);
  if (name == L"SystemSmtpView") return m_pSmtpView = new CSystemSmtpView(&m_pm);
  return COrvoBaseDlg::CreateControl(pstrClass);
}

void CSystemSettingDlg::InitWindow() { FindControls(); }

void CSystemSettingDlg::FindControls() {
  m_pLeftLayout = m_pm.FindControl(kSystemLeftLayout);
  m_pMidLayout = m_pm.FindControl(kSystemMidLayout);
}

void CSystemSettingDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  auto* tab = FindControlAs<CTabLayoutUI>(m_pm, kTabSystemView, L"TabLayout");
  for (const PageButton& b : kPageButtons) {
    // A click on the button of the page already shown changes nothing. From language to mail
    // account, tab 3 is selected, the client area becomes 800 by 420 and both containers get
    // "289".
    if (name != b.button || !tab || tab->GetCurSel() == b.page) continue;
    tab->SelectItem(b.page, true);
    ResizeClient(b.width, b.height);
    for (CControlUI* layout : {m_pLeftLayout, m_pMidLayout}) {
      if (layout) layout->SetAttribute(L"height", b.layoutHeight);
    }
  }
  COrvoBaseDlg::OnClick(msg);
}

void ShowSystemSettingDialog(HWND parent) {
  CSystemSettingDlg dlg(parent);
  dlg.ShowModal();
}
