/*
 * Converts between civil date fields, the day-count doubles of dates and spans, and whole
 * milliseconds, and does the parsing, formatting, arithmetic and comparison on top of them. Fields
 * go in through SetFields, which checks them, counts seconds and lets MsToOle build the double.
 * They come out through Breakdown, which runs the same path backwards for the getters and Format.
 * Sums, differences and comparisons go through OleToMs or SpanToMs first, because the raw double
 * is not linear before day 0 and carries rounding noise. The status is tested beside the number
 * throughout, as a null or invalid value still holds one.
 */
#include "platform/mfc/OleDateTime.h"

#include <cmath>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace orvo::calendar {

// Works in 400-year eras of 146,097 days, with years that start on 1 March. The constant 719468 is
// the distance from 0000-03-01 to 1970-01-01: for that date era is 4, yoe 369 and doy 306, which
// add up to 719468 and give 0.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Fold the month into 1-12 first; the day then simply counts on.
  const int64_t m0 = month - 1;
  // The negative branch rounds down, so month 0 becomes December of the year before (m0 = -1,
  // shift -1, month 12). Plain division would give a shift of 0 and leave the month at 0.
  const int64_t yearShift = m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12);
  year += yearShift;
  month = m0 - yearShift * 12 + 1;
  // Count from 1 March so that the leap day ends the year.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days from 1 March to the first of the month: 0 for March, 31 for April, 306 for January. The
  // day of the month is added only in the return line, which is what lets an out-of-range day roll
  // over.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

int64_t SecondsFromCivil(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second;
}

// The inverse of DaysFromCivil plus the time of day. Rounding the day down keeps secondOfDay in
// 0-86399 before 1970 too: -1 second is day -1, second 86399, so 1969-12-31 23:59:59.
CivilTime CivilFromSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, 86400);
  int64_t secondOfDay = seconds - days * 86400;
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give a year 400 that the
  // era does not have.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(secondOfDay / 3600);
  secondOfDay %= 3600;
  t.minute = static_cast<int>(secondOfDay / 60);
  t.second = static_cast<int>(secondOfDay % 60);
  return t;
}

// Leaves tm_wday and tm_yday at 0; a caller that prints weekdays or days of the year has to fill
// them in, as Format does.
tm ToTm(const CivilTime& t) {
  tm out{};
  out.tm_year = t.year - 1900;
  out.tm_mon = t.month - 1;
  out.tm_mday = t.day;
  out.tm_hour = t.hour;
  out.tm_min = t.minute;
  out.tm_sec = t.second;
  out.tm_isdst = -1;
  return out;
}

