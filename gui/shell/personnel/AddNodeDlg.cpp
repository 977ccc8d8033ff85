#include "gui/shell/personnel/AddNodeDlg.h"

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

DUI_BEGIN_MESSAGE_MAP(CAddNodeDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CAddNodeDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

CAddNodeDlg::CAddNodeDlg(int titleMode, HWND parent) : COrvoBaseDlg(nullptr, parent), m_nTitleMode(titleMode) {}

void CAddNodeDlg::InitWindow() {
  if (CControlUI* title = m_pm.FindControl(kLabelTitle))
    title->SetText(m_nTitleMode == 0 ? L"Add Department" : L"Modify Department");
  m_pEditName = static_cast<CEditUI*>(m_pm.FindControl(kEditName));
  if (m_pEditName) m_pEditName->SetMaxChar(kDepartmentNameMaxChars);
  if (m_nDepartmentID >= 1 && m_nAddFlag == 0) {
    RunGuarded(GetHWND(), LOG_FUNC,
               [&] { m_sCurrentName = CAccountManager::GetInstance()->GetDepartmentName(m_nDepartmentID); });
    if (m_pEditName) m_pEditName->SetText(m_sCurrentName);
  }
}

void CAddNodeDlg::OnControlClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    OnSave();
  } else if (name == kBtnCancel) {
    Close(2);
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CAddNodeDlg::OnSave() {
  const CString name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  if (name.IsEmpty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Please enter the department name.", MB_OK);
    return;
  }
  if (m_nAddFlag == 1) {
    if (CAccountManager::GetInstance()->InsertDepartment(name, m_nDepartmentID, 1) < 0) {
      ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Adding Department node failed.", MB_OK);
      return;
    }
  } else if (CAccountManager::GetInstance()->UpdateDepartmentName(name, m_nDepartmentID) < 0) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Update Department node ERROR.", MB_OK);
    return;
  }
  Close(1);
}
