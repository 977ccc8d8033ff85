#include "core/util/DateTimeUtil.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/StringUtil.h"

namespace {

using orvo::calendar::DaysFromCivil;
using orvo::calendar::FloorDiv;
// The fields of a date-time text of an accepted length.
using TextFields = orvo::calendar::CivilTime;

constexpr int64_t kSecondsPerDay = 86400;

// The number in characters position .. position + length - 1 (fewer at the
// end of the text), read as WStringToInt reads a text.
int FieldAt(const CString& text, int position, int length) {
  const std::wstring_view all(text.str());
  if (position < 0 || static_cast<size_t>(position) >= all.size()) return 0;
  return WStringToInt(all.substr(static_cast<size_t>(position), static_cast<size_t>(length)));
}

// 10 characters: a date; 16: with hour and minute; 19 or more: with the
// second. Any other length is no date-time.
bool ReadTextFields(const CString& text, TextFields& f) {
  const int length = text.GetLength();
  if (length != 10 && length != 16 && length < 19) return false;
  f = TextFields{};
  f.year = FieldAt(text, 0, 4);
  f.month = FieldAt(text, 5, 2);
  f.day = FieldAt(text, 8, 2);
  if (length >= 16) {
    f.hour = FieldAt(text, 11, 2);
    f.minute = FieldAt(text, 14, 2);
  }
  if (length >= 19) f.second = FieldAt(text, 17, 2);
  return true;
}

// A text whose date part is a calendar date.
bool ReadDateText(const CString& text, TextFields& f) {
  return ReadTextFields(text, f) && f.day >= 1 && f.day <= orvo::calendar::DaysInMonth(f.year, f.month);
}

// The real instant of a local wall-clock time given as civil seconds,
// straight from the C library. The daylight-saving flag is left to it (-1),
// so it picks the offset in force at that time and differences of instants
// are elapsed seconds.
time_t MakeLocalTime(int64_t civil) {
  tm t = orvo::calendar::ToTm(orvo::calendar::CivilFromSeconds(civil));
  return mktime(&t);
}

// mktime reads the zone again on every call (with TZ unset, a stat of
// /etc/localtime), which dominates conversions in bulk. Each thread keeps the
// offset of the local days it converted: a day whose first and last second
// lie exactly one day apart has one offset all day, and its times convert by
// a subtraction; a day with a clock change, and any time mktime cannot
// convert, goes to mktime every time. The days are forgotten when TZ changes
// and, while the zone comes from the system, once a second, so a change of
// zone is seen as mktime sees it.
class LocalZoneCache {
 public:
  time_t ToTime(int64_t civil) {
    Validate();
    const int64_t day = FloorDiv(civil, kSecondsPerDay);
    Day& entry = days_[static_cast<size_t>(day) % days_.size()];
    if (entry.day != day) Fill(entry, day);
    return entry.regular ? civil - entry.offset : MakeLocalTime(civil);
  }

 private:
  struct Day {
    int64_t day = INT64_MIN;
    int64_t offset = 0;  // civil seconds minus the instant
    bool regular = false;
  };

  void Validate() {
    const char* tz = std::getenv("TZ");
    const bool fromSystem = tz == nullptr;
    if (fromSystem != fromSystem_ || (!fromSystem && zone_ != tz)) {
      fromSystem_ = fromSystem;
      zone_ = fromSystem ? std::string() : std::string(tz);
      Forget();
    }
    if (fromSystem_) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
      if (now.tv_sec != checkedAt_) {
        checkedAt_ = now.tv_sec;
        Forget();
      }
    }
  }

  void Forget() { days_.fill(Day{}); }

  static void Fill(Day& entry, int64_t day) {
    const int64_t first = day * kSecondsPerDay;
    const time_t start = MakeLocalTime(first);
    const time_t last = MakeLocalTime(first + kSecondsPerDay - 1);
    entry.day = day;
    entry.regular = start != -1 && last - start == kSecondsPerDay - 1;
    entry.offset = first - start;
  }

  std::array<Day, 1024> days_{};
  bool fromSystem_ = true;
  std::string zone_;
  int64_t checkedAt_ = -1;
};

time_t LocalFieldsToTime(const TextFields& f) { return CivilSecondsToTime(orvo::calendar::SecondsFromCivil(f)); }

