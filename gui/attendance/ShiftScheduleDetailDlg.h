#pragma once
// The month calendar of a schedule's person: six rows of seven days
// (Monday first), each day of the shown month with the working hours of
// the person's periods on it (all of the person's schedules count), the
// days of the months around it in grey. Month and year buttons move the
// calendar.
#include "data/attendance/ShiftSchedule.h"
#include "gui/shell/framework/BaseView.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

// One calendar row: the seven day cells "layout_day_1" .. "layout_day_7",
// each with the labels "lab_day" and "lab_work_time".
class CAttendanceShiftScheduleCalendarItem : public CListItemBase {
 public:
  explicit CAttendanceShiftScheduleCalendarItem(CPaintManagerUI* manager);
  // Cell 1..7 of the row (null when missing).
  CContainerUI* GetCell(int weekday) const;
};

class CAttendanceShiftScheduleDetailDlg : public COrvoBaseDlg {
 public:
  // The caller keeps the schedule while the dialog shows.
  CAttendanceShiftScheduleDetailDlg(const ShiftScheduleInfo* schedule, HWND owner);

  // The month on show.
  int GetYear() const;
  int GetMonth() const;
  // Shows the month (1..12) of the year (nothing before 1990 or without
  // the calendar).
  void ShowMonth(int year, int month);

 protected:
  CDuiString GetSkinFile() override { return L"AttendanceShiftScheduleDetailDlg.xml"; }
  void InitWindow() override;
  void OnNavigate(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void FillCalendar();
  CContainerUI* Cell(int index) const;

  const ShiftScheduleInfo* m_pSchedule;
  CListUI* m_pCalendar = nullptr;
  CLabelUI* m_pMonth = nullptr;
  CLabelUI* m_pYear = nullptr;
};