int WeekdayFromDays(int64_t days) {
  // 1970-01-01 was a Thursday.
  const int64_t w = (days + 4) % 7;
  // The remainder is negative for days before 1969-12-28: day -5 gives -1, which becomes 6,
  // Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace orvo::calendar

namespace {

using orvo::calendar::CivilTime;
using orvo::calendar::FloorDiv;

constexpr int64_t kMsPerDay = 86400000;
// Day 0 of the OLE count, 1899-12-30, in days since 1970-01-01.
constexpr int64_t kOleEpochDays = -25569;
// The first and last valid days: 0100-01-01 and 9999-12-31.
constexpr int64_t kMinOleDay = -657434;
constexpr int64_t kMaxOleDay = 2958465;
// Keeps the millisecond arithmetic inside 64 bits for absurd inputs.
constexpr double kDayLimit = 1e11;

// NaN becomes the upper limit, far beyond kMaxOleDay, so a NaN date fails InValidRange instead of
// reaching llround. At the limit the product is 8.64e18 ms, still below the int64_t maximum of
// about 9.22e18.
double ClampDays(double days) {
  if (std::isnan(days)) return kDayLimit;
  if (days > kDayLimit) return kDayLimit;
  if (days < -kDayLimit) return -kDayLimit;
  return days;
}

// A span of days as whole milliseconds, rounded to the nearest.
int64_t SpanToMs(double days) { return std::llround(ClampDays(days) * kMsPerDay); }

// An OLE value as milliseconds since 1899-12-30 00:00:00 on a straight time
// line. Before the epoch the day counts backwards while the fraction still
// counts forwards: -1.25 is day -1 plus 6 hours.
int64_t OleToMs(double dt) {
  dt = ClampDays(dt);
  const double whole = std::trunc(dt);
  const double fraction = std::fabs(dt - whole);
  // For -1.25 this is -86400000 + 21600000 = -64800000. A fraction that rounds up to a full
  // 86400000 ms simply carries into the next day. -0.25 and 0.25 both give 21600000, the same
  // moment on day 0.
  return static_cast<int64_t>(whole) * kMsPerDay + std::llround(fraction * kMsPerDay);
}

// Undoes OleToMs: -64800000 floors to day -1 with 21600000 ms left, and the fraction 0.25 is
// subtracted to give -1.25. Adding it would give -0.75, which reads as 18:00 on day 0.
double MsToOle(int64_t ms) {
  const int64_t day = FloorDiv(ms, kMsPerDay);
  const double fraction = static_cast<double>(ms - day * kMsPerDay) / kMsPerDay;
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// The upper end is exclusive, so the last millisecond of 9999-12-31 is still inside.
bool InValidRange(int64_t ms) { return ms >= kMinOleDay * kMsPerDay && ms < (kMaxOleDay + 1) * kMsPerDay; }

// Derives from CivilTime so that CivilFromSeconds can fill the base part and ToTm can take the
// whole object.
struct DateParts : CivilTime {
  int millisecond = 0;
  int dayOfWeek = 0;  // 0 = Sunday
  int dayOfYear = 0;  // 1 = 1 January
};

// Returns false without touching parts when the status is not valid or the number lies outside the
// valid dates. The range test comes before the conversion, so the year is known to fit its int
// and, later, a WORD.
bool Breakdown(const COleDateTime& value, DateParts& parts) {
  if (value.m_status != COleDateTime::valid) return false;
  const int64_t ms = OleToMs(value.m_dt);
  if (!InValidRange(ms)) return false;
  const int64_t seconds = FloorDiv(ms, 1000) + kOleEpochDays * 86400;
  static_cast<CivilTime&>(parts) = orvo::calendar::CivilFromSeconds(seconds);
  // FloorDiv rather than % keeps this in 0-999 for moments before day 0.
  parts.millisecond = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
  const int64_t days = FloorDiv(seconds, 86400);
  parts.dayOfWeek = orvo::calendar::WeekdayFromDays(days);
  parts.dayOfYear = static_cast<int>(days - orvo::calendar::DaysFromCivil(parts.year, 1, 1) + 1);
  return true;
}

bool FieldsValid(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= orvo::calendar::DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999;
}

// Sets value from fields; 0 on success, 1 (value invalid) otherwise.
int SetFields(COleDateTime& value, int year, int month, int day, int hour, int minute, int second,
              int millisecond) {
  // The check has to come first: SecondsFromCivil rolls fields over, so 29 February 2023 would
  // quietly become 1 March. On failure the previous value is lost and m_dt is 0.
  if (!FieldsValid(year, month, day, hour, minute, second, millisecond)) {
    value.m_dt = 0.0;
    value.m_status = COleDateTime::invalid;
    return 1;
  }
  const CivilTime civil{year, month, day, hour, minute, second};
  // kOleEpochDays is negative, so subtracting it moves the count from 1970 to the earlier OLE day
  // 0.
  const int64_t seconds = orvo::calendar::SecondsFromCivil(civil) - kOleEpochDays * 86400;
  value.m_dt = MsToOle(seconds * 1000 + millisecond);
  value.m_status = COleDateTime::valid;
  return 0;
}

// Equality of two status-carrying values: same status, and when valid the
// same rounded amount; two null values are equal, two invalid ones are not.
template <typename Status>
bool StatusEqual(Status a, Status b, Status validStatus, Status nullStatus, int64_t msA, int64_t msB) {
  if (a != b) return false;
  if (a == validStatus) return msA == msB;
  return a == nullStatus;
}

// Fails on too few digits and also when another digit follows the maximum: "123" read with a
// maximum of 2 stops at the 3 and returns false. The pointer stays advanced after a failure, so
// callers give up rather than retry.
bool ReadDigits(const wchar_t*& p, int minDigits, int maxDigits, int& value) {
  int n = 0;
  value = 0;
  while (n < maxDigits && *p >= L'0' && *p <= L'9') {
    value = value * 10 + (*p - L'0');
    ++p;
    ++n;
  }
  return n >= minDigits && !(*p >= L'0' && *p <= L'9');
}

// Checks shape only. "25:00" passes here and is refused later by the range check in SetFields.
// Text after the time is left for the caller to judge.
bool ReadTime(const wchar_t*& p, int& hour, int& minute, int& second) {
  if (!ReadDigits(p, 1, 2, hour) || *p != L':') return false;
  ++p;
  if (!ReadDigits(p, 1, 2, minute)) return false;
  second = 0;
  if (*p == L':') {
    ++p;
    if (!ReadDigits(p, 1, 2, second)) return false;
  }
  return true;
}

void SkipBlanks(const wchar_t*& p) {
  while (*p && std::iswspace(*p)) ++p;
}

// The Windows "#" flag (no leading zeros) in glibc's spelling ("-"); for
// conversions without padding it has no meaning and is dropped.
std::wstring TranslateTimeFormat(const wchar_t* format) {
  std::wstring out;
  for (const wchar_t* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != L'%' || !p[1]) continue;
    // Stepping over the character after % keeps pairs together, so in "%%#d" the second % does not
    // start a new conversion and "#d" stays literal.
    ++p;
    if (*p == L'#') {
      // "%#d" becomes "%-d", while "%#x" becomes "%x". The test of p[1] is needed because wcschr
      // also finds the terminating zero.
      if (p[1] && std::wcschr(L"dHIjmMSUwWyY", p[1])) out.push_back(L'-');
      ++p;
      // A format that ends in "%#" has reached its terminator here; going on would let the loop
      // step past it.
      if (!*p) break;
    }
    out.push_back(*p);
  }
  return out;
}

const wchar_t kInvalidText[] = L"Invalid DateTime";

}  // namespace

// ---------------------------------------------------------------- SYSTEMTIME

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  timespec now{};
  // Seconds and milliseconds come from one clock reading, so they belong together.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  st->wYear = static_cast<WORD>(local.tm_year + 1900);
  st->wMonth = static_cast<WORD>(local.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  st->wDay = static_cast<WORD>(local.tm_mday);
  st->wHour = static_cast<WORD>(local.tm_hour);
  st->wMinute = static_cast<WORD>(local.tm_min);
  // A tm may carry second 60 for a leap second, which the 0-59 fields used here do not allow.
  st->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  st->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

// ---------------------------------------------------------- COleDateTimeSpan

COleDateTimeSpan::COleDateTimeSpan(LONG days, int hours, int minutes, int seconds) {
  SetDateTimeSpan(days, hours, minutes, seconds);
}

// The parts are not range-checked and simply add up: 90 minutes is 0.0625 days. The status becomes
// valid whatever it was before.
void COleDateTimeSpan::SetDateTimeSpan(LONG days, int hours, int minutes, int seconds) {
  m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
  m_status = valid;
}

double COleDateTimeSpan::GetTotalDays() const { return static_cast<double>(SpanToMs(m_span) / kMsPerDay); }
double COleDateTimeSpan::GetTotalHours() const { return static_cast<double>(SpanToMs(m_span) / 3600000); }
double COleDateTimeSpan::GetTotalMinutes() const { return static_cast<double>(SpanToMs(m_span) / 60000); }
double COleDateTimeSpan::GetTotalSeconds() const { return static_cast<double>(SpanToMs(m_span) / 1000); }
LONG COleDateTimeSpan::GetDays() const { return static_cast<LONG>(SpanToMs(m_span) / kMsPerDay); }
// The hours beyond whole days: 1.5 days is 36 hours, and 36 % 24 leaves 12.
LONG COleDateTimeSpan::GetHours() const { return static_cast<LONG>(SpanToMs(m_span) / 3600000 % 24); }
LONG COleDateTimeSpan::GetMinutes() const { return static_cast<LONG>(SpanToMs(m_span) / 60000 % 60); }
LONG COleDateTimeSpan::GetSeconds() const { return static_cast<LONG>(SpanToMs(m_span) / 1000 % 60); }

// Null outranks invalid. The new span starts out valid, so only the other two outcomes are
// written.
COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
  COleDateTimeSpan result(m_span + other.m_span);
  if (m_status == null || other.m_status == null) {
    result.m_status = null;
  } else if (m_status != valid || other.m_status != valid) {
    result.m_status = invalid;
  }
  return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const { return *this + (-other); }

COleDateTimeSpan COleDateTimeSpan::operator-() const {
  COleDateTimeSpan result(-m_span);
  // The constructor sets valid, so the status must be copied; subtraction relies on this to see a
  // null or invalid right-hand span.
  result.m_status = m_status;
  return result;
}

bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const {
  // Comparing milliseconds hides floating-point noise: 0.1 + 0.2 days equals 0.3 days, as both
  // round to 25920000.
  return StatusEqual(m_status, other.m_status, valid, null, SpanToMs(m_span), SpanToMs(other.m_span));
}

bool COleDateTimeSpan::operator<(const COleDateTimeSpan& other) const {
  return m_status == valid && other.m_status == valid && SpanToMs(m_span) < SpanToMs(other.m_span);
}

// -------------------------------------------------------------- COleDateTime

COleDateTime::COleDateTime(time_t seconds) {
  tm local{};
  // localtime_r returns null when the year does not fit its field; m_dt then keeps its default of
  // 0.
  if (!localtime_r(&seconds, &local)) {
    m_status = invalid;
    return;
  }
  SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec > 59 ? 59 : local.tm_sec);
}

COleDateTime::COleDateTime(const SYSTEMTIME& st) {
  // The weekday in st is ignored, since Breakdown works it out from the date.
  SetFields(*this, st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

// Whole seconds only, unlike GetLocalTime, which also gives milliseconds.
COleDateTime COleDateTime::GetCurrentTime() { return COleDateTime(time(nullptr)); }

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  return SetFields(*this, year, month, day, hour, minute, second, 0);
}

int COleDateTime::SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }

int COleDateTime::SetTime(int hour, int minute, int second) {
  return SetDateTime(1899, 12, 30, hour, minute, second);
}

// This and the getters below each run a full Breakdown, so code that needs many parts does the
// work once with GetAsSystemTime.
int COleDateTime::GetYear() const {
  DateParts p;
  return Breakdown(*this, p) ? p.year : error;
}
int COleDateTime::GetMonth() const {
  DateParts p;
  return Breakdown(*this, p) ? p.month : error;
}
int COleDateTime::GetDay() const {
  DateParts p;
  return Breakdown(*this, p) ? p.day : error;
}
int COleDateTime::GetHour() const {
  DateParts p;
  return Breakdown(*this, p) ? p.hour : error;
}
int COleDateTime::GetMinute() const {
  DateParts p;
  return Breakdown(*this, p) ? p.minute : error;
}
int COleDateTime::GetSecond() const {
  DateParts p;
  return Breakdown(*this, p) ? p.second : error;
}
int COleDateTime::GetDayOfWeek() const {
  DateParts p;
  // Shifts the internal 0-6 to 1-7; GetAsSystemTime keeps 0-6.
  return Breakdown(*this, p) ? p.dayOfWeek + 1 : error;
}
int COleDateTime::GetDayOfYear() const {
  DateParts p;
  return Breakdown(*this, p) ? p.dayOfYear : error;
}

// st is left unchanged when the result is false.
bool COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  DateParts p;
  if (!Breakdown(*this, p)) return false;
  st.wYear = static_cast<WORD>(p.year);
  st.wMonth = static_cast<WORD>(p.month);
  st.wDayOfWeek = static_cast<WORD>(p.dayOfWeek);
  st.wDay = static_cast<WORD>(p.day);
  st.wHour = static_cast<WORD>(p.hour);
  st.wMinute = static_cast<WORD>(p.minute);
  st.wSecond = static_cast<WORD>(p.second);
  st.wMilliseconds = static_cast<WORD>(p.millisecond);
  return true;
}

