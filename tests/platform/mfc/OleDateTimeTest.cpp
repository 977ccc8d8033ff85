/*
 * Pins down how COleDateTime and COleDateTimeSpan store, convert, parse, print, compare and add
 * times. A value is a count of days from 1899-12-30, with the time of day as the fraction, plus a
 * status of valid, invalid or null. Most tests run a table of cases and check the outcome through
 * ExpectFields, which wants a valid status as well as the six fields. Invalid and Null build the
 * other two states, whose effect on comparing, formatting and arithmetic is tested too.
 */
#include "platform/mfc/OleDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "tests/platform/mfc/ScopedTimeZone.h"

namespace {

struct Fields {
  int year, month, day, hour, minute, second;
};

// The checks do not stop at the first failure, so one wrong value shows all its wrong fields.
// Callers with tables set a SCOPED_TRACE to tell which row failed.
void ExpectFields(const COleDateTime& v, const Fields& f) {
  EXPECT_EQ(v.GetStatus(), COleDateTime::valid);
  EXPECT_EQ(v.GetYear(), f.year);
  EXPECT_EQ(v.GetMonth(), f.month);
  EXPECT_EQ(v.GetDay(), f.day);
  EXPECT_EQ(v.GetHour(), f.hour);
  EXPECT_EQ(v.GetMinute(), f.minute);
  EXPECT_EQ(v.GetSecond(), f.second);
}

COleDateTime Invalid() {
  COleDateTime v;
  v.SetStatus(COleDateTime::invalid);
  return v;
}

COleDateTime Null() {
  COleDateTime v;
  v.SetStatus(COleDateTime::null);
  return v;
}

TEST(OleDateTime, DefaultIsDayZeroAndValid) {
  const COleDateTime v;
  EXPECT_EQ(v.m_dt, 0.0);
  ExpectFields(v, {1899, 12, 30, 0, 0, 0});
  EXPECT_EQ(v.GetDayOfWeek(), 7);  // a Saturday
}

// Each row is tested in both directions, from fields to number and from number to fields. The
// fractions are quarters and halves, which a double holds exactly. The rows for the years 100 and
// 9999 are the first and last day that are allowed. Day of year for 2024-03-05 is 31 + 29 + 5 =
// 65.
TEST(OleDateTime, FieldsMapToTheOleDayCount) {
  struct Case {
    Fields f;
    double dt;
    int dayOfWeek;  // 1 = Sunday
    int dayOfYear;
  };
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0, 7, 364},
      {{1900, 1, 1, 0, 0, 0}, 2.0, 2, 1},
      {{2024, 3, 5, 12, 0, 0}, 45356.5, 3, 65},
      {{2024, 12, 31, 18, 0, 0}, 45657.75, 3, 366},
      {{2023, 12, 31, 0, 0, 0}, 45291.0, 1, 365},
      // Before the epoch the day counts back while the time counts forwards.
      {{1899, 12, 29, 6, 0, 0}, -1.25, 6, 363},
      {{1899, 12, 28, 18, 0, 0}, -2.75, 5, 362},
      {{1600, 2, 29, 0, 0, 0}, -109512.0, 3, 60},
      {{100, 1, 1, 0, 0, 0}, -657434.0, 6, 1},
      {{9999, 12, 31, 0, 0, 0}, 2958465.0, 6, 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    const COleDateTime built(c.f.year, c.f.month, c.f.day, c.f.hour, c.f.minute, c.f.second);
    EXPECT_DOUBLE_EQ(built.m_dt, c.dt);
    const COleDateTime fromDt(c.dt);
    ExpectFields(fromDt, c.f);
    EXPECT_EQ(fromDt.GetDayOfWeek(), c.dayOfWeek);
    EXPECT_EQ(fromDt.GetDayOfYear(), c.dayOfYear);
  }
}

