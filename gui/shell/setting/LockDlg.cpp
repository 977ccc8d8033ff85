/*
 * Holds the operator at a modal password prompt until the account check succeeds. The OK button
 * and the Enter key both lead to Unlock, which sets m_bUnlocked and closes the window;
 * HandleMessage swallows WM_CLOSE until that flag is set.
 */
#include "gui/shell/setting/LockDlg.h"

#include "data/account/Account.h"
#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/LoginDlg.h"
#include "gui/shell/login/OperatorSession.h"

DUI_BEGIN_MESSAGE_MAP(CLockDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TEXTCHANGED, CLockDlg::OnTextChanged)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kEditPassword, CLockDlg::OnReturn)
DUI_END_MESSAGE_MAP()

CLockDlg::CLockDlg(HWND parent) : COrvoBaseDlg(L"", parent) {}

void CLockDlg::InitWindow() {
  m_pClearPassword = FindControlAs<CButtonUI>(m_pm, kBtnClearpassword, L"Button");
  m_pOk = FindControlAs<CButtonUI>(m_pm, kBtnOk, L"Button");
  m_pPassword = FindControlAs<CEditUI>(m_pm, kEditPassword, L"Edit");
  m_pUsername = m_pm.FindControl(kLabelUsername);
  if (m_pPassword) {
    m_pPassword->SetPasswordChar(kPasswordChar);
    m_pm.SetFocus(m_pPassword);
  }
  if (m_pUsername) m_pUsername->SetText(GetSessionOperatorName());
}

// Other messages reach the base class even while locked, so the dialog still paints and takes
// input.
LRESULT CLockDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Only a correct password ends the lock.
  if (uMsg == WM_CLOSE && !m_bUnlocked) return 0;
  return COrvoBaseDlg::HandleMessage(uMsg, wParam, lParam);
}

// The map sends text changes of every control here, hence the sender check. The clear button shows
// only while the password field has text.
void CLockDlg::OnTextChanged(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == m_pPassword && m_pClearPassword) {
    m_pClearPassword->SetVisible(!m_pPassword->GetText().IsEmpty());
  }
}

void CLockDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnClearpassword && m_pPassword) {
    m_pPassword->SetText(L"");
    if (m_pClearPassword) m_pClearPassword->SetVisible(false);
  }
  if (name == kBtnOk) Unlock();
  else COrvoBaseDlg::OnClick(msg);
}

void CLockDlg::OnReturn(TNotifyUI&) { Unlock(); }

// A missing password field leaves m_sPassword empty, so the attempt ends at the first check
// without a database query.
void CLockDlg::Unlock() {
  if (m_pUsername) m_sUsername = m_pUsername->GetText();
  if (m_pPassword) m_sPassword = m_pPassword->GetText();
  if (m_sPassword.IsEmpty()) {
    ShowMessageBox(GetHWND(), L"Confirmation", L"Please enter the password.", MB_OK);
    return;
  }
  // Starts as a failure value: only a 0 from CheckLogin unlocks.
  int result = -1;
  if (!RunGuarded(GetHWND(), LOG_FUNC, [&] { result = CAccountManager::GetInstance()->CheckLogin(m_sUsername, m_sPassword); })) {
    return;  // a database error, already shown; the lock stays
  }
  if (result != 0) {
    ShowMessageBox(GetHWND(), L"Confirmation", L"Please input correct name and password.", MB_OK);
    return;
  }
  // Must come before Close, whose WM_CLOSE would otherwise be dropped by HandleMessage.
  m_bUnlocked = true;
  Close(IDOK);
}
