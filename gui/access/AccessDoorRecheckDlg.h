#pragma once
// The re-check entry: a passage recorded by hand (personnel ID, name, entry
// or exit, the time; never later than now). The person can be taken from
// the register with the person picker. Closes with 1 once the record is
// stored; a record that cannot be stored is reported and the dialog stays.
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kAccessDoorRecheckDlgLayout[] = L"AccessDoorRecheckDlg.xml";
inline constexpr wchar_t kEditPersonnelId[] = L"edit_personnel_id";
inline constexpr wchar_t kEditName[] = L"edit_name";
inline constexpr wchar_t kTimeRecheck[] = L"time_recheck";
inline constexpr wchar_t kBtnModeEntry[] = L"btn_mode_entry";
inline constexpr wchar_t kBtnModeExit[] = L"btn_mode_exit";
inline constexpr wchar_t kBtnSelect[] = L"btn_select";

inline constexpr wchar_t kTextEnterPersonnelId[] = L"Please enter the personnel ID.";
inline constexpr wchar_t kTextEnterPersonnelName[] = L"Please enter the personnel name.";
inline constexpr wchar_t kTextAddRecheckFailed[] = L"Add re-check record failed.";

// Whether a personnel ID text is accepted: ASCII letters and digits only,
// at least one.
bool IsPersonnelIdText(const CString& text);

class CAccessDoorRecheckDlg : public COrvoBaseDlg {
 public:
  // parent: the main window.
  explicit CAccessDoorRecheckDlg(HWND parent);

  // 1 entry, 2 exit, 0 neither chosen.
  int GetAccessMode();
  CString GetPersonnelId();
  CString GetPersonnelName();
  // "%04d-%02d-%02d %02d:%02d:%02d"; empty without the control.
  CString GetRecheckTime();
  void SetPersonnelId(const CString& text);
  void SetPersonnelName(const CString& text);

 protected:
  CDuiString GetSkinFile() override { return kAccessDoorRecheckDlgLayout; }
  // The time starts at now, which is also the latest time that can be chosen.
  void InitWindow() override;
  void OnPersonnelIdChanged(TNotifyUI& msg);
  void OnBtnSelectClicked(TNotifyUI& msg);
  void OnBtnOkClicked(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  template <class T>
  T* Find(LPCTSTR name, LPCTSTR kind) {
    return FindControlAs<T>(m_pm, name, kind);
  }
};
