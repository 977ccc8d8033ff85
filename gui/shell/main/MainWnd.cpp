/*
 * Drives the main window: it builds the module pages, switches between them and passes them timer
 * ticks and mouse moves. The layout creates the pages through CreateControl, which records the
 * pointers that InitWindow and the handlers use later. Messages enter at HandleMessage, which
 * holds back nearly all of them while a wait dialog is open, then treats closing and timers itself
 * before the base class gets them. A page is read again when the operator switches to it or when
 * the database was replaced, except that the device page keeps itself up to date.
 */
#include "gui/shell/main/MainWnd.h"

#include "core/util/FileUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/access/AccessView.h"
#include "gui/attendance/AttendanceView.h"
#include "core/log/Logger.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/device/DeviceManagementView.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/framework/WaitDlg.h"
#include "gui/shell/main/NetWorkDlg.h"
#include "gui/shell/main/NetworkChoice.h"
#include "gui/shell/main/PendingDialogs.h"
#include "gui/shell/personnel/PersonnelManagementView.h"
#include "gui/shell/setting/SettingDlg.h"

CMainWnd::CMainWnd() = default;

CMainWnd::~CMainWnd() = default;

// Called with the class names found in the layout. The pointers kept here do not own the pages; a
// name that is not one of the four, or null, goes to the base class.
CControlUI* CMainWnd::CreateControl(LPCTSTR pstrClass) {
  const CDuiString name = pstrClass ? pstrClass : L"";
  if (name == L"DeviceManagementView") return m_pDeviceView = new CDeviceManagementView(&m_pm);
  if (name == L"PersonnelManagementView") return m_pPersonnelView = new CPersonnelManagementView(&m_pm);
  if (name == L"AccessView") return m_pAccessView = new CAccessView(&m_pm);
  if (name == L"AttendanceView") return m_pAttendanceView = new CAttendanceView(&m_pm);
  return WindowImplBase::CreateControl(pstrClass);
}

void CMainWnd::InitWindow() {
  SetIcon(102);
  if (m_pDeviceView) m_pDeviceView->Refresh();
  if (m_pAccessView) m_pAccessView->InitView();
  if (m_pAttendanceView) m_pAttendanceView->InitView();
  SetTimer(GetHWND(), kTimerPendingChanges, kPendingChangesPeriodMs, nullptr);
  // May open a modal dialog, so the version text and the window property below are set only after
  // that dialog has closed.
  CheckNetworkSetting();
  if (CControlUI* version = m_pm.FindControl(kLabVersion)) version->SetText(GetVersionString());
  SetPropW(GetHWND(), kMainWindowProp, reinterpret_cast<HANDLE>(1));
}

// A single adapter with a single address leaves nothing to choose and is written at each start,
// replacing what was stored. One adapter with two addresses already counts as a choice.
void CMainWnd::CheckNetworkSetting() {
  const std::vector<NetworkAdapterInfo> adapters = GetChoosableNetworkAdapters();
  if (adapters.size() == 1 && adapters[0].addresses.size() == 1) {
    WriteNetworkChoice(adapters[0].description, adapters[0].addresses[0]);
    return;
  }
  // Only the stored address decides; once there is one, the dialog is not opened here.
  if (ReadNetworkSetting(kNetIpKey, 64).IsEmpty()) {
    CNetWorkDlg dlg(nullptr);
    dlg.ShowModal();
  }
}

// The result tells callers whether the page really changed, so a click on the button of the
// current page does not read its data again.
bool CMainWnd::SelectPage(int page) {
  auto* tab = FindControlAs<CTabLayoutUI>(m_pm, kTabView, L"TabLayout");
  if (!tab || tab->GetCurSel() == page) return false;
  tab->SelectItem(page, true);
  return true;
}

// For a button whose right edge is 1000 and bottom edge 40, the menu takes left 800, top 41, right
// 1000 and bottom 162.
RECT CMainWnd::SettingMenuRect(const RECT& button) {
  return RECT{button.right - kSettingMenuWidth, button.bottom + 1, button.right, button.bottom + 1 + kSettingMenuHeight};
}

// GetPos gives client coordinates while the popup is placed on the screen, so both corners are
// converted first.
void CMainWnd::OpenSettingMenu(CControlUI* button) {
  RECT rc = button->GetPos();
  POINT topLeft{rc.left, rc.top};
  POINT bottomRight{rc.right, rc.bottom};
  ClientToScreen(GetHWND(), &topLeft);
  ClientToScreen(GetHWND(), &bottomRight);
  CSettingDlg menu(GetHWND());
  menu.SetPopupRect(SettingMenuRect(RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}));
  menu.ShowPopup();
  // Asked once ShowPopup has returned, while the menu object still exists.
  if (menu.DatabaseReplaced()) OnDatabaseReplaced();
}

