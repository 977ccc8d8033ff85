#pragma once
// The dialogs the personnel page opens that live beside it: the person
// dialog, the import/export pop-up and the mobile-access dialogs. The page
// calls only these functions; each function's owner builds its dialog
// behind it. Until a dialog exists its function tells the operator so and
// changes nothing.
#include "platform/duilib/UIlib.h"

// Person dialog modes.
inline constexpr int kPersonDialogAdd = 0;
inline constexpr int kPersonDialogEdit = 1;

// Opens the person dialog over `parent` (clamped, modal): kPersonDialogAdd
// adds a person into `departmentId` (0: none chosen), kPersonDialogEdit edits
// the person whose row ID is `personId`. Answers the close code: 1 when a
// person was saved.
int ShowPersonDialog(HWND parent, int mode, int departmentId, int personId);

// Import/export pop-up modes.
inline constexpr int kFileOperationExport = 0;
inline constexpr int kFileOperationImport = 1;

// Shows the import/export pop-up of `mode` at `screenRect` (screen
// coordinates) until it closes.
void ShowPersonnelFileOperation(HWND parent, int mode, const RECT& screenRect);

// Issues mobile-access credentials (and asks for the missing e-mail
// addresses) over `parent`; true when credentials were issued, so the page
// reloads its list.
bool ShowMobileAccessDialogs(HWND parent);
