/*
 * Shows a two-button pop-up and then runs the entry that was clicked. The click handler only
 * stores the choice and closes the window; ShowPopup carries on when the pop-up has ended and
 * passes the choice to RunChosen, which picks an export or an import by the mode. An export asks
 * for a path and starts a worker, while an import opens its own modal dialog.
 */
#include "gui/shell/personnel/FileOperationDlg.h"

#include <sys/stat.h>

#include "core/util/FileUtil.h"
#include "data/export/PersonnelExport.h"
#include "data/personnel/Personnel.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/personnel/ImportDlg.h"
#include "platform/duilib/UIManager.h"

namespace {

constexpr wchar_t kExportPersonnelTitle[] = L"Export Personnel";
constexpr wchar_t kExportFaceTitle[] = L"Export Face";

// A save dialog of the export entries; empty when cancelled.
CString AskExportPath(const wchar_t* title, const wchar_t* filter, const wchar_t* ext, const CString& name) {
  // OFN_NOCHANGEDIR keeps browsing from changing the process's working directory, on which
  // relative paths depend.
  CFileDialog dlg(FALSE, ext, name, OFN_EXPLORER | OFN_NOCHANGEDIR, filter, nullptr);
  // lpstrTitle is a bare pointer, so the translated text needs a variable that lives until DoModal
  // has returned.
  const CString translated = CTranslateManager::GetText(title).str();
  dlg.m_ofn.lpstrTitle = translated;
  return dlg.DoModal() == IDOK ? dlg.GetPathName() : CString();
}

}  // namespace

CString PersonnelExportFileName() { return L"Person_" + GetTimeStampString(); }
CString PhotoExportFileName() { return L"Photo_" + GetTimeStampString(); }

CFileOperationDlg::CFileOperationDlg(int mode, HWND parent) : CPopupWnd(parent), m_nMode(mode) {}

CFileOperationDlg::~CFileOperationDlg() = default;

void CFileOperationDlg::ShowPopup() {
  // Reset on each showing, so a pop-up closed without a click runs nothing.
  m_nChosen = 0;
  // Shadow colour: red 221, green 229, blue 255.
  if (RunPopup(4, 16770781)) RunChosen();
}

void CFileOperationDlg::InitWindow() {
  CControlUI* first = m_pm.FindControl(kBtnFileOperation1);
  CControlUI* second = m_pm.FindControl(kBtnFileOperation2);
  if (first) first->SetText(m_nMode == 0 ? L"Export Personnel" : L"Import Personnel");
  if (second) second->SetText(m_nMode == 0 ? L"Export Personnel Photo" : L"Import Personnel Photo");
}

void CFileOperationDlg::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnFileOperation1) {
    m_nChosen = 1;
  } else if (name == kBtnFileOperation2) {
    m_nChosen = 2;
  } else {
    WindowImplBase::OnClick(msg);
    return;
  }
  // A chosen entry closes with IDCANCEL as well; m_nChosen, not the close code, tells whether
  // there is something to run.
  Close(IDCANCEL);
}

void CFileOperationDlg::RunChosen() {
  // Taken and cleared before the entry runs, so one click is carried out once.
  const int chosen = m_nChosen;
  m_nChosen = 0;
  if (chosen == 0) return;
  if (m_nMode == 0)
    chosen == 1 ? ExportPersonnel() : ExportPhotos();
  else
    Import(chosen == 1 ? kImportPersonnel : kImportPhotos);
}

void CFileOperationDlg::ExportPersonnel() {
  const CString path = AskExportPath(kExportPersonnelTitle, L"xlsx Files(*.xlsx)|*.xlsx|All Files(*.*)|*.*||",
                                     L".xlsx", PersonnelExportFileName());
  if (path.IsEmpty()) return;
  // The path is captured by value, since the worker may still need it after this function has
  // returned. The parent window is passed because the pop-up is already closed by now.
  StartExportWorker(
      GetParentWnd(), [path] { return CPersonnelManager::GetInstance()->ExportPersonnelToExcel(path) == 0; },
      kExportFailedText);
}

void CFileOperationDlg::ExportPhotos() {
  const CString path = AskExportPath(kExportFaceTitle, L"zip Files(*.zip)|*.zip|All Files(*.*)|*.*||", L".zip",
                                     PhotoExportFileName());
  if (path.IsEmpty()) return;
  // The worker's function returns true for success, which the manager reports as 0.
  StartExportWorker(
      GetParentWnd(), [path] { return CPersonnelManager::GetInstance()->ExportPersonnelPhotos(path) == 0; },
      kExportFailedText);
}

void CFileOperationDlg::Import(int importMode) {
  CImportDlg dlg(importMode, GetParentWnd());
  dlg.ShowModal();
}
