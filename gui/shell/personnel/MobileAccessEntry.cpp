// Mobile access is not part of the program yet.
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

bool ShowMobileAccessDialogs(HWND parent) {
  ShowMessageBox(parent, L"Confirmation", L"This function is not available in this version.", MB_OK);
  return false;
}
