#pragma once
// Date and time helpers of the attendance code. Two families:
//  - OLE date-time values (COleDateTime) and the range class CDateTimeRange;
//  - date-time texts of the fixed forms YYYY-MM-DD (10 characters),
//    YYYY-MM-DD HH:MM (16) and YYYY-MM-DD HH:MM:SS (19), and seconds since
//    1970-01-01 00:00:00 UTC as 64-bit counts.
//
// Text fields are read by position whatever the separators (year 0-3,
// month 5-6, day 8-9, hour 11-12, minute 14-15, second 17-18), each through
// WStringToInt, so a non-numeric field counts as 0.
//
// Instants (DateTimeStringToTime, DateAndTimeToTime and what is built on
// them: GetMinutesBetween, IsTimeInRange, the one-second seam of
// SortMergeTimeRanges) are the real moment of the local wall-clock time, so
// their differences are elapsed seconds also across a daylight-saving
// change. Calendar steps (GetDaysBetween, GetWeeksBetween, GetDayOfWeek,
// GetPrevDay, GetNextDay) work on the civil calendar and do not depend on
// the time zone: the day after 2024-03-10 23:30 is 2024-03-11 23:30 wherever
// the clocks changed in between.
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/mfc/CString.h"
#include "platform/mfc/OleDateTime.h"

// A closed range of OLE date-times, start then end.
class CDateTimeRange {
 public:
  // Both ends at day 0, valid: a valid range of zero length.
  CDateTimeRange() = default;
  CDateTimeRange(const COleDateTime& start, const COleDateTime& end);

  void Clear();
  // Stores both ends. When start is later than end the end moves one day
  // later (a range over midnight) and the result is true, else false.
  bool SetRange(const COleDateTime& start, const COleDateTime& end);
  COleDateTime GetStart() const { return m_start; }
  COleDateTime GetEnd() const { return m_end; }
  // Both ends valid and start not later than end.
  bool IsValid() const;
  // Valid, and the range lasts a day or more or its end's time of day is
  // earlier than its start's.
  bool CrossesMidnight() const;

 private:
  COleDateTime m_start;
  COleDateTime m_end;
};

// Both valid and each one's end not earlier than the other's start (touching
// ends overlap).
bool IsRangeOverlap(CDateTimeRange first, CDateTimeRange second);
// False when the ranges do not overlap; else true, and *out (when given) is
// set to the later start and the earlier end.
bool GetRangeIntersection(CDateTimeRange first, CDateTimeRange second, CDateTimeRange* out = nullptr);
// The parts of range covered by no cut. Cuts are closed: the pieces left
// end one second before a cut and start one second after one.
std::vector<CDateTimeRange> SubtractDateTimeRanges(CDateTimeRange range, std::vector<CDateTimeRange> cuts);

// Days of a month 1-12 (February by leap year); 0 for another month number.
int GetDaysInMonth(int year, int month);
bool IsLeapYear(int year);
bool IsDateTimeValid(const COleDateTime& value);
void SetDateTimeValid(COleDateTime& value, bool valid);
// The text parsed as a date-time (a time alone falls on day 0); invalid
// when the text is no date-time.
COleDateTime StringToDateTime(const CString& text);
// Ordering and equality of SYSTEMTIME keys (milliseconds count, the day of
// the week does not).
bool SystemTimeLess(const SYSTEMTIME& a, const SYSTEMTIME& b);
bool IsSameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b);

// Seconds of a local date-time text: 10 characters are a date at 00:00:00,
// 16 add hour and minute, 19 or more add the second (characters after the
// 19th are ignored); any other length gives 0. Out-of-range fields roll
// over (day 32 is in the next month). -1 when the time cannot be converted.
time_t DateTimeStringToTime(const CString& text);
// Civil seconds (the days since 1970-01-01 times 86,400 plus the time of
// day, without a time zone; see orvo::calendar::SecondsFromCivil) of a text
// read by the rules of DateTimeStringToTime; false for a text of no accepted
// length.
bool DateTimeTextToCivilSeconds(const CString& text, int64_t* civilSeconds);
// The real instant of a local wall-clock time given as civil seconds, as
// DateTimeStringToTime gives it for the same text; -1 when it cannot be
// converted.
time_t CivilSecondsToTime(int64_t civilSeconds);
// The text of civil seconds as "%Y-%m-%d" (length 10), "%Y-%m-%d %H:%M"
// (16) or "%Y-%m-%d %H:%M:%S" (19).
CString CivilSecondsToText(int64_t civilSeconds, int length);
// Seconds of a date of exactly 10 characters and a time HH:MM or HH:MM:SS
// (the second only read from a time of exactly 8 characters); 0 when a
// length does not fit.
time_t DateAndTimeToTime(const CString& date, const CString& time);

// The smaller / larger of two values where 0 means none.
int64_t MinNonZero(int64_t a, int64_t b);
int64_t MaxNonZero(int64_t a, int64_t b);
int64_t MaxNonZero3(int64_t a, int64_t b, int64_t c);

// "HH:MM" of whole hours (more than two digits when needed) and the
// remaining whole minutes; "00:00" for a negative count.
CString SecondsToHHMM(int64_t seconds);
// Seconds of a 5-character "HH:MM" text; 0 for any other length.
int64_t HHMMToSeconds(const CString& text);

// Calendar days from the earlier date to the later plus 1 (both days
// counted; a time of day is not counted): 1 for the same day, 0 for the day
// before.
int GetDaysBetween(const CString& later, const CString& earlier);
// Monday-to-Sunday weeks from the earlier date's week to the later date's,
// both counted: 1 for the same week, 0 for the week before.
int GetWeeksBetween(const CString& later, const CString& earlier);
// Months from the earlier YYYY-MM to the later, both counted.
int GetMonthsBetween(const CString& later, const CString& earlier);
// Elapsed whole minutes between two date-times taken to the minute; -1 when
// either text is shorter than 16 characters.
int64_t GetMinutesBetween(const CString& later, const CString& earlier);
// Monday 1 .. Sunday 7 of the text's date; -1 when the text holds no date.
int GetDayOfWeek(const CString& date);
// The text one calendar day earlier / later, in the form of the input
// (19 or 16 characters, else a date); empty when the text holds no date.
CString GetPrevDay(const CString& text);
CString GetNextDay(const CString& text);
// start <= time <= end, in seconds.
bool IsTimeInRange(const CString& time, const CString& start, const CString& end);
// The four texts are parsed as OLE date-times. False when a text is no
// date-time, a range is reversed or the ranges do not overlap; else true,
// and the later start and the earlier end are written as
// "%Y-%m-%d %H:%M:%S" to the texts given.
bool GetTextRangeIntersection(const CString& start1, const CString& end1, const CString& start2, const CString& end2,
                              CString* outStart = nullptr, CString* outEnd = nullptr);
// [a, b] and [c, d] with both bounds included: false when either is
// reversed or they do not meet; else true with low = max(a, c) and
// high = min(b, d).
bool GetIntervalIntersection(int64_t a, int64_t b, int64_t c, int64_t d, int64_t* low = nullptr,
                             int64_t* high = nullptr);
// Seconds of the 24 hours from dayStart covered by the union of the
// (start, end) intervals, counted in whole minutes; an interval is counted
// only when neither end lies before dayStart.
int64_t GetCoveredSecondsOfDay(const std::vector<std::pair<CString, CString>>& intervals, const CString& dayStart);
// Sorts (start, end) pairs by start text and merges those that overlap or
// are at most one second apart.
void SortMergeTimeRanges(std::vector<std::pair<CString, CString>>& ranges);
