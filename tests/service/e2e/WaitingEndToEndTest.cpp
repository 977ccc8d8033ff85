// How ORVOServices waits for a database another program keeps busy, end to
// end, with the service run from a temporary program folder, simulated
// devices and the desktop program's link on loopback addresses: what a
// handling sends leaves the process once, after its writes are stored; a
// device is answered only once what it is told is stored, also across an
// orderly stop; what devices' reports and ends leave to write is their newest
// state; a connection its peer ends is not held open while the database is
// busy; and the database's free moments between another program's
// transactions are used. The tests count what the service did (commands,
// notices, rows, answers), never how long it took.
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/ipc/IPCMsg.h"
#include "core/util/Md5.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimMessage;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

// The desktop program's link, reading what the service sends it on a thread
// of its own and counting the messages by their id.
class LinkWatch {
 public:
  explicit LinkWatch(int port) : fd_(orvo::test::ConnectFrom("127.0.0.1", port)) {
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~LinkWatch() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LinkWatch(const LinkWatch&) = delete;
  LinkWatch& operator=(const LinkWatch&) = delete;
  bool Open() const { return fd_ >= 0; }
  // Sends a request of the desktop program (the reader goes on meanwhile).
  bool Send(uint32_t id, const std::string& payload = {}) {
    const std::string frame = orvo::test::LinkFrame(id, payload.data(), payload.size());
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  int Count(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = counts_.find(id);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  void Read() {
    std::string bytes;
    while (running_) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 50) != 1) continue;
      char chunk[8192];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got == 0) return;
      if (got < 0) continue;
      bytes.append(chunk, static_cast<size_t>(got));
      // The service sends bare link messages, one after another.
      size_t at = 0;
      while (at + kIPCMsgHeaderSize <= bytes.size()) {
        IPCMsg head{};
        std::memcpy(&head, bytes.data() + at, kIPCMsgHeaderSize);
        if (head.nLen < static_cast<uint32_t>(kIPCMsgHeaderSize) || head.nLen > static_cast<uint32_t>(kIPCMaxMsgSize)) {
          ++at;  // not a message's start
          continue;
        }
        if (at + head.nLen > bytes.size()) break;
        {
          std::lock_guard<std::mutex> guard(mutex_);
          ++counts_[head.id];
        }
        at += head.nLen;
      }
      bytes.erase(0, at);
    }
  }

  int fd_;
  std::atomic<bool> running_{true};
  std::thread reader_;
  std::mutex mutex_;
  std::map<uint32_t, int> counts_;
};

// A UTF-16 text with its terminator, as the desktop program sends event
// names.
std::string Utf16Text(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes + std::string(2, '\0');
}

class WaitingEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // How long a test holds the write lock while the service is to go on.
  static constexpr auto kHold = 2s;

  std::string Count(const std::string& table) const { return folder_.Query("SELECT COUNT(*) FROM " + table); }
  // Waits (at most timeoutMs) until the query answers value.
  bool WaitForQuery(const std::string& sql, const std::string& value, int timeoutMs) const {
    for (int waited = 0; waited < ServiceWaitMs(timeoutMs); waited += 20) {
      if (folder_.Query(sql) == value) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Device n has one door (relay A).
  void AddDoor(int n) const {
    folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'A' FROM Devices "
                 "WHERE Mac = '" + Key(n) + "';");
  }
  // The messages of that Type the device received.
  static int Received(SimDevice& device, const std::string& type) {
    return device.Count([&](const SimMessage& m) { return m.type == type; });
  }
  // Waits (at most timeoutMs) until the device received a message of that
  // Type.
  static bool WaitForType(SimDevice& device, const std::string& type, int timeoutMs) {
    return device.WaitFor([&](const SimMessage& m) { return m.type == type; }, timeoutMs);
  }
  // An encrypted mobile-access status file put where device n's upload
  // "mobile.json" lands; its MD5 text.
  std::string PutMobileAccessFile(int n, const std::string& json) const {
    const std::filesystem::path plain = folder_.Root() / "mobile-plain.json";
    const std::filesystem::path path = folder_.Root() / "Upload" / Key(n) / "mobile.json";
    std::filesystem::create_directories(path.parent_path());
    folder_.WriteFile("mobile-plain.json", json);
    EXPECT_EQ(AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), path.c_str()), 0);
    std::filesystem::remove(plain);
    return GetFileMD5String(CString::FromUtf8(path.string())).ToUtf8();
  }
};

