#pragma once
// The door access log: tab 5 of the access module. A small tab container
// with the daily access log (the AccessRecord table the background program
// fills: a page at a time, filtered by time range, result and a search over
// name, personnel ID, device and department) and the re-check log
// (AccessDoorRecheckLogView.h).
//
// The CSV export of the access log (and of the temperature log) writes the
// whole table, not the filtered page: the button and the save dialog say
// so. It runs on a worker; a message tells how it ended.
#include <memory>

#include "gui/access/RecordLogPage.h"

class CAccessDoorDailyLogView;
class CAccessDoorRecheckLogView;

inline constexpr wchar_t kAccessDoorLogViewLayout[] = L"AccessDoorLogView.xml";
inline constexpr wchar_t kAccessDoorDailyLogViewLayout[] = L"AccessDoorDailyLogView.xml";
inline constexpr wchar_t kAccessDoorLogListItemLayout[] = L"AccessDoorLogListItem.xml";
inline constexpr wchar_t kElementAccessDoorDailyLogView[] = L"AccessDoorDailyLogView";
inline constexpr wchar_t kElementAccessDoorRecheckLogView[] = L"AccessDoorRecheckLogView";

// The container.
inline constexpr wchar_t kAccessDoorLogTabView[] = L"access_door_log_tab_view";
inline constexpr wchar_t kAccessDoorLogBtnDaily[] = L"access_door_log_btn_daily";
inline constexpr wchar_t kAccessDoorLogBtnRecheck[] = L"access_door_log_btn_recheck";
// The daily log (the shared names list_access_door_log, time_from, ... are
// in gui/shell/framework/ControlNames.h).
inline constexpr wchar_t kBtnAccessDoorLogDel[] = L"btn_access_door_log_del";
inline constexpr wchar_t kBtnAccessDoorLogClear[] = L"btn_access_door_log_clear";
inline constexpr wchar_t kBtnAccessDoorLogExport[] = L"btn_access_door_log_export";
inline constexpr wchar_t kDoorlogEditPageGo[] = L"doorlog_edit_page_go";
inline constexpr wchar_t kDoorlogComboPage[] = L"doorlog_combo_page";
inline constexpr wchar_t kDoorlogLabPageCount[] = L"doorlog_lab_page_count";
inline constexpr wchar_t kDoorlogLabPage[] = L"doorlog_lab_page";
inline constexpr wchar_t kDoorlogBtnFirstPage[] = L"doorlog_btn_first_page";
inline constexpr wchar_t kDoorlogBtnPrePage[] = L"doorlog_btn_pre_page";
inline constexpr wchar_t kDoorlogBtnNextPage[] = L"doorlog_btn_next_page";
inline constexpr wchar_t kDoorlogBtnLastPage[] = L"doorlog_btn_last_page";
inline constexpr wchar_t kDoorlogBtnPageGo[] = L"doorlog_btn_page_go";
// A row.
inline constexpr wchar_t kDoorlogLabId[] = L"doorlog_lab_id";
inline constexpr wchar_t kDoorlogLabTime[] = L"doorlog_lab_time";
inline constexpr wchar_t kDoorlogLabDevice[] = L"doorlog_lab_device";
inline constexpr wchar_t kDoorlogLabStatus[] = L"doorlog_lab_status";
inline constexpr wchar_t kDoorlogLabName[] = L"doorlog_lab_name";
inline constexpr wchar_t kDoorlogLabPersonnelId[] = L"doorlog_lab_personnel_id";
inline constexpr wchar_t kDoorlogLabDepartment[] = L"doorlog_lab_department";
inline constexpr wchar_t kDoorlogLabVerificationMode[] = L"doorlog_lab_verification_mode";
inline constexpr wchar_t kDoorlogLabSnapshot[] = L"doorlog_lab_snapshot";
inline constexpr wchar_t kDoorlogBtnSnapshot[] = L"doorlog_btn_snapshot";
inline constexpr wchar_t kDoorlogLabMode[] = L"doorlog_lab_mode";
inline constexpr wchar_t kDoorlogLabDoorId[] = L"doorlog_lab_door_id";

