/*
 * Checks zone lookup by Windows id, the listing of zones, the machine's zone as read from TZ, and
 * the timer built around local midnight. The zone tables are queried at one fixed instant so that
 * the expected rules do not depend on the day of the run. Tests that need a machine zone hold a
 * scoped TZ override, which changes the whole process, so they must not overlap with other threads
 * reading the environment.
 */
#include "platform/timezone/TimeZones.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <ctime>
#include <set>
#include <string>
#include <thread>

using namespace orvo::tz;

namespace {

// 2024-07-01 00:00:00 UTC.
constexpr std::time_t kMid2024 = 1719792000;

// Sets TZ for the life of the object.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied because the setenv below may invalidate the pointer from getenv. The
    // flag keeps an unset TZ distinct from an empty one, so the destructor can restore either.
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", value, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace

TEST(WindowsZones, DaylightRulesAndBiasOfKnownZones) {
  struct Case {
    const wchar_t* id;
    // Minutes to add to local time to get UTC, so the sign is opposite to the display name: Nepal
    // is -345 for UTC+05:45. daylightBias is added on top in summer: Eastern 300 - 60 = 240, or
    // UTC-4.
    int bias, daylightBias;
    // Day counts the weekday within the month and 5 means the last: {0, 3, 0, 2, 2, 0} is the
    // second Sunday of March at 02:00. Empty rules mean no daylight time.
    TransitionRule daylight, standard;  // month, dayOfWeek, day (week) and hour compared
    const wchar_t* displayPrefix;
  } cases[] = {
      {L"Eastern Standard Time", 300, -60, {0, 3, 0, 2, 2, 0}, {0, 11, 0, 1, 2, 0}, L"(UTC-05:00) "},
      {L"China Standard Time", -480, 0, {}, {}, L"(UTC+08:00) "},
      {L"W. Europe Standard Time", -60, -60, {0, 3, 0, 5, 2, 0}, {0, 10, 0, 5, 3, 0}, L"(UTC+01:00) "},
      {L"AUS Eastern Standard Time", -600, -60, {0, 10, 0, 1, 2, 0}, {0, 4, 0, 1, 3, 0}, L"(UTC+10:00) "},
      {L"Nepal Standard Time", -345, 0, {}, {}, L"(UTC+05:45) "},
  };
  for (const auto& c : cases) {
    WindowsZone zone;
    ASSERT_TRUE(GetWindowsZone(c.id, kMid2024, &zone)) << c.id;
    EXPECT_EQ(zone.keyName, c.id);
    EXPECT_EQ(zone.bias, c.bias) << c.id;
    EXPECT_EQ(zone.daylightBias, c.daylightBias) << c.id;
    EXPECT_EQ(zone.standardBias, 0);
    for (auto [got, want] : {std::pair{zone.daylightDate, c.daylight}, std::pair{zone.standardDate, c.standard}}) {
      EXPECT_EQ(got.year, 0) << c.id;
      EXPECT_EQ(got.month, want.month) << c.id;
      EXPECT_EQ(got.day, want.day) << c.id;
      EXPECT_EQ(got.dayOfWeek, want.dayOfWeek) << c.id;
      EXPECT_EQ(got.hour, want.hour) << c.id;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(zone.displayName.rfind(c.displayPrefix, 0), 0u) << c.id;
    EXPECT_GT(zone.displayName.size(), wcslen(c.displayPrefix)) << c.id;
    EXPECT_FALSE(zone.standardName.empty()) << c.id;
  }
  WindowsZone unknown;
  EXPECT_FALSE(GetWindowsZone(L"No Such Standard Time", kMid2024, &unknown));
}

TEST(WindowsZones, ListHoldsEveryMappedIdOnce) {
  const auto zones = ListWindowsZones(kMid2024);
  ASSERT_GT(zones.size(), 100u);
  std::set<std::wstring> ids;
  for (const auto& zone : zones) {
    EXPECT_TRUE(ids.insert(zone.keyName).second) << "twice";
    EXPECT_EQ(zone.displayName.rfind(L"(UTC", 0), 0u);
  }
  EXPECT_TRUE(ids.count(L"Eastern Standard Time"));
  EXPECT_TRUE(ids.count(L"UTC"));
}

TEST(MachineZone, FromTzVariable) {
  {
    ScopedTz tz("America/New_York");
    EXPECT_EQ(MachineIanaZone(), "America/New_York");
    EXPECT_EQ(MachineWindowsZoneId(), L"Eastern Standard Time");
  }
  {
    // The POSIX colon form with a full path must reduce to the bare zone name.
    ScopedTz tz(":/usr/share/zoneinfo/Asia/Shanghai");
    EXPECT_EQ(MachineIanaZone(), "Asia/Shanghai");
    EXPECT_EQ(MachineWindowsZoneId(), L"China Standard Time");
  }
}

TEST(MachineZone, NextLocalMidnightAcrossDaylightChange) {
  ScopedTz tz("America/New_York");
  // 2024-03-09 15:00 local (EST): the next midnight is 2024-03-10 00:00 EST.
  const auto before = std::chrono::system_clock::from_time_t(1710014400);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(NextLocalMidnight(before)), 1710046800);
  // 2024-03-10 12:00 local (EDT): the next midnight is 2024-03-11 00:00 EDT,
  // 23 hours after the previous one.
  const auto after = std::chrono::system_clock::from_time_t(1710086400);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(NextLocalMidnight(after)), 1710129600);
}

TEST(MidnightTimerTest, FiresEachPeriodAndStopsAtOnce) {
  MidnightTimer timer;
  std::atomic<int> started{0};
  std::atomic<int> fired{0};
  ASSERT_TRUE(timer.Start([&] { ++fired; }, [&] { ++started; }, std::chrono::milliseconds(20)));
  EXPECT_FALSE(timer.Start([] {}));
  // Polls for up to 2 seconds (200 x 10 ms), so a slow machine does not fail the test.
  for (int i = 0; i < 200 && fired < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(fired.load(), 3);
  EXPECT_EQ(started.load(), 1);

  MidnightTimer daily;
  ASSERT_TRUE(daily.Start([&] { ++fired; }));
  const auto begin = std::chrono::steady_clock::now();
  // Stop has to interrupt the pending wait, not sleep it out.
  daily.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_FALSE(daily.IsRunning());
}
