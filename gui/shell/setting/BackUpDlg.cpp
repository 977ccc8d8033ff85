/*
 * Lets the operator pick a backup target or a restore source, then does the work once OK is
 * pressed. Backup and ChooseRestoreFile only store a mode and a path through Choose;
 * OnBtnOkClicked reads both and runs the matching job behind a wait dialog. A restore leaves its
 * result in members that outlive the window, because ShowBackUpDialog asks the restart question
 * only after the modal loop has ended.
 */
#include "gui/shell/setting/BackUpDlg.h"

#include <filesystem>

#include "core/db/DbBackup.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/ProgramRestart.h"
#include "platform/duilib/FileDialog.h"

namespace {

constexpr int kModeBackup = 0;
constexpr int kModeRestore = 1;

// Cuts after the last slash: "/data/ORVO.db" has it at 5, so Mid(6) gives "ORVO.db". A path
// without a slash comes back whole.
CString FileNameOf(const CString& path) {
  const int slash = path.ReverseFind(L'/');
  return slash < 0 ? path : path.Mid(slash + 1);
}

}  // namespace

CBackUpDlg::CBackUpDlg(HWND parent) : COrvoBaseDlg(L"", parent) {}

void CBackUpDlg::InitWindow() { m_pFileLabel = FindControlAs<CLabelUI>(m_pm, kEdtFile, L"Label"); }

void CBackUpDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnOk) OnBtnOkClicked();
  else if (name == kBtnCancel || name == kClosebtn) Close(IDCANCEL);
  else if (name == kBtnExport) Backup();
  else if (name == kBtnImport) ChooseRestoreFile();
  else WindowImplBase::OnClick(msg);
}

// Mode and path change together, so the latest choice wins: picking a backup target and then an
// import file makes OK restore. The label shows the bare file name, while the full path stays in
// m_sFile.
void CBackUpDlg::Choose(int mode, const CString& path) {
  m_nMode = mode;
  m_sFile = path;
  if (m_pFileLabel) m_pFileLabel->SetText(FileNameOf(path));
}

void CBackUpDlg::Backup() {
  std::error_code ec;
  // lpstrInitialDir only points at this string, so it has to live until DoModal returns.
  const CString startFolder = CString::FromUtf8(std::filesystem::current_path(ec).string());
  // The question below is the one asked before a file is replaced.
  CFileDialogBase dlg(FALSE, nullptr, L"ORVO.db", OFN_EXPLORER | OFN_NOCHANGEDIR, kBackupFilter, nullptr);
  dlg.m_ofn.lpstrTitle = L"DB File";
  dlg.m_ofn.lpstrInitialDir = startFolder;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  // Declining leaves the earlier choice, if there was one, in force.
  if (PathExists(path) &&
      ShowMessageBox(GetHWND(), L"Confirmation", L"This file has already existed, are you sure you want to cover it?",
                     MB_YESNO) != IDYES) {
    return;
  }
  Choose(kModeBackup, path);
}

void CBackUpDlg::ChooseRestoreFile() {
  const CString startFolder = GetDBFolder();
  CFileDialogBase dlg(TRUE, nullptr, nullptr, OFN_EXPLORER | OFN_NOCHANGEDIR, kBackupFilter, nullptr);
  dlg.m_ofn.lpstrTitle = L"Import SQL file";
  dlg.m_ofn.lpstrInitialDir = startFolder;
  if (dlg.DoModal() != IDOK) return;
  Choose(kModeRestore, dlg.GetPathName());
}

void CBackUpDlg::OnBtnOkClicked() {
  // The mode starts out equal to kModeBackup, so only the empty path tells that nothing has been
  // chosen yet.
  if (m_sFile.IsEmpty()) {
    ShowMessageBox(GetHWND(), L"Confirmation", L"Please select file.", MB_OK);
    return;
  }
  if (m_nMode == kModeBackup) CarryOutBackup();
  else CarryOutRestore();
}

