#pragma once
// The report page of the attendance module (its last tab): a small host
// with three report tabs, the daily report, the monthly report and the
// re-check report. It creates the three pages while its layout is built,
// initialises them once, shows the tab whose button the operator clicks
// (reloading that report) and reloads the report on view when the module
// shows the page again.
#include "gui/attendance/AttendancePage.h"
#include "platform/duilib/UIlib.h"

class CReportDailyView;
class CReportMonthlyView;
class CReportRecheckView;

inline constexpr wchar_t kTabReportView[] = L"tab_report_view";
inline constexpr wchar_t kReportBtnDaily[] = L"report_btn_daily";
inline constexpr wchar_t kReportBtnMonthly[] = L"report_btn_monthly";
inline constexpr wchar_t kReportBtnRecheck[] = L"report_btn_recheck";

class CAttendanceReportView : public CAttendancePage, public IDialogBuilderCallback {
 public:
  // Builds AttendanceReportView.xml (creating the three pages with the
  // host's paint manager) and registers the host as a notifier.
  explicit CAttendanceReportView(CPaintManagerUI* manager);

  // "ReportDailyView", "ReportMonthlyView", "ReportRecheckView": the pages;
  // any other name a plain button that is not kept.
  CControlUI* CreateControl(LPCTSTR className) override;
  // Once: finds the tab and initialises the daily, monthly and re-check
  // pages, in this order.
  void InitPage() override;
  // Reloads the report of the tab on view.
  void RefreshCurrentPage();
  // The module's reload when it shows the page: the report on view.
  void Refresh() override { RefreshCurrentPage(); }
  void Notify(TNotifyUI& msg) override;

  CReportDailyView* GetDailyView() const { return m_pDailyView; }
  CReportMonthlyView* GetMonthlyView() const { return m_pMonthlyView; }
  CReportRecheckView* GetRecheckView() const { return m_pRecheckView; }

 private:
  // Shows tab `index` (when another is shown) and reloads its report.
  void ShowTab(int index);
  void RefreshTab(int index);

  CTabLayoutUI* m_pTab = nullptr;
  CReportDailyView* m_pDailyView = nullptr;
  CReportMonthlyView* m_pMonthlyView = nullptr;
  CReportRecheckView* m_pRecheckView = nullptr;
};
