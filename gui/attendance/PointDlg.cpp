/*
 * Makes a device an attendance point or renames an existing one. InitWindow remembers the point's
 * current name and MAC, fills the device combo and works out whether there is any device to offer.
 * Save checks the input against those remembered values, changes the store inside a savepoint and
 * then notifies the devices. The combo holds only location names, so its selected position is what
 * leads back to a device.
 */
#include "gui/attendance/PointDlg.h"

#include <stdexcept>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/device/DeviceManager.h"
#include "gui/attendance/AttendancePointView.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kEveryDeviceIsAPointText[] = L"Every device is already an attendance point.";
constexpr wchar_t kNoDeviceText[] = L"There is no device. Please add a device first.";

// A store step that failed: its message, and the save rolls back.
struct PointSaveFailure : std::runtime_error {
  // Keeps the pointer and not a copy, so the text must outlive the exception; the string literals
  // passed in Save do.
  explicit PointSaveFailure(LPCTSTR text) : std::runtime_error("point save"), message(text) {}
  LPCTSTR message;
};

}  // namespace

CPointDlg::CPointDlg(int deviceId, HWND owner) : CAttendanceDlg(owner), m_nDeviceId(deviceId) {}

// Used both to fill the combo and to turn its selected position back into a device. The two calls
// must ask for the same devices in the same order, or a position would stand for another device.
std::vector<DeviceInfo> CPointDlg::ReadDevices() const {
  return CDeviceManager::GetInstance()->GetAttendanceDevices(m_nDeviceId > 0 ? 2 : 0);
}

void CPointDlg::InitWindow() {
  m_pCombo = FindControlAs<CComboUI>(m_pm, L"point_device_combo", L"Combo");
  m_pName = FindControlAs<CEditUI>(m_pm, L"edit_point_name", L"Edit");
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) {
    title->SetText(m_nDeviceId < 1 ? L"Add Attendance Point" : L"Modify Attendance Point");
  }
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    if (m_nDeviceId > 0) {
      if (m_pCombo) m_pCombo->SetEnabled(false);
      if (CControlUI* frame = m_pm.FindControl(L"point_device_combo_horizontal")) frame->SetEnabled(false);
      CDeviceManager* devices = CDeviceManager::GetInstance();
      if (DeviceInfo* device = devices->GetDeviceByID(m_nDeviceId)) {
        // Name and MAC are copied into members before FreeDeviceList releases the record they come
        // from.
        m_sPreviousName = device->AttendanceLocation;
        m_sPreviousMac = device->Mac;
        devices->FreeDeviceList(device);
      }
    }
    const std::vector<DeviceInfo> list = ReadDevices();
    if (m_nDeviceId < 1 && list.empty()) {
      // The list is empty, so a count above zero means that devices exist but none is left to
      // offer.
      m_sNoDeviceText =
          CDeviceManager::GetInstance()->GetDeviceCount(CString(), 2) > 0 ? kEveryDeviceIsAPointText : kNoDeviceText;
    }
    int selected = 0;
    if (m_pCombo) {
      m_pCombo->RemoveAll();
      if (list.empty()) m_pCombo->SetEnabled(false);
      for (const DeviceInfo& device : list) {
        auto* item = new CListLabelElementUI;
        item->SetText(device.LocationName);
        m_pCombo->Add(item);
        // The item was just added, so its position is the count less one: a match on the third
        // device gives 2. Without a match the first item is selected.
        if (!m_sPreviousMac.IsEmpty() && m_sPreviousMac == CString(device.Mac)) selected = m_pCombo->GetCount() - 1;
      }
      if (m_pCombo->GetCount() > 0) m_pCombo->SelectItem(selected, false, false);
    }
  });
  if (m_pName) m_pName->SetText(m_sPreviousName);
  if (CControlUI* hint = m_pm.FindControl(L"label_no_device")) {
    hint->SetText(m_sNoDeviceText);
    hint->SetVisible(!m_sNoDeviceText.IsEmpty());
  }
}

void CPointDlg::Save() {
  // The text set in InitWindow doubles as a flag: while it is not empty, saving only repeats the
  // reason.
  if (!m_sNoDeviceText.IsEmpty()) {
    ShowMessage(m_sNoDeviceText);
    return;
  }
  const CString name = m_pName ? CString(m_pName->GetText()) : CString();
  CString chosenMac;
  const int index = m_pCombo ? m_pCombo->GetCurSel() : -1;
  if (index >= 0) {
    const std::vector<DeviceInfo> list = ReadDevices();
    if (index < static_cast<int>(list.size())) chosenMac = list[index].Mac;
  }
  if (name.IsEmpty()) {
    ShowMessage(L"Please enter the attendance point name.");
    return;
  }
  CDeviceManager* devices = CDeviceManager::GetInstance();
  const bool rename = m_nDeviceId > 0;
  // A new point's name is always looked up, but a rename only when the name differs, since the
  // point's own name would be counted too.
  if ((!rename || name != m_sPreviousName) && devices->GetAttendanceLocationCount(name) > 0) {
    ShowMessage(L"The attendance point name has already existed.");
    return;
  }
  // False for a new point, because it has no previous MAC.
  const bool deviceChanged = !m_sPreviousMac.IsEmpty() && m_sPreviousMac != chosenMac;
  DeviceInfo point{};
  point.ID = m_nDeviceId;
  point.AttendanceFlag = 1;
  SafeWcscpy(point.AttendanceLocation, std::size(point.AttendanceLocation), name.GetString());
  if (static_cast<size_t>(chosenMac.GetLength()) < std::size(point.Mac))
    SafeWcscpy(point.Mac, std::size(point.Mac), chosenMac.GetString());
  // Declared outside the savepoint body so that the text survives the exception. The handler notes
  // it and throws again, because the exception must still leave the body for the change to be
  // undone.
  LPCTSTR failure = nullptr;
  const bool kept = orvo::store::RunInSavepoint([&] {
    try {
      // The old device stops being a point; its name stays with it.
      if (deviceChanged && devices->SetAttendanceFlagByMac(m_sPreviousMac, 0) < 0)
        throw PointSaveFailure(L"Modify attendance point failed.");
      // The two calls are easy to mix up: UpdateAttendancePoint serves a new point and
      // SetAttendancePoint a rename.
      if (!rename && devices->UpdateAttendancePoint(&point) < 0) throw PointSaveFailure(L"Adding attendance point failed.");
      if (rename && devices->SetAttendancePoint(&point) < 0)
        throw PointSaveFailure(L"Modify attendance point name failed.");
    } catch (const PointSaveFailure& e) {
      failure = e.message;
      throw;
    }
  });
  if (!kept) {
    // No specific text exists when something other than PointSaveFailure ended the work, so a
    // general one for the mode is shown.
    ShowMessage(failure ? failure : (rename ? L"Modify attendance point name failed." : L"Adding attendance point failed."));
    return;
  }
  // Placed after the return above, so a save that was not kept sends no notice. The device given
  // up hears first, then the chosen one.
  if (deviceChanged) SendPointNotice(0, m_sPreviousMac);
  SendPointNotice(1, chosenMac);
  Close(IDOK);
}
