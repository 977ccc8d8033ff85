/*
 * Ties a page to the window's paint manager: the constructor registers it as a notifier, and the
 * destructor removes it so that no notification reaches a destroyed page.
 */
#include "gui/attendance/AttendancePage.h"

#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

CAttendancePage::CAttendancePage(CPaintManagerUI* manager) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
}

CAttendancePage::CAttendancePage(CPaintManagerUI* manager, LPCTSTR layout) : CAttendancePage(manager) {
  CDialogBuilder builder;
  // If the layout cannot be built the page stays empty, and FindPageControl then finds nothing.
  if (CControlUI* root = builder.Create(layout, nullptr, nullptr, manager, nullptr)) Add(root);
}

CAttendancePage::~CAttendancePage() {
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

HWND CAttendancePage::GetOwnerWindow() const { return m_pManager ? m_pManager->GetPaintWindow() : nullptr; }

int CAttendancePage::ShowMessage(LPCTSTR text, UINT type) const {
  return ShowMessageBox(GetOwnerWindow(), kCaptionConfirmation, text, type);
}

