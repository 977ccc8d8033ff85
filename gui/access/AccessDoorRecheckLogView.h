#pragma once
// The re-check log: the second tab of the door access log. Passages the
// operator recorded by hand (table AccessRecheck; the background program
// weighs them with the access records for anti-passback), listed a page at
// a time with a time range and a search over personnel ID and name. New
// entries come from the re-check dialog (AccessDoorRecheckDlg.h); the
// filtered log is exported to a CSV file on a worker behind the wait dialog.
// Rows can be checked, but nothing deletes them.
#include "data/schedule/Schedule.h"
#include "gui/access/RecordLogPage.h"

inline constexpr wchar_t kAccessDoorRecheckLogViewLayout[] = L"AccessDoorRecheckLogView.xml";
inline constexpr wchar_t kAccessDoorRecheckLogItemLayout[] = L"AccessDoorRecheckLogItem.xml";

inline constexpr wchar_t kDoorRecheckViewList[] = L"door_recheck_view_list";
inline constexpr wchar_t kDoorRecheckViewCheckboxCheckall[] = L"door_recheck_view_checkbox_checkall";
inline constexpr wchar_t kDoorRecheckViewCheckboxItem[] = L"door_recheck_view_checkbox_item";
inline constexpr wchar_t kDoorRecheckViewEditSearch[] = L"door_recheck_view_edit_search";
inline constexpr wchar_t kDoorRecheckViewLabPage[] = L"door_recheck_view_lab_page";
inline constexpr wchar_t kDoorRecheckViewLabItemCount[] = L"door_recheck_view_lab_item_count";
inline constexpr wchar_t kDoorRecheckViewComboPage[] = L"door_recheck_view_combo_page";
inline constexpr wchar_t kDoorRecheckViewEditPageGo[] = L"door_recheck_view_edit_page_go";
inline constexpr wchar_t kDoorRecheckViewTimeFrom[] = L"door_recheck_view_time_from";
inline constexpr wchar_t kDoorRecheckViewTimeTo[] = L"door_recheck_view_time_to";
inline constexpr wchar_t kDoorRecheckViewBtnRecheck[] = L"door_recheck_view_btn_recheck";
inline constexpr wchar_t kDoorRecheckViewBtnExport[] = L"door_recheck_view_btn_export";
inline constexpr wchar_t kDoorRecheckViewBtnSearch[] = L"door_recheck_view_btn_search";
inline constexpr wchar_t kDoorRecheckViewBtnReset[] = L"door_recheck_view_btn_reset";
inline constexpr wchar_t kDoorRecheckViewBtnFirstPage[] = L"door_recheck_view_btn_first_page";
inline constexpr wchar_t kDoorRecheckViewBtnLastPage[] = L"door_recheck_view_btn_last_page";
inline constexpr wchar_t kDoorRecheckViewBtnPrePage[] = L"door_recheck_view_btn_pre_page";
inline constexpr wchar_t kDoorRecheckViewBtnNextPage[] = L"door_recheck_view_btn_next_page";
inline constexpr wchar_t kDoorRecheckViewBtnPageGo[] = L"door_recheck_view_btn_page_go";
// A row.
inline constexpr wchar_t kRecheckLabId[] = L"lab_id";
inline constexpr wchar_t kRecheckLabMode[] = L"lab_mode";
inline constexpr wchar_t kRecheckLabPersonnelId[] = L"lab_personnel_id";
inline constexpr wchar_t kRecheckLabPersonnelName[] = L"lab_personnel_name";
inline constexpr wchar_t kRecheckLabTime[] = L"lab_time";

inline constexpr wchar_t kTextExportRecheckLogTitle[] = L"Export Recheck Log";
inline constexpr wchar_t kRecheckLogFilePrefix[] = L"Recheck Log_";
inline constexpr wchar_t kRecheckCsvFilter[] = L"CSV Files(*.csv)|*.csv||";

// The page size when the combo gives none.
inline constexpr int kRecheckDefaultPageSize = 14;

// One manual record of the list.
class CAccessDoorRecheckLogItem : public CRecordRowItem {
 public:
  CAccessDoorRecheckLogItem(CPaintManagerUI* manager, const AccessRecheckInfo& info);

  const AccessRecheckInfo& GetInfo() const { return m_info; }

 private:
  AccessRecheckInfo m_info;
};

class CAccessDoorRecheckLogView : public CRecordLogPage {
 public:
  explicit CAccessDoorRecheckLogView(CPaintManagerUI* manager);

  LPVOID GetInterface(LPCTSTR name) override;
  void Notify(TNotifyUI& msg) override;
  void OnWindowInit(TNotifyUI& msg) override;

  // Page 1 of the manual records under the filters the controls hold.
  void Reload();

 protected:
  int LoadRows(int offset, int count, int* total) override;

  void OnRowCheckChanged(TNotifyUI& msg);
  void OnCheckAllChanged(TNotifyUI& msg);
  void OnBtnRecheckClicked(TNotifyUI& msg);
  void OnBtnExportClicked(TNotifyUI& msg);
  void OnBtnSearchClicked(TNotifyUI& msg);
  void OnBtnResetClicked(TNotifyUI& msg);
  void OnBtnFirstPageClicked(TNotifyUI& msg);
  void OnBtnLastPageClicked(TNotifyUI& msg);
  void OnBtnPrePageClicked(TNotifyUI& msg);
  void OnBtnNextPageClicked(TNotifyUI& msg);
  void OnBtnPageGoClicked(TNotifyUI& msg);
  void OnSearchReturn(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void BindControls();
};
