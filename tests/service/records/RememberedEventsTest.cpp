// What a connection remembers of the events it received (svc::
// CRememberedEvents): each event told from every other of its Seq by its
// Time and digest, aged never before the second it came (at most a span
// later) whatever is forgotten out of order, and the given-up ones counted and handed on in their order; and
// what a device keeps of its earlier connections (svc::CKeptEvents), in
// their order, bounded, the oldest going first.
#include "service/store/RememberedEvents.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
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

TEST(RememberedEventsTest, TheOldestAgeByTheLatestSecondOfTheirSpanWhateverIsForgottenBetween) {
  // Seconds 10 (three events), 11 (one), 15 (two): spans 8-11 and 12-15;
  // the one of second 11 and one of second 10 forgotten out of order.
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
  EXPECT_EQ(aged, (std::vector<std::pair<int32_t, uint32_t>>{{4, 11}, {3, 11}, {2, 15}, {1, 15}}));
  // Remembered afresh after all went.
  events.Add({7, 0, 9}, 20);
  EXPECT_EQ(events.OldestAt(), 20u);
  EXPECT_TRUE(events.Holds({7, 0, 9}));
}

TEST(RememberedEventsTest, ThousandsOfSecondsAgeInOrderAsTheOldestGo) {
  CRememberedEvents events;
  for (uint32_t at = 0; at < 5000; ++at) events.Add({static_cast<int32_t>(at), 0, 1}, at);
  // Never older than it is, at most a span younger.
  const auto ages = [&](uint32_t at) {
    return events.OldestAt() >= at && events.OldestAt() < at + CRememberedEvents::kSpan;
  };
  for (uint32_t at = 0; at < 5000; ++at) {
    ASSERT_TRUE(ages(at)) << at << " " << events.OldestAt();
    events.ForgetOldest();
    if (at % 7 == 0 && at + 3 < 5000) {
      ASSERT_TRUE(events.ForgetLatest({static_cast<int32_t>(at + 3), 0, 1}));
      ++at;  // (its second never comes first: at + 1 is next)
      ASSERT_TRUE(ages(at)) << at;
      events.ForgetOldest();
      ++at;
      ASSERT_TRUE(ages(at)) << at;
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

// Once the device counts from 1 again, what came before is of its earlier
// life: taken for a copy only where given up, before or after; still found
// to be given up, forgotten and aged; the life's highest Seq counted afresh.
TEST(RememberedEventsTest, OfTheEarlierLifeOnlyTheGivenUpAreCopies) {
  CRememberedEvents events;
  for (int32_t seq = 1; seq <= 4; ++seq) events.Add({seq, 0, 5}, 1);
  EXPECT_TRUE(events.GiveUpLatest({1, 0, 5}));
  events.BeginLife();
  EXPECT_EQ(events.LifeHighestSeq(), INT32_MIN);
  EXPECT_EQ(events.HighestSeq(), 4);
  events.Add({2, 0, 6}, 2);  // the new life's Seq 2, of other content
  EXPECT_EQ(events.LifeHighestSeq(), 2);
  EXPECT_TRUE(events.GiveUpLatest({3, 0, 5})) << "given up after the new life began";
  const struct {
    const char* what;
    EventMark mark;
    bool copy;
  } cases[] = {
      {"given up before", {1, 0, 5}, true},
      {"neither given up nor of the new life", {2, 0, 5}, false},
      {"given up after", {3, 0, 5}, true},
      {"neither, the last", {4, 0, 5}, false},
      {"the new life's own", {2, 0, 6}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(events.Holds(c.mark), c.copy) << c.what;
  EXPECT_EQ(events.Size(), 5u);
  EXPECT_TRUE(events.ForgetLatest({4, 0, 5})) << "forgotten all the same";
  events.ForgetOldest();
  EXPECT_FALSE(events.Holds({1, 0, 5}));
  // Had after all (a later answer confirmed): copies no more.
  events.ClearGivenUp();
  EXPECT_FALSE(events.Holds({3, 0, 5}));
  EXPECT_TRUE(events.Holds({2, 0, 6}));
}

// What a device keeps of its earlier connections, as (connection, Seq) in
// its order (each test's events differ only by their Seq).
std::vector<std::pair<uint64_t, int32_t>> Listed(svc::CKeptEvents kept) {
  std::vector<svc::CKeptEvents::Of> all;
  kept.ForgetIf([](uint64_t, const RememberedMark&) { return true; }, &all);
  std::vector<std::pair<uint64_t, int32_t>> listed;
  for (const auto& of : all) listed.emplace_back(of.connection, of.mark.seq);
  return listed;
}

std::vector<RememberedMark> Marks(std::initializer_list<int32_t> seqs) {
  std::vector<RememberedMark> marks;
  for (int32_t seq : seqs) marks.push_back(RememberedMark::Of({seq, 0, 4}));
  return marks;
}

TEST(KeptEventsTest, EventsAreKeptInTheirConnectionsOrderWhateverOrderTheyComeIn) {
  svc::CKeptEvents kept;
  kept.Keep(5, Marks({1, 2}));
  kept.Keep(3, Marks({7}));           // an earlier connection ending late
  kept.Keep(5, Marks({3}));           // more of one kept already
  kept.Keep(5, Marks({9}), true);     // taken back: before those kept since
  kept.Keep(8, Marks({}));            // nothing
  kept.Keep(9, Marks({4}));
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{3, 7}, {5, 9}, {5, 1}, {5, 2}, {5, 3}, {9, 4}}));
  EXPECT_EQ(kept.Size(), 6u);
  EXPECT_EQ(kept.HighestSeq(), 9);
  EXPECT_TRUE(kept.Holds({7, 0, 4}));
  EXPECT_FALSE(kept.Holds({7, 0, 5}));
  EXPECT_FALSE(kept.Holds({10, 0, 4}));
}

TEST(KeptEventsTest, TheOldestGoFirstAcrossConnections) {
  struct Case {
    size_t most;
    std::vector<std::pair<uint64_t, int32_t>> left;
  };
  const Case cases[] = {
      {9, {{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}, {4, 6}}},
      {5, {{1, 2}, {1, 3}, {2, 4}, {2, 5}, {4, 6}}},
      {3, {{2, 4}, {2, 5}, {4, 6}}},
      {2, {{2, 5}, {4, 6}}},
      {1, {{4, 6}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    svc::CKeptEvents kept;
    kept.Keep(1, Marks({1, 2, 3}));
    kept.Keep(2, Marks({4, 5}));
    kept.Keep(4, Marks({6}));
    kept.Bound(c.most);
    EXPECT_EQ(Listed(kept), c.left) << c.most;
    EXPECT_EQ(kept.Empty(), c.left.empty()) << c.most;
  }
}

TEST(KeptEventsTest, OneForgottenIsTheLatestEqualOfItsOwnConnection) {
  svc::CKeptEvents kept;
  kept.Keep(1, Marks({6, 7}));
  kept.Keep(2, Marks({7, 8, 7}));
  EXPECT_TRUE(kept.ForgetLatest(2, {7, 0, 4}));
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{1, 6}, {1, 7}, {2, 7}, {2, 8}}));
  EXPECT_FALSE(kept.ForgetLatest(3, {7, 0, 4}));
  EXPECT_FALSE(kept.ForgetLatest(1, {8, 0, 4}));
  EXPECT_TRUE(kept.ForgetLatest(2, {7, 0, 4}));
  EXPECT_TRUE(kept.ForgetLatest(2, {8, 0, 4}));
  EXPECT_TRUE(kept.Holds({7, 0, 4}));  // connection 1's
  EXPECT_TRUE(kept.ForgetLatest(1, {7, 0, 4}));
  EXPECT_TRUE(kept.ForgetLatest(1, {6, 0, 4}));
  EXPECT_TRUE(kept.Empty());
  EXPECT_EQ(kept.HighestSeq(), INT32_MIN);
}

// A copy takes the latest equal event kept, of whichever connection, and
// is told which; the others stay in their order.
TEST(KeptEventsTest, ACopyTakesTheLatestEqualOfAnyConnection) {
  svc::CKeptEvents kept;
  kept.Keep(3, Marks({1, 2}));
  kept.Keep(5, Marks({2, 7}));
  svc::CKeptEvents::Of taken;
  ASSERT_TRUE(kept.TakeLatest({2, 0, 4}, &taken));
  EXPECT_EQ(taken.connection, 5u);
  EXPECT_EQ(taken.mark, RememberedMark::Of({2, 0, 4}));
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{3, 1}, {3, 2}, {5, 7}}));
  ASSERT_TRUE(kept.TakeLatest({2, 0, 4}, &taken));
  EXPECT_EQ(taken.connection, 3u);
  EXPECT_FALSE(kept.TakeLatest({2, 0, 4}, &taken));
  EXPECT_FALSE(kept.TakeLatest({9, 0, 4}, &taken)) << "numbered above all";
  EXPECT_FALSE(kept.TakeLatest({7, 1, 4}, &taken)) << "another time";
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{3, 1}, {5, 7}}));
}