// Alarms with AlarmCode 9 come while another program holds the database's
// write lock, with the emergency opening switched on: once the lock is let
// go, each alarm has opened the doors once (one keep-open command to every
// online device), told the desktop program once and is stored once,
// however long the lock was held.
TEST_F(WaitingEndToEnd, AnEmergencyAlarmMetByAnotherProgramsLockIsActedOnOnce) {
  constexpr int kDevices = 3;
  constexpr int kAlarms = 3;
  for (int n = 0; n < kDevices; ++n) {
    Register(n);
    folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'A' FROM Devices "
                 "WHERE Mac = '" + Key(n) + "';");
  }
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kDevices; ++n) devices.push_back(Online(n));
  ASSERT_FALSE(HasFailure());
  LinkWatch link(tcpPort_);
  ASSERT_TRUE(link.Open());
  std::this_thread::sleep_for(300ms);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  for (int alarm = 1; alarm <= kAlarms; ++alarm) {
    ASSERT_EQ(devices[0]->SendAlarm(100 + alarm, 9, "Emergency", "2024-05-01 10:00:0" + std::to_string(alarm)), 0);
  }
  std::this_thread::sleep_for(kHold);
  lock.Release();

  ASSERT_TRUE(WaitForQuery("SELECT COUNT(*) FROM AlarmLog", std::to_string(kAlarms), 30000)) << service_->Output();
  const auto keepOpen = [](SimDevice& device) {
    return device.Count([](const SimMessage& m) { return m.type == "RequestEmergencyKeepOpenDoor"; });
  };
  for (auto& device : devices) {
    for (int waited = 0; waited < ServiceWaitMs(10000) && keepOpen(*device) < kAlarms; waited += 20) {
      std::this_thread::sleep_for(20ms);
    }
  }
  // Any command or notice sent again would have come by now.
  std::this_thread::sleep_for(1s);
  for (int n = 0; n < kDevices; ++n) EXPECT_EQ(keepOpen(*devices[n]), kAlarms) << "device " << n;
  EXPECT_EQ(link.Count(MSG_S2C_EMERGENCY_OPEN_NOTIFY), kAlarms);
  EXPECT_EQ(Count("AlarmLog"), std::to_string(kAlarms));
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key = 'AlwaysOpen'"), "1");
}

// A device names its mobile-access status file while another program holds
// the write lock: it is not answered while the statuses cannot be stored.
// The service is stopped (SIGTERM) before the lock goes: it ends, nothing was
// answered and the file is still there; started again, the device names the
// file again and is answered 0 once its statuses are stored.
TEST_F(WaitingEndToEnd, AMobileAccessUploadIsAnsweredOnlyOnceItsStatusesAreStoredAlsoAcrossAStop) {
  Register(0);
  folder_.Exec(
      "INSERT INTO MobileAccess (UserID, Pin, Status) VALUES (1, '123456', 0), (2, '654321', 0), (3, '111111', 0);");
  const std::string md5 =
      PutMobileAccessFile(0, R"({"MobileAccess":[{"Pin":"123456","Status":3},{"Pin":"654321","Status":3}]})");
  const std::filesystem::path upload = folder_.Root() / "Upload" / Key(0) / "mobile.json";
  const auto statuses = [&] {
    return folder_.Query("SELECT group_concat(Status, ',') FROM (SELECT Status FROM MobileAccess ORDER BY Pin)");
  };
  const auto answer = [](SimDevice& device, const std::string& seq, int timeoutMs) {
    const auto match = [seq](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == seq; };
    if (!device.WaitFor(match, timeoutMs)) return std::string("(none)");
    for (const SimMessage& m : device.Received()) {
      if (match(m)) return m.Param("Result");
    }
    return std::string("(none)");
  };
  StartService();
  {
    std::unique_ptr<SimDevice> device = Online(0);
    ASSERT_FALSE(HasFailure());
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    ASSERT_EQ(device->SendSyncMobileAccess("mobile.json", md5, "s1"), 0);
    EXPECT_EQ(answer(*device, "s1", 1500), "(none)") << "answered while its statuses could not be stored";
    EXPECT_GE(service_->Terminate(), 0) << "the stop did not end the service";
    EXPECT_EQ(answer(*device, "s1", 0), "(none)");
    lock.Release();
  }
  EXPECT_EQ(statuses(), "0,0,0");
  EXPECT_TRUE(std::filesystem::exists(upload)) << "the file went with its statuses never stored";

  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(device->SendSyncMobileAccess("mobile.json", md5, "s2"), 0);
  EXPECT_EQ(answer(*device, "s2", ServiceWaitMs(10000)), "0");
  EXPECT_EQ(statuses(), "0,3,3");
  EXPECT_FALSE(std::filesystem::exists(upload));
}

