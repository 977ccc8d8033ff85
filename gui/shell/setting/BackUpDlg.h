#pragma once
// The database backup and restore dialog that the settings menu opens. The
// operator chooses a file to back the database up to, or a backup to
// restore, and carries it out with OK; the work runs behind a wait dialog.
//
// A backup writes a complete copy of the live database (the rows still in
// the write-ahead log included) that only its owner may read. A restore
// takes only a sound database of this program (not newer than this
// release, of this release's schema once upgraded; see DbBackup.h). While
// it replaces the database, no program has it open: "LastVersion" of the
// settings reads "-1", so a background program started meanwhile (by the
// watchdog unit, the start tool or anyone) waits without opening it; the
// watchdog unit, when it runs, is stopped (it would start the background
// program again) and so is the background program of this program folder;
// every connection of this program is closed. The content then goes in,
// is read back from the disk and compared, and only then is the restore
// reported as done. The background program and the watchdog start again
// as they ran (also after the program ended midway: RestoreRun.h); the
// program's threads open their connections again on the restored file, so
// the program works on it whether or not the operator restarts it. A
// watchdog that cannot be stopped, or a connection that stays in use,
// leaves the database as it was. From the start of a restore until the
// restart question is answered, the windows' periodic reads are paused, so
// that question is the only box. The desktop program then offers to
// restart itself.
#include <optional>

#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/OrvoBaseDlg.h"
#include "gui/shell/setting/RestoreRun.h"

inline constexpr wchar_t kEdtFile[] = L"edt_file";
inline constexpr wchar_t kBtnExport[] = L"btn_export";
inline constexpr wchar_t kBtnImport[] = L"btn_import";
inline constexpr wchar_t kBackupFilter[] = L"db Files(*.db)|*.db|All Files(*.*)|*.*||";
inline constexpr wchar_t kWatchDogNotStoppedText[] =
    L"The watchdog service could not be stopped. The database was not restored.";

class CBackUpDlg : public COrvoBaseDlg {
 public:
  // parent: the main window.
  explicit CBackUpDlg(HWND parent);

  // After ShowModal: a restore was carried out.
  bool IsRestored() const { return m_bRestored; }
  // Asks over the main window whether to restart now (telling the operator
  // when the mail password must be entered again) and restarts on OK. True
  // when the program goes on (the operator declined, or the new copy could
  // not be started).
  bool OfferRestart();
  // Restarts the desktop program; never returns unless the new copy could
  // not be started (the operator has been told then): false.
  bool RestartORVO();

 protected:
  CDuiString GetSkinFile() override { return L"BackUpDlg.xml"; }
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;

  void Backup();
  void ChooseRestoreFile();
  void OnBtnOkClicked();

 private:
  void Choose(int mode, const CString& path);
  void CarryOutBackup();
  void CarryOutRestore();

  CLabelUI* m_pFileLabel = nullptr;
  int m_nMode = 0;
  CString m_sFile;
  bool m_bRestored = false;
  bool m_bMailPasswordLost = false;
  // Held from the start of a restore until the dialog is gone (after the
  // restart question) unless nothing was restored.
  std::optional<CPeriodicReadsPause> m_readPause;
};

// Shows the dialog over the main window; after a restore, offers the
// restart. True when the database was replaced and the program goes on
// without a restart: what the windows show was read from the one before.
bool ShowBackUpDialog(HWND parent);
