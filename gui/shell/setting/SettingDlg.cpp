#include "gui/shell/setting/SettingDlg.h"

#include "gui/shell/setting/BackUpDlg.h"
#include "gui/shell/setting/LockDlg.h"
#include "gui/shell/setting/SystemSettingDlg.h"

CSettingDlg::CSettingDlg(HWND parent) : m_hParent(parent) {}

CSettingDlg::~CSettingDlg() = default;

void CSettingDlg::ShowPopup() {
  m_chosen = Entry::kNone;
  if (!Create(m_hParent, L"", WS_POPUP | WS_VISIBLE, 0)) return;
  CenterWindow();
  MoveWindow(GetHWND(), m_rcPopup.left, m_rcPopup.top, m_rcPopup.right - m_rcPopup.left,
             m_rcPopup.bottom - m_rcPopup.top, TRUE);
  m_shadow.Create(GetHWND());
  m_shadow.SetSize(5);
  m_shadow.SetPosition(0, 0);
  m_shadow.SetDarkness(100);
  m_shadow.SetColor(0xFFE6DD);
  ShowModal();
  // The menu is gone before the entry's dialog opens, so nothing of it is
  // destroyed while that dialog's loop runs inside one of its handlers.
  RunEntry(m_chosen);
}

void CSettingDlg::RunEntry(Entry entry) {
  switch (entry) {
    case Entry::kLock: {
      CLockDlg lock(m_hParent);
      lock.ShowModal();
      break;
    }
    case Entry::kDatabase: ShowBackUpDialog(m_hParent); break;
    case Entry::kSystemSetting: ShowSystemSettingDialog(m_hParent); break;
    case Entry::kNone: break;
  }
}

LRESULT CSettingDlg::OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  const LRESULT result = WindowImplBase::OnKillFocus(uMsg, wParam, lParam, bHandled);
  Close(IDCANCEL);
  return result;
}

LRESULT CSettingDlg::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM, BOOL& bHandled) {
  bHandled = FALSE;
  // Another program took the input.
  if (uMsg == WM_ACTIVATEAPP && !wParam) Close(IDCANCEL);
  return 0;
}

void CSettingDlg::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  Entry entry = Entry::kNone;
  if (name == kBtnLock) entry = Entry::kLock;
  else if (name == kBtnDatabase) entry = Entry::kDatabase;
  else if (name == kBtnSystemSetting) entry = Entry::kSystemSetting;
  if (entry == Entry::kNone) {
    WindowImplBase::OnClick(msg);
    return;
  }
  m_chosen = entry;
  Close(IDCANCEL);
}
