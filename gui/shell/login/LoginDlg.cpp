/*
 * Runs the start-up window, which holds a login panel and a first-run panel and works on one of
 * them at a time. InitWindow looks up the controls, asks the account store whether an account
 * exists and picks the panel; a short one-shot timer then sets the focus. Clicks and the Return
 * key both end in Login or CreateAccount, and each of these does nothing while the other's panel
 * is shown. Either one stores the operator's name for the session before it closes the window with
 * IDOK. Looked-up controls may be null, so the code tests them before use.
 */
#include "gui/shell/login/LoginDlg.h"

#include "core/log/Logger.h"
#include "data/account/Account.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/login/OperatorSession.h"

DUI_BEGIN_MESSAGE_MAP(CLoginDlg, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TEXTCHANGED, CLoginDlg::OnTextChanged)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kEditPassword, CLoginDlg::OnReturn)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kEditUsername, CLoginDlg::OnReturn)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_RETURN, kEditNewConfirm, CLoginDlg::OnFirstRunReturn)
DUI_END_MESSAGE_MAP()

namespace {

// Takes null, so callers can pass the result of a control lookup straight in.
void SetVisible(CControlUI* control, bool visible) {
  if (control) control->SetVisible(visible);
}

}  // namespace

CLoginDlg::CLoginDlg() = default;

CLoginDlg::~CLoginDlg() = default;

void CLoginDlg::InitWindow() {
  // The value only has to be non-null, since GetPropW returns null for a window without the
  // property.
  SetPropW(GetHWND(), kLoginWindowProp, reinterpret_cast<HANDLE>(1));
  SetIcon(102);
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(4);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(0xFFE6DD);

  m_pUsername = FindControlAs<CEditUI>(m_pm, kEditUsername, L"Edit");
  m_pPassword = FindControlAs<CEditUI>(m_pm, kEditPassword, L"Edit");
  m_pClearUsername = FindControlAs<CButtonUI>(m_pm, kBtnClearusername, L"Button");
  m_pClearPassword = FindControlAs<CButtonUI>(m_pm, kBtnClearpassword, L"Button");
  m_pLogin = FindControlAs<CButtonUI>(m_pm, kBtnLogin, L"Button");
  m_pLoginError = FindControlAs<CLabelUI>(m_pm, kLabLoginError, L"Label");
  m_pLoginErrorButton = FindControlAs<CButtonUI>(m_pm, kBtnLoginError, L"Button");
  m_pClose = FindControlAs<CButtonUI>(m_pm, kClosebtn, L"Button");
  m_pNewUsername = FindControlAs<CEditUI>(m_pm, kEditNewUsername, L"Edit");
  m_pNewPassword = FindControlAs<CEditUI>(m_pm, kEditNewPassword, L"Edit");
  m_pNewConfirm = FindControlAs<CEditUI>(m_pm, kEditNewConfirm, L"Edit");
  m_pFirstRunError = FindControlAs<CLabelUI>(m_pm, kLabFirstRunError, L"Label");
  // Masks the three password fields of both panels; a field the layout lacks is skipped.
  for (CEditUI* edit : {m_pPassword, m_pNewPassword, m_pNewConfirm}) {
    if (edit) edit->SetPasswordChar(kPasswordChar);
  }

  // No account: the first-run panel. A database that cannot be read shows
  // the login (which will not let anyone in) and says so once the window
  // is up; it never offers to create an account.
  const int hasAccount = CAccountManager::GetInstance()->HasAccount();
  // HasAccount has three outcomes: 0 opens the first-run panel, a positive value the login, and a
  // negative one the login plus this flag, which the focus timer turns into a message.
  m_bAccountUnreadable = hasAccount < 0;
  ShowFirstRun(hasAccount == 0);
  // The focus and a possible error box wait for this timer, so they come after InitWindow has
  // returned.
  SetTimer(GetHWND(), kLoginFocusTimer, 10, nullptr);
}

// Takes only the focus timer. For everything else bHandled stays FALSE, which leaves the message
// to the toolkit.
LRESULT CLoginDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  if (uMsg != WM_TIMER || wParam != kLoginFocusTimer) return 0;
  bHandled = TRUE;
  // A Windows timer repeats until it is killed. It must stop before the message box below, whose
  // own message loop would otherwise keep delivering it every few milliseconds.
  KillTimer(GetHWND(), kLoginFocusTimer);
  if (CEditUI* first = m_bFirstRun ? m_pNewUsername : m_pUsername) m_pm.SetFocus(first);
  if (m_bAccountUnreadable) {
    // Cleared before the box opens, so the message is shown once.
    m_bAccountUnreadable = false;
    ShowMessageBox(GetHWND(), L"Error", L"The database could not be read. Please check it and start the program again.",
                   MB_OK);
  }
  return 0;
}

// Sets the flag together with the panels, because Login and CreateAccount use the flag to decide
// whether they may run.
void CLoginDlg::ShowFirstRun(bool firstRun) {
  m_bFirstRun = firstRun;
  SetVisible(m_pm.FindControl(kLayoutLogin), !firstRun);
  SetVisible(m_pm.FindControl(kLayoutFirstRun), firstRun);
}

