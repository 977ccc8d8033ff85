/*
 * Checks the date and time helpers against tables of worked cases, from single texts up to ranges
 * that are merged, intersected and subtracted. Two counts of seconds run through them: civil
 * seconds, in which every day has 86400, and time_t instants, which follow the local zone and its
 * clock changes. Day, week and calendar steps must behave like the first, while minutes between,
 * covered seconds and the merging of ranges must behave like the second. A ScopedTimeZone sets the
 * zone for as long as it lives; the number, range and value tests have none, so their results must
 * hold in whatever zone the process runs.
 */
#include "core/util/DateTimeUtil.h"
#include "core/util/StringUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/platform/mfc/ScopedTimeZone.h"

namespace {

using TextPairs = std::vector<std::pair<CString, CString>>;

std::string Utf8(const CString& s) { return s.ToUtf8(); }

COleDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return COleDateTime(y, mo, d, h, mi, s); }

// Used for failure messages only: the checks compare the times themselves.
std::string Show(const CDateTimeRange& r) {
  return Utf8(r.GetStart().Format(L"%Y-%m-%d %H:%M:%S") + L" .. " + r.GetEnd().Format(L"%Y-%m-%d %H:%M:%S"));
}

// The calendar and text rules hold alike in every zone: each test of this
// fixture runs under UTC, a zone east of UTC and one with daylight saving.
class DateTexts : public testing::TestWithParam<const char*> {
 protected:
  // The zone object is held by pointer because its name is the test parameter; it lives from here
  // to TearDown, around the whole test body.
  void SetUp() override { zone_ = std::make_unique<ScopedTimeZone>(GetParam()); }
  void TearDown() override { zone_.reset(); }

 private:
  std::unique_ptr<ScopedTimeZone> zone_;
};

