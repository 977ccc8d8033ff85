#pragma once
// The language page of the system settings dialog: the operator's language
// and the other languages the program has files for (Language/<name>.txt,
// named by the file name up to its first "."). Choosing another one stores
// it for the account and restarts the program, which then starts in it.
#include "gui/shell/setting/SystemSettingPage.h"

inline constexpr wchar_t kSystemLanguageViewLayout[] = L"SystemLanguageView.xml";
inline constexpr wchar_t kBtnLanguageOk[] = L"btn_Language_ok";
inline constexpr wchar_t kComboLanguage[] = L"combo_language";

class CSystemLanguageView : public CSystemSettingPage {
 public:
  // mainWnd: the main window, which the restart takes the program's mark
  // from.
  CSystemLanguageView(CPaintManagerUI* manager, HWND mainWnd);

  void DoInit() override;
  void OnBtnOkClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void AddLanguage(const CString& name);

  CButtonUI* m_pBtnOk = nullptr;
  CComboExUI* m_pCombo = nullptr;
  CString m_sCurrentLanguage;
  HWND m_hMainWnd = nullptr;
};
