#pragma once
// The daily report (first tab of the report page): one page at a time of
// the evaluated person-days of a date range, filtered by status, leave type
// and a search text. Nothing loads when the page is initialised; the report
// host reloads it when it shows the tab. From the page the operator enters
// re-check times for the ticked days (CRecheckInOutDlg) and exports the
// filtered days, with the columns ticked in CAttendanceExportFieldSelectDlg,
// to a workbook on a worker. A load under a status filter evaluates the
// whole range, behind the wait dialog.
//
// When the page is narrower than its toolbar needs, the search group moves
// from the first toolbar line to the second (and back when it widens).
#include <map>
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "gui/attendance/ReportPage.h"

struct AttendanceExportField;

// The program's table from a daily status value to its name in the
// language loaded when the daily page was initialised (-1 ALL, 0 Normal,
// 1 Ask For Leave, 2 Absent, 4 Late, 8 Leave Early, 16 Holiday, 32 Break).
// Filled by the daily page on the window's thread; an export takes a copy.
std::map<int, CString>& DailyStatusTexts();

inline constexpr wchar_t kDailyList[] = L"export_daily_list";
inline constexpr wchar_t kDailyCheckAll[] = L"dailyview_checkbox_checkall";
inline constexpr wchar_t kDailyBtnRecheck[] = L"export_daily_btn_recheck";
inline constexpr wchar_t kDailyBtnExport[] = L"export_daily_btn_export";
inline constexpr wchar_t kDailyBtnRefresh[] = L"export_daily_btn_refresh";
inline constexpr wchar_t kDailyBtnSearch[] = L"export_daily_btn_search";
inline constexpr wchar_t kDailyBtnReset[] = L"export_daily_btn_reset";
inline constexpr wchar_t kDailyBtnFirstPage[] = L"export_daily_btn_first_page";
inline constexpr wchar_t kDailyBtnPrevPage[] = L"export_daily_btn_pre_page";
inline constexpr wchar_t kDailyBtnNextPage[] = L"export_daily_btn_next_page";
inline constexpr wchar_t kDailyBtnLastPage[] = L"export_daily_btn_last_page";
inline constexpr wchar_t kDailyBtnPageGo[] = L"export_daily_btn_page_go";
inline constexpr wchar_t kDailyEditSearch[] = L"export_daily_edit_search";
inline constexpr wchar_t kDailyEditPageGo[] = L"export_daily_edit_page_go";
inline constexpr wchar_t kDailyLabPageCount[] = L"export_daily_lab_page_count";
inline constexpr wchar_t kDailyLabPage[] = L"export_daily_lab_page";
inline constexpr wchar_t kDailyComboPage[] = L"export_daily_combo_page";
inline constexpr wchar_t kDailyComboType[] = L"export_daily_combo_type";
inline constexpr wchar_t kComboLeaveType[] = L"combo_leave_type";
inline constexpr wchar_t kLayoutLeaveType[] = L"layout_leave_type";
inline constexpr wchar_t kDailyTimeFrom[] = L"export_daily_time_from";
inline constexpr wchar_t kDailyTimeTo[] = L"export_daily_time_to";
inline constexpr wchar_t kLayoutSearch[] = L"layout_search";
inline constexpr wchar_t kLayoutOperationBarFirstLine[] = L"layout_operation_bar_first_line";
inline constexpr wchar_t kLayoutOperationBarSecondLine[] = L"layout_operation_bar_second_line";

// Status combo index 4 (ask for leave) shows the leave-type filter.
inline constexpr int kDailyAskForLeaveIndex = 4;
inline constexpr wchar_t kNoShiftScheduleText[] = L"The person %s is not allocated with shift schedule.";
inline constexpr wchar_t kNotSameShiftText[] = L"Please confirm that the selected personnel are in the same shift.";

