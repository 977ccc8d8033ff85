#pragma once
// The lock screen: covers the main window until the password of the
// operator logged in during this run is entered again. It shows that
// operator's name and cannot be closed in any other way (closebtn, the
// window manager's close, WM_CLOSE and Escape all leave it open).
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kLabelUsername[] = L"label_username";

class CLockDlg : public COrvoBaseDlg {
 public:
  explicit CLockDlg(HWND parent);

 protected:
  CDuiString GetSkinFile() override { return L"LockDlg.xml"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void OnClick(TNotifyUI& msg) override;
  void OnTextChanged(TNotifyUI& msg);
  void OnReturn(TNotifyUI& msg);
  void Unlock();

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CButtonUI* m_pClearPassword = nullptr;
  CButtonUI* m_pOk = nullptr;
  CEditUI* m_pPassword = nullptr;
  CControlUI* m_pUsername = nullptr;
  CString m_sPassword;
  CString m_sUsername;
  bool m_bUnlocked = false;
};
