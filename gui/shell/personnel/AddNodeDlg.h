#pragma once
// The department dialog: adds a department under a parent department or
// renames a department ("AddNodeDlg.xml", masked). The caller sets the
// department (the parent for an add) and, for a rename, the add flag 0
// before ShowModal; the dialog closes with 1 once the name is stored.
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kEditName[] = L"edit_name";
// Longest department name the tree shows (a longer one would read back
// empty).
inline constexpr int kDepartmentNameMaxChars = 63;

// Shown when a department under the same parent has the name already.
inline constexpr wchar_t kDepartmentNameTakenText[] =
    L"The department name has already existed under the same parent department.";

class CAddNodeDlg : public COrvoBaseDlg {
 public:
  // titleMode 0: "Add Department", any other: "Modify Department".
  CAddNodeDlg(int titleMode, HWND parent);

  void SetDepartmentID(int id) { m_nDepartmentID = id; }
  // 1: add a child of the department; 0: rename the department.
  void SetAddFlag(int flag) { m_nAddFlag = flag; }
  // The name read for a rename.
  const CString& GetCurrentName() const { return m_sCurrentName; }

 protected:
  CDuiString GetSkinFile() override { return L"AddNodeDlg.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);
  void OnSave();

  DUI_DECLARE_MESSAGE_MAP()

 private:
  int m_nTitleMode;
  CEditUI* m_pEditName = nullptr;
  int m_nDepartmentID = 0;
  int m_nAddFlag = 1;
  CString m_sCurrentName;
};
