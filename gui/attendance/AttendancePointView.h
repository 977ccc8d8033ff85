#pragma once
// The attendance point page of the attendance tab (tab 1): the devices whose
// access records count for attendance, each under a name of its own,
// searched by that name or the device's name, paged; a device made a point
// or a point renamed (CPointDlg), points turned back into plain devices.
// After each change that the database kept, the background program gets an
// attendance-service notice for the device concerned.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "gui/attendance/AttendanceListPage.h"

// Sends the background program the attendance-service notice for a device:
// it now is (enable 1) or no longer is (0) an attendance point. A MAC of 20
// or more characters goes as an empty one. A lost notice (no link) is not
// reported.
void SendPointNotice(int enable, const CString& mac);

class CAttendancePointListItem : public CAttendanceListItem {
 public:
  explicit CAttendancePointListItem(CPaintManagerUI* manager);
  void SetData(const DeviceInfo& info);
  // The MAC label's text ("" without the label).
  CString GetMac() const;
};

class CAttendancePointView : public CAttendanceListPage {
 public:
  explicit CAttendancePointView(CPaintManagerUI* manager);

 protected:
  int ReadPage(int offset, int count, const CString& search) override;
  int ReadCount(const CString& search) override;
  void AddRows() override;
  bool DeleteRecords(const std::vector<int>& ids) override;
  bool DeleteRecord(int id) override;
  int ShowDialog(CAttendanceListItem* row) override;

 private:
  // Clears the points in one transaction; once kept, each device is told.
  bool ClearPoints(const std::vector<int>& ids);

  std::vector<DeviceInfo> m_records;
};
