/*
 * Offers the operator's stored language and one entry per language file, and on OK stores a
 * different choice and restarts the program. DoInit reads the stored name into m_sCurrentLanguage,
 * which serves both as the first entry and as the value that means "no change". AddLanguage keeps
 * the plain name in each item's user data, and OnBtnOkClicked reads the choice from there, not
 * from the item's text, which is marked for translation.
 */
#include "gui/shell/setting/SystemLanguageView.h"

#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "data/account/Account.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/ProgramRestart.h"

DUI_BASE_BEGIN_MESSAGE_MAP(CSystemLanguageView)
DUI_ON_CLICK_CTRNAME(kBtnLanguageOk, CSystemLanguageView::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CSystemLanguageView::OnBtnCancelClicked)
DUI_END_MESSAGE_MAP()

CSystemLanguageView::CSystemLanguageView(CPaintManagerUI* manager, HWND mainWnd)
    : CSystemSettingPage(manager, kSystemLanguageViewLayout), m_hMainWnd(mainWnd) {}

// Needs m_pCombo: DoInit returns before its first call here when the combo box is missing.
void CSystemLanguageView::AddLanguage(const CString& name) {
  auto* item = new CListLabelElementUI();
  item->SetText(name);
  item->SetAutoTransText(true);
  item->SetUserData(name);
  m_pCombo->Add(item);
}

void CSystemLanguageView::DoInit() {
  m_pBtnOk = FindOwn<CButtonUI>(kBtnLanguageOk, L"Button");
  m_pCombo = FindOwn<CComboExUI>(kComboLanguage, L"ComboEx");
  // A database error is only logged. The name then stays empty, the first entry is blank, and OK
  // on that entry just closes the dialog.
  try {
    m_sCurrentLanguage = CAccountManager::GetInstance()->GetLanguage();
  } catch (const CppSQLite3Exception& e) {
    GetLogger()->Error(L"%s: %d %s", LOG_FUNC, e.errorCode(), e.errorMessage());
  }
  if (!m_pCombo) return;
  // Goes in first, whether or not a file exists for it, so that index 0, selected at the end, is
  // the language in use.
  AddLanguage(m_sCurrentLanguage);
  std::vector<CString> files;
  ListFolderFiles(GetLanguageFolder(), files, L"*.txt");
  // Starts with the current language, so its own file does not add it a second time.
  std::vector<CString> listed{m_sCurrentLanguage};
  for (const CString& file : files) {
    // Cuts at the first dot: a file named just ".txt" gives an empty name, which is skipped below.
    const int dot = file.Find(L'.');
    const CString name = dot < 0 ? file : file.Left(dot);
    // "fr.txt" and "fr.old.txt" are one language: listed once.
    bool seen = false;
    for (const CString& other : listed) seen = seen || other == name;
    if (seen || name.IsEmpty()) continue;
    listed.push_back(name);
    AddLanguage(name);
  }
  m_pCombo->SelectItem(0, false, true);
}

void CSystemLanguageView::OnBtnOkClicked(TNotifyUI& msg) {
  if (!m_pBtnOk || msg.pSender != m_pBtnOk) return;
  // Stays empty when nothing is selected, which counts below as no change.
  CString chosen;
  if (m_pCombo && m_pCombo->GetCurSel() >= 0) {
    if (CControlUI* item = m_pCombo->GetItemAt(m_pCombo->GetCurSel())) chosen = item->GetUserData().GetString();
  }
  if (chosen.IsEmpty() || chosen == m_sCurrentLanguage) {
    CloseDialog();
    return;
  }
  const HWND dialog = DialogWnd();
  // Anything but OK stores nothing and leaves the dialog open with the selection as it is.
  if (ShowMessageBox(dialog, L"Confirmation", L"The language has changed. Do you want to restart now?", MB_OKCANCEL) !=
      IDOK) {
    return;
  }
  if (CAccountManager::GetInstance()->SetLanguage(chosen) < 0) {
    ShowMessageBox(dialog, L"Confirmation", L"Failed to modify language.", MB_OK);
  }
  m_sCurrentLanguage = chosen;
  // Never returns when the new copy started; otherwise the operator has
  // been told, and this copy goes on in the language it has.
  RestartDesktopProgram(m_hMainWnd, dialog, L"CSystemLanguageView::OnBtnOkClicked");
  CloseDialog();
}
