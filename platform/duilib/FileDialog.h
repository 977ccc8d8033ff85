#pragma once
// Open and save file dialogs in the shape of MFC's CFileDialog, over the
// backend's file chooser (IUIBackend::ChooseFile):
//
//   CFileDialogBase dlg(FALSE, L".xlsx", L"Person_2024-05-01-10-00-00",
//                       OFN_EXPLORER | OFN_NOCHANGEDIR, L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||");
//   dlg.m_ofn.lpstrTitle = L"Export Personnel";
//   dlg.m_ofn.lpstrInitialDir = folder;   // a text that outlives DoModal
//   if (dlg.DoModal() == IDOK) Use(dlg.GetPathName());
//
// A save dialog adds the default extension to a chosen name that has none,
// and when the chosen file exists it asks ConfirmReplace; a "no" shows the
// chooser again with that name. The program's CFileDialog
// (gui/shell/common) asks with its message box; this base replaces
// without asking. The flags are kept for the callers' sake; the chooser
// never changes the current directory.
#include <string>

#include "platform/duilib/UIBase.h"
#include "platform/mfc/CString.h"

enum : DWORD {
  OFN_READONLY = 0x00000001,
  OFN_OVERWRITEPROMPT = 0x00000002,
  OFN_HIDEREADONLY = 0x00000004,
  OFN_NOCHANGEDIR = 0x00000008,
  OFN_PATHMUSTEXIST = 0x00000800,
  OFN_FILEMUSTEXIST = 0x00001000,
  OFN_EXPLORER = 0x00080000,
};

// The part of the Win32 dialog record that callers set before DoModal.
struct OPENFILENAMEW {
  HWND hwndOwner = nullptr;
  LPCTSTR lpstrTitle = nullptr;
  LPCTSTR lpstrInitialDir = nullptr;
  DWORD Flags = 0;
};

class CFileDialogBase {
 public:
  // openFileDialog: TRUE an open dialog, FALSE a save dialog. defExt: with
  // or without the dot (null: none). filter: "text|pattern|...||" (null:
  // every file). parent: the owner window (null: none).
  CFileDialogBase(BOOL openFileDialog, LPCTSTR defExt = nullptr, LPCTSTR fileName = nullptr,
                  DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR filter = nullptr,
                  HWND parent = nullptr);
  virtual ~CFileDialogBase() = default;

  // IDOK with the chosen file, IDCANCEL when the chooser was cancelled.
  virtual INT_PTR DoModal();

  CString GetPathName() const { return m_path; }  // the full path
  CString GetFileName() const;                    // the name with its extension
  CString GetFileExt() const;                     // the extension without the dot
  CString GetFileTitle() const;                   // the name without its extension
  CString GetFolderPath() const;                  // the folder, without a final "/"

  OPENFILENAMEW m_ofn;

 protected:
  // A save dialog's chosen file exists: true to replace it.
  virtual bool ConfirmReplace(const CString& path);

 private:
  bool m_bOpen;
  std::wstring m_defExt;
  std::wstring m_fileName;
  std::wstring m_filter;
  CString m_path;
};
