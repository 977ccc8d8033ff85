#pragma once
// The device page of the main window (tab page 0, layout element
// "DeviceManagementView"). The device list is not part of the program yet:
// the page shows the placeholder and answers the main window's calls.
#include "gui/shell/framework/PlaceholderPage.h"

class CDeviceManagementView : public CPlaceholderPage {
 public:
  explicit CDeviceManagementView(CPaintManagerUI* manager);

  // Reloads the page (the main window calls it once when it opens).
  virtual void Refresh();
  virtual void OnTimer(UINT id);
};
