// What a person at a door, or the operator, waits for is read and answered
// whatever else waits, end to end, with ORVOServices run from a temporary
// program folder, simulated devices and the desktop program's link on
// loopback addresses: a device's emergency alarm and anti-passback question
// behind its own events kept by another program's write lock, behind its
// own record imports, or while other devices fill the service's intake; the
// operator's "always open" behind the link's requests kept by a lock; a
// device that keeps sending through a lock longer than its heartbeat
// countdown; and a device that floods beyond what the service holds of it.
// The tests judge what the service did (commands and answers received while
// the lock is still held, rows stored, answers given), never how long it
// took.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

using orvo::sim::SimDevice;
using orvo::sim::SimMessage;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

// The desktop program's link: its requests sent, what the service sends it
// read and dropped on a thread of its own (so that nothing the service
// sends waits for it).
class LinkSender {
 public:
  explicit LinkSender(int port) : fd_(orvo::test::ConnectFrom("127.0.0.1", port)) {
    if (fd_ >= 0) reader_ = std::thread([this] { Drain(); });
  }
  ~LinkSender() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LinkSender(const LinkSender&) = delete;
  LinkSender& operator=(const LinkSender&) = delete;
  bool Open() const { return fd_ >= 0; }
  bool Send(uint32_t id, const std::string& payload = {}) {
    const std::string frame = orvo::test::LinkFrame(id, payload.data(), payload.size());
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

 private:
  void Drain() {
    while (running_) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 50) != 1) continue;
      char chunk[8192];
      if (::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) == 0) return;
    }
  }

  int fd_;
  std::atomic<bool> running_{true};
  std::thread reader_;
};

// A UTF-16 text with its terminator, as the desktop program sends event
// names.
std::string Utf16Text(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes + std::string(2, '\0');
}

// A tick of 20 ms: a heartbeat tick every 120 ms, so the countdown of 300
// in steps of 5 runs out 7.2 s after a connection's last sign of life.
const std::vector<std::string> kFastTicks = {"--tick-ms", "20"};
constexpr int kCountdownMs = 60 * 6 * 20;

class DoorWaitsEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // How long a test waits, while it holds the write lock, for what the
  // service is to do meanwhile: far longer than any of it takes.
  static constexpr int kWhileHeldMs = 20000;

  std::string Count(const std::string& table) const { return folder_.Query("SELECT COUNT(*) FROM " + table); }
  // Device n has one door (relay A).
  void AddDoor(int n) const {
    folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'A' FROM Devices "
                 "WHERE Mac = '" + Key(n) + "';");
  }
  // Device n registered with a door, its internal reader under the
  // anti-passback rule; an emergency opens every door.
  void RegisterAsker(int n) const {
    Register(n);
    AddDoor(n);
    folder_.Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, 'Internal', 1 "
                 "FROM Devices WHERE Mac = '" + Key(n) + "';");
    folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  }
  // Device n (RegisterAsker) connected, online, and holding its
  // configuration file with its anti-passback rule: its report names a file
  // the service does not know, so it is sent its files.
  std::unique_ptr<SimDevice> OnlineAsker(int n, orvo::sim::SimDeviceConfig config) {
    config.configMD5 = "0123456789abcdef0123456789abcdef";
    auto device = std::make_unique<SimDevice>(config);
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output().substr(0, 4096);
    EXPECT_TRUE(device->WaitForFetched("ConfigUrl", ServiceWaitMs(30000)));
    EXPECT_EQ(device->AntiPassbackMode("Internal"), 1);
    return device;
  }
  static int Received(SimDevice& device, const std::string& type) {
    return device.Count([&](const SimMessage& m) { return m.type == type; });
  }
  static bool WaitForType(SimDevice& device, const std::string& type, int timeoutMs) {
    return device.WaitFor([&](const SimMessage& m) { return m.type == type; }, timeoutMs);
  }
  static bool WaitForAnswer(SimDevice& device, const std::string& traceId, int timeoutMs) {
    return device.WaitFor([&](const SimMessage& m) { return m.Param("TraceID") == traceId; }, timeoutMs);
  }
  // Sends `events` events (Seq first .. first + events - 1) in one write.
  static void SendEvents(SimDevice& device, int first, int events, const std::string& who) {
    std::string frames;
    for (int seq = first; seq < first + events; ++seq) {
      frames += SimDevice::BuildFrame(
          0x124,
          orvo::sim::MessageBody("ReportActivity",
                                 orvo::sim::ActivityParams(4, 0, who + std::to_string(seq), "", 1714557600 + seq, seq)),
          1);
    }
    ASSERT_EQ(device.SendRaw(frames.data(), frames.size()), 0);
  }
  // The Seqs the device got an answer 0 for, and how many answers each.
  static std::map<int, int> AnsweredSeqs(SimDevice& device) {
    std::map<int, int> answered;
    for (const SimMessage& m : device.Received()) {
      if (m.type == "Ack" && m.Param("Result") == "0" && !m.Param("MsgSeq").empty()) {
        ++answered[std::atoi(m.Param("MsgSeq").c_str())];
      }
    }
    return answered;
  }
  // The answers 0 the device got once they and the rows stored have
  // settled: as many rows as events answered, and neither changing for a
  // while (at most timeoutMs).
  std::map<int, int> SettledAnswers(SimDevice& device, int timeoutMs) const {
    std::map<int, int> answered;
    std::string rows;
    for (int waited = 0; waited < ServiceWaitMs(timeoutMs); waited += 500) {
      std::this_thread::sleep_for(500ms);
      const std::map<int, int> now = AnsweredSeqs(device);
      const std::string stored = Count("AccessRecord");
      if (!now.empty() && now == answered && stored == rows && stored == std::to_string(now.size())) break;
      answered = now;
      rows = stored;
    }
    return answered;
  }
  // Waits until `count` rows are stored (at most timeoutMs).
  bool WaitForRows(long count, int timeoutMs) const {
    for (int waited = 0; waited < ServiceWaitMs(timeoutMs); waited += 50) {
      if (Count("AccessRecord") == std::to_string(count)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

// A device's events wait for another program's write lock; then a person at
// its door sets off an emergency alarm and another asks at its reader. The
// keep-open command reaches every served door and the anti-passback
// question is answered while the lock is still held, whether 20 events or
// 200 wait before them. Once the lock goes, every event the service kept is
// stored and answered once (of 200, those beyond what it holds of one
// connection are left unanswered, for the device to send again).
class KeptEvents : public DoorWaitsEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(KeptEvents, WhatAPersonAtADoorWaitsForIsAnsweredBehindTheDevicesKeptEvents) {
  const int events = GetParam();
  RegisterAsker(0);
  Register(1);
  AddDoor(1);
  StartService();
  std::unique_ptr<SimDevice> asker = OnlineAsker(0, Device(0));
  std::unique_ptr<SimDevice> other = Online(1);
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(500ms);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  SendEvents(*asker, 1, events, "K");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(asker->SendAlarm(90, 9, "Emergency", "2024-05-01 10:00:00"), 0);
  ASSERT_EQ(asker->SendAntiPassbackRequest("Internal", "P1", "T1"), 0);
  const bool askerOpened = WaitForType(*asker, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(kWhileHeldMs));
  const bool otherOpened = WaitForType(*other, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(kWhileHeldMs));
  const bool answered = WaitForAnswer(*asker, "T1", ServiceWaitMs(kWhileHeldMs));
  const size_t answeredWhileHeld = AnsweredSeqs(*asker).size();
  lock.Release();

  EXPECT_TRUE(askerOpened) << "the alarming device's door was not opened while the lock was held";
  EXPECT_TRUE(otherOpened) << "another served door was not opened while the lock was held";
  EXPECT_TRUE(answered) << "the anti-passback question was not answered while the lock was held";
  EXPECT_EQ(answeredWhileHeld, 0u) << "events were answered before they could be stored";
  // Every event kept is stored and answered, once.
  const std::map<int, int> acked = SettledAnswers(*asker, 60000);
  if (events <= 20) {
    EXPECT_EQ(acked.size(), static_cast<size_t>(events));
  }
  EXPECT_EQ(Count("AccessRecord"), std::to_string(acked.size()));
  for (const auto& [seq, answers] : acked) EXPECT_EQ(answers, 1) << "event " << seq;
  EXPECT_EQ(Received(*asker, "RequestEmergencyKeepOpenDoor"), 1);
}

INSTANTIATE_TEST_SUITE_P(DoorWaits, KeptEvents, ::testing::Values(20, 200),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "After" + std::to_string(info.param) + "Events";
                         });

// A device names two record files of 30,000 records each: its requests
// wait behind them while they are imported. Another program then takes the
// write lock, so the imports cannot end while it is held. A person asks at
// the device's reader: the answer comes while the imports wait; once the
// lock goes, both imports end and every record is stored once.
TEST_F(DoorWaitsEndToEnd, TheAntiPassbackAnswerComesWhileTheDevicesRecordImportsWait) {
  constexpr long kRecords = 30000;
  RegisterAsker(0);
  StartService();
  std::unique_ptr<SimDevice> asker = OnlineAsker(0, Device(0));
  ASSERT_FALSE(HasFailure());
  const std::filesystem::path second = folder_.Root() / "Upload" / Key(0) / "records2.json";
  const std::string md5 = PutRecordFile(0, kRecords, "A");
  const std::string md52 = WriteRecordFile(second, kRecords, "B");
  ASSERT_FALSE(md5.empty());
  ASSERT_FALSE(md52.empty());
  ASSERT_EQ(asker->SendSyncActivity("records.json", md5, 41), 0);
  ASSERT_EQ(asker->SendSyncActivity("records2.json", md52, 42), 0);
  // Once the imports are under way.
  for (int waited = 0; waited < ServiceWaitMs(60000) && LastEvent() == 0; waited += 2) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(LastEvent(), 0);
  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  ASSERT_EQ(Answers(*asker, 41) + Answers(*asker, 42), 0) << "an import ended before the lock was taken";
  ASSERT_EQ(asker->SendAntiPassbackRequest("Internal", "P1", "T1"), 0);
  const bool answered = WaitForAnswer(*asker, "T1", ServiceWaitMs(kWhileHeldMs));
  const int importsAnswered = Answers(*asker, 41) + Answers(*asker, 42);
  lock.Release();

  EXPECT_TRUE(answered) << "the question waited for the device's imports";
  EXPECT_EQ(importsAnswered, 0);
  EXPECT_EQ(AnswerTo(*asker, 41, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(AnswerTo(*asker, 42, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Count("AccessRecord"), std::to_string(2 * kRecords));
}

// The desktop program sends 20 requests that write (each kept while another
// program holds the write lock), then the operator's "always open": the
// keep-open command reaches the served device while the lock is still held,
// and the kept requests are handled once it goes.
TEST_F(DoorWaitsEndToEnd, TheOperatorsAlwaysOpenReachesTheDoorBehindTheLinksKeptRequests) {
  Register(0);
  AddDoor(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  LinkSender link(tcpPort_);
  ASSERT_TRUE(link.Open());
  std::this_thread::sleep_for(500ms);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  const std::string mac = Key(0);
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(link.Send(MSG_C2S_REQUEST_DEVICE_REPORT, mac));
  std::this_thread::sleep_for(500ms);
  const int asked = Received(*device, "RequestStatus");
  ASSERT_TRUE(link.Send(MSG_C2S_REQUEST_ALWAYS_OPEN, Utf16Text("ALWAYSOPEN1")));
  const bool opened = WaitForType(*device, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(kWhileHeldMs));
  const int askedWhileHeld = Received(*device, "RequestStatus");
  lock.Release();

  EXPECT_TRUE(opened) << "the operator's always-open did not reach the door while the lock was held";
  EXPECT_EQ(askedWhileHeld, asked) << "a request that writes went on while the lock was held";
  // Each kept request asks the device for its status once the lock goes.
  for (int waited = 0; waited < ServiceWaitMs(30000) && Received(*device, "RequestStatus") < asked + 20;
       waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Received(*device, "RequestStatus"), asked + 20);
}

// 130 devices keep 20 events each unanswered while another program holds
// the write lock, filling the service's intake of trusted devices' frames;
// another device's event waits with them. Its emergency alarm then opens
// its door and its anti-passback question is answered while the lock is
// still held.
TEST_F(DoorWaitsEndToEnd, ADevicesAlarmAndQuestionAreActedOnWhileManyDevicesFillTheIntake) {
  constexpr int kFleet = 130;
  constexpr int kFirst = 10;
  constexpr int kWindow = 20;
  RegisterAsker(0);
  for (int n = kFirst; n < kFirst + kFleet; ++n) Register(n);
  StartService();
  std::unique_ptr<SimDevice> asker = OnlineAsker(0, Device(0));
  ASSERT_FALSE(HasFailure());
  orvo::sim::SimFleetConfig config;
  config.first = kFirst;
  config.count = kFleet;
  config.threads = 2;
  config.servicePort = tcpPort_;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  const auto online = [&] {
    return folder_.Query("SELECT COUNT(*) FROM Devices WHERE State = 1");
  };
  for (int waited = 0; waited < ServiceWaitMs(60000) && online() != std::to_string(kFleet + 1); waited += 100) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(online(), std::to_string(kFleet + 1));

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  fleet.StartFlood(kWindow);
  for (int waited = 0; waited < ServiceWaitMs(30000) && fleet.Counts().eventsSent < kFleet * kWindow;
       waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(fleet.Counts().eventsSent, kFleet * kWindow);
  std::this_thread::sleep_for(1s);
  SendEvents(*asker, 1, 1, "A");
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(asker->SendAlarm(91, 9, "Emergency", "2024-05-01 10:00:00"), 0);
  ASSERT_EQ(asker->SendAntiPassbackRequest("Internal", "P1", "T1"), 0);
  const bool opened = WaitForType(*asker, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(kWhileHeldMs));
  const bool answered = WaitForAnswer(*asker, "T1", ServiceWaitMs(kWhileHeldMs));
  const long ackedWhileHeld = fleet.Counts().acked;
  lock.Release();

  EXPECT_TRUE(opened) << "the alarm did not open the door while the lock was held";
  EXPECT_TRUE(answered) << "the anti-passback question was not answered while the lock was held";
  EXPECT_EQ(ackedWhileHeld, 0) << "events were answered before they could be stored";
  EXPECT_EQ(AnswerTo(*asker, 1, ServiceWaitMs(60000)), "0");
  fleet.StopEvents();
  fleet.Stop();
}

// A device of version 2 sends events that wait for another program's write
// lock, and its heartbeats, through a lock held longer than its heartbeat
// countdown: it stays connected, and its events are stored and answered
// once the lock goes.
TEST_F(DoorWaitsEndToEnd, ADeviceSendingHeartbeatsThroughALongLockStaysAndItsEventsAreStored) {
  constexpr int kEvents = 20;
  Register(0);
  StartService(kFastTicks);
  orvo::sim::SimDeviceConfig config = Device(0);
  config.nodeappVer = 2;
  config.heartBeatIntervalMs = 500;
  auto device = std::make_unique<SimDevice>(config);
  ASSERT_EQ(device->Connect(), 0) << device->LastError();
  ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output().substr(0, 4096);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  SendEvents(*device, 1, kEvents, "H");
  // Twice the countdown, and more on a slow machine.
  for (int waited = 0; waited < 2 * ServiceWaitMs(kCountdownMs) && !device->ServiceClosed(); waited += 100) {
    std::this_thread::sleep_for(100ms);
  }
  const bool closedWhileHeld = device->ServiceClosed();
  const size_t answeredWhileHeld = AnsweredSeqs(*device).size();
  lock.Release();

  EXPECT_FALSE(closedWhileHeld) << "a device that kept sending was closed as silent";
  EXPECT_EQ(answeredWhileHeld, 0u);
  ASSERT_TRUE(WaitForRows(kEvents, 30000)) << Count("AccessRecord");
  std::map<int, int> acked;
  for (int waited = 0; waited < ServiceWaitMs(30000) && acked.size() < kEvents; waited += 100) {
    acked = AnsweredSeqs(*device);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(acked.size(), static_cast<size_t>(kEvents));
  for (const auto& [seq, answers] : acked) EXPECT_EQ(answers, 1) << "event " << seq;
  EXPECT_FALSE(device->ServiceClosed());
}

// A device floods the service with events once another program has held
// the write lock for a while (its first event met the lock): beyond what
// the service holds of one connection its events are dropped unanswered
// (logged once, with the count told later), and its emergency alarm still
// opens its door while the lock is held. Once the lock goes, each event the
// service kept is stored and answered once, and the connection is closed;
// the device connects again, sends the unanswered ones again and every
// event is stored once.
TEST_F(DoorWaitsEndToEnd, AFloodingDeviceHasFramesDroppedUnansweredAndItsAlarmStillActedOn) {
  constexpr int kEvents = 1000;
  Register(0);
  AddDoor(0);
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(500ms);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  // (Before the service met the lock it reads a backlog ahead whole.)
  SendEvents(*device, 1, 1, "F");
  std::this_thread::sleep_for(500ms);
  SendEvents(*device, 2, kEvents - 1, "F");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(device->SendAlarm(92, 9, "Emergency", "2024-05-01 10:00:00"), 0);
  const bool opened = WaitForType(*device, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(kWhileHeldMs));
  const bool dropped = service_->WaitForLine("was dropped unanswered", ServiceWaitMs(kWhileHeldMs));
  lock.Release();

  EXPECT_TRUE(opened) << "the flooding device's alarm did not open its door while the lock was held";
  ASSERT_TRUE(dropped) << service_->Output();
  EXPECT_EQ(service_->CountLines("was dropped unanswered"), 1) << "a line per device and minute";
  // The events kept are stored and answered; the others not.
  const std::map<int, int> acked = SettledAnswers(*device, 60000);
  ASSERT_FALSE(acked.empty());
  EXPECT_LT(acked.size(), static_cast<size_t>(kEvents)) << "nothing was dropped";
  EXPECT_EQ(Count("AccessRecord"), std::to_string(acked.size()));
  for (const auto& [seq, answers] : acked) EXPECT_EQ(answers, 1) << "event " << seq;

  // The connection that dropped frames is closed once what it kept is
  // answered: the device connects again and sends again what was not
  // answered, a part at a time.
  for (int waited = 0; waited < ServiceWaitMs(10000) && !device->ServiceClosed(); waited += 100) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(device->ServiceClosed()) << "the connection that dropped frames stayed open";
  EXPECT_TRUE(service_->WaitForLine("frames it sent were dropped while another program held the database", 5000));
  device.reset();
  ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
  device = Online(0);
  ASSERT_FALSE(HasFailure());
  std::vector<int> unanswered;
  for (int seq = 1; seq <= kEvents; ++seq) {
    if (acked.count(seq) == 0) unanswered.push_back(seq);
  }
  for (size_t at = 0; at < unanswered.size(); at += 50) {
    for (size_t i = at; i < std::min(unanswered.size(), at + 50); ++i) SendEvents(*device, unanswered[i], 1, "F");
    const int last = unanswered[std::min(unanswered.size(), at + 50) - 1];
    ASSERT_EQ(AnswerTo(*device, last, ServiceWaitMs(30000)), "0") << "event " << last;
  }
  ASSERT_TRUE(WaitForRows(kEvents, 30000)) << Count("AccessRecord");
  EXPECT_EQ(folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord"), std::to_string(kEvents));
}

}  // namespace
