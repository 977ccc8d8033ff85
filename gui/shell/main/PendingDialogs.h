#pragma once
// The dialog the main window's push button opens: the push of pending
// changes to the devices.
#include "platform/duilib/UIlib.h"

// The pending-changes dialog over the main window.
void ShowSynchronizeDialog(HWND parent);
