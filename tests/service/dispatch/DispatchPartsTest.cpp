// The pieces behind the device dispatch and the local link server, in
// process: pending door-command tags, relay digits, the online-device
// table, the record stores, the door-mode flags, person lookups and the
// configuration file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>
#include <sstream>

#include "core/db/ThreadDB.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "platform/win/Process.h"
#include "service/config/AntiPassback.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/emergency/Emergency.h"
#include "service/link/IPCControl.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/store/ServiceRecords.h"
#include "tests/service/common/ServiceStoreTest.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace {

using Clock = svc::CIPCControl::Clock;

TEST(PendingAcks, MatchTagsPerDeviceAndExpireAfterTenSeconds) {
  svc::CIPCControl link;
  Clock::time_point now = Clock::now();
  // The clock lambda holds `now` by reference, so adding to `now` moves the link's time and the
  // test can step to the exact millisecond of expiry without sleeping.
  link.SetClockForTesting([&] { return now; });
  link.AddPendingAck(L"AABBCCDDEEFF", L"R_E1");
  link.AddPendingAck(L"AABBCCDDEEFF", L"S_E1");
  // Starts as true so that the first check of false proves the call wrote it.
  bool noneLeft = true;
  EXPECT_FALSE(link.RemovePendingAck(L"AABBCCDDEEFF", L"R_OTHER", &noneLeft));
  EXPECT_FALSE(noneLeft);
  // noneLeft speaks of the device asked about, not of the whole table: AABBCCDDEEFF still has two
  // tags here, yet the answer for 001122334455 is true.
  EXPECT_FALSE(link.RemovePendingAck(L"001122334455", L"R_E1", &noneLeft)) << "another device's tag";
  EXPECT_TRUE(noneLeft);
  EXPECT_TRUE(link.RemovePendingAck(L"AABBCCDDEEFF", L"R_E1", &noneLeft));
  EXPECT_FALSE(noneLeft);
  EXPECT_FALSE(link.RemovePendingAck(L"AABBCCDDEEFF", L"R_E1", &noneLeft)) << "answered once only";

  // One millisecond before S_E1 reaches its lifetime. R_E2 is added here, so the next step of 1 ms
  // separates the two: S_E1 is then exactly kPendingAckLifetimeMs old and R_E2 is 1 ms old.
  now += std::chrono::milliseconds(kPendingAckLifetimeMs - 1);
  link.AddPendingAck(L"AABBCCDDEEFF", L"R_E2");
  now += std::chrono::milliseconds(1);
  // The lifetime's end is exclusive: a tag whose age equals the lifetime no longer matches, even
  // though ExpirePendingAcks has not been called yet.
  EXPECT_FALSE(link.RemovePendingAck(L"AABBCCDDEEFF", L"S_E1", &noneLeft)) << "expired";
  EXPECT_FALSE(noneLeft) << "R_E2 is still live";
  EXPECT_EQ(link.PendingAckCount(), 1);
  now += std::chrono::milliseconds(kPendingAckLifetimeMs);
  link.ExpirePendingAcks();
  EXPECT_EQ(link.PendingAckCount(), 0);
}

// Bit i of a flag gives the digit first + i. With 0b0101, bits 0 and 2 are set: open-door
// numbering starts at 0 and gives "02", emergency numbering starts at 1 and gives "13". Security
// relays are numbered apart from the door relays, in a text of their own.
TEST(RelayDigits, FlagsAndRowsInBothNumberings) {
  struct Case {
    int relayFlag, securityFlag, first;
    const wchar_t* relay;
    const wchar_t* security;
  } cases[] = {
      {0b0101, 0, kOpenDoorFirstDigit, L"02", L""},
      {0b0101, 0, kEmergencyFirstDigit, L"13", L""},
      {0b1111, 0b11, kOpenDoorFirstDigit, L"0123", L"01"},
      {0, 0b10, kEmergencyFirstDigit, L"", L"2"},
  };
  for (const auto& c : cases) {
    CString relay, security;
    GetRelayDigitsFromFlags(c.relayFlag, c.securityFlag, c.first, &relay, &security);
    EXPECT_STREQ(relay.GetString(), c.relay);
    EXPECT_STREQ(security.GetString(), c.security);
  }
  // The digit comes from the letter in the type, not from the row's place: RelayTypeD is the third
  // row and still gives 3. The SA row between the two goes to the security text and shifts
  // nothing.
  const std::vector<ServiceRelayInfo> rows = {{L"RelayTypeA", L"", L""}, {L"RelayTypeSA", L"", L""},
                                              {L"RelayTypeD", L"", L""}};
  CString relay, security;
  GetRelayDigitsFromRows(rows, kOpenDoorFirstDigit, &relay, &security);
  EXPECT_STREQ(relay.GetString(), L"03");
  EXPECT_STREQ(security.GetString(), L"0");
}