void CLoginDlg::ShowLoginError(bool show) {
  SetVisible(m_pLoginError, show);
  SetVisible(m_pLoginErrorButton, show);
}

// Null hides the label and empties it; any other text is shown.
void CLoginDlg::ShowFirstRunError(const wchar_t* text) {
  if (!m_pFirstRunError) return;
  m_pFirstRunError->SetText(text ? text : L"");
  m_pFirstRunError->SetVisible(text != nullptr);
}

// A missing field reads as empty, which Login treats as a failed login and CreateAccount as a
// missing name.
CDuiString CLoginDlg::TextOf(CEditUI* edit) const { return edit ? edit->GetText() : CDuiString(); }

// Runs for a text change in any field. The clear buttons follow their fields, and an error on
// either panel disappears as soon as the operator types again.
void CLoginDlg::OnTextChanged(TNotifyUI& msg) {
  // The second test keeps a null sender from matching a field that was not found.
  if (msg.pSender == m_pPassword && m_pPassword) {
    SetVisible(m_pClearPassword, !m_pPassword->GetText().IsEmpty());
  } else if (msg.pSender == m_pUsername && m_pUsername) {
    SetVisible(m_pClearUsername, !m_pUsername->GetText().IsEmpty());
  }
  ShowLoginError(false);
  ShowFirstRunError(nullptr);
}

// Except for closebtn, each click also goes on to the base class after it was handled here.
void CLoginDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kClosebtn) {
    // Closes with 2 only: the toolkit's own closebtn handling (close with
    // 1, the logged-in code) is not run for it.
    Close(IDCANCEL);
    return;
  }
  if (name == kBtnLoginError) {
    ShowLoginError(false);
  } else if (name == kBtnClearpassword) {
    // The button is hidden here directly, so this does not depend on SetText raising a text
    // change.
    if (m_pPassword) m_pPassword->SetText(L"");
    SetVisible(m_pClearPassword, false);
  } else if (name == kBtnClearusername) {
    if (m_pUsername) m_pUsername->SetText(L"");
    SetVisible(m_pClearUsername, false);
  } else if (name == kBtnLogin) {
    Login();
  } else if (name == kBtnCreate) {
    CreateAccount();
  }
  WindowImplBase::OnClick(msg);
}

void CLoginDlg::OnReturn(TNotifyUI&) { Login(); }

void CLoginDlg::OnFirstRunReturn(TNotifyUI&) { CreateAccount(); }

// Checks the typed name and password and closes with IDOK on a match. A wrong password and an
// empty field show the same error; a database error shows only the message RunGuarded gives.
void CLoginDlg::Login() {
  if (m_bFirstRun) return;
  const CDuiString name = TextOf(m_pUsername);
  const CDuiString password = TextOf(m_pPassword);
  // Starts as a failure, so an empty field falls through to the error without the database being
  // asked: with no password typed, result is still -1 at the test below.
  int result = -1;
  if (!name.IsEmpty() && !password.IsEmpty() &&
      !RunGuarded(GetHWND(), LOG_FUNC, [&] { result = CAccountManager::GetInstance()->CheckLogin(name, password); })) {
    return;  // a database error, already shown
  }
  if (result != 0) {
    ShowLoginError(true);
    return;
  }
  // Stored before Close, so the name is in place for whatever runs after the login.
  SetSessionOperatorName(name);
  Close(IDOK);
}

// Checks the form in a fixed order and reports only the first problem. A valid name with the
// password "abc" gets the length message, and the confirmation is not compared yet.
void CLoginDlg::CreateAccount() {
  if (!m_bFirstRun) return;
  const CDuiString name = TextOf(m_pNewUsername);
  const CDuiString password = TextOf(m_pNewPassword);
  if (name.IsEmpty()) return ShowFirstRunError(L"Please enter a name.");
  if (!IsValidAccountName(name)) return ShowFirstRunError(L"The name is too long.");
  if (!IsValidAccountPassword(password)) return ShowFirstRunError(L"The password needs at least 8 characters.");
  if (password != TextOf(m_pNewConfirm)) return ShowFirstRunError(L"The passwords do not match.");

  CAccountManager* accounts = CAccountManager::GetInstance();
  // 0 means created, 1 means an account exists already, and any other value is a failure that
  // leaves the form open for another try.
  switch (accounts->CreateFirstAccount(name, password, CTranslateManager::GetLanguage())) {
    case 0:
      GetLogger()->Info(L"%s:The administrator account was created.", LOG_FUNC);
      // Runs only after the account was created, with the department's name in the current
      // language.
      accounts->EnsureRootDepartment(CTranslateManager::GetText(L"Company"));
      SetSessionOperatorName(name);
      Close(IDOK);
      return;
    case 1:
      // Another copy of the program created one meanwhile: log in to it.
      ShowFirstRun(false);
      ShowMessageBox(GetHWND(), L"Confirmation", L"An operator account exists already. Please log in.", MB_OK);
      return;
    default:
      GetLogger()->Error(L"%s:The administrator account could not be created.", LOG_FUNC);
      ShowFirstRunError(L"Failed to create the account.");
      return;
  }
}
