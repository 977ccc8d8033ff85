/*
 * Builds the access module from its layout, keeps a pointer to each page and switches between
 * pages as the navigation tree is used. The layout builder calls CreateControl for the page
 * elements during construction, so the page pointers are set before InitView runs. A tree
 * selection goes from Notify through SelectPage to RefreshPage; bringing the module back to the
 * front enters at RefreshCurrentPage. A page whose element is absent from the layout leaves its
 * pointer null, which the calls to the pages check for.
 */
#include "gui/access/AccessView.h"

#include <cwchar>
#include <cwctype>

#include "core/log/Logger.h"
#include "gui/access/AccessAntiPassbackView.h"
#include "gui/access/AccessAuthorityGroupView.h"
#include "gui/access/AccessDoorLogView.h"
#include "gui/access/AccessHolidayView.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/access/AccessScheduleView.h"
#include "gui/access/AccessTemperatureView.h"
#include "gui/access/LogAlarmView.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/framework/ControlNames.h"

CAccessView::CAccessView(CPaintManagerUI* manager, CIPCControl* link) : m_pLink(link) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  // The manager and the link must be set by now: Create calls back into CreateControl, which
  // passes both to the pages.
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessViewLayout, nullptr, this, manager, nullptr)) Add(root);
}

CAccessView::~CAccessView() {
  // The manager holds a plain pointer to this object, which must not outlive it.
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

// Stores each page in its field and returns it to the builder, which places it in the control
// tree. The fields are just for access; the destructor deletes none of them.
CControlUI* CAccessView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  if (std::wcscmp(className, kElementAccessRealtimeMonitoringView) == 0) {
    m_pRealtimePage = new CAccessRealtimeView(m_pManager, m_pLink);
    return m_pRealtimePage;
  }
  if (std::wcscmp(className, kElementAccessScheduleView) == 0) return m_pSchedulePage = new CAccessScheduleView(m_pManager);
  if (std::wcscmp(className, kElementAccessHolidayView) == 0) return m_pHolidayPage = new CAccessHolidayView(m_pManager);
  if (std::wcscmp(className, kElementAccessAuthorityGroupView) == 0) {
    return m_pAuthorityGroupPage = new CAccessAuthorityGroupView(m_pManager);
  }
  if (std::wcscmp(className, kElementAccessDoorLogView) == 0) return m_pDoorLogPage = new CAccessDoorLogView(m_pManager);
  if (std::wcscmp(className, kElementAccessTemperatureLogView) == 0) {
    return m_pTemperaturePage = new CAccessTemperatureView(m_pManager);
  }
  if (std::wcscmp(className, kElementAccessAlarmLogView) == 0) return m_pAlarmPage = new CLogAlarmView(m_pManager);
  if (std::wcscmp(className, kElementAccessAntiPassbackView) == 0) {
    return m_pAntiPassbackPage = new CAccessAntiPassbackView(m_pManager);
  }
  // A misspelt page element in the layout: a plain button takes its place.
  GetLogger()->Error(L"%s: unknown page element %s.", LOG_FUNC, className);
  return new CButtonUI;
}

void CAccessView::InitView() {
  CControlUI* tab = FindSubControl(kTabAccessView);
  // If the layout has no such tab control, m_pTab stays null and both SelectPage and
  // RefreshCurrentPage do nothing.
  m_pTab = tab ? static_cast<CTabLayoutUI*>(tab->GetInterface(L"TabLayout")) : nullptr;
  // The tree shows which page the layout opens with (no page is refreshed).
  CControlUI* treeControl = FindSubControl(kTreeAccess);
  auto* tree = treeControl ? static_cast<CTreeViewUI*>(treeControl->GetInterface(L"TreeView")) : nullptr;
  if (m_pTab) SelectTreeNodeOfTab(tree, m_pTab->GetCurSel());
  // Schedules, authority groups and the temperature log come first; the
  // alarm log after the realtime page.
  if (m_pSchedulePage) m_pSchedulePage->InitView();
  if (m_pAuthorityGroupPage) m_pAuthorityGroupPage->InitView();
  if (m_pTemperaturePage) m_pTemperaturePage->InitView();
  if (m_pRealtimePage) m_pRealtimePage->InitPage();
  if (m_pAlarmPage) m_pAlarmPage->InitView();
}

void CAccessView::OnTimer(UINT id) {
  if ((id == 101 || id == 102) && m_pRealtimePage) m_pRealtimePage->OnTimer(id);
}

// A node without a valid tab number, such as a mere heading, changes nothing. The page is
// refreshed even if it was already shown, and this includes the holidays page, which
// RefreshCurrentPage passes over.
void CAccessView::SelectPage(CControlUI* node) {
  if (!node || !m_pTab) return;
  const int index = TreeNodeTab(node);
  if (index < 0) return;
  m_pTab->SelectItem(index, true);
  RefreshPage(index);
}

void CAccessView::RefreshCurrentPage() {
  if (!m_pTab) return;
  const int index = m_pTab->GetCurSel();
  // The holidays page keeps what the operator left on it.
  if (index == kTabHolidays) return;
  RefreshPage(index);
}

// Refreshes one page without showing it; a tab number outside the enum, such as -1 for no
// selection, falls through to the default.
void CAccessView::RefreshPage(int tab) {
  switch (tab) {
    case kTabSchedules:
      if (m_pSchedulePage) m_pSchedulePage->Reload();
      break;
    case kTabHolidays:
      if (m_pHolidayPage) m_pHolidayPage->Refresh();
      break;
    case kTabAuthorityGroups:
      if (m_pAuthorityGroupPage) m_pAuthorityGroupPage->Refresh();
      break;
    case kTabRealtime:
      if (m_pRealtimePage) m_pRealtimePage->Refresh();
      break;
    case kTabDoorLog:
      if (m_pDoorLogPage) m_pDoorLogPage->RefreshCurrentTab();
      break;
    case kTabTemperatureLog:
      if (m_pTemperaturePage) m_pTemperaturePage->Reload();
      break;
    case kTabAlarmLog:
      if (m_pAlarmPage) m_pAlarmPage->FillList();
      break;
    case kTabAntiPassback:
      if (m_pAntiPassbackPage) m_pAntiPassbackPage->Reload();
      break;
    default:
      // Every page is built: nothing else to refresh.
      break;
  }
}

void CAccessView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  // The manager passes on notices from the whole window, so the type and name are tested first.
  if (msg.sType != DUI_MSGTYPE_ITEMSELECT || msg.pSender->GetName() != kTreeAccess) return;
  // The name alone is not enough, as a tree elsewhere in the window could carry the same one.
  if (!IsInSubtree(this, msg.pSender)) return;
  auto* tree = static_cast<CTreeViewUI*>(msg.pSender->GetInterface(L"TreeView"));
  if (!tree) return;
  // With no item selected, or one that is not a tree node, SelectPage receives null and returns.
  CControlUI* item = tree->GetItemAt(tree->GetCurSel());
  SelectPage(item ? static_cast<CTreeNodeUI*>(item->GetInterface(L"TreeNode")) : nullptr);
}
