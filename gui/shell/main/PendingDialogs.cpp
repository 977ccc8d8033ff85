#include "gui/shell/main/PendingDialogs.h"

#include "gui/shell/device/SynchronizeDlg.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

void NotAvailable(HWND parent) {
  ShowMessageBox(parent, L"Confirmation", L"This function is not available in this version.", MB_OK);
}

}  // namespace

void ShowSynchronizeDialog(HWND parent) {
  CSynchronizeDlg dlg(parent);
  dlg.ShowModal();
}

void ShowBackUpDialog(HWND parent) { NotAvailable(parent); }

void ShowSystemSettingDialog(HWND parent) { NotAvailable(parent); }
