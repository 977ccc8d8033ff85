#pragma once
// Dialogs the main window opens that are not part of the program yet: the
// push of pending changes to the devices. It tells the operator so in a
// message box over `parent` until its dialog exists.
#include "platform/duilib/UIlib.h"

void ShowSynchronizeDialog(HWND parent);
