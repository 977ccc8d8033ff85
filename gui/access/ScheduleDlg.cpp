/*
 * Drives the daily, weekly and normal schedule dialogs from one base class, whose type decides
 * which controls are looked up and which fields are written. InitWindow finds the controls, fills
 * in defaults and then lays a stored record over them; Save goes the other way, checking the
 * controls and building a fresh record to insert or update. Controls that a kind lacks stay null,
 * so code that touches them tests the pointer first. WeeklyDigits and WeeklyDays convert between
 * the seven day flags and the stored text and must stay each other's inverse. Close code 1 means
 * either saved or handed over, and the kind-switch flag tells which.
 */
#include "gui/access/ScheduleDlg.h"

#include <iterator>
#include <stdexcept>

#include "core/db/DbUtil.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "data/device/DeviceManager.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr wchar_t kComboType[] = L"combo_type";
constexpr wchar_t kEditName[] = L"edit_name";
constexpr wchar_t kCheckboxAll[] = L"checkbox_all";
// The day options, Monday to Sunday, and the digit each stands for.
const wchar_t* const kDayOptions[7] = {L"checkbox_mon", L"checkbox_tue", L"checkbox_wed", L"checkbox_thur",
                                       L"checkbox_fri", L"checkbox_sat", L"checkbox_sun"};
// Runs parallel to kDayOptions: index 6, Sunday, has the digit 0, so a digit is not simply the
// index plus one.
constexpr wchar_t kDayDigits[7] = {L'1', L'2', L'3', L'4', L'5', L'6', L'0'};
constexpr int kWeeklyReadLength = 9;

// The day (0 Monday .. 6 Sunday) of a Weekly digit; -1 for another
// character.
int DayOfDigit(wchar_t c) {
  if (c < L'0' || c > L'6') return -1;
  // For example "1" gives 0 (Monday), "6" gives 5 (Saturday) and "0" gives 6 (Sunday).
  return c == L'0' ? 6 : c - L'1';
}

// The date part only makes the value a complete SYSTEMTIME for a picker; for the time controls,
// Save formats the time part alone.
SYSTEMTIME Today(int hour, int minute, int second) {
  const COleDateTime now = COleDateTime::GetCurrentTime();
  SYSTEMTIME st{};
  COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), hour, minute, second).GetAsSystemTime(st);
  return st;
}

// A stored time ("HH:MM:SS") on today's date; false when it is no time.
bool ParseTime(const wchar_t* text, SYSTEMTIME& st) {
  COleDateTime parsed;
  if (!parsed.ParseDateTime(text) || parsed.GetStatus() != COleDateTime::valid) return false;
  st = Today(parsed.GetHour(), parsed.GetMinute(), parsed.GetSecond());
  return true;
}

// A stored date ("YYYYMMDD"); today when it is no date.
SYSTEMTIME ParseStoredDate(const wchar_t* text) {
  CString date(text);
  COleDateTime parsed;
  if (date.GetLength() >= 8) {
    // The second position counts the dash already inserted: "20240131" becomes "2024-0131" and
    // then "2024-01-31".
    date.Insert(4, L'-');
    date.Insert(7, L'-');
    if (parsed.ParseDateTime(date, VAR_DATEVALUEONLY) && parsed.GetStatus() == COleDateTime::valid) {
      SYSTEMTIME st{};
      parsed.GetAsSystemTime(st);
      return st;
    }
  }
  return Today(0, 0, 0);
}

CString FormatControl(const CDateTimeUI* control, const wchar_t* format) {
  if (!control) return CString();
  return COleDateTime(control->GetTime()).Format(format);
}

}  // namespace

// Walks Monday to Sunday, so the order of the digits is fixed: Monday, Wednesday and Sunday give
// "130", all days "1234560" and no day an empty text.
CString WeeklyDigits(const bool (&days)[7]) {
  CString digits;
  for (int day = 0; day < 7; ++day) {
    if (days[day]) digits += kDayDigits[day];
  }
  return digits;
}