// While another program holds the write lock, devices reconnect again and
// again, each connection reporting its status with a configuration push
// due, and a device ends its sending after an event (a half-close: it goes
// on reading). Once the lock is let go each device's row holds its newest
// connection (online for those still connected, offline for the others),
// the connected ones are sent their files once, and the event is stored
// once and answered on the half-closed connection, which was held open for
// that answer.
TEST_F(WaitingEndToEnd, DevicesReconnectingThroughALockLeaveTheirNewestStateAndAHalfClosedOneIsAnswered) {
  constexpr int kDevices = 4;
  constexpr int kReconnects = 6;
  constexpr int kEnding = kDevices;  // the device whose connection its peer ends
  for (int n = 0; n <= kEnding; ++n) Register(n);
  StartService();
  std::unique_ptr<SimDevice> ending = Online(kEnding);
  ASSERT_FALSE(HasFailure());

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  std::vector<std::unique_ptr<SimDevice>> last(kDevices);
  for (int round = 0; round < kReconnects; ++round) {
    for (int n = 0; n < kDevices; ++n) {
      if (last[n]) last[n]->Disconnect();
      orvo::sim::SimDeviceConfig config = Device(n);
      config.acMetaMD5 = "stale";  // its files are due
      last[n] = std::make_unique<SimDevice>(config);
      ASSERT_EQ(last[n]->Connect(), 0) << last[n]->LastError();
      // Its report is handled while the lock is held (its status was asked
      // for, and the report answers it).
      ASSERT_TRUE(last[n]->WaitForType("RequestStatus", ServiceWaitMs(10000)));
    }
  }
  // Devices 2 and 3 end their last connection too.
  std::this_thread::sleep_for(300ms);
  last[2]->Disconnect();
  last[3]->Disconnect();
  const std::string event = SimDevice::BuildFrame(
      0x124, orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "E1", "", 1714557600, 7)), 1);
  ASSERT_EQ(ending->SendAndEnd(event, SimDevice::End::kHalfClose), 0);
  std::this_thread::sleep_for(1s);
  const bool closedWhileHeld = ending->ServiceClosed();
  EXPECT_EQ(Count("AccessRecord"), "0");
  lock.Release();

  EXPECT_FALSE(closedWhileHeld) << "a half-closed connection was closed before its event could be answered";
  EXPECT_EQ(AnswerTo(*ending, 7, ServiceWaitMs(30000)), "0");
  for (int n = 0; n < kDevices; ++n) {
    const std::string state = n < 2 ? "1" : "0";
    EXPECT_TRUE(WaitForColumn(n, "State", state, 30000)) << "device " << n;
    EXPECT_EQ(Column(n, "IP"), orvo::sim::SimAddress(n)) << "device " << n;
    EXPECT_NE(Column(n, "LastConnection"), "") << "device " << n;
  }
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(Column(n, "Port"), std::to_string(last[n]->LocalPort())) << "device " << n;
    EXPECT_TRUE(last[n]->WaitForType("KeySend", ServiceWaitMs(30000))) << "device " << n;
  }
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID = 'E1'", "1", 30000));
  EXPECT_TRUE(WaitForColumn(kEnding, "State", "0", 30000));
  // Any push sent again would have come by now.
  std::this_thread::sleep_for(2s);
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(last[n]->Count([](const SimMessage& m) { return m.type == "KeySend"; }), 1) << "device " << n;
  }
}

