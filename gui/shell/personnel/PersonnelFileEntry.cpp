// The personnel import and export are not part of the program yet.
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

void ShowPersonnelFileOperation(HWND parent, int, const RECT&) {
  ShowMessageBox(parent, L"Confirmation", L"This function is not available in this version.", MB_OK);
}