void CBackUpDlg::CarryOutBackup() {
  const CString target = m_sFile;
  bool ok = false;
  // The worker gets its own copy of the path but writes ok by reference, so ok may be read only
  // after the wait dialog has returned. A false return counts as a failed backup whatever the
  // worker stored.
  if (!RunWithWaitDialog(GetHWND(), L"Backing up the database, please wait!",
                         [target, &ok] { ok = BackupDatabaseTo(target, nullptr) == 0; })) {
    ok = false;
  }
  if (!ok) {
    ShowMessageBox(GetHWND(), L"Error", L"Copy file failed.", MB_OK);
    Close(IDCANCEL);
    return;
  }
  GetLogger()->Info(L"Database update successs.");
  ShowMessageBox(GetHWND(), L"Confirmation", L"Operation completed.", MB_OK);
  Close(IDOK);
}

void CBackUpDlg::CarryOutRestore() {
  if (ShowMessageBox(GetHWND(), L"Error", L"Are you sure you want to import it?", MB_YESNO) != IDYES) {
    Close(IDCANCEL);
    return;
  }
  const CString source = m_sFile;
  RestoreResult result;
  // From here until the restart (or until the operator declines it) no
  // window reads the database on its own: the restart question is the
  // only box the operator meets.
  m_readPause.emplace();
  if (!RunWithWaitDialog(GetHWND(), L"Restoring the database, please wait!",
                         [source, &result] { result = RestoreDatabaseFromFile(source); })) {
    // Overrides whatever outcome the worker left, so a run that failed is not taken for a finished
    // restore.
    result.outcome = RestoreOutcome::kFailed;
  }
  // Every outcome but kDone lets the periodic reads resume before its error box opens; after kDone
  // the pause stays with the dialog object.
  if (result.outcome != RestoreOutcome::kDone) m_readPause.reset();
  if (result.outcome == RestoreOutcome::kWatchDogRunning) {
    ShowMessageBox(GetHWND(), L"Error", kWatchDogNotStoppedText, MB_OK);
    Close(IDCANCEL);
    return;
  }
  if (result.outcome == RestoreOutcome::kRefused) {
    ShowMessageBox(GetHWND(), L"Error", L"Incorrect database.", MB_OK);
    Close(IDCANCEL);
    return;
  }
  if (result.outcome == RestoreOutcome::kFailed) {
    ShowMessageBox(GetHWND(), L"Error", L"Copy file failed.", MB_OK);
    Close(IDCANCEL);
    return;
  }
  GetLogger()->Info(L"Database update successs.");
  // Both flags must be set before Close, since ShowBackUpDialog reads them once ShowModal returns.
  m_bRestored = true;
  m_bMailPasswordLost = result.mailPasswordLost;
  Close(IDOK);
}

bool CBackUpDlg::OfferRestart() {
  // Each sentence translated on its own: the box cannot look up the pair.
  CString text = CTranslateManager::GetText(L"Database replaced. Restart to avoid system errors.").GetString();
  if (m_bMailPasswordLost) {
    text += L"\n";
    text += CTranslateManager::GetText(L"Please enter the mail password again.").GetString();
  }
  // The dialog's own window is closed by now, so the parent owns the box. RestartORVO returning
  // false means the program is still running, which the negation turns into true.
  if (ShowMessageBox(GetParentWnd(), L"Confirmation", text, MB_OKCANCEL) == IDOK) return !RestartORVO();
  return true;
}

bool CBackUpDlg::RestartORVO() {
  return RestartDesktopProgram(GetParentWnd(), GetParentWnd(), L"CBackUpDlg::RestartORVO");
}

bool ShowBackUpDialog(HWND parent) {
  CBackUpDlg dlg(parent);
  // A finished backup also ends with IDOK; IsRestored stops the chain there, so no restart is
  // offered and the result is false.
  return dlg.ShowModal() == IDOK && dlg.IsRestored() && dlg.OfferRestart();
}