// The civil day number of a text (days since 1970-01-01 of its wall-clock
// date, whatever the time zone); a text of no accepted length counts as
// second 0, that is 1970-01-01.
int64_t CivilDayOfText(const CString& text) {
  TextFields f;
  return ReadTextFields(text, f) ? FloorDiv(orvo::calendar::SecondsFromCivil(f), kSecondsPerDay) : 0;
}

// Monday 1 .. Sunday 7.
int IsoWeekday(int64_t civilDay) {
  const int w = orvo::calendar::WeekdayFromDays(civilDay);
  return w == 0 ? 7 : w;
}

CString ShiftByDays(const CString& text, int days) {
  TextFields f;
  if (!ReadDateText(text, f)) return CString();
  const int length = text.GetLength() == 19 || text.GetLength() == 16 ? text.GetLength() : 10;
  return CivilSecondsToText(orvo::calendar::SecondsFromCivil(f) + days * kSecondsPerDay, length);
}

// Writes `value` as exactly `digits` decimal digits (0 <= value < 10^digits).
wchar_t* PutDigits(wchar_t* at, int value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  }
  return at + digits;
}

}  // namespace

// ------------------------------------------------------------ CDateTimeRange

CDateTimeRange::CDateTimeRange(const COleDateTime& start, const COleDateTime& end) {
  Clear();
  SetRange(start, end);
}

void CDateTimeRange::Clear() {
  m_start = COleDateTime();
  m_end = COleDateTime();
}

bool CDateTimeRange::SetRange(const COleDateTime& start, const COleDateTime& end) {
  m_start = start;
  m_end = end;
  if (m_start > m_end) {
    m_end += COleDateTimeSpan(1, 0, 0, 0);
    return true;
  }
  return false;
}

bool CDateTimeRange::IsValid() const {
  return IsDateTimeValid(m_start) && IsDateTimeValid(m_end) && !(m_start > m_end);
}

bool CDateTimeRange::CrossesMidnight() const {
  if (!IsValid()) return false;
  if (m_end - m_start >= COleDateTimeSpan(1, 0, 0, 0)) return true;
  const int startOfDay = (m_start.GetHour() * 60 + m_start.GetMinute()) * 60 + m_start.GetSecond();
  const int endOfDay = (m_end.GetHour() * 60 + m_end.GetMinute()) * 60 + m_end.GetSecond();
  return endOfDay < startOfDay;
}

// ------------------------------------------------------- OLE values, ranges

bool IsRangeOverlap(CDateTimeRange first, CDateTimeRange second) {
  return first.IsValid() && second.IsValid() && !(first.GetEnd() < second.GetStart()) &&
         !(second.GetEnd() < first.GetStart());
}

bool GetRangeIntersection(CDateTimeRange first, CDateTimeRange second, CDateTimeRange* out) {
  if (!IsRangeOverlap(first, second)) return false;
  if (out) {
    const COleDateTime start = first.GetStart() < second.GetStart() ? second.GetStart() : first.GetStart();
    const COleDateTime end = first.GetEnd() < second.GetEnd() ? first.GetEnd() : second.GetEnd();
    out->SetRange(start, end);
  }
  return true;
}

std::vector<CDateTimeRange> SubtractDateTimeRanges(CDateTimeRange range, std::vector<CDateTimeRange> cuts) {
  const COleDateTimeSpan oneSecond(0, 0, 0, 1);
  std::vector<CDateTimeRange> pieces{range};
  for (const CDateTimeRange& cut : cuts) {
    std::vector<CDateTimeRange> left;
    for (const CDateTimeRange& piece : pieces) {
      CDateTimeRange overlap;
      if (!GetRangeIntersection(cut, piece, &overlap)) {
        left.push_back(piece);
        continue;
      }
      if (piece.GetStart() < overlap.GetStart()) {
        left.emplace_back(piece.GetStart(), overlap.GetStart() - oneSecond);
      }
      if (piece.GetEnd() > overlap.GetEnd()) {
        left.emplace_back(overlap.GetEnd() + oneSecond, piece.GetEnd());
      }
    }
    pieces = std::move(left);
  }
  return pieces;
}

int GetDaysInMonth(int year, int month) { return orvo::calendar::DaysInMonth(year, month); }

