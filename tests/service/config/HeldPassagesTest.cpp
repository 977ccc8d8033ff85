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
    held_.SetWallClockForTesting([this] { return wall_; });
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
  // The frame's event is stored as the event store stores it (one with a
  // time judges its device's clock, live or not; its row written, dated by
  // its first receipt when the event has no time or its device's clock was
  // judged wrong as of it, asked while its frame is held; the registry told
  // once it is committed) and its handling ends.
  void Store(const DeviceMsgNode& frame, const CString& mac) {
    const ActivityInfo activity = ActivityOf(frame, mac);
    const bool byReceipt =
        activity.Time == 0 || held_.JudgeClock(mac, activity.Time, frame.received, frame.live);
    const int64_t first = byReceipt ? held_.FirstReceived(mac, activity, frame.received) : 0;
    ASSERT_EQ(StoreActivity(activity, mac, first, byReceipt), 0);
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
  int64_t wall_ = kTime;  // the wall clock of the receipts (Unix seconds)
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
// exit refused, whatever became of their frames: the entry handled as it
// came, dropped with its connection reset while the database was held, or
// dropped in a backlog beyond its connection's bounds, and sent again; the
// exit at the same device (which sends its events again in their order)
// or at another device (stored before the entry is sent again), handled as
// it came or dropped the same way as the entry and sent again; by devices
// with their clocks set (the rows have the events' times) or without
// (Time 0: each row is dated by when its event was first received, however
// late it is stored). The wall clock moves on between the steps.
TEST_F(HeldPassagesTest, AfterAnEntryAndAnExitTheNextEntryIsAllowedWhateverBecameOfTheFrames) {
  enum class Fate { kHandled, kResetUnderLock, kDroppedInABacklog };
  const std::pair<Fate, const char*> fates[] = {{Fate::kHandled, "handled"},
                                                {Fate::kResetUnderLock, "dropped with its connection reset"},
                                                {Fate::kDroppedInABacklog, "dropped in a backlog"}};
  for (const bool clock : {true, false}) {
    for (const auto& [fate, what] : fates) {
      for (const bool sameDevice : {true, false}) {
        for (const bool exitDropped : {false, true}) {
          if (fate == Fate::kHandled && exitDropped) continue;
          SCOPED_TRACE(std::string(clock ? "clock set, " : "Time 0, ") + "the entry " + what + ", the exit at " +
                       (sameDevice ? "the same device" : "another device") +
                       (exitDropped ? ", dropped too" : ", handled"));
          held_.Clear();
          folder_.Exec("DELETE FROM AccessRecord;");
          const CString& exitMac = sameDevice ? mac_ : otherMac_;
          const DeviceMsgNode entry = PassageFrame(1, "P1", kEntry, clock ? kTime : 0, 1);
          const DeviceMsgNode exit = PassageFrame(2, "P1", kExit, clock ? kTime + 60 : 0, sameDevice ? 2 : 1);
          uint64_t tick = 2;
          // Each step a little later: a store later than a receipt dates a
          // row without a time wrongly.
          const auto later = [&] {
            wall_ += 30;
            now_ += std::chrono::seconds(30);
          };
          const auto expectInside = [&](bool inside, const char* step) {
            EXPECT_EQ(May("P1", kEntry), !inside) << step << ": entry";
            EXPECT_EQ(May("P1", kExit), inside) << step << ": exit";
          };
          // The frame sent again is stored, as its device sends it.
          const auto resendAndStore = [&](const DeviceMsgNode& frame, const CString& mac) {
            later();
            const DeviceMsgNode copy = Resent(frame, ++tick);
            held_.Received(copy, mac);
            later();
            Store(copy, mac);
          };
          wall_ = kTime;
          held_.Received(entry, mac_);
          expectInside(true, "entry received");
          later();
          if (fate == Fate::kHandled) {
            Store(entry, mac_);
            expectInside(true, "entry stored");
            later();
          } else {
            held_.Dropped(entry, fate == Fate::kResetUnderLock);
            expectInside(true, "entry dropped");
            if (sameDevice) {
              // Its device sends it again before anything after it.
              resendAndStore(entry, mac_);
              expectInside(true, "entry sent again and stored");
            }
          }
          later();
          const int64_t exitReceived = wall_;
          held_.Received(exit, exitMac);
          expectInside(false, "exit received");
          later();
          if (exitDropped) {
            held_.Dropped(exit, fate == Fate::kResetUnderLock);
            expectInside(false, "exit dropped");
            resendAndStore(exit, exitMac);
          } else {
            Store(exit, exitMac);
          }
          expectInside(false, "exit stored");
          if (fate != Fate::kHandled && !sameDevice) {
            resendAndStore(entry, mac_);
            expectInside(false, "entry sent again and stored after the exit");
          }
          EXPECT_EQ(held_.Size(), 0u) << "every kept passage given up once its event is stored";
          EXPECT_EQ(held_.ReceiptsSize(), 0u) << "every first receipt given up once its event is stored";
          now_ += CHeldPassages::kDroppedKept;
          expectInside(false, "minutes later");
          // The rows have the events' own times, or their first receipts.
          EXPECT_EQ(folder_.Query("SELECT group_concat(CreateTime, ',') FROM (SELECT CreateTime FROM AccessRecord "
                                  "WHERE PersonnelID = 'P1' ORDER BY AccessMode)"),
                    TimeText(kTime) + "," + TimeText(clock ? kTime + 60 : static_cast<int>(exitReceived)));
        }
      }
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

// An event without a time (Time 0) is dated by when the service first
// received it: its passage, held or kept, and its row. A copy its device
// sends again, held or dropped again, keeps the first copy's receipt; the
// store of another event of its device moves nothing (each row is dated by
// its own first receipt).
TEST_F(HeldPassagesTest, AnEventWithoutATimeIsDatedByItsFirstReceipt) {
  const DeviceMsgNode entry = PassageFrame(1, "P1", kEntry, 0, 5);
  held_.Received(entry, mac_);
  wall_ += 30;
  std::vector<HeldPassage> passages = Of("P1");
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].time.ToUtf8(), TimeText(kTime)) << "held: its receipt, not the time of the question";
  held_.Dropped(entry, true);
  // An earlier event of its device stored meanwhile (formerly the kept
  // passage was raised to its store: its row is dated by its own receipt
  // now, earlier).
  wall_ += 30;
  const DeviceMsgNode earlier = PassageFrame(2, "P3", kEntry, 0, 4);
  held_.Received(earlier, mac_);
  Store(earlier, mac_);
  passages = Of("P1");
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].time.ToUtf8(), TimeText(kTime)) << "kept: its receipt";
  // An exit at another device with its own time, after the entry.
  Store(PassageFrame(3, "P1", kExit, kTime + 45, 1), otherMac_);
  EXPECT_TRUE(May("P1", kEntry));
  EXPECT_FALSE(May("P1", kExit));
  // Sent again: held, then dropped again, then sent and stored.
  wall_ += 60;
  held_.Received(Resent(entry, 4), mac_);
  passages = Of("P1");
  ASSERT_EQ(passages.size(), 2u);
  for (const HeldPassage& passage : passages) EXPECT_EQ(passage.time.ToUtf8(), TimeText(kTime)) << passage.received;
  held_.Dropped(Resent(entry, 4), false);
  wall_ += 60;
  held_.Received(Resent(entry, 5), mac_);
  passages = Of("P1");
  ASSERT_EQ(passages.size(), 2u);
  for (const HeldPassage& passage : passages) EXPECT_EQ(passage.time.ToUtf8(), TimeText(kTime)) << passage.received;
  EXPECT_TRUE(May("P1", kEntry));
  Store(Resent(entry, 5), mac_);
  EXPECT_EQ(held_.Size(), 0u);
  EXPECT_EQ(folder_.Query("SELECT group_concat(PersonnelID || ' ' || CreateTime, ', ') FROM "
                          "(SELECT * FROM AccessRecord WHERE AccessMode = 1 ORDER BY ID)"),
            "P3 " + TimeText(kTime + 60) + ", P1 " + TimeText(kTime));
  EXPECT_TRUE(May("P1", kEntry));
  EXPECT_FALSE(May("P1", kExit));
}

