/*
 * Fills, checks and saves one attendance period in a dialog whose type combo switches between a
 * fixed, a flexible free and a flexible timed page. The dialog works on its own copy, m_info:
 * InitWindow binds the controls, puts defaults on the pages and then lays a stored record over
 * them. Afterwards notifications drive it, redrawing the next-day labels and filtering the minute
 * edits. Save checks the name and the times, reads the controls into a second copy and takes that
 * over as m_info only once the database accepted it. The two timed pages share their code through
 * TimedPage, a bundle of a layout and the names of its controls. Times are kept as hour and minute
 * without a day, so an end earlier than its start means the next day.
 */
#include "gui/attendance/AttendanceTimetableDlg.h"

#include <regex>

#include "core/log/Logger.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

// These names must match the dialog's layout. Those of the type combo and of the minute edits
// stand a second time as literals in the message map below, so a rename has to change both places.
constexpr wchar_t kEditPeriodName[] = L"edit_period_name";
constexpr wchar_t kComboTemplateType[] = L"combo_template_type";
constexpr wchar_t kTabAttendanceTime[] = L"tab_attendance_time";
constexpr wchar_t kLayoutFixed[] = L"layout_fixed";
constexpr wchar_t kLayoutFlexibleFree[] = L"layout_flexible_free";
constexpr wchar_t kLayoutFlexibleTimed[] = L"layout_flexible_timed";
constexpr wchar_t kDtWorkPerDay[] = L"dt_work_per_day";
constexpr wchar_t kDtStartTimeOfTimetable[] = L"dt_start_time_of_timetable";
constexpr wchar_t kEditAllowLate[] = L"edit_allow_late";
constexpr wchar_t kEditAllowEarlyLeave[] = L"edit_allow_early_leave";
constexpr wchar_t kEditFlexibleTimedPreTime[] = L"edit_flexible_timed_pre_time";
constexpr wchar_t kEditFlexibleTimedAfterTime[] = L"edit_flexible_timed_after_time";
// Read from the items of the type combo, so that each type can bring its own window height.
constexpr wchar_t kAttrWindowHeight[] = L"windowheight";
// The type index of flexible timed periods, offered only in one edition.
constexpr int kTypeFlexibleTimed = 2;
constexpr int kOemWithFlexibleTimed = 2;

// The fixed and flexible timed pages start with these times (hour, minute):
// work, check window, break.
constexpr int kDefaultTimes[6][2] = {{9, 0}, {18, 0}, {8, 30}, {18, 30}, {12, 0}, {13, 30}};
constexpr int kFlexibleTimedDefaultMinutes = 15;

// A stored "%H:%M" text compared as a time: later start than end; a text that
// is no time compares as not later.
bool IsLater(const CString& first, const CString& second) {
  const COleDateTime a = StringToDateTime(first);
  const COleDateTime b = StringToDateTime(second);
  return IsDateTimeValid(a) && IsDateTimeValid(b) && a > b;
}

}  // namespace

// Puts four times of one common date on a real time line by moving those past midnight a day on;
// the arguments are changed in place. Afterwards plain comparisons hold across midnight, which
// CheckTimedPage relies on.
void AdjustNextDay(COleDateTime& start, COleDateTime& end, COleDateTime& checkStart, COleDateTime& checkEnd) {
  const COleDateTimeSpan day(1, 0, 0, 0);
  // Here the check window crosses midnight but the work time by itself does not, so the work may
  // lie in the part after midnight. With window 22:00-07:00 and work 00:00-06:00, start and end
  // are both before 07:00 and move to the next day together with the window's end.
  if (checkEnd < checkStart && start <= end) {
    if (start < checkEnd) start += day;
    if (end < checkEnd) end += day;
    // This has to come last: the two tests above compare with the window's end while it is still
    // on the common date.
    checkEnd += day;
  } else {
    // Each range is now judged alone. Work 22:00-06:00 with window 21:30-06:30 moves both ends to
    // the next day and leaves both starts where they are.
    if (end < start) end += day;
    if (checkEnd < checkStart) checkEnd += day;
  }
}