// Test names may hold only letters, digits and underscores, so Asia/Shanghai is listed as
// Asia_Shanghai.
INSTANTIATE_TEST_SUITE_P(Zones, DateTexts, testing::Values("UTC", "Asia/Shanghai", "America/New_York"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

// The length decides what is read: 10 characters give a date, 16 add hours and minutes, 19 add
// seconds, and what follows is ignored. Lengths in between, such as 12, 15 or 18, are refused with
// 0.
TEST_P(DateTexts, TextToSecondsFollowsTheLengthRules) {
  const time_t day = DateTimeStringToTime(L"2024-03-05");
  ASSERT_GT(day, 0);
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 00:00"), day);
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 00:00:00"), day);
  EXPECT_EQ(DateTimeStringToTime(L"2024/03/05"), day);  // separators are not read
  // Adding plain seconds to midnight is right here in all three zones, because none of them
  // changes its clocks on this day.
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 07:08"), day + 7 * 3600 + 8 * 60);
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 07:08:09"), day + 7 * 3600 + 8 * 60 + 9);
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 07:08:09.123"), DateTimeStringToTime(L"2024-03-05 07:08:09"));
  // February 2024 has 29 days, so day 34 is 5 March. GetDayOfWeek and the day steps refuse such
  // dates instead.
  EXPECT_EQ(DateTimeStringToTime(L"2024-02-34"), day);  // the day rolls into March
  EXPECT_EQ(DateTimeStringToTime(L"2024-02-28 24:00"), DateTimeStringToTime(L"2024-02-29"));
  const wchar_t* refused[] = {L"", L"2024-3-5", L"2024-03-05 0", L"2024-03-05 07:0", L"2024-03-05 07:08:0"};
  for (const wchar_t* text : refused) {
    EXPECT_EQ(DateTimeStringToTime(text), 0) << Utf8(text);
  }

  EXPECT_EQ(DateAndTimeToTime(L"2024-03-05", L"07:08"), DateTimeStringToTime(L"2024-03-05 07:08"));
  EXPECT_EQ(DateAndTimeToTime(L"2024-03-05", L"07:08:09"), DateTimeStringToTime(L"2024-03-05 07:08:09"));
  // A time of 7 characters is read as its first 5. Joined to the date it would make 18 characters,
  // which DateTimeStringToTime refuses, so the two functions differ here.
  EXPECT_EQ(DateAndTimeToTime(L"2024-03-05", L"07:08:0"), DateTimeStringToTime(L"2024-03-05 07:08"));
  EXPECT_EQ(DateAndTimeToTime(L"2024-03-05", L"7:08"), 0);
  // The date must have exactly 10 characters; even a trailing space makes it unreadable.
  EXPECT_EQ(DateAndTimeToTime(L"2024-03-05 ", L"07:08"), 0);
}

// Both counts include the two ends, so equal dates give 1 and the day before gives 0. Going
// further back the count stays signed: 25 February lies 8 days before 4 March, and -8 + 1 is -7.
TEST_P(DateTexts, DaysWeeksAndMonthsBetween) {
  struct Case {
    const wchar_t* later;
    const wchar_t* earlier;
    int days;
    int weeks;
  };
  // Weeks run from Monday and are counted by their Mondays. 9 March 2024 belongs to the week of 4
  // March, 35 weeks before 4 November, which gives 36. The rows before 1970 have negative day
  // numbers, where rounding toward zero would put dates into the wrong week.
  const Case cases[] = {
      {L"2024-03-05", L"2024-03-05", 1, 1},
      {L"2024-03-01", L"2024-02-28", 3, 1},  // leap year
      {L"2023-03-01", L"2023-02-28", 2, 1},
      {L"2024-03-10", L"2024-03-04", 7, 1},  // Sunday and the Monday of its week
      {L"2024-03-11", L"2024-03-10", 2, 2},  // Monday and the Sunday before
      {L"2024-03-03", L"2024-03-04", 0, 0},  // the day and the week before
      {L"2024-02-25", L"2024-03-04", -7, -1},
      {L"2024-03-31", L"2024-03-04", 28, 4},
      {L"2025-01-01", L"2024-12-30", 3, 1},  // one week across the new year
      {L"2024-11-04", L"2024-03-09", 241, 36},
      {L"1969-12-31", L"1969-12-01", 31, 5},
      {L"1970-01-05", L"1969-12-29", 8, 2},
      {L"2024-03-05 23:59", L"2024-03-05 00:01", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(CString(c.later) + L" / " + c.earlier));
    EXPECT_EQ(GetDaysBetween(c.later, c.earlier), c.days);
    EXPECT_EQ(GetWeeksBetween(c.later, c.earlier), c.weeks);
  }

  struct MonthCase {
    const wchar_t* later;
    const wchar_t* earlier;
    int months;
  };
  // The year and month alone are enough, and the day plays no part. December 2025 is 23 months
  // after January 2024, and counting both ends gives 24.
  const MonthCase months[] = {
      {L"2024-01", L"2023-12", 2},
      {L"2024-03", L"2024-03", 1},
      {L"2024-03-31", L"2024-03-01", 1},
      {L"2024-02", L"2024-03", 0},
      {L"2025-12", L"2024-01", 24},
  };
  for (const MonthCase& c : months) {
    EXPECT_EQ(GetMonthsBetween(c.later, c.earlier), c.months) << Utf8(CString(c.later) + L" / " + c.earlier);
  }
}

// Seconds are dropped from each text before subtracting. 10:30 minus 08:00:59 is 150 minutes,
// where the exact difference would be cut to 149.
TEST_P(DateTexts, MinutesBetweenIgnoreSeconds) {
  struct Case {
    const wchar_t* later;
    const wchar_t* earlier;
    int64_t minutes;
  };
  // Both texts need a time of day: a bare date or an empty text gives -1. No row crosses a clock
  // change, so the minutes are the same in each zone.
  const Case cases[] = {
      {L"2024-03-05 10:30:59", L"2024-03-05 08:00:00", 150},
      {L"2024-03-05 10:30", L"2024-03-05 08:00:59", 150},
      {L"2024-03-05 08:00", L"2024-03-05 10:30", -150},
      {L"2024-03-06 01:00", L"2024-03-05 23:00", 120},
      {L"2024-03-01 00:00", L"2024-02-28 00:00", 2 * 1440},
      {L"2024-03-05", L"2024-03-05 08:00", -1},
      {L"2024-03-05 08:00", L"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMinutesBetween(c.later, c.earlier), c.minutes) << Utf8(CString(c.later) + L" / " + c.earlier);
  }
}

// Monday is 1 and Sunday 7. The date must exist in the calendar, so 30 February and month 13 give
// -1 like unreadable text. Dates long before 1970 work as well.
TEST_P(DateTexts, DayOfWeekRunsMondayToSunday) {
  struct Case {
    const wchar_t* date;
    int weekday;
  };
  const Case cases[] = {
      {L"2024-03-04", 1},         {L"2024-03-05", 2},          {L"2024-03-09", 6},
      {L"2024-03-10", 7},         {L"2024-03-05 23:59", 2},    {L"2024-03-10 23:59:59", 7},
      {L"2024-02-29", 4},         {L"1969-07-20", 7},          {L"1900-01-01", 1},
      {L"1600-02-29", 2},         {L"2100-12-31", 5},          {L"", -1},
      {L"2024-3-5", -1},          {L"2024-02-30", -1},         {L"2024-13-01", -1},
      {L"abcd-ef-gh", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDayOfWeek(c.date), c.weekday) << Utf8(c.date);
  }
}

// The result has the length of the input for 10, 16 and 19 characters, and a text that is no real
// date gives an empty one.
TEST_P(DateTexts, PrevAndNextDayKeepTheForm) {
  struct Case {
    const wchar_t* text;
    const wchar_t* prev;
    const wchar_t* next;
  };
  // The row in 2038 lies one second past the largest signed 32-bit time in UTC, so a step through
  // a 32-bit count would fail there.
  const Case cases[] = {
      {L"2024-02-28 23:59", L"2024-02-27 23:59", L"2024-02-29 23:59"},
      {L"2024-02-28", L"2024-02-27", L"2024-02-29"},
      {L"2023-02-28", L"2023-02-27", L"2023-03-01"},
      {L"2024-03-01 00:00:00", L"2024-02-29 00:00:00", L"2024-03-02 00:00:00"},
      {L"2024-12-31 10:00:00", L"2024-12-30 10:00:00", L"2025-01-01 10:00:00"},
      {L"2024-01-01 00:00", L"2023-12-31 00:00", L"2024-01-02 00:00"},
      {L"1970-01-01", L"1969-12-31", L"1970-01-02"},
      {L"2038-01-19 03:14:08", L"2038-01-18 03:14:08", L"2038-01-20 03:14:08"},
      {L"2024-03-05 07:08:09.123", L"2024-03-04", L"2024-03-06"},  // longer texts give a date
      {L"", L"", L""},
      {L"2024-3-5", L"", L""},
      {L"2024-02-30", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(GetPrevDay(c.text), CString(c.prev));
    EXPECT_EQ(GetNextDay(c.text), CString(c.next));
  }
}

TEST_P(DateTexts, TimeInRangeIncludesBothBounds) {
  struct Case {
    const wchar_t* time;
    bool inside;
  };
  // The two bounds are written in different lengths, one without seconds. A bare date stands for
  // its midnight, so 2024-03-06 lies after the upper bound.
  const Case cases[] = {
      {L"2024-03-05 08:00:00", true}, {L"2024-03-05 17:00", true},  {L"2024-03-05 12:00", true},
      {L"2024-03-05 07:59:59", false}, {L"2024-03-05 17:00:01", false}, {L"2024-03-06", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTimeInRange(c.time, L"2024-03-05 08:00", L"2024-03-05 17:00:00"), c.inside) << Utf8(c.time);
  }
}

// The day is the 24 hours from the base. An interval that runs past its end is cut there, but one
// that starts before it counts nothing, even for the part inside. With a base of 08:00, 07:00 to
// 09:00 on the next day leaves one hour, 3600 seconds.
TEST_P(DateTexts, CoveredSecondsOfDayCountTheUnionOfMinutes) {
  struct Case {
    const char* name;
    TextPairs intervals;
    int64_t seconds;
  };
  // Overlapping minutes count once: 00:00-01:00 and 00:30-02:00 cover two hours, not two and a
  // half. Where seconds are given they are dropped, so 08:00:59 to 08:30:01 counts as 08:00 to
  // 08:30, which is 1800.
  const Case cases[] = {
      {"overlapping", {{L"2024-03-05 00:00", L"2024-03-05 01:00"}, {L"2024-03-05 00:30", L"2024-03-05 02:00"}}, 7200},
      {"next day cut at the day's end", {{L"2024-03-05 23:00", L"2024-03-06 02:00"}}, 3600},
      {"whole day", {{L"2024-03-05 00:00", L"2024-03-06 00:00"}}, 86400},
      {"seconds ignored", {{L"2024-03-05 08:00:59", L"2024-03-05 08:30:01"}}, 1800},
      {"start before the day", {{L"2024-03-04 23:00", L"2024-03-05 02:00"}}, 0},
      {"short text", {{L"2024-03-05", L"2024-03-05 02:00"}}, 0},
      {"after the day", {{L"2024-03-06 01:00", L"2024-03-06 02:00"}}, 0},
      {"reversed", {{L"2024-03-05 02:00", L"2024-03-05 01:00"}}, 0},
      {"none", {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCoveredSecondsOfDay(c.intervals, L"2024-03-05 00:00:00"), c.seconds) << c.name;
  }
  // A day base that is not midnight.
  EXPECT_EQ(GetCoveredSecondsOfDay({{L"2024-03-06 07:00", L"2024-03-06 09:00"}}, L"2024-03-05 08:00"), 3600);
}

// Ranges include their last second, so one ending at 08:59:59 and one starting at 09:00:00 leave
// nothing uncovered between them and become one. An end at 08:59:58 leaves a second free and keeps
// them apart.
TEST_P(DateTexts, SortMergeJoinsRangesOneSecondApart) {
  struct Case {
    const char* name;
    TextPairs input;
    TextPairs merged;
  };
  // A range inside another must not shorten it: 08:00-12:00 followed by 09:00-10:00 still ends at
  // 12:00. Texts come back in the length they were given. A list of one is returned as it is, even
  // if its end lies before its start.
  const Case cases[] = {
      {"one second apart",
       {{L"2024-03-05 08:00:00", L"2024-03-05 08:59:59"}, {L"2024-03-05 09:00:00", L"2024-03-05 10:00:00"}},
       {{L"2024-03-05 08:00:00", L"2024-03-05 10:00:00"}}},
      {"two seconds apart",
       {{L"2024-03-05 08:00:00", L"2024-03-05 08:59:58"}, {L"2024-03-05 09:00:00", L"2024-03-05 10:00:00"}},
       {{L"2024-03-05 08:00:00", L"2024-03-05 08:59:58"}, {L"2024-03-05 09:00:00", L"2024-03-05 10:00:00"}}},
      {"unsorted and contained",
       {{L"2024-03-05 13:00", L"2024-03-05 14:00"},
        {L"2024-03-05 08:00", L"2024-03-05 12:00"},
        {L"2024-03-05 09:00", L"2024-03-05 10:00"}},
       {{L"2024-03-05 08:00", L"2024-03-05 12:00"}, {L"2024-03-05 13:00", L"2024-03-05 14:00"}}},
      {"overlap across midnight",
       {{L"2024-03-05 22:00", L"2024-03-06 02:00"}, {L"2024-03-06 01:00", L"2024-03-06 06:00"}},
       {{L"2024-03-05 22:00", L"2024-03-06 06:00"}}},
      {"single", {{L"2024-03-05 22:00", L"2024-03-05 08:00"}}, {{L"2024-03-05 22:00", L"2024-03-05 08:00"}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    TextPairs ranges = c.input;
    SortMergeTimeRanges(ranges);
    EXPECT_EQ(ranges, c.merged) << c.name;
  }
}

// The overlap runs from the later start to the earlier end and is written with seconds, even when
// the inputs have none. Ranges that only touch meet in a single moment, with start and end equal.
TEST_P(DateTexts, TextRangeIntersection) {
  struct Case {
    const wchar_t* s1;
    const wchar_t* e1;
    const wchar_t* s2;
    const wchar_t* e2;
    bool meets;
    const wchar_t* start;
    const wchar_t* end;
  };
  // Times without a date fall on 1899-12-30, the zero day of COleDateTime, so they can be compared
  // with each other. A reversed range or a bound that cannot be read meets nothing.
  const Case cases[] = {
      {L"2024-03-05 08:00", L"2024-03-05 12:00", L"2024-03-05 10:00", L"2024-03-05 14:00", true,
       L"2024-03-05 10:00:00", L"2024-03-05 12:00:00"},
      {L"2024-03-05 10:00", L"2024-03-05 14:00", L"2024-03-05 08:00:30", L"2024-03-05 12:00", true,
       L"2024-03-05 10:00:00", L"2024-03-05 12:00:00"},
      {L"2024-03-05 08:00", L"2024-03-05 12:00", L"2024-03-05 12:00", L"2024-03-05 14:00", true,
       L"2024-03-05 12:00:00", L"2024-03-05 12:00:00"},
      {L"08:00", L"12:00", L"09:00", L"10:00", true, L"1899-12-30 09:00:00", L"1899-12-30 10:00:00"},
      {L"2024-03-05 08:00", L"2024-03-05 12:00", L"2024-03-05 12:01", L"2024-03-05 14:00", false, L"", L""},
      {L"2024-03-05 12:00", L"2024-03-05 08:00", L"2024-03-05 09:00", L"2024-03-05 10:00", false, L"", L""},
      {L"2024-03-05 08:00", L"garbage", L"2024-03-05 09:00", L"2024-03-05 10:00", false, L"", L""},
      {L"", L"", L"", L"", false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(CString(c.s1) + L"-" + c.e1 + L" & " + c.s2 + L"-" + c.e2));
    CString start;
    CString end;
    EXPECT_EQ(GetTextRangeIntersection(c.s1, c.e1, c.s2, c.e2, &start, &end), c.meets);
    EXPECT_EQ(start, CString(c.start));
    EXPECT_EQ(end, CString(c.end));
    // The two result pointers may be left out when only the answer matters.
    EXPECT_EQ(GetTextRangeIntersection(c.s1, c.e1, c.s2, c.e2), c.meets);
  }
}

// Daylight saving in America/New_York: clocks went forward on 2024-03-10 at
// 02:00 and back on 2024-11-03 at 02:00.
class DaylightSaving : public testing::Test {
 protected:
  ScopedTimeZone zone_{"America/New_York"};
};

// A step moves the date and keeps the clock time. Adding 24 real hours to 2024-03-09 23:30 would
// give 2024-03-11 00:30, because the night is an hour short, and would skip a day.
TEST_F(DaylightSaving, CalendarStepsIgnoreTheClockChange) {
  struct Case {
    const wchar_t* text;
    const wchar_t* next;
    const wchar_t* prev;
  };
  const Case cases[] = {
      {L"2024-03-10 23:30", L"2024-03-11 23:30", L"2024-03-09 23:30"},
      {L"2024-03-09 23:30", L"2024-03-10 23:30", L"2024-03-08 23:30"},
      {L"2024-03-11 00:30:00", L"2024-03-12 00:30:00", L"2024-03-10 00:30:00"},
      {L"2024-07-01 23:30", L"2024-07-02 23:30", L"2024-06-30 23:30"},
      {L"2024-11-03 00:30", L"2024-11-04 00:30", L"2024-11-02 00:30"},
      {L"2024-11-03 23:30:00", L"2024-11-04 23:30:00", L"2024-11-02 23:30:00"},
      {L"2024-03-10", L"2024-03-11", L"2024-03-09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    EXPECT_EQ(GetNextDay(c.text), CString(c.next));
    EXPECT_EQ(GetPrevDay(c.text), CString(c.prev));
  }
  // The two midnights are only 23 hours apart. Dividing elapsed seconds by 86400 would give 0
  // whole days and a count of 1 instead of 2.
  EXPECT_EQ(GetDaysBetween(L"2024-03-11", L"2024-03-10"), 2);
  EXPECT_EQ(GetDaysBetween(L"2024-11-04", L"2024-11-03"), 2);
  EXPECT_EQ(GetDaysBetween(L"2024-12-31", L"2024-01-01"), 366);
  EXPECT_EQ(GetWeeksBetween(L"2024-03-11", L"2024-03-10"), 2);
  EXPECT_EQ(GetDayOfWeek(L"2024-03-10"), 7);
  EXPECT_EQ(GetDayOfWeek(L"2024-11-03"), 7);
}

TEST_F(DaylightSaving, InstantsAreRealElapsedSeconds) {
  // Noon in summer is 16:00 UTC, noon in winter 17:00 UTC.
  EXPECT_EQ(DateTimeStringToTime(L"2024-07-01 12:00"), 1719849600);
  EXPECT_EQ(DateTimeStringToTime(L"2024-01-15 12:00:00"), 1705338000);
  EXPECT_EQ(DateAndTimeToTime(L"2024-07-01", L"12:00"), 1719849600);
  // The same pair of dates is one calendar day apart but 23 hours in time, and in autumn 25.
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-11") - DateTimeStringToTime(L"2024-03-10"), 23 * 3600);
  EXPECT_EQ(DateTimeStringToTime(L"2024-11-04") - DateTimeStringToTime(L"2024-11-03"), 25 * 3600);

  // 01:00 to 03:00 on the spring day is one hour; 00:00 to 03:00 on the
  // autumn day four.
  EXPECT_EQ(GetMinutesBetween(L"2024-03-10 03:00", L"2024-03-10 01:00"), 60);
  EXPECT_EQ(GetMinutesBetween(L"2024-11-03 03:00", L"2024-11-03 00:00"), 240);
  // The clock shows three hours from 01:00 to 04:00, but 02:00 to 03:00 did not exist that day, so
  // two hours are covered.
  EXPECT_EQ(GetCoveredSecondsOfDay({{L"2024-03-10 01:00", L"2024-03-10 04:00"}}, L"2024-03-10 00:00"), 2 * 3600);
  EXPECT_TRUE(IsTimeInRange(L"2024-03-10 03:30", L"2024-03-10 01:00", L"2024-03-10 03:59"));

  // The seam of the merge is one real second, also across the change.
  TextPairs ranges = {{L"2024-03-10 00:00:00", L"2024-03-10 01:59:59"}, {L"2024-03-10 03:00:00", L"2024-03-10 05:00:00"}};
  // 01:59:59 is followed by 03:00:00 one second later, so the ranges join although their texts lie
  // an hour apart.
  SortMergeTimeRanges(ranges);
  EXPECT_EQ(ranges, (TextPairs{{L"2024-03-10 00:00:00", L"2024-03-10 05:00:00"}}));
}

// Local times convert through a per-day offset kept per thread; every time,
// on ordinary days and on the days the clocks change (gaps and repeated
// hours included), must convert as the C library converts it.
TEST_F(DaylightSaving, KeptOffsetsConvertAsTheCLibrary) {
  // The first two windows of three days begin the day before a change and run past it; the third
  // is ordinary summer time for comparison.
  for (const wchar_t* first : {L"2024-03-09", L"2024-11-02", L"2024-07-01"}) {
    const int64_t start = DateTimeStringToTime(first);
    int64_t civil = 0;
    ASSERT_TRUE(DateTimeTextToCivilSeconds(first, &civil));
    // A step of 433 seconds does not divide the hour or the day, so the samples fall on ever
    // different minutes and seconds. There are 599 of them in each window.
    for (int64_t step = 0; step < 3 * 86400; step += 7 * 60 + 13) {
      // This text is made without the zone, so it also names times the local clock never showed,
      // such as 02:15 on the spring day.
      const CString text = CivilSecondsToText(civil + step, 19);
      tm fields{};
      fields.tm_year = WStringToInt(text.Mid(0, 4).str()) - 1900;
      fields.tm_mon = WStringToInt(text.Mid(5, 2).str()) - 1;
      fields.tm_mday = WStringToInt(text.Mid(8, 2).str());
      fields.tm_hour = WStringToInt(text.Mid(11, 2).str());
      fields.tm_min = WStringToInt(text.Mid(14, 2).str());
      fields.tm_sec = WStringToInt(text.Mid(17, 2).str());
      // A negative value lets mktime decide whether daylight saving applies. In the gap and in the
      // repeated hour its choice is the one that must be matched.
      fields.tm_isdst = -1;
      // Stops at the first difference, so that a wrong offset does not report hundreds of samples.
      ASSERT_EQ(DateTimeStringToTime(text), mktime(&fields)) << Utf8(text);
      // The way by number must give the same instant as the way by text.
      EXPECT_EQ(CivilSecondsToTime(civil + step), DateTimeStringToTime(text));
    }
    // 0 is the answer for unreadable text, so this makes sure the window's first date was really
    // read.
    EXPECT_GT(start, 0);
  }
}

// The same day is asked for in each zone on one thread, so an offset kept from the zone before
// would give a wrong instant. Noon in Shanghai is 04:00 UTC, 8 hours before noon in UTC.
TEST(DateTimeZones, AChangeOfZoneIsSeenAtOnce) {
  time_t utc = 0;
  {
    ScopedTimeZone zone("UTC");
    utc = DateTimeStringToTime(L"2024-03-05 12:00");
    EXPECT_EQ(utc, 1709640000);
  }
  {
    ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 12:00"), utc - 8 * 3600);
  }
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(DateTimeStringToTime(L"2024-03-05 12:00"), utc);
}

// Civil seconds count from 1970-01-01 00:00 with no zone involved, so 1969-12-31 is -86400. The
// second argument of CivilSecondsToText is the length of the text wanted: 19, 16 or 10.
TEST(DateTimeNumbers, CivilSecondsAndTheirTexts) {
  int64_t civil = -1;
  EXPECT_TRUE(DateTimeTextToCivilSeconds(L"2024-02-29 23:59:59", &civil));
  EXPECT_EQ(CivilSecondsToText(civil, 19), CString(L"2024-02-29 23:59:59"));
  EXPECT_EQ(CivilSecondsToText(civil + 1, 16), CString(L"2024-03-01 00:00"));
  EXPECT_EQ(CivilSecondsToText(civil + 1, 10), CString(L"2024-03-01"));
  EXPECT_TRUE(DateTimeTextToCivilSeconds(L"1969-12-31", &civil));
  EXPECT_EQ(civil, -86400);
  // -86401 must round down to 30 December and its last second; rounding toward zero would land on
  // the 31st.
  EXPECT_EQ(CivilSecondsToText(civil - 1, 19), CString(L"1969-12-30 23:59:59"));
  EXPECT_FALSE(DateTimeTextToCivilSeconds(L"2024-03-0", &civil));
  EXPECT_FALSE(DateTimeTextToCivilSeconds(L"", &civil));
}

// Zero stands for no value here: it loses against any other number, in the minimum too, and is
// returned only when all inputs are zero.
TEST(DateTimeNumbers, NonZeroMinMaxAndHHMM) {
  struct MinMax {
    int64_t a, b, min, max;
  };
  // The last row holds 4102444800, which does not fit a signed 32-bit integer.
  const MinMax cases[] = {
      {0, 5, 5, 5}, {5, 0, 5, 5}, {3, 5, 3, 5}, {5, 3, 3, 5}, {4, 4, 4, 4}, {0, 0, 0, 0},
      {4102444800, 1709622489, 1709622489, 4102444800},
  };
  for (const MinMax& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(MinNonZero(c.a, c.b), c.min);
    EXPECT_EQ(MaxNonZero(c.a, c.b), c.max);
  }
  EXPECT_EQ(MaxNonZero3(0, 3, 7), 7);
  EXPECT_EQ(MaxNonZero3(9, 0, 7), 9);
  EXPECT_EQ(MaxNonZero3(0, 0, 0), 0);

  struct Hhmm {
    int64_t seconds;
    const wchar_t* text;
  };
  // Seconds are cut off, not rounded, so 3599 is 00:59. Hours do not wrap at 24, a negative count
  // gives 00:00, and 8589934592 is 2386092 hours with 3392 seconds left, which is 56 minutes.
  const Hhmm texts[] = {
      {0, L"00:00"},    {59, L"00:00"},       {3599, L"00:59"},         {3600, L"01:00"},
      {45296, L"12:34"}, {360000, L"100:00"}, {-1, L"00:00"}, {8589934592LL, L"2386092:56"},
  };
  for (const Hhmm& c : texts) {
    EXPECT_EQ(SecondsToHHMM(c.seconds), CString(c.text)) << c.seconds;
  }
  struct Back {
    const wchar_t* text;
    int64_t seconds;
  };
  // Only the form with exactly five characters is read, for example 8 * 3600 + 30 * 60 = 30600.
  // Other lengths give 0, the same value as midnight.
  const Back backs[] = {{L"08:30", 30600}, {L"23:59", 86340}, {L"00:00", 0}, {L"8:30", 0}, {L"08:30:00", 0}, {L"", 0}};
  for (const Back& c : backs) {
    EXPECT_EQ(HHMMToSeconds(c.text), c.seconds) << Utf8(c.text);
  }
}

// The overlap is the larger low end and the smaller high end, both included, so 1-5 and 5-9 meet
// in 5. An interval whose ends are reversed meets nothing.
TEST(DateTimeNumbers, IntervalIntersectionIncludesBounds) {
  struct Case {
    int64_t a, b, c, d;
    bool meets;
    int64_t low, high;
  };
  const Case cases[] = {
      {1, 5, 5, 9, true, 5, 5}, {1, 4, 5, 9, false, -7, -7}, {1, 9, 3, 4, true, 3, 4},
      {3, 8, 1, 5, true, 3, 5}, {5, 1, 1, 9, false, -7, -7}, {1, 9, 6, 2, false, -7, -7},
      {6, 9, 1, 5, false, -7, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "-" << c.b << " & " << c.c << "-" << c.d);
    // A value that no case yields: when there is no overlap the outputs must keep it, so a
    // caller's variables stay as they were.
    int64_t low = -7;
    int64_t high = -7;
    EXPECT_EQ(GetIntervalIntersection(c.a, c.b, c.c, c.d, &low, &high), c.meets);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
    EXPECT_EQ(GetIntervalIntersection(c.a, c.b, c.c, c.d), c.meets);
  }
}

// 1900 is divisible by 100 but not by 400 and has no leap day, while 2000 has one. A month outside
// 1 to 12 gives 0 days.
TEST(DateTimeNumbers, MonthLengthsAndLeapYears) {
  const int common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) {
    EXPECT_EQ(GetDaysInMonth(2023, month), common[month - 1]) << month;
    EXPECT_EQ(GetDaysInMonth(2024, month), month == 2 ? 29 : common[month - 1]) << month;
  }
  EXPECT_EQ(GetDaysInMonth(1900, 2), 28);
  EXPECT_EQ(GetDaysInMonth(2000, 2), 29);
  EXPECT_EQ(GetDaysInMonth(2024, 0), 0);
  EXPECT_EQ(GetDaysInMonth(2024, 13), 0);
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
}

// An end before its start is taken to mean the next day, so 22:00 to 06:00 is stored as ending on
// 6 March, and SetRange returns true for that move alone. Equal ends are not moved.
TEST(DateTimeRange, MidnightRangesAndValidity) {
  const CDateTimeRange zero;
  EXPECT_TRUE(zero.IsValid());
  EXPECT_TRUE(zero.GetStart() == COleDateTime());
  EXPECT_TRUE(zero.GetEnd() == COleDateTime());
  EXPECT_FALSE(zero.CrossesMidnight());

  struct Case {
    const char* name;
    COleDateTime start;
    COleDateTime end;
    bool moved;
    COleDateTime storedEnd;
    bool crosses;
  };
  // A range that ends exactly at 00:00 of the next day already counts as crossing midnight. Times
  // without a date start on day 0, 1899-12-30, so a moved end falls on 1899-12-31.
  const Case cases[] = {
      {"overnight", At(2024, 3, 5, 22), At(2024, 3, 5, 6), true, At(2024, 3, 6, 6), true},
      {"day", At(2024, 3, 5, 8), At(2024, 3, 5, 17), false, At(2024, 3, 5, 17), false},
      {"to midnight", At(2024, 3, 5, 22), At(2024, 3, 6), false, At(2024, 3, 6), true},
      {"whole day", At(2024, 3, 5, 8), At(2024, 3, 6, 8), false, At(2024, 3, 6, 8), true},
      {"one second short", At(2024, 3, 5, 8), At(2024, 3, 6, 7, 59, 59), false, At(2024, 3, 6, 7, 59, 59), true},
      {"equal ends", At(2024, 3, 5, 8), At(2024, 3, 5, 8), false, At(2024, 3, 5, 8), false},
      {"times on day 0", StringToDateTime(L"22:00"), StringToDateTime(L"06:00"), true, At(1899, 12, 31, 6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDateTimeRange r;
    EXPECT_EQ(r.SetRange(c.start, c.end), c.moved);
    EXPECT_TRUE(r.GetEnd() == c.storedEnd);
    EXPECT_TRUE(r.IsValid());
    EXPECT_EQ(r.CrossesMidnight(), c.crosses);
    // The constructor must move the end as SetRange does, since it has no return value to tell of
    // it.
    const CDateTimeRange built(c.start, c.end);
    EXPECT_TRUE(built.GetEnd() == c.storedEnd);
  }

  // One unreadable bound is enough to make the range invalid, and an invalid range neither crosses
  // midnight nor overlaps anything. Clear makes it valid again.
  const CDateTimeRange broken(StringToDateTime(L"nonsense"), At(2024, 3, 5, 6));
  EXPECT_FALSE(broken.IsValid());
  EXPECT_FALSE(broken.CrossesMidnight());
  EXPECT_FALSE(IsRangeOverlap(broken, CDateTimeRange(At(2024, 3, 5), At(2024, 3, 6))));
  CDateTimeRange cleared = broken;
  cleared.Clear();
  EXPECT_TRUE(cleared.IsValid());
}

TEST(DateTimeRange, OverlapAndIntersection) {
  const CDateTimeRange morning(At(2024, 3, 5, 8), At(2024, 3, 5, 12));
  struct Case {
    const char* name;
    CDateTimeRange other;
    bool overlaps;
    COleDateTime start;
    COleDateTime end;
  };
  // The previous night is given with its end before its start, so the constructor moves the end to
  // 5 March 07:59:59, one second before the morning begins.
  const Case cases[] = {
      {"partial", CDateTimeRange(At(2024, 3, 5, 10), At(2024, 3, 5, 14)), true, At(2024, 3, 5, 10),
       At(2024, 3, 5, 12)},
      {"inside", CDateTimeRange(At(2024, 3, 5, 9), At(2024, 3, 5, 10)), true, At(2024, 3, 5, 9), At(2024, 3, 5, 10)},
      {"touching", CDateTimeRange(At(2024, 3, 5, 12), At(2024, 3, 5, 14)), true, At(2024, 3, 5, 12),
       At(2024, 3, 5, 12)},
      {"apart", CDateTimeRange(At(2024, 3, 5, 12, 0, 1), At(2024, 3, 5, 14)), false, COleDateTime(),
       COleDateTime()},
      {"previous night", CDateTimeRange(At(2024, 3, 4, 22), At(2024, 3, 4, 7, 59, 59)), false, COleDateTime(),
       COleDateTime()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRangeOverlap(morning, c.other), c.overlaps);
    // The order of the two ranges must not matter.
    EXPECT_EQ(IsRangeOverlap(c.other, morning), c.overlaps);
    // Starts as the default range, which is also what the rows without an overlap expect to find
    // afterwards.
    CDateTimeRange out;
    EXPECT_EQ(GetRangeIntersection(morning, c.other, &out), c.overlaps);
    EXPECT_TRUE(out.GetStart() == c.start) << Show(out);
    EXPECT_TRUE(out.GetEnd() == c.end) << Show(out);
    EXPECT_EQ(GetRangeIntersection(c.other, morning), c.overlaps);
  }
}

// Ranges include both end seconds, so a piece stops one second before a cut and resumes one second
// after it. A break from 01:00 to 02:00 leaves pieces ending at 00:59:59 and starting at 02:00:01.
TEST(DateTimeRange, SubtractLeavesTheUncoveredSeconds) {
  const CDateTimeRange march(At(2024, 3, 1), At(2024, 3, 31, 23, 59, 59));
  const CDateTimeRange day10(At(2024, 3, 10), At(2024, 3, 10, 23, 59, 59));
  const CDateTimeRange day20(At(2024, 3, 20), At(2024, 3, 20, 23, 59, 59));
  struct Piece {
    COleDateTime start, end;
  };
  struct Case {
    const char* name;
    CDateTimeRange range;
    std::vector<CDateTimeRange> cuts;
    std::vector<Piece> pieces;
  };
  // The cuts may come in any order, as the first row shows. A cut that touches only the first
  // second still removes it, so March then begins at 00:00:01. A range covered whole leaves an
  // empty list.
  const Case cases[] = {
      {"month minus two days",
       march,
       {day20, day10},
       {{At(2024, 3, 1), At(2024, 3, 9, 23, 59, 59)},
        {At(2024, 3, 11), At(2024, 3, 19, 23, 59, 59)},
        {At(2024, 3, 21), At(2024, 3, 31, 23, 59, 59)}}},
      {"cut at the start", march, {CDateTimeRange(At(2024, 2, 1), At(2024, 3, 1))},
       {{At(2024, 3, 1, 0, 0, 1), At(2024, 3, 31, 23, 59, 59)}}},
      {"cut at the end", march, {CDateTimeRange(At(2024, 3, 31, 23, 59, 59), At(2024, 4, 2))},
       {{At(2024, 3, 1), At(2024, 3, 31, 23, 59, 58)}}},
      {"cut outside", march, {CDateTimeRange(At(2024, 4, 1), At(2024, 4, 2))},
       {{At(2024, 3, 1), At(2024, 3, 31, 23, 59, 59)}}},
      {"covered whole", day10, {march}, {}},
      {"no cuts", day10, {}, {{At(2024, 3, 10), At(2024, 3, 10, 23, 59, 59)}}},
      {"overnight shift minus a break",
       CDateTimeRange(At(2024, 3, 5, 22), At(2024, 3, 5, 6)),
       {CDateTimeRange(At(2024, 3, 6, 1), At(2024, 3, 6, 2))},
       {{At(2024, 3, 5, 22), At(2024, 3, 6, 0, 59, 59)}, {At(2024, 3, 6, 2, 0, 1), At(2024, 3, 6, 6)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CDateTimeRange> pieces = SubtractDateTimeRanges(c.range, c.cuts);
    // Must stop the test on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_TRUE(pieces[i].GetStart() == c.pieces[i].start) << i << ": " << Show(pieces[i]);
      EXPECT_TRUE(pieces[i].GetEnd() == c.pieces[i].end) << i << ": " << Show(pieces[i]);
    }
  }
}

// Parsing here is stricter than DateTimeStringToTime: 2024-02-30 is invalid and does not roll into
// March. A time alone is accepted and falls on day 0.
TEST(DateTimeValues, ParsingValidityAndSystemTimeKeys) {
  EXPECT_TRUE(IsDateTimeValid(StringToDateTime(L"2024-03-05 08:30")));
  EXPECT_TRUE(StringToDateTime(L"08:30") == At(1899, 12, 30, 8, 30));
  EXPECT_FALSE(IsDateTimeValid(StringToDateTime(L"")));
  EXPECT_FALSE(IsDateTimeValid(StringToDateTime(L"2024-02-30")));
  COleDateTime v = At(2024, 3, 5);
  // Validity can be switched off and on again by hand, independent of the parsing.
  SetDateTimeValid(v, false);
  EXPECT_FALSE(IsDateTimeValid(v));
  SetDateTimeValid(v, true);
  EXPECT_TRUE(IsDateTimeValid(v));

  // Milliseconds and weekday can be set separately, because the comparisons treat them
  // differently: a millisecond makes two times differ, the weekday does not.
  auto day = [](WORD y, WORD m, WORD d, WORD ms = 0, WORD dow = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = m;
    st.wDay = d;
    st.wMilliseconds = ms;
    st.wDayOfWeek = dow;
    return st;
  };
  EXPECT_TRUE(SystemTimeLess(day(2024, 3, 5), day(2024, 3, 6)));
  EXPECT_FALSE(SystemTimeLess(day(2024, 3, 6), day(2024, 3, 5)));
  EXPECT_TRUE(SystemTimeLess(day(2024, 3, 5), day(2024, 3, 5, 1)));
  EXPECT_TRUE(IsSameSystemTime(day(2024, 3, 5, 0, 2), day(2024, 3, 5, 0, 4)));
  EXPECT_FALSE(IsSameSystemTime(day(2024, 3, 5), day(2024, 3, 5, 1)));

  // Days of a holiday collected in a set keyed this way come out ordered
  // and without repeats.
  std::set<SYSTEMTIME, bool (*)(const SYSTEMTIME&, const SYSTEMTIME&)> days(&SystemTimeLess);
  // The third entry repeats 2 March with another weekday. Neither of the two is less than the
  // other, so the set takes them for the same key and keeps three days of the four.
  for (const SYSTEMTIME& st : {day(2024, 3, 2), day(2023, 12, 31), day(2024, 3, 2, 0, 6), day(2024, 2, 29)}) {
    days.insert(st);
  }
  ASSERT_EQ(days.size(), 3u);
  // Walking from the front shows the order: the year decides before the month and the month before
  // the day.
  auto it = days.begin();
  EXPECT_TRUE(IsSameSystemTime(*it++, day(2023, 12, 31)));
  EXPECT_TRUE(IsSameSystemTime(*it++, day(2024, 2, 29)));
  EXPECT_TRUE(IsSameSystemTime(*it++, day(2024, 3, 2)));
}

}  // namespace