TEST(OleDateTime, OutOfRangeFieldsMakeTheValueInvalid) {
  // Every row has one field just outside its range. Nothing is carried over: hour 24 does not
  // become the next day, and 30 February does not become 1 March.
  const Fields cases[] = {
      {2023, 2, 29, 0, 0, 0}, {2024, 4, 31, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0},  {99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}, {2024, 1, 1, 24, 0, 0},
      {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, -1, 0, 0},
  };
  for (const Fields& f : cases) {
    SCOPED_TRACE(testing::Message() << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":"
                                    << f.minute << ":" << f.second);
    COleDateTime v;
    // The setters return 1 for refused fields and 0 for accepted ones, the reverse of the true and
    // false of ParseDateTime.
    EXPECT_EQ(v.SetDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second), 1);
    EXPECT_EQ(v.GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(v.GetYear(), -1);
    EXPECT_EQ(v.GetHour(), -1);
    EXPECT_EQ(v.GetDayOfWeek(), -1);
    SYSTEMTIME st{};
    EXPECT_FALSE(v.GetAsSystemTime(st));
    EXPECT_EQ(v.Format(L"%Y"), CString(L"Invalid DateTime"));
  }
  COleDateTime v;
  EXPECT_EQ(v.SetDate(2024, 2, 29), 0);
  ExpectFields(v, {2024, 2, 29, 0, 0, 0});
  EXPECT_EQ(v.SetTime(23, 59, 59), 0);
  // SetTime replaces the whole value. The date set just before is gone and the time lies on day 0.
  ExpectFields(v, {1899, 12, 30, 23, 59, 59});
  EXPECT_EQ(v.SetTime(24, 0, 0), 1);
}