// Handlers are found by message type and control name. The picker names repeat those in FixedPage
// and FlexibleTimedPage; if they drift apart, the next-day labels no longer follow that picker.
// Every picker of a page leads to the same handler, because a change of either end of a range can
// turn its label on or off.
DUI_BEGIN_MESSAGE_MAP(CAttendanceTimetableDlg, CAttendanceDlg)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_template_type", CAttendanceTimetableDlg::OnTemplateTypeSelected)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_start_work", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_end_work", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_valid_check_time_start", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_valid_check_time_end", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_break_start", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_break_end", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_start_work", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_end_work", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_valid_check_time_start", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_valid_check_time_end", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_break_start", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_DATETIMECHANGED, L"dt_flexible_timed_break_end", CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels)
DUI_ON_TEXTCHANGED_CTRNAME(L"edit_allow_late", CAttendanceTimetableDlg::OnAllowLateChanged)
DUI_ON_TEXTCHANGED_CTRNAME(L"edit_allow_early_leave", CAttendanceTimetableDlg::OnAllowEarlyLeaveChanged)
DUI_ON_TEXTCHANGED_CTRNAME(L"edit_flexible_timed_pre_time", CAttendanceTimetableDlg::OnFlexibleMinutesChanged)
DUI_ON_TEXTCHANGED_CTRNAME(L"edit_flexible_timed_after_time", CAttendanceTimetableDlg::OnFlexibleMinutesChanged)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_start_work_time_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_start_work_time_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_in_time_begin_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_in_time_begin_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_in_time_end_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_in_time_end_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_end_work_time_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_end_work_time_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_out_time_begin_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_out_time_begin_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_out_time_end_hour", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_ON_ITEMSELECT_CTRNAME(L"combo_valid_check_out_time_end_minute", CAttendanceTimetableDlg::UpdateFixedNextDayLabels)
DUI_END_MESSAGE_MAP()

CAttendanceTimetableDlg::CAttendanceTimetableDlg(const TimeTableInfo* record, HWND owner) : CAttendanceDlg(owner) {
  // A copy, so edits never reach the caller's record. Without a record m_info keeps its initial
  // values.
  if (record) m_info = *record;
}

CDuiString CAttendanceTimetableDlg::GetTitle() const {
  // An ID below 1 marks a period that is not stored yet; LoadTimeTable and Save decide by the same
  // test.
  return m_info.ID < 1 ? L"Add Timetable" : L"Modify Timetable";
}

CAttendanceTimetableDlg::TimedPage CAttendanceTimetableDlg::FixedPage() const {
  // The values are assigned by position and must follow the member order of TimedPage. The layout
  // may be null here, so whoever uses it directly has to test it first.
  return {m_pLayoutFixed,
          L"dt_start_work",
          L"dt_end_work",
          L"dt_valid_check_time_start",
          L"dt_valid_check_time_end",
          L"dt_break_start",
          L"dt_break_end",
          L"opt_auto_break_time",
          L"lab_valid_check_time_end_in_next_day",
          L"lab_end_work_time_in_next_day",
          L"lab_break_end_in_next_day"};
}

CAttendanceTimetableDlg::TimedPage CAttendanceTimetableDlg::FlexibleTimedPage() const {
  // Same order as in FixedPage; only the layout and the control names differ, which lets both
  // pages run through the same reset, load, check and read code.
  return {m_pLayoutFlexibleTimed,
          L"dt_flexible_timed_start_work",
          L"dt_flexible_timed_end_work",
          L"dt_flexible_timed_valid_check_time_start",
          L"dt_flexible_timed_valid_check_time_end",
          L"dt_flexible_timed_break_start",
          L"dt_flexible_timed_break_end",
          L"opt_flexible_timed_auto_break_time",
          L"lab_flexible_timed_valid_check_time_end_in_next_day",
          L"lab_flexible_timed_end_work_time_in_next_day",
          L"lab_flexible_timed_break_end_in_next_day"};
}

