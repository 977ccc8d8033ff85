#pragma once
// The move dialog: moves the persons checked in the person list into one
// department ("AdjustDepartmentDlg.xml", masked). Its drop-down lists the
// departments as the department tree shows them, each level indented. The caller hands over the
// chain of persons (it stays the caller's) before ShowModal; the dialog
// closes with 1 after a move, also after a failed one (the caller reloads
// and shows what is stored), and with 2 when cancelled.
#include <utility>
#include <vector>

#include "data/personnel/Personnel.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kEdtPerson[] = L"edt_person";
inline constexpr wchar_t kCmbDepartment[] = L"cmb_department";

class CAdjustDepartmentDlg : public COrvoBaseDlg {
 public:
  explicit CAdjustDepartmentDlg(HWND parent);

  // The first person of the chain to move (not owned).
  void SetPersons(const PersonnelNode* first) {
    m_pFirst = first;
    m_pWalk = first;
  }

 protected:
  CDuiString GetSkinFile() override { return L"AdjustDepartmentDlg.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);
  // The chosen department's whole name as the box's tool tip (a long name
  // ends in "…" in the box).
  void OnDepartmentChosen(TNotifyUI& msg);
  void OnMove();

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void FillPersonText();
  void FillDepartments();

  CRichEditUI* m_pEdtPerson = nullptr;
  CComboUI* m_pCmbDepartment = nullptr;
  const PersonnelNode* m_pFirst = nullptr;
  const PersonnelNode* m_pWalk = nullptr;
  // (department ID, combo index) of each combo item, in item order.
  std::vector<std::pair<int, int>> m_departments;
};
