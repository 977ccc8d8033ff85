#pragma once
// The monthly report (second tab of the report page): for one month, one
// line per person who has a monthly plan row, with the month's totals (the
// reader evaluates every day while reading, behind the wait dialog). The
// month shows on a button and is chosen in the month picker; another month
// chosen there is loaded at once. An export writes the month's report with the
// ticked columns to a workbook on a worker.
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "gui/attendance/ReportPage.h"

inline constexpr wchar_t kMonthlyList[] = L"Monthly_list";
inline constexpr wchar_t kMonthlyDate[] = L"Monthly_date";
inline constexpr wchar_t kMonthlyBtnRefresh[] = L"Monthly_btn_refresh";
inline constexpr wchar_t kMonthlyBtnExport[] = L"Monthly_btn_export";
inline constexpr wchar_t kMonthlyEditSearch[] = L"Monthly_edit_search";
inline constexpr wchar_t kMonthlyBtnSearch[] = L"Monthly_btn_search";
inline constexpr wchar_t kMonthlyBtnReset[] = L"Monthly_btn_reset";
inline constexpr wchar_t kMonthlyBtnFirstPage[] = L"Monthly_btn_first_page";
inline constexpr wchar_t kMonthlyBtnPrevPage[] = L"Monthly_btn_pre_page";
inline constexpr wchar_t kMonthlyBtnNextPage[] = L"Monthly_btn_next_page";
inline constexpr wchar_t kMonthlyBtnLastPage[] = L"Monthly_btn_last_page";
inline constexpr wchar_t kMonthlyBtnPageGo[] = L"Monthly_btn_page_go";
inline constexpr wchar_t kMonthlyEditPageGo[] = L"Monthly_edit_page_go";
inline constexpr wchar_t kMonthlyComboPage[] = L"Monthly_combo_page";
inline constexpr wchar_t kMonthlyLabPageCount[] = L"Monthly_lab_page_count";
inline constexpr wchar_t kMonthlyLabPage[] = L"Monthly_lab_page";

// One line of the monthly list.
class CReportMonthlyListItem : public CReportRowItem {
 public:
  explicit CReportMonthlyListItem(CPaintManagerUI* manager);
  void SetData(const MonthlyStatisticsInfo& info);
};

class CReportMonthlyView : public CReportPage {
 public:
  explicit CReportMonthlyView(CPaintManagerUI* manager);

  // Binds the controls and shows the current month. Loads nothing.
  void InitPage() override;
  // The host's reload: the current page.
  void Refresh() override;
  // Column choice, file, then the worker (month and search of the last load).
  virtual void Export();
  // The month picker under the month button.
  virtual void ChooseMonth();

  // The offered export columns, titles translated.
  static std::vector<AttendanceExportField> BuildExportColumns();

  // The month of the button ("%04d-%02d") and the filters of the last load.
  const CString& GetMonthText() const { return m_sMonth; }
  const CString& GetLoadedMonth() const { return m_sLoadedMonth; }
  const CString& GetSearchText() const { return m_sSearch; }
  // The moment the last load judged the month's days as of (the time it
  // ran).
  const CString& GetAsOf() const { return m_sAsOf; }

 protected:
  void BindControls() override;
  void ReadFilters() override;
  int ReadPage(int offset, int count) override;
  int ReadCount() override;
  void ShowRows() override;
  bool IsLongLoad() const override { return true; }
  bool OnNotify(TNotifyUI& msg) override;

 private:
  void ShowMonth();

  CControlUI* m_pMonthButton = nullptr;
  CButtonUI* m_pBtnRefresh = nullptr;
  CButtonUI* m_pBtnExport = nullptr;
  CString m_sMonth;        // shown on the month button
  CString m_sLoadedMonth;  // read by the last load
  CString m_sSearch;
  CString m_sAsOf;
  std::vector<MonthlyStatisticsInfo> m_records;
};