// Another program writes in transactions back to back, each held 300 ms,
// with only 5 ms free between two of them: a connected device's events are
// stored and answered in the first of those free moments after they came,
// each event once: the service looks for the lock all the time while writes
// wait, rather than now and then. (On a busy machine the service may not
// be scheduled within a free moment: a few events may take a later one,
// none more than the third, under a second.)
TEST_F(WaitingEndToEnd, EventsAreStoredInTheFreeMomentsBetweenAnotherProgramsTransactions) {
  constexpr int kEvents = 12;
  constexpr int kLaterAtMost = 3;
  constexpr auto kGap = 5ms;
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  // The other program's connection: its transactions wait for the
  // service's short ones (as a program's connections do).
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &other), SQLITE_OK);
  ApplyConnectionSafety(other);
  sqlite3_busy_timeout(other, 10000);
  const auto begin = [&] {
    return sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE Devices SET LastConnection = LastConnection;", nullptr,
                        nullptr, nullptr) == SQLITE_OK;
  };
  ASSERT_TRUE(begin());
  // For each event, the free moments it took until it was answered.
  std::vector<int> gapsTaken;
  for (int seq = 1; seq <= kEvents; ++seq) {
    ASSERT_EQ(device->SendActivity(4, 1, "G" + std::to_string(seq), "", 1714557600, seq), 0);
    std::this_thread::sleep_for(300ms);
    int gaps = 0;
    while (Answers(*device, seq) == 0 && gaps < 5) {
      ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
      std::this_thread::sleep_for(kGap);
      ASSERT_TRUE(begin());
      ++gaps;
      std::this_thread::sleep_for(300ms);
    }
    gapsTaken.push_back(gaps);
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  int later = 0;  // events that took a later free moment than the first
  for (int seq = 1; seq <= kEvents; ++seq) {
    const int gaps = gapsTaken[seq - 1];
    EXPECT_GE(gaps, 1) << "event " << seq << " stored while the other program held the lock";
    EXPECT_LE(gaps, 3) << "event " << seq << " waited for more free moments";
    later += gaps > 1 ? 1 : 0;
    EXPECT_EQ(AnswerTo(*device, seq, ServiceWaitMs(10000)), "0");
    EXPECT_EQ(Answers(*device, seq), 1);
  }
  EXPECT_LE(later, kLaterAtMost) << "events waited for a later free moment";
  EXPECT_EQ(Count("AccessRecord"), std::to_string(kEvents));
  EXPECT_EQ(folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord"), std::to_string(kEvents));
}

// Devices connect while another program holds the write lock: their rows
// cannot be written online, yet the service serves them. The desktop
// program's lock-down and reset, and an emergency alarm, reach every one of
// them while the lock is still held: whom a door-wide command reaches is
// decided by the connections served, not by rows that wait.
TEST_F(WaitingEndToEnd, DoorWideCommandsReachEveryDeviceServedWhileItsRowWaits) {
  constexpr int kDevices = 4;
  for (int n = 0; n < kDevices; ++n) {
    Register(n);
    AddDoor(n);
  }
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  StartService();
  LinkWatch link(tcpPort_);
  ASSERT_TRUE(link.Open());
  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kDevices; ++n) {
    devices.push_back(std::make_unique<SimDevice>(Device(n)));
    ASSERT_EQ(devices.back()->Connect(), 0) << devices.back()->LastError();
    ASSERT_TRUE(WaitForType(*devices.back(), "RequestStatus", ServiceWaitMs(10000)));
  }
  // Their reports are handled (nothing tells the devices when).
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(link.Send(MSG_C2S_REQUEST_LOCK_DOWN, Utf16Text("LOCKDOWN1")));
  ASSERT_TRUE(link.Send(MSG_C2S_REQUEST_RESET));
  ASSERT_EQ(devices[0]->SendAlarm(77, 9, "Emergency", "2024-05-01 10:00:00"), 0);
  for (const char* type : {"RequestKeepLockDoor", "RequestEmergencyCloseDoor", "RequestEmergencyKeepOpenDoor"}) {
    for (int n = 0; n < kDevices; ++n) {
      EXPECT_TRUE(WaitForType(*devices[n], type, ServiceWaitMs(5000))) << type << " did not reach device " << n;
    }
  }
  EXPECT_EQ(Column(0, "State"), "0") << "the test meant the rows to wait for the lock";
  lock.Release();
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM AlarmLog", "1", 30000));
  for (int n = 0; n < kDevices; ++n) EXPECT_TRUE(WaitForColumn(n, "State", "1", 30000)) << "device " << n;
}

