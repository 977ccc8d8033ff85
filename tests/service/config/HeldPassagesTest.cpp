// The passages the service holds (svc::CHeldPassages) and the anti-passback
// decision taken from them and the stored records: frames as devices send
// them, read from a program folder's database as the event store reads
// them.
#include "service/config/HeldPassages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "service/config/AntiPassback.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/records/RecordImport.h"
#include "tests/service/common/ServiceStoreTest.h"
#include "tests/sim/SimDevice.h"

namespace {

using svc::CHeldPassages;
using svc::HeldPassage;

constexpr char kMac[] = "AABBCCDDEEFF";
constexpr char kOtherMac[] = "112233445566";
constexpr int kTime = 1719792000;
constexpr int kEntry = 1;
constexpr int kExit = 2;

// ---- The decision ----

LastAntiPassbackInfo Stored(int mode, const char* time) {
  LastAntiPassbackInfo info;
  info.AccessMode = mode;
  info.AccessTime = CString::FromUtf8(time);
  return info;
}

HeldPassage Held(int mode, const char* time, uint64_t received) {
  return {mode, CString::FromUtf8(time), received};
}

TEST(AntiPassbackDecision, TheLatestPassageAmongStoredAndHeldDecides) {
  const LastAntiPassbackInfo storedEntry = Stored(kEntry, "2024-07-01 08:00:00");
  const LastAntiPassbackInfo storedExit = Stored(kExit, "2024-07-01 08:00:00");
  struct Case {
    const char* what;
    const LastAntiPassbackInfo* stored;
    std::vector<HeldPassage> held;
    bool entry;  // an entry allowed
    bool exit;   // an exit allowed
  } cases[] = {
      {"no passage", nullptr, {}, true, false},
      {"a held entry only", nullptr, {Held(kEntry, "2024-07-01 09:00:00", 5)}, false, true},
      {"a stored entry only", &storedEntry, {}, false, true},
      {"a stored exit only", &storedExit, {}, true, false},
      {"a held entry after a stored exit", &storedExit, {Held(kEntry, "2024-07-01 09:00:00", 5)}, false, true},
      {"a stored exit after a held entry", &storedExit, {Held(kEntry, "2024-07-01 07:00:00", 5)}, true, false},
      {"a held entry of the stored exit's time", &storedExit, {Held(kEntry, "2024-07-01 08:00:00", 5)}, false, true},
      {"a held exit after a held entry",
       nullptr,
       {Held(kExit, "2024-07-01 10:00:00", 6), Held(kEntry, "2024-07-01 09:00:00", 5)},
       true,
       false},
      {"a held exit after a stored entry", &storedEntry, {Held(kExit, "2024-07-01 09:00:00", 5)}, true, false},
      {"of two held passages of one time, the one received last",
       nullptr,
       {Held(kEntry, "2024-07-01 09:00:00", 7), Held(kExit, "2024-07-01 09:00:00", 6)},
       false,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svc::DecideAntiPassback(kEntry, c.stored, c.held), c.entry) << c.what << ": entry";
    EXPECT_EQ(svc::DecideAntiPassback(kExit, c.stored, c.held), c.exit) << c.what << ": exit";
    EXPECT_TRUE(svc::DecideAntiPassback(0, c.stored, c.held)) << c.what << ": a reader without a mode";
  }
}

// ---- The registry ----

// A ReportActivity frame as a device sends it (plain, or encrypted under the
// device's key), received from 127.0.0.2 with that receipt tick.
DeviceMsgNode EventFrame(uint64_t received, int type, int response, const std::string& perId,
                         const std::string& initiator, int accessMode, int time, bool encrypted = false, int seq = 1) {
  orvo::sim::SimParams params = orvo::sim::ActivityParams(type, response, perId, initiator, time, seq);
  for (auto& [name, value] : params) {
    if (name == "AccessMode") value = std::to_string(accessMode);
  }
  const std::string text = orvo::sim::MessageBody("ReportActivity", params);
  std::string frame;
  if (encrypted) {
    std::vector<unsigned char> body(AesPaddedLength(static_cast<int>(text.size())) + kAesBodyHeaderSize + 1);
    int length = 0;
    EXPECT_EQ(EncryptMsgText(text.c_str(), body.data(), CString::FromUtf8(kMac), &length, 0), 0);
    frame = orvo::sim::SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY,
                                             std::string(reinterpret_cast<char*>(body.data()), length), 2);
  } else {
    frame = orvo::sim::SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY, text, 1);
  }
  DeviceMsgNode node{};
  SafeWcscpy(node.peerIP, kPeerIpSize, L"127.0.0.2");
  node.port = 40000;
  node.socket = 9;
  node.received = received;
  node.frameLength = static_cast<int>(frame.size());
  std::memcpy(node.frame, frame.data(), frame.size());
  return node;
}

