#include "gui/shell/device/DeviceManagementView.h"

CDeviceManagementView::CDeviceManagementView(CPaintManagerUI* manager) : CPlaceholderPage(manager, L"Devices") {}

void CDeviceManagementView::Refresh() {}

void CDeviceManagementView::OnTimer(UINT) {}