// Posts a device frame (header only) with the message id from the peer.
void PostFrame(CMsgQueue* queue, uint32_t message, const wchar_t* peer, int id) {
  // Zeroed first, so the fields not set below are the same in each posted frame.
  DeviceMsgNode node{};
  SafeWcscpy(node.peerIP, kPeerIpSize, peer);
  node.port = 4000;
  BuildFrameHeader(&node, id, 0);
  node.frameLength = kFrameHeaderSize;
  // ASSERT_EQ needs a function that returns void, and a failure leaves just this function: the
  // calling test goes on with one message fewer.
  ASSERT_EQ(queue->Post(message, 0, 0, &node, sizeof node), 0);
}

// A run is made of neighbouring messages the predicate accepts, whichever device sent them, and is
// cut by a message it refuses or by the run limit. The desktop link's frame and the datagram carry
// the same message id but are refused, so they are handled alone.
TEST(ActivityRuns, ConsecutiveReportActivitiesOfDevicesAreHandledTogetherInOrder) {
  CMsgQueue queue;
  const int activity = MSG_FROM_DEVICE_REPORT_ACTIVITY;
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.5", activity);          // a
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.6", activity);          // a
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.5", MSG_FROM_DEVICE_ALARM);
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.5", activity);          // a
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.1", activity);          // the desktop program's link
  PostFrame(&queue, kServiceMsgDatagram, L"127.0.0.5", activity);          // a datagram
  for (int i = 0; i < 5; ++i) PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.7", activity);  // a x5
  ASSERT_EQ(queue.Post(kServiceMsgTimer, kTickSecond, 0, nullptr, 0), 0);

  // What was handled, in order: "1" a message alone, "aN" a run of N.
  std::vector<std::string> seen;
  const int handled = queue.DrainRuns(
      IsReportActivityMsg, [&](uint32_t, uint32_t, uint32_t, const uint8_t*) { seen.push_back("1"); },
      [&](std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>&, const std::function<void(size_t)>&) {
        seen.push_back("a" + std::to_string(run.size()));
      },
      3, 1000);
  EXPECT_EQ(handled, 12);
  EXPECT_EQ(seen, (std::vector<std::string>{"a2", "1", "a1", "1", "1", "a3", "a2", "1"}));
}

// While a run is being handled, its handler can lengthen it with more(n) and give back its front
// with release(n). This traces both: the run starts with 2 messages, grows to 5, and has its first
// 4 freed before the handler returns.
TEST(ActivityRuns, ARunTakesWhatIsQueuedWhileItIsHandledAndFreesItsFrontOnceDone) {
  CMsgQueue queue;
  const int activity = MSG_FROM_DEVICE_REPORT_ACTIVITY;
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.5", activity);
  PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.6", activity);

  std::vector<std::string> seen;
  const int handled = queue.DrainRuns(
      IsReportActivityMsg, [&](uint32_t, uint32_t, uint32_t, const uint8_t*) { seen.push_back("1"); },
      [&](std::vector<CtrlMsg*>& run, const std::function<size_t(size_t)>& more,
          const std::function<void(size_t)>& release) {
        // By the second run `seen` already holds "a5" and "1". Without this branch the handler
        // would queue new messages at each run and the drain would find more to do again.
        if (!seen.empty()) {  // the last run
          seen.push_back("a" + std::to_string(run.size()));
          return;
        }
        // Queued while the run is handled: three events, another message,
        // one more event.
        for (int i = 0; i < 3; ++i) PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.7", activity);
        PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.7", MSG_FROM_DEVICE_ALARM);
        PostFrame(&queue, kServiceMsgTcpFrame, L"127.0.0.8", activity);
        // more(n) appends at most n messages to `run` and returns how many it added. The run
        // passes 3 here, so the limit given to DrainRuns bounds the run as first handed over, not
        // what is added later.
        EXPECT_EQ(more(2), 2u);
        EXPECT_EQ(more(10), 1u) << "the run ends before the other message";
        EXPECT_EQ(more(10), 0u);
        ASSERT_EQ(run.size(), 5u);
        EXPECT_STREQ(reinterpret_cast<const DeviceMsgNode*>(run[4]->data)->peerIP, L"127.0.0.7");
        // Released entries become null but stay in the vector, so indexes keep their meaning and
        // size() remains 5. A handler must not touch an entry after releasing it.
        release(3);
        EXPECT_EQ(run[0], nullptr);
        EXPECT_EQ(run[2], nullptr);
        ASSERT_NE(run[3], nullptr);
        // Counts on from the last release, not from the start of the vector: this frees index 3.
        release(1);
        EXPECT_EQ(run[3], nullptr);
        seen.push_back("a" + std::to_string(run.size()));
      },
      3, 1000);
  // The rest of the run is freed after it; then the other message alone,
  // then the last event as a run of its own.
  EXPECT_EQ(handled, 7);
  // The handled total of 7 is the run of 5, with its released entries counted, plus the alarm and
  // the last event.
  EXPECT_EQ(seen, (std::vector<std::string>{"a5", "1", "a1"}));
}

