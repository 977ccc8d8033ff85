#pragma once
// The program's open and save file dialogs: the toolkit's file dialog
// (platform/duilib/FileDialog.h) whose save form asks, in the program's
// message box, before it replaces an existing file:
//   "<name> already exists.\nDo you want to replace it?"  (Yes / No)
// "No" brings the chooser back with that name; cancelling it cancels.
#include "platform/duilib/FileDialog.h"

inline constexpr wchar_t kReplaceFileQuestion[] = L"$1$ already exists.\nDo you want to replace it?";

// Asks over owner whether the existing file at path (named by its last
// part) may be replaced; true for Yes.
bool AskReplaceFile(HWND owner, const CString& path);

class CFileDialog : public CFileDialogBase {
 public:
  using CFileDialogBase::CFileDialogBase;

 protected:
  bool ConfirmReplace(const CString& path) override;
};
