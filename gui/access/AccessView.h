#pragma once
// The access-control module of the main window (tab page 2, layout element
// "AccessView"). Its pages are not part of the program yet: the module
// shows the placeholder and answers the main window's calls.
#include "gui/shell/framework/PlaceholderPage.h"

class CAccessView : public CPlaceholderPage {
 public:
  explicit CAccessView(CPaintManagerUI* manager);

  // Once, when the main window opens.
  virtual void InitView();
  // The main window's timers 101 and 102, for the realtime page.
  virtual void OnTimer(UINT id);
  // Reloads the page shown (when the module is chosen again).
  virtual void RefreshCurrentPage();
};
