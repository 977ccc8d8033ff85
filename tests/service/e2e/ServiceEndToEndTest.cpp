// ORVOServices run from a temporary program folder against simulated
// devices on loopback addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/db/SchemaUpgrade.h"
#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "platform/win/Profile.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/PrivateNetwork.h"

using orvo::sim::SimDatagramSocket;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;

namespace {

constexpr char kMac[] = "0a:1b:2c:3d:4e:5f";
constexpr char kKey[] = "0A1B2C3D4E5F";

class ServiceEndToEnd : public ::testing::Test {
 protected:
  void StartService() {
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();
  }
  SimDeviceConfig Device(const std::string& ip) const {
    SimDeviceConfig config;
    config.bindIp = ip;
    config.mac = kMac;
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    return config;
  }
  void RegisterDevice(const std::string& mac) const {
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + mac +
                 "', 0, '', '', '');");
  }
  std::string State(const std::string& mac) const {
    return folder_.Query("SELECT State FROM Devices WHERE Mac='" + mac + "'");
  }
  // Polls until the column reads the value (the service writes it on its
  // own thread).
  bool WaitForState(const std::string& mac, const std::string& value, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      if (State(mac) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
};

bool IsType(const SimMessage& m, const std::string& type) { return m.type == type; }

TEST_F(ServiceEndToEnd, DeviceIsAskedForStatusGoesOnlineIsProbedAndGoesOfflineOnce) {
  RegisterDevice(kKey);
  StartService();
  SimDevice device(Device("127.0.0.2"));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();

  ASSERT_TRUE(device.WaitForType("RequestStatus", 5000));
  ASSERT_TRUE(device.WaitForType("RequestDoorStatus", 5000));
  // The device reports no upload server: the service sets its own first,
  // the device applies it and reports again, and only then is it online.
  ASSERT_TRUE(device.WaitForType("UpdateConfig", 5000)) << service_->Output();
  ASSERT_TRUE(WaitForState(kKey, "1", 5000)) << service_->Output();
  EXPECT_EQ(device.Count([](const SimMessage& m) {
              return m.type == "UpdateConfig" &&
                     m.Param("Item") == "Config.DoorSetting.DEVICENODE.UploadServer=tftp://127.0.0.1/Upload";
            }),
            1);
  EXPECT_EQ(folder_.Query(std::string("SELECT Model FROM Devices WHERE Mac='") + kKey + "'"), "ABC-100");
  EXPECT_EQ(folder_.Query(std::string("SELECT IP FROM Devices WHERE Mac='") + kKey + "'"), "127.0.0.2");

  // The first heartbeat tick comes about 5 s after start, then every 6 s.
  ASSERT_TRUE(device.WaitFor([](const SimMessage& m) { return m.probe; }, 9000)) << service_->Output();

  device.Disconnect();
  ASSERT_TRUE(WaitForState(kKey, "0", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(service_->CountLines("OnDeviceDisconnected 127.0.0.2:"), 1) << service_->Output();

  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, UnsupportedModelAndFirmwareAreRefused) {
  RegisterDevice(kKey);
  StartService();
  SimDeviceConfig config = Device("127.0.0.3");
  config.modelName = "XYZ-9";
  config.firmware = "99.1.0";
  SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(service_->WaitForLine(
      "Invailed device, the model [XYZ-9] and firmware prefix [99] is unsupported.", 5000))
      << service_->Output();
  EXPECT_EQ(State(kKey), "0");
  EXPECT_EQ(device.Count([](const SimMessage& m) { return IsType(m, "UpdateConfig"); }), 0);
}

// Datagrams that claim to come from a connected device, from the address
// and port of its connection or from another port of its address: none is
// taken as the device's. Nothing is stored or answered for it, nothing goes
// to its connection, and its row, the form of the messages it is sent and
// its trust stay as they were, so it is served as before.
TEST_F(ServiceEndToEnd, ADatagramNeverSpeaksForAConnectedDevice) {
  RegisterDevice(kKey);
  const std::string id = folder_.Query(std::string("SELECT ID FROM Devices WHERE Mac='") + kKey + "'");
  folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + ", 'RelayTypeA', 'Door');"
               "REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1'), ('AlwaysOpen', '0');");
  StartService();
  SimDeviceConfig config = Device("127.0.0.2");
  config.uploadServer = "tftp://127.0.0.1/Upload";
  SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForState(kKey, "1", 5000)) << service_->Output();
  const int port = device.LocalPort();
  ASSERT_GT(port, 0);

  // Datagrams are handled in the order they come: once a Bootup sent after
  // a forged datagram is answered, the forged one has been handled. Each
  // Bootup comes from an address of its own (one address is answered once
  // a second).
  int witnesses = 0;
  const auto handled = [&] {
    const std::string address = "127.0.3." + std::to_string(++witnesses);
    SimDatagramSocket witness(address, 0);
    const std::string bootup = SimDevice::BuildFrame(
        0x104, orvo::sim::MessageBody("Bootup", {{"IP", address}, {"Port", std::to_string(witness.Port())}}), 0);
    if (!witness.IsOpen() || witness.SendTo(bootup, "127.0.0.1", multicastPort_) != 0) return false;
    SimMessage answer;
    return witness.Receive(&answer, 5000) && answer.type == "RequestConnection";
  };
  ASSERT_TRUE(handled()) << "the service takes no datagrams\n" << service_->Output();

  SimDeviceConfig unsupported = config;
  unsupported.modelName = "XYZ-9";
  unsupported.firmware = "99.1.0";
  SimDeviceConfig ivForm = config;
  ivForm.statusEncryptMode = 2;
  ivForm.statusIvForm = true;
  const struct {
    const char* what;
    std::string frame;
  } forged[] = {
      {"an event", SimDevice::BuildFrame(0x124,
                                         orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(
                                                                                      4, 1, "FORGED", "", 1714557600, 900)),
                                         0)},
      {"an emergency alarm",
       SimDevice::BuildFrame(0x108, orvo::sim::MessageBody("Alarm", orvo::sim::AlarmParams(kMac, 9, 9, "Door", "2024-05-01 10:00:00")), 0)},
      {"a status report of an unsupported model", orvo::sim::StatusFrame(unsupported)},
      {"a status report in the IV form", orvo::sim::StatusFrame(ivForm)},
      {"a heartbeat", SimDevice::BuildFrame(0x10B, "", 0)},
  };
  const auto sent = [&] { return device.Count([](const SimMessage& m) { return !m.probe; }); };
  int seq = 0;
  for (const auto& datagram : forged) {
    for (const bool ownPort : {true, false}) {
      SCOPED_TRACE(std::string(datagram.what) + (ownPort ? " from the connection's address and port"
                                                          : " from another port of its address"));
      SimDatagramSocket forger("127.0.0.2", ownPort ? port : 0);
      ASSERT_TRUE(forger.IsOpen());
      const int before = sent();
      ASSERT_EQ(forger.SendTo(datagram.frame, "127.0.0.1", multicastPort_), 0);
      ASSERT_TRUE(handled()) << service_->Output();
      EXPECT_EQ(sent(), before) << "something went to the device's connection";
      EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), std::to_string(seq));
      EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AlarmLog"), "0");
      EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='AlwaysOpen'"), "0");
      EXPECT_EQ(folder_.Query(std::string("SELECT State || ' ' || IP || ':' || Port FROM Devices WHERE Mac='") + kKey +
                              "'"),
                "1 127.0.0.2:" + std::to_string(port));
      // The device's own next event is stored and answered, in the form it
      // reported on its connection.
      ++seq;
      ASSERT_EQ(device.SendActivity(4, 1, "P" + std::to_string(seq), "", 1714557600, seq), 0);
      SimMessage ack;
      ASSERT_TRUE(device.WaitFor(
          [&](const SimMessage& m) {
            if (m.type != "Ack" || m.Param("MsgSeq") != std::to_string(seq)) return false;
            ack = m;
            return true;
          },
          5000))
          << service_->Output();
      EXPECT_EQ(ack.Param("Result"), "0");
      EXPECT_FALSE(ack.ivForm);
    }
  }
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID='FORGED'"), "0");
  EXPECT_EQ(device.Count([](const SimMessage& m) { return m.id == 0x90; }), 0) << "doors kept open";
  EXPECT_EQ(service_->Terminate(), 0);
}

