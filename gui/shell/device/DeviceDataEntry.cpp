// The device page's data commands of a row: fetching the device's own data
// file (btn_operation_line) and copying fetched data to other devices
// (btn_data_type). They are not part of this version yet: both tell the
// operator so.
#include "gui/shell/device/DeviceManagementView.h"

namespace {
constexpr wchar_t kNotAvailableText[] = L"This function is not available in this version.";
}  // namespace

void CDeviceManagementView::GetDataFromDevice(CControlUI* sender) {
  if (ItemOf(sender)) Tell(kNotAvailableText);
}

void CDeviceManagementView::OnDataTypeClicked(CControlUI* sender) {
  if (ItemOf(sender)) Tell(kNotAvailableText);
}