// A program folder with its database for the store tests.
using ServiceStores = orvo::test::ServiceStoreTest;

OnlineDeviceInfo Online(const std::wstring& mac, const std::wstring& ip, int port) {
  OnlineDeviceInfo info{};
  info.Port = port;
  SetRecordText(info.IP, ip);
  SetRecordText(info.MAC, mac);
  return info;
}

// Uses the process-wide table, not one of its own, so the records put in here have to be removed
// again before the test ends.
TEST_F(ServiceStores, OnlineDeviceTableKeepsOneRecordPerMacAndLeavesOutRegisteredOnes) {
  CUnmatchDeviceControl* table = CUnmatchDeviceControl::GetInstance();
  table->UpdateDevice(Online(L"BB0000000001", L"127.0.0.3", 1000));
  table->UpdateDevice(Online(L"AA0000000001", L"127.0.0.2", 1000));
  table->UpdateDevice(Online(L"AA0000000001", L"127.0.0.4", 2000));  // reported again from elsewhere
  table->UpdateDevice(Online(L"", L"127.0.0.5", 1000));              // no MAC: dropped
  auto list = table->GetUnmatchDevices();
  ASSERT_EQ(list.size(), 2u);
  // AA was reported after BB and is still first: the list is in MAC order, not in the order of the
  // reports.
  EXPECT_EQ(GetRecordText(list.front().MAC), L"AA0000000001");
  EXPECT_EQ(GetRecordText(list.front().IP), L"127.0.0.4");
  EXPECT_EQ(list.front().Port, 2000);

  // Registration is looked up when the list is asked for. BB's record was put in the table before
  // this row existed and still drops out of the answer.
  folder_.Exec("INSERT INTO Devices (Mac) VALUES ('BB0000000001');");
  EXPECT_EQ(table->GetUnmatchDevices().size(), 1u);
  table->RemoveDevice(L"127.0.0.4", 1000);  // right IP, other port
  EXPECT_EQ(table->GetUnmatchDevices().size(), 1u);
  table->RemoveDevice(L"127.0.0.4", 2000);
  // BB is already hidden by its registration, so the list would look empty without this call; it
  // takes the record itself out of the shared table.
  table->RemoveDevice(L"127.0.0.3", 1000);
  EXPECT_TRUE(table->GetUnmatchDevices().empty());
}

std::vector<std::wstring> ListedMacs(CUnmatchDeviceControl& table) {
  std::vector<std::wstring> macs;
  for (const OnlineDeviceInfo& info : table.GetUnmatchDevices()) macs.push_back(GetRecordText(info.MAC));
  return macs;
}

// Twelve characters and the terminator fit the 16. The zero-padded hex keeps text order equal to
// number order, so the lists expected below can be written in rising n: Mac(96) ends in 0060,
// Mac(100) in 0064.
std::wstring Mac(int n) {
  wchar_t text[16];
  std::swprintf(text, 16, L"02000000%04X", n);
  return text;
}

TEST_F(ServiceStores, OnlineDeviceTableIsBoundedTheOldestDatagramRecordGoingFirst) {
  using Source = CUnmatchDeviceControl::Source;
  // A limit of 4 records, on a table apart from the shared one.
  CUnmatchDeviceControl table(4);
  // Many made-up MACs by datagram: the latest four stay.
  for (int n = 0; n < 100; ++n) table.UpdateDevice(Online(Mac(n), L"127.0.0.9", 5000 + n), Source::kDatagram);
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(96), Mac(97), Mac(98), Mac(99)}));
  // A device heard again is the newest.
  table.UpdateDevice(Online(Mac(96), L"127.0.0.9", 6000), Source::kDatagram);
  // By age the four are now 97, 98, 99, 96, since 96 was just heard again. The new record
  // therefore pushes out 97, where plain order of arrival would have lost 96.
  table.UpdateDevice(Online(Mac(100), L"127.0.0.9", 6001), Source::kDatagram);
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(96), Mac(98), Mac(99), Mac(100)}));

  // Connections' records take the places of datagrams' records, which
  // then find no place...
  for (int n = 200; n < 204; ++n) table.UpdateDevice(Online(Mac(n), L"127.0.0.2", n), Source::kConnection);
  // The four connection records, each from its own port and so its own connection, have filled the
  // table. A datagram's record cannot push out a connection's, so this one is not kept.
  table.UpdateDevice(Online(Mac(300), L"127.0.0.9", 7000), Source::kDatagram);
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(200), Mac(201), Mac(202), Mac(203)}));
  // ...nor replace a connection's record of the same MAC.
  table.UpdateDevice(Online(Mac(200), L"127.0.0.9", 7001), Source::kDatagram);
  EXPECT_EQ(GetRecordText(table.GetUnmatchDevices().front().IP), L"127.0.0.2");
  // A further connection's record replaces the oldest connection's.
  table.UpdateDevice(Online(Mac(204), L"127.0.0.2", 204), Source::kConnection);
  // Mac(200) goes as the oldest. The datagram that named it just before neither changed its
  // address nor made it count as newer.
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(201), Mac(202), Mac(203), Mac(204)}));
  // A connection can end after its record was pushed out. Its removal then finds nothing and must
  // leave the other four alone.
  table.RemoveDevice(L"127.0.0.2", 200);  // its record is gone already
  EXPECT_EQ(ListedMacs(table).size(), 4u);
}