// A passage of the person named by personnel ID: an event of Seq seq.
DeviceMsgNode PassageFrame(uint64_t received, const std::string& person, int accessMode, int time, int seq = 1) {
  return EventFrame(received, 4, 0, person, "", accessMode, time, false, seq);
}

// The same event sent again, received at another tick.
DeviceMsgNode Resent(const DeviceMsgNode& frame, uint64_t received) {
  DeviceMsgNode copy = frame;
  copy.received = received;
  return copy;
}

// The event a frame carries, parsed as the worker parses it.
ActivityInfo ActivityOf(const DeviceMsgNode& frame, const CString& mac) {
  const FrameHeader header = ReadFrameHeader(frame.frame);
  ActivityInfo activity{};
  EXPECT_EQ(CMsgControl::GetInstance()->ParseReportActivity(frame.frame, &activity, mac, header.bodyLength,
                                                             header.EncryptMode(), false),
            0);
  return activity;
}

class HeldPassagesTest : public orvo::test::ServiceStoreTest {
 protected:
  void SetUp() override {
    ServiceStoreTest::SetUp();
    folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
                 "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber, PriviteKey) "
                 "VALUES(1, 'P1', 'Ada', 7, '00998877', '1234'), (2, 'P2', 'Bo', 7, '00112233', '5678');");
    held_.SetClockForTesting([this] { return now_; });
  }
  std::vector<HeldPassage> Of(const char* person, int requiredEncryptMode = 0) {
    return held_.PassagesOf(CString::FromUtf8(person), requiredEncryptMode);
  }
  std::string TimeText(int time) {
    return folder_.Query("SELECT datetime(" + std::to_string(time) + ", 'unixepoch', 'localtime');");
  }
  // Whether the person may pass in that mode, decided as the service
  // decides it, from the stored rows and this registry.
  bool May(const char* person, int accessMode) {
    LastAntiPassbackInfo last;
    const bool seen =
        svc::CAntiPassbackSetting::GetInstance()->GetLastAntiPassbackRecord(CString::FromUtf8(person), &last);
    return svc::DecideAntiPassback(accessMode, seen ? &last : nullptr, Of(person));
  }
  // The frame's event is stored as the event store stores it (its row
  // written, the registry told) and its handling ends.
  void Store(const DeviceMsgNode& frame, const CString& mac) {
    const ActivityInfo activity = ActivityOf(frame, mac);
    ASSERT_EQ(StoreActivity(activity, mac), 0);
    held_.Stored(mac, activity);
    held_.Done(frame);
  }
  // A frame received and dropped.
  void Drop(const DeviceMsgNode& frame, const CString& mac, bool ended) {
    held_.Received(frame, mac, true);
    held_.Dropped(frame, ended);
  }

  CHeldPassages held_;
  CHeldPassages::Clock::time_point now_ = CHeldPassages::Clock::now();
  const CString mac_ = CString::FromUtf8(kMac);
  const CString otherMac_ = CString::FromUtf8(kOtherMac);
};

