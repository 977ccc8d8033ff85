#pragma once
// The alarm log: tab 7 of the access module. The alarms the devices
// reported (tamper, emergency, door held open, break-in), a page at a time,
// filtered by a time range, an alarm type and a search over the device's
// location; checked alarms can be deleted, the log cleared, and the
// filtered alarms exported to a workbook on a worker behind the wait
// dialog.
#include "data/alarm/AlarmLog.h"
#include "gui/access/RecordLogPage.h"

inline constexpr wchar_t kLogAlarmViewLayout[] = L"LogAlarmView.xml";
inline constexpr wchar_t kLogAlarmItemLayout[] = L"LogAlarmItem.xml";

inline constexpr wchar_t kAlarmListLog[] = L"alarm_list_log";
inline constexpr wchar_t kAlarmCheckboxCheckall[] = L"alarm_checkbox_checkall";
inline constexpr wchar_t kAlarmBtnDel[] = L"alarm_btn_del";
inline constexpr wchar_t kAlarmBtnClear[] = L"alarm_btn_clear";
inline constexpr wchar_t kAlarmBtnExport[] = L"alarm_btn_export";
inline constexpr wchar_t kAlarmBtnSearch[] = L"alarm_btn_search";
inline constexpr wchar_t kAlarmBtnReset[] = L"alarm_btn_reset";
inline constexpr wchar_t kAlarmBtnFirstPage[] = L"alarm_btn_first_page";
inline constexpr wchar_t kAlarmBtnPrePage[] = L"alarm_btn_pre_page";
inline constexpr wchar_t kAlarmBtnNextPage[] = L"alarm_btn_next_page";
inline constexpr wchar_t kAlarmBtnLastPage[] = L"alarm_btn_last_page";
inline constexpr wchar_t kAlarmBtnPageGo[] = L"alarm_btn_page_go";
inline constexpr wchar_t kAlarmEditSearch[] = L"alarm_edit_search";
inline constexpr wchar_t kAlarmEditPageGo[] = L"alarm_edit_page_go";
inline constexpr wchar_t kAlarmTimeFrom[] = L"alarm_time_from";
inline constexpr wchar_t kAlarmTimeTo[] = L"alarm_time_to";
inline constexpr wchar_t kAlarmLabPageCount[] = L"alarm_lab_page_count";
inline constexpr wchar_t kAlarmLabPage[] = L"alarm_lab_page";
inline constexpr wchar_t kAlarmComboType[] = L"alarm_combo_type";
inline constexpr wchar_t kAlarmComboPage[] = L"alarm_combo_page";
// The custom attribute of a type item: the alarm code it lists (0: all).
inline constexpr wchar_t kAttrAlarmCode[] = L"alarm_code";
// A row.
inline constexpr wchar_t kLogAlarmCheckboxItem[] = L"log_alarm_checkbox_item";
inline constexpr wchar_t kAlarmLabId[] = L"lab_id";
inline constexpr wchar_t kAlarmLabType[] = L"lab_type";
inline constexpr wchar_t kAlarmLabLocation[] = L"lab_location";
inline constexpr wchar_t kAlarmLabAlarmTime[] = L"lab_alarm_time";

// Texts.
inline constexpr wchar_t kTextDeleteAlarmLogFailed[] = L"Deleting alarm log failed.";
inline constexpr wchar_t kTextClearAlarmLogFailed[] = L"Clear all alarm log failed.";
inline constexpr wchar_t kTextConfirmExportAlarms[] = L"Are you sure you want to export filtered alarm logs?";
inline constexpr wchar_t kTextExportSuccessfully[] = L"Export Successfully!";
inline constexpr wchar_t kTextTooManyAlarms[] =
    L"There are too many alarm logs to export: a workbook holds at most $1$ rows. Please narrow the filters.";
inline constexpr wchar_t kAlarmLogFilePrefix[] = L"AlarmLog_";

inline constexpr int kAlarmDefaultPageSize = 16;
// The alarms one workbook sheet holds (its rows less the header).
inline constexpr int kMaxExportedAlarms = 1048575;

// How an alarm export ended.
enum class AlarmExportResult { kFailed, kWritten, kTooMany };

// The export task the page builds for the worker.
struct AlarmExportTask {
  CString Path;
  CString TimeFrom;
  CString TimeTo;
  int AlarmCode = 0;
  CString SearchText;
  AlarmExportResult Result = AlarmExportResult::kFailed;
};

// The worker: writes every alarm matching the task's filters to its
// workbook and leaves the outcome in the task. Returns 0.
int ExportAlarmLogThreadProc(AlarmExportTask* task);

// One alarm of the list.
class CLogAlarmItem : public CRecordRowItem {
 public:
  CLogAlarmItem(CPaintManagerUI* manager, const AlarmLogInfo& alarm);

 private:
  void Fill(const AlarmLogInfo& alarm);
};

class CLogAlarmView : public CRecordLogPage {
 public:
  explicit CLogAlarmView(CPaintManagerUI* manager);

  LPVOID GetInterface(LPCTSTR name) override;
  void Notify(TNotifyUI& msg) override;

  // Once, from the module: binds the controls and loads today's alarms.
  virtual void InitView();
  virtual void CheckAllRows(bool state);
  virtual void DeleteSelected();
  virtual void ClearAll();
  virtual void Export();
  virtual void Search();
  virtual void ResetFilters();
  virtual void SyncCheckAll(bool rowState);

  // Loads the current page (also when the module shows the page again).
  void FillList();
  // The alarm code the type combo chooses (0: all).
  int GetAlarmCode() const;

 protected:
  int LoadRows(int offset, int count, int* total) override;

 private:
  void BindControls();
  void ReadFilters();

  CComboExUI* m_pComboType = nullptr;
  CString m_sTimeFrom;
  CString m_sTimeTo;
  CString m_sSearch;
};
