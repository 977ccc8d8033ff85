/*
 * Keeps the periods placed on one day of a cycle and paints them on that day's hour cells.
 * AddPeriod turns a timetable's texts into ranges, drops the periods whose check windows collide
 * in the previous, the next and its own row, and then repaints. Painting uses the same neighbours:
 * a row lights its own periods and the tails that the row before it carries past midnight.
 * Neighbours are found through the owning list, so a row has to be in that list before periods are
 * added.
 */
#include "gui/attendance/AttendanceShiftCycleTableListItem.h"

#include <algorithm>

#include "core/util/StringUtil.h"
#include "gui/shell/framework/ControlNames.h"

namespace {

constexpr wchar_t kLabId[] = L"lab_id";
constexpr wchar_t kLabText[] = L"lab_text";
constexpr int kFlexibleFree = 1;

const COleDateTimeSpan kOneDay(1, 0, 0, 0);

// The row's next midnight: the zero date plus one day, 00:00.
COleDateTime NextMidnight() { return COleDateTime() + kOneDay; }

CDateTimeRange ShiftedOneDay(const CDateTimeRange& range) {
  return CDateTimeRange(range.GetStart() + kOneDay, range.GetEnd() + kOneDay);
}

}  // namespace

bool GetPeriodWorkTimes(const TimeTableInfo& info, COleDateTime* start, COleDateTime* end) {
  COleDateTime s;
  COleDateTime e;
  if (info.Type == kFlexibleFree) {
    s = StringToDateTime(info.ValidCheckTime);
    // A check time of 08:00 gives 08:00 to 07:59 on the next day. A start that does not parse is
    // handed on as the end too, so the check at the bottom fails.
    e = IsDateTimeValid(s) ? s + COleDateTimeSpan(0, 23, 59, 0) : s;
  } else {
    s = StringToDateTime(info.StartWorkTime);
    e = StringToDateTime(info.EndWorkTime);
  }
  if (start) *start = s;
  if (end) *end = e;
  return IsDateTimeValid(s) && IsDateTimeValid(e);
}

CAttendanceShiftCycleTableListItem::CAttendanceShiftCycleTableListItem(int index, const CString& label,
                                                                       CPaintManagerUI* manager)
    : CListItemBase(manager, kCycleTableRowLayout) {
  if (CControlUI* id = FindRowControl(kLabId)) m_pId = static_cast<CLabelUI*>(id->GetInterface(L"Label"));
  if (CControlUI* text = FindRowControl(kLabText)) m_pText = static_cast<CLabelUI*>(text->GetInterface(L"Label"));
  for (int hour = 0; hour < kHoursPerDay; ++hour) {
    // The layout counts the cells from 1 and the array from 0: led_hour_1 is the hour from 00:00
    // and goes to m_pHours[0]. A cell that is not found stays null and is passed over when
    // painting.
    const std::wstring name = FormatWString(L"led_hour_%d", hour + 1);
    if (CControlUI* cell = FindRowControl(name.c_str())) m_pHours[hour] = static_cast<CLedUI*>(cell->GetInterface(L"Led"));
  }
  BindButton(kItemAttendanceCycleTableBtnDelete);
  if (GetRow()) GetRow()->OnEvent += &OnRowEvent;
  SetIndexAndText(index, label);
}

CAttendanceShiftCycleTableListItem::~CAttendanceShiftCycleTableListItem() {
  if (GetRow()) GetRow()->OnEvent -= &OnRowEvent;
}

// The row shows the hand cursor (its layout says cursor="hand"); the
// set-cursor event goes no further.
bool CAttendanceShiftCycleTableListItem::OnRowEvent(void* event) {
  const auto* e = static_cast<TEventUI*>(event);
  return !(e && e->Type == UIEVENT_SETCURSOR);
}

int CAttendanceShiftCycleTableListItem::GetIndex() const {
  return m_pId ? static_cast<int>(m_pId->GetTag()) : -1;
}

void CAttendanceShiftCycleTableListItem::SetIndexAndText(int index, const CString& label) {
  if (m_pText) m_pText->SetText(label);
  if (m_pId) {
    m_pId->SetText(FormatWString(L"%d", index).c_str());
    m_pId->SetTag(static_cast<UINT_PTR>(index));
  }
}

CString CAttendanceShiftCycleTableListItem::GetText() const { return m_pText ? CString(m_pText->GetText()) : CString(); }

// Gives null while the row is in no list, and at either end of the list. The step counts list
// positions, not the row numbers that GetIndex returns.
CAttendanceShiftCycleTableListItem* CAttendanceShiftCycleTableListItem::GetNeighbour(int step) const {
  CListContainerElementUI* row = GetRow();
  CControlUI* parent = row ? row->GetParent() : nullptr;
  auto* list = parent ? static_cast<CListUI*>(parent->GetInterface(L"List")) : nullptr;
  if (!list) return nullptr;
  const int index = list->GetItemIndex(row);
  if (index < 0) return nullptr;
  return dynamic_cast<CAttendanceShiftCycleTableListItem*>(CListItemBase::FromLiveTag(list->GetItemAt(index + step)));
}

CAttendanceShiftCycleTableListItem* CAttendanceShiftCycleTableListItem::GetPrevRow() const { return GetNeighbour(-1); }

CAttendanceShiftCycleTableListItem* CAttendanceShiftCycleTableListItem::GetNextRow() const { return GetNeighbour(1); }

bool CAttendanceShiftCycleTableListItem::HasPeriod(int timeTableId) const {
  return std::any_of(m_periods.begin(), m_periods.end(), [&](const CyclePeriod& p) { return p.ID == timeTableId; });
}

