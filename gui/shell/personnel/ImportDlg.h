#pragma once
// The import dialog ("ImportDlg.xml", masked): a person workbook (mode 0)
// or a face-photo archive (mode 1, .zip, .7z or .rar) chosen with
// btn_select_file and imported with btn_ok. The import runs on a worker
// while the wait dialog shows; it ends with a summary of what was
// imported, skipped and refused (the result window when there are reasons
// to list, else a message box), and the dialog closes with 1. A file that
// is not a person workbook, or an import that could not run, keeps the
// dialog open with nothing written.
#include <vector>

#include "gui/shell/framework/OrvoBaseDlg.h"

class CFaceDetectionControl;

inline constexpr int kImportPersonnel = 0;
inline constexpr int kImportPhotos = 1;

inline constexpr wchar_t kImportEditFileName[] = L"import_edt_filename";
inline constexpr wchar_t kBtnSelectFile[] = L"btn_select_file";
inline constexpr wchar_t kLabFileType[] = L"lab_file_type";
inline constexpr wchar_t kSelectFileText[] = L"Please select file.";
inline constexpr wchar_t kImportingText[] = L"Importing data,please wait!";
inline constexpr wchar_t kPhotoArchiveFilter[] = L"Photo archives(*.zip;*.7z;*.rar)|*.zip;*.7z;*.rar|";

// The result window of an import ("ImportResultDlg.xml", masked): the
// counts in lab_summary, then one line per reason in the scrolling text
// edt_reasons, at most kImportResultLines of them and then "and N more,
// see the log."; btn_ok closes it with 1.
inline constexpr wchar_t kLabSummary[] = L"lab_summary";
inline constexpr wchar_t kEdtReasons[] = L"edt_reasons";
inline constexpr size_t kImportResultLines = 100;
inline constexpr wchar_t kMoreInTheLogText[] = L"and $1$ more, see the log.";

class CImportResultDlg : public COrvoBaseDlg {
 public:
  // total: how many reasons there were (the lines may be the first of
  // them only).
  CImportResultDlg(HWND parent, const CString& title, const CString& summary, std::vector<CString> lines,
                   size_t total);

 protected:
  CDuiString GetSkinFile() override { return L"ImportResultDlg.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  CString m_sTitle;
  CString m_sSummary;
  std::vector<CString> m_lines;
  size_t m_nTotal;
};

class CImportDlg : public COrvoBaseDlg {
 public:
  CImportDlg(int mode, HWND parent);

  // The face enrolment the photo import uses (the program's own by
  // default).
  void SetFaceDetection(CFaceDetectionControl* face) { m_pFace = face; }
  const CString& GetFilePath() const { return m_sFilePath; }

 protected:
  CDuiString GetSkinFile() override { return L"ImportDlg.xml"; }
  void InitWindow() override;
  void OnControlClick(TNotifyUI& msg);
  void SelectFile();
  void ImportPersonnel(int mode);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void Message(const CString& text);

  int m_nMode;
  CEditUI* m_pEditFileName = nullptr;
  CString m_sFilePath;
  CFaceDetectionControl* m_pFace = nullptr;
};