// When the service first received an event: the earliest receipt of a copy
// of it dropped before (read before its drop or after; whether it gives a
// passage, is its person's newest kept one or not) or held still (its
// connection ended, waiting for the database) and known (read for a
// question, or asked about by a store that was not committed), else the
// held frame of that receipt, else not known. A dropped copy's is given up
// once the event is stored, or minutes after.
TEST_F(HeldPassagesTest, FirstReceivedIsTheReceiptOfTheFirstCopy) {
  enum class Fate { kDropped, kHeld, kHeldRead, kHeldAsked };
  struct Frame {
    const char* what;
    DeviceMsgNode frame;
    Fate fate;
  };
  const Frame frames[] = {
      {"a passage dropped before it was read", PassageFrame(1, "P1", kEntry, 0, 1), Fate::kDropped},
      {"a passage read before its drop", PassageFrame(2, "P2", kEntry, 0, 2), Fate::kDropped},
      {"its person's newer passage", PassageFrame(3, "P2", kExit, 0, 3), Fate::kDropped},
      {"a refused event", EventFrame(4, 4, 1, "P1", "", kEntry, 0, false, 4), Fate::kDropped},
      {"a temperature reading", EventFrame(5, 104, 0, "", "36.6", 0, 0, false, 5), Fate::kDropped},
      {"a frame held", PassageFrame(6, "P3", kEntry, 0, 6), Fate::kHeld},
      {"a first copy held still, read for a question", PassageFrame(7, "P4", kEntry, 0, 7), Fate::kHeldRead},
      {"a first copy held still, asked about by a store", PassageFrame(8, "P5", kEntry, 0, 8), Fate::kHeldAsked},
  };
  for (const Frame& f : frames) {
    held_.Received(f.frame, mac_);
    if (f.frame.received == 2) ASSERT_EQ(Of("P2").size(), 1u);
    if (f.fate == Fate::kDropped) held_.Dropped(f.frame);
    if (f.fate == Fate::kHeldRead) ASSERT_EQ(Of("P4").size(), 1u);
    if (f.fate == Fate::kHeldAsked) {
      ASSERT_EQ(held_.FirstReceived(mac_, ActivityOf(f.frame, mac_), f.frame.received), wall_);
    }
    wall_ += 10;
  }
  // Each copy sent again now, held with a receipt of its own (the frame
  // held alone is asked about itself).
  uint64_t tick = 10;
  for (const Frame& f : frames) {
    uint64_t asked = f.frame.received;
    if (f.fate != Fate::kHeld) {
      asked = ++tick;
      held_.Received(Resent(f.frame, asked), mac_);
    }
    EXPECT_EQ(held_.FirstReceived(mac_, ActivityOf(f.frame, mac_), asked), kTime + 10 * (f.frame.received - 1))
        << f.what;
  }
  // Both copies held of one event are passages of its first receipt.
  const std::vector<HeldPassage> copies = Of("P4");
  ASSERT_EQ(copies.size(), 2u);
  for (const HeldPassage& copy : copies) EXPECT_EQ(copy.time.ToUtf8(), TimeText(kTime + 60)) << copy.received;
  EXPECT_EQ(held_.ReceiptsSize(), 5u);
  const ActivityInfo first = ActivityOf(frames[0].frame, mac_);
  CString lower = mac_;
  lower.MakeLower();
  EXPECT_EQ(held_.FirstReceived(lower, first, 11), kTime) << "its MAC in another case";
  held_.Received(Resent(frames[0].frame, 20), otherMac_);
  EXPECT_EQ(held_.FirstReceived(otherMac_, first, 20), wall_) << "the same event of another device";
  EXPECT_EQ(held_.FirstReceived(mac_, ActivityOf(PassageFrame(30, "P4", kEntry, 0, 9), mac_), 30), 0)
      << "neither dropped nor held";
  // Stored: its own receipt from now on.
  held_.Stored(mac_, first);
  EXPECT_EQ(held_.FirstReceived(mac_, first, 11), wall_);
  EXPECT_EQ(held_.ReceiptsSize(), 4u);
  now_ += CHeldPassages::kDroppedKept;
  Of("P1");
  EXPECT_EQ(held_.ReceiptsSize(), 0u) << "a device that never comes back";
}

