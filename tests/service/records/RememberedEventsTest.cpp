// What a connection remembers of the events it received (svc::
// CRememberedEvents): each event told from every other of its Seq by its
// Time and digest, aged never before the second it came (at most a span
// later) whatever is forgotten out of order, and the given-up ones counted and handed on in their order; and
// what a device keeps of its earlier connections (svc::CKeptEvents), in
// their order, bounded, the oldest going first.
#include "service/store/RememberedEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace {

using svc::CRememberedEvents;
using svc::EventMark;
using svc::RememberedMark;

// What a device keeps of its earlier connections, as (connection, Seq) in
// its order (each test's events differ only by their Seq).
std::vector<std::pair<uint64_t, int32_t>> Listed(svc::CKeptEvents kept) {
  std::vector<svc::CKeptEvents::Of> all;
  kept.ForgetIf([](uint64_t, const RememberedMark&) { return true; }, &all);
  std::vector<std::pair<uint64_t, int32_t>> listed;
  for (const auto& of : all) listed.emplace_back(of.connection, of.mark.seq);
  return listed;
}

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

// At its connection's end the given-up events go to the device: in their
// order, as marks equal to those given up (also after a count from 1), the
// connection remembering none; the device takes them whole
// when it keeps none, after those of the connection otherwise.
TEST(RememberedEventsTest, TheGivenUpAreTakenInTheirOrderAndKeptByTheDevice) {
  CRememberedEvents events;
  for (int32_t seq = 1; seq <= 5; ++seq) events.Add({seq, 0, 3}, 1);
  events.BeginLife();
  events.Add({1, 0, 4}, 2);
  for (const EventMark mark : {EventMark{4, 0, 3}, EventMark{2, 0, 3}, EventMark{1, 0, 4}}) {
    ASSERT_TRUE(events.GiveUpLatest(mark));
  }
  svc::CPackedEvents given = events.TakeGivenUp();
  EXPECT_TRUE(events.Empty());
  EXPECT_EQ(events.GivenUp(), 0u);
  EXPECT_FALSE(events.Holds({2, 0, 3}));
  std::vector<RememberedMark> taken;
  given.ForEach([&](int32_t seq, uint32_t word) { taken.push_back({seq, word}); });
  EXPECT_EQ(taken, (std::vector<RememberedMark>{RememberedMark::Of({2, 0, 3}), RememberedMark::Of({4, 0, 3}),
                                                RememberedMark::Of({1, 0, 4})}));
  for (const bool keptBefore : {false, true}) {
    svc::CKeptEvents kept;
    if (keptBefore) kept.Keep(7, {RememberedMark::Of({9, 0, 3})});
    svc::CPackedEvents again = given;
    kept.Keep(7, std::move(again));
    EXPECT_TRUE(again.Empty()) << "taken, not copied";
    EXPECT_EQ(kept.Size(), keptBefore ? 4u : 3u);
    EXPECT_EQ(kept.HighestSeq(), keptBefore ? 9 : 4);
    EXPECT_TRUE(kept.Holds({1, 0, 4}));
    EXPECT_FALSE(kept.Holds({1, 0, 3}));
    EXPECT_TRUE(kept.ForgetLatest(7, {4, 0, 3}));
    EXPECT_FALSE(kept.Holds({4, 0, 3}));
  }
  // Kept among other connections' (the device's earlier ones and a later
  // one that lingered): after those of the connection, at its place.
  svc::CKeptEvents kept;
  kept.Keep(5, {RememberedMark::Of({8, 0, 3})});
  kept.Keep(7, {RememberedMark::Of({9, 0, 3})});
  kept.Keep(8, {RememberedMark::Of({3, 0, 3})});
  kept.Keep(7, given);
  EXPECT_EQ(Listed(kept),
            (std::vector<std::pair<uint64_t, int32_t>>{{5, 8}, {7, 9}, {7, 2}, {7, 4}, {7, 1}, {8, 3}}));
}