// Another program holds the write lock and a device's event has met it:
// what a person at a door waits for is not held by it. An emergency alarm's
// keep-open commands reach every device and an anti-passback question is
// answered while the lock is held; the alarm is stored once, and told to
// the desktop program once, when the lock goes, and its doors were opened
// once, though its handling waited for the database.
TEST_F(WaitingEndToEnd, WhatAPersonAtADoorWaitsForIsNotHeldByAnotherProgramsWrite) {
  constexpr int kDevices = 3;
  constexpr int kAsker = 2;
  for (int n = 0; n < kDevices; ++n) {
    Register(n);
    AddDoor(n);
  }
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  folder_.Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, 'Internal', 1 "
               "FROM Devices WHERE Mac = '" + Key(kAsker) + "';");
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kAsker; ++n) devices.push_back(Online(n));
  // The asking device's report names a configuration file the service does
  // not know: it is sent its files, its anti-passback rule among them.
  orvo::sim::SimDeviceConfig askerConfig = Device(kAsker);
  askerConfig.configMD5 = "0123456789abcdef0123456789abcdef";
  devices.push_back(std::make_unique<SimDevice>(askerConfig));
  ASSERT_EQ(devices.back()->Connect(), 0);
  ASSERT_TRUE(devices.back()->WaitForFetched("ConfigUrl", ServiceWaitMs(30000)));
  ASSERT_EQ(devices.back()->AntiPassbackMode("Internal"), 1);
  ASSERT_FALSE(HasFailure());
  LinkWatch link(tcpPort_);
  ASSERT_TRUE(link.Open());
  std::this_thread::sleep_for(1s);

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  ASSERT_EQ(devices[0]->SendActivity(4, 0, "P7", "", 1714557600, 7), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(devices[1]->SendAlarm(88, 9, "Emergency", "2024-05-01 10:00:00"), 0);
  ASSERT_EQ(devices[kAsker]->SendAntiPassbackRequest("Internal", "P1", "T1"), 0);
  for (int n = 0; n < kDevices; ++n) {
    EXPECT_TRUE(WaitForType(*devices[n], "RequestEmergencyKeepOpenDoor", ServiceWaitMs(5000)))
        << "device " << n << " was not told to keep its doors open while the lock was held";
  }
  EXPECT_TRUE(devices[kAsker]->WaitFor([](const SimMessage& m) { return m.Param("TraceID") == "T1"; },
                                       ServiceWaitMs(5000)))
      << "the anti-passback question was not answered while the lock was held";
  EXPECT_EQ(Answers(*devices[0], 7), 0) << "an event was answered before it could be stored";
  lock.Release();

  EXPECT_EQ(AnswerTo(*devices[0], 7, ServiceWaitMs(30000)), "0");
  ASSERT_TRUE(WaitForQuery("SELECT COUNT(*) FROM AlarmLog", "1", 30000));
  for (int waited = 0; waited < ServiceWaitMs(10000) && link.Count(MSG_S2C_EMERGENCY_OPEN_NOTIFY) == 0; waited += 20) {
    std::this_thread::sleep_for(20ms);
  }
  // Anything sent again would have come by now.
  std::this_thread::sleep_for(1s);
  for (int n = 0; n < kDevices; ++n) EXPECT_EQ(Received(*devices[n], "RequestEmergencyKeepOpenDoor"), 1) << n;
  EXPECT_EQ(link.Count(MSG_S2C_EMERGENCY_OPEN_NOTIFY), 1);
  EXPECT_EQ(Count("AlarmLog"), "1");
  EXPECT_EQ(Count("AccessRecord"), "1");
}

// A registered device connects while another program holds the write lock
// and sends, in its first write with its status report (before its
// connection is trusted), an event and an emergency alarm. Each waits for
// the database once, not over and over: the event is answered 0 and stored
// once when the lock goes, and the alarm is handled at most twice (once
// when it came, opening the doors at once, and once more to store it).
TEST_F(WaitingEndToEnd, AnEventAndAnAlarmInANewConnectionsFirstWriteWaitForTheDatabaseOnce) {
  Register(0);
  AddDoor(0);
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  StartService({"--log-period-ms", "0"});
  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  orvo::sim::SimDeviceConfig config = Device(0);
  config.answerStatus = false;
  SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0);
  const std::string first =
      orvo::sim::StatusFrame(config) +
      SimDevice::BuildFrame(0x124, orvo::sim::MessageBody("ReportActivity",
                                                           orvo::sim::ActivityParams(4, 0, "F1", "", 1714557600, 5)),
                            1) +
      SimDevice::BuildFrame(
          0x108, orvo::sim::MessageBody("Alarm", orvo::sim::AlarmParams(config.mac, 99, 9, "Emergency", "2024-05-01")),
          1);
  ASSERT_EQ(device.SendRaw(first.data(), first.size()), 0);
  EXPECT_TRUE(WaitForType(device, "RequestEmergencyKeepOpenDoor", ServiceWaitMs(5000)))
      << "the doors were not opened while the lock was held";
  std::this_thread::sleep_for(kHold);
  EXPECT_EQ(Answers(device, 5), 0) << "the event was answered while it could not be stored";
  lock.Release();

  EXPECT_EQ(AnswerTo(device, 5, ServiceWaitMs(30000)), "0");
  EXPECT_TRUE(WaitForQuery("SELECT COUNT(*) FROM AlarmLog", "1", 30000));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Answers(device, 5), 1);
  EXPECT_EQ(Count("AccessRecord"), "1");
  EXPECT_EQ(Received(device, "RequestEmergencyKeepOpenDoor"), 1);
  // Every handling of a frame writes its line of the frame's id.
  const std::string output = service_->Output();
  const std::string alarmLine = ")ID = 0x108";
  int handlings = 0;
  for (size_t at = output.find(alarmLine); at != std::string::npos; at = output.find(alarmLine, at + 1)) ++handlings;
  EXPECT_GE(handlings, 1);
  EXPECT_LE(handlings, 2) << "the alarm was handled again and again while it waited for the database";
}