// A connection, known by its address and port, holds at most one record, and a MAC belongs to the
// connection that reported it last. Both rules together let a connection's end clear exactly what
// it still holds.
TEST_F(ServiceStores, AConnectionHoldsTheRecordOfItsLatestReportAndLeavesNothingBehind) {
  using Source = CUnmatchDeviceControl::Source;
  CUnmatchDeviceControl table;
  // One connection reports hundreds of MACs: its latest report is listed.
  for (int n = 0; n < 300; ++n) table.UpdateDevice(Online(Mac(n), L"127.0.0.2", 4000), Source::kConnection);
  // The table has its default limit here. What leaves one record out of 300 reports is that each
  // new MAC replaces the one the same connection reported before.
  EXPECT_EQ(ListedMacs(table), std::vector<std::wstring>{Mac(299)});
  table.RemoveDevice(L"127.0.0.2", 4000);
  EXPECT_TRUE(ListedMacs(table).empty());

  // A MAC reported on another connection moves with it: the first
  // connection's end leaves it listed, the second's does not.
  table.UpdateDevice(Online(Mac(1), L"127.0.0.3", 4001), Source::kConnection);
  table.UpdateDevice(Online(Mac(1), L"127.0.0.4", 4002), Source::kConnection);
  table.RemoveDevice(L"127.0.0.3", 4001);
  EXPECT_EQ(ListedMacs(table), std::vector<std::wstring>{Mac(1)});
  table.RemoveDevice(L"127.0.0.4", 4002);
  EXPECT_TRUE(ListedMacs(table).empty());

  // A datagram's record is not a connection's: a connection of its address
  // and port ending leaves it.
  table.UpdateDevice(Online(Mac(2), L"127.0.0.5", 4003), Source::kDatagram);
  table.RemoveDevice(L"127.0.0.5", 4003);
  EXPECT_EQ(ListedMacs(table), std::vector<std::wstring>{Mac(2)});
}

TEST_F(ServiceStores, DatagramRecordsNotHeardFromAgeOutConnectionRecordsStay) {
  using Source = CUnmatchDeviceControl::Source;
  // Records age out after ten minutes, and the lambda below lets the test move that time by hand.
  CUnmatchDeviceControl table(kUnmatchDeviceLimit, std::chrono::minutes(10));
  auto now = CUnmatchDeviceControl::Clock::now();
  table.SetClockForTesting([&] { return now; });
  table.UpdateDevice(Online(Mac(1), L"127.0.0.9", 5001), Source::kDatagram);
  table.UpdateDevice(Online(Mac(2), L"127.0.0.9", 5002), Source::kDatagram);
  table.UpdateDevice(Online(Mac(3), L"127.0.0.2", 4000), Source::kConnection);
  now += std::chrono::minutes(5);
  table.UpdateDevice(Online(Mac(1), L"127.0.0.9", 5001), Source::kDatagram);  // heard again
  now += std::chrono::minutes(5) - std::chrono::seconds(1);
  table.Expire();
  // At 9:59 Mac(2) is one second short of its limit, and Mac(1), heard again at 5:00, is 4:59 old.
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(1), Mac(2), Mac(3)}));
  now += std::chrono::seconds(1);
  table.Expire();
  // At exactly 10:00 Mac(2) is gone, so an age equal to the limit counts as too old. Mac(1) is
  // 5:00 old and stays; Mac(3) has no age limit because a connection reported it.
  EXPECT_EQ(ListedMacs(table), (std::vector<std::wstring>{Mac(1), Mac(3)}));
  now += std::chrono::hours(1);
  // Expire is not called after this last step, so the list itself has to leave out Mac(1), by then
  // over an hour old.
  EXPECT_EQ(ListedMacs(table), std::vector<std::wstring>{Mac(3)}) << "an answer leaves out what has aged";
}

