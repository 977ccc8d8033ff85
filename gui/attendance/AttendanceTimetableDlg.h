#pragma once
// The dialog that adds or modifies one attendance period: the three period
// types on three pages of one window (fixed, flexible free, flexible timed),
// next-day markers that follow the time pickers, minute fields limited to
// whole numbers 0..720, and the checks of the name and the valid-check
// window before the period is written. Closes with 1 after a save, 2 on
// cancel.
#include "data/attendance/TimeTable.h"
#include "gui/attendance/AttendanceDlg.h"

// The minutes a period allows at most (late, early leave, flexible).
inline constexpr int kTimetableMaxMinutes = 720;

// Moves the ends of a work period (start, end) and its check window (start,
// end), four times of day on one date, to the next day where they run past
// midnight: when only the window crosses midnight, the work times before the
// window's end and the window's end move; otherwise each end earlier than
// its start moves.
void AdjustNextDay(COleDateTime& start, COleDateTime& end, COleDateTime& checkStart, COleDateTime& checkEnd);

class CAttendanceTimetableDlg : public CAttendanceDlg {
 public:
  // record: the period to modify (copied), or null to add one.
  CAttendanceTimetableDlg(const TimeTableInfo* record, HWND owner);

  // "Add Timetable" or "Modify Timetable".
  CDuiString GetTitle() const;
  // The period as the dialog holds it (after a save: as written).
  const TimeTableInfo& GetRecord() const { return m_info; }

 protected:
  CDuiString GetSkinFile() override { return L"AttendanceTimetableDlg.xml"; }
  void InitWindow() override;
  void Save() override;

  void OnTemplateTypeSelected(TNotifyUI& msg);
  void UpdateFixedNextDayLabels(TNotifyUI& msg);
  void UpdateFlexibleTimedNextDayLabels(TNotifyUI& msg);
  void OnAllowLateChanged(TNotifyUI& msg);
  void OnAllowEarlyLeaveChanged(TNotifyUI& msg);
  void OnFlexibleMinutesChanged(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  // The controls of one page that has work times, a check window and a
  // break (the fixed and the flexible timed page).
  struct TimedPage {
    CContainerUI* layout = nullptr;
    LPCTSTR startWork, endWork, checkStart, checkEnd, breakStart, breakEnd;
    LPCTSTR autoBreak;
    LPCTSTR checkEndMarker, endWorkMarker, breakEndMarker;
  };

  TimedPage FixedPage() const;
  TimedPage FlexibleTimedPage() const;
  void BindControls();
  void LoadTimeTable();
  int GetTemplateType() const;
  void ResetFixedLayout();
  void ResetFlexibleFreeLayout();
  void ResetFlexibleTimedLayout();
  void LoadFixedLayout(const TimeTableInfo& info);
  void LoadFlexibleFreeLayout(const TimeTableInfo& info);
  void LoadFlexibleTimedLayout(const TimeTableInfo& info);
  void ReadControls(TimeTableInfo& info);
  void ReadFixedLayout(TimeTableInfo& info);
  void ReadFlexibleFreeLayout(TimeTableInfo& info);
  void ReadFlexibleTimedLayout(TimeTableInfo& info);

  void ResetTimedPage(const TimedPage& page);
  void LoadTimedPage(const TimedPage& page, const TimeTableInfo& info);
  void ReadTimedPage(const TimedPage& page, TimeTableInfo& info);
  void UpdateNextDayLabels(const TimedPage& page);
  // The first failed check of a page's work times and window; null when
  // they pass.
  LPCTSTR CheckTimedPage(const TimedPage& page);
  CDateTimeUI* PagePicker(const TimedPage& page, LPCTSTR name) const;
  void ShowMarker(LPCTSTR name, bool show);
  void FilterMinutes(CEditUI* edit);
  void SetMinutes(CEditUI* edit, int minutes);

  static void SetPickerTime(CDateTimeUI* picker, int hour, int minute);
  static COleDateTime GetPickerTime(CDateTimeUI* picker);
  static CString FormatPickerTime(CDateTimeUI* picker);

  TimeTableInfo m_info;
  CEditUI* m_pEditName = nullptr;
  CComboUI* m_pComboType = nullptr;
  CTabLayoutUI* m_pTab = nullptr;
  CContainerUI* m_pLayoutFixed = nullptr;
  CContainerUI* m_pLayoutFlexibleFree = nullptr;
  CContainerUI* m_pLayoutFlexibleTimed = nullptr;
  CDateTimeUI* m_pWorkPerDay = nullptr;
  CDateTimeUI* m_pStartOfTimetable = nullptr;
  CEditUI* m_pEditAllowLate = nullptr;
  CEditUI* m_pEditAllowEarlyLeave = nullptr;
};