bool COleDateTime::ParseDateTime(const wchar_t* text, DWORD flags, LCID /*lcid*/) {
  // Set before any return, so each early exit leaves an invalid value and no trace of the old one.
  m_dt = 0.0;
  m_status = invalid;
  if (!text) return false;
  const wchar_t* p = text;
  SkipBlanks(p);
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  const wchar_t* start = p;
  int digits = 0;
  while (start[digits] >= L'0' && start[digits] <= L'9') ++digits;
  // Four digits and a separator mean a date; "8:30" has one digit before the colon and goes to
  // ReadTime.
  const bool hasDate = digits == 4 && (start[4] == L'-' || start[4] == L'/');
  if (hasDate) {
    const wchar_t separator = start[4];
    // Cannot fail, as the four digits and the separator after them were just counted.
    ReadDigits(p, 4, 4, year);
    ++p;
    // Both separators must match, so "2024-05/01" is refused.
    if (!ReadDigits(p, 1, 2, month) || *p != separator) return false;
    ++p;
    if (!ReadDigits(p, 1, 2, day)) return false;
    // A time must be set off by a blank: "2024-05-01T08:00" fails here.
    if (*p && !std::iswspace(*p)) return false;
    SkipBlanks(p);
    if (*p && !ReadTime(p, hour, minute, second)) return false;
  } else if (!ReadTime(p, hour, minute, second)) {
    return false;
  }
  SkipBlanks(p);
  if (*p) return false;
  // With both flags set, the result is day 0 at 00:00:00.
  if (flags & VAR_DATEVALUEONLY) hour = minute = second = 0;
  if (flags & VAR_TIMEVALUEONLY) {
    year = 1899;
    month = 12;
    day = 30;
  }
  // Ranges are checked here: "2023-02-29" has the right shape but makes the value invalid.
  return SetDateTime(year, month, day, hour, minute, second) == 0;
}

