#pragma once
// The password page of the system settings dialog: the operator's old
// password, the new one (at least 8 characters, as for the first account)
// and its confirmation.
#include "gui/shell/setting/SystemSettingPage.h"

inline constexpr wchar_t kSystemPWDViewLayout[] = L"SystemPWDView.xml";
inline constexpr wchar_t kEdtOld[] = L"edt_old";
inline constexpr wchar_t kEdtNew[] = L"edt_new";
inline constexpr wchar_t kEdtConfirm[] = L"edt_confirm";
inline constexpr wchar_t kBtnPwdOk[] = L"btn_pwd_ok";

class CSystemPWDView : public CSystemSettingPage {
 public:
  explicit CSystemPWDView(CPaintManagerUI* manager);

  void DoInit() override;
  void OnBtnOkClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CString m_sOld;
  CString m_sNew;
  CString m_sConfirm;
  CEditUI* m_pOld = nullptr;
  CEditUI* m_pNew = nullptr;
  CEditUI* m_pConfirm = nullptr;
};
