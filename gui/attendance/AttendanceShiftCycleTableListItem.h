#pragma once
// One row of the shift page's cycle table: one day of a shift's cycle with
// its number, its day label, a timeline of 24 hour cells and the periods
// placed on that day. A period placed on a row replaces the periods whose
// valid-check windows collide with its own on the same day or, across
// midnight, on the day before or after; the hours the periods cover are lit,
// the part after midnight at the start of the next row.
//
// Times of day fall on the zero date of COleDateTime, which stands for the
// row's day; the row's next midnight is the zero date plus one day.
#include <vector>

#include "core/util/DateTimeUtil.h"
#include "data/attendance/TimeTable.h"
#include "gui/shell/framework/BaseView.h"

inline constexpr wchar_t kCycleTableRowLayout[] = L"AttendanceShiftCycleTableListItem.xml";
inline constexpr int kHoursPerDay = 24;

// One period placed on a row.
struct CyclePeriod {
  int ID = 0;                // the timetable's ID
  CDateTimeRange WorkRange;  // an end before its start lies on the next day
  CDateTimeRange CheckRange;
};

// The work start and end of a period on the row's day, from its texts:
// StartWorkTime and EndWorkTime, or for a flexible free period (Type 1) its
// ValidCheckTime and 23 hours 59 minutes later. False when either does not
// parse.
bool GetPeriodWorkTimes(const TimeTableInfo& info, COleDateTime* start, COleDateTime* end);

class CAttendanceShiftCycleTableListItem : public CListItemBase {
 public:
  // Builds the row and shows its number and day label.
  CAttendanceShiftCycleTableListItem(int index, const CString& label, CPaintManagerUI* manager);
  ~CAttendanceShiftCycleTableListItem() override;

  CListContainerElementUI* GetControl() const { return GetRow(); }
  // The row number (the INDEXID of its day); -1 without the number label.
  int GetIndex() const;
  void SetIndexAndText(int index, const CString& label);
  CString GetText() const;

  // Places a period on this day (see above); false when the row already
  // holds it or its work times do not parse.
  bool AddPeriod(const TimeTableInfo& info);
  // Removes every period and repaints this row and the next.
  void ClearPeriods();
  std::vector<int> GetPeriodIDs() const;
  bool HasPeriod(int timeTableId) const;
  // Whether the work range of one of the periods crosses midnight.
  bool HasPeriodCrossingMidnight() const;
  const std::vector<CyclePeriod>& GetPeriods() const { return m_periods; }

  CAttendanceShiftCycleTableListItem* GetPrevRow() const;
  CAttendanceShiftCycleTableListItem* GetNextRow() const;

  // Switches every hour cell off and lights the hours of this row's periods
  // and of the previous row's periods that run past midnight.
  void RepaintHours();
  // Lights the cells from start to end (an end at or after the next
  // midnight is cut at 23:59:59 of this row).
  void LightHours(const COleDateTime& start, const COleDateTime& end);
  // The hour cell of hour 0..23 (null when missing).
  CLedUI* GetHourCell(int hour) const { return hour >= 0 && hour < kHoursPerDay ? m_pHours[hour] : nullptr; }

 private:
  // The row next to this one in the owning list (step -1 or +1).
  CAttendanceShiftCycleTableListItem* GetNeighbour(int step) const;
  static bool OnRowEvent(void* event);

  CLabelUI* m_pId = nullptr;
  CLabelUI* m_pText = nullptr;
  CLedUI* m_pHours[kHoursPerDay] = {};
  std::vector<CyclePeriod> m_periods;
};