TEST_F(HeldPassagesTest, AnEventCountsForThePersonItsRowWouldName) {
  const CString mac = CString::FromUtf8(kMac);
  struct Case {
    const char* what;
    DeviceMsgNode frame;
    const char* person;  // whose passage it is; "" for none
  } cases[] = {
      {"by personnel ID", EventFrame(1, 4, 0, "P1", "", 1, kTime), "P1"},
      {"by card number", EventFrame(2, 3, 0, "", "00998877", 2, kTime + 1), "P1"},
      {"by private key", EventFrame(3, 16, 0, "", "5678", 1, kTime + 2), "P2"},
      {"encrypted under the device's key", EventFrame(4, 101, 0, "P2", "", 1, kTime + 3, true), "P2"},
      {"the door refused", EventFrame(5, 4, 1, "P1", "", 1, kTime + 4), ""},
      {"no anti-passback mode", EventFrame(6, 4, 0, "P1", "", 0, kTime + 5), ""},
      {"a kind that stores nothing", EventFrame(7, 7, 0, "P1", "", 1, kTime + 6), ""},
      {"a temperature reading", EventFrame(8, 104, 0, "P1", "36.6", 1, kTime + 7), ""},
      {"a card nobody holds", EventFrame(9, 3, 0, "", "55555555", 1, kTime + 8), ""},
  };
  for (const Case& c : cases) held_.Received(c.frame, mac);
  ASSERT_EQ(held_.Size(), std::size(cases));
  std::vector<HeldPassage> p1 = Of("P1");
  std::vector<HeldPassage> p2 = Of("P2");
  std::sort(p1.begin(), p1.end(), [](const auto& a, const auto& b) { return a.received < b.received; });
  std::sort(p2.begin(), p2.end(), [](const auto& a, const auto& b) { return a.received < b.received; });
  ASSERT_EQ(p1.size(), 2u);
  EXPECT_EQ(p1[0].received, 1u);
  EXPECT_EQ(p1[0].accessMode, 1);
  EXPECT_EQ(p1[0].time.ToUtf8(), TimeText(kTime)) << "the time the stored row would have";
  EXPECT_EQ(p1[1].received, 2u);
  EXPECT_EQ(p1[1].accessMode, 2);
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(p2[0].received, 3u);
  EXPECT_EQ(p2[1].received, 4u);
  EXPECT_TRUE(Of("55555555").empty()) << "an unknown card is nobody's";
  // Each frame was read for the first question alone.
  EXPECT_EQ(held_.FramesParsed(), std::size(cases));
  held_.Received(EventFrame(10, 4, 0, "P1", "", 2, kTime + 9), mac);
  EXPECT_EQ(Of("P1").size(), 3u);
  EXPECT_EQ(held_.FramesParsed(), std::size(cases) + 1);
}

TEST_F(HeldPassagesTest, AStoredOrGivenUpFrameIsForgottenADroppedOneAfterAWhile) {
  const CString mac = CString::FromUtf8(kMac);
  held_.Received(EventFrame(1, 4, 0, "P1", "", 1, kTime), mac);
  held_.Received(EventFrame(2, 4, 0, "P1", "", 1, kTime + 1), mac);
  held_.Received(EventFrame(3, 4, 0, "P1", "", 1, kTime + 2), mac);
  ASSERT_EQ(Of("P1").size(), 3u);
  held_.Done(EventFrame(1, 4, 0, "P1", "", 1, kTime));
  // Forgotten before it was read: never read.
  held_.Received(EventFrame(4, 4, 0, "P1", "", 1, kTime + 3), mac);
  held_.Done(EventFrame(4, 4, 0, "P1", "", 1, kTime + 3));
  held_.Dropped(EventFrame(2, 4, 0, "P1", "", 1, kTime + 1));
  std::vector<HeldPassage> left = Of("P1");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(held_.FramesParsed(), 3u);
  now_ += CHeldPassages::kDroppedKept - std::chrono::seconds(1);
  EXPECT_EQ(Of("P1").size(), 2u) << "a dropped passage counts for a while";
  now_ += std::chrono::seconds(1);
  left = Of("P1");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].received, 3u);
  held_.Done(EventFrame(3, 4, 0, "P1", "", 1, kTime + 2));
  EXPECT_TRUE(Of("P1").empty());
  EXPECT_EQ(held_.Size(), 0u);
}

