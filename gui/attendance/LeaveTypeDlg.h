#pragma once
// The dialog that adds (ID 0) or renames (ID above 0) one leave type.
// Closes with 1 after a save, 2 on cancel or when the name did not change.
#include "gui/attendance/AttendanceDlg.h"

class CLeaveTypeDlg : public CAttendanceDlg {
 public:
  CLeaveTypeDlg(int leaveTypeId, HWND owner);

 protected:
  CDuiString GetSkinFile() override { return L"AttendanceLeaveTypeDlg.xml"; }
  void InitWindow() override;
  void Save() override;

 private:

  int m_nLeaveTypeId;
  CEditUI* m_pEditName = nullptr;
};