// Refreshes just the page in view. The personnel, access and attendance pages are read again when
// the operator switches to them. Without a tab layout the selection counts as -1 and nothing is
// refreshed.
void CMainWnd::OnDatabaseReplaced() {
  auto* tab = FindControlAs<CTabLayoutUI>(m_pm, kTabView, L"TabLayout");
  switch (tab ? tab->GetCurSel() : -1) {
    case kPageDevices:
      if (m_pDeviceView) m_pDeviceView->Refresh();
      break;
    case kPagePersonnel:
      if (m_pPersonnelView) m_pPersonnelView->Refresh();
      break;
    case kPageAccess:
      if (m_pAccessView) m_pAccessView->RefreshCurrentPage();
      break;
    case kPageAttendance:
      if (m_pAttendanceView) m_pAttendanceView->RefreshCurrentPage();
      break;
    default:
      break;
  }
}

// Clicks on the window's own buttons end here; only unknown senders reach the base class.
void CMainWnd::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnPersonnelManagement) {
    if (SelectPage(kPagePersonnel) && m_pPersonnelView) m_pPersonnelView->Refresh();
    return;
  }
  if (name == kBtnDeviceManagement) {
    // The device page refreshes itself on its own timer.
    SelectPage(kPageDevices);
    return;
  }
  if (name == kBtnAccessControl) {
    if (SelectPage(kPageAccess) && m_pAccessView) m_pAccessView->RefreshCurrentPage();
    return;
  }
  if (name == kBtnAttendance) {
    if (SelectPage(kPageAttendance) && m_pAttendanceView) m_pAttendanceView->RefreshCurrentPage();
    return;
  }
  if (name == kBtnSync) {
    ShowSynchronizeDialog(GetHWND());
  } else if (name == kBtnSetting) {
    OpenSettingMenu(msg.pSender);
  } else if (name == kBtnMini) {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == kBtnClose) {
    Close(0);
  } else {
    WindowImplBase::OnClick(msg);
  }
}

// Passes the two realtime timers to the access page whether or not it is shown, and uses the third
// to update the push button.
void CMainWnd::OnTimer(UINT_PTR id) {
  if (id == kTimerRealtimeFast || id == kTimerRealtimeSlow) {
    if (m_pAccessView) m_pAccessView->OnTimer(static_cast<UINT>(id));
  } else if (id == kTimerPendingChanges) {
    CControlUI* sync = m_pm.FindControl(kBtnSync);
    if (!sync) return;
    int marked = 0;
    // The button changes only when the check reports success; otherwise it stays as it was. With 2
    // marked devices it is shown, with 0 hidden.
    if (m_pendingCheck.Run(GetHWND(), LOG_FUNC, [&] { marked = CDeviceManager::GetInstance()->GetDeviceCountByFlag(1); })) {
      sync->SetVisible(marked > 0);
    }
  }
}

// Only visible pages get the move, and the base class gets it in any case.
LRESULT CMainWnd::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (m_pAttendanceView && m_pAttendanceView->IsVisible()) m_pAttendanceView->OnMouseMove(wParam, lParam, bHandled);
  if (m_pPersonnelView && m_pPersonnelView->IsVisible()) m_pPersonnelView->OnMouseMove(wParam, lParam, bHandled);
  return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

LRESULT CMainWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // While a wait dialog runs its own loop the window takes nothing but the
  // activation, which brings the wait dialog up. Its own end (WM_DESTROY)
  // always goes through.
  if (HWND wait = CWaitDlg::GetOpenWaitWindow(); wait && uMsg != WM_DESTROY) {
    // Everything but the activation messages is dropped here, including timer ticks and WM_CLOSE.
    // The activation messages raise the wait dialog and then still take the normal path below.
    if (uMsg != WM_ACTIVATE && uMsg != WM_ACTIVATEAPP && uMsg != WM_NCACTIVATE && uMsg != WM_SETFOCUS) return 0;
    BringWindowToTop(wait);
    SetForegroundWindow(wait);
  }
  switch (uMsg) {
    case WM_DESTROY:
      // Ends the program's message loop; the start-up then stops the
      // program's threads and returns 0.
      PostQuitMessage(0);
      break;
    case WM_CLOSE:
      // Any answer but Yes ends the handling here, so the base class never sees the WM_CLOSE and
      // the window stays open.
      if (ShowMessageBox(GetHWND(), L"Confirmation", L"Are you sure you want to exit?", MB_YESNO) != IDYES) return 0;
      break;
    case WM_TIMER:
      OnTimer(wParam);
      break;
    default:
      break;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