TEST_F(ServiceStores, AccessTemperatureAndAlarmRowsAreStoredWithBoundTexts) {
  ServiceAccessRecord access{};
  SafeWcscpy(access.DeviceMAC, 20, L"AABBCCDDEEFF");
  // The apostrophe would end a quoted SQL text if the name were pasted into the statement. Bound
  // as a value, it comes back unchanged.
  SafeWcscpy(access.UserName, 64, L"O'Brien");
  access.CreateTime = 1700000000;
  svc::CAccessRecordManager* records = svc::CAccessRecordManager::GetInstance();
  const int first = records->AddAccessRecord(&access);
  // A time of 0 stands for no time given: the row must still get a CreateTime, which the last
  // query on this record checks.
  access.CreateTime = 0;
  const int second = records->AddAccessRecord(&access);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(records->AddAccessRecord(nullptr), -1);
  // The database works out the expected local time itself, so the comparison holds in whatever
  // time zone the test runs.
  EXPECT_EQ(folder_.Query("SELECT CreateTime = datetime(1700000000, 'unixepoch', 'localtime') FROM AccessRecord "
                          "WHERE ID=" + std::to_string(first)),
            "1");
  EXPECT_EQ(folder_.Query("SELECT UserName FROM AccessRecord WHERE ID=" + std::to_string(second)), "O'Brien");
  EXPECT_FALSE(folder_.Query("SELECT CreateTime FROM AccessRecord WHERE ID=" + std::to_string(second)).empty());

  ServiceTemperatureRecord reading{};
  SafeWcscpy(reading.Temperature, 12, L"36.6");
  // Returns 0 for success, unlike AddAccessRecord and AddAlarm, which return a positive number.
  // All three report failure as -1.
  EXPECT_EQ(records->AddTemperatureRecord(&reading), 0);
  EXPECT_EQ(folder_.Query("SELECT Temperature FROM TemperatureRecord"), "36.6");

  ServiceAlarmRecord alarm;
  alarm.AlarmID = 7;
  alarm.AlarmCode = 9;
  alarm.DeviceMAC = L"AABBCCDDEEFF";
  alarm.AlarmTime = L"2024-05-01 10:00:00";
  alarm.Type = L"Door'); DROP TABLE AlarmLog; --";
  EXPECT_GT(svc::CAlarmManager::GetInstance()->AddAlarm(&alarm), 0);
  // The query finding the row also shows that the table is still there after a text that tries to
  // drop it.
  EXPECT_EQ(folder_.Query("SELECT Type || '|' || AlarmID || '|' || AlarmCode || '|' || Status FROM AlarmLog"),
            "Door'); DROP TABLE AlarmLog; --|7|9|0");

  // A database error is logged and reported, never thrown at the handler.
  folder_.Exec("DROP TABLE AlarmLog; DROP TABLE TemperatureRecord;");
  CloseThreadDB();
  EXPECT_EQ(svc::CAlarmManager::GetInstance()->AddAlarm(&alarm), -1);
  EXPECT_EQ(records->AddTemperatureRecord(&reading), -1);
}

TEST_F(ServiceStores, DoorModeFlagsAreWrittenAsOnePair) {
  svc::CDoorModeManager* modes = svc::CDoorModeManager::GetInstance();
  EXPECT_FALSE(modes->IsOpenDoorAtEmergency()) << "missing";
  // LockDown starts at 1 so that SetAlwaysOpen has something to clear; AlwaysOpen has no row yet
  // and must be created by it.
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '0'), ('LockDown', '1');");
  EXPECT_FALSE(modes->IsOpenDoorAtEmergency());
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  EXPECT_TRUE(modes->IsOpenDoorAtEmergency());
  EXPECT_TRUE(modes->SetAlwaysOpen());
  // The inner SELECT sorts by key first so that group_concat joins the rows in a known order.
  EXPECT_EQ(folder_.Query("SELECT group_concat(Key || '=' || Value) FROM (SELECT * FROM SystemSetting WHERE Key IN "
                          "('AlwaysOpen', 'LockDown') ORDER BY Key)"),
            "AlwaysOpen=1,LockDown=0");
}

TEST_F(ServiceStores, PersonLookupsCompareWholeValues) {
  folder_.Exec(
      "INSERT INTO Department (ID, Name) VALUES (1, 'Sales');"
      "INSERT INTO User (ID, PersonnelID, Name, DepartmentID, CardNumber, PriviteKey) VALUES "
      "(1, 'P1', 'Ann', 1, '12345678', 'K1'), (2, 'P2', 'Bob', 99, '555', 'K2');");
  svc::CPersonnelManager* people = svc::CPersonnelManager::GetInstance();
  struct Case {
    // A pointer to the member function, so one loop can run each lookup against its own text and
    // expected ID.
    int (svc::CPersonnelManager::*lookup)(const CString&, PersonnelBaseInfo*);
    const wchar_t* text;
    int id;
  } cases[] = {
      {&svc::CPersonnelManager::GetUserByCardNumber, L"12345678", 1},
      {&svc::CPersonnelManager::GetUserByCardNumber, L"2345", 0},  // part of a card number
      {&svc::CPersonnelManager::GetUserByCardNumber, L"x' OR '1'='1", 0},
      {&svc::CPersonnelManager::GetUserByPersonnelID, L"P1", 1},
      {&svc::CPersonnelManager::GetUserByName, L"Ann", 1},
      {&svc::CPersonnelManager::GetUserByPrivateKey, L"K1", 1},
      {&svc::CPersonnelManager::GetUserByPersonnelID, L"P2", 0},  // department missing
  };
  for (const auto& c : cases) {
    // Zeroed for each case: an ID still 0 after the call means nobody was found.
    PersonnelBaseInfo person{};
    // Finding nobody is not an error, and the call still returns 0. A caller has to look at the ID
    // to tell the two apart. Bob, whose department 99 does not exist, counts as not found.
    EXPECT_EQ((people->*c.lookup)(c.text, &person), 0);
    EXPECT_EQ(person.ID, c.id) << std::string(CString(c.text).ToUtf8());
  }
  PersonnelBaseInfo ann{};
  people->GetUserByPersonnelID(L"P1", &ann);
  EXPECT_STREQ(ann.DepartmentName, L"Sales");
}

