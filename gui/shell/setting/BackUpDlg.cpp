#include "gui/shell/setting/BackUpDlg.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbBackup.h"
#include "core/db/SchemaUpgrade.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/settings/SystemSetting.h"
#include "gui/shell/common/Workers.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/ProgramRestart.h"
#include "platform/duilib/FileDialog.h"
#include "tools/servermanage/ServerControl.h"

namespace {

constexpr int kModeBackup = 0;
constexpr int kModeRestore = 1;

enum class Outcome { kDone, kRefused, kFailed, kWatchDogRunning };

// How long the watchdog unit may take to stop (its stop time-out is 30 s).
constexpr std::chrono::milliseconds kWatchDogStopLimit{40000};

struct RestoreOutcome {
  Outcome outcome = Outcome::kFailed;
  bool mailPasswordLost = false;
};

// "LastVersion" while a restore runs: no release's version, so a
// background program that starts meanwhile (the watchdog unit, the start
// tool, anyone) waits without opening the database.
constexpr wchar_t kRestoringVersionText[] = L"-1";

RestoreHooks g_restoreHooks;

// Runs on the worker: check the file and prepare its working copy; then,
// with the background program of this folder stopped and held off, and
// every connection of this program closed, put the copy into the live
// database and read it back; the background program starts again as it
// ran.
RestoreOutcome RestoreFromFile(const CString& file) {
  RestoreOutcome result;
  const int release = CSchemaUpgrade::GetReleaseVersion();
  CDatabaseRestore restore;
  CString reason;
  if (release < 0 || !restore.Open(file, release, &reason)) {
    GetLogger()->Warn(L"%s:Incorrect database %s: %s", L"CBackUpDlg::OnBtnOkClicked", file.GetString(),
                      release < 0 ? L"the release's version is unknown" : reason.GetString());
    result.outcome = Outcome::kRefused;
    return result;
  }

  // From here on a background program that starts waits for the database.
  const CString lastVersion = CSchemaUpgrade::ReadLastVersionText();
  if (!CSchemaUpgrade::WriteLastVersionText(kRestoringVersionText)) return result;
  auto releaseBackgroundProgram = [&lastVersion] { CSchemaUpgrade::WriteLastVersionText(lastVersion); };

  // The watchdog unit starts the background program again whenever it
  // ends: it is stopped first (its program with it) and started again at
  // the end.
  const bool watchDogRan = IsWatchDogActive();
  if (watchDogRan) {
    GetLogger()->Info(L"%s:Stopping the watchdog service.", L"CBackUpDlg::OnBtnOkClicked");
    std::wstring message;
    if (!StopWatchDogServiceAndWait(kWatchDogStopLimit, &message)) {
      GetLogger()->Error(L"%s:%s", L"CBackUpDlg::OnBtnOkClicked", message.c_str());
      releaseBackgroundProgram();
      // It may have stopped late: it runs again as it did.
      StartWatchDogService();
      result.outcome = Outcome::kWatchDogRunning;
      return result;
    }
  }
  std::vector<std::string> serviceArguments;
  const bool serviceRan = GetServicesProgramArguments(&serviceArguments);
  if (serviceRan) {
    GetLogger()->Info(L"%s:Stopping the background program.", L"CBackUpDlg::OnBtnOkClicked");
    StopServicesProgram();
  }
  if (g_restoreHooks.backgroundProgramStopped) g_restoreHooks.backgroundProgramStopped();

  CString error;
  const std::chrono::milliseconds wait = g_restoreHooks.connectionWait.count() > 0 ? g_restoreHooks.connectionWait
                                                                                  : kRestoreConnectionWait;
  const bool copied = restore.CopyIntoLiveDatabase(&error, wait) == 0;
  if (!copied) {
    GetLogger()->Error(L"%s:The database could not be replaced: %s", L"CBackUpDlg::OnBtnOkClicked",
                       error.GetString());
    releaseBackgroundProgram();
  } else if (CSchemaUpgrade::UpgradeDatabase() != 0) {
    // The copy was brought to this release's version before it went in:
    // this only records it. The background program waits until the
    // desktop program's next start has done so.
    GetLogger()->Error(L"%s:The restored database could not be upgraded.", L"CBackUpDlg::OnBtnOkClicked");
  }
  // A copy that was started meanwhile by someone else runs on already.
  std::vector<std::string> running;
  if (serviceRan && !GetServicesProgramArguments(&running) && !StartServicesProgram(serviceArguments)) {
    GetLogger()->Error(L"%s:The background program could not be started again.", L"CBackUpDlg::OnBtnOkClicked");
  }
  if (watchDogRan) {
    std::wstring message;
    if (StartWatchDogService(&message) != 0) {
      GetLogger()->Error(L"%s:%s", L"CBackUpDlg::OnBtnOkClicked", message.c_str());
    } else {
      GetLogger()->Info(L"%s:%s", L"CBackUpDlg::OnBtnOkClicked", message.c_str());
    }
  }
  if (!copied) return result;

  result.outcome = Outcome::kDone;
  try {
    result.mailPasswordLost = CSystemSettingManager::GetInstance()->IsSmtpPasswordLost();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %d %s", L"CBackUpDlg::OnBtnOkClicked", e.errorCode(), e.errorMessage());
  }
  return result;
}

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

void CBackUpDlg::Choose(int mode, const CString& path) {
  m_nMode = mode;
  m_sFile = path;
  if (m_pFileLabel) m_pFileLabel->SetText(FileNameOf(path));
}

void CBackUpDlg::Backup() {
  std::error_code ec;
  const CString startFolder = CString::FromUtf8(std::filesystem::current_path(ec).string());
  // The question below is the one asked before a file is replaced.
  CFileDialogBase dlg(FALSE, nullptr, L"ORVO.db", OFN_EXPLORER | OFN_NOCHANGEDIR, kBackupFilter, nullptr);
  dlg.m_ofn.lpstrTitle = L"DB File";
  dlg.m_ofn.lpstrInitialDir = startFolder;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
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
  RestoreOutcome result;
  // From here until the restart (or until the operator declines it) no
  // window reads the database on its own: the restart question is the
  // only box the operator meets.
  m_readPause.emplace();
  if (!RunWithWaitDialog(GetHWND(), L"Restoring the database, please wait!",
                         [source, &result] { result = RestoreFromFile(source); })) {
    result.outcome = Outcome::kFailed;
  }
  if (result.outcome != Outcome::kDone) m_readPause.reset();
  if (result.outcome == Outcome::kWatchDogRunning) {
    ShowMessageBox(GetHWND(), L"Error", kWatchDogNotStoppedText, MB_OK);
    Close(IDCANCEL);
    return;
  }
  if (result.outcome == Outcome::kRefused) {
    ShowMessageBox(GetHWND(), L"Error", L"Incorrect database.", MB_OK);
    Close(IDCANCEL);
    return;
  }
  if (result.outcome == Outcome::kFailed) {
    ShowMessageBox(GetHWND(), L"Error", L"Copy file failed.", MB_OK);
    Close(IDCANCEL);
    return;
  }
  GetLogger()->Info(L"Database update successs.");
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
  if (ShowMessageBox(GetParentWnd(), L"Confirmation", text, MB_OKCANCEL) == IDOK) return !RestartORVO();
  return true;
}

bool CBackUpDlg::RestartORVO() {
  return RestartDesktopProgram(GetParentWnd(), GetParentWnd(), L"CBackUpDlg::RestartORVO");
}

void SetRestoreHooksForTesting(RestoreHooks hooks) { g_restoreHooks = std::move(hooks); }

bool ShowBackUpDialog(HWND parent) {
  CBackUpDlg dlg(parent);
  return dlg.ShowModal() == IDOK && dlg.IsRestored() && dlg.OfferRestart();
}
