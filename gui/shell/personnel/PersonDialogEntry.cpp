// The personnel page's way into the person dialog.
#include "gui/shell/personnel/AddPersonDlg.h"
#include "gui/shell/personnel/PersonnelDialogs.h"

int ShowPersonDialog(HWND parent, int mode, int departmentId, int personId) {
  CAddPersonDlg dlg(mode == kPersonDialogAdd ? 0 : 1, parent);
  if (mode == kPersonDialogAdd) {
    dlg.SetDepartmentID(departmentId);
  } else {
    dlg.SetPersonID(personId);
  }
  return dlg.ShowModal();
}