void CAttendanceTimetableDlg::InitWindow() {
  // Binding comes first, since loading writes through the pointers it sets.
  BindControls();
  LoadTimeTable();
}

void CAttendanceTimetableDlg::BindControls() {
  m_pEditName = FindControlAs<CEditUI>(m_pm, kEditPeriodName, L"Edit");
  m_pComboType = FindControlAs<CComboUI>(m_pm, kComboTemplateType, L"Combo");
  m_pTab = FindControlAs<CTabLayoutUI>(m_pm, kTabAttendanceTime, L"TabLayout");
  m_pLayoutFixed = FindControlAs<CContainerUI>(m_pm, kLayoutFixed, L"Container");
  m_pLayoutFlexibleFree = FindControlAs<CContainerUI>(m_pm, kLayoutFlexibleFree, L"Container");
  m_pLayoutFlexibleTimed = FindControlAs<CContainerUI>(m_pm, kLayoutFlexibleTimed, L"Container");
  m_pWorkPerDay = FindControlAs<CDateTimeUI>(m_pm, kDtWorkPerDay, L"DateTime");
  m_pStartOfTimetable = FindControlAs<CDateTimeUI>(m_pm, kDtStartTimeOfTimetable, L"DateTime");
  m_pEditAllowLate = FindControlAs<CEditUI>(m_pm, kEditAllowLate, L"Edit");
  m_pEditAllowEarlyLeave = FindControlAs<CEditUI>(m_pm, kEditAllowEarlyLeave, L"Edit");
  if (m_pEditAllowLate) m_pEditAllowLate->SetAutoSelAll(true);
  if (m_pEditAllowEarlyLeave) m_pEditAllowEarlyLeave->SetAutoSelAll(true);
  // This edit has no member; later code looks it up again by name or takes it from the
  // notification's sender.
  if (CEditUI* after = FindControlAs<CEditUI>(m_pm, kEditFlexibleTimedAfterTime, L"Edit")) after->SetAutoSelAll(true);
  if (m_pComboType) {
    // A combo that comes up without a selection gets the first type, the same one GetTemplateType
    // assumes when nothing is selected.
    if (m_pComboType->GetCurSel() < 0 && m_pComboType->GetCount() > 0) m_pComboType->SelectItem(0, false, false);
    // Flexible timed periods belong to one edition; a stored one is still
    // shown as what it is.
    if (CControlUI* item = m_pComboType->GetItemAt(kTypeFlexibleTimed)) {
      item->SetVisible(GetOEMFlag() == kOemWithFlexibleTimed || (m_info.ID >= 1 && m_info.Type == kTypeFlexibleTimed));
    }
  }
}

// Sets defaults on all three pages first, so that a new period starts from them and a stored one
// shows them wherever its own text is empty or no time.
void CAttendanceTimetableDlg::LoadTimeTable() {
  if (CControlUI* title = m_pm.FindControl(kLabelTitle)) title->SetText(GetTitle());
  ResetFixedLayout();
  ResetFlexibleFreeLayout();
  ResetFlexibleTimedLayout();
  if (m_info.ID < 1) return;
  if (m_pEditName) m_pEditName->SetText(m_info.Name);
  // The last argument asks for the select notification, through which OnTemplateTypeSelected turns
  // to the right tab page and sizes the window.
  if (m_pComboType) m_pComboType->SelectItem(m_info.Type, false, true);
  // Loads the page directly as well, so the stored values appear even when the combo or the tab is
  // missing and the handler has nothing to work on. An unknown type leaves the defaults.
  switch (m_info.Type) {
    case 0: LoadFixedLayout(m_info); break;
    case 1: LoadFlexibleFreeLayout(m_info); break;
    case 2: LoadFlexibleTimedLayout(m_info); break;
    default: break;
  }
}