void WeeklyDays(const CString& weekly, bool (&days)[7]) {
  const CString text = weekly.Left(kWeeklyReadLength);
  // Writes every element, so callers may pass an uninitialised array. Seven characters mean all
  // days whatever they are; anything else starts from none and adds the digits found, so "130"
  // sets indexes 0, 2 and 6, and a repeated digit does no harm.
  for (bool& day : days) day = text.GetLength() == 7;
  if (text.GetLength() == 7) return;
  for (int i = 0; i < text.GetLength(); ++i) {
    const int day = DayOfDigit(text[i]);
    if (day >= 0) days[day] = true;
  }
}

// Editor kinds count the opposite way to Schedule.Type: kind 2 builds the dialog of Type 0.
// Passing a Type here would swap daily and normal.
std::unique_ptr<CScheduleDlgBase> MakeScheduleDialog(int editorKind, int scheduleId, HWND parent) {
  switch (editorKind) {
    case kEditorWeekly: return std::make_unique<CScheduleWeeklyDlg>(scheduleId, parent);
    case kEditorNormal: return std::make_unique<CScheduleDlg>(scheduleId, parent);
    default: return std::make_unique<CScheduleDailyDlg>(scheduleId, parent);
  }
}

// Clicks are not mapped here; the map of WindowImplBase delivers them to the OnClick override.
DUI_BEGIN_MESSAGE_MAP(CScheduleDlgBase, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMSELECT, CScheduleDlgBase::OnTypeSelected)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CScheduleDlgBase::OnDayOptionChanged)
DUI_END_MESSAGE_MAP()

CScheduleDlgBase::CScheduleDlgBase(int scheduleId, HWND parent, ScheduleType type)
    : COrvoBaseDlg(nullptr, parent), m_nScheduleId(scheduleId), m_type(type), m_nRequestedKind(2 - type) {}

// The order matters: controls are found first, then given the defaults of a new schedule (the
// whole day, today, all days), and only then overwritten from the stored record.
void CScheduleDlgBase::InitWindow() {
  m_pComboType = FindControlAs<CComboUI>(m_pm, kComboType, L"Combo");
  m_pEditName = FindControlAs<CEditUI>(m_pm, kEditName, L"Edit");
  const bool normal = m_type == kScheduleNormal;
  // The normal layout names its time pickers differently from the daily and weekly ones; a wrong
  // name would leave the pointer null.
  m_pTimeBegin = FindControlAs<CDateTimeUI>(m_pm, normal ? L"time_begin" : L"dt_begin", L"DateTime");
  m_pTimeEnd = FindControlAs<CDateTimeUI>(m_pm, normal ? L"time_end" : L"dt_end", L"DateTime");
  if (HasDates()) {
    m_pDateBegin = FindControlAs<CDateTimeUI>(m_pm, L"date_begin", L"DateTime");
    m_pDateEnd = FindControlAs<CDateTimeUI>(m_pm, L"date_end", L"DateTime");
  }
  if (HasDays()) {
    m_pCheckAll = FindControlAs<COptionUI>(m_pm, kCheckboxAll, L"Option");
    for (int day = 0; day < 7; ++day) m_pDays[day] = FindControlAs<COptionUI>(m_pm, kDayOptions[day], L"Option");
  }
  // The combo shows the dialog's own kind; choosing it again changes nothing.
  if (m_pComboType) m_pComboType->SelectItem(2 - m_type, false, false);
  // A name longer than the Name field holds cannot be typed.
  if (m_pEditName) m_pEditName->SetMaxChar(kScheduleNameMaxLength);

  const SYSTEMTIME begin = Today(0, 0, 0);
  const SYSTEMTIME end = Today(23, 59, 59);
  if (m_pTimeBegin) m_pTimeBegin->SetTime(&begin);
  if (m_pTimeEnd) m_pTimeEnd->SetTime(&end);
  if (m_pDateBegin) m_pDateBegin->SetTime(&begin);
  // The end date also starts as today; it takes the begin value because only its date part is read
  // back.
  if (m_pDateEnd) m_pDateEnd->SetTime(&begin);
  ShowWeekDays(nullptr);

  if (m_nScheduleId < 1) return;
  ScheduleInfo* record = nullptr;
  // If the read fails, record stays null and the dialog keeps its defaults.
  RunLogged(LOG_FUNC, [&] { record = CScheduleManager::GetInstance()->GetScheduleByID(m_nScheduleId); });
  if (!record) return;
  ShowRecord(*record);
  // The record goes back to the manager here, so ShowRecord must copy whatever has to outlive this
  // call, as it does with the name.
  CScheduleManager::GetInstance()->FreeScheduleList(record);
}

