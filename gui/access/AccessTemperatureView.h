#pragma once
// The temperature log: tab 6 of the access module. The body-temperature
// readings the devices reported (TemperatureRecord), newest first, filtered
// by a search over the device's location, a status and a time range, shown
// in Celsius or Fahrenheit. A reading's picture opens in the desktop's
// viewer; checked readings can be deleted, the log cleared, and the whole
// log exported to a CSV file on a worker.
#include "gui/access/RecordLogPage.h"

inline constexpr wchar_t kAccessTemperatureLogViewLayout[] = L"AccessTemperatureLogView.xml";
inline constexpr wchar_t kAccessTemperatureLogItemLayout[] = L"AccessTemperatureLogItem.xml";

inline constexpr wchar_t kTempListLog[] = L"temp_list_log";
inline constexpr wchar_t kTempCheckboxCheckall[] = L"temp_checkbox_checkall";
inline constexpr wchar_t kTempEditSearch[] = L"temp_edit_search";
inline constexpr wchar_t kTempEditPageGo[] = L"temp_edit_page_go";
inline constexpr wchar_t kTempTimeFrom[] = L"temp_time_from";
inline constexpr wchar_t kTempTimeTo[] = L"temp_time_to";
inline constexpr wchar_t kTempLabPageCount[] = L"temp_lab_page_count";
inline constexpr wchar_t kTempLabPage[] = L"temp_lab_page";
inline constexpr wchar_t kTempComboType[] = L"temp_combo_type";
inline constexpr wchar_t kTempComboUnit[] = L"temp_combo_unit";
inline constexpr wchar_t kTempComboPage[] = L"temp_combo_page";
inline constexpr wchar_t kTempBtnDel[] = L"temp_btn_del";
inline constexpr wchar_t kTempBtnClear[] = L"temp_btn_clear";
inline constexpr wchar_t kTempBtnExport[] = L"temp_btn_export";
inline constexpr wchar_t kTempBtnSearch[] = L"temp_btn_search";
inline constexpr wchar_t kTempBtnReset[] = L"temp_btn_reset";
inline constexpr wchar_t kTempBtnFirstPage[] = L"temp_btn_first_page";
inline constexpr wchar_t kTempBtnPrePage[] = L"temp_btn_pre_page";
inline constexpr wchar_t kTempBtnNextPage[] = L"temp_btn_next_page";
inline constexpr wchar_t kTempBtnLastPage[] = L"temp_btn_last_page";
inline constexpr wchar_t kTempBtnPageGo[] = L"temp_btn_page_go";
// A row.
inline constexpr wchar_t kTempLabId[] = L"temp_lab_id";
inline constexpr wchar_t kTempLabTime[] = L"temp_lab_time";
inline constexpr wchar_t kTempLabDevice[] = L"temp_lab_device";
inline constexpr wchar_t kTempLabStatus[] = L"temp_lab_status";
inline constexpr wchar_t kTempLabTemperature[] = L"temp_lab_temperature";
inline constexpr wchar_t kTempLabSnapshot[] = L"temp_lab_snapshot";
inline constexpr wchar_t kTempCheckboxGroupItem[] = L"temp_checkbox_group_item";
inline constexpr wchar_t kTempBtnSnapshot[] = L"temp_btn_snapshot";

// Texts.
inline constexpr wchar_t kTextNormalTemperature[] = L"Normal Temperature";
inline constexpr wchar_t kTextAbnormalTemperature[] = L"Abnormal Temperature";
inline constexpr wchar_t kTextLowTemperature[] = L"Low Temperature";
inline constexpr wchar_t kTextDeleteTemperatureLogFailed[] = L"Deleting temperature log failed.";
inline constexpr wchar_t kTextClearTemperatureLogFailed[] = L"Clear all temperature log failed.";
inline constexpr wchar_t kTextExportTemperatureLogTitle[] = L"Export Temperature Log (all records)";
inline constexpr wchar_t kTemperatureLogFilePrefix[] = L"Temperature Log_";

inline constexpr int kTemperatureDefaultPageSize = 16;

// The shown status of a reading: 0 normal, 1 abnormal, 2 low, else empty.
CString TemperatureStatusName(int status);
// A stored temperature (degrees Celsius) as the unit combo's item shows it:
// 0 "36.5°C", 1 "97.70°F"; any other unit: empty. A text that is not a
// number is shown as stored in Fahrenheit.
CString TemperatureText(const CString& stored, int unit);

// One reading of the list.
class CAccessTemperatureLogItem : public CRecordRowItem {
 public:
  explicit CAccessTemperatureLogItem(CPaintManagerUI* manager);

  void SetChecked(bool state) { SetCheck(state); }
  int GetID() const;
  CString GetSnapshot() const { return GetLabel(kTempLabSnapshot); }
};

class CAccessTemperatureView : public CRecordLogPage {
 public:
  explicit CAccessTemperatureView(CPaintManagerUI* manager);

  LPVOID GetInterface(LPCTSTR name) override;
  void Notify(TNotifyUI& msg) override;

  // Once, from the module: binds the controls and loads today's readings.
  virtual void InitView();
  virtual void SetAllChecked(bool state);
  virtual void DeleteSelected();
  virtual void ClearAll();
  virtual void Export();
  virtual void Search();
  virtual void ResetSearch();
  virtual void OnItemCheckChanged(bool selected);
  virtual void OpenPicture(CControlUI* control);

  // The module shows the page again.
  void Reload() { FillList(); }
  void FillList();

 protected:
  int LoadRows(int offset, int count, int* total) override;

 private:
  void BindControls();
  void ReadFilters();

  CComboExUI* m_pComboStatus = nullptr;
  CComboExUI* m_pComboUnit = nullptr;
  CString m_sTimeFrom;
  CString m_sTimeTo;
  CString m_sSearch;
  int m_nStatusFilter = -1;
  int m_nUnit = 0;
};
