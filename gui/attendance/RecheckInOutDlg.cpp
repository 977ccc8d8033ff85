/*
 * Adds a check-in time, a check-out time or both to a set of daily attendance rows. InitWindow
 * proposes the period's own start and end, and Save reads the combos, tests the times against the
 * period and works out which calendar day each belongs to. It then builds one entry per row and
 * ticked kind and stores them all in one savepoint. The rows are held by pointer, so the caller's
 * list must stay alive while the dialog is open.
 */
#include "gui/attendance/RecheckInOutDlg.h"

#include <stdexcept>

#include "core/log/Logger.h"
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/attendance/ReCheck.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"

namespace {

constexpr int kMinutesOfDay = 24 * 60;

// Minutes of an "HH:MM" time of day; -1 when it is not one.
int MinutesOf(const CString& time) {
  const std::wstring& t = time.str();
  // "08:30" gives 8 * 60 + 30 = 510, while "8:30" is refused for its length and "24:00" for its
  // hour.
  if (t.size() != 5 || t[2] != L':') return -1;
  for (int i : {0, 1, 3, 4}) {
    if (t[i] < L'0' || t[i] > L'9') return -1;
  }
  const int hour = (t[0] - L'0') * 10 + (t[1] - L'0');
  const int minute = (t[3] - L'0') * 10 + (t[4] - L'0');
  if (hour > 23 || minute > 59) return -1;
  return hour * 60 + minute;
}

// The number in the first / last two characters of a period time.
int HourOf(const CString& time) { return WStringToInt(time.Left(2).str()); }
int MinuteOf(const CString& time) { return WStringToInt(time.Right(2).str()); }

// Hours and minutes serve directly as item positions, as in TimeOf, so the combos must list them
// in order from 0. An out-of-range value leaves the selection alone.
void Preselect(CComboUI* combo, int index) {
  if (combo && index >= 0 && index < combo->GetCount()) combo->SelectItem(index, false, false);
}

// The date `offset` days (-1, 0, 1) from the date.
CString DayFrom(const CString& date, int offset) {
  if (offset > 0) return GetNextDay(date);
  if (offset < 0) return GetPrevDay(date);
  return date;
}

}  // namespace

// All clicks arrive in one handler, which passes those it does not know on to the base class.
DUI_BEGIN_MESSAGE_MAP(CRecheckInOutDlg, COrvoBaseDlg)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CRecheckInOutDlg::OnControlClick)
DUI_END_MESSAGE_MAP()

CRecheckInOutDlg::CRecheckInOutDlg(int timeTableId, const std::list<DailyStatisticsInfo>* rows, HWND parent)
    : COrvoBaseDlg(L"", parent), m_nTimeTableId(timeTableId), m_pRows(rows) {}

void CRecheckInOutDlg::BindControls() {
  m_pCheckIn = FindControlAs<COptionUI>(m_pm, kCheckboxIn, L"Option");
  m_pCheckOut = FindControlAs<COptionUI>(m_pm, kCheckboxOut, L"Option");
  m_pInHour = FindControlAs<CComboUI>(m_pm, kRecheckInHourCombo, L"Combo");
  m_pInMinute = FindControlAs<CComboUI>(m_pm, kRecheckInMinCombo, L"Combo");
  m_pOutHour = FindControlAs<CComboUI>(m_pm, kRecheckOutHourCombo, L"Combo");
  m_pOutMinute = FindControlAs<CComboUI>(m_pm, kRecheckOutMinCombo, L"Combo");
}

void CRecheckInOutDlg::InitWindow() {
  BindControls();
  RunGuarded(GetHWND(), LOG_FUNC, [&] {
    TimeTableInfo period;
    if (!CTimeTableManager::GetInstance()->GetTimeTableByID(m_nTimeTableId, &period)) return;
    m_period = period;
    // A free period has no fixed times to start from.
    if (period.Type == 1) return;
    Preselect(m_pInHour, HourOf(period.StartWorkTime));
    Preselect(m_pInMinute, MinuteOf(period.StartWorkTime));
    Preselect(m_pOutHour, HourOf(period.EndWorkTime));
    Preselect(m_pOutMinute, MinuteOf(period.EndWorkTime));
  });
}

void CRecheckInOutDlg::OnControlClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const CDuiString name = msg.pSender->GetName();
  if (name == kBtnOk) {
    RunGuarded(GetHWND(), LOG_FUNC, [&] { Save(); });
  } else if (name == kBtnCancel || name == L"closebtn") {
    Close(2);
  } else {
    COrvoBaseDlg::OnClick(msg);
  }
}

void CRecheckInOutDlg::ReadControls() {
  m_bIn = m_pCheckIn && m_pCheckIn->IsSelected();
  m_bOut = m_pCheckOut && m_pCheckOut->IsSelected();
}

