#pragma once
// The system settings dialog that the settings menu opens: a row of page
// buttons over four pages (language, network, password, mail account).
// Each page saves on its own OK and then closes the dialog. The mail
// account page is taller: the window grows by 60 pixels while it shows.
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kTabSystemView[] = L"tab_system_view";
inline constexpr wchar_t kSystemBtnLanguage[] = L"system_btn_Language";
inline constexpr wchar_t kSystemBtnNetwork[] = L"system_btn_Network";
inline constexpr wchar_t kSystemBtnPassword[] = L"system_btn_Password";
inline constexpr wchar_t kSystemBtnSmtp[] = L"system_btn_smtp";
inline constexpr wchar_t kSystemLeftLayout[] = L"system_left_layout";
inline constexpr wchar_t kSystemMidLayout[] = L"system_mid_layout";

class CSystemLanguageView;
class CSystemNetworkView;
class CSystemPWDView;
class CSystemSmtpView;

class CSystemSettingDlg : public COrvoBaseDlg {
 public:
  // parent: the main window.
  explicit CSystemSettingDlg(HWND parent);

  CControlUI* CreateControl(LPCTSTR pstrClass) override;

 protected:
  CDuiString GetSkinFile() override { return L"SystemSettingDlg.xml"; }
  void InitWindow() override;
  // The lookup of the layout containers, which InitWindow calls.
  virtual void FindControls();
  void OnClick(TNotifyUI& msg) override;

 private:
  CSystemLanguageView* m_pLanguageView = nullptr;
  CSystemNetworkView* m_pNetworkView = nullptr;
  CSystemPWDView* m_pPwdView = nullptr;
  CSystemSmtpView* m_pSmtpView = nullptr;
  CControlUI* m_pLeftLayout = nullptr;
  CControlUI* m_pMidLayout = nullptr;
};

// Shows the dialog over the main window.
void ShowSystemSettingDialog(HWND parent);