bool CAttendanceShiftCycleTableListItem::HasPeriodCrossingMidnight() const {
  return std::any_of(m_periods.begin(), m_periods.end(),
                     [](const CyclePeriod& p) { return p.WorkRange.CrossesMidnight(); });
}

std::vector<int> CAttendanceShiftCycleTableListItem::GetPeriodIDs() const {
  std::vector<int> ids;
  for (const CyclePeriod& p : m_periods) ids.push_back(p.ID);
  return ids;
}

bool CAttendanceShiftCycleTableListItem::AddPeriod(const TimeTableInfo& info) {
  COleDateTime workStart;
  COleDateTime workEnd;
  const bool workTimesValid = GetPeriodWorkTimes(info, &workStart, &workEnd);
  if (HasPeriod(info.ID) || !workTimesValid) return false;

  CyclePeriod period;
  period.ID = info.ID;
  period.WorkRange = CDateTimeRange(workStart, workEnd);
  period.CheckRange = info.Type == kFlexibleFree ? period.WorkRange
                                                 : CDateTimeRange(StringToDateTime(info.ValidCheckTimeStart),
                                                                  StringToDateTime(info.ValidCheckTimeEnd));

  // The day before: its periods seen from this day lie one day earlier.
  if (CAttendanceShiftCycleTableListItem* prev = GetPrevRow()) {
    // Moves the new window into the previous row's time frame. A window of 07:00 to 10:00 becomes
    // 07:00 to 10:00 of the next day there, and so meets a window that runs from 20:00 to 08:00.
    const CDateTimeRange seenFromPrev = ShiftedOneDay(period.CheckRange);
    if (std::erase_if(prev->m_periods,
                      [&](const CyclePeriod& p) { return IsRangeOverlap(seenFromPrev, p.CheckRange); }) > 0) {
      prev->RepaintHours();
    }
  }
  CAttendanceShiftCycleTableListItem* next = GetNextRow();
  // The other direction: the next row's windows are moved one day on. Its 06:00 to 09:00 then
  // meets a new window here that runs from 22:00 to 07:00.
  if (next && std::erase_if(next->m_periods, [&](const CyclePeriod& p) {
        return IsRangeOverlap(ShiftedOneDay(p.CheckRange), period.CheckRange);
      }) > 0) {
    next->RepaintHours();
  }
  bool removedOverMidnight = false;
  std::erase_if(m_periods, [&](const CyclePeriod& p) {
    if (!IsRangeOverlap(p.CheckRange, period.CheckRange)) return false;
    removedOverMidnight = removedOverMidnight || p.CheckRange.CrossesMidnight();
    return true;
  });
  // The erased period may have left its tail lit in the next row. The RepaintHours below reaches
  // that row only when a period still held here ends at or after midnight, so it is repainted
  // here.
  if (removedOverMidnight && next) next->RepaintHours();

  m_periods.push_back(period);
  RepaintHours();
  return true;
}

void CAttendanceShiftCycleTableListItem::ClearPeriods() {
  if (m_periods.empty()) return;
  m_periods.clear();
  RepaintHours();
  // With no periods left, RepaintHours no longer passes on to the next row, so any tail lit there
  // has to be cleared by this call.
  if (CAttendanceShiftCycleTableListItem* next = GetNextRow()) next->RepaintHours();
}

void CAttendanceShiftCycleTableListItem::RepaintHours() {
  for (CLedUI* cell : m_pHours) {
    if (cell) cell->TurnOff(0, 60);
  }
  const COleDateTime midnight = NextMidnight();
  if (const CAttendanceShiftCycleTableListItem* prev = GetPrevRow()) {
    for (const CyclePeriod& p : prev->m_periods) {
      // A previous period from 22:00 to 06:00 ends at 06:00 on the day after its own; less one
      // day, that lights 00:00 to 06:00 here.
      if (p.WorkRange.GetEnd() >= midnight) LightHours(COleDateTime(), p.WorkRange.GetEnd() - kOneDay);
    }
  }
  for (const CyclePeriod& p : m_periods) {
    // The part after midnight shows at the start of the next row.
    if (p.WorkRange.GetEnd() >= midnight) {
      // The calls only run forward, from a row to the one after it, so they end at the last row at
      // the latest.
      if (CAttendanceShiftCycleTableListItem* next = GetNextRow()) next->RepaintHours();
    }
    LightHours(p.WorkRange.GetStart(), p.WorkRange.GetEnd());
  }
}

void CAttendanceShiftCycleTableListItem::LightHours(const COleDateTime& start, const COleDateTime& end) {
  COleDateTime last = end;
  if (last >= NextMidnight()) last.SetTime(23, 59, 59);  // cut at this row's midnight
  if (!IsDateTimeValid(start) || !IsDateTimeValid(last)) return;
  const int firstHour = start.GetHour();
  const int lastHour = last.GetHour();
  for (int hour = firstHour; hour <= lastHour && hour < kHoursPerDay; ++hour) {
    // Only the first and last hour are lit in part. For 08:30 to 17:15, hour 8 gets minute 30 for
    // 30 minutes, hours 9 to 16 get all 60, and hour 17 gets the first 15.
    const int firstMinute = hour == firstHour ? start.GetMinute() : 0;
    const int endMinute = hour == lastHour ? last.GetMinute() : 60;
    if (CLedUI* cell = m_pHours[hour]) cell->TurnOn(firstMinute, endMinute - firstMinute);
  }
}
