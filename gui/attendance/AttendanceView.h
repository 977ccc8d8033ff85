#pragma once
// The attendance module of the main window (tab page 3, layout element
// "AttendanceView"). Its pages are not part of the program yet: the module
// shows the placeholder and answers the main window's calls.
#include "gui/shell/framework/PlaceholderPage.h"

class CAttendanceView : public CPlaceholderPage {
 public:
  explicit CAttendanceView(CPaintManagerUI* manager);

  // Once, when the main window opens.
  virtual void InitView();
  // Reloads the page shown (when the module is chosen again).
  virtual void RefreshCurrentPage();
  // The main window's mouse moves while the module is shown.
  virtual void OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& bHandled);
};
