/*
 * Builds the replace question in one place, so browsed and typed paths are asked about alike.
 */
#include "gui/shell/common/FileDialog.h"

#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

bool AskReplaceFile(HWND owner, const CString& path) {
  const std::wstring& p = path.str();
  // /data/x.xlsx gives x.xlsx; a path without a slash is used whole.
  const size_t slash = p.rfind(L'/');
  const CString name = slash == std::wstring::npos ? p : p.substr(slash + 1);
  CString question = CTranslateManager::GetText(kReplaceFileQuestion);
  question.Replace(L"$1$", name);
  return ShowMessageBox(owner, kCaptionConfirmation, question, MB_YESNO) == IDYES;
}

bool CFileDialog::ConfirmReplace(const CString& path) { return AskReplaceFile(m_ofn.hwndOwner, path); }
