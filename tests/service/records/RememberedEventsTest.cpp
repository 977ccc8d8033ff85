// What a connection remembers of the events it received (svc::
// CRememberedEvents): each event told from every other of its Seq by its
// Time and digest, aged by the second it came whatever is forgotten out of
// order, and the given-up ones counted and handed on in their order.
#include "service/store/RememberedEvents.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using svc::CRememberedEvents;
using svc::EventMark;
using svc::RememberedMark;

TEST(RememberedEventsTest, AnEventIsKnownOnlyByAllOfItsMark) {
  CRememberedEvents events;
  const EventMark kept{7, 1714557600, 0x1234};
  events.Add(kept, 100);
  struct Case {
    const char* name;
    EventMark mark;
    bool held;
  };
  const Case cases[] = {
      {"the same event", kept, true},
      {"another Seq", {8, 1714557600, 0x1234}, false},
      {"another Time", {7, 1714557601, 0x1234}, false},
      {"Time 0", {7, 0, 0x1234}, false},
      {"another digest", {7, 1714557600, 0x1235}, false},
      {"Time and digest swapped", {7, 0x1234, 1714557600}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(events.Holds(c.mark), c.held) << c.name;
}

TEST(RememberedEventsTest, ThoseOfOneSeqFromAClocklessDeviceAreToldApartByTheirDigest) {
  // A clockless device's events differ only beside their Seq and Time:
  // 100,000 of one Seq, none taken for another.
  CRememberedEvents events;
  events.Add({1, 0, 0}, 1);
  for (uint32_t digest = 1; digest <= 100000; ++digest) {
    ASSERT_FALSE(events.Holds({1, 0, digest})) << digest;
  }
}

TEST(RememberedEventsTest, TheOldestAgeByTheSecondTheyCameWhateverIsForgottenBetween) {
  // Seconds 10 (three events), 11 (one), 15 (two); the one of second 11
  // and one of second 10 forgotten out of order.
  CRememberedEvents events;
  const std::vector<std::pair<int32_t, uint32_t>> added = {{1, 10}, {2, 10}, {3, 10}, {4, 11}, {5, 15}, {6, 15}};
  for (const auto& [seq, at] : added) events.Add({seq, 0, 9}, at);
  EXPECT_TRUE(events.ForgetLatest({4, 0, 9}));
  EXPECT_TRUE(events.ForgetLatest({2, 0, 9}));
  EXPECT_FALSE(events.ForgetLatest({4, 0, 9}));
  EXPECT_EQ(events.Size(), 4u);
  std::vector<std::pair<int32_t, uint32_t>> aged;
  while (!events.Empty()) {
    aged.emplace_back(static_cast<int32_t>(events.Size()), events.OldestAt());
    events.ForgetOldest();
  }
  EXPECT_EQ(aged, (std::vector<std::pair<int32_t, uint32_t>>{{4, 10}, {3, 10}, {2, 15}, {1, 15}}));
  // Remembered afresh after all went.
  events.Add({7, 0, 9}, 20);
  EXPECT_EQ(events.OldestAt(), 20u);
  EXPECT_TRUE(events.Holds({7, 0, 9}));
}

TEST(RememberedEventsTest, ThousandsOfSecondsAgeInOrderAsTheOldestGo) {
  CRememberedEvents events;
  for (uint32_t at = 0; at < 5000; ++at) events.Add({static_cast<int32_t>(at), 0, 1}, at);
  for (uint32_t at = 0; at < 5000; ++at) {
    ASSERT_EQ(events.OldestAt(), at);
    events.ForgetOldest();
    if (at % 7 == 0 && at + 3 < 5000) {
      ASSERT_TRUE(events.ForgetLatest({static_cast<int32_t>(at + 3), 0, 1}));
      ++at;  // (its second never comes first: at + 1 is next)
      ASSERT_EQ(events.OldestAt(), at);
      events.ForgetOldest();
      ++at;
      ASSERT_EQ(events.OldestAt(), at);
      events.ForgetOldest();
      ++at;  // at + 3, forgotten
    }
  }
  EXPECT_TRUE(events.Empty());
}

TEST(RememberedEventsTest, GivenUpEventsAreCountedOnceAndHandedOnOldestFirst) {
  CRememberedEvents events;
  for (int32_t seq = 1; seq <= 6; ++seq) events.Add({seq, 0, 3}, 1);
  EXPECT_TRUE(events.GiveUpLatest({2, 0, 3}));
  EXPECT_FALSE(events.GiveUpLatest({2, 0, 3}));
  EXPECT_TRUE(events.GiveUpLatest({5, 0, 3}));
  EXPECT_TRUE(events.GiveUpLatest({1, 0, 3}));
  EXPECT_FALSE(events.GiveUpLatest({9, 0, 3}));
  EXPECT_EQ(events.GivenUp(), 3u);
  std::vector<int32_t> handed;
  events.ForEachGivenUp([&](const RememberedMark& mark) { handed.push_back(mark.seq); });
  EXPECT_EQ(handed, (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(handed.size(), events.GivenUp());
  // The oldest going, and one forgotten, take their count with them.
  events.ForgetOldest();
  EXPECT_TRUE(events.ForgetLatest({5, 0, 3}));
  EXPECT_EQ(events.GivenUp(), 1u);
  events.ClearGivenUp();
  EXPECT_EQ(events.GivenUp(), 0u);
  handed.clear();
  events.ForEachGivenUp([&](const RememberedMark& mark) { handed.push_back(mark.seq); });
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(events.GiveUpLatest({2, 0, 3}));
}

TEST(RememberedEventsTest, ThoseForgottenInPlaceAreHandedOnAndTheRestAgeAsBefore) {
  // Seconds 1 (Seq 1-3), 2 (4-5), 3 (6); 2, 4 and 5 given up.
  CRememberedEvents events;
  const std::vector<std::pair<int32_t, uint32_t>> added = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}};
  for (const auto& [seq, at] : added) events.Add({seq, 0, 5}, at);
  for (int32_t seq : {2, 4, 5}) ASSERT_TRUE(events.GiveUpLatest({seq, 0, 5}));
  // Those numbered below 5 but 2 go; the given up among them are told so.
  std::vector<svc::RememberedMark> removed;
  std::vector<int32_t> removedGivenUp;
  events.ForgetIf(
      [&](const RememberedMark& mark, bool givenUp) {
        const bool forget = mark.seq < 5 && mark.seq != 2;
        if (forget && givenUp) removedGivenUp.push_back(mark.seq);
        return forget;
      },
      &removed);
  std::vector<int32_t> removedSeqs;
  for (const RememberedMark& mark : removed) removedSeqs.push_back(mark.seq);
  EXPECT_EQ(removedSeqs, (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(removedGivenUp, (std::vector<int32_t>{4}));
  EXPECT_EQ(removed.front(), RememberedMark::Of({1, 0, 5}));
  EXPECT_EQ(events.GivenUp(), 2u);
  EXPECT_TRUE(events.Holds({2, 0, 5}));
  EXPECT_FALSE(events.Holds({3, 0, 5}));
  // Left: 2 (second 1), 5 (second 2), 6 (second 3).
  EXPECT_EQ(events.OldestAt(), 1u);
  events.ForgetOldest();
  EXPECT_EQ(events.OldestAt(), 2u);
  // What a device keeps of it: the given up only, still found.
  events.KeepGivenUpOnly();
  EXPECT_EQ(events.Size(), 1u);
  EXPECT_EQ(events.GivenUp(), 1u);
  EXPECT_TRUE(events.Holds({5, 0, 5}));
  EXPECT_FALSE(events.Holds({6, 0, 5}));
}

TEST(RememberedEventsTest, AnEventNumberedAboveAllSinceTheLastClearIsNoneOfThem) {
  CRememberedEvents events;
  events.Add({40, 0, 1}, 1);
  events.Add({41, 0, 1}, 1);
  EXPECT_EQ(events.HighestSeq(), 41);
  events.Clear();
  EXPECT_EQ(events.HighestSeq(), INT32_MIN);
  EXPECT_FALSE(events.Holds({41, 0, 1}));
  EXPECT_TRUE(events.Empty());
  events.Add({1, 0, 1}, 2);
  EXPECT_EQ(events.HighestSeq(), 1);
  EXPECT_EQ(events.OldestAt(), 2u);
}

}  // namespace
