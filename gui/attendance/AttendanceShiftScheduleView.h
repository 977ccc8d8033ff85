#pragma once
// The shift schedule page of the attendance tab (tab 5): the schedules with
// their person, department, type, shift, working hours and period, searched
// by person or department, paged; personnel and temporary schedules added,
// a schedule modified (CAttendanceShiftScheduleDlg), schedules deleted with
// their plan rows, and a schedule's month calendar shown
// (CAttendanceShiftScheduleDetailDlg).
#include <vector>

#include "data/attendance/ShiftSchedule.h"
#include "gui/attendance/AttendanceListPage.h"

// The working hours of a set of periods: the earliest start and the latest
// end (a night period ends on the next day; a flexible free one lasts
// 23:59 from its check time), each "%H:%M", joined by the separator; empty
// when no period gives a time.
CString WorkingHoursText(const std::vector<TimeTableInfo>& periods, LPCTSTR separator);

class CAttendanceShiftScheduleListItem : public CAttendanceListItem {
 public:
  explicit CAttendanceShiftScheduleListItem(CPaintManagerUI* manager);
  void SetData(const ShiftScheduleListInfo& info);
  // The row's schedule as it was read.
  const ShiftScheduleInfo& GetInfo() const { return m_info; }

 private:
  ShiftScheduleInfo m_info;
};

class CAttendanceShiftScheduleView : public CAttendanceListPage {
 public:
  explicit CAttendanceShiftScheduleView(CPaintManagerUI* manager);

  void Notify(TNotifyUI& msg) override;
  // The schedule dialog in new mode for a personnel (0) or temporary (1)
  // schedule; reloads when it saved.
  void AddSchedule(int type);
  // The month calendar of the row's schedule.
  void ShowDetail(CAttendanceListItem* row);

 protected:
  void BindControls() override;
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;

 private:
  std::vector<ShiftScheduleInfo> Schedules(const std::vector<int>& ids) const;

  std::vector<ShiftScheduleListInfo> m_records;
  CButtonUI* m_pBtnTemporary = nullptr;
  int m_nAddType = kSchedulePersonnel;
};
