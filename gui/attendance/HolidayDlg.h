#pragma once
// The dialog that adds (ID 0) or modifies (ID above 0) one attendance
// holiday: its name, first and last day, and whether the period recurs
// every year. Closes with 1 after a save, 2 on cancel.
#include "gui/attendance/AttendanceDlg.h"

class CHolidayDlg : public CAttendanceDlg {
 public:
  CHolidayDlg(int holidayId, HWND owner);

  // "Modify Holiday" or "Add Holiday".
  CDuiString GetTitle() const;

 protected:
  CDuiString GetSkinFile() override { return L"HolidayDlg.xml"; }
  void InitWindow() override;
  void Save() override;

 private:
  void BindControls();
  void CollectValues();

  int m_nHolidayId;
  CDateTimeUI* m_pDateBegin = nullptr;
  CDateTimeUI* m_pDateEnd = nullptr;
  CEditUI* m_pEditName = nullptr;
  COptionUI* m_pOptEveryYear = nullptr;
  CString m_sName;
  CString m_sLoadedName;
  CString m_sBegin;
  CString m_sEnd;
  bool m_bEveryYear = false;
};