// The row of an event without a time is dated by its first receipt when it
// is known (an access or a temperature reading), else by its store; an
// event with a time has its own.
TEST_F(HeldPassagesTest, TheRowOfAnEventWithoutATimeHasItsFirstReceipt) {
  const std::string before = folder_.Query("SELECT datetime('now', 'localtime');");
  struct Case {
    const char* what;
    DeviceMsgNode frame;
    int64_t firstReceived;
    const char* table;
    int seq;
  } cases[] = {
      {"an access", EventFrame(1, 4, 0, "P1", "", kEntry, 0, false, 1), kTime + 5, "AccessRecord", 1},
      {"an access with a time", EventFrame(2, 4, 0, "P1", "", kEntry, kTime + 7, false, 2), kTime + 5, "AccessRecord",
       2},
      {"a temperature reading", EventFrame(3, 104, 0, "", "36.6", 0, 0, false, 3), kTime + 9, "TemperatureRecord", 3},
      {"an access received when not known", EventFrame(4, 4, 0, "P1", "", kEntry, 0, false, 4), 0, "AccessRecord", 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(StoreActivity(ActivityOf(c.frame, mac_), mac_, c.firstReceived), 0) << c.what;
  }
  EXPECT_EQ(folder_.Query("SELECT group_concat(CreateTime, ',') FROM (SELECT CreateTime FROM AccessRecord ORDER BY ID "
                          "LIMIT 2)"),
            TimeText(kTime + 5) + "," + TimeText(kTime + 7));
  EXPECT_EQ(folder_.Query("SELECT CreateTime FROM TemperatureRecord;"), TimeText(kTime + 9));
  EXPECT_EQ(folder_.Query("SELECT CreateTime >= '" + before + "' FROM AccessRecord ORDER BY ID DESC LIMIT 1;"), "1")
      << "dated when it is stored";
}

// A device's clock is judged by its events with a time of their own (as it
// read them for a question, or as the store takes them): wrong when the
// time is more than kClockTolerance ahead of the wall-clock time of the
// frame's receipt or more than kFarBehind behind it, right within the
// tolerance, the latest judgement holding; behind by more than the
// tolerance (and no more than kFarBehind), a live event judges it wrong only
// when the clock shows itself off, and an event that did not come live (a
// backlog hours old) judges nothing. From a wrong judgement on, its events
// are dated by their first receipt as those without a time are, their held
// passages and rows alike; before any, nothing is judged.
TEST_F(HeldPassagesTest, ALiveEventJudgesItsDevicesClock) {
  const int tolerance = static_cast<int>(std::chrono::seconds(CHeldPassages::kClockTolerance).count());
  constexpr int kYears = 2 * 365 * 86400;
  struct Case {
    const char* what;
    bool live;
    bool timed;  // it has a time: off from its receipt by off seconds
    int off;
    bool wrong;  // the clock judged wrong from it on
    int outage = 0;  // seconds without a frame before it
  } cases[] = {
      {"a backlog's event, an hour old", false, true, -3600, false},
      {"live, right", true, true, 0, false},
      {"live, the tolerance ahead", true, true, tolerance, false},
      {"live, the tolerance behind", true, true, -tolerance, false},
      {"live, beyond the tolerance ahead", true, true, tolerance + 1, true},
      {"not live, an hour old", false, true, -3600, true},
      {"live, without a time", true, false, 0, true},
      {"live, right again", true, true, 1, false},
      {"live, an hour behind after a two hours' outage: the first of a backlog sent one at a time after a quiet "
       "spell",
       true, true, -3600, false, 7200},
      {"live, fifty minutes behind: the next of that backlog, sent on a timer", true, true, -3000, false},
      {"live, an hour behind again minutes after the first: a clock an hour off", true, true, -3600, true},
      {"live, right once more", true, true, 0, false},
      {"live, ten minutes behind and before the last live event: a clock started again", true, true, -600, true},
      {"live, right at last", true, true, 0, false},
      {"live, started from power-up years back", true, true, -kYears, true},
      {"live, beyond the tolerance behind, judged wrong before", true, true, -tolerance - 1, true},
  };
  uint64_t tick = 0;
  bool asked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wall_ += 60 + c.outage;
    ++tick;
    DeviceMsgNode frame = PassageFrame(tick, "P1", kEntry, c.timed ? static_cast<int>(wall_) + c.off : 0,
                                       static_cast<int>(tick));
    frame.live = c.live;
    held_.Received(frame, mac_);
    const std::string dated = TimeText(static_cast<int>(c.wrong || !c.timed ? wall_ : wall_ + c.off));
    // Read for a question, or first taken by the store, in turn.
    asked = !asked;
    if (asked) {
      const std::vector<HeldPassage> passages = Of("P1");
      ASSERT_EQ(passages.size(), 1u);
      EXPECT_EQ(passages[0].time.ToUtf8(), dated) << "its held passage";
      EXPECT_EQ(held_.ClockWrong(mac_), c.wrong);
    }
    wall_ += 30;
    Store(frame, mac_);
    EXPECT_EQ(held_.ClockWrong(mac_), c.wrong);
    EXPECT_EQ(folder_.Query("SELECT CreateTime FROM AccessRecord ORDER BY ID DESC LIMIT 1;"), dated) << "its row";
  }
  CString lower = mac_;
  lower.MakeLower();
  EXPECT_TRUE(held_.ClockWrong(lower)) << "its MAC in another case";
  EXPECT_FALSE(held_.ClockWrong(otherMac_)) << "another device";
  // A frame received before the one judged last judges nothing, live or
  // not.
  for (const bool live : {true, false}) {
    held_.JudgeClock(mac_, wall_, 1, live);
    EXPECT_TRUE(held_.ClockWrong(mac_)) << live;
  }
  // A dropped event: its kept passage and the row of the copy its device
  // sends again have the first copy's receipt.
  wall_ += 60;
  const int64_t first = wall_;
  const DeviceMsgNode dropped = PassageFrame(++tick, "P3", kEntry, static_cast<int>(wall_) - 7200, 99);
  Drop(dropped, mac_, true);
  std::vector<HeldPassage> kept = Of("P3");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].time.ToUtf8(), TimeText(static_cast<int>(first)));
  wall_ += 60;
  const DeviceMsgNode copy = Resent(dropped, ++tick);
  held_.Received(copy, mac_);
  Store(copy, mac_);
  EXPECT_EQ(folder_.Query("SELECT CreateTime FROM AccessRecord WHERE PersonnelID = 'P3';"),
            TimeText(static_cast<int>(first)));
  EXPECT_EQ(held_.Size(), 0u);
}

