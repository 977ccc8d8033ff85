#pragma once
// The holiday page of the attendance tab (tab 0): the attendance holidays,
// searched by name, paged, added, edited and deleted (CHolidayDlg).
#include <vector>

#include "data/attendance/Holiday.h"
#include "gui/attendance/AttendanceListPage.h"

class CAttendanceHolidayListItem : public CAttendanceListItem {
 public:
  explicit CAttendanceHolidayListItem(CPaintManagerUI* manager);
  // ID, name, "first - last", the number of days and whether it recurs.
  void SetData(const HolidayInfo& info);
};

class CAttendanceHolidayView : public CAttendanceListPage {
 public:
  explicit CAttendanceHolidayView(CPaintManagerUI* manager);

  const std::vector<HolidayInfo>& GetRecords() const { return m_records; }

 protected:
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;

 private:
  std::vector<HolidayInfo> m_records;
};