CString COleDateTime::Format(const wchar_t* format) const {
  // A null format gives an empty text even for an invalid value.
  if (m_status == null || !format) return CString();
  DateParts p;
  if (!Breakdown(*this, p)) return CString(kInvalidText);
  tm t = orvo::calendar::ToTm(p);
  t.tm_wday = p.dayOfWeek;
  // tm counts days of the year from 0, dayOfYear from 1.
  t.tm_yday = p.dayOfYear - 1;
  const std::wstring translated = TranslateTimeFormat(format);
  if (translated.empty()) return CString();
  // wcsftime reports 0 both for a full buffer and for an empty result, so
  // the buffer grows a few times before an empty result is accepted.
  for (size_t size = 64 + translated.size() * 4; size <= (1u << 16); size *= 4) {
    std::vector<wchar_t> buffer(size);
    const size_t n = std::wcsftime(buffer.data(), buffer.size(), translated.c_str(), &t);
    if (n > 0) return CString(buffer.data(), static_cast<int>(n));
  }
  return CString();
}

CString COleDateTime::Format(DWORD flags, LCID /*lcid*/) const {
  if (m_status == null) return CString();
  DateParts p;
  if (!Breakdown(*this, p)) return CString(kInvalidText);
  // Day 0 is tested before midnight, so day 0 at 00:00:00 prints as "00:00:00". The date flag
  // comes before both and wins if both flags are set.
  const bool onDayZero = p.year == 1899 && p.month == 12 && p.day == 30;
  const bool atMidnight = p.hour == 0 && p.minute == 0 && p.second == 0;
  if (flags & VAR_DATEVALUEONLY) return Format(L"%Y-%m-%d");
  if ((flags & VAR_TIMEVALUEONLY) || onDayZero) return Format(L"%H:%M:%S");
  if (atMidnight) return Format(L"%Y-%m-%d");
  return Format(L"%Y-%m-%d %H:%M:%S");
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime result;
  if (m_status == null || span.m_status == COleDateTimeSpan::null) {
    result.m_status = null;
    return result;
  }
  // Added on the straight time line: -1.25 plus 0.5 days is -21600000 ms, stored as -1.75, 18:00
  // on the same day. Adding the doubles would give -0.75, a day too late.
  const int64_t ms = OleToMs(m_dt) + SpanToMs(span.m_span);
  if (m_status != valid || span.m_status != COleDateTimeSpan::valid || !InValidRange(ms)) {
    result.m_status = invalid;
    return result;
  }
  result.m_dt = MsToOle(ms);
  return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return *this + (-span); }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  // Also taken in milliseconds: 0.25 minus -1.25 is one day, although the doubles differ by 1.5.
  COleDateTimeSpan result(static_cast<double>(OleToMs(m_dt) - OleToMs(other.m_dt)) / kMsPerDay);
  if (m_status == null || other.m_status == null) {
    result.m_span = 0.0;
    result.m_status = COleDateTimeSpan::null;
  } else if (m_status != valid || other.m_status != valid) {
    result.m_span = 0.0;
    result.m_status = COleDateTimeSpan::invalid;
  }
  return result;
}

bool COleDateTime::operator==(const COleDateTime& other) const {
  return StatusEqual(m_status, other.m_status, valid, null, OleToMs(m_dt), OleToMs(other.m_dt));
}

bool COleDateTime::operator<(const COleDateTime& other) const {
  return m_status == valid && other.m_status == valid && OleToMs(m_dt) < OleToMs(other.m_dt);
}

bool COleDateTime::operator>(const COleDateTime& other) const { return other < *this; }
