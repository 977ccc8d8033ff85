#include "gui/shell/setting/SettingDlg.h"

#include "gui/shell/setting/BackUpDlg.h"
#include "gui/shell/setting/LockDlg.h"
#include "gui/shell/setting/SystemSettingDlg.h"

CSettingDlg::CSettingDlg(HWND parent) : CPopupWnd(parent) {}

CSettingDlg::~CSettingDlg() = default;

void CSettingDlg::ShowPopup() {
  m_chosen = Entry::kNone;
  m_databaseReplaced = false;
  if (!RunPopup(5, 0xFFE6DD, Anchor::kRight)) return;
  // The menu is gone before the entry's dialog opens, so nothing of it is
  // destroyed while that dialog's loop runs inside one of its handlers.
  RunEntry(m_chosen);
}

void CSettingDlg::RunEntry(Entry entry) {
  switch (entry) {
    case Entry::kLock: {
      CLockDlg lock(GetParentWnd());
      lock.ShowModal();
      break;
    }
    case Entry::kDatabase: m_databaseReplaced = ShowBackUpDialog(GetParentWnd()); break;
    case Entry::kSystemSetting: ShowSystemSettingDialog(GetParentWnd()); break;
    case Entry::kNone: break;
  }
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
