#pragma once
// The dialog that adds (ID 0) or renames (ID above 0) one leave type.
// Closes with 1 after a save, 2 on cancel or when the name did not change.
#include "gui/shell/framework/OrvoBaseDlg.h"

class CLeaveTypeDlg : public COrvoBaseDlg {
 public:
  CLeaveTypeDlg(int leaveTypeId, HWND owner);

 protected:
  CDuiString GetSkinFile() override { return L"AttendanceLeaveTypeDlg.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void Save();
  int ShowMessage(LPCTSTR text);

  int m_nLeaveTypeId;
  CEditUI* m_pEditName = nullptr;
};