void CScheduleDlgBase::ShowRecord(const ScheduleInfo& record) {
  if (m_pEditName) m_pEditName->SetText(record.Name);
  // Save compares against this name, so that an unchanged name is not reported as already taken by
  // the schedule's own row.
  m_sOpenedName = record.Name;
  SYSTEMTIME st{};
  if (m_pTimeBegin && ParseTime(record.TimeStart, st)) m_pTimeBegin->SetTime(&st);
  if (m_pTimeEnd && ParseTime(record.TimeEnd, st)) m_pTimeEnd->SetTime(&st);
  // A record saved as daily or weekly carries no dates, so after a switch to the normal kind both
  // pickers fall back to today.
  if (m_pDateBegin && m_pDateEnd) {
    st = ParseStoredDate(record.DateStart);
    m_pDateBegin->SetTime(&st);
    st = ParseStoredDate(record.DateEnd);
    m_pDateEnd->SetTime(&st);
  }
  // A daily schedule applies on every day (its Weekly column stays empty):
  // handed over to a kind with days, it shows all seven chosen.
  if (HasDays()) ShowWeekDays(record.Type == kScheduleDaily ? nullptr : &record);
}

// A null record means all days chosen. In the daily dialog the option pointers are null and
// nothing happens.
void CScheduleDlgBase::ShowWeekDays(const ScheduleInfo* record) {
  SetAllDays(true);
  if (!record) return;
  bool days[7];
  WeeklyDays(record->Weekly, days);
  for (int day = 0; day < 7; ++day) {
    if (m_pDays[day]) m_pDays[day]->Selected(days[day], false);
  }
  if (m_pCheckAll) m_pCheckAll->Selected(WeeklyDigits(days).GetLength() == 7, false);
}

// The second argument, false, keeps these changes from raising a selection notification, which
// would run OnDayOptionChanged again for each option.
void CScheduleDlgBase::SetAllDays(bool selected) {
  if (m_pCheckAll) m_pCheckAll->Selected(selected, false);
  for (COptionUI* day : m_pDays) {
    if (day) day->Selected(selected, false);
  }
}

// Keeps the options in step both ways: the "all" option sets every day, and a change of one day
// recomputes the "all" option.
void CScheduleDlgBase::OnDayOptionChanged(TNotifyUI& msg) {
  if (!msg.pSender || !HasDays()) return;
  if (msg.pSender == m_pCheckAll) {
    SetAllDays(m_pCheckAll->IsSelected());
    return;
  }
  for (COptionUI* day : m_pDays) {
    if (!day || msg.pSender != day) continue;
    bool all = true;
    // "All" needs every day present and selected; with six of seven chosen it is cleared.
    for (COptionUI* other : m_pDays) all = all && other && other->IsSelected();
    if (m_pCheckAll) m_pCheckAll->Selected(all, false);
    return;
  }
}

void CScheduleDlgBase::OnTypeSelected(TNotifyUI& msg) {
  // Only the type combo hands the schedule over, and only to another kind
  // (choosing the dialog's own kind would throw away what was typed).
  if (!msg.pSender || msg.pSender != m_pComboType) return;
  const int kind = m_pComboType->GetCurSel();
  // The lower bound also rejects -1, the combo's value for no selection.
  if (kind < kEditorDaily || kind > kEditorNormal || kind == 2 - m_type) return;
  m_nRequestedKind = kind;
  // Must be set before closing: code 1 is also what Save uses, and the page can tell the two apart
  // only by this flag. Entries typed so far are not written.
  m_bKindSwitch = true;
  Close(1);
}

void CScheduleDlgBase::OnClick(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  if (name == kBtnOk) {
    Save();
  } else if (name == kBtnCancel || name == L"closebtn") {
    Close(2);
  } else {
    WindowImplBase::OnClick(msg);
  }
}

