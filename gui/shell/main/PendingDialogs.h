#pragma once
// Dialogs the main window and its settings menu open: the push of pending
// changes to the devices, the database backup and restore, and the system
// settings. The last two are not part of the program yet: each tells the
// operator so in a message box over `parent` until its dialog exists.
#include "platform/duilib/UIlib.h"

// The pending-changes dialog over the main window.
void ShowSynchronizeDialog(HWND parent);
void ShowBackUpDialog(HWND parent);
void ShowSystemSettingDialog(HWND parent);