bool IsLeapYear(int year) { return orvo::calendar::IsLeapYear(year); }

bool IsDateTimeValid(const COleDateTime& value) { return value.GetStatus() == COleDateTime::valid; }

void SetDateTimeValid(COleDateTime& value, bool valid) {
  value.SetStatus(valid ? COleDateTime::valid : COleDateTime::invalid);
}

COleDateTime StringToDateTime(const CString& text) {
  COleDateTime value;
  value.ParseDateTime(text.GetString(), 0, LOCALE_USER_DEFAULT);
  return value;
}

bool SystemTimeLess(const SYSTEMTIME& a, const SYSTEMTIME& b) { return COleDateTime(a) < COleDateTime(b); }

bool IsSameSystemTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

// ---------------------------------------------------- texts and seconds

CString CivilSecondsToText(int64_t civilSeconds, int length) {
  const orvo::calendar::CivilTime t = orvo::calendar::CivilFromSeconds(civilSeconds);
  if (t.year < 0 || t.year > 9999) {
    CString out;
    if (length == 19) {
      out.Format(L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    } else if (length == 16) {
      out.Format(L"%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    } else {
      out.Format(L"%04d-%02d-%02d", t.year, t.month, t.day);
    }
    return out;
  }
  wchar_t text[19];
  wchar_t* at = PutDigits(text, t.year, 4);
  *at++ = L'-';
  at = PutDigits(at, t.month, 2);
  *at++ = L'-';
  at = PutDigits(at, t.day, 2);
  if (length == 16 || length == 19) {
    *at++ = L' ';
    at = PutDigits(at, t.hour, 2);
    *at++ = L':';
    at = PutDigits(at, t.minute, 2);
  }
  if (length == 19) {
    *at++ = L':';
    at = PutDigits(at, t.second, 2);
  }
  return CString(text, static_cast<int>(at - text));
}

time_t CivilSecondsToTime(int64_t civilSeconds) {
  thread_local std::unique_ptr<LocalZoneCache> cache;
  if (!cache) cache = std::make_unique<LocalZoneCache>();
  return cache->ToTime(civilSeconds);
}

bool DateTimeTextToCivilSeconds(const CString& text, int64_t* civilSeconds) {
  TextFields f;
  if (!ReadTextFields(text, f)) return false;
  if (civilSeconds) *civilSeconds = orvo::calendar::SecondsFromCivil(f);
  return true;
}

time_t DateTimeStringToTime(const CString& text) {
  TextFields f;
  return ReadTextFields(text, f) ? LocalFieldsToTime(f) : 0;
}

time_t DateAndTimeToTime(const CString& date, const CString& time) {
  if (date.GetLength() != 10 || time.GetLength() < 5) return 0;
  TextFields f;
  ReadTextFields(date, f);
  f.hour = FieldAt(time, 0, 2);
  f.minute = FieldAt(time, 3, 2);
  if (time.GetLength() == 8) f.second = FieldAt(time, 6, 2);
  return LocalFieldsToTime(f);
}

int64_t MinNonZero(int64_t a, int64_t b) { return a != 0 && (b == 0 || a <= b) ? a : b; }

int64_t MaxNonZero(int64_t a, int64_t b) { return a != 0 && (b == 0 || a > b) ? a : b; }

int64_t MaxNonZero3(int64_t a, int64_t b, int64_t c) { return MaxNonZero(MaxNonZero(a, b), c); }

CString SecondsToHHMM(int64_t seconds) {
  if (seconds < 0) return CString(L"00:00");
  std::wstring text = std::to_wstring(seconds / 3600);
  if (text.size() < 2) text.insert(0, 1, L'0');
  wchar_t minutes[3] = {L':'};
  PutDigits(minutes + 1, static_cast<int>(seconds % 3600 / 60), 2);
  text.append(minutes, 3);
  return CString(std::move(text));
}

int64_t HHMMToSeconds(const CString& text) {
  if (text.GetLength() != 5) return 0;
  return FieldAt(text, 0, 2) * 3600LL + FieldAt(text, 3, 2) * 60LL;
}

int GetDaysBetween(const CString& later, const CString& earlier) {
  return static_cast<int>(CivilDayOfText(later) - CivilDayOfText(earlier) + 1);
}

int GetWeeksBetween(const CString& later, const CString& earlier) {
  const int64_t l = CivilDayOfText(later);
  const int64_t e = CivilDayOfText(earlier);
  const int64_t mondayOfLater = l - (IsoWeekday(l) - 1);
  const int64_t mondayAfterEarlier = e + (7 - IsoWeekday(e) + 1);
  return static_cast<int>((mondayOfLater - mondayAfterEarlier) / 7 + 2);
}

int GetMonthsBetween(const CString& later, const CString& earlier) {
  return (FieldAt(later, 0, 4) - FieldAt(earlier, 0, 4)) * 12 + FieldAt(later, 5, 2) - FieldAt(earlier, 5, 2) + 1;
}

int64_t GetMinutesBetween(const CString& later, const CString& earlier) {
  if (later.GetLength() < 16 || earlier.GetLength() < 16) return -1;
  const int64_t l = DateTimeStringToTime(later.Left(16));
  const int64_t e = DateTimeStringToTime(earlier.Left(16));
  return (l - e) / 60;
}

int GetDayOfWeek(const CString& date) {
  TextFields f;
  if (!ReadDateText(date, f)) return -1;
  return IsoWeekday(DaysFromCivil(f.year, f.month, f.day));
}

CString GetPrevDay(const CString& text) { return ShiftByDays(text, -1); }

CString GetNextDay(const CString& text) { return ShiftByDays(text, 1); }

bool IsTimeInRange(const CString& time, const CString& start, const CString& end) {
  const time_t t = DateTimeStringToTime(time);
  return DateTimeStringToTime(start) <= t && t <= DateTimeStringToTime(end);
}

bool GetTextRangeIntersection(const CString& start1, const CString& end1, const CString& start2, const CString& end2,
                              CString* outStart, CString* outEnd) {
  const COleDateTime s1 = StringToDateTime(start1);
  const COleDateTime e1 = StringToDateTime(end1);
  const COleDateTime s2 = StringToDateTime(start2);
  const COleDateTime e2 = StringToDateTime(end2);
  // An unreadable text is no range; the comparisons below would all be
  // false for it and report an intersection.
  if (!IsDateTimeValid(s1) || !IsDateTimeValid(e1) || !IsDateTimeValid(s2) || !IsDateTimeValid(e2)) return false;
  if (e1 < s1 || e2 < s2 || e1 < s2 || e2 < s1) return false;
  if (outStart) *outStart = (s1 < s2 ? s2 : s1).Format(L"%Y-%m-%d %H:%M:%S");
  if (outEnd) *outEnd = (e1 < e2 ? e1 : e2).Format(L"%Y-%m-%d %H:%M:%S");
  return true;
}

bool GetIntervalIntersection(int64_t a, int64_t b, int64_t c, int64_t d, int64_t* low, int64_t* high) {
  if (b < a || d < c || b < c || d < a) return false;
  if (low) *low = std::max(a, c);
  if (high) *high = std::min(b, d);
  return true;
}

int64_t GetCoveredSecondsOfDay(const std::vector<std::pair<CString, CString>>& intervals, const CString& dayStart) {
  constexpr int64_t kMinutesPerDay = 1440;
  std::array<bool, kMinutesPerDay> covered{};
  for (const auto& [start, end] : intervals) {
    const int64_t s = GetMinutesBetween(start, dayStart);
    const int64_t e = GetMinutesBetween(end, dayStart);
    if (s < 0 || e < 0) continue;
    for (int64_t i = s; i < std::min(e, kMinutesPerDay); ++i) covered[static_cast<size_t>(i)] = true;
  }
  return std::count(covered.begin(), covered.end(), true) * 60LL;
}

void SortMergeTimeRanges(std::vector<std::pair<CString, CString>>& ranges) {
  if (ranges.size() < 2) return;
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::pair<CString, CString>> merged;
  std::pair<CString, CString> current = ranges.front();
  for (size_t i = 1; i < ranges.size(); ++i) {
    const auto& next = ranges[i];
    if (DateTimeStringToTime(current.second) + 1 < DateTimeStringToTime(next.first)) {
      merged.push_back(current);
      current = next;
    } else if (current.second < next.second) {
      current.second = next.second;
    }
  }
  merged.push_back(current);
  ranges = std::move(merged);
}