// Texts.
inline constexpr wchar_t kTextDoorLogSucceed[] = L"Open Door Succeed";
inline constexpr wchar_t kTextDoorLogFailed[] = L"Open Door Failed";
inline constexpr wchar_t kTextAdministrator[] = L"Administrator";
inline constexpr wchar_t kTextDeleteAccessRecordFailed[] = L"Delete AccessRecord failed.";
inline constexpr wchar_t kTextClearDoorLogFailed[] = L"Clear all door log failed.";
inline constexpr wchar_t kTextExportDailyLogTitle[] = L"Export Daily Log (all records)";
inline constexpr wchar_t kDailyLogFilePrefix[] = L"Daily Log_";
inline constexpr wchar_t kLogCsvFilter[] = L"CSV Files(*.csv)|*.csv|All Files(*.*)|*.*||";

// The door log page shows this many records when the combo gives no size.
inline constexpr int kDoorLogDefaultPageSize = 14;

// The export task of the access and temperature logs, handed to the worker.
struct ExportTaskParam {
  int Kind = 0;  // 3 the access records, 4 the temperature records
  CString Path;  // kept whole, however long
};

// The worker's work: writes the table of the task's kind to its path; true
// when the file was written. Store errors pass to the caller.
bool ExportLogThreadProc(std::unique_ptr<ExportTaskParam> task);

// Asks for the file (save dialog titled `title`, proposing prefix + the
// time stamp + ".csv"; an existing file is replaced only after a yes) and
// exports the table of that kind on a worker; the operator is told how it
// ended.
void ExportLogTable(HWND owner, int kind, LPCTSTR prefix, LPCTSTR title);

// One access record of the list.
class CAccessDoorLogListItem : public CRecordRowItem {
 public:
  explicit CAccessDoorLogListItem(CPaintManagerUI* manager);

  void SetTime(const CString& time);
  void SetDevice(const CString& device);
  void SetStatus(int status);
  // Modes 32 and 64 are the server's own openings: "Administrator" and "-".
  void SetName(int verificationMode, const CString& name);
  void SetPersonnelId(int verificationMode, const CString& personnelId);
  void SetDepartment(int verificationMode, const CString& department);
  void SetVerificationMode(int verificationMode);
  // The name, and whether the snapshot button can open it.
  void SetSnapshot(const CString& snapshot);
  CString GetSnapshot() const;
  void SetMode(int accessMode);
  // The relay text ("A,B,SA"); "-" when empty.
  void SetDoor(const CString& door);
};

class CAccessDoorDailyLogView : public CRecordLogPage {
 public:
  explicit CAccessDoorDailyLogView(CPaintManagerUI* manager);

  LPVOID GetInterface(LPCTSTR name) override;
  void Notify(TNotifyUI& msg) override;

  // Loads the current page under the filters the controls hold.
  void FillList();
  virtual void CheckAllRows(bool state);
  virtual void DeleteSelected();
  virtual void ClearAll();
  virtual void Export();
  virtual void Search();
  virtual void ResetSearch();
  virtual void SyncCheckAll(bool rowState);
  virtual void OpenPicture(CControlUI* button);
  void OnWindowInit(TNotifyUI& msg) override;

  int GetStatusFilter() const { return m_nStatusFilter; }

 protected:
  int LoadRows(int offset, int count, int* total) override;

 private:
  void BindControls();
  void ReadFilters();

  CComboExUI* m_pComboStatus = nullptr;
  CString m_sTimeFrom;
  CString m_sTimeTo;
  CString m_sSearch;
  int m_nStatusFilter = -1;
};

class CAccessDoorLogView : public CBaseView, public IDialogBuilderCallback {
 public:
  explicit CAccessDoorLogView(CPaintManagerUI* manager);

  LPVOID GetInterface(LPCTSTR name) override;
  void DoInit() override {}
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCTSTR className) override;
  void OnWindowInit(TNotifyUI& msg) override;

  // Reloads the tab shown (the module calls it when it shows or refreshes
  // the page).
  void RefreshCurrentTab();

  CTabLayoutUI* GetTabLayout() const { return m_pTab; }
  CAccessDoorDailyLogView* GetDailyView() const { return m_pDaily; }
  CAccessDoorRecheckLogView* GetRecheckView() const { return m_pRecheck; }

 protected:
  void OnBtnDailyClicked(TNotifyUI& msg);
  void OnBtnRecheckClicked(TNotifyUI& msg);
  void OnTabSelected(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void BindTab();

  CTabLayoutUI* m_pTab = nullptr;
  CAccessDoorDailyLogView* m_pDaily = nullptr;
  CAccessDoorRecheckLogView* m_pRecheck = nullptr;
};