// An event that names its person by keypad code, card, name or personnel ID
// finds the person through an index: a code nobody has reads no list of
// every person (each lookup's statement, as the store runs it, searches).
TEST_F(ServiceStores, EveryPersonLookupOfAnEventSearchesAnIndex) {
  // The trace belongs to one connection, so it must be set on this thread's own, the one the
  // lookups below run on.
  sqlite3* db = GetThreadDB()->Handle();
  std::vector<std::string> statements;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* seen, void* statement, void*) {
        // sqlite3_sql gives the statement with its parameters still unfilled, which can be
        // prepared again behind EXPLAIN QUERY PLAN without binding values.
        static_cast<std::vector<std::string>*>(seen)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
        return 0;
      },
      &statements);
  svc::CPersonnelManager* people = svc::CPersonnelManager::GetInstance();
  for (const auto lookup : {&svc::CPersonnelManager::GetUserByPrivateKey, &svc::CPersonnelManager::GetUserByName,
                            &svc::CPersonnelManager::GetUserByCardNumber,
                            &svc::CPersonnelManager::GetUserByPersonnelID}) {
    PersonnelBaseInfo person{};
    (people->*lookup)(L"nobody has this", &person);
  }
  // Tracing stops before the plans are read. Otherwise the EXPLAIN statements would be added to
  // `statements` while the loop below walks it, which could move its elements away under the loop.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  ASSERT_EQ(statements.size(), 4u);
  for (const std::string& sql : statements) {
    std::string plan;
    sqlite3_stmt* explain = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &explain, nullptr), SQLITE_OK);
    while (sqlite3_step(explain) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3)) + std::string("\n");
    sqlite3_finalize(explain);
    // SQLite writes SCAN for a step that goes through a whole table or index and SEARCH for one
    // that goes straight to the matching rows.
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n" << plan;
  }
}

