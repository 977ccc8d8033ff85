/*
 * Changes the logged-in operator's password. OK copies the three fields into members, checks them
 * without the account store first, then has the store check the old password and write the new
 * one. The first check that fails shows its one message and ends the attempt with the dialog still
 * open; only a successful change closes it.
 */
#include "gui/shell/setting/SystemPWDView.h"

#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/LoginDlg.h"
#include "gui/shell/login/OperatorSession.h"

DUI_BASE_BEGIN_MESSAGE_MAP(CSystemPWDView)
DUI_ON_CLICK_CTRNAME(kBtnPwdOk, CSystemPWDView::OnBtnOkClicked)
DUI_END_MESSAGE_MAP()

CSystemPWDView::CSystemPWDView(CPaintManagerUI* manager) : CSystemSettingPage(manager, kSystemPWDViewLayout) {}

void CSystemPWDView::DoInit() {
  m_pOld = FindOwn<CEditUI>(kEdtOld, L"Edit");
  m_pNew = FindOwn<CEditUI>(kEdtNew, L"Edit");
  m_pConfirm = FindOwn<CEditUI>(kEdtConfirm, L"Edit");
  // A field missing from the layout is skipped here; its text then stays empty, and OK reports it
  // as not entered.
  for (CEditUI* edit : {m_pOld, m_pNew, m_pConfirm}) {
    if (edit) edit->SetPasswordChar(kPasswordChar);
  }
}

void CSystemPWDView::OnBtnOkClicked(TNotifyUI&) {
  if (m_pOld) m_sOld = m_pOld->GetText().GetString();
  if (m_pNew) m_sNew = m_pNew->GetText().GetString();
  if (m_pConfirm) m_sConfirm = m_pConfirm->GetText().GetString();
  const HWND dialog = DialogWnd();
  // Returns nothing, so "return tell(...)" shows the message and leaves the handler; inside the
  // guarded lambda it leaves only the lambda.
  auto tell = [dialog](const wchar_t* text) { ShowMessageBox(dialog, L"Confirmation", text, MB_OK); };

  if (m_sOld.IsEmpty()) return tell(L"Please enter the old password.");
  if (m_sNew.IsEmpty()) return tell(L"Please enter the new password.");
  if (m_sConfirm.IsEmpty()) return tell(L"Please enter the confirm password.");
  // Compared before the length is checked: "abc" against "abcd" is reported as different, "abc"
  // twice as too short.
  if (m_sNew != m_sConfirm) return tell(L"The two passwords entered must be identical.");
  if (!IsValidAccountPassword(m_sNew)) return tell(L"The password needs at least 8 characters.");
  RunGuarded(dialog, L"CSystemPWDView::OnBtnOkClicked", [&] {
    // Only the logged-in operator's own account is checked and changed.
    CAccountManager* accounts = CAccountManager::GetInstance();
    const CString operatorName = GetSessionOperatorName();
    // The old password must pass before anything is written. A negative result means failure for
    // both account calls.
    if (accounts->CheckPassword(operatorName, m_sOld) < 0) return tell(L"The old password is incorrect.");
    if (accounts->UpdatePassword(operatorName, m_sNew) < 0) return tell(L"Modify password error.");
    tell(L"Password changed successfully.");
    CloseDialog();
  });
}