// After a person's entry and exit the next entry is allowed and the next
// exit refused, whatever became of their frames: handled as they came,
// both dropped with their connection reset while the database was held and
// sent again, the entry (or both) dropped beyond its connection's bounds
// and sent again; by a device with its clock set (the rows have the events'
// times) or without (Time 0: the rows are dated when stored, the kept
// passages by their frames' receipt).
TEST_F(HeldPassagesTest, AfterAnEntryAndAnExitTheNextEntryIsAllowedWhateverBecameOfTheFrames) {
  enum class Fate { kHandled, kResetUnderLock, kEntryDroppedInABacklog, kBothDroppedInABacklog };
  const std::pair<Fate, const char*> fates[] = {{Fate::kHandled, "handled"},
                                                {Fate::kResetUnderLock, "both dropped with their connection"},
                                                {Fate::kEntryDroppedInABacklog, "the entry dropped in a backlog"},
                                                {Fate::kBothDroppedInABacklog, "both dropped in a backlog"}};
  for (const bool clock : {true, false}) {
    for (const auto& [fate, what] : fates) {
      SCOPED_TRACE(std::string(clock ? "clock set, " : "Time 0, ") + what);
      held_.Clear();
      folder_.Exec("DELETE FROM AccessRecord;");
      const DeviceMsgNode entry = PassageFrame(1, "P1", kEntry, clock ? kTime : 0, 1);
      const DeviceMsgNode exit = PassageFrame(2, "P1", kExit, clock ? kTime + 60 : 0, 2);
      const auto expectInside = [&](bool inside, const char* step) {
        EXPECT_EQ(May("P1", kEntry), !inside) << step << ": entry";
        EXPECT_EQ(May("P1", kExit), inside) << step << ": exit";
      };
      // The frame sent again is stored, as its device sends it.
      const auto resendAndStore = [&](const DeviceMsgNode& frame, uint64_t received) {
        held_.Received(Resent(frame, received), mac_);
        Store(Resent(frame, received), mac_);
      };
      held_.Received(entry, mac_);
      expectInside(true, "entry received");
      switch (fate) {
        case Fate::kHandled:
          Store(entry, mac_);
          expectInside(true, "entry stored");
          held_.Received(exit, mac_);
          expectInside(false, "exit received");
          Store(exit, mac_);
          break;
        case Fate::kResetUnderLock:
          held_.Received(exit, mac_);
          expectInside(false, "exit received");
          held_.Dropped(entry, true);
          held_.Dropped(exit, true);
          expectInside(false, "both dropped");
          resendAndStore(entry, 3);
          expectInside(false, "entry sent again and stored");
          resendAndStore(exit, 4);
          break;
        case Fate::kEntryDroppedInABacklog:
        case Fate::kBothDroppedInABacklog:
          held_.Dropped(entry, false);
          expectInside(true, "entry dropped");
          resendAndStore(entry, 3);
          expectInside(true, "entry sent again and stored");
          held_.Received(exit, mac_);
          expectInside(false, "exit received");
          if (fate == Fate::kEntryDroppedInABacklog) {
            Store(exit, mac_);
            break;
          }
          held_.Dropped(exit, false);
          expectInside(false, "exit dropped");
          resendAndStore(exit, 4);
          break;
      }
      expectInside(false, "exit stored");
      EXPECT_EQ(held_.Size(), 0u) << "every kept passage given up once its event is stored";
      now_ += CHeldPassages::kDroppedKept;
      expectInside(false, "minutes later");
    }
  }
}

// A kept passage is the person's until its event is stored: other drops,
// of other persons and devices, of ended connections or not, never push it
// out.
TEST_F(HeldPassagesTest, ADroppedEntryOutlivesAnyNumberOfOtherDrops) {
  Drop(PassageFrame(1, "P1", kEntry, kTime), mac_, false);
  constexpr int kOthers = 1100;
  for (int i = 0; i < kOthers; ++i) {
    Drop(PassageFrame(2 + i, "Q" + std::to_string(i), kEntry, kTime + 1 + i), i % 2 == 0 ? mac_ : otherMac_,
         i % 3 == 0);
  }
  // Each dropped frame read once, ahead of any question (in batches, by the
  // dropping thread) but the last few.
  EXPECT_GE(held_.FramesParsed(), static_cast<uint64_t>(kOthers + 1 - CHeldPassages::kDroppedParseBatch));
  EXPECT_FALSE(May("P1", kEntry)) << "the passed-back card";
  EXPECT_TRUE(May("P1", kExit));
  EXPECT_EQ(held_.FramesParsed(), static_cast<uint64_t>(kOthers + 1));
  EXPECT_EQ(held_.KeptSize(), static_cast<size_t>(kOthers + 1));
  EXPECT_EQ(held_.Size(), static_cast<size_t>(kOthers + 1)) << "the frames let go once read";
  // A device that never comes back: counted from the frame's receipt.
  now_ += CHeldPassages::kDroppedKept - std::chrono::seconds(1);
  EXPECT_FALSE(May("P1", kEntry));
  now_ += std::chrono::seconds(1);
  EXPECT_TRUE(May("P1", kEntry));
  EXPECT_EQ(held_.Size(), 0u);
}