// One row of the daily list, with a copy of its evaluated day.
class ReportDailyListItem : public CReportRowItem {
 public:
  ReportDailyListItem(const DailyStatisticsInfo& info, CPaintManagerUI* manager);

  // Fills the row's labels.
  void SetData();
  const DailyStatisticsInfo& GetInfo() const { return m_info; }
  // The status text of a value, from DailyStatusTexts.
  static CString GetStatusText(int status);

 private:
  DailyStatisticsInfo m_info;
};

class CReportDailyView : public CReportPage {
 public:
  explicit CReportDailyView(CPaintManagerUI* manager);

  // Binds the controls, fills DailyStatusTexts and the leave-type filter.
  // Loads nothing.
  void InitPage() override;
  // The host's reload: status back to ALL, the current page, the leave
  // types again.
  void Refresh() override;
  // Re-check entry for the ticked days (one period for all).
  virtual void Recheck();
  // Column choice, file, then the worker.
  virtual void Export();
  // Moves the search group between the toolbar lines for a new rectangle.
  virtual void ArrangeOperationBar(RECT rc);
  // Shows the leave-type filter exactly for "ask for leave"; loads nothing.
  virtual void OnStatusTypeSelected(int index);
  void SetPos(RECT rc, bool needInvalidate = true) override;

  void FillLeaveTypeCombo();
  // The chosen leave type (0: the filter is hidden or "all types" chosen).
  int GetSelectedLeaveTypeID() const;
  // The columns the export offers, titles translated.
  static std::vector<AttendanceExportField> GetExportColumns();
  // Whether every row has the period of the first; the first row without a
  // period (null for none).
  static bool IsSameTimeTable(const std::vector<ReportDailyListItem*>& rows);
  static ReportDailyListItem* FindRowWithoutTimeTable(const std::vector<ReportDailyListItem*>& rows);

  // The filters of the last load.
  int GetStatusFilter() const { return m_nStatus; }
  const CString& GetDateFrom() const { return m_sDateFrom; }
  const CString& GetDateTo() const { return m_sDateTo; }
  const CString& GetSearchText() const { return m_sSearch; }
  // The moment the last load judged its days as of (the time it ran).
  const CString& GetAsOf() const { return m_sAsOf; }
  int GetOperationBarMinWidth() const { return m_nToolbarMinWidth; }

 protected:
  void BindControls() override;
  void ReadFilters() override;
  int ReadPage(int offset, int count) override;
  int ReadCount() override;
  void ShowRows() override;
  bool IsLongLoad() const override { return m_nStatus != -1; }
  void OnListCleared() override {}
  bool OnNotify(TNotifyUI& msg) override;

 private:
  int ComputeOperationBarMinWidth() const;
  std::vector<ReportDailyListItem*> CheckedRows() const;

  CButtonUI* m_pBtnRecheck = nullptr;
  CButtonUI* m_pBtnExport = nullptr;
  CButtonUI* m_pBtnRefresh = nullptr;
  CDateTimeUI* m_pDateFrom = nullptr;
  CDateTimeUI* m_pDateTo = nullptr;
  CHorizontalLayoutUI* m_pSearchLayout = nullptr;
  CHorizontalLayoutUI* m_pFirstLine = nullptr;
  CHorizontalLayoutUI* m_pSecondLine = nullptr;
  CComboUI* m_pComboStatus = nullptr;
  CComboUI* m_pComboLeaveType = nullptr;
  CControlUI* m_pLeaveTypeLayout = nullptr;

  // Filters of the last load.
  CString m_sSearch;
  CString m_sDateFrom;
  CString m_sDateTo;
  int m_nStatus = -1;
  int m_nLeaveType = 0;
  CString m_sAsOf;
  int m_nToolbarMinWidth = 0;
  int m_nSearchIndex = -1;  // the search group's place in the first line

  // The page read last, and the reader's count of a filtered range.
  std::vector<DailyStatisticsInfo> m_rows;
  int m_nFilteredTotal = 0;
};
