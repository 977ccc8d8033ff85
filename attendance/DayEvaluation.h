#pragma once
// The evaluation of one person-day: from a plan row, its period and schedule
// type, the day's holiday state, first and last punch, leaves and re-checks
// to the row's check-in and check-out, durations and status.
//
// The core (EvaluateDayInputs) is pure: it takes the inputs as values. A
// source (IDaySource) supplies them for the windows the period opens; the
// store's own per-row reads and the readers' bulk loads are the two sources,
// and both feed the same core. Translation of leave type names is passed in.
#include <functional>
#include <vector>

#include "data/attendance/AttendanceStatistics.h"
#include "data/attendance/TimeTable.h"
#include "platform/mfc/CString.h"

namespace orvo::attendance {

// A leave as the evaluation reads it: its stored times ("%Y-%m-%d %H:%M")
// and the name of its type.
struct LeaveSpan {
  CString StartTime;
  CString EndTime;
  CString TypeName;
};

// What the evaluation reads for one person-day.
struct DayInputs {
  bool holiday = false;
  CString firstPunch;  // "%Y-%m-%d %H:%M:%S" or empty
  CString lastPunch;
  std::vector<LeaveSpan> leaves;  // those overlapping the leave window, by start
  CString reCheckIn;              // the earliest re-check-in of the window, "%Y-%m-%d %H:%M", or empty
  CString reCheckOut;             // the latest re-check-out
};

// Where the inputs of a day are looked for, as the texts the queries bind:
// the punch window (the period's check window; the 24 hours from the check
// time for a flexible free period) and the window of leaves and re-checks
// (the work period; widened by the allowed minutes for a flexible timed
// period; the punch window for a flexible free one).
struct DayWindows {
  CString punchFrom;
  CString punchTo;
  CString leaveFrom;
  CString leaveTo;
};
DayWindows WindowsOfDay(const CString& date, const TimeTableInfo& timetable);

// A punch lies in the window from `from` to `to` ("%Y-%m-%d %H:%M") when it
// is at or after the window's first minute and before its last minute: the
// bounds of that test as "%Y-%m-%d %H:%M:%S" texts (from + ":00", and the
// second before `to`). Texts of another form are passed as they are.
struct PunchBounds {
  CString first;
  CString last;
};
PunchBounds PunchBoundsOf(const CString& from, const CString& to);

// The reads of the evaluation.
class IDaySource {
 public:
  virtual ~IDaySource() = default;
  virtual bool IsHoliday(const CString& date) = 0;
  // The first / last punch of the person at an attendance point within the
  // bounds (both included, compared as texts).
  virtual CString FirstPunch(const CString& perId, const PunchBounds& bounds) = 0;
  virtual CString LastPunch(const CString& perId, const PunchBounds& bounds) = 0;
  // The person's leaves of an existing type with from < EndTime and
  // to > StartTime, by StartTime then ID.
  virtual void Leaves(const CString& perId, const CString& from, const CString& to, std::vector<LeaveSpan>* out) = 0;
  // The earliest CheckIn / latest CheckOut from `from` to `to` (both
  // included, as texts), or the empty text.
  virtual CString FirstReCheckIn(const CString& perId, const CString& from, const CString& to) = 0;
  virtual CString LastReCheckOut(const CString& perId, const CString& from, const CString& to) = 0;
};

using TranslateText = std::function<CString(const CString&)>;
// The user-interface translation of the loaded language.
CString TranslateUiText(const CString& english);

// The moment a person-day is judged as of ("asOf"): a local time
// "%Y-%m-%d %H:%M:%S", or the empty text for a moment after every day.
// Today is the date of that moment. A day is over once its punch window
// (the check window; the 24 hours from the check time of a flexible free
// period) has closed: no punch can count for it any more. Before that:
//  - a day after today, or one whose punch window has not opened yet, has
//    not begun: it gets no result (Status kDailyInProgress alone, empty
//    texts) and nothing of it is read;
//  - a day whose window is open (today's, or a night period's of yesterday)
//    is under way: it is evaluated from what is recorded so far, but its
//    absence and early leave are not known yet: both texts stay empty and
//    their bits unset, and Status has kDailyInProgress added.
// Holidays and days without a period are known in advance and keep their
// values (16, 32) whenever they lie.
CString CurrentMoment();
// Whether a day whose punches count from `bounds.first` to `bounds.last`
// has not begun / is over as of the moment.
bool DayNotBegun(const CString& date, const PunchBounds& bounds, const CString& asOf);
bool DayOver(const PunchBounds& bounds, const CString& asOf);

// Completes the row (its PerID, AttendanceDate and TimeTableID set) from the
// inputs, as of the moment `asOf`. A holiday of a regular schedule gives
// Status 16 and a row without a period Status 32, each with empty results.
void EvaluateDayInputs(DailyStatisticsInfo& row, const TimeTableInfo& timetable, int scheduleType,
                       const DayInputs& inputs, const TranslateText& translate, const CString& asOf);
// The same, reading the inputs from the source in the order the evaluation
// needs them (a holiday, a day without a period or a day not begun reads
// nothing more).
void EvaluateDay(DailyStatisticsInfo& row, const TimeTableInfo& timetable, int scheduleType, IDaySource& source,
                 const TranslateText& translate, const CString& asOf);

// The whole evaluation of a day that is neither a holiday nor without a
// period, by the period's type (as of a moment after every day).
void EvaluatePeriod(DailyStatisticsInfo& row, const TimeTableInfo& timetable, IDaySource& source,
                    const TranslateText& translate);

// The leave type names of the day, each once, in the order of the
// untranslated names, translated and joined with the separator.
CString JoinTypeNames(const std::vector<CString>& names, const CString& separator, const TranslateText& translate);

}  // namespace orvo::attendance
