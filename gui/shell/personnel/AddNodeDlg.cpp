#include "gui/shell/personnel/AddNodeDlg.h"

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/NameCheck.h"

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
  // A name of spaces or other characters that show nothing would make a
  // department without a name in the tree.
  if (IsBlankName(name)) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, L"Please enter the department name.", MB_OK);
    return;
  }
  // Two departments of one name under one parent could not be told apart,
  // by the operator nor by the person import, which finds a department by
  // its name: the store refuses the name, and says so.
  CAccountManager* accounts = CAccountManager::GetInstance();
  const int result = m_nAddFlag == 1 ? accounts->InsertDepartment(name, m_nDepartmentID, 1)
                                     : accounts->UpdateDepartmentName(name, m_nDepartmentID);
  if (result == kDepartmentNameTaken) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kDepartmentNameTakenText, MB_OK);
    return;
  }
  if (result < 0) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation,
                   m_nAddFlag == 1 ? L"Adding Department node failed." : L"Update Department node ERROR.", MB_OK);
    return;
  }
  Close(1);
}