// A clock an hour ahead set right while its events wait (another program
// holds the database): the entry it stamped an hour ahead is dated by its
// receipt, in its held passage and its row, and the exit stamped once it
// was set by its own time, whichever of them the service reads first and
// however late they are stored; after the entry and the exit the person may
// enter and may not leave.
TEST_F(HeldPassagesTest, AClockSetWhileItsEventsWaitDatesEachEventAsOfItself) {
  for (const bool questionFirst : {true, false}) {
    SCOPED_TRACE(questionFirst ? "read for a question before they are stored" : "stored before any question");
    folder_.Exec("DELETE FROM AccessRecord;");
    held_.Clear();
    wall_ += 7200;
    const int64_t entered = wall_;
    const DeviceMsgNode entry = PassageFrame(1000 + (questionFirst ? 0 : 10), "P1", kEntry,
                                             static_cast<int>(wall_ + 3600), 1);
    held_.Received(entry, mac_);
    wall_ += 2;
    const DeviceMsgNode exit = PassageFrame(1001 + (questionFirst ? 0 : 10), "P1", kExit, static_cast<int>(wall_), 2);
    held_.Received(exit, mac_);
    if (questionFirst) {
      EXPECT_TRUE(May("P1", kEntry)) << "while both wait";
      EXPECT_FALSE(May("P1", kExit)) << "while both wait";
    }
    wall_ += 5;
    Store(entry, mac_);
    Store(exit, mac_);
    EXPECT_EQ(folder_.Query("SELECT CreateTime FROM AccessRecord WHERE AccessMode = " + std::to_string(kEntry) + ";"),
              TimeText(static_cast<int>(entered)));
    EXPECT_TRUE(May("P1", kEntry));
    EXPECT_FALSE(May("P1", kExit));
  }
}