// A kept passage goes when the event of its frame is stored or taken for a
// resend (the same device, MAC in any case, the same event), not for
// another event of the device nor for the same event of another device.
TEST_F(HeldPassagesTest, AKeptPassageGoesWhenItsOwnEventIsStored) {
  const DeviceMsgNode byCard = EventFrame(1, 3, 0, "", "00998877", kEntry, kTime, false, 5);
  const DeviceMsgNode other = PassageFrame(2, "P2", kEntry, kTime + 1, 6);
  Drop(byCard, mac_, false);
  Drop(other, mac_, true);
  ASSERT_FALSE(May("P1", kEntry)) << "kept by the card, the person found when asked";
  ASSERT_FALSE(May("P2", kEntry));
  held_.Stored(mac_, ActivityOf(EventFrame(3, 3, 0, "", "00998877", kEntry, kTime, false, 7), mac_));
  held_.Stored(otherMac_, ActivityOf(byCard, otherMac_));
  EXPECT_EQ(held_.KeptSize(), 2u);
  EXPECT_FALSE(May("P1", kEntry));
  CString lower = mac_;
  lower.MakeLower();
  held_.Stored(lower, ActivityOf(byCard, mac_));
  EXPECT_EQ(held_.KeptSize(), 1u);
  EXPECT_TRUE(May("P1", kEntry));
  EXPECT_FALSE(May("P2", kEntry));
  held_.Stored(mac_, ActivityOf(other, mac_));
  EXPECT_EQ(held_.Size(), 0u);
}

// Of a person's kept passages the newest (by time, then by receipt) is
// kept, apart for plain events, which count only where they are allowed.
TEST_F(HeldPassagesTest, OfAPersonsKeptPassagesTheNewestIsKept) {
  Drop(PassageFrame(1, "P1", kEntry, kTime + 60), mac_, false);
  Drop(PassageFrame(2, "P1", kExit, kTime), otherMac_, true);  // an older passage dropped later
  std::vector<HeldPassage> kept = Of("P1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].received, 1u);
  Drop(PassageFrame(3, "P1", kExit, kTime + 120), mac_, false);
  kept = Of("P1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].received, 3u);
  EXPECT_EQ(kept[0].accessMode, kExit);
  EXPECT_EQ(kept[0].time.ToUtf8(), TimeText(kTime + 120));
  // Of one time, the one received last.
  Drop(PassageFrame(4, "P2", kEntry, kTime), mac_, false);
  Drop(PassageFrame(5, "P2", kExit, kTime), mac_, false);
  kept = Of("P2");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].received, 5u);
  // An encrypted entry is kept beside the plain exit.
  Drop(EventFrame(6, 4, 0, "P1", "", kEntry, kTime + 30, true, 9), mac_, false);
  kept = Of("P1", 2);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].received, 6u);
  EXPECT_EQ(Of("P1").size(), 2u);
  EXPECT_TRUE(May("P1", kEntry)) << "the plain exit is the latest";
  EXPECT_EQ(held_.Size(), 3u);
}

