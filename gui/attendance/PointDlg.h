#pragma once
// The dialog that makes a device an attendance point under a name (device
// ID 0) or renames a point (the point's device ID; its device cannot be
// chosen again). When no device is left to make a point, the dialog says why
// (every device is a point already, or there is none). The database change is one transaction; the devices
// concerned are told after it was kept. Closes with 1 after a save.
#include <vector>

#include "data/device/DeviceInfo.h"
#include "gui/attendance/AttendanceDlg.h"

class CPointDlg : public CAttendanceDlg {
 public:
  CPointDlg(int deviceId, HWND owner);

 protected:
  CDuiString GetSkinFile() override { return L"PointDlg.xml"; }
  void InitWindow() override;
  void Save() override;

 private:
  // The devices the combo offers: every device when renaming, else those
  // that are no point yet.
  std::vector<DeviceInfo> ReadDevices() const;

  int m_nDeviceId;
  CComboUI* m_pCombo = nullptr;
  CEditUI* m_pName = nullptr;
  CString m_sPreviousName;
  CString m_sPreviousMac;
  // Why a new point has no device to choose; empty when it has one.
  CString m_sNoDeviceText;
};