TEST(OleDateTime, BreakdownRoundsToTheMillisecond) {
  const double day = 45356.0;  // 2024-03-05
  struct Case {
    double dt;
    Fields f;
  };
  // 1e-10 of a day is about 9 microseconds, well below the millisecond that is rounded to. A carry
  // must reach the date: 0.1 ms before midnight becomes 00:00:00 of the next day. In the fifth row
  // the number is almost -2, but it means day -1 plus nearly 24 hours, so the result is day 0 and
  // not day -2.
  const Case cases[] = {
      // 08:00 computed with a rounding error still reads 08:00:00.
      {day + 8.0 / 24 - 1e-10, {2024, 3, 5, 8, 0, 0}},
      {day + 8.0 / 24 + 1e-10, {2024, 3, 5, 8, 0, 0}},
      // 23:59:59.9999 is midnight of the next day; 23:59:59.4 stays in its second.
      {day + (86400 - 0.0001) / 86400, {2024, 3, 6, 0, 0, 0}},
      {day + (86400 - 0.6) / 86400, {2024, 3, 5, 23, 59, 59}},
      // The same before the epoch, where the fraction counts forwards.
      {-1.0 - (86400 - 0.0001) / 86400, {1899, 12, 30, 0, 0, 0}},
      {-1.0 - 6.0 / 24 - 1e-10, {1899, 12, 29, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    ExpectFields(COleDateTime(c.dt), c.f);
  }

  // Many small steps add up to the exact time and compare equal to it.
  COleDateTime t;
  t.SetTime(0, 0, 0);
  // One second is 1/86400 of a day, which a double cannot hold exactly, so 28800 additions gather
  // a small error. Comparing the raw numbers could then call the two times different.
  for (int i = 0; i < 8 * 3600; ++i) t += COleDateTimeSpan(0, 0, 0, 1);
  COleDateTime eight;
  eight.SetTime(8, 0, 0);
  EXPECT_TRUE(t == eight);
  EXPECT_FALSE(t < eight);
  EXPECT_FALSE(t > eight);
  EXPECT_EQ(t.Format(L"%H:%M:%S"), CString(L"08:00:00"));
}

TEST(OleDateTime, ParseDateTimeReadsTheProgramsForms) {
  struct Case {
    const wchar_t* text;
    Fields f;
  };
  // Both separators are accepted, month and day may have one digit, seconds may be left out, and
  // extra blanks around or between the parts do not matter.
  const Case cases[] = {
      {L"2024-03-05", {2024, 3, 5, 0, 0, 0}},
      {L"2024/03/05", {2024, 3, 5, 0, 0, 0}},
      {L"2024-3-5 8:30", {2024, 3, 5, 8, 30, 0}},
      {L"2024-03-05 08:30", {2024, 3, 5, 8, 30, 0}},
      {L"2024/03/05 23:59:59", {2024, 3, 5, 23, 59, 59}},
      {L"  2024-03-05   08:30:15 ", {2024, 3, 5, 8, 30, 15}},
      {L"2024-02-29 00:00:00", {2024, 2, 29, 0, 0, 0}},
      // A time alone falls on day 0.
      {L"08:30", {1899, 12, 30, 8, 30, 0}},
      {L"23:59:59", {1899, 12, 30, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CString(c.text).ToUtf8());
    COleDateTime v;
    EXPECT_TRUE(v.ParseDateTime(c.text));
    ExpectFields(v, c.f);
  }
  COleDateTime time;
  ASSERT_TRUE(time.ParseDateTime(L"06:00"));
  // Six hours are 6/24 of a day, with 0 as the whole part.
  EXPECT_DOUBLE_EQ(time.m_dt, 0.25);
}

TEST(OleDateTime, ParseDateTimeRefusesOtherTexts) {
  // Besides impossible dates and times, the list has forms that are close to accepted ones: mixed
  // separators, a T between date and time, an hour without minutes, a short year, a month of three
  // digits, and a fourth part in the time.
  const wchar_t* texts[] = {
      L"",           L"   ",         L"abc",           L"2024-02-30",       L"2023-02-29",
      L"2024-13-01", L"2024-03/05",  L"2024-03-05T08:00", L"2024-03-05 25:00", L"2024-03-05 08",
      L"24:00",      L"08:60",       L"08:30:60",      L"08:30 xyz",        L"20240305",
      L"24-03-05",   L"2024-003-05", L"2024-03-05 08:30:15:00",
  };
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(testing::Message() << CString(text).ToUtf8());
    // Starts from a valid value, so the test fails if a refused text leaves the old status in
    // place.
    COleDateTime v(45356.5);
    EXPECT_FALSE(v.ParseDateTime(text));
    EXPECT_EQ(v.GetStatus(), COleDateTime::invalid);
  }
  COleDateTime v;
  EXPECT_FALSE(v.ParseDateTime(nullptr));
  EXPECT_EQ(v.GetStatus(), COleDateTime::invalid);
}

// The flags drop one half of a text that has both. Without the time the value is midnight of that
// date; without the date it falls on day 0. The second call reuses the same object and must leave
// nothing of the first date behind.
TEST(OleDateTime, ParseDateTimeFlagsKeepDateOrTime) {
  COleDateTime v;
  ASSERT_TRUE(v.ParseDateTime(L"2024-03-05 08:30", VAR_DATEVALUEONLY));
  ExpectFields(v, {2024, 3, 5, 0, 0, 0});
  ASSERT_TRUE(v.ParseDateTime(L"2024-03-05 08:30", VAR_TIMEVALUEONLY));
  ExpectFields(v, {1899, 12, 30, 8, 30, 0});
}

TEST(OleDateTime, FormatFollowsStrftime) {
  const COleDateTime v(2024, 3, 5, 7, 8, 9);
  struct Case {
    const wchar_t* format;
    const wchar_t* expected;
  };
  // The '#' in a code drops leading zeros, so 05/03 becomes 5/3 and hour 07 becomes 7. %j keeps
  // its three digits: day 65 prints as 065.
  const Case cases[] = {
      {L"%Y-%m-%d %H:%M:%S", L"2024-03-05 07:08:09"},
      {L"%Y-%m-%d", L"2024-03-05"},
      {L"%H:%M", L"07:08"},
      {L"%#d/%#m/%Y %#H", L"5/3/2024 7"},
      {L"%A %j", L"Tuesday 065"},
      {L"%%", L"%"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CString(c.format).ToUtf8());
    EXPECT_EQ(v.Format(c.format), CString(c.expected));
  }
  // A null value prints as nothing, while an invalid one prints a fixed text in place of the
  // requested format.
  EXPECT_EQ(Null().Format(L"%Y"), CString());
  EXPECT_EQ(Invalid().Format(L"%Y"), CString(L"Invalid DateTime"));
}

TEST(OleDateTime, DefaultFormatShowsTheNonZeroPartsAndParsesBack) {
  struct Case {
    COleDateTime value;
    DWORD flags;
    const wchar_t* expected;
  };
  // Midnight is left out when there is a date, and day 0 is left out when there is a time. The
  // default value has neither, and is shown as a time so that the text is not empty.
  const Case cases[] = {
      {COleDateTime(2024, 3, 5, 7, 8, 9), 0, L"2024-03-05 07:08:09"},
      {COleDateTime(2024, 3, 5, 0, 0, 0), 0, L"2024-03-05"},
      {COleDateTime(1899, 12, 30, 8, 30, 0), 0, L"08:30:00"},
      {COleDateTime(), 0, L"00:00:00"},
      {COleDateTime(2024, 3, 5, 7, 8, 9), VAR_DATEVALUEONLY, L"2024-03-05"},
      {COleDateTime(2024, 3, 5, 7, 8, 9), VAR_TIMEVALUEONLY, L"07:08:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CString(c.expected).ToUtf8());
    EXPECT_EQ(c.value.Format(c.flags), CString(c.expected));
    // Only the forms without flags keep all that is needed to get an equal value back; the others
    // have dropped the date or the time.
    if (c.flags == 0) {
      COleDateTime back;
      ASSERT_TRUE(back.ParseDateTime(c.value.Format().GetString()));
      EXPECT_TRUE(back == c.value);
    }
  }
  EXPECT_EQ(Null().Format(), CString());
  EXPECT_EQ(Invalid().Format(), CString(L"Invalid DateTime"));
}

TEST(OleDateTime, ComparisonsFollowTheStatusRules) {
  const COleDateTime early(2024, 3, 5, 8, 0, 0);
  const COleDateTime late(2024, 3, 5, 9, 0, 0);
  EXPECT_TRUE(early < late);
  EXPECT_TRUE(late > early);
  EXPECT_TRUE(early <= late);
  EXPECT_TRUE(early <= early);
  EXPECT_TRUE(late >= early);
  EXPECT_TRUE(early != late);
  EXPECT_TRUE(early == COleDateTime(2024, 3, 5, 8, 0, 0));

  // Less and greater are false as soon as one side is not valid.
  const COleDateTime others[] = {Invalid(), Null()};
  for (const COleDateTime& other : others) {
    SCOPED_TRACE(static_cast<int>(other.GetStatus()));
    EXPECT_FALSE(early < other);
    EXPECT_FALSE(early > other);
    EXPECT_FALSE(other < early);
    EXPECT_FALSE(other > early);
    // Equality across different statuses is false and inequality true, so "not less and not
    // greater" does not mean equal here.
    EXPECT_FALSE(other == early);
    EXPECT_TRUE(other != early);
  }
  EXPECT_FALSE(Invalid() < Invalid());
  // Two invalid values are not equal to each other, while two null values are. Code that looks for
  // an invalid value has to ask for its status.
  EXPECT_FALSE(Invalid() == Invalid());
  EXPECT_TRUE(Null() == Null());
  EXPECT_FALSE(Invalid() == Null());
}

TEST(OleDateTime, SpanArithmeticInDays) {
  const COleDateTime start(2024, 2, 28, 22, 0, 0);
  // 2024 is a leap year, so 28 February 22:00 plus one day is still in February, and the four
  // hours more lead to 1 March 02:00.
  ExpectFields(start + COleDateTimeSpan(1, 4, 0, 0), {2024, 3, 1, 2, 0, 0});
  ExpectFields(start - COleDateTimeSpan(59, 0, 0, 0), {2023, 12, 31, 22, 0, 0});
  ExpectFields(COleDateTime(2024, 12, 31, 23, 59, 59) + COleDateTimeSpan(0, 0, 0, 1), {2025, 1, 1, 0, 0, 0});

  // Across day 0 into the negative day counts and back.
  const COleDateTime before = COleDateTime() - COleDateTimeSpan(0, 6, 0, 0);
  ExpectFields(before, {1899, 12, 29, 18, 0, 0});
  // Six hours before day 0 are stored as day -1 plus 0.75, written -1.75. Adding to the raw number
  // would go wrong: -1.75 + 0.5 is -1.25, which reads as 06:00 on the 29th, while twelve hours
  // later is really 06:00 on the 30th.
  EXPECT_DOUBLE_EQ(before.m_dt, -1.75);
  ExpectFields(before + COleDateTimeSpan(0, 12, 0, 0), {1899, 12, 30, 6, 0, 0});

  // The difference is 28 hours. GetDays and GetHours split it into 1 and 4, while the totals give
  // all of it in one unit. With the operands swapped the sign turns.
  const COleDateTimeSpan diff = COleDateTime(2024, 3, 1, 2, 0, 0) - start;
  EXPECT_EQ(diff.GetDays(), 1);
  EXPECT_EQ(diff.GetHours(), 4);
  EXPECT_EQ(diff.GetTotalMinutes(), 28 * 60);
  EXPECT_EQ((start - COleDateTime(2024, 3, 1, 2, 0, 0)).GetTotalHours(), -28);

  // Null wins over invalid; a result past 9999-12-31 is invalid.
  EXPECT_EQ((Null() + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::null);
  EXPECT_EQ((Invalid() + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  COleDateTimeSpan nullSpan;
  nullSpan.SetStatus(COleDateTimeSpan::null);
  EXPECT_EQ((start + nullSpan).GetStatus(), COleDateTime::null);
  EXPECT_EQ((COleDateTime(9999, 12, 31, 12, 0, 0) + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
  // The lower end is guarded too: one second before the first allowed day is invalid.
  EXPECT_EQ((COleDateTime(100, 1, 1, 0, 0, 0) - COleDateTimeSpan(0, 0, 0, 1)).GetStatus(), COleDateTime::invalid);
  EXPECT_EQ((Invalid() - start).GetStatus(), COleDateTimeSpan::invalid);
  EXPECT_EQ((start - Null()).GetStatus(), COleDateTimeSpan::null);
}

TEST(OleDateTimeSpan, PartsAndTotals) {
  struct Case {
    COleDateTimeSpan span;
    long days, hours, minutes, seconds;
    double totalHours, totalMinutes, totalSeconds;
  };
  // Totals are cut towards zero, not rounded: 1 day 2:03:04 has 1563 whole minutes, and minus 90
  // minutes is -1 hour. All parts of a negative span carry the sign. Seconds given beyond 59 are
  // spread over the larger units, so 90000 seconds are 1 day and 1 hour. The last row must be
  // rounded before it is cut, or 8 hours would read as 7.
  const Case cases[] = {
      {COleDateTimeSpan(1, 2, 3, 4), 1, 2, 3, 4, 26, 1563, 93784},
      {COleDateTimeSpan(0, 23, 59, 59), 0, 23, 59, 59, 23, 1439, 86399},
      {-COleDateTimeSpan(0, 1, 30, 0), 0, -1, -30, 0, -1, -90, -5400},
      {COleDateTimeSpan(0, 0, 0, 90000), 1, 1, 0, 0, 25, 1500, 90000},
      // 8 hours that came out of a subtraction a hair short.
      {COleDateTimeSpan(8.0 / 24 - 1e-12), 0, 8, 0, 0, 8, 480, 28800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.totalSeconds);
    EXPECT_EQ(c.span.GetDays(), c.days);
    EXPECT_EQ(c.span.GetHours(), c.hours);
    EXPECT_EQ(c.span.GetMinutes(), c.minutes);
    EXPECT_EQ(c.span.GetSeconds(), c.seconds);
    EXPECT_EQ(c.span.GetTotalDays(), c.days);
    EXPECT_EQ(c.span.GetTotalHours(), c.totalHours);
    EXPECT_EQ(c.span.GetTotalMinutes(), c.totalMinutes);
    EXPECT_EQ(c.span.GetTotalSeconds(), c.totalSeconds);
  }
  COleDateTimeSpan s;
  s.SetDateTimeSpan(0, 1, 0, 0);
  EXPECT_TRUE(s + s == COleDateTimeSpan(0, 2, 0, 0));
  EXPECT_TRUE(s - COleDateTimeSpan(0, 0, 30, 0) < s);
  // Spans compare by length, however they were put together: one day equals 24 hours.
  EXPECT_TRUE(COleDateTimeSpan(1, 0, 0, 0) >= COleDateTimeSpan(0, 24, 0, 0));
  EXPECT_TRUE(COleDateTimeSpan(1, 0, 0, 0) > COleDateTimeSpan(0, 23, 59, 59));
  COleDateTimeSpan bad;
  bad.SetStatus(COleDateTimeSpan::invalid);
  EXPECT_FALSE(bad < s);
  EXPECT_FALSE(s < bad);
  EXPECT_EQ((s + bad).GetStatus(), COleDateTimeSpan::invalid);
}

TEST(OleDateTime, SystemTimeKeepsMillisecondsAndFillsTheWeekday) {
  SYSTEMTIME in{};
  in.wYear = 2024;
  in.wMonth = 3;
  in.wDay = 5;
  in.wHour = 7;
  in.wMinute = 8;
  in.wSecond = 9;
  in.wMilliseconds = 250;
  in.wDayOfWeek = 6;  // wrong on purpose: it is ignored
  const COleDateTime v(in);
  ExpectFields(v, {2024, 3, 5, 7, 8, 9});
  SYSTEMTIME out{};
  ASSERT_TRUE(v.GetAsSystemTime(out));
  EXPECT_EQ(out.wMilliseconds, 250);
  EXPECT_EQ(out.wDayOfWeek, 2);  // Tuesday, 0 = Sunday
  SYSTEMTIME later = in;
  later.wMilliseconds = 251;
  // One millisecond is enough to order two values, the same step that the breakdown rounds to.
  EXPECT_TRUE(v < COleDateTime(later));

  // All fields zero means month 0 and day 0, which is no date. It must not turn into day 0.
  const SYSTEMTIME zero{};
  EXPECT_EQ(COleDateTime(zero).GetStatus(), COleDateTime::invalid);
}

TEST(OleDateTime, SecondsSince1970AreLocalAnd64Bit) {
  struct Case {
    const char* zone;
    time_t seconds;
    Fields f;
  };
  // The same count gives different fields in different zones: 0 is 08:00 in Shanghai. 4102444800
  // does not fit in 32 bits. Negative counts reach back before 1970. The New York row lies in
  // summer time, 16:00 UTC less four hours; with the winter offset it would read 11:00.
  const Case cases[] = {
      {"UTC", 0, {1970, 1, 1, 0, 0, 0}},
      {"Asia/Shanghai", 0, {1970, 1, 1, 8, 0, 0}},
      {"UTC", 1709622489, {2024, 3, 5, 7, 8, 9}},
      {"UTC", 4102444800, {2100, 1, 1, 0, 0, 0}},  // past 2038
      {"Asia/Shanghai", -86400, {1969, 12, 31, 8, 0, 0}},
      {"America/New_York", 1719849600, {2024, 7, 1, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.seconds);
    // Has to be in place before the value is built, because the conversion to local fields happens
    // in the constructor.
    const ScopedTimeZone zone(c.zone);
    ExpectFields(COleDateTime(c.seconds), c.f);
  }
}

TEST(OleDateTime, CurrentTimeAgreesWithTheClock) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  const COleDateTime now = COleDateTime::GetCurrentTime();
  ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
  const COleDateTime fromSystemTime(st);
  ASSERT_EQ(fromSystemTime.GetStatus(), COleDateTime::valid);
  // The clock is read twice, one call after the other, so the two values may differ a little and
  // can even fall in different seconds.
  EXPECT_LE(std::fabs((now - fromSystemTime).GetTotalSeconds()), 2.0);
  // SYSTEMTIME counts weekdays from 0 and COleDateTime from 1, both starting with Sunday.
  EXPECT_EQ(fromSystemTime.GetDayOfWeek(), st.wDayOfWeek + 1);
  EXPECT_LE(st.wMilliseconds, 999);
}

}  // namespace
