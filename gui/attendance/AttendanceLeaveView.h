#pragma once
// The leave page of the attendance tab (tab 3): the personal leave entries,
// searched by person or department and filtered by leave type, paged,
// added for one or more persons, modified and deleted (CLeaveDlg).
#include <vector>

#include "data/attendance/Leave.h"
#include "gui/attendance/AttendanceListPage.h"

// Fills the combo's items after the first `keep` ones with every leave
// type, in the store's order (presets translated); each item's tag is the
// type's ID. Store errors pass to the caller.
void FillLeaveTypeItems(CComboUI* combo, int keep);

class CAttendanceLeaveListItem : public CAttendanceListItem {
 public:
  explicit CAttendanceLeaveListItem(CPaintManagerUI* manager);
  void SetData(const LeaveInfo& info);
};

class CAttendanceLeaveView : public CAttendanceListPage {
 public:
  explicit CAttendanceLeaveView(CPaintManagerUI* manager);

  void InitPage() override;
  // The leave types anew, then the current page.
  void Refresh() override;
  // The filter combo: its first item (all types) and every leave type.
  void FillLeaveTypeCombo();
  // The type chosen in the filter; 0 for all types.
  int GetSelectedLeaveType() const;

 protected:
  void BindControls() override;
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;

 private:
  std::vector<LeaveInfo> m_records;
  CComboUI* m_pComboType = nullptr;
};
