/*
 * Collects one passage typed in by the operator and hands it to the re-check manager for storage.
 * Each keystroke in the ID edit passes through a filter that puts back the last accepted text,
 * while the picker fills ID and name together. OK reads the controls through the getters, refuses
 * an empty ID or name, and closes with 1 after a successful insert, which is the result the log
 * page waits for before it reloads.
 */
#include "gui/access/AccessDoorRecheckDlg.h"

#include <memory>

#include "core/log/Logger.h"
#include "data/schedule/Schedule.h"
#include "gui/access/PersonSelectDlg.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

bool IsPersonnelIdText(const CString& text) {
  // The loop below would accept an empty text, so it is refused first.
  if (text.IsEmpty()) return false;
  for (wchar_t c : text.str()) {
    // Explicit ranges keep the test independent of the locale: "AB12" passes, while "AB-12" or an
    // accented letter fails.
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    const bool digit = c >= L'0' && c <= L'9';
    if (!letter && !digit) return false;
  }
  return true;
}

DUI_BEGIN_MESSAGE_MAP(CAccessDoorRecheckDlg, COrvoBaseDlg)
DUI_ON_TEXTCHANGED_CTRNAME(kEditPersonnelId, CAccessDoorRecheckDlg::OnPersonnelIdChanged)
DUI_ON_CLICK_CTRNAME(kBtnSelect, CAccessDoorRecheckDlg::OnBtnSelectClicked)
DUI_ON_CLICK_CTRNAME(L"btn_ok", CAccessDoorRecheckDlg::OnBtnOkClicked)
DUI_ON_CLICK_CTRNAME(kBtnCancel, CAccessDoorRecheckDlg::OnBtnCancelClicked)
DUI_END_MESSAGE_MAP()

CAccessDoorRecheckDlg::CAccessDoorRecheckDlg(HWND parent) : COrvoBaseDlg(nullptr, parent) {}

void CAccessDoorRecheckDlg::InitWindow() {
  auto* time = Find<CDateTimeUI>(kTimeRecheck, L"DateTime");
  if (!time) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // GetRecheckTime writes whole seconds, so the fraction is dropped. The limit set below does not
  // move on while the dialog stays open.
  now.wMilliseconds = 0;
  time->SetTime(&now);
  time->SetLatestTime(&now);
}

int CAccessDoorRecheckDlg::GetAccessMode() {
  auto* entry = Find<COptionUI>(kBtnModeEntry, L"Option");
  // Entry is tested first and wins if both are selected; a missing option counts as not selected.
  if (entry && entry->IsSelected()) return 1;
  auto* exit = Find<COptionUI>(kBtnModeExit, L"Option");
  return exit && exit->IsSelected() ? 2 : 0;
}

CString CAccessDoorRecheckDlg::GetPersonnelId() {
  auto* edit = Find<CEditUI>(kEditPersonnelId, L"Edit");
  return edit ? CString(edit->GetText().str()) : CString();
}

CString CAccessDoorRecheckDlg::GetPersonnelName() {
  auto* edit = Find<CEditUI>(kEditName, L"Edit");
  return edit ? CString(edit->GetText().str()) : CString();
}

CString CAccessDoorRecheckDlg::GetRecheckTime() {
  auto* time = Find<CDateTimeUI>(kTimeRecheck, L"DateTime");
  if (!time) return CString();
  const SYSTEMTIME t = time->GetTime();
  CString text;
  text.Format(L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return text;
}

void CAccessDoorRecheckDlg::SetPersonnelId(const CString& text) {
  if (auto* edit = Find<CEditUI>(kEditPersonnelId, L"Edit")) edit->SetText(text);
}

void CAccessDoorRecheckDlg::SetPersonnelName(const CString& text) {
  if (auto* edit = Find<CEditUI>(kEditName, L"Edit")) edit->SetText(text);
}

void CAccessDoorRecheckDlg::OnPersonnelIdChanged(TNotifyUI& msg) {
  auto* edit = static_cast<CEditUI*>(msg.pSender->GetInterface(L"Edit"));
  if (!edit) return;
  const CString text = edit->GetText().str();
  // An emptied edit stays empty; the last accepted text is kept for later.
  if (text.IsEmpty()) return;
  // The edit's user data holds the last accepted text: after "AB1" is accepted, "AB1-" is replaced
  // by "AB1".
  if (IsPersonnelIdText(text)) {
    edit->SetUserData(text);
    return;
  }
  edit->SetText(edit->GetUserData());
  edit->SetSel(-1, -1);
}

void CAccessDoorRecheckDlg::OnBtnSelectClicked(TNotifyUI&) {
  auto picker = std::make_shared<CPersonSelectDlg>(GetHWND());
  // The picker is held beyond ShowModal because the selection is read from it afterwards. Any
  // result but 1 leaves both edits untouched.
  if (picker->ShowModal() != 1) return;
  // Set directly: no "textchanged", so the remembered ID stays as it was.
  SetPersonnelId(picker->GetSelectedPersonnelId());
  SetPersonnelName(picker->GetSelectedName());
}

void CAccessDoorRecheckDlg::OnBtnOkClicked(TNotifyUI&) {
  AccessRecheckInfo info;
  info.PersonnelID = GetPersonnelId();
  info.PersonnelName = GetPersonnelName();
  if (info.PersonnelID.IsEmpty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kTextEnterPersonnelId, MB_OK);
    return;
  }
  if (info.PersonnelName.IsEmpty()) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kTextEnterPersonnelName, MB_OK);
    return;
  }
  info.AccessMode = GetAccessMode();
  info.RecheckTime = GetRecheckTime();
  // If the insert never assigns an ID, the negative start value leads to the failure message.
  int id = -1;
  RunLogged(LOG_FUNC, [&] { id = CAccessRecheckManager::GetInstance()->InsertAccessRecheck(info); });
  if (id < 0) {
    // Nothing was stored: the operator keeps what was typed and can retry.
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kTextAddRecheckFailed, MB_OK);
    return;
  }
  Close(1);
}
