#pragma once
// The three schedule dialogs: daily (a time window every day), weekly (a
// time window on chosen week days) and normal (a date range, a time window
// and chosen week days). Each creates or changes one Schedule row; its type
// combo can hand the schedule over to another kind, after which the
// schedules page opens the dialog of that kind for the same schedule.
//
// The rows they write: Type 0 normal, 1 weekly, 2 daily; dates as eight
// digits ("20240131"); week days as one digit per chosen day, Monday "1" to
// Saturday "6" and Sunday "0", in the order Monday to Sunday; times
// "HH:MM:SS". Saving an existing schedule also marks the devices of the
// authority groups that use it, in the same transaction.
#include <memory>

#include "data/schedule/Schedule.h"
#include "gui/shell/framework/OrvoBaseDlg.h"

inline constexpr wchar_t kScheduleDailyDlgLayout[] = L"ScheduleDailyDlg.xml";
inline constexpr wchar_t kScheduleWeeklyDlgLayout[] = L"ScheduleWeeklyDlg.xml";
inline constexpr wchar_t kScheduleDlgLayout[] = L"ScheduleDlg.xml";

// Schedule.Type.
enum ScheduleType : int { kScheduleNormal = 0, kScheduleWeekly = 1, kScheduleDaily = 2 };
// The items of combo_type, and the dialog the schedules page opens next:
// 2 - Type.
enum ScheduleEditorKind : int { kEditorDaily = 0, kEditorWeekly = 1, kEditorNormal = 2 };

// The longest schedule name the Name field holds.
inline constexpr int kScheduleNameMaxLength = 64;

inline constexpr wchar_t kTextEnterScheduleName[] = L"Please enter the schedule name.";
// The gaps between its words are no-break spaces.
inline constexpr wchar_t kTextScheduleNameExists[] = L"The\u00A0schedule\u00A0name\u00A0has\u00A0already\u00A0existed.";
inline constexpr wchar_t kTextScheduleNameTooLong[] = L"The schedule name can have at most 64 characters.";
inline constexpr wchar_t kTextScheduleTimeOrder[] =
    L"The end time of schedule cannot be earlier than the start time of schedule.";
inline constexpr wchar_t kTextAddScheduleFailed[] = L"Add Schedule failed.";
inline constexpr wchar_t kTextModifyScheduleFailed[] = L"Modify Schedule failed.";

// The Weekly digits of the chosen days; days[0] is Monday .. days[6]
// Sunday.
CString WeeklyDigits(const bool (&days)[7]);
// The days a Weekly text chooses (read up to nine characters): all seven for
// a text of exactly seven characters, else each digit "0" to "6" its day;
// other characters are skipped. days[0] is Monday .. days[6] Sunday.
void WeeklyDays(const CString& weekly, bool (&days)[7]);

class CScheduleDlgBase : public COrvoBaseDlg {
 public:
  // scheduleId: the schedule to change, below 1 for a new one.
  CScheduleDlgBase(int scheduleId, HWND parent, ScheduleType type);

  // The unmasked form: the schedules page keeps one mask of its own over
  // the page while it switches between the dialogs.
  int ShowModal() override { return ShowModalUnmasked(); }
  // After a close with 1: whether the operator chose another kind, and
  // which (an editor kind).
  bool IsKindSwitchRequested() const { return m_bKindSwitch; }
  int GetRequestedKind() const { return m_nRequestedKind; }
  ScheduleType GetType() const { return m_type; }

 protected:
  void InitWindow() override;
  void OnClick(TNotifyUI& msg) override;
  void OnTypeSelected(TNotifyUI& msg);
  void OnDayOptionChanged(TNotifyUI& msg);

  DUI_DECLARE_MESSAGE_MAP()

 private:
  bool HasDays() const { return m_type != kScheduleDaily; }
  bool HasDates() const { return m_type == kScheduleNormal; }
  void ShowRecord(const ScheduleInfo& record);
  void ShowWeekDays(const ScheduleInfo* record);
  void SetAllDays(bool selected);
  void Save();
  // Shows a message over the dialog.
  void Tell(LPCTSTR text);

  int m_nScheduleId;
  ScheduleType m_type;
  int m_nRequestedKind;
  bool m_bKindSwitch = false;
  CString m_sOpenedName;
  CComboUI* m_pComboType = nullptr;
  CEditUI* m_pEditName = nullptr;
  CDateTimeUI* m_pTimeBegin = nullptr;
  CDateTimeUI* m_pTimeEnd = nullptr;
  CDateTimeUI* m_pDateBegin = nullptr;
  CDateTimeUI* m_pDateEnd = nullptr;
  COptionUI* m_pCheckAll = nullptr;
  COptionUI* m_pDays[7] = {};  // Monday .. Sunday
};

class CScheduleDailyDlg : public CScheduleDlgBase {
 public:
  CScheduleDailyDlg(int scheduleId, HWND parent) : CScheduleDlgBase(scheduleId, parent, kScheduleDaily) {}

 protected:
  CDuiString GetSkinFile() override { return kScheduleDailyDlgLayout; }
};

class CScheduleWeeklyDlg : public CScheduleDlgBase {
 public:
  CScheduleWeeklyDlg(int scheduleId, HWND parent) : CScheduleDlgBase(scheduleId, parent, kScheduleWeekly) {}

 protected:
  CDuiString GetSkinFile() override { return kScheduleWeeklyDlgLayout; }
};

class CScheduleDlg : public CScheduleDlgBase {
 public:
  CScheduleDlg(int scheduleId, HWND parent) : CScheduleDlgBase(scheduleId, parent, kScheduleNormal) {}

 protected:
  CDuiString GetSkinFile() override { return kScheduleDlgLayout; }
};

// The dialog of an editor kind (daily for anything else).
std::unique_ptr<CScheduleDlgBase> MakeScheduleDialog(int editorKind, int scheduleId, HWND parent);
