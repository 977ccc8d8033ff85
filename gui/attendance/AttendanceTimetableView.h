#pragma once
// The timetable page of the attendance tab (tab 3): one page of attendance
// periods with a name search, paging, check boxes, add and delete-ticked
// buttons and per row an edit and a delete button (CAttendanceTimetableDlg).
// A period that a shift places on a cycle day is never deleted, and the
// default period (ID 1) cannot be deleted from the page at all.
#include <vector>

#include "data/attendance/TimeTable.h"
#include "gui/attendance/AttendanceListPage.h"

class CAttendanceTimetableListItem : public CAttendanceListItem {
 public:
  CAttendanceTimetableListItem(const TimeTableInfo& info, CPaintManagerUI* manager);
  const TimeTableInfo& GetInfo() const { return m_info; }

 private:
  void SetData();
  TimeTableInfo m_info;
};

// The check window of a flexible free period as the row shows it: from its
// start to 23 hours 59 minutes later, "08:00 -- 07:59"; empty when the start
// is no time.
CString FlexibleFreeCheckWindow(const CString& start);

class CAttendanceTimetableView : public CAttendanceListPage {
 public:
  explicit CAttendanceTimetableView(CPaintManagerUI* manager);

  // A row's check box changed: the check-all box follows the rows, and the
  // delete-ticked button is disabled while the default period is ticked.
  void OnItemCheckChanged(CAttendanceListItem* row) override;

 protected:
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;
  bool CanDelete(const std::vector<CAttendanceListItem*>& rows, bool rowButton) override;
  void AfterLoad() override;

 private:
  std::vector<TimeTableInfo> m_records;
};