// One number serves as combo index, tab page index and stored Type: 0 fixed, 1 flexible free, 2
// flexible timed. Reordering the combo items would therefore change the meaning of stored periods.
// Without a combo or a selection the type is 0.
int CAttendanceTimetableDlg::GetTemplateType() const {
  if (!m_pComboType) return 0;
  const int index = m_pComboType->GetCurSel();
  return index < 0 ? 0 : index;
}

// ------------------------------------------------------------------ pickers

void CAttendanceTimetableDlg::SetPickerTime(CDateTimeUI* picker, int hour, int minute) {
  if (!picker) return;
  // Starts from the picker's current value, so its date stays and only the time of day is
  // replaced. Seconds are cleared because the stored text has none.
  SYSTEMTIME st = picker->GetTime();
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = 0;
  st.wMilliseconds = 0;
  picker->SetTime(&st);
}

COleDateTime CAttendanceTimetableDlg::GetPickerTime(CDateTimeUI* picker) {
  COleDateTime time;
  if (!picker) {
    // A missing picker gives an invalid time rather than midnight, so UpdateNextDayLabels can tell
    // it from a real 00:00.
    SetDateTimeValid(time, false);
    return time;
  }
  // The time of day on one common date, so that the pickers compare by
  // their times alone.
  const SYSTEMTIME st = picker->GetTime();
  if (time.SetTime(st.wHour, st.wMinute, st.wSecond) != 0) SetDateTimeValid(time, false);
  return time;
}

CString CAttendanceTimetableDlg::FormatPickerTime(CDateTimeUI* picker) {
  if (!picker) return CString();
  const SYSTEMTIME st = picker->GetTime();
  // Zero-padded 24-hour text, for example 9 and 5 become "09:05". A missing picker gives an empty
  // text, which the load methods skip.
  return FormatWString(L"%02d:%02d", st.wHour, st.wMinute).c_str();
}

CDateTimeUI* CAttendanceTimetableDlg::PagePicker(const TimedPage& page, LPCTSTR name) const {
  // Searches below the page's own layout. A null layout gives a null picker, which the picker
  // helpers accept.
  return page.layout ? ControlAs<CDateTimeUI>(page.layout->FindSubControl(name), L"DateTime") : nullptr;
}

void CAttendanceTimetableDlg::ShowMarker(LPCTSTR name, bool show) {
  if (CControlUI* marker = m_pm.FindControl(name)) marker->SetVisible(show);
}

// ------------------------------------------------------------------ pages

void CAttendanceTimetableDlg::ResetTimedPage(const TimedPage& page) {
  // The order must be that of the rows in kDefaultTimes: index 0 starts work at 9:00, index 5 ends
  // the break at 13:30. The page's layout must not be null, which both callers test beforehand.
  const LPCTSTR pickers[6] = {page.startWork, page.endWork, page.checkStart, page.checkEnd, page.breakStart, page.breakEnd};
  for (int i = 0; i < 6; ++i) SetPickerTime(PagePicker(page, pickers[i]), kDefaultTimes[i][0], kDefaultTimes[i][1]);
  if (COptionUI* option = ControlAs<COptionUI>(page.layout->FindSubControl(page.autoBreak), L"Option")) {
    option->Selected(false, true);
  }
}

void CAttendanceTimetableDlg::ResetFixedLayout() {
  if (!m_pLayoutFixed) return;
  const TimedPage page = FixedPage();
  ResetTimedPage(page);
  ShowMarker(page.breakEndMarker, false);
  SetMinutes(m_pEditAllowLate, 0);
  SetMinutes(m_pEditAllowEarlyLeave, 0);
}

void CAttendanceTimetableDlg::ResetFlexibleFreeLayout() {
  // A new flexible free period asks for 8 hours a day, and its day starts at midnight.
  SetPickerTime(m_pWorkPerDay, 8, 0);
  SetPickerTime(m_pStartOfTimetable, 0, 0);
}

