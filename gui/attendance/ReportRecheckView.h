#pragma once
// The re-check report (third tab of the report page): one page at a time
// of the re-check entries whose time lies in a date-time range, newest
// first, with a search text; the ticked entries can be deleted, and the
// range exported to a workbook on a worker.
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "gui/attendance/ReportPage.h"

inline constexpr wchar_t kRecheckList[] = L"Recheck_list";
inline constexpr wchar_t kRecheckCheckAll[] = L"recheckview_checkbox_checkall";
inline constexpr wchar_t kRecheckBtnDelete[] = L"Recheck_btn_delete";
inline constexpr wchar_t kRecheckBtnRefresh[] = L"Recheck_btn_refresh";
inline constexpr wchar_t kRecheckBtnExport[] = L"Recheck_btn_export";
inline constexpr wchar_t kRecheckBtnSearch[] = L"Recheck_btn_search";
inline constexpr wchar_t kRecheckBtnReset[] = L"Recheck_btn_reset";
inline constexpr wchar_t kRecheckBtnFirstPage[] = L"Recheck_btn_first_page";
inline constexpr wchar_t kRecheckBtnPrevPage[] = L"Recheck_btn_pre_page";
inline constexpr wchar_t kRecheckBtnNextPage[] = L"Recheck_btn_next_page";
inline constexpr wchar_t kRecheckBtnLastPage[] = L"Recheck_btn_last_page";
inline constexpr wchar_t kRecheckBtnPageGo[] = L"Recheck_btn_page_go";
inline constexpr wchar_t kRecheckTimeFrom[] = L"Recheck_time_from";
inline constexpr wchar_t kRecheckTimeTo[] = L"Recheck_time_to";
inline constexpr wchar_t kRecheckEditSearch[] = L"Recheck_edit_search";
inline constexpr wchar_t kRecheckEditPageGo[] = L"Recheck_edit_page_go";
inline constexpr wchar_t kRecheckComboPage[] = L"Recheck_combo_page";
inline constexpr wchar_t kRecheckLabPageCount[] = L"Recheck_lab_page_count";
inline constexpr wchar_t kRecheckLabPage[] = L"Recheck_lab_page";

inline constexpr wchar_t kDeleteRecheckOne[] = L"Are you sure you want to delete this re-check in/out record?";
inline constexpr wchar_t kDeleteRecheckMany[] = L"Are you sure you want to delete these re-check in/out records?";

// One line of the re-check list.
class ReportRecheckListItem : public CReportRowItem {
 public:
  explicit ReportRecheckListItem(CPaintManagerUI* manager);
  void SetData(int id, const CString& perId, const CString& name, const CString& department, const CString& type,
               const CString& time);
  // The entry's ID (the tag of its ID label; 0 without the label).
  int GetId() const;
};

class CReportRecheckView : public CReportPage {
 public:
  explicit CReportRecheckView(CPaintManagerUI* manager);

  // Binds the controls, sets the range to today (00:00:00 to 23:59:59) and
  // loads the first page.
  void InitPage() override;
  // The host's reload: the current page.
  void Refresh() override;
  virtual void DeleteCheckedItems();
  // File, then the worker (range and search of the last load).
  virtual void Export();

  const CString& GetRangeStart() const { return m_sStart; }
  const CString& GetRangeEnd() const { return m_sEnd; }
  const CString& GetSearchText() const { return m_sSearch; }

 protected:
  void BindControls() override;
  void ReadFilters() override;
  int ReadPage(int offset, int count) override;
  int ReadCount() override;
  void ShowRows() override;
  void OnListCleared() override { SetCheckAll(false, true); }
  bool RowTicksNotify() const override { return false; }
  bool OnNotify(TNotifyUI& msg) override;

 private:
  CButtonUI* m_pBtnDelete = nullptr;
  CButtonUI* m_pBtnRefresh = nullptr;
  CButtonUI* m_pBtnExport = nullptr;
  CDateTimeUI* m_pTimeFrom = nullptr;
  CDateTimeUI* m_pTimeTo = nullptr;
  CString m_sStart;
  CString m_sEnd;
  CString m_sSearch;
  std::vector<ReCheckInfo> m_records;
};