TEST(KeptEventsTest, ThoseToldHadAreForgottenAndHandedOnWithTheirConnections) {
  // As a new event on connection 4 numbered 5 tells: connections before 2
  // all, and of those before 4 the ones numbered below 5.
  svc::CKeptEvents kept;
  kept.Keep(1, Marks({9, 1}));
  kept.Keep(2, Marks({4, 6}));
  kept.Keep(4, Marks({2}));
  std::vector<svc::CKeptEvents::Of> removed;
  kept.ForgetIf([](uint64_t of, const RememberedMark& mark) { return of < 2 || (of < 4 && mark.seq < 5); }, &removed);
  std::vector<std::pair<uint64_t, int32_t>> told;
  for (const auto& of : removed) told.emplace_back(of.connection, of.mark.seq);
  EXPECT_EQ(told, (std::vector<std::pair<uint64_t, int32_t>>{{1, 9}, {1, 1}, {2, 4}}));
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{2, 6}, {4, 2}}));
  // Taken back: before those left of their connections.
  kept.Keep(1, {removed[0].mark, removed[1].mark}, true);
  kept.Keep(2, {removed[2].mark}, true);
  EXPECT_EQ(Listed(kept), (std::vector<std::pair<uint64_t, int32_t>>{{1, 9}, {1, 1}, {2, 4}, {2, 6}, {4, 2}}));
}

}  // namespace
