/*
 * Hosts the daily, monthly and recheck report pages in one tab control. The layout builder calls
 * back into CreateControl during construction, which makes the pages; InitPage later finds the tab
 * control and initialises them. After that, a click on one of the three report buttons switches
 * the tab and refreshes the page it shows.
 */
#include "gui/attendance/AttendanceReportView.h"

#include <string>

#include "gui/attendance/ReportDailyView.h"
#include "gui/attendance/ReportMonthlyView.h"
#include "gui/attendance/ReportRecheckView.h"
#include "gui/shell/common/OwnSubtree.h"

CAttendanceReportView::CAttendanceReportView(CPaintManagerUI* manager) : CAttendancePage(manager) {
  CDialogBuilder builder;
  if (CControlUI* root = builder.Create(L"AttendanceReportView.xml", nullptr, this, manager, nullptr)) Add(root);
}

// Runs inside the constructor, so it relies on the base constructor having set m_pManager already.
// Any other class name gets a plain button.
CControlUI* CAttendanceReportView::CreateControl(LPCTSTR className) {
  if (!className) return nullptr;
  const std::wstring name = className;
  if (name == L"ReportDailyView") return m_pDailyView = new CReportDailyView(m_pManager);
  if (name == L"ReportMonthlyView") return m_pMonthlyView = new CReportMonthlyView(m_pManager);
  if (name == L"ReportRecheckView") return m_pRecheckView = new CReportRecheckView(m_pManager);
  return new CButtonUI();
}

void CAttendanceReportView::InitPage() {
  m_pTab = FindPageControl<CTabLayoutUI>(kTabReportView, L"TabLayout");
  if (m_pDailyView) m_pDailyView->InitPage();
  if (m_pMonthlyView) m_pMonthlyView->InitPage();
  if (m_pRecheckView) m_pRecheckView->InitPage();
}

void CAttendanceReportView::RefreshCurrentPage() {
  // Looked up afresh, so this does not depend on InitPage having set m_pTab.
  auto* layout = FindPageControl<CTabLayoutUI>(kTabReportView, L"TabLayout");
  if (!layout) return;
  RefreshTab(layout->GetCurSel());
}

// The indexes must match the order of the pages in the layout's tab control.
void CAttendanceReportView::RefreshTab(int index) {
  switch (index) {
    case 0:
      if (m_pDailyView) m_pDailyView->Refresh();
      break;
    case 1:
      if (m_pMonthlyView) m_pMonthlyView->Refresh();
      break;
    case 2:
      if (m_pRecheckView) m_pRecheckView->Refresh();
      break;
    default: break;
  }
}

void CAttendanceReportView::ShowTab(int index) {
  // A click on the report already shown does nothing, so it does not reload either.
  if (!m_pTab || m_pTab->GetCurSel() == index) return;
  m_pTab->SelectItem(index, true);
  RefreshTab(index);
}

void CAttendanceReportView::Notify(TNotifyUI& msg) {
  if (!msg.pSender || msg.sType != DUI_MSGTYPE_CLICK || !IsInSubtree(this, msg.pSender)) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kReportBtnDaily) {
    ShowTab(0);
  } else if (name == kReportBtnMonthly) {
    ShowTab(1);
  } else if (name == kReportBtnRecheck) {
    ShowTab(2);
  }
}
