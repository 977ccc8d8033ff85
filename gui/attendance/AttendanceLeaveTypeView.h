#pragma once
// The leave type page of the attendance tab (tab 2): the operator's leave
// types (preset types never show), searched, paged, added, renamed
// (CLeaveTypeDlg) and deleted; a type that leave entries use is never
// deleted.
#include <vector>

#include "data/attendance/LeaveType.h"
#include "gui/attendance/AttendanceListPage.h"

class CAttendanceLeaveTypeListItem : public CAttendanceListItem {
 public:
  CAttendanceLeaveTypeListItem(const LeaveTypeInfo& info, CPaintManagerUI* manager);
  const LeaveTypeInfo& GetInfo() const { return m_info; }

 private:
  void SetData();
  LeaveTypeInfo m_info;
};

class CAttendanceLeaveTypeView : public CAttendanceListPage {
 public:
  explicit CAttendanceLeaveTypeView(CPaintManagerUI* manager);

 protected:
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;
  bool CanDelete(const std::vector<CAttendanceListItem*>& rows, bool rowButton) override;

 private:
  std::vector<LeaveTypeInfo> m_records;
};