// A registered device that reports in the IV form of encrypted bodies is
// answered in it.
TEST_F(ServiceEndToEnd, ARegisteredDeviceThatReportsInTheIvFormIsAnsweredInIt) {
  RegisterDevice(kKey);
  StartService();
  SimDeviceConfig config = Device("127.0.0.2");
  config.uploadServer = "tftp://127.0.0.1/Upload";
  config.statusEncryptMode = 2;
  config.statusIvForm = true;
  SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForState(kKey, "1", ServiceWaitMs(5000))) << service_->Output();
  ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
  SimMessage ack;
  ASSERT_TRUE(device.WaitFor(
      [&](const SimMessage& m) {
        if (m.type != "Ack" || m.Param("MsgSeq") != "1") return false;
        ack = m;
        return true;
      },
      ServiceWaitMs(5000)))
      << service_->Output();
  EXPECT_TRUE(ack.ivForm);
  EXPECT_EQ(ack.Param("Result"), "0");
  EXPECT_EQ(service_->Terminate(), 0);
}

// A device sends an event again when no answer came for it: lost with a
// connection that broke, or never sent by a service that ended between
// storing and answering it. The event sent again is answered as stored and
// kept once, by the same service once the connection broke after the
// answer and by one started again after a kill (the marks of stored events
// are in the database); the device's next event is stored as before.
TEST_F(ServiceEndToEnd, AnEventSentAgainBecauseItsAnswerWasLostIsAnsweredAsStoredAndKeptOnce) {
  struct Case {
    const char* what;
    std::string ip, mac, key;
    bool killed;  // the service is killed (SIGKILL) and started again before the event comes again
  };
  const Case cases[] = {{"the same service, the connection broken", "127.0.0.2", "0a:1b:2c:3d:4e:70", "0A1B2C3D4E70",
                         false},
                        {"a service killed and started again", "127.0.0.3", "0a:1b:2c:3d:4e:71", "0A1B2C3D4E71",
                         true}};
  for (const Case& c : cases) RegisterDevice(c.key);
  StartService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimDeviceConfig config = Device(c.ip);
    config.mac = c.mac;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    SimDevice device(config);
    const auto connect = [&] {
      device.ClearReceived();
      ASSERT_EQ(device.Connect(), 0) << device.LastError();
      ASSERT_TRUE(device.WaitForType("RequestStatus", ServiceWaitMs(5000))) << service_->Output();
      ASSERT_TRUE(WaitForState(c.key, "1", ServiceWaitMs(5000))) << service_->Output();
    };
    // The answers of the event seq, once there are count of them.
    const auto answers = [&](int seq, size_t count) {
      std::vector<std::string> results;
      for (int waited = 0; waited <= ServiceWaitMs(5000); waited += 20) {
        results.clear();
        for (const SimMessage& m : device.Received()) {
          if (m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq)) results.push_back(m.Param("Result"));
        }
        if (results.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return results;
    };
    const std::string rows = "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + c.key + "'";
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 5), 0);
    ASSERT_EQ(answers(5, 1), std::vector<std::string>{"0"}) << service_->Output();
    if (c.killed) {
      service_->Kill();
      device.Disconnect();
      StartService();
    } else {
      // The connection breaks before the device has read the answer (as
      // far as it knows); the service ends it before the device is back.
      device.Disconnect();
      ASSERT_TRUE(WaitForState(c.key, "0", ServiceWaitMs(5000))) << service_->Output();
    }
    ASSERT_NO_FATAL_FAILURE(connect());

    // The same event again, as the device sends it when its answer did not
    // come.
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557600, 5), 0);
    EXPECT_EQ(answers(5, 1), std::vector<std::string>{"0"}) << service_->Output();
    EXPECT_EQ(folder_.Query(rows), "1");
    EXPECT_TRUE(service_->WaitForLine("the event 5 (time 1714557600) of " + c.key + " was stored before", 5000))
        << service_->Output();

    // The device's next event.
    ASSERT_EQ(device.SendActivity(4, 1, "P1", "", 1714557601, 6), 0);
    EXPECT_EQ(answers(6, 1), std::vector<std::string>{"0"}) << service_->Output();
    EXPECT_EQ(folder_.Query(rows), "2");
  }
  EXPECT_EQ(service_->Terminate(), 0);
}