// The item positions are the hour and the minute: 8 and 5 give "08:05". A missing combo or
// selection counts as -1 and fails, leaving *time untouched.
bool CRecheckInOutDlg::TimeOf(CComboUI* hour, CComboUI* minute, CString* time) {
  const int h = hour ? hour->GetCurSel() : -1;
  const int m = minute ? minute->GetCurSel() : -1;
  if (h < 0 || h > 23 || m < 0 || m > 59) return false;
  *time = FormatWString(L"%02d:%02d", h, m).c_str();
  return true;
}

bool CRecheckInOutDlg::IsInWorkingTime(const TimeTableInfo& period, const CString& time, int* dayOffset) {
  if (dayOffset) *dayOffset = 0;
  const int t = MinutesOf(time);
  int start = MinutesOf(period.StartWorkTime);
  int end = MinutesOf(period.EndWorkTime);
  // A time that is not "HH:MM" cannot be compared, so the check passes with offset 0.
  if (t < 0 || start < 0 || end < 0) return true;
  // Widening can push a limit past midnight. A start of 00:10 with 30 minutes allowed before it
  // becomes -20, and 23:50 then fits as -10 with offset -1, on the day before.
  if (period.Type == 2) {
    start -= period.AllowPreFlexibleMinutes;
    end += period.AllowAfterFlexibleMinutes;
  }
  // A period over midnight ends on the next day: 22:00 to 06:00 becomes 1320 to 1800. A time of
  // 02:00 is 120, which is outside, but with offset 1 it is 1560 and fits.
  if (start > end) end += kMinutesOfDay;
  // The row's own day is tried first, so it wins if a wide window would accept more than one day.
  for (int offset : {0, 1, -1}) {
    const int at = t + offset * kMinutesOfDay;
    if (at >= start && at <= end) {
      if (dayOffset) *dayOffset = offset;
      return true;
    }
  }
  return false;
}

void CRecheckInOutDlg::Save() {
  ReadControls();
  // With no rows or no ticked kind there is nothing to write, and the dialog closes with the same
  // result as cancel.
  if (!m_pRows || m_pRows->empty() || (!m_bIn && !m_bOut)) {
    Close(2);
    return;
  }
  TimeTableInfo period;
  // Read again so that the checks use the period as stored now, not as it was when the dialog
  // opened.
  if (!CTimeTableManager::GetInstance()->GetTimeTableByID(m_nTimeTableId, &period)) {
    Close(2);
    return;
  }
  m_period = period;
  CString in, out;
  // Only a ticked kind needs a time; the other one's combos may stay unset.
  if ((m_bIn && !TimeOf(m_pInHour, m_pInMinute, &in)) || (m_bOut && !TimeOf(m_pOutHour, m_pOutMinute, &out))) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kChooseRecheckTimeText, MB_OK);
    return;
  }
  int inOffset = 0, outOffset = 0;
  if ((m_bIn && !IsInWorkingTime(period, in, &inOffset)) || (m_bOut && !IsInWorkingTime(period, out, &outOffset))) {
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kNotInWorkingTimeText, MB_OK);
    return;
  }
  // A free period has no working time: a check-out before the start of its
  // day's check window belongs to the next day.
  if (period.Type == 1) {
    inOffset = 0;
    // With a window starting at "05:00", a check-out at "00:30" sorts before it and gets offset 1,
    // while "18:00" stays on the row's day.
    outOffset = out < period.ValidCheckTime ? 1 : 0;
  }
  std::list<ReCheckEntry> ins, outs;
  // The offsets apply to each row's own date: with outOffset 1 and "02:00", the row of 31 March
  // gets a check-out on 1 April at 02:00.
  for (const DailyStatisticsInfo& row : *m_pRows) {
    if (m_bIn) {
      ReCheckEntry entry;
      entry.PerID = row.PerID;
      entry.CheckIn = DayFrom(row.AttendanceDate, inOffset) + L" " + in;
      ins.push_back(entry);
    }
    if (m_bOut) {
      ReCheckEntry entry;
      entry.PerID = row.PerID;
      entry.CheckOut = DayFrom(row.AttendanceDate, outOffset) + L" " + out;
      outs.push_back(entry);
    }
  }
  // Both kinds or neither.
  CReCheckManager* rechecks = CReCheckManager::GetInstance();
  const bool saved = orvo::store::RunInSavepoint([&] {
    // An unticked kind passes an empty list. If the check-ins fail, the check-outs are not tried,
    // and the throw makes saved false.
    if (!rechecks->AddReCheckInList(ins) || !rechecks->AddReCheckOutList(outs)) {
      throw std::runtime_error("re-check entries rolled back");
    }
  });
  if (!saved) {
    GetLogger()->Error(L"%s:the re-check entries of %d days were not written", LOG_FUNC,
                       static_cast<int>(m_pRows->size()));
    ShowMessageBox(GetHWND(), kCaptionConfirmation, kAddRecheckFailedText, MB_OK);
    return;
  }
  Close(1);
}
