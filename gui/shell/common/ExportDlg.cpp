/*
 * Collects one file path, typed or browsed, and keeps it for the caller only once OK accepts it.
 * OnBrowse puts its choice into both the edit and m_sBrowsedPath; OnOk reads the edit and compares
 * it with m_sBrowsedPath.
 */
#include "gui/shell/common/ExportDlg.h"

#include <filesystem>

#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

DUI_BEGIN_MESSAGE_MAP(CExportDlg, COrvoBaseDlg)
DUI_ON_CLICK_CTRNAME(kBtnOk, CExportDlg::OnOk)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CExportDlg::OnBtnCancelClicked)
DUI_ON_CLICK_CTRNAME(kBtnBrowse, CExportDlg::OnBrowse)
DUI_END_MESSAGE_MAP()

CExportDlg::CExportDlg(const CString& fileName, HWND parent, int mode)
    : COrvoBaseDlg(nullptr, parent), m_sFileName(fileName), m_nMode(mode) {}

void CExportDlg::InitWindow() { m_pEditPath = static_cast<CEditUI*>(m_pm.FindControl(kEditFilePath)); }

void CExportDlg::OnBrowse(TNotifyUI&) {
  const CString title = CTranslateManager::GetText(m_nMode == 1 ? L"Import" : L"Export");
  const CString folder = CPaintManagerUI::GetCurrentPath();
  CFileDialog dlg(FALSE, L".xlsx", m_sFileName, OFN_EXPLORER | OFN_NOCHANGEDIR, kExportFileFilter, nullptr);
  // m_ofn takes bare pointers, so title and folder must live until DoModal returns.
  dlg.m_ofn.lpstrTitle = title;
  dlg.m_ofn.lpstrInitialDir = folder;
  if (dlg.DoModal() != IDOK) return;
  m_sBrowsedPath = dlg.GetPathName();
  if (m_pEditPath) m_pEditPath->SetText(m_sBrowsedPath);
}

void CExportDlg::OnOk(TNotifyUI&) {
  const CString path = m_pEditPath ? CString(m_pEditPath->GetText().str()) : CString();
  if (path.IsEmpty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kNoFileSelectedText, MB_OK);
    return;
  }
  // A typed path that names an existing file is replaced only when the
  // operator says so (the browse dialog has asked already for its own).
  std::error_code ec;
  // With ec, exists answers false on an error instead of throwing. Browsing to /a/x.xlsx and then
  // typing /a/y.xlsx makes the paths differ, so an existing y.xlsx is asked about.
  if (path != m_sBrowsedPath && std::filesystem::exists(path.ToUtf8(), ec) && !AskReplaceFile(GetHWND(), path)) return;
  m_sFilePath = path;
  Close(1);
}
