/*
 * Takes a report export from the choice of a file to a write in the background. A page calls
 * ChooseReportFile first and, only when it returns true, puts the path into the job for
 * StartReportExport.
 */
#include "gui/attendance/ReportExport.h"

#include <memory>

#include "core/util/FileUtil.h"
#include "gui/shell/common/ExportDlg.h"
#include "gui/shell/common/FileDialog.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/MessageBoxDlg.h"

bool ChooseReportFile(HWND owner, const wchar_t* namePrefix, const wchar_t* title, CString* path) {
  const CString folder = CPaintManagerUI::GetCurrentPath();
  const CString name = CString(namePrefix) + GetTimeStampString();
  const CString caption = CTranslateManager::GetText(title);
  CFileDialog dlg(FALSE, L".xlsx", name, OFN_EXPLORER | OFN_NOCHANGEDIR, kExportFileFilter, owner);
  // The structure keeps bare pointers, so caption and folder have to live until DoModal returns.
  dlg.m_ofn.lpstrTitle = caption;
  dlg.m_ofn.lpstrInitialDir = folder;
  if (dlg.DoModal() != IDOK) return false;
  const CString chosen = dlg.GetPathName();
  if (chosen.GetLength() >= kExportTextCapacity) {
    ShowMessageBox(owner, kCaptionConfirmation, kExportPathTooLongText, MB_OK);
    return false;
  }
  if (path) *path = chosen;
  return true;
}

void StartReportExport(HWND owner, AttendanceExportParam job, ReportExportMember member) {
  // Shared ownership keeps the job alive until the worker is done, after the page's call has
  // returned.
  auto shared = std::make_shared<const AttendanceExportParam>(std::move(job));
  StartExportWorker(
      owner, [shared, member] { return (CAttendanceStatisticsManager::GetInstance()->*member)(shared.get()) == 0; },
      kExportFailedText);
}
