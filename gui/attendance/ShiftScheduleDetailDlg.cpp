/*
 * Shows one person's shift schedule as a month calendar of six week rows with seven day cells
 * each. InitWindow builds the rows once, and every month change afterwards repaints the same
 * cells. The year and month labels hold the current position: ShowMonth writes them, and
 * FillCalendar and OnNavigate read them back, so they must be set before the calendar is filled.
 * Working periods are looked up day by day for the person in m_pSchedule, a pointer that is read
 * again at each month change and so has to stay valid while the dialog is in use.
 */
#include "gui/attendance/ShiftScheduleDetailDlg.h"

#include "core/log/Logger.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "gui/attendance/AttendanceShiftScheduleView.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr const wchar_t* kMonthNames[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                                          L"July",    L"August",   L"September", L"October", L"November", L"December"};
// Six weeks fit any month: the longest case, 31 days starting on a Sunday, needs 6 + 31 = 37 of
// the 42 cells.
constexpr int kCalendarRows = 6;
constexpr DWORD kGrey = 0xFFA7A7A7;
constexpr DWORD kWorkDayBack = 0xFF4FB5FF;
// The calendar's separator of the working hours: a full-width tilde.
constexpr wchar_t kCalendarSeparator[] = L"\xFF5E";

}  // namespace

CAttendanceShiftScheduleCalendarItem::CAttendanceShiftScheduleCalendarItem(CPaintManagerUI* manager)
    : CListItemBase(manager, L"AttendanceShiftScheduleCanlendarItem.xml") {}

// The weekday runs from 1 to 7 and forms the control name, such as layout_day_3. Null when the
// layout lacks that cell or it is no container.
CContainerUI* CAttendanceShiftScheduleCalendarItem::GetCell(int weekday) const {
  CControlUI* cell = FindRowControl(FormatWString(L"layout_day_%d", weekday).c_str());
  return cell ? static_cast<CContainerUI*>(cell->GetInterface(L"Container")) : nullptr;
}

DUI_BEGIN_MESSAGE_MAP(CAttendanceShiftScheduleDetailDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CAttendanceShiftScheduleDetailDlg::OnNavigate)
DUI_END_MESSAGE_MAP()

CAttendanceShiftScheduleDetailDlg::CAttendanceShiftScheduleDetailDlg(const ShiftScheduleInfo* schedule, HWND owner)
    : COrvoBaseDlg(L"", owner), m_pSchedule(schedule) {}

int CAttendanceShiftScheduleDetailDlg::GetYear() const {
  // The label text is the only store of the year. Without the label the result is 0, which
  // FillCalendar rejects.
  return m_pYear ? WStringToInt(m_pYear->GetText().str()) : 0;
}

// Read from the tag because the label's text is a month name, not a number.
int CAttendanceShiftScheduleDetailDlg::GetMonth() const { return m_pMonth ? static_cast<int>(m_pMonth->GetTag()) : 0; }

void CAttendanceShiftScheduleDetailDlg::InitWindow() {
  m_pCalendar = FindControlAs<CListUI>(m_pm, L"list_calendar", L"List");
  m_pMonth = FindControlAs<CLabelUI>(m_pm, L"lab_month", L"Label");
  m_pYear = FindControlAs<CLabelUI>(m_pm, L"lab_year", L"Label");
  if (m_pCalendar) {
    for (int i = 0; i < kCalendarRows; ++i) {
      auto* row = new CAttendanceShiftScheduleCalendarItem(&m_pm);
      // A row that was built goes into the list; an item without one would have no owner and is
      // deleted here.
      if (row->GetRow()) {
        m_pCalendar->Add(row->GetRow());
      } else {
        delete row;
      }
    }
  }
  if (CControlUI* title = m_pm.FindControl(kLabelTitle); title && m_pSchedule) {
    title->SetText(FormatWString(L"%s-%s", m_pSchedule->PersonName.GetString(), m_pSchedule->PerID.GetString()).c_str());
  }
  const COleDateTime now = COleDateTime::GetCurrentTime();
  // Comes last, since it fills the calendar rows added above.
  ShowMonth(now.GetYear(), now.GetMonth());
}

void CAttendanceShiftScheduleDetailDlg::ShowMonth(int year, int month) {
  // Guards the kMonthNames index below, which is month - 1; an invalid month leaves the shown one
  // untouched.
  if (month < 1 || month > 12) return;
  if (m_pYear) m_pYear->SetText(FormatWString(L"%d", year).c_str());
  if (m_pMonth) {
    m_pMonth->SetText(kMonthNames[month - 1]);
    m_pMonth->SetTag(static_cast<UINT_PTR>(month));
  }
  // The guard sits here because both opening the dialog and navigating reach the database through
  // this call.
  RunGuarded(GetHWND(), LOG_FUNC, [&] { FillCalendar(); });
}

