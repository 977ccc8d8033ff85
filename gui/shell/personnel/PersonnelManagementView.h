#pragma once
// The personnel page of the main window (tab page 1, layout element
// "PersonnelManagementView"). The personnel list is not part of the program
// yet: the page shows the placeholder and answers the main window's calls.
#include "gui/shell/framework/PlaceholderPage.h"

class CPersonnelManagementView : public CPlaceholderPage {
 public:
  explicit CPersonnelManagementView(CPaintManagerUI* manager);

  // Reloads the page (the main window calls it when the page is chosen).
  virtual void Refresh();
  virtual void OnTimer(UINT id);
  // The main window's mouse moves while the page is shown.
  virtual void OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& bHandled);
};
