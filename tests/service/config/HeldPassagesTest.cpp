// The passages the service holds (svc::CHeldPassages) and the anti-passback
// decision taken from them and the stored records: frames as devices send
// them, read from a program folder's database as the event store reads
// them.
#include "service/config/HeldPassages.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/StringUtil.h"
#include "service/config/AntiPassback.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/ServiceStoreTest.h"
#include "tests/sim/SimDevice.h"

namespace {

using svc::CHeldPassages;
using svc::HeldPassage;

constexpr char kMac[] = "AABBCCDDEEFF";
constexpr int kTime = 1719792000;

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
  constexpr int kEntry = 1;
  constexpr int kExit = 2;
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
                         const std::string& initiator, int accessMode, int time, bool encrypted = false) {
  orvo::sim::SimParams params = orvo::sim::ActivityParams(type, response, perId, initiator, time, 1);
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

  CHeldPassages held_;
  CHeldPassages::Clock::time_point now_ = CHeldPassages::Clock::now();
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

// The passages of frames dropped while their connections stay (a device
// that floods) are kept apart from those of connections that ended: a
// flood pushes out its own oldest, never an ended connection's passage.
TEST_F(HeldPassagesTest, FramesDroppedInAFloodNeverPushOutAnEndedConnectionsPassage) {
  const CString mac = CString::FromUtf8(kMac);
  const DeviceMsgNode entry = EventFrame(1, 4, 0, "P1", "", 1, kTime);
  held_.Received(entry, mac);
  held_.Dropped(entry, true);
  constexpr int kFlood = static_cast<int>(2 * CHeldPassages::kDroppedMax);
  for (int i = 2; i < 2 + kFlood; ++i) {
    const DeviceMsgNode frame = EventFrame(i, 4, 0, "P2", "", 1, kTime + i);
    held_.Received(frame, mac, true);
    held_.Dropped(frame, false);
  }
  EXPECT_EQ(held_.Size(), 1 + CHeldPassages::kDroppedMax) << "the flood keeps its newest";
  const std::vector<HeldPassage> kept = Of("P1");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].received, 1u);
  const std::vector<HeldPassage> flood = Of("P2");
  ASSERT_EQ(flood.size(), CHeldPassages::kDroppedMax);
  EXPECT_EQ(std::min_element(flood.begin(), flood.end(), [](const auto& a, const auto& b) {
              return a.received < b.received;
            })->received,
            static_cast<uint64_t>(2 + kFlood - CHeldPassages::kDroppedMax));
  now_ += CHeldPassages::kDroppedKept;
  EXPECT_TRUE(Of("P1").empty());
  EXPECT_TRUE(Of("P2").empty());
  EXPECT_EQ(held_.Size(), 0u);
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
