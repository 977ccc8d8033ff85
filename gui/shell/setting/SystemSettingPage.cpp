/*
 * Ties a page to the dialog's paint manager: the constructor registers it and builds its layout,
 * and the destructor unregisters it so that no notification reaches a destroyed page.
 */
#include "gui/shell/setting/SystemSettingPage.h"

CSystemSettingPage::CSystemSettingPage(CPaintManagerUI* manager, LPCTSTR layout) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  CDialogBuilder builder;
  builder.Create(layout, nullptr, nullptr, manager, this);
}

CSystemSettingPage::~CSystemSettingPage() {
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

HWND CSystemSettingPage::DialogWnd() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

void CSystemSettingPage::CloseDialog() {
  // Posted, not sent, so the page's handler that asked for it returns before the window closes.
  if (HWND dialog = DialogWnd()) PostMessageW(dialog, WM_CLOSE, 0, 0);
}

void CSystemSettingPage::OnBtnCancelClicked(TNotifyUI&) { CloseDialog(); }
