#pragma once
// The mail account page of the system settings dialog: the SMTP account the
// background program sends the mobile-access PIN e-mails from. The values
// are read again each time the page is shown. The server and port fields
// refuse keystrokes that make them invalid; on saving, a malformed sender
// address or a port outside 1-65535 shows in a small tip above the field,
// which goes as soon as that field changes or gets the focus.
#include "gui/shell/setting/SystemSettingPage.h"

inline constexpr wchar_t kSystemSmtpViewLayout[] = L"SystemSmtpView.xml";
inline constexpr wchar_t kEdtNickName[] = L"edt_nick_name";
inline constexpr wchar_t kEdtUsername[] = L"edt_username";
inline constexpr wchar_t kEdtPassword[] = L"edt_password";
inline constexpr wchar_t kEdtServer[] = L"edt_server";
inline constexpr wchar_t kEdtPort[] = L"edt_port";
inline constexpr wchar_t kContainerError[] = L"container_error";
inline constexpr wchar_t kLabelError[] = L"label_error";
inline constexpr wchar_t kSmtpEmailFormatText[] = L"Please enter the email in the correct format.";
inline constexpr wchar_t kSmtpPortRangeText[] = L"Please enter a value between 1-65535!";
// Pixels between an error tip and the field below it.
inline constexpr int kSmtpTipGap = 2;
inline constexpr wchar_t kSmtpSaveFailedText[] = L"Failed to save the mail settings.";

class CSystemSmtpView : public CSystemSettingPage {
 public:
  explicit CSystemSmtpView(CPaintManagerUI* manager);
  ~CSystemSmtpView() override;

  // Selecting the page gives it the focus: it reloads the stored values
  // instead (unsaved edits are dropped).
  void SetFocus() override;
  void DoInit() override;

  void OnBtnOkClicked(TNotifyUI& msg);
  void OnSetFocus(TNotifyUI& msg);
  void OnUsernameChanged(TNotifyUI& msg);
  void OnServerChanged(TNotifyUI& msg);
  void OnPortChanged(TNotifyUI& msg);

  // The rules of the two filtered fields: true when the text may stand.
  static bool IsAcceptableServerText(const CString& text);
  static bool IsAcceptablePortText(const CString& text);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void LoadValues();
  // Keeps an accepted text as the field's last good one, or puts the last
  // good one back with the caret at its end.
  void FilterText(CEditUI* edit, bool accepted);
  void ShowError(CControlUI* control, const wchar_t* message);
  void HideError();
  bool IsFilteredField(CControlUI* control) const;

  CEditUI* m_pNickName = nullptr;
  CEditUI* m_pUsername = nullptr;
  CEditUI* m_pPassword = nullptr;
  CEditUI* m_pServer = nullptr;
  CEditUI* m_pPort = nullptr;
  CContainerUI* m_pErrorTip = nullptr;
  CLabelUI* m_pErrorLabel = nullptr;
  CControlUI* m_pFlagged = nullptr;
};
