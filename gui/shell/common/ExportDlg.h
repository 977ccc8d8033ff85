#pragma once
// The export file dialog: asks the operator for the path of a workbook to
// write, typed into edit_file_path or chosen with btn_browse (a save
// dialog), confirmed with btn_ok. After ShowModal answered 1 the caller reads
// the path with GetFilePath (taken as typed: no extension is added).
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kEditFilePath[] = L"edit_file_path";
inline constexpr wchar_t kBtnBrowse[] = L"btn_browse";
inline constexpr wchar_t kNoFileSelectedText[] = L"There is no file selected.Please select one!";
inline constexpr wchar_t kExportFileFilter[] = L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||";

class CExportDlg : public COrvoBaseDlg {
 public:
  // fileName: the name the browse dialog proposes; mode 1 titles that
  // dialog "Import", any other "Export".
  CExportDlg(const CString& fileName, HWND parent, int mode);

  // The chosen path; empty until the dialog closed with 1.
  CString GetFilePath() const { return m_sFilePath; }

 protected:
  CDuiString GetSkinFile() override { return L"ExportDlg.xml"; }
  void InitWindow() override;
  void OnOk(TNotifyUI& msg);
  void OnBrowse(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CEditUI* m_pEditPath = nullptr;
  CString m_sFileName;
  CString m_sFilePath;
  // The path the browse dialog chose (its replace question already asked).
  CString m_sBrowsedPath;
  int m_nMode;
};