// Devices send events while another program holds the write lock and end
// their connections in three ways: a half-close (the device goes on
// reading), an orderly close and a reset. Once the lock goes, each device
// connects again and sends every event it has no answer 0 for, as devices
// do: every event is stored once, whichever end it met (an event whose
// answer reached its device is not sent again; one whose answer could not
// is recognised when it is sent again, or was not stored).
TEST_F(WaitingEndToEnd, EventsOfConnectionsEndedDuringALockAreStoredOnce) {
  constexpr int kEvents = 3;
  const std::vector<std::pair<const char*, SimDevice::End>> ends = {
      {"half-close", SimDevice::End::kHalfClose}, {"close", SimDevice::End::kClose}, {"reset", SimDevice::End::kReset}};
  for (size_t n = 0; n < ends.size(); ++n) Register(static_cast<int>(n));
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (size_t n = 0; n < ends.size(); ++n) devices.push_back(Online(static_cast<int>(n)));
  ASSERT_FALSE(HasFailure());
  const auto event = [](size_t n, int seq) {
    return SimDevice::BuildFrame(
        0x124,
        orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 0, "E" + std::to_string(n) + "-" +
                                                                                     std::to_string(seq),
                                                                           "", 1714557600 + seq, seq)),
        1);
  };
  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    for (size_t n = 0; n < ends.size(); ++n) {
      std::string frames;
      for (int seq = 1; seq <= kEvents; ++seq) frames += event(n, seq);
      ASSERT_EQ(devices[n]->SendAndEnd(frames, ends[n].second), 0) << ends[n].first;
    }
    std::this_thread::sleep_for(kHold);
  }
  // The half-closed device reads its answers until the service closes its
  // side.
  for (int waited = 0; waited < ServiceWaitMs(30000) && !devices[0]->ServiceClosed(); waited += 20) {
    std::this_thread::sleep_for(20ms);
  }
  for (size_t n = 0; n < ends.size(); ++n) {
    std::vector<int> unanswered;
    for (int seq = 1; seq <= kEvents; ++seq) {
      if (AnswerTo(*devices[n], seq, 0) != "0") unanswered.push_back(seq);
    }
    if (n == 0) EXPECT_TRUE(unanswered.empty()) << "a half-closed device was not answered";
    devices[n].reset();
    // The service ends the old connection once it finds it closed (after
    // its answers, for the half-close and the close). Until then the row
    // shows the old connection online, and an event the new one sent before
    // its status report would be dropped as a stranger's.
    ASSERT_TRUE(WaitForColumn(static_cast<int>(n), "State", "0", 30000))
        << ends[n].first << "\n"
        << service_->Output();
    std::unique_ptr<SimDevice> again = Online(static_cast<int>(n));
    ASSERT_TRUE(again->IsConnected());
    for (int seq : unanswered) {
      const std::string frame = event(n, seq);
      ASSERT_EQ(again->SendRaw(frame.data(), frame.size()), 0);
      EXPECT_EQ(AnswerTo(*again, seq, ServiceWaitMs(10000)), "0")
          << ends[n].first << " event " << seq << "\n"
          << service_->Output();
    }
    for (int seq = 1; seq <= kEvents; ++seq) {
      EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID = 'E" + std::to_string(n) + "-" +
                              std::to_string(seq) + "'"),
                "1")
          << ends[n].first << " event " << seq;
    }
  }
}

}  // namespace
