#pragma once
// The login window, shown alone at start-up. It closes with 1 once an
// operator has logged in and with 2 when closebtn closed it.
//
// A database without an operator account (as shipped, or restored from
// such a backup) cannot be logged in to: the window then shows the
// first-run panel instead, where the administrator account is created
// (name of 1 to 35 UTF-8 bytes, password of at least 8 characters, typed
// twice); creating it logs the operator in.
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kLoginDlgClassName[] = L"LoginDlg";
inline constexpr wchar_t kLoginWindowProp[] = L"ORVO_LOGIN";
inline constexpr wchar_t kLayoutLogin[] = L"layout_login";
inline constexpr wchar_t kLayoutFirstRun[] = L"layout_first_run";
inline constexpr wchar_t kEditNewUsername[] = L"edit_new_username";
inline constexpr wchar_t kEditNewPassword[] = L"edit_new_password";
inline constexpr wchar_t kEditNewConfirm[] = L"edit_new_confirm";
inline constexpr wchar_t kBtnCreate[] = L"btn_create";
inline constexpr wchar_t kLabFirstRunError[] = L"lab_first_run_error";
// The timer that gives the first field the focus once the window shows.
inline constexpr UINT_PTR kLoginFocusTimer = 1;
// The password character of every password field.
inline constexpr wchar_t kPasswordChar = 0x25CF;

class CLoginDlg : public WindowImplBase {
 public:
  CLoginDlg();
  ~CLoginDlg() override;

  // Which panel the window shows (valid after the window was created).
  bool IsFirstRunShown() const { return m_bFirstRun; }

 protected:
  LPCTSTR GetWindowClassName() const override { return kLoginDlgClassName; }
  CDuiString GetSkinFolder() override { return kOrvoSkinFolder; }
  CDuiString GetSkinFile() override { return L"login.xml"; }
  LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override { return OrvoResponseDefaultKeyEvent(wParam); }
  void InitWindow() override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
  void OnClick(TNotifyUI& msg) override;

  void OnTextChanged(TNotifyUI& msg);
  void OnReturn(TNotifyUI& msg);
  void OnFirstRunReturn(TNotifyUI& msg);
  void Login();
  void CreateAccount();

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void ShowFirstRun(bool firstRun);
  void ShowLoginError(bool show);
  void ShowFirstRunError(const wchar_t* text);
  CDuiString TextOf(CEditUI* edit) const;

  CEditUI* m_pUsername = nullptr;
  CEditUI* m_pPassword = nullptr;
  CButtonUI* m_pClearUsername = nullptr;
  CButtonUI* m_pClearPassword = nullptr;
  CButtonUI* m_pLogin = nullptr;
  CLabelUI* m_pLoginError = nullptr;
  CButtonUI* m_pLoginErrorButton = nullptr;
  CButtonUI* m_pClose = nullptr;
  CEditUI* m_pNewUsername = nullptr;
  CEditUI* m_pNewPassword = nullptr;
  CEditUI* m_pNewConfirm = nullptr;
  CLabelUI* m_pFirstRunError = nullptr;
  CWndShadow m_shadow;
  bool m_bFirstRun = false;
  bool m_bAccountUnreadable = false;
};