void CAttendanceTimetableDlg::ResetFlexibleTimedLayout() {
  if (!m_pLayoutFlexibleTimed) return;
  const TimedPage page = FlexibleTimedPage();
  ShowMarker(page.checkEndMarker, false);
  ShowMarker(page.endWorkMarker, false);
  ShowMarker(page.breakEndMarker, false);
  ResetTimedPage(page);
  SetMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedPreTime), L"Edit"),
             kFlexibleTimedDefaultMinutes);
  SetMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedAfterTime), L"Edit"),
             kFlexibleTimedDefaultMinutes);
}

void CAttendanceTimetableDlg::LoadTimedPage(const TimedPage& page, const TimeTableInfo& info) {
  // Pairs each picker with the stored text it shows. The pointers lead into info and are used only
  // during this call.
  const std::pair<LPCTSTR, const CString*> times[6] = {
      {page.startWork, &info.StartWorkTime},     {page.endWork, &info.EndWorkTime},
      {page.checkStart, &info.ValidCheckTimeStart}, {page.checkEnd, &info.ValidCheckTimeEnd},
      {page.breakStart, &info.BreakTimeStart},   {page.breakEnd, &info.BreakTimeEnd}};
  for (const auto& [name, text] : times) {
    // An empty text or one that is no time leaves the picker as it is, so the page must have been
    // reset before, or it would keep what an earlier choice left there.
    if (text->IsEmpty()) continue;
    const COleDateTime time = StringToDateTime(*text);
    if (IsDateTimeValid(time)) SetPickerTime(PagePicker(page, name), time.GetHour(), time.GetMinute());
  }
  // The stored texts carry no day, so the labels are derived from them: "22:00" to "06:00" shows
  // the next-day label, "09:00" to "18:00" does not, and equal times do not either.
  ShowMarker(page.checkEndMarker, IsLater(info.ValidCheckTimeStart, info.ValidCheckTimeEnd));
  ShowMarker(page.endWorkMarker, IsLater(info.StartWorkTime, info.EndWorkTime));
  ShowMarker(page.breakEndMarker, IsLater(info.BreakTimeStart, info.BreakTimeEnd));
  if (COptionUI* option = ControlAs<COptionUI>(page.layout->FindSubControl(page.autoBreak), L"Option")) {
    option->Selected(info.AutoDeductBreakTime, true);
  }
}

void CAttendanceTimetableDlg::LoadFixedLayout(const TimeTableInfo& info) {
  if (!m_pLayoutFixed) return;
  LoadTimedPage(FixedPage(), info);
  SetMinutes(m_pEditAllowLate, info.AllowLateMinutes);
  SetMinutes(m_pEditAllowEarlyLeave, info.AllowEarlyLeaveMinutes);
}

void CAttendanceTimetableDlg::LoadFlexibleFreeLayout(const TimeTableInfo& info) {
  auto load = [](CDateTimeUI* picker, const CString& text) {
    if (text.IsEmpty()) return;
    const COleDateTime time = StringToDateTime(text);
    if (IsDateTimeValid(time)) SetPickerTime(picker, time.GetHour(), time.GetMinute());
  };
  load(m_pWorkPerDay, info.WorkPerDay);
  // The start of the day is kept in ValidCheckTime; ReadFlexibleFreeLayout writes it back to the
  // same field.
  load(m_pStartOfTimetable, info.ValidCheckTime);
}

void CAttendanceTimetableDlg::LoadFlexibleTimedLayout(const TimeTableInfo& info) {
  if (!m_pLayoutFlexibleTimed) return;
  LoadTimedPage(FlexibleTimedPage(), info);
  SetMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedPreTime), L"Edit"),
             info.AllowPreFlexibleMinutes);
  SetMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedAfterTime), L"Edit"),
             info.AllowAfterFlexibleMinutes);
}