void CScheduleDlgBase::Tell(LPCTSTR text) { ShowMessageBox(GetHWND(), kCaptionConfirmation, text, MB_OK); }

// Checks run before anything is written, and each failed one leaves the dialog open with the
// entries intact. Tell returns nothing, which lets a check show its message and leave in one
// statement.
void CScheduleDlgBase::Save() {
  const CString name = m_pEditName ? CString(m_pEditName->GetText()) : CString();
  if (name.IsEmpty()) return Tell(kTextEnterScheduleName);
  if (name.GetLength() > kScheduleNameMaxLength) return Tell(kTextScheduleNameTooLong);
  CScheduleManager* schedules = CScheduleManager::GetInstance();
  if (name != m_sOpenedName) {
    int used = 0;
    // A store error ends the save here, since it cannot be known whether the name is free.
    if (!RunGuarded(GetHWND(), LOG_FUNC, [&] { used = schedules->GetScheduleCountByName(name); })) return;
    if (used != 0) return Tell(kTextScheduleNameExists);
  }
  // "HH:MM:SS" and "YYYY-MM-DD" texts compare as the times and dates do.
  const CString timeBegin = FormatControl(m_pTimeBegin, L"%H:%M:%S");
  const CString timeEnd = FormatControl(m_pTimeEnd, L"%H:%M:%S");
  // Equal times pass, but a window over midnight does not: "22:00:00" sorts after "06:00:00" and
  // is refused.
  if (timeBegin > timeEnd) return Tell(kTextScheduleTimeOrder);
  CString dateBegin;
  CString dateEnd;
  if (HasDates()) {
    dateBegin = FormatControl(m_pDateBegin, L"%Y-%m-%d");
    dateEnd = FormatControl(m_pDateEnd, L"%Y-%m-%d");
    if (dateBegin > dateEnd) return Tell(kTextScheduleTimeOrder);
    // The dashes go only after the comparison; the remaining eight digits are the form
    // ParseStoredDate reads back.
    dateBegin.Remove(L'-');
    dateEnd.Remove(L'-');
  }
  CString weekly;
  if (HasDays()) {
    bool days[7];
    for (int day = 0; day < 7; ++day) days[day] = m_pDays[day] && m_pDays[day]->IsSelected();
    weekly = WeeklyDigits(days);
  }

  // Zero-initialised, so fields the kind does not use stay empty instead of carrying over values
  // from the kind the schedule had before.
  ScheduleInfo record{};
  // The type comes from the dialog, not from the stored row, which is how a handover to another
  // kind takes effect once it is saved.
  record.Type = m_type;
  SafeWcscpy(record.Name, std::size(record.Name), name);
  SafeWcscpy(record.TimeStart, std::size(record.TimeStart), timeBegin);
  SafeWcscpy(record.TimeEnd, std::size(record.TimeEnd), timeEnd);
  if (HasDates()) {
    SafeWcscpy(record.DateStart, std::size(record.DateStart), dateBegin);
    SafeWcscpy(record.DateEnd, std::size(record.DateEnd), dateEnd);
  }
  if (HasDays()) SafeWcscpy(record.Weekly, std::size(record.Weekly), weekly);

  if (m_nScheduleId < 1) {
    // Starts negative so that an exception caught by RunLogged and a negative result end in the
    // same failure message.
    int id = -1;
    RunLogged(LOG_FUNC, [&] { id = schedules->InsertSchedule(&record); });
    if (id < 0) return Tell(kTextAddScheduleFailed);
    m_nScheduleId = id;
  } else {
    // The row and the marks of the devices that must learn it, together.
    record.ID = m_nScheduleId;
    const bool saved = RunLogged(LOG_FUNC, [&] {
      RunInTransactionOrThrow([&] {
        // A negative result is turned into an exception so that the devices are not marked for a
        // row that was not written and RunLogged reports the failure.
        if (schedules->UpdateSchedule(&record) < 0) throw std::runtime_error("the schedule row was not written");
        CDeviceManager::GetInstance()->SetDeviceFlagBySchedule(m_nScheduleId);
      });
    });
    if (!saved) return Tell(kTextModifyScheduleFailed);
  }
  m_sOpenedName = name;
  Close(1);
}
