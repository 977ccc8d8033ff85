#pragma once
// Dialogs the main window and its settings menu open that are not part of
// the program yet: the push of pending changes to the devices, the database
// backup and restore, and the system settings. Each tells the operator so
// in a message box over `parent` until its dialog exists.
#include "platform/duilib/UIlib.h"

void ShowSynchronizeDialog(HWND parent);
void ShowBackUpDialog(HWND parent);
void ShowSystemSettingDialog(HWND parent);