// An event without a time (Time 0) stores a row dated when it is stored:
// its kept passage has the time its frame was received, not that of the
// question; raised to the time an earlier event of its device (a lower Seq)
// without a time is stored after it, since the device sends its events
// again in their order and this one's row will come after that one's.
TEST_F(HeldPassagesTest, AKeptPassageWithoutATimeIsDatedByItsReceipt) {
  int64_t wall = kTime;
  held_.SetWallClockForTesting([&wall] { return wall; });
  const DeviceMsgNode entry = PassageFrame(1, "P1", kEntry, 0, 5);
  const DeviceMsgNode later = PassageFrame(2, "P2", kEntry, 0, 4);
  held_.Received(entry, mac_);
  held_.Received(later, mac_);
  wall += 30;
  held_.Dropped(entry, true);
  std::vector<HeldPassage> kept = Of("P1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].time.ToUtf8(), TimeText(kTime));
  // An exit of another device, stored with its own time after the receipt.
  ASSERT_EQ(StoreActivity(ActivityOf(PassageFrame(3, "P1", kExit, kTime + 60, 1), otherMac_), otherMac_), 0);
  EXPECT_TRUE(May("P1", kEntry));
  EXPECT_FALSE(May("P1", kExit));
  // Another device's events, its own events with a time, and its events
  // later in its order move nothing.
  wall = kTime + 90;
  held_.Stored(otherMac_, ActivityOf(PassageFrame(4, "P3", kEntry, 0, 2), otherMac_));
  held_.Stored(mac_, ActivityOf(PassageFrame(5, "P3", kEntry, kTime + 90, 2), mac_));
  held_.Stored(mac_, ActivityOf(PassageFrame(6, "P3", kEntry, 0, 7), mac_));
  EXPECT_EQ(Of("P1")[0].time.ToUtf8(), TimeText(kTime));
  // An earlier event of its device without a time is stored now.
  held_.Stored(mac_, ActivityOf(PassageFrame(7, "P3", kEntry, 0, 3), mac_));
  wall = kTime + 200;
  kept = Of("P1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].time.ToUtf8(), TimeText(kTime + 90));
  EXPECT_FALSE(May("P1", kEntry));
  EXPECT_TRUE(May("P1", kExit));
  // A frame received before that store and dropped after it: the same.
  held_.Dropped(later, false);
  kept = Of("P2");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].time.ToUtf8(), TimeText(kTime + 90));
}

// Made-up references cannot grow what is kept beyond the bound: the oldest
// passage by time goes first.
TEST_F(HeldPassagesTest, BeyondTheBoundTheOldestKeptPassageGoesFirst) {
  held_.SetKeptPersonsMaxForTesting(3);
  const std::pair<const char*, int> drops[] = {{"P1", kTime + 3}, {"P2", kTime + 1}, {"P3", kTime + 2},
                                               {"P4", kTime + 4}};
  uint64_t tick = 0;
  for (const auto& [person, time] : drops) Drop(PassageFrame(++tick, person, kEntry, time), mac_, false);
  Drop(PassageFrame(++tick, "P3", kExit, kTime + 5), mac_, false);  // a person's newer one replaces its own
  EXPECT_TRUE(Of("P2").empty());
  EXPECT_EQ(held_.KeptSize(), 3u);
  EXPECT_EQ(Of("P1").size(), 1u);
  EXPECT_EQ(Of("P3").size(), 1u);
  EXPECT_EQ(Of("P4").size(), 1u);
}

// Frames dropped on another thread while questions are asked: a question
// waits for the dropped frames being read, and the passage dropped before
// it always counts.
TEST_F(HeldPassagesTest, DropsOnAnotherThreadAreCountedByTheQuestionsMeanwhile) {
  Drop(PassageFrame(1, "P1", kEntry, kTime), mac_, true);
  constexpr int kOthers = 2000;
  std::atomic<bool> done{false};
  std::thread dropper([&] {
    for (int i = 0; i < kOthers; ++i) {
      Drop(PassageFrame(2 + i, "Q" + std::to_string(i % 300), kEntry, kTime + i), otherMac_, false);
    }
    done = true;
  });
  int asked = 0;
  while (!done || asked == 0) {
    ASSERT_EQ(Of("P1").size(), 1u);
    ++asked;
  }
  dropper.join();
  EXPECT_EQ(Of("Q7").size(), 1u);
  EXPECT_EQ(held_.KeptSize(), 301u);
  EXPECT_EQ(held_.FramesParsed(), static_cast<uint64_t>(kOthers + 1));
}