// Every clock a device may have, whichever way its events come: live
// (alone after a quiet spell on its connection), or not (on a connection
// of its own for each event, in one write after the events it held, behind
// other frames on a busy connection). A person left by a door with a right
// clock hours before, enters at the device, and leaves by the door a
// minute later: the entry itself judges the device's clock, and is dated
// by its own time or, without one or of a clock judged wrong, by its
// receipt (its held passage while it waits, its row however late it is
// stored); the person is inside after the entry and outside after the
// exit. A second entry a few minutes later judges the clock again: a live
// one behind by as much as the first shows the clock off. (A clock less
// than kFarBehind behind that no live event shows off keeps its times,
// which the service cannot tell from a backlog's: an exit between such an
// entry's time and its receipt would be taken for after it.)
TEST_F(HeldPassagesTest, EveryClockIsJudgedByTheEventItselfWhicheverWayItCame) {
  constexpr int64_t kDay = 86400;
  constexpr int64_t kMinutes = 10 * 60;
  constexpr int64_t kHours = 2 * 3600;
  enum class Way { kLive, kOwnConnection, kOneWrite, kBusy };
  const std::pair<Way, const char*> ways[] = {{Way::kLive, "live"},
                                              {Way::kOwnConnection, "on a connection of its own"},
                                              {Way::kOneWrite, "in one write after the events it held"},
                                              {Way::kBusy, "behind other frames on a busy connection"}};
  struct Case {
    const char* what;
    bool timed;          // its events have a time: the wall-clock time plus off
    int64_t off[2];      // at the first entry and at the second
    bool liveWrong[2];   // the clock judged wrong by each entry, live
    bool otherWrong[2];  // the same, not live
  } cases[] = {
      {"a set clock", true, {-2, 1}, {false, false}, {false, false}},
      {"no clock (Time 0)", false, {0, 0}, {false, false}, {false, false}},
      {"started from the same value at each power-up, restarted between the entries",
       true,
       {-3 * 365 * kDay, -3 * 365 * kDay - 420},
       {true, true},
       {true, true}},
      {"minutes ahead", true, {kMinutes, kMinutes}, {true, true}, {true, true}},
      {"hours ahead", true, {kHours, kHours}, {true, true}, {true, true}},
      {"minutes behind", true, {-kMinutes, -kMinutes}, {false, true}, {false, false}},
      {"hours behind", true, {-kHours, -kHours}, {false, true}, {false, false}},
      {"reset years back by a flat battery", true, {-400 * kDay, -400 * kDay}, {true, true}, {true, true}},
      {"an hour ahead, then set", true, {3600, 0}, {true, false}, {true, false}},
  };
  const std::string rowOfTheEntry =
      "SELECT CreateTime FROM AccessRecord WHERE PersonnelID = 'P1' AND DeviceMAC = '" + std::string(kMac) +
      "' ORDER BY ID DESC LIMIT 1;";
  uint64_t tick = 0;
  int seq = 0;
  for (const Case& c : cases) {
    for (const auto& [way, how] : ways) {
      SCOPED_TRACE(std::string(c.what) + ", " + how);
      held_.Clear();
      folder_.Exec("DELETE FROM AccessRecord;");
      wall_ = kTime;
      // The device's time for an event it made at that wall-clock time.
      const auto timeAt = [&](int entry, int64_t wall) { return c.timed ? static_cast<int>(wall + c.off[entry]) : 0; };
      // The door with a right clock: its event stored as it came.
      const auto door = [&](int mode) {
        const DeviceMsgNode frame = PassageFrame(++tick, "P1", mode, static_cast<int>(wall_), ++seq);
        held_.Received(frame, otherMac_);
        Store(frame, otherMac_);
      };
      const auto expectInside = [&](bool inside, const char* when) {
        EXPECT_EQ(May("P1", kEntry), !inside) << "the next entry, " << when;
        EXPECT_EQ(May("P1", kExit), inside) << "the next exit, " << when;
      };
      door(kExit);
      wall_ += 3 * 3600;
      for (int entry = 0; entry < 2; ++entry) {
        SCOPED_TRACE(entry == 0 ? "the first entry" : "the second entry");
        const int64_t receipt = wall_;
        const bool wrong = way == Way::kLive ? c.liveWrong[entry] : c.otherWrong[entry];
        const std::string dated = TimeText(static_cast<int>(!c.timed || wrong ? receipt : receipt + c.off[entry]));
        // What is received with the entry, in order, the entry last: the
        // events the device held, made one and two hours before; or another
        // device's event and one of its own made in the same second.
        std::vector<std::pair<DeviceMsgNode, const CString*>> frames;
        if (way == Way::kOneWrite) {
          for (const int64_t before : {2 * 3600, 3600}) {
            frames.emplace_back(PassageFrame(++tick, "P2", kEntry, timeAt(entry, receipt - before), ++seq), &mac_);
          }
        }
        if (way == Way::kBusy) {
          frames.emplace_back(PassageFrame(++tick, "P3", kEntry, static_cast<int>(receipt), ++seq), &otherMac_);
          frames.emplace_back(PassageFrame(++tick, "P3", kExit, timeAt(entry, receipt), ++seq), &mac_);
        }
        frames.emplace_back(PassageFrame(++tick, "P1", kEntry, timeAt(entry, receipt), ++seq), &mac_);
        frames.back().first.live = way == Way::kLive;
        for (const auto& [frame, mac] : frames) held_.Received(frame, *mac);
        if (way != Way::kOwnConnection) {
          // Asked about while it waits (a door's question reads it first).
          const std::vector<HeldPassage> passages = Of("P1");
          ASSERT_EQ(passages.size(), 1u);
          EXPECT_EQ(passages[0].time.ToUtf8(), dated) << "its held passage";
          EXPECT_EQ(held_.ClockWrong(mac_), wrong);
          if (entry == 0) expectInside(true, "the entry held");
        }
        // Stored a while after its receipt (longer on the busy connection).
        wall_ += way == Way::kBusy ? 40 : 5;
        for (const auto& [frame, mac] : frames) Store(frame, *mac);
        EXPECT_EQ(held_.ClockWrong(mac_), wrong);
        EXPECT_EQ(folder_.Query(rowOfTheEntry), dated) << "its row";
        if (entry == 0) {
          expectInside(true, "the entry stored");
          wall_ += 60;
          door(kExit);
          expectInside(false, "the exit after the entry");
          wall_ += 120;
        }
      }
      EXPECT_FALSE(held_.ClockWrong(otherMac_)) << "the door";
      EXPECT_EQ(held_.Size(), 0u);
    }
  }
}

