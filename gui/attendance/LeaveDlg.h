#pragma once
// The dialog that adds leave for one or more persons (leave ID 0) or
// modifies one entry (its person only): persons from the department and
// person tree, a leave type, start and end and a remark. One entry is
// stored per chosen person; a modified entry is replaced by a new one in
// the same transaction. Closes with 1 after a save.
#include "gui/attendance/AttendanceDlg.h"
#include "gui/attendance/PersonPicker.h"

class CLeaveDlg : public CAttendanceDlg {
 public:
  CLeaveDlg(int leaveId, HWND owner);

  CPersonPicker& Picker() { return m_picker; }

 protected:
  CDuiString GetSkinFile() override { return L"LeaveDlg.xml"; }
  void InitWindow() override;
  void Save() override;
  void OnFilter(TNotifyUI& msg);
  void OnTreeCheck(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  // Reads the entry being modified into the controls; false when it could
  // not be read.
  bool LoadLeave();
  int GetSelectedLeaveType() const;

  int m_nLeaveId;
  CString m_sPersonnelId;  // the modified entry's person
  CComboUI* m_pCombo = nullptr;
  CDateTimeUI* m_pBegin = nullptr;
  CDateTimeUI* m_pEnd = nullptr;
  CEditUI* m_pRemarks = nullptr;
  CPersonPicker m_picker;
};
