#include "core/log/LogRate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using std::chrono::seconds;
const CLogRate::Clock::time_point kStart{};

TEST(LogRate, OneLinePerKeyAndPeriodAndTheCountOfTheRest) {
  CLogRate rate(seconds(60));
  uint64_t heldBack = 99;
  EXPECT_TRUE(rate.Allow(L"10.0.0.1", kStart, &heldBack));
  EXPECT_EQ(heldBack, 0u);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(rate.Allow(L"10.0.0.1", kStart + seconds(i)));
  // Another key has a period of its own.
  EXPECT_TRUE(rate.Allow(L"10.0.0.2", kStart + seconds(10)));
  EXPECT_FALSE(rate.Allow(L"10.0.0.1", kStart + seconds(59)));
  EXPECT_TRUE(rate.Allow(L"10.0.0.1", kStart + seconds(60), &heldBack));
  EXPECT_EQ(heldBack, 6u);
}

TEST(LogRate, HeldBackCountsAreToldOnceTheirPeriodHasPassed) {
  CLogRate rate(seconds(60));
  rate.Allow(L"a", kStart);
  rate.Allow(L"a", kStart + seconds(1));
  rate.Allow(L"a", kStart + seconds(2));
  rate.Allow(L"b", kStart);
  EXPECT_TRUE(rate.TakeHeldBack(kStart + seconds(30)).empty());
  const auto told = rate.TakeHeldBack(kStart + seconds(61));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, L"a");
  EXPECT_EQ(told[0].second, 2u);
  EXPECT_TRUE(rate.TakeHeldBack(kStart + seconds(62)).empty());
  // Told already: the key's next line carries no count.
  uint64_t heldBack = 99;
  EXPECT_TRUE(rate.Allow(L"a", kStart + seconds(63), &heldBack));
  EXPECT_EQ(heldBack, 0u);
}

TEST(LogRate, ManyKeysShareOneOverflowKeyAndMemoryStaysBounded) {
  CLogRate rate(seconds(60), 4);
  int written = 0;
  for (int i = 0; i < 10000; ++i) {
    if (rate.Allow(std::to_wstring(i), kStart + std::chrono::milliseconds(i))) ++written;
  }
  // Four keys and the overflow key each wrote one line within the period.
  EXPECT_EQ(written, 5);
  const auto told = rate.TakeHeldBack(kStart + seconds(120));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, CLogRate::kOverflowKey);
  EXPECT_EQ(told[0].second, 10000u - 5u);
  // Keys whose period passed make room again, their counts kept.
  EXPECT_TRUE(rate.Allow(L"late", kStart + seconds(200)));
}

TEST(LogRate, HeldBackTextEndsALineWithTheCountOnlyWhenLinesWereLeftOut) {
  struct Case {
    uint64_t heldBack;
    const wchar_t* what;  // null: the default
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, nullptr, L""},
      {0, L"reports in the last minute", L""},
      {1, nullptr, L" (1 more since the last such line)"},
      {12, L"reports in the last minute", L" (12 more reports in the last minute)"},
      {UINT64_MAX, L"datagrams in the last minute", L" (18446744073709551615 more datagrams in the last minute)"},
  };
  for (const Case& c : cases) {
    const std::wstring text =
        c.what == nullptr ? CLogRate::HeldBackText(c.heldBack) : CLogRate::HeldBackText(c.heldBack, c.what);
    EXPECT_EQ(text, c.text) << c.heldBack;
  }
}

TEST(LogRate, KeysWhosePeriodHasPassedAreToldOldestFirstAndForgotten) {
  CLogRate rate(seconds(60), 3);
  // Three keys, each with a line left out, their periods begun apart; a
  // key's new period moves it behind the others.
  for (const wchar_t* key : {L"a", L"b", L"c"}) {
    EXPECT_TRUE(rate.Allow(key, kStart));
    EXPECT_FALSE(rate.Allow(key, kStart + seconds(1)));
  }
  EXPECT_TRUE(rate.Allow(L"a", kStart + seconds(60)));
  EXPECT_FALSE(rate.Allow(L"a", kStart + seconds(61)));
  const auto told = rate.TakeHeldBack(kStart + seconds(70));
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].first, L"b");
  EXPECT_EQ(told[1].first, L"c");
  // Forgotten once told: room for new keys without an overflow.
  EXPECT_TRUE(rate.Allow(L"d", kStart + seconds(71)));
  EXPECT_TRUE(rate.Allow(L"e", kStart + seconds(71)));
  // a, d and e are recent: f and g share the overflow key.
  EXPECT_TRUE(rate.Allow(L"f", kStart + seconds(71)));
  EXPECT_FALSE(rate.Allow(L"g", kStart + seconds(72)));
  const auto later = rate.TakeHeldBack(kStart + seconds(200));
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].first, L"a");
  EXPECT_EQ(later[1], (std::pair<std::wstring, uint64_t>(CLogRate::kOverflowKey, 1)));
}

TEST(LogRate, ABudgetBoundsTheLinesOfEveryKeyAndRateTogether) {
  CLogBudget budget(3, seconds(60));
  CLogRate frames(seconds(60), 1024, &budget);
  CLogRate connections(seconds(60), 1024, &budget);
  int written = 0;
  for (int n = 0; n < 10; ++n) {
    if (frames.Allow(L"10.0.0." + std::to_wstring(n), kStart)) ++written;
    if (connections.Allow(L"10.0.0." + std::to_wstring(n), kStart)) ++written;
  }
  EXPECT_EQ(written, 3);
  // A line that must be written does not wait for the budget.
  EXPECT_TRUE(frames.Allow(L"device", kStart, nullptr, false));
  // The period over, the budget has room again. A key refused by it tells
  // its count with its next line; the others' counts are told by name while
  // it has room, the rest together.
  uint64_t heldBack = 0;
  EXPECT_TRUE(connections.Allow(L"10.0.0.9", kStart + seconds(61), &heldBack));
  EXPECT_EQ(heldBack, 1u);
  const auto told = frames.TakeHeldBack(kStart + seconds(61));
  ASSERT_EQ(told.size(), 3u);
  uint64_t all = 0;
  for (const auto& [key, count] : told) all += count;
  EXPECT_EQ(all, 10u - 2u);
  EXPECT_EQ(told.back().first, CLogRate::kOverflowKey);
  EXPECT_EQ(told.back().second, 10u - 2u - 2u);
  // Told in one line by their caller, the keys are all named, the budget
  // spent or not.
  const auto named = connections.TakeHeldBack(kStart + seconds(61), false);
  ASSERT_EQ(named.size(), 8u);
  for (const auto& [key, count] : named) {
    EXPECT_NE(key, CLogRate::kOverflowKey);
    EXPECT_EQ(count, 1u) << key;
  }
}

}  // namespace
