/*
 * Hosts the attendance pages and keeps the tree, the tab layout and the page pointers in step. The
 * constructor builds the layout, during which CreateControl makes the pages and records them by
 * tab index; InitView must follow before a tree selection can have an effect, because it finds the
 * tab layout. From then on a selection in the tree passes through Notify to SelectPage, which
 * switches the tab and reloads the page.
 */
#include "gui/attendance/AttendanceView.h"

#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceHolidayView.h"
#include "gui/attendance/AttendanceLeaveTypeView.h"
#include "gui/attendance/AttendanceLeaveView.h"
#include "gui/attendance/AttendancePointView.h"
#include "gui/attendance/AttendanceReportView.h"
#include "gui/attendance/AttendanceShiftScheduleView.h"
#include "gui/attendance/AttendanceShiftView.h"
#include "gui/attendance/AttendanceTimetableView.h"
#include "gui/shell/common/OwnSubtree.h"

namespace {

constexpr wchar_t kAttendanceViewLayout[] = L"AttendanceView.xml";

// One page of the tab: the layout element that makes it, its tab index and
// how it is made. The table's order is the order the pages are initialised.
struct AttendancePageEntry {
  LPCTSTR className;
  int tabIndex;
  CAttendancePage* (*create)(CPaintManagerUI* manager);
};

// Gives every page class a creator of one common signature, so the table can hold them as plain
// function pointers.
template <class Page>
CAttendancePage* MakePage(CPaintManagerUI* manager) {
  return new Page(manager);
}

// The order differs from the tab indexes: the leave page (6) and the report page (7) come before
// the timetable page (3). Lookups use tabIndex and not the row number, so moving a row changes
// only the order of initialisation.
const AttendancePageEntry kAttendancePages[] = {
    {L"AttendanceHolidayView", kTabHoliday, &MakePage<CAttendanceHolidayView>},
    {L"AttendancePointView", kTabPoint, &MakePage<CAttendancePointView>},
    {L"AttendanceLeaveTypeView", kTabLeaveType, &MakePage<CAttendanceLeaveTypeView>},
    {L"AttendanceLeaveView", kTabLeave, &MakePage<CAttendanceLeaveView>},
    // The report page reloads the report tab on view in its Refresh.
    {L"AttendanceReportView", kTabReport, &MakePage<CAttendanceReportView>},
    {L"AttendanceTimetableView", kTabTimetable, &MakePage<CAttendanceTimetableView>},
    {L"AttendanceShiftView", kTabShift, &MakePage<CAttendanceShiftView>},
    {L"AttendanceShiftScheduleView", kTabShiftSchedule, &MakePage<CAttendanceShiftScheduleView>},
};

}  // namespace

CAttendanceView::CAttendanceView(CPaintManagerUI* manager) {
  // Has to be set before the build below, because the builder calls back into CreateControl, which
  // passes m_pManager to each new page.
  m_pManager = manager;
  if (m_pManager) m_pManager->AddNotifier(this);
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(kAttendanceViewLayout, nullptr, this, manager, nullptr)) Add(root);
}

CAttendanceView::~CAttendanceView() {
  // The manager holds a raw pointer to this view and would otherwise notify a destroyed object.
  if (m_pManager) m_pManager->RemoveNotifier(this);
}

CControlUI* CAttendanceView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  const std::wstring name = className;
  for (const AttendancePageEntry& entry : kAttendancePages) {
    if (name != entry.className) continue;
    CAttendancePage* page = entry.create(m_pManager);
    // Stored without a check for an earlier page, so a second element of the same class name in
    // the layout would take over the slot.
    m_pages[entry.tabIndex] = page;
    if (entry.tabIndex == kTabShift) m_pShiftView = dynamic_cast<CAttendanceShiftView*>(page);
    return page;
  }
  return new CButtonUI;
}

// Pages the layout didn't create have a null slot and are skipped. If the tab layout isn't found,
// m_pTab stays null, and SelectPage and RefreshCurrentPage then do nothing.
void CAttendanceView::InitView() {
  CControlUI* tab = FindSubControl(kTabAttendanceView);
  m_pTab = tab ? static_cast<CTabLayoutUI*>(tab->GetInterface(L"TabLayout")) : nullptr;
  for (const AttendancePageEntry& entry : kAttendancePages) {
    if (CAttendancePage* page = m_pages[entry.tabIndex]) page->InitPage();
  }
  // The tree marks the page on view from the start (no reload).
  CControlUI* treeControl = FindSubControl(kTreeAttendance);
  auto* tree = treeControl ? static_cast<CTreeViewUI*>(treeControl->GetInterface(L"TreeView")) : nullptr;
  if (m_pTab) SelectTreeNodeOfTab(tree, m_pTab->GetCurSel());
}

// The range check also covers -1, the index of a tab layout without a selection.
CAttendancePage* CAttendanceView::GetPage(int tabIndex) const {
  return tabIndex >= 0 && tabIndex < kAttendanceTabCount ? m_pages[tabIndex] : nullptr;
}

void CAttendanceView::SelectPage(CControlUI* node) {
  if (!node || !m_pTab) return;
  const int index = TreeNodeTab(node);
  if (index < 0) return;
  // An index outside the tab changes nothing.
  if (!m_pTab->SelectItem(index, true)) return;
  // Comes after the switch, so the page is already the selected one when it refreshes. Selecting
  // the node of the current page again can reload it too.
  ReloadPage(index);
}

void CAttendanceView::RefreshCurrentPage() {
  if (m_pTab) ReloadPage(m_pTab->GetCurSel());
}

void CAttendanceView::ReloadPage(int tabIndex) {
  if (CAttendancePage* page = GetPage(tabIndex)) page->Refresh();
}

void CAttendanceView::OnMouseMove(WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // The shift page gets the moves only while it is visible, so it can't change the cursor over
  // another page.
  if (m_pShiftView && m_pShiftView->IsVisible()) m_pShiftView->UpdateCursor(wParam, lParam, bHandled);
}

void CAttendanceView::Notify(TNotifyUI& msg) {
  // The manager sends the notifications of the whole window to each notifier, so those from
  // controls outside this view are dropped first.
  if (!msg.pSender || !IsInSubtree(this, msg.pSender)) return;
  if (msg.sType != DUI_MSGTYPE_ITEMSELECT || msg.pSender->GetName() != kTreeAttendance) return;
  auto* tree = static_cast<CTreeViewUI*>(msg.pSender->GetInterface(L"TreeView"));
  if (!tree) return;
  // With no item selected the node ends up null, which SelectPage ignores.
  CControlUI* item = tree->GetItemAt(tree->GetCurSel());
  SelectPage(item ? static_cast<CTreeNodeUI*>(item->GetInterface(L"TreeNode")) : nullptr);
}