// A frame its connection holds shares its bytes with its passage: they stay
// the frame's while the connection holds them, also once the passage is
// done and its entry serves the next frames.
TEST_F(HeldPassagesTest, TheBytesSharedWithAHeldFrameAreNeverUsedForAnother) {
  const CString mac = CString::FromUtf8(kMac);
  const DeviceMsgNode first = EventFrame(1, 4, 0, "P1", "", 1, kTime);
  const FrameKept kept = held_.Received(first, mac, true);
  ASSERT_NE(kept.bytes, nullptr);
  EXPECT_EQ(kept.charge, CHeldPassages::kPassageCharge);
  const std::vector<uint8_t> bytes(first.frame, first.frame + first.frameLength);
  EXPECT_EQ(*kept.bytes, bytes);
  EXPECT_EQ(held_.Received(EventFrame(2, 4, 0, "P2", "", 1, kTime + 1), mac).bytes, nullptr) << "not asked to share";
  held_.Done(first);
  held_.Done(EventFrame(2, 4, 0, "P2", "", 1, kTime + 1));
  // The entries let go serve the next frames.
  for (int i = 3; i < 10; ++i) held_.Received(EventFrame(i, 4, 0, "P2", "", 2, kTime + i), mac);
  EXPECT_EQ(*kept.bytes, bytes) << "the held frame's bytes are its own still";
  EXPECT_EQ(Of("P2").size(), 7u);
  EXPECT_TRUE(Of("P1").empty());
}

// While the database is held the worker reads the waiting frames ahead, a
// little at a time, oldest first: a question then reads only what came
// since, and a frame done or reused meanwhile is passed over.
TEST_F(HeldPassagesTest, FramesReadAheadWhileWaitingAreNotReadAgainByAQuestion) {
  const CString mac = CString::FromUtf8(kMac);
  constexpr int kHeld = 50;
  for (int i = 1; i <= kHeld; ++i) held_.Received(EventFrame(i, 4, 0, "P" + std::to_string(i % 5), "", 1, kTime + i), mac);
  held_.Done(EventFrame(1, 4, 0, "P1", "", 1, kTime + 1));
  while (held_.ParseWaiting(0, std::chrono::hours(1))) {
  }
  EXPECT_EQ(held_.FramesParsed(), static_cast<uint64_t>(kHeld - 1)) << "each frame held read once, the done one never";
  EXPECT_FALSE(held_.ParseWaiting(0, std::chrono::hours(1)));
  held_.Received(EventFrame(kHeld + 1, 4, 0, "P1", "", 1, kTime + kHeld + 1), mac);
  EXPECT_EQ(Of("P1").size(), 10u);
  EXPECT_EQ(held_.FramesParsed(), static_cast<uint64_t>(kHeld)) << "the question read only the frame that came since";
  // Frames done in another order than they came are passed over too.
  for (int i = kHeld; i >= 2; --i) held_.Done(EventFrame(i, 4, 0, "P1", "", 1, kTime + i));
  held_.Received(EventFrame(kHeld + 2, 4, 0, "P2", "", 1, kTime + kHeld + 2), mac);
  EXPECT_TRUE(held_.ParseWaiting(0, std::chrono::hours(1)));
  EXPECT_EQ(held_.FramesParsed(), static_cast<uint64_t>(kHeld + 1));
  EXPECT_EQ(Of("P1").size(), 1u);
}

TEST_F(HeldPassagesTest, OnlyDevicesReceivedEventsAreHeldAndPlainOnesCountOnlyWhereAllowed) {
  const CString mac = CString::FromUtf8(kMac);
  DeviceMsgNode desktop = EventFrame(1, 4, 0, "P1", "", 1, kTime);
  SafeWcscpy(desktop.peerIP, kPeerIpSize, L"127.0.0.1");
  held_.Received(desktop, mac);
  held_.Received(EventFrame(0, 4, 0, "P1", "", 1, kTime), mac);  // no receipt tick
  held_.Received(EventFrame(2, 4, 0, "P1", "", 1, kTime), CString());  // no trusted MAC
  DeviceMsgNode other = EventFrame(3, 4, 0, "P1", "", 1, kTime);
  other.frame[4] = static_cast<uint8_t>(MSG_FROM_DEVICE_ALARM & 0xFF);
  other.frame[5] = static_cast<uint8_t>((other.frame[5] & 0xF8) | ((MSG_FROM_DEVICE_ALARM >> 8) & 0x07));
  held_.Received(other, mac);
  EXPECT_EQ(held_.Size(), 0u);
  held_.Received(EventFrame(4, 4, 0, "P1", "", 1, kTime), mac);
  held_.Received(EventFrame(5, 4, 0, "P1", "", 1, kTime + 1, true), mac);
  // Where encrypted messages are required, the plain event stores nothing.
  const std::vector<HeldPassage> strict = Of("P1", 2);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].received, 5u);
}