// Taken from a connection whose oldest events went meanwhile (their room
// reused from its start): the given-up ones all there, in their order.
TEST(RememberedEventsTest, TheGivenUpAreTakenWholeAfterTheOldestWent) {
  CRememberedEvents events;
  for (int32_t seq = 1; seq <= 100; ++seq) {
    events.Add({seq, 0, 3}, 1);
    if (seq > 40) events.ForgetOldest();
  }
  for (int32_t seq = 61; seq <= 100; seq += 3) ASSERT_TRUE(events.GiveUpLatest({seq, 0, 3}));
  svc::CPackedEvents given = events.TakeGivenUp();
  std::vector<int32_t> seqs;
  given.ForEach([&](int32_t seq, uint32_t word) {
    seqs.push_back(seq);
    EXPECT_EQ(word, RememberedMark::Of({seq, 0, 3}).rest);
  });
  std::vector<int32_t> expected;
  for (int32_t seq = 61; seq <= 100; seq += 3) expected.push_back(seq);
  EXPECT_EQ(seqs, expected);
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
// life: an equal event that continues the new count (one above its
// highest) is new, unless given up; any other equal one is a copy (on one
// connection a device counts back once: it is sent again on its answer's
// timeout); still found to be given up, forgotten and aged.
TEST(RememberedEventsTest, OfTheEarlierLifeAnEventContinuingTheNewCountIsNew) {
  CRememberedEvents events;
  for (int32_t seq = 1; seq <= 4; ++seq) events.Add({seq, 0, 5}, 1);  // sent again from before the restart
  EXPECT_TRUE(events.GiveUpLatest({1, 0, 5}));
  events.BeginLife();
  EXPECT_EQ(events.LifeHighestSeq(), INT32_MIN);
  EXPECT_EQ(events.HighestSeq(), 4);
  events.Add({1, 0, 6}, 2);  // the new count's Seq 1, of other content
  EXPECT_EQ(events.LifeHighestSeq(), 1);
  EXPECT_TRUE(events.GiveUpLatest({3, 0, 5})) << "given up after the new count began";
  const struct {
    const char* what;
    int32_t newCountTo;  // the new count's highest Seq first added (of other content)
    EventMark mark;
    bool copy;
  } cases[] = {
      {"given up before", 1, {1, 0, 5}, true},
      {"continuing the new count, not given up", 1, {2, 0, 5}, false},
      {"not continuing the new count: sent again on its timeout", 1, {4, 0, 5}, true},
      {"given up after, continuing the new count", 2, {3, 0, 5}, true},
      {"below the new count", 3, {2, 0, 5}, true},
      {"continuing the new count, the last", 3, {4, 0, 5}, false},
      {"the new count's own", 3, {2, 0, 6}, true},
      {"numbered above all", 3, {5, 0, 5}, false},
  };
  for (const auto& c : cases) {
    for (int32_t seq = events.LifeHighestSeq() + 1; seq <= c.newCountTo; ++seq) events.Add({seq, 0, 6}, 3);
    ASSERT_EQ(events.LifeHighestSeq(), c.newCountTo) << c.what;
    EXPECT_EQ(events.Holds(c.mark), c.copy) << c.what;
  }
  EXPECT_TRUE(events.ForgetLatest({4, 0, 5})) << "forgotten all the same";
  EXPECT_FALSE(events.Holds({4, 0, 5}));
  events.ForgetOldest();
  EXPECT_FALSE(events.Holds({1, 0, 5}));
  // Had after all (a later answer confirmed): numbered below the new count,
  // still a copy on its connection.
  events.ClearGivenUp();
  EXPECT_TRUE(events.Holds({3, 0, 5}));
}

// The packed events against a plain list of (Seq, word) under a long mix
// of what their holders do: runs of consecutive Seqs, a count from 1 again,
// Seqs far apart or at the ends of their range, the oldest going, one taken
// out anywhere (a run split), some put back anywhere, and the latest of a
// Seq looked for within a stretch.
TEST(PackedEventsTest, HoldsWhatAPlainListHoldsThroughEveryChange) {
  svc::CPackedEvents packed;
  std::vector<std::pair<int32_t, uint32_t>> plain;
  std::mt19937 random(20261217);
  const auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  int32_t next = 1;
  for (int step = 0; step < 200000; ++step) {
    const size_t what = below(100);
    if (what < 55 || plain.empty()) {
      int32_t seq = next;
      if (what < 3) seq = 1;                                  // counting from 1 again
      if (what == 3) seq = INT32_MAX - static_cast<int32_t>(below(3));  // the top of the range
      if (what == 4) seq = INT32_MIN + static_cast<int32_t>(below(3));  // its bottom
      if (what == 5) {
        // A gap (never beyond the top).
        seq = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{next} + static_cast<int64_t>(below(1000))));
      }
      next = static_cast<int32_t>(static_cast<int64_t>(seq) + 1);
      const uint32_t word = static_cast<uint32_t>(random());
      packed.PushBack(seq, word);
      plain.emplace_back(seq, word);
    } else if (what < 70) {
      const size_t count = std::min(plain.size(), 1 + below(what < 68 ? 3 : 200));
      packed.PopFront(count);
      plain.erase(plain.begin(), plain.begin() + static_cast<long>(count));
    } else if (what < 78) {
      const size_t at = below(plain.size());
      packed.Erase(at);
      plain.erase(plain.begin() + static_cast<long>(at));
    } else if (what < 82) {
      const size_t at = below(plain.size() + 1);
      std::vector<RememberedMark> marks;
      const int32_t from = static_cast<int32_t>(below(50));
      for (size_t i = 0, n = 1 + below(5); i < n; ++i) {
        marks.push_back({from + static_cast<int32_t>(below(4) == 0 ? 7 : i), static_cast<uint32_t>(random())});
      }
      packed.Insert(at, marks);
      for (size_t i = 0; i < marks.size(); ++i) {
        plain.insert(plain.begin() + static_cast<long>(at + i), {marks[i].seq, marks[i].rest});
      }
    } else if (what < 84) {
      for (size_t at = 0; at < plain.size(); ++at) plain[at].second ^= 1u << 31;
      packed.ChangeEach([](uint32_t word) { return word ^ (1u << 31); });
    } else if (what < 86) {
      // Those of one bit kept, that bit cleared (as the given-up ones are
      // taken at a connection's end).
      const uint32_t bit = 1u << below(32);
      const auto take = [bit](uint32_t& word) {
        if ((word & bit) == 0) return false;
        word &= ~bit;
        return true;
      };
      std::vector<std::pair<int32_t, uint32_t>> left;
      for (auto [seq, word] : plain) {
        if (take(word)) left.emplace_back(seq, word);
      }
      plain.swap(left);
      packed.Filter(take);
    } else {
      // The latest of a Seq held (or near one) within a stretch.
      const int64_t near = int64_t{plain[below(plain.size())].first} + static_cast<int64_t>(below(3)) - 1;
      const int32_t seq = static_cast<int32_t>(std::clamp<int64_t>(near, INT32_MIN, INT32_MAX));
      const size_t from = below(plain.size());
      const size_t to = from + below(plain.size() - from + 1);
      const bool odd = below(2) == 0;
      const auto take = [&](uint32_t word) { return !odd || (word & 1) != 0; };
      size_t expected = svc::CPackedEvents::kNone;
      for (size_t at = to; at-- > from;) {
        if (plain[at].first == seq && take(plain[at].second)) {
          expected = at;
          break;
        }
      }
      ASSERT_EQ(packed.FindLatest(from, to, seq, take), expected) << "step " << step;
    }
    ASSERT_EQ(packed.Size(), plain.size()) << "step " << step;
    if (step % 997 == 0 || plain.size() < 4) {
      std::vector<std::pair<int32_t, uint32_t>> listed;
      packed.ForEach([&](int32_t seq, uint32_t word) { listed.emplace_back(seq, word); });
      ASSERT_EQ(listed, plain) << "step " << step;
    }
  }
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
