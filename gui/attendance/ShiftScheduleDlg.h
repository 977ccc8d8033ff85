#pragma once
// The dialog that assigns one shift to one or more persons for a period of
// days (new mode: a personnel or a temporary schedule) or modifies one
// schedule (edit mode: the schedule's person only). Saving writes the
// schedules with their plan rows in one transaction, on a worker behind the
// wait dialog; the dialog closes with 1 once it is kept.
#include "data/attendance/ShiftSchedule.h"
#include "gui/attendance/AttendanceDlg.h"
#include "gui/attendance/PersonPicker.h"

class CAttendanceShiftScheduleDlg : public CAttendanceDlg {
 public:
  // New mode: schedule type 0 personnel, 1 temporary.
  CAttendanceShiftScheduleDlg(int scheduleType, HWND owner);
  // Edit mode: the schedule to modify (the caller keeps it).
  CAttendanceShiftScheduleDlg(const ShiftScheduleInfo* schedule, HWND owner);

  CPersonPicker& Picker() { return m_picker; }

 protected:
  CDuiString GetSkinFile() override { return L"ShiftScheduleDlg.xml"; }
  void InitWindow() override;
  void Save() override;
  void OnFilter(TNotifyUI& msg);
  void OnTreeCheck(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void FillShiftCombo();

  const ShiftScheduleInfo* m_pSchedule = nullptr;
  int m_nType = 0;
  CComboUI* m_pComboShift = nullptr;
  CDateTimeUI* m_pStart = nullptr;
  CDateTimeUI* m_pEnd = nullptr;
  CPersonPicker m_picker;
};