TEST_F(HeldPassagesTest, TheAnswerTakesTheHeldEntryIntoAccount) {
  auto* manager = svc::CAntiPassbackManager::GetInstance();
  CHeldPassages& held = CHeldPassages::Instance();
  held.Clear();
  folder_.Exec("INSERT INTO AccessRecord (PersonnelID, UserName, Status, AccessMode, CreateTime) VALUES "
               "('P1', 'Ada', 0, 2, datetime(" + std::to_string(kTime) + ", 'unixepoch', 'localtime'));");
  EXPECT_TRUE(manager->CheckAntiPassback(L"P1", 1)) << "out last";
  held.Received(EventFrame(1, 3, 0, "", "00998877", 1, kTime + 60), CString::FromUtf8(kMac));
  EXPECT_FALSE(manager->CheckAntiPassback(L"P1", 1)) << "in again while its entry is held";
  EXPECT_TRUE(manager->CheckAntiPassback(L"P1", 2));
  EXPECT_TRUE(manager->CheckAntiPassback(L"P2", 1)) << "another person";
  held.Done(EventFrame(1, 3, 0, "", "00998877", 1, kTime + 60));
  EXPECT_TRUE(manager->CheckAntiPassback(L"P1", 1));
  held.Clear();
}

// The person's latest stored passage: an AccessRecord row that passed
// (Status 0) with a mode, or a re-check, whichever is later; the rows of
// others, refused passages and passages without a mode do not count. Each
// lookup searches by an index of the person's rows, never the whole table.
TEST_F(HeldPassagesTest, TheLatestStoredPassageIsTheLaterOfTheRecordsAndRechecksOfThePerson) {
  folder_.Exec(
      "INSERT INTO AccessRecord (PersonnelID, UserName, Status, AccessMode, CreateTime) VALUES "
      "('P1', 'Ada', 0, 1, '2026-01-01 08:00:00'), ('P1', 'Ada', 1, 2, '2026-01-01 09:00:00'),"
      "('P1', 'Ada', 0, 0, '2026-01-01 10:00:00'), ('P2', 'Bo', 0, 2, '2026-01-01 11:00:00'),"
      "('P3', 'Cy', 0, 1, '2026-01-01 08:00:00');"
      "INSERT INTO AccessRecheck (PersonnelID, PersonnelName, AccessMode, RecheckTime) VALUES "
      "('P2', 'Bo', 1, '2026-01-01 10:30:00'), ('P3', 'Cy', 2, '2026-01-01 12:00:00');");
  struct Case {
    const wchar_t* person;
    bool found;
    int mode;
    const wchar_t* time;
  };
  const Case cases[] = {
      {L"P1", true, 1, L"2026-01-01 08:00:00"},  // the later rows refused or without a mode
      {L"P2", true, 2, L"2026-01-01 11:00:00"},  // its record is later than its re-check
      {L"P3", true, 2, L"2026-01-01 12:00:00"},  // its re-check is later
      {L"P4", false, 0, L""},
  };
  sqlite3* db = GetThreadDB()->Handle();
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* seen, void* statement, void*) {
        static_cast<std::vector<std::string>*>(seen)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  for (const Case& c : cases) {
    LastAntiPassbackInfo last;
    EXPECT_EQ(svc::CAntiPassbackSetting::GetInstance()->GetLastAntiPassbackRecord(c.person, &last), c.found)
        << WStringToUtf8(c.person);
    if (!c.found) continue;
    EXPECT_EQ(last.AccessMode, c.mode) << WStringToUtf8(c.person);
    EXPECT_EQ(last.AccessTime, CString(c.time)) << WStringToUtf8(c.person);
  }
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  ASSERT_FALSE(statements.empty());
  for (const std::string& sql : statements) {
    std::string plan;
    sqlite3_stmt* explain = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &explain, nullptr), SQLITE_OK);
    while (sqlite3_step(explain) == SQLITE_ROW) {
      plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3)) + std::string("\n");
    }
    sqlite3_finalize(explain);
    if (sql.find("AccessRecord]") != std::string::npos) {
      EXPECT_NE(plan.find("IDX_AccessRecord_PersonnelID_CreateTime"), std::string::npos) << sql << "\n" << plan;
    }
    EXPECT_EQ(plan.find("SCAN AccessRecord"), std::string::npos) << sql << "\n" << plan;
  }
}

}  // namespace
