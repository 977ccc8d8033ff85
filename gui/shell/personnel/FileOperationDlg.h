#pragma once
// The import/export pop-up of the personnel page ("FileOperationDlg.xml"):
// two entries under the pressed button. Mode 0 exports the persons to a
// workbook or their face photos to a zip archive (each on a worker, ending
// with "Export completed." or "Export failed."); mode 1 opens the import
// dialog for a person workbook or a photo archive. It closes with 2 as soon
// as it loses the focus; a chosen entry closes it first and runs once the
// pop-up is gone.
#include "gui/shell/framework/PopupWnd.h"

inline constexpr wchar_t kFileOperationDlgClassName[] = L"FileOperationDlg";
inline constexpr wchar_t kBtnFileOperation1[] = L"btn_1";
inline constexpr wchar_t kBtnFileOperation2[] = L"btn_2";
inline constexpr wchar_t kExportFailedText[] = L"Export failed.";

class CFileOperationDlg : public CPopupWnd {
 public:
  // mode 0 export, 1 import; parent: the personnel page's window.
  CFileOperationDlg(int mode, HWND parent);
  ~CFileOperationDlg() override;

  // Creates, places and runs the pop-up, then the chosen entry.
  void ShowPopup();

  // The entries, also without the pop-up (tests).
  void ExportPersonnel();
  void ExportPhotos();
  void Import(int importMode);

 protected:
  LPCTSTR GetWindowClassName() const override { return kFileOperationDlgClassName; }
  void InitWindow() override;
  CDuiString GetSkinFile() override { return L"FileOperationDlg.xml"; }
  void OnClick(TNotifyUI& msg) override;

 private:
  void RunChosen();

  int m_nMode;
  int m_nChosen = 0;  // 1 btn_1, 2 btn_2
};

// The export entries' file names: "Person_" / "Photo_" and the time stamp.
CString PersonnelExportFileName();
CString PhotoExportFileName();