// Runs on the operator's choice and also while a stored period is loaded. It shows the page of the
// new type, fits the window to it and fills it afresh.
void CAttendanceTimetableDlg::OnTemplateTypeSelected(TNotifyUI&) {
  if (!m_pTab) return;
  const int index = GetTemplateType();
  m_pTab->SelectItem(index, true);
  if (m_pComboType) {
    if (CControlUI* item = m_pComboType->GetItemAt(index)) {
      const int height = WStringToInt(item->GetCustomAttribute(kAttrWindowHeight).str());
      RECT rc{};
      GetWindowRect(GetHWND(), &rc);
      // Only the height changes with the type; the width is taken from the window as it stands. An
      // item without a positive height leaves the size alone.
      if (height > 0) ResizeClient(rc.right - rc.left, height);
      // Centred after the resize, since the new height shifts the middle.
      CenterWindow();
    }
  }
  switch (index) {
    case 0:
      // The page is reset on each selection, so edits made on it are lost when the operator
      // changes to another type and back. The stored values return only on the page of the
      // record's own type; the others start from defaults.
      ResetFixedLayout();
      if (m_info.Type == 0) LoadFixedLayout(m_info);
      break;
    case 1:
      ResetFlexibleFreeLayout();
      if (m_info.Type == 1) LoadFlexibleFreeLayout(m_info);
      break;
    case 2:
      ResetFlexibleTimedLayout();
      if (m_info.Type == 2) LoadFlexibleTimedLayout(m_info);
      break;
    default: break;
  }
}

// Does for the pickers what LoadTimedPage does for stored texts, while the operator edits.
void CAttendanceTimetableDlg::UpdateNextDayLabels(const TimedPage& page) {
  const LPCTSTR names[6] = {page.startWork, page.endWork, page.checkStart, page.checkEnd, page.breakStart, page.breakEnd};
  COleDateTime t[6];
  for (int i = 0; i < 6; ++i) {
    t[i] = GetPickerTime(PagePicker(page, names[i]));
    // One missing or invalid time leaves all three labels as they are, instead of updating some of
    // them from incomplete data.
    if (!IsDateTimeValid(t[i])) return;
  }
  // The indexes follow the names array: 2 and 3 are the check window, 0 and 1 the work time, 4 and
  // 5 the break. The times share one date, so an end of 06:00 against a start of 22:00 compares as
  // earlier and turns the label on.
  ShowMarker(page.checkEndMarker, t[3] < t[2]);
  ShowMarker(page.endWorkMarker, t[1] < t[0]);
  ShowMarker(page.breakEndMarker, t[5] < t[4]);
}

// Needs no test of the layout: without it no picker is found and UpdateNextDayLabels returns at
// the first one.
void CAttendanceTimetableDlg::UpdateFixedNextDayLabels(TNotifyUI&) { UpdateNextDayLabels(FixedPage()); }

void CAttendanceTimetableDlg::UpdateFlexibleTimedNextDayLabels(TNotifyUI&) {
  if (m_pLayoutFlexibleTimed) UpdateNextDayLabels(FlexibleTimedPage());
}

// ------------------------------------------------------------------ minutes

void CAttendanceTimetableDlg::SetMinutes(CEditUI* edit, int minutes) {
  if (!edit) return;
  const std::wstring text = IntToWString(minutes);
  edit->SetText(text.c_str());
  // The user data holds the last accepted text, to which FilterMinutes goes back. It must be set
  // along with the text, or a later refusal would bring back an older number.
  edit->SetUserData(text.c_str());
}

