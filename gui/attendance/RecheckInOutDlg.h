#pragma once
// Re-check entry for person-days of the daily report that share one period:
// the operator ticks re-check in and/or re-check out and picks an hour and
// a minute for each; the times are checked against the period's working
// time and one entry of each kind is written per day (an entry that exists
// already is not written again). The dialog closes with 1 after writing,
// with 2 when cancelled or when there is nothing to write.
//
// A period over midnight takes times after midnight: they belong to the
// next day (a flexible period whose allowance reaches back over midnight
// takes the evening before for the previous day).
#include <list>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kCheckboxIn[] = L"checkbox_in";
inline constexpr wchar_t kCheckboxOut[] = L"checkbox_out";
inline constexpr wchar_t kRecheckInHourCombo[] = L"recheckin_hour_combo";
inline constexpr wchar_t kRecheckInMinCombo[] = L"recheckin_min_combo";
inline constexpr wchar_t kRecheckOutHourCombo[] = L"recheckout_hour_combo";
inline constexpr wchar_t kRecheckOutMinCombo[] = L"recheckout_min_combo";

inline constexpr wchar_t kNotInWorkingTimeText[] =
    L"Please confirm that the re-check in/out time is during working time.";
inline constexpr wchar_t kChooseRecheckTimeText[] = L"Please choose the hour and minute of the re-check time.";
inline constexpr wchar_t kAddRecheckFailedText[] = L"Add Recheck failed.";

class CRecheckInOutDlg : public COrvoBaseDlg {
 public:
  // rows: the ticked days (the caller's list, read while the dialog runs).
  CRecheckInOutDlg(int timeTableId, const std::list<DailyStatisticsInfo>* rows, HWND parent);

  // Whether the period's working time holds the time of day ("HH:MM"; a
  // flexible timed period with its allowances), both ends included; a
  // period without readable times accepts any time. dayOffset (when given)
  // tells the day the time belongs to: 0 the period's own day, 1 the next
  // (after midnight in a period over midnight), -1 the day before.
  static bool IsInWorkingTime(const TimeTableInfo& period, const CString& time, int* dayOffset = nullptr);

 protected:
  void InitWindow() override;
  CDuiString GetSkinFile() override { return L"RecheckInOutDlg.xml"; }
  void OnControlClick(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  void BindControls();
  void ReadControls();
  void Save();
  // The "HH:MM" of an hour and a minute combo; false when either has no
  // choice.
  static bool TimeOf(CComboUI* hour, CComboUI* minute, CString* time);

  int m_nTimeTableId = 0;
  const std::list<DailyStatisticsInfo>* m_pRows = nullptr;
  COptionUI* m_pCheckIn = nullptr;
  COptionUI* m_pCheckOut = nullptr;
  CComboUI* m_pInHour = nullptr;
  CComboUI* m_pInMinute = nullptr;
  CComboUI* m_pOutHour = nullptr;
  CComboUI* m_pOutMinute = nullptr;
  bool m_bIn = false;
  bool m_bOut = false;
  TimeTableInfo m_period;
};
