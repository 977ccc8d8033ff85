#include "gui/access/AccessView.h"

#include <cwchar>
#include <cwctype>

#include "core/log/Logger.h"
#include "gui/access/AccessRealtimeView.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/PlaceholderPage.h"

namespace {

// The pages not built yet, with the title their placeholder shows.
struct PendingPage {
  const wchar_t* element;
  const wchar_t* title;
};
constexpr PendingPage kPendingPages[] = {
    {kElementAccessScheduleView, L"Schedules"},
    {kElementAccessHolidayView, L"Access holidays"},
    {kElementAccessAuthorityGroupView, L"Authority groups"},
    {kElementAccessAntiPassbackView, L"Anti-passback"},
    {kElementAccessDoorLogView, L"Door access log"},
    {kElementAccessTemperatureLogView, L"Temperature log"},
    {kElementAccessAlarmLogView, L"Alarm log"},
};

}  // namespace

CAccessView::CAccessView(CPaintManagerUI* manager, CIPCControl* link) : m_pLink(link) {
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAccessViewLayout, nullptr, this, manager, nullptr)) Add(root);
}

CAccessView::~CAccessView() {
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

CControlUI* CAccessView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  if (std::wcscmp(className, kElementAccessRealtimeMonitoringView) == 0) {
    m_pRealtimePage = new CAccessRealtimeView(m_pManager, m_pLink);
    return m_pRealtimePage;
  }
  for (const PendingPage& page : kPendingPages) {
    if (std::wcscmp(className, page.element) == 0) return new CPlaceholderPage(m_pManager, page.title);
  }
  // A misspelt page element in the layout: a plain button takes its place.
  GetLogger()->Error(L"%s: unknown page element %s.", LOG_FUNC, className);
  return new CButtonUI;
}

void CAccessView::InitView() {
  CControlUI* tab = FindSubControl(kTabAccessView);
  m_pTab = tab ? static_cast<CTabLayoutUI*>(tab->GetInterface(L"TabLayout")) : nullptr;
  // The tree shows which page the layout opens with (no page is refreshed).
  CControlUI* treeControl = FindSubControl(kTreeAccess);
  auto* tree = treeControl ? static_cast<CTreeViewUI*>(treeControl->GetInterface(L"TreeView")) : nullptr;
  if (m_pTab) SelectTreeNodeOfTab(tree, m_pTab->GetCurSel());
  // Schedules, authority groups and temperature log come first once built;
  // the alarm log after the realtime page.
  if (m_pRealtimePage) m_pRealtimePage->InitPage();
}

void CAccessView::OnTimer(UINT id) {
  if ((id == 101 || id == 102) && m_pRealtimePage) m_pRealtimePage->OnTimer(id);
}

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

void CAccessView::RefreshPage(int tab) {
  switch (tab) {
    case kTabRealtime:
      if (m_pRealtimePage) m_pRealtimePage->Refresh();
      break;
    default:
      // Schedules, holidays, authority groups, anti-passback, door log,
      // temperature log and alarm log refresh here once they are built.
      break;
  }
}

void CAccessView::Notify(TNotifyUI& msg) {
  if (!msg.pSender) return;
  if (msg.sType != DUI_MSGTYPE_ITEMSELECT || msg.pSender->GetName() != kTreeAccess) return;
  if (!IsInSubtree(this, msg.pSender)) return;
  auto* tree = static_cast<CTreeViewUI*>(msg.pSender->GetInterface(L"TreeView"));
  if (!tree) return;
  CControlUI* item = tree->GetItemAt(tree->GetCurSel());
  SelectPage(item ? static_cast<CTreeNodeUI*>(item->GetInterface(L"TreeNode")) : nullptr);
}
