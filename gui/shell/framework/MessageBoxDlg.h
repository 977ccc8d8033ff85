#pragma once
// The program's message box: every confirmation, warning and result goes
// through ShowMessageBox, which answers the pressed button as the Win32
// codes: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7 (closebtn answers 2 whatever the
// type).
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kBtnOk[] = L"btn_ok";
inline constexpr wchar_t kBtnYes[] = L"btn_yes";
inline constexpr wchar_t kBtnNo[] = L"btn_no";
inline constexpr wchar_t kLabelTitle[] = L"label_title";
inline constexpr wchar_t kLabelMsg[] = L"label_msg";
inline constexpr wchar_t kLayoutOk[] = L"layout_ok";
inline constexpr wchar_t kLayoutOkCancel[] = L"layout_ok_cancel";
inline constexpr wchar_t kLayoutYesNo[] = L"layout_yes_no";

// A message wider than this (in the layout's font 1) is left-aligned;
// shorter ones keep the alignment the layout gives.
inline constexpr int kMessageBoxCenteredMaxWidth = 449;

// Shows the message box over owner (covered and disabled meanwhile) and
// answers the close code. type: MB_OK (0), MB_OKCANCEL (1) or MB_YESNO (4).
int ShowMessageBox(HWND owner, const CString& caption, const CString& message, UINT type);

class CMessageBoxDlg : public COrvoBaseDlg {
 public:
  CMessageBoxDlg(HWND parent, const CDuiString& caption, const CDuiString& message, UINT type);

 protected:
  CDuiString GetSkinFile() override { return L"MessageBox.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  UINT m_nType;
  CDuiString m_sCaption;
  CDuiString m_sMessage;
};
