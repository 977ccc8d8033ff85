#pragma once
// COleDateTime, COleDateTimeSpan and SYSTEMTIME: the MFC date-time values
// the program's code is written with.
//
// A COleDateTime is a day count since 1899-12-30 00:00:00 held as a double
// plus a status. The whole part is the day (negative before the epoch), the
// fraction is the time of day; before the epoch the fraction is still added
// forwards in time, so -1.25 is 1899-12-29 06:00. Values are broken down and
// compared after rounding to whole milliseconds, so a time computed as
// 08:00 minus a rounding error still reads and compares as 08:00:00.
// Valid dates run from 100-01-01 to 9999-12-31 23:59:59.999.
#include <cstdint>
#include <ctime>

#include "platform/mfc/CString.h"
#include "platform/win/Types.h"

using LCID = DWORD;
#ifndef LOCALE_USER_DEFAULT
#define LOCALE_USER_DEFAULT 0x0400
#endif
#ifndef LANG_USER_DEFAULT
#define LANG_USER_DEFAULT 0x0400
#endif
// Flags of ParseDateTime and Format(DWORD): keep only the time of day, or
// only the date.
#ifndef VAR_TIMEVALUEONLY
#define VAR_TIMEVALUEONLY 0x00000001
#endif
#ifndef VAR_DATEVALUEONLY
#define VAR_DATEVALUEONLY 0x00000002
#endif

using DATE = double;

// Proleptic Gregorian calendar arithmetic, independent of the time zone.
namespace orvo::calendar {

inline bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// 0 for a month outside 1-12.
inline int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A civil date and time of day.
struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Division rounding toward minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date. Months outside 1-12 and days outside the
// month roll over into the neighbouring months and years.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// Seconds since 1970-01-01 00:00:00 counting every day as 86,400 seconds;
// fields out of range roll over.
int64_t SecondsFromCivil(const CivilTime& t);
CivilTime CivilFromSeconds(int64_t seconds);
// 0 = Sunday .. 6 = Saturday.
int WeekdayFromDays(int64_t days);
// The C library's broken-down form, daylight saving left open (-1).
tm ToTm(const CivilTime& t);

}  // namespace orvo::calendar

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// The current local date and time, to the millisecond.
void GetLocalTime(SYSTEMTIME* st);

class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;
  COleDateTimeSpan(double days) : m_span(days) {}  // NOLINT(google-explicit-constructor)
  COleDateTimeSpan(LONG days, int hours, int minutes, int seconds);

  void SetDateTimeSpan(LONG days, int hours, int minutes, int seconds);
  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeSpanStatus status) { m_status = status; }

  // Whole units, truncated toward zero after rounding to the millisecond.
  // The parts carry the span's sign (a span of -1 h 30 min gives -1, -30).
  double GetTotalDays() const;
  double GetTotalHours() const;
  double GetTotalMinutes() const;
  double GetTotalSeconds() const;
  LONG GetDays() const;
  LONG GetHours() const;
  LONG GetMinutes() const;
  LONG GetSeconds() const;

  operator double() const { return m_span; }  // NOLINT(google-explicit-constructor)

  COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
  COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;
  COleDateTimeSpan& operator+=(const COleDateTimeSpan& other) { return *this = *this + other; }
  COleDateTimeSpan& operator-=(const COleDateTimeSpan& other) { return *this = *this - other; }
  COleDateTimeSpan operator-() const;

  // Equal when both have the same status and, when valid, the same length;
  // the orderings hold only between two valid spans.
  bool operator==(const COleDateTimeSpan& other) const;
  bool operator!=(const COleDateTimeSpan& other) const { return !(*this == other); }
  bool operator<(const COleDateTimeSpan& other) const;
  bool operator>(const COleDateTimeSpan& other) const { return other < *this; }
  bool operator<=(const COleDateTimeSpan& other) const { return *this < other || *this == other; }
  bool operator>=(const COleDateTimeSpan& other) const { return *this > other || *this == other; }

  double m_span = 0.0;
  DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
 public:
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  // Day 0 (1899-12-30 00:00:00), valid.
  COleDateTime() = default;
  COleDateTime(DATE value) : m_dt(value) {}  // NOLINT(google-explicit-constructor)
  // Local time of a count of seconds since 1970-01-01 00:00:00 UTC.
  COleDateTime(time_t seconds);  // NOLINT(google-explicit-constructor)
  // Milliseconds are kept.
  COleDateTime(const SYSTEMTIME& st);  // NOLINT(google-explicit-constructor)
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  static COleDateTime GetCurrentTime();

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }

  // Each returns 0 on success; out-of-range fields (year 100-9999, month
  // 1-12, the month's days, hour 0-23, minute and second 0-59) make the
  // value invalid and return 1. SetDate leaves the time at 00:00:00,
  // SetTime puts the time on day 0.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  int SetDate(int year, int month, int day);
  int SetTime(int hour, int minute, int second);

  // The parts of a valid value; -1 (error) when the value is not valid.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday
  int GetDayOfYear() const;  // 1 = 1 January
  bool GetAsSystemTime(SYSTEMTIME& st) const;

  // Reads YYYY-MM-DD or YYYY/MM/DD (month and day of one or two digits),
  // optionally followed by a time H:MM or H:MM:SS, or a time alone, which
  // falls on day 0. Surrounding blanks are ignored. VAR_DATEVALUEONLY drops
  // the time, VAR_TIMEVALUEONLY the date. Any other text, or fields out of
  // range, leave the value invalid and return false. The locale is not used.
  bool ParseDateTime(const wchar_t* text, DWORD flags = 0, LCID lcid = LANG_USER_DEFAULT);

  // strftime-style formatting ("%Y-%m-%d %H:%M:%S"; "%#d" drops leading
  // zeros). A null value gives an empty text, an invalid one
  // "Invalid DateTime".
  CString Format(const wchar_t* format) const;
  // The value in the form ParseDateTime reads: "%Y-%m-%d %H:%M:%S", the date
  // alone when the time is 00:00:00 and the time alone on day 0 (or with
  // VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY). The locale is not used.
  CString Format(DWORD flags = 0, LCID lcid = LANG_USER_DEFAULT) const;

  operator DATE() const { return m_dt; }  // NOLINT(google-explicit-constructor)

  // Arithmetic in days; a null operand gives null, an invalid one invalid,
  // and a result outside the valid dates is invalid.
  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
  COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  // Equal when both have the same status and, when valid, the same instant
  // (two null values are equal, two invalid ones are not). Less and greater
  // are false unless both values are valid.
  bool operator==(const COleDateTime& other) const;
  bool operator!=(const COleDateTime& other) const { return !(*this == other); }
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const;
  bool operator<=(const COleDateTime& other) const { return *this < other || *this == other; }
  bool operator>=(const COleDateTime& other) const { return *this > other || *this == other; }

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};
