/*
 * Runs the synchronize dialog modally, so the call returns once it closes.
 */
#include "gui/shell/main/PendingDialogs.h"

#include "gui/shell/device/SynchronizeDlg.h"

void ShowSynchronizeDialog(HWND parent) {
  CSynchronizeDlg dlg(parent);
  dlg.ShowModal();
}