TEST_F(ServiceStores, ConfigFileHasRelayNamesThenReaderDirections) {
  folder_.Exec(
      "INSERT INTO Devices (ID, Mac) VALUES (1, 'AABBCCDDEEFF'), (2, 'AABBCCDDEE00');"
      "INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (2, 'RelayTypeB', 'Back');"
      "INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (2, 'WiegandA', 2),"
      "(2, 'Internal', 1), (2, 'Other', 1);");
  // Builds the file for a device and returns its exact bytes; binary mode keeps line ends as
  // written.
  const auto read = [&](int device) {
    const CString path = CString((folder_.Root() / "Config.cfg").wstring().c_str());
    EXPECT_TRUE(CConfigManager::GetInstance()->BuildConfigFile(device, path));
    std::ifstream in(folder_.Root() / "Config.cfg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Device 1 has no relay or direction rows, and the file still has its full set of lines in fixed
  // order, with empty names and direction 0.
  EXPECT_EQ(read(1),
            "Config.DoorSetting.RELAY.NameA=\nConfig.DoorSetting.RELAY.NameB=\nConfig.DoorSetting.RELAY.NameC=\n"
            "Config.DoorSetting.RELAY.NameD=\nConfig.DoorSetting.RELAY.NameSA=\nConfig.DoorSetting.RELAY.NameSB=\n"
            "Config.DoorSetting.ANTIPASSBACK.Internal=0\nConfig.DoorSetting.ANTIPASSBACK.Wiegand=0\n"
            "Config.DoorSetting.ANTIPASSBACK.WiegandB=0\nConfig.DoorSetting.ANTIPASSBACK.WiegandC=0\n"
            "Config.DoorSetting.ANTIPASSBACK.WiegandD=0\n");
  const std::string second = read(2);
  EXPECT_NE(second.find("Config.DoorSetting.RELAY.NameB=Back\n"), std::string::npos);
  // The sensor type WiegandA is written under the key Wiegand, without its letter, while B to D
  // keep theirs.
  EXPECT_NE(second.find("Config.DoorSetting.ANTIPASSBACK.Internal=1\nConfig.DoorSetting.ANTIPASSBACK.Wiegand=2\n"),
            std::string::npos);
  // Searches for a line with an empty key, which is what a type without a known name would leave
  // behind.
  EXPECT_EQ(second.find("\n="), std::string::npos) << "an unknown sensor type has no line";
}

// One frame is taken from each waiting source in turn, so a source that floods the queue delays
// the others by one frame per turn, not by its whole backlog.
TEST(SourceQueue, OtherSourcesFramesAreTakenASourceInTurnEachInItsOrder) {
  CSourceQueue queue;
  const auto post = [&](const wchar_t* peer, int id) {
    DeviceMsgNode node{};
    SafeWcscpy(node.peerIP, kPeerIpSize, peer);
    BuildFrameHeader(&node, id, 0);
    node.frameLength = kFrameHeaderSize;
    ASSERT_EQ(queue.Post(kServiceMsgTcpFrame, 1, node), 0);
  };
  // A flood from one source, then a frame each from two others.
  for (int id = 1; id <= 5; ++id) post(L"10.0.0.1", id);
  post(L"10.0.0.2", 6);
  post(L"10.0.0.3", 7);
  EXPECT_EQ(queue.Size(), 7u);
  const auto take = [&](size_t count) {
    std::vector<CtrlMsg*> taken;
    const size_t n = queue.Take(count, &taken);
    EXPECT_EQ(n, taken.size());
    std::vector<int> ids;
    for (CtrlMsg* node : taken) {
      ids.push_back(ReadFrameHeader(reinterpret_cast<const DeviceMsgNode*>(node->data)->frame).MessageId());
      // The second argument of Post comes back as param1.
      EXPECT_EQ(node->param1, 1u);
      // Take hands the nodes over to the caller, who has to free them.
      FreeCtrlMsg(node);
    }
    return ids;
  };
  EXPECT_EQ(take(4), (std::vector<int>{1, 6, 7, 2}));
  // A source that comes back takes its turn after those waiting.
  post(L"10.0.0.2", 8);
  EXPECT_EQ(take(10), (std::vector<int>{3, 8, 4, 5}));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_TRUE(take(1).empty());
}

// A frame kept for the database waits with its source's frames kept after
// it; the source's other frames, and other sources, are taken meanwhile.
// Released, the kept frames come first, in their order, their sources ahead
// of the others.
TEST(SourceQueue, KeptFramesWaitInTheirOrderWhileTheRestIsTaken) {
  // In this queue two ports of one address take turns like two sources: frame 4 of port 2000 comes
  // second in the first take.
  CSourceQueue queue(true);
  CGateWaits waits;
  const auto post = [&](const wchar_t* peer, int port, int id) {
    DeviceMsgNode node{};
    SafeWcscpy(node.peerIP, kPeerIpSize, peer);
    node.port = port;
    BuildFrameHeader(&node, id, 0);
    node.frameLength = kFrameHeaderSize;
    ASSERT_EQ(queue.Post(kServiceMsgTcpFrame, 1, node), 0);
  };
  const auto idOf = [](const CtrlMsg* node) {
    return ReadFrameHeader(reinterpret_cast<const DeviceMsgNode*>(node->data)->frame).MessageId();
  };
  const auto take = [&](size_t count, bool keepOdd) {
    std::vector<CtrlMsg*> taken;
    queue.Take(count, &taken);
    std::vector<int> ids;
    for (CtrlMsg* node : taken) {
      ids.push_back(idOf(node));
      if (keepOdd && idOf(node) % 2 == 1) {
        // Keep takes over the node, so it must not be freed here; it goes back to `queue` at
        // Release.
        waits.Keep(&queue, node);
      } else {
        FreeCtrlMsg(node);
      }
    }
    return ids;
  };
  // Connection A sends 1, 2, 3, 5; connection B (another port) 4: the odd
  // ones are kept.
  for (int id : {1, 2, 3, 5}) post(L"10.0.0.1", 1000, id);
  post(L"10.0.0.1", 2000, 4);
  EXPECT_EQ(take(10, true), (std::vector<int>{1, 4, 2, 3, 5}));
  EXPECT_EQ(waits.Frames(), 3u);
  post(L"10.0.0.1", 1000, 6);
  post(L"10.0.0.1", 2000, 8);
  EXPECT_EQ(take(10, true), (std::vector<int>{6, 8}));
  post(L"10.0.0.1", 1000, 7);
  EXPECT_EQ(take(10, true), (std::vector<int>{7}));
  EXPECT_EQ(waits.Frames(), 4u);
  // Kept frames are not part of the queue's size; they count in waits.Frames() until released.
  EXPECT_EQ(queue.Size(), 0u);
  post(L"10.0.0.1", 2000, 10);
  waits.Release();
  EXPECT_TRUE(waits.Empty());
  // The four kept frames and 10, which was queued before the release.
  EXPECT_EQ(queue.Size(), 5u);
  // Connection A comes first with 1 although B's 10 was already waiting, then B has its turn, then
  // A's 3, 5, 7. Sorted behind 10 instead, the kept frames would lose their place for having
  // waited.
  EXPECT_EQ(take(10, false), (std::vector<int>{1, 10, 3, 5, 7}));
  EXPECT_EQ(queue.Size(), 0u);
}

// What waits is handed back in the order it began to wait: frames of
// several queues (each in its sources' order, ahead of what was queued
// since), and work that waits as a whole, once however often it met the
// lock, resumed after the frames are back.
TEST(GateWaits, FramesGoBackInOrderAndWorkResumesOnce) {
  CSourceQueue sources;
  CMsgQueue first;
  CGateWaits waits;
  std::vector<std::string> resumed;
  // Notes the queue's size at the moment it resumes, which shows whether the frames were back by
  // then.
  CGateWaits::Work writes([&] { resumed.push_back("writes " + std::to_string(sources.Size())); });
  CGateWaits::Work imports([&] { resumed.push_back("imports"); });
  const auto frame = [](const wchar_t* peer, int id) {
    DeviceMsgNode node{};
    SafeWcscpy(node.peerIP, kPeerIpSize, peer);
    BuildFrameHeader(&node, id, 0);
    node.frameLength = kFrameHeaderSize;
    return node;
  };
  const auto idOf = [](const CtrlMsg* node) {
    return ReadFrameHeader(reinterpret_cast<const DeviceMsgNode*>(node->data)->frame).MessageId();
  };
  for (int id : {1, 2}) ASSERT_EQ(sources.Post(kServiceMsgTcpFrame, 0, frame(L"10.0.0.1", id)), 0);
  ASSERT_EQ(sources.Post(kServiceMsgTcpFrame, 0, frame(L"10.0.0.2", 3)), 0);
  for (int id : {11, 12}) {
    const DeviceMsgNode node = frame(L"127.0.0.1", id);
    ASSERT_EQ(first.Post(kServiceMsgTcpFrame, 1, 0, &node, sizeof node), 0);
  }
  // Everything is taken and met the lock, the work twice.
  std::vector<CtrlMsg*> taken;
  sources.Take(3, &taken);
  // Kept before the frames on purpose: the work must still resume after them, so the order of Keep
  // calls does not decide between work and frames.
  waits.Keep(&writes);
  for (CtrlMsg* node : taken) waits.Keep(&sources, node);
  for (CtrlMsg* node = first.TakeAll(0); node != nullptr;) {
    // The next pointer is read before Keep, which takes over the node and may link it elsewhere.
    CtrlMsg* next = node->next;
    waits.Keep(&first, node);
    node = next;
  }
  waits.Keep(&imports);
  waits.Keep(&writes);
  EXPECT_TRUE(writes.Waits());
  // Three frames of `sources` and two of `first`; waiting work is not counted.
  EXPECT_EQ(waits.Frames(), 5u);
  // Queued meanwhile: after those that waited.
  ASSERT_EQ(sources.Post(kServiceMsgTcpFrame, 0, frame(L"10.0.0.3", 4)), 0);
  const DeviceMsgNode later = frame(L"127.0.0.1", 13);
  ASSERT_EQ(first.Post(kServiceMsgTcpFrame, 1, 0, &later, sizeof later), 0);
  waits.Release();
  EXPECT_FALSE(writes.Waits());
  EXPECT_TRUE(waits.Empty());
  // The size of 4 is frames 1, 2 and 3 put back plus frame 4 queued meanwhile. "writes" was kept
  // twice and resumes once, in the place of its first Keep, ahead of "imports".
  EXPECT_EQ(resumed, (std::vector<std::string>{"writes 4", "imports"}));
  std::vector<int> ids;
  std::vector<CtrlMsg*> again;
  sources.Take(10, &again);
  for (CtrlMsg* node : again) {
    ids.push_back(idOf(node));
    FreeCtrlMsg(node);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 2}));
  ids.clear();
  for (CtrlMsg* node = first.TakeAll(0); node != nullptr;) {
    CtrlMsg* next = node->next;
    ids.push_back(idOf(node));
    FreeCtrlMsg(node);
    node = next;
  }
  EXPECT_EQ(ids, (std::vector<int>{11, 12, 13}));
}

