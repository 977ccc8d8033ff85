// The import/export pop-up of the personnel page.
#include "gui/shell/personnel/FileOperationDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

void ShowPersonnelFileOperation(HWND parent, int mode, const RECT& screenRect) {
  CFileOperationDlg popup(mode, parent);
  popup.SetPopupRect(screenRect);
  popup.ShowPopup();
}