// Boot announcements, which anyone can forge from any address, are
// answered to their sender once a second per source address: a burst from
// one source draws an answer for each second it takes to be handled, the
// others are logged once with their count, and another source is answered
// meanwhile.
TEST_F(ServiceEndToEnd, ABurstOfBootAnnouncementsFromOneSourceDrawsAnAnswerASecondAndAnotherSourceIsAnswered) {
  StartService();
  SimDatagramSocket forger("127.0.0.40", 0);
  SimDatagramSocket other("127.0.0.41", 0);
  ASSERT_TRUE(forger.IsOpen());
  ASSERT_TRUE(other.IsOpen());
  const auto bootup = [](const std::string& ip, int port) {
    return SimDevice::BuildFrame(
        0x104, orvo::sim::MessageBody("Bootup", {{"IP", ip}, {"Port", std::to_string(port)}}), 0);
  };
  constexpr int kBurst = 100;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kBurst; ++n) {
    ASSERT_EQ(forger.SendTo(bootup("127.0.0.40", forger.Port()), "127.0.0.1", multicastPort_), 0);
  }
  // Datagrams are handled in the order they come: once the other source's
  // is answered, the burst has been handled.
  ASSERT_EQ(other.SendTo(bootup("127.0.0.41", other.Port()), "127.0.0.1", multicastPort_), 0);
  SimMessage answer;
  ASSERT_TRUE(other.Receive(&answer, ServiceWaitMs(5000))) << service_->Output();
  EXPECT_EQ(answer.type, "RequestConnection");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int answers = 0;
  while (forger.Receive(&answer, 300)) ++answers;
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, 1 + static_cast<int>(seconds)) << seconds << " s";
  EXPECT_TRUE(service_->WaitForLine("boot announcement from (127.0.0.40:", 5000)) << service_->Output();
  EXPECT_EQ(service_->CountLines("boot announcement from (127.0.0.40:"), 1) << service_->Output();
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, WaitsUntilTheDatabaseVersionsAgree) {
  folder_.WriteSettings("5", "4", "127.0.0.1");
  service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
  EXPECT_FALSE(service_->WaitForLine("Initializing succeeded.", 1500));
  SimDevice early(Device("127.0.0.4"));
  EXPECT_NE(early.Connect(), 0) << "the device port must not be served before the database is ready";

  folder_.WriteSettings("5", "5", "127.0.0.1");
  ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();
  SimDevice device(Device("127.0.0.4"));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  EXPECT_TRUE(device.WaitForType("RequestStatus", 5000));
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, VersionOneDatabaseIsServedOnceTheDesktopStartHasUpgradedIt) {
  namespace fs = std::filesystem;
  // A site still on a database of version 1, given this release's scripts
  // and settings as shipped.
  const fs::path shipped(ORVO_SHIPPED_RESOURCES);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(folder_.Db() + suffix);
  CString error;
  ASSERT_EQ(
      CreateDatabaseFromSchema(CString::FromUtf8(folder_.Db()), {CString::FromUtf8(ORVO_SCHEMA_V1)}, 1, &error), 0)
      << error.ToUtf8();
  fs::create_directories(folder_.Root() / "DB" / "sql");
  for (const auto& script : fs::directory_iterator(shipped / "DB" / "sql")) {
    if (script.path().extension() == ".sql") {
      fs::copy_file(script.path(), folder_.Root() / "DB" / "sql" / script.path().filename());
    }
  }
  const std::string newVersion = CString(orvo::profile::ReadString((shipped / "config" / "SystemSetting.ini").wstring(),
                                                                   L"DB_VERSION", L"NewVersion"))
                                     .ToUtf8();
  folder_.WriteSettings(newVersion, "1", "127.0.0.1");
  RegisterDevice(kKey);
  folder_.Exec(std::string("INSERT INTO AccessRecord (DeviceMAC, Status, CreateTime) VALUES ('") + kKey +
               "', 0, '2023-12-31 23:00:00');");

  service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
  EXPECT_FALSE(service_->WaitForLine("Initializing succeeded.", 1500)) << "the background program waits";

  // The desktop program's start-up upgrades the database and releases the
  // background program.
  orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVO").wstring());
  CloseThreadDB();
  EXPECT_EQ(CSchemaUpgrade::UpgradeDatabase(), 0);
  CloseThreadDB();
  orvo::process::SetExecutablePathForTesting(L"");
  ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(3000))) << service_->Output();

  SimDevice device(Device("127.0.0.8"));
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(WaitForState(kKey, "1", 5000)) << service_->Output();
  ASSERT_EQ(0, device.SendActivity(104, 0, "", "36.5", 1700000000, 7));
  ASSERT_TRUE(device.WaitFor([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "7"; }, 5000))
      << service_->Output();
  EXPECT_EQ(folder_.Query("SELECT Temperature FROM TemperatureRecord"), "36.5");
  EXPECT_EQ(folder_.Query("SELECT count(*) FROM AccessRecord"), "1");
  EXPECT_EQ(folder_.Query("SELECT count(*) FROM sqlite_master WHERE name IN ('IDX_AccessRecord_Status_CreateTime', "
                          "'IDX_AccessRecord_PersonnelID_CreateTime', 'IDX_TemperatureRecord_Status_CreateTime')"),
            "3");
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, StopsCleanlyWhileWaitingForTheDatabase) {
  folder_.WriteSettings("2", "1", "127.0.0.1");
  service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
  ASSERT_TRUE(service_->WaitUntilStopSignalIsTaken(ServiceWaitMs(10000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, DatabaseErrorInAHandlerIsLoggedAndTheServiceGoesOn) {
  StartService();
  folder_.Exec("ALTER TABLE Devices RENAME TO DevicesGone;");
  SimDevice first(Device("127.0.0.5"));
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_TRUE(service_->WaitForLine("CControl::DispatchMsg: message 0x30000", 5000)) << service_->Output();
  SimDeviceConfig config = Device("127.0.0.6");
  config.mac = "0a:1b:2c:3d:4e:60";
  SimDevice second(config);
  ASSERT_EQ(second.Connect(), 0);
  EXPECT_TRUE(second.WaitForType("RequestStatus", 5000));
  EXPECT_EQ(service_->Terminate(), 0);
}

// The service's peak resident memory in KiB (0 when it cannot be read).
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The service's memory while devices flood it: its idle footprint (about
// 20 MB, more under a debug build) and at most 32 MiB beyond it, plus 45 KiB
// per connection (see bench/flood): well under 128 MiB here.
constexpr long kFloodRssBoundKb = 128 * 1024;

// A registered device floods the service with events as fast as it can
// while another sends one a second: the other is answered each time; of the
// flood, what the service cannot hold of the device's connection is dropped
// unanswered (for the device to send again) and everything else is stored
// once, in the order sent, and answered once, in that order; the service's
// memory stays bounded.
TEST_F(ServiceEndToEnd, AFloodingDeviceHasWhatItCannotHoldDroppedUnansweredWhileAnotherIsAnswered) {
  const std::string floodKey = "0A1B2C3D4E61";
  const std::string quietKey = "0A1B2C3D4E62";
  RegisterDevice(floodKey);
  RegisterDevice(quietKey);
  // Without echoing its lines: a flood logs a few lines per event.
  service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_, false);
  const auto device = [&](const std::string& ip, const std::string& mac) {
    SimDeviceConfig config = Device(ip);
    config.mac = mac;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    auto sim = std::make_unique<SimDevice>(config);
    for (int attempt = 0; attempt < 100 && sim->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return sim;
  };
  auto flood = device("127.0.0.8", "0a:1b:2c:3d:4e:61");
  auto quiet = device("127.0.0.9", "0a:1b:2c:3d:4e:62");
  ASSERT_TRUE(flood->IsConnected() && quiet->IsConnected());
  ASSERT_TRUE(WaitForState(floodKey, "1", 10000));
  ASSERT_TRUE(WaitForState(quietKey, "1", 10000));

  // The flooding device sends as fast as the service lets it, each event
  // numbered in its personnel ID.
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int seq = 1; flooding; ++seq) {
      if (flood->SendActivity(4, 1, std::to_string(seq), "", 1714557600, seq) != 0) break;
      sent = seq;
    }
  });
  const auto ackOf = [](int seq) {
    return [seq](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); };
  };
  long peakKb = 0;
  for (int k = 1; k <= 5; ++k) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    ASSERT_EQ(quiet->SendActivity(4, 1, "Q", "", 1714557600, k), 0);
    EXPECT_TRUE(quiet->WaitFor(ackOf(k), 1000)) << "event " << k << " of the quiet device, " << sent << " sent";
    peakKb = std::max(peakKb, PeakRssKb(service_->Pid()));
    std::this_thread::sleep_until(next);
  }
  flooding = false;
  sender.join();
  const int total = sent;
  ASSERT_GT(total, 0);
  // Another message right behind the flood: its answer follows the flood's
  // (sent again while it is not answered, as a device does).
  const std::string rows = "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + floodKey + "'";
  bool otherAnswered = false;
  for (int tries = 0; tries < 30 && !otherAnswered; ++tries) {
    ASSERT_EQ(flood->SendSyncActivity("none.json", std::string(32, '0'), 0), 0);
    otherAnswered = flood->WaitFor(ackOf(0), 2000);
  }
  EXPECT_TRUE(otherAnswered);

  // Every event of the flood stored is stored once, in the order sent, and
  // answered once, in that order, before the other message; those not
  // stored are not answered.
  const auto isAck = [](const SimMessage& m) { return m.type == "Ack"; };
  std::vector<int> order;
  for (const SimMessage& m : flood->Received()) {
    if (isAck(m)) order.push_back(std::atoi(m.Param("MsgSeq").c_str()));
  }
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.back(), 0) << "the other message was answered before the flood's events";
  order.resize(std::find(order.begin(), order.end(), 0) - order.begin());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "answers out of order";
  EXPECT_TRUE(std::adjacent_find(order.begin(), order.end()) == order.end()) << "an event answered twice";
  EXPECT_EQ(folder_.Query(rows), std::to_string(order.size()));
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM (SELECT CAST(PersonnelID AS INTEGER) AS seq, LAG(CAST(PersonnelID AS "
                          "INTEGER)) OVER (ORDER BY ID) AS before FROM AccessRecord WHERE DeviceMAC='" +
                          floodKey + "') WHERE seq <= before"),
            "0")
      << "stored out of order or twice";
  EXPECT_EQ(flood->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("Result") != "0"; }),
            flood->Count(ackOf(0)));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)peakKb;  // the sanitizers' own memory is no measure of the service's