// Runs after each change of a minute edit and keeps it at a whole number from 0 to
// kTimetableMaxMinutes. Input that breaks this is replaced by the last accepted text in the edit's
// user data, so one bad keystroke does not cost the number typed before it.
void CAttendanceTimetableDlg::FilterMinutes(CEditUI* edit) {
  if (!edit) return;
  const std::wstring text = edit->GetText().str();
  if (text.empty()) {
    // An emptied edit stays empty so that a new number can be typed, but counts as 0: a bad
    // character typed next brings up "0", and saving reads 0.
    edit->SetUserData(L"0");
    edit->SetSel(1, 1);
    return;
  }
  static const std::wregex kDigits(L"[0-9]+");
  // Digits only; the value is capped while it is read, so a long run of
  // digits is refused rather than wrapped.
  long long value = -1;
  if (std::regex_match(text, kDigits)) {
    value = 0;
    // Once the value reaches one above the maximum it stays there whatever digits follow, so it
    // cannot overflow and still fails the range test below.
    for (wchar_t c : text) value = std::min<long long>(value * 10 + (c - L'0'), kTimetableMaxMinutes + 1LL);
  }
  if (value < 0 || value > kTimetableMaxMinutes) {
    const CDuiString accepted = edit->GetUserData();
    // The whole change is undone rather than cut to the maximum, and the caret goes to the end of
    // the restored text.
    edit->SetText(accepted);
    edit->SetSel(accepted.GetLength(), accepted.GetLength());
    return;
  }
  const std::wstring canonical = IntToWString(static_cast<int>(value));
  // Leading zeros are dropped: "05" becomes "5". The text is written back only when it differs, so
  // ordinary typing does not move the caret.
  if (canonical != text) {
    edit->SetText(canonical.c_str());
    edit->SetUserData(canonical.c_str());
    edit->SetSel(static_cast<long>(canonical.size()), static_cast<long>(canonical.size()));
  } else {
    edit->SetUserData(text.c_str());
  }
}

void CAttendanceTimetableDlg::OnAllowLateChanged(TNotifyUI&) { FilterMinutes(m_pEditAllowLate); }

void CAttendanceTimetableDlg::OnAllowEarlyLeaveChanged(TNotifyUI&) { FilterMinutes(m_pEditAllowEarlyLeave); }

void CAttendanceTimetableDlg::OnFlexibleMinutesChanged(TNotifyUI& msg) {
  // Both flexible minute edits share this handler and have no members, so the edit is taken from
  // the sender.
  FilterMinutes(msg.pSender ? ControlAs<CEditUI>(msg.pSender, L"Edit") : nullptr);
}

// ------------------------------------------------------------------ saving

LPCTSTR CAttendanceTimetableDlg::CheckTimedPage(const TimedPage& page) {
  COleDateTime start = GetPickerTime(PagePicker(page, page.startWork));
  COleDateTime end = GetPickerTime(PagePicker(page, page.endWork));
  COleDateTime checkStart = GetPickerTime(PagePicker(page, page.checkStart));
  COleDateTime checkEnd = GetPickerTime(PagePicker(page, page.checkEnd));
  // Must run before the comparisons. With work 22:00-06:00 and window 21:30-05:30, both ends move
  // to the next day; the window's end then lies after the start of work but before its end, so the
  // third test refuses it. On the bare times the first test would already refuse, with the wrong
  // message.
  AdjustNextDay(start, end, checkStart, checkEnd);
  if (checkEnd < start) return L"The end time of the valid check time cannot be earlier than the start work time.";
  if (checkStart > start) return L"The start time of the valid check time cannot be later than the start work time.";
  if (checkEnd < end) return L"The end time of the valid check time cannot be earlier than the end work time.";
  if (checkStart > end) return L"The start time of the valid check time cannot be later than the end work time.";
  return nullptr;
}

// Stores the bare hour and minute of each picker. The day is not written: an end before its start
// is what tells the next load that it falls on the next day. The layout must not be null.
void CAttendanceTimetableDlg::ReadTimedPage(const TimedPage& page, TimeTableInfo& info) {
  info.StartWorkTime = FormatPickerTime(PagePicker(page, page.startWork));
  info.EndWorkTime = FormatPickerTime(PagePicker(page, page.endWork));
  info.ValidCheckTimeStart = FormatPickerTime(PagePicker(page, page.checkStart));
  info.ValidCheckTimeEnd = FormatPickerTime(PagePicker(page, page.checkEnd));
  info.BreakTimeStart = FormatPickerTime(PagePicker(page, page.breakStart));
  info.BreakTimeEnd = FormatPickerTime(PagePicker(page, page.breakEnd));
  if (COptionUI* option = ControlAs<COptionUI>(page.layout->FindSubControl(page.autoBreak), L"Option")) {
    info.AutoDeductBreakTime = option->IsSelected();
  }
}