void CAttendanceShiftScheduleDetailDlg::OnNavigate(TNotifyUI& msg) {
  const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
  const int year = GetYear();
  const int month = GetMonth();
  if (name == L"btn_pre_month") {
    // Steps back with wrap-around in the range 1 to 12: March gives (3 + 10) % 12 + 1 = 2, January
    // gives 11 % 12 + 1 = 12. The year label is not changed.
    ShowMonth(year, (month + 10) % 12 + 1);
  } else if (name == L"btn_next_month") {
    // The forward counterpart: November gives 11 % 12 + 1 = 12, December gives 0 + 1 = 1.
    ShowMonth(year, month % 12 + 1);
  } else if (name == L"btn_pre_year") {
    // 1990 is the lowest year FillCalendar accepts, so stepping back stops there.
    if (year > 1990) ShowMonth(year - 1, month);
  } else if (name == L"btn_next_year") {
    ShowMonth(year + 1, month);
  } else {
    // Clicks on other controls go to the base dialog, as this map entry receives every click
    // message.
    COrvoBaseDlg::OnClick(msg);
  }
}

CContainerUI* CAttendanceShiftScheduleDetailDlg::Cell(int index) const {
  // The index counts cells row by row from 0. Index 9 is row 9 / 7 = 1 and weekday 9 % 7 + 1 = 3;
  // an index past the rows in the list gives null.
  if (!m_pCalendar || index / 7 >= m_pCalendar->GetCount()) return nullptr;
  auto* row = dynamic_cast<CAttendanceShiftScheduleCalendarItem*>(
      CListItemBase::FromLiveTag(m_pCalendar->GetItemAt(index / 7)));
  return row ? row->GetCell(index % 7 + 1) : nullptr;
}

void CAttendanceShiftScheduleDetailDlg::FillCalendar() {
  const int year = GetYear();
  const int month = GetMonth();
  if (year < 1990 || !m_pCalendar || !m_pSchedule) return;
  // Weekday of the 1st, Monday 0 .. Sunday 6.
  const int lead = GetDayOfWeek(FormatWString(L"%04d-%02d-01", year, month).c_str()) - 1;
  const int days = GetDaysInMonth(year, month);
  // January is preceded by December with 31 days, which avoids asking for month 0.
  const int previousDays = month == 1 ? 31 : GetDaysInMonth(year, month - 1);
  // Sets background, day number and hours on every call, even when empty, because the cells still
  // hold the previous month's content.
  const auto paint = [&](int index, int day, DWORD textColor, DWORD back, const CString& hours) {
    CContainerUI* cell = Cell(index);
    if (!cell) return;
    cell->SetBkColor(back);
    if (auto* label = static_cast<CLabelUI*>(
            cell->FindSubControl(L"lab_day") ? cell->FindSubControl(L"lab_day")->GetInterface(L"Label") : nullptr)) {
      label->SetText(FormatWString(L"%d", day).c_str());
      label->SetTextColor(textColor);
      label->SetFont(0);
    }
    if (auto* label = static_cast<CLabelUI*>(cell->FindSubControl(L"lab_work_time")
                                                 ? cell->FindSubControl(L"lab_work_time")->GetInterface(L"Label")
                                                 : nullptr)) {
      label->SetText(hours);
      label->SetFont(3);
      label->SetTextColor(textColor);
    }
  };
  // Leading cells show the end of the previous month. With lead 2 and 31 days before, cells 0 and
  // 1 get 31 - 2 + 1 = 30 and then 31.
  for (int i = 0; i < lead; ++i) paint(i, previousDays - lead + 1 + i, kGrey, 0, CString());
  CShiftScheduleManager* schedules = CShiftScheduleManager::GetInstance();
  for (int day = 1; day <= days; ++day) {
    // A fresh list for each day, so no period of the day before can carry over.
    std::vector<TimeTableInfo> periods;
    schedules->GetTimeTablesByPersonAndDate(&periods, m_pSchedule->PerID,
                                            FormatWString(L"%04d-%02d-%02d", year, month, day).c_str());
    // A day counts as working as soon as it has one period; this picks its colours, and a day
    // without periods gets no background colour.
    const bool working = !periods.empty();
    // Day 1 lands at index lead, right after the leading cells: with lead 2 that is index 2, the
    // Wednesday of the first row.
    paint(lead + day - 1, day, working ? 0xFFFFFFFF : 0xFF000000, working ? kWorkDayBack : 0,
          WorkingHoursText(periods, kCalendarSeparator));
  }
  // The rest of the grid counts up from 1 for the next month. With lead 2 and 30 days, cells 32 to
  // 41 show 1 to 10.
  for (int i = lead + days, next = 1; i < kCalendarRows * 7; ++i, ++next) paint(i, next, kGrey, 0, CString());
}