#else
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, kFloodRssBoundKb) << total << " events sent";
#endif
  EXPECT_EQ(service_->Terminate(), 0);
}

// Multicast on a loopback interface: in a network namespace of the test's
// own (root), else on this machine's loopback where it carries multicast.
TEST_F(ServiceEndToEnd, AnnouncesItselfAtStartAndEvery31SecondsAndAnswersBootupsToTheirSender) {
  std::string noNamespace;
  if (!orvo::test::InPrivateNetwork()) {
    const orvo::test::PrivateNetworkRun run = orvo::test::RunTestInPrivateNetwork();
    if (run.ran) {
      EXPECT_EQ(run.exitCode, 0) << "the test failed in its own network namespace (its output is above)";
      return;
    }
    noNamespace = run.why;
  }
  // Inside the namespace multicast works by construction: a failure there
  // is the service's.
  const auto unavailable = [&](const std::string& what) {
    if (orvo::test::InPrivateNetwork()) {
      ADD_FAILURE() << what;
    } else {
      GTEST_SKIP() << "no network namespace of the test's own (" << noNamespace
                   << ") and no multicast on this machine's loopback: " << what;
    }
  };
  SimDevice listener(Device("127.0.0.7"));
  if (listener.ListenDiscovery() != 0) return unavailable(listener.LastError());
  const auto start = std::chrono::steady_clock::now();
  StartService();
  auto isAnnouncement = [](const std::string& force) {
    return [force](const SimMessage& m) {
      return m.datagram && m.type == "RequestConnection" && m.Param("Force") == force;
    };
  };
  if (!listener.WaitFor(isAnnouncement("1"), 5000)) {
    return unavailable("no multicast datagram arrived on the loopback interface\n" + service_->Output());
  }
  const auto received = listener.Received();
  const SimMessage* announcement = nullptr;
  for (const auto& m : received) {
    if (m.type == "RequestConnection") announcement = &m;
  }
  ASSERT_NE(announcement, nullptr);
  EXPECT_EQ(announcement->Param("IP"), "127.0.0.1");
  EXPECT_EQ(announcement->Param("Port"), std::to_string(tcpPort_));
  EXPECT_EQ(announcement->Param("HeartBeatPeriod"), "300");
  // The announcement makes the device connect; it is then asked for status.
  EXPECT_TRUE(listener.WaitForType("RequestStatus", 5000));

  // A Bootup naming another address is answered to its sender only.
  const int victim = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in victimAddress{};
  victimAddress.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.99", &victimAddress.sin_addr);
  ASSERT_EQ(::bind(victim, reinterpret_cast<sockaddr*>(&victimAddress), sizeof victimAddress), 0);
  socklen_t length = sizeof victimAddress;
  ::getsockname(victim, reinterpret_cast<sockaddr*>(&victimAddress), &length);
  SimDeviceConfig bootConfig = Device("127.0.0.8");
  bootConfig.mac = "0a:1b:2c:3d:4e:61";
  SimDevice booting(bootConfig);
  ASSERT_EQ(booting.ListenDiscovery(), 0);
  ASSERT_EQ(booting.SendBootup("127.0.0.99", ntohs(victimAddress.sin_port)), 0);
  EXPECT_TRUE(booting.WaitFor(isAnnouncement("0"), 5000)) << service_->Output();
  pollfd pfd{victim, POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 500), 0) << "the answer went to the address named in the Bootup";
  ::close(victim);

  // The periodic announcement: the 31st tick, about 30 s after start.
  ASSERT_TRUE(listener.WaitFor(isAnnouncement("0"), 40000)) << service_->Output();
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(elapsed.count(), 29);
  EXPECT_EQ(service_->Terminate(), 0);
}

TEST_F(ServiceEndToEnd, TheDatabaseItsJournalTheLogAndTheDataFilesAreTheUsersAlone) {
  // The database as an older release left it: readable to everyone.
  ::chmod((folder_.Root() / "DB").c_str(), 0755);
  ::chmod(folder_.Db().c_str(), 0644);
  StartService();
  ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000)));
  auto mode = [&](const std::string& path) {
    struct stat st {};
    return ::stat((folder_.Root() / path).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
  };
  for (const char* folder : {"DB", "log", "DownLoad"}) EXPECT_EQ(mode(folder), 0700u) << folder;
  for (const char* file : {"DB/ORVO.db", "DB/ORVO.db-wal", "DB/ORVO.db-shm", "log/ORVOServices.log"})
    EXPECT_EQ(mode(file), 0600u) << file;
  // And every file the program wrote for the devices.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Root() / "DownLoad")) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(mode(std::filesystem::relative(entry.path(), folder_.Root()).string()), 0600u) << entry.path();
  }
  EXPECT_GT(files, 0);
}

}  // namespace