namespace {
// An edit's minutes: its decimal value, 0 without the edit or for no text.
int EditMinutes(CEditUI* edit) { return edit ? WStringToInt(edit->GetText().str()) : 0; }
}  // namespace

void CAttendanceTimetableDlg::ReadFixedLayout(TimeTableInfo& info) {
  if (!m_pLayoutFixed) return;
  // Goes through the same TimedPage names as loading, so each field is written from the picker
  // that showed it.
  ReadTimedPage(FixedPage(), info);
  info.AllowLateMinutes = EditMinutes(m_pEditAllowLate);
  info.AllowEarlyLeaveMinutes = EditMinutes(m_pEditAllowEarlyLeave);
}

void CAttendanceTimetableDlg::ReadFlexibleFreeLayout(TimeTableInfo& info) {
  info.ValidCheckTime = FormatPickerTime(m_pStartOfTimetable);
  info.WorkPerDay = FormatPickerTime(m_pWorkPerDay);
}

void CAttendanceTimetableDlg::ReadFlexibleTimedLayout(TimeTableInfo& info) {
  if (!m_pLayoutFlexibleTimed) return;
  ReadTimedPage(FlexibleTimedPage(), info);
  info.AllowPreFlexibleMinutes =
      EditMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedPreTime), L"Edit"));
  info.AllowAfterFlexibleMinutes =
      EditMinutes(ControlAs<CEditUI>(m_pLayoutFlexibleTimed->FindSubControl(kEditFlexibleTimedAfterTime), L"Edit"));
}

// Reads only the page of the chosen type. The fields of the other types keep what the record held
// before, since Save passes in a copy of m_info.
void CAttendanceTimetableDlg::ReadControls(TimeTableInfo& info) {
  if (m_pEditName) info.Name = m_pEditName->GetText();
  info.Type = GetTemplateType();
  switch (info.Type) {
    case 0: ReadFixedLayout(info); break;
    case 1: ReadFlexibleFreeLayout(info); break;
    case 2: ReadFlexibleTimedLayout(info); break;
    default: break;
  }
}

void CAttendanceTimetableDlg::Save() {
  const CString name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  if (name.IsEmpty()) {
    ShowMessage(L"Please enter the period name.");
    return;
  }
  const bool adding = m_info.ID < 1;
  // An unchanged name is not looked up, because the stored period would be found as its own
  // duplicate. Any result other than 0 refuses the name, a negative one included.
  if ((adding || name != m_info.Name) && CTimeTableManager::GetInstance()->GetTimeTableCountByName(name) != 0) {
    ShowMessage(L"The period name has already existed!");
    return;
  }
  const int type = GetTemplateType();
  // Flexible free periods have no work time or check window to compare, so they skip this test.
  if (type == 0 || type == 2) {
    if (LPCTSTR refused = CheckTimedPage(type == 0 ? FixedPage() : FlexibleTimedPage())) {
      ShowMessage(refused);
      return;
    }
  }
  // The record changes only once it is written, so a refused write leaves
  // the dialog's own copy as it was.
  TimeTableInfo record = m_info;
  ReadControls(record);
  if (!adding) {
    // Only a negative result counts as failure, here and for the insert; 0 passes. On failure the
    // dialog stays open with the operator's input.
    if (CTimeTableManager::GetInstance()->UpdateTimeTable(record) < 0) {
      ShowMessage(L"Modify timetable faild.");
      return;
    }
  } else if (CTimeTableManager::GetInstance()->InsertTimeTable(record) < 0) {
    ShowMessage(L"Add timetable faild.");
    return;
  }
  // Taken over before closing, so that m_info holds the saved values when the dialog ends with
  // IDOK.
  m_info = record;
  Close(IDOK);
}