// The bounds of the judgement by events that did not come live (each sent
// on a connection of its own): within kClockTolerance the clock is right,
// beyond it ahead wrong; more than kFarBehind behind wrong; behind by more
// than the tolerance and no more than kFarBehind, nothing changes (a
// backlog's event has its own, older, time).
TEST_F(HeldPassagesTest, TheBoundsOfTheJudgementByEventsThatDidNotComeLive) {
  const int64_t tolerance = std::chrono::seconds(CHeldPassages::kClockTolerance).count();
  const int64_t far = std::chrono::seconds(CHeldPassages::kFarBehind).count();
  struct Case {
    const char* what;
    int64_t off;  // its time less the wall-clock time of its receipt
    bool wrong;   // the clock judged wrong from it on
  } cases[] = {
      {"a backlog's event, just beyond the tolerance behind, of a clock never judged", -tolerance - 1, false},
      {"just beyond the tolerance ahead", tolerance + 1, true},
      {"a backlog's event, just beyond the tolerance behind", -tolerance - 1, true},
      {"the tolerance ahead: the clock was set", tolerance, false},
      {"a backlog's event kFarBehind behind", -far, false},
      {"just beyond kFarBehind behind", -far - 1, true},
      {"a backlog's event kFarBehind behind, judged wrong before", -far, true},
      {"the tolerance behind: the clock was set", -tolerance, false},
  };
  uint64_t tick = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wall_ += 60;
    ++tick;
    const DeviceMsgNode frame = PassageFrame(tick, "P1", kEntry, static_cast<int>(wall_ + c.off), static_cast<int>(tick));
    held_.Received(frame, mac_);
    const int64_t receipt = wall_;
    wall_ += 5;
    Store(frame, mac_);
    EXPECT_EQ(held_.ClockWrong(mac_), c.wrong);
    EXPECT_EQ(folder_.Query("SELECT CreateTime FROM AccessRecord ORDER BY ID DESC LIMIT 1;"),
              TimeText(static_cast<int>(c.wrong ? receipt : receipt + c.off)))
        << "its row";
  }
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