// At the stop what waits is handed to the caller, with the queue it came
// from, and work waits no more.
TEST(GateWaits, DropHandsEveryKeptFrameBack) {
  CSourceQueue sources;
  CGateWaits waits;
  CGateWaits::Work work;
  DeviceMsgNode node{};
  SafeWcscpy(node.peerIP, kPeerIpSize, L"10.0.0.1");
  node.frameLength = kFrameHeaderSize;
  ASSERT_EQ(sources.Post(kServiceMsgTcpFrame, 0, node), 0);
  std::vector<CtrlMsg*> taken;
  sources.Take(1, &taken);
  waits.Keep(&sources, taken[0]);
  waits.Keep(&work);
  int dropped = 0;
  waits.Drop([&](CGateWaits::IHome* home, CtrlMsg* kept) {
    // One CGateWaits can hold frames of several queues; the home pointer tells the callback which
    // one a frame was taken from.
    EXPECT_EQ(home, &sources);
    // The frame belongs to the callback from here on and does not return to its queue.
    FreeCtrlMsg(kept);
    ++dropped;
  });
  // Waiting work is not passed to the callback; it just stops waiting.
  EXPECT_EQ(dropped, 1);
  EXPECT_FALSE(work.Waits());
  EXPECT_TRUE(waits.Empty());
}

}  // namespace
