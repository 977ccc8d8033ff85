// What keeps ORVOServices' worker busy never keeps the desktop program, a
// new device or the devices' events waiting behind it, end to end: the
// service from a temporary program folder, simulated devices and the
// desktop program's link on loopback addresses. The tests count what the
// service did meanwhile (events stored, files made), never how long it took.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;
using orvo::sim::SimMessage;
using orvo::test::Presser;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;
using namespace std::chrono_literals;

namespace {

class WorkerEndToEnd : public orvo::test::DeviceSiteTest {
 protected:
  // The newest event stored: events stored between two looks are the
  // difference.
  long LastEvent() const { return std::atol(folder_.Query("SELECT IFNULL(MAX(ID),0) FROM AccessRecord").c_str()); }
  // Where device n's upload "records.json" lands.
  std::filesystem::path RecordFilePath(int n) const { return folder_.Root() / "Upload" / Key(n) / "records.json"; }
  // Device n's record file of events access events, encrypted as a device
  // uploads it, put where its upload lands: its MD5 text ("" when it
  // could not be made).
  std::string PutRecordFile(int n, long events) const {
    AesDataFileBuilder file(GetBuiltInAesKey().c_str());
    std::string json = R"({"count":)" + std::to_string(events) + R"(,"Records":[)";
    for (long e = 1; e <= events; ++e) {
      json += (e > 1 ? "," : "") + std::string(R"({"PerID":"P)") + std::to_string(e) +
              R"(","PicName":"snap.jpg","Relay":"1","SecurityRelay":"","Time":"1714557600","Response":0,)"
              R"("AccessMode":1,"Type":4})";
      if (json.size() > (1 << 20)) {
        if (!file.Append(json.data(), json.size())) return "";
        json.clear();
      }
    }
    json += "]}";
    if (!file.Append(json.data(), json.size()) || !file.Finish()) return "";
    const std::filesystem::path path = RecordFilePath(n);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (const std::string_view piece : file.Pieces()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return out.good() ? file.Md5Text() : "";
  }
  // Device n connected and online.
  std::unique_ptr<SimDevice> Online(int n) {
    auto device = std::make_unique<SimDevice>(Device(n));
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output().substr(0, 4096);
    return device;
  }
  // The device sends events as fast as the service takes them.
  static std::unique_ptr<Presser> Stream(SimDevice* device) {
    return std::make_unique<Presser>([device](const std::atomic<bool>& running) {
      for (int seq = 1; running && device->SendActivity(4, 1, "", "", 1714557600, seq) == 0; ++seq) {
        if (seq % 4096 == 0) device->ClearReceived();
      }
    });
  }
  static bool Acknowledged(SimDevice& device, int seq) { return DeviceSiteTest::Acknowledged(device, seq, 60000); }
};

// The desktop program's link: connected, its status request (sent to every
// new connection) read and dropped.
class Link {
 public:
  explicit Link(int port) : fd_(orvo::test::ConnectFrom("127.0.0.1", port)) {
    std::this_thread::sleep_for(300ms);
    Drain();
  }
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  // Asks for the devices found and not registered; true once the first
  // bytes of the answer came (within timeoutMs).
  bool Ask(int timeoutMs) {
    const std::string ask = orvo::test::LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
    if (::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) != 1) return false;
    Drain();
    return true;
  }

 private:
  void Drain() {
    char chunk[8192];
    while (::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }
  int fd_;
};

// One registered device sends events as fast as the service stores them:
// the run of events they make ends as soon as anything else waits. The
// desktop program's request is answered, and a device that connects has its
// first event answered, while only a bounded number of the stream's events
// is stored (a run that kept the worker would store tens of thousands).
TEST_F(WorkerEndToEnd, AStreamOfEventsYieldsToTheDesktopProgramAndANewDevice) {
  Register(0);
  Register(1);
  StartService();
  std::unique_ptr<SimDevice> streamer = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  const std::unique_ptr<Presser> stream = Stream(streamer.get());
  // The stream is under way.
  const long started = LastEvent();
  for (int waited = 0; LastEvent() < started + 20000 && waited < ServiceWaitMs(300000); waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(LastEvent(), started + 20000);

  // A run that kept the worker would store tens of thousands meanwhile.
  constexpr long kBound = 4000;
  for (int ask = 0; ask < 5; ++ask) {
    SCOPED_TRACE(ask);
    const long before = LastEvent();
    ASSERT_TRUE(link.Ask(ServiceWaitMs(60000)));
    EXPECT_LT(LastEvent() - before, kBound);
    std::this_thread::sleep_for(200ms);
  }

  // A new connection is asked for its status, and once it is a trusted
  // device its event is answered, each while a bounded part of the stream
  // is stored.
  SimDevice newcomer(Device(1));
  long before = LastEvent();
  ASSERT_EQ(newcomer.Connect(), 0) << newcomer.LastError();
  ASSERT_TRUE(newcomer.WaitForType("RequestStatus", ServiceWaitMs(60000)));
  EXPECT_LT(LastEvent() - before, kBound);
  ASSERT_TRUE(WaitForColumn(1, "State", "1", 60000));
  before = LastEvent();
  ASSERT_EQ(newcomer.SendActivity(4, 1, "", "", 1714557600, 7), 0);
  ASSERT_TRUE(Acknowledged(newcomer, 7));
  EXPECT_LT(LastEvent() - before, kBound);
}

// Registered devices keep their sockets full of events, more than the
// worker stores, so that their frames fill the intake of the trusted
// devices' lane, while a device's record file is imported (so no run of
// events goes on beyond its round); a light device sends one event at a
// time. Each of its events is stored after only a bounded number of the
// heavy devices' events: about a round of the worker, one frame of each
// connection, not behind the heavy connections' reads (left in its socket
// until the lane had room and its connection's turn to be read came, it
// waited behind hundreds to thousands).
TEST_F(WorkerEndToEnd, ALightDeviceIsServedInItsTurnWhileHeavyDevicesFillTheIntake) {
  // Frames enough to fill the lane many times over (16 of each connection
  // are read at most).
  constexpr int kHeavy = 200;
  constexpr int kWindow = 64;
  constexpr int kLight = 0;
  constexpr int kImporter = 1;
  for (int n = 0; n < kHeavy + 2; ++n) Register(n);
  StartService();
  std::unique_ptr<SimDevice> light = Online(kLight);
  std::unique_ptr<SimDevice> importer = Online(kImporter);
  ASSERT_FALSE(HasFailure());
  orvo::sim::SimFleetConfig config;
  config.first = 2;
  config.count = kHeavy;
  config.servicePort = tcpPort_;
  config.threads = 2;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  const std::string online = "SELECT COUNT(*) FROM Devices WHERE State=1";
  for (int waited = 0; folder_.Query(online) != std::to_string(kHeavy + 2) && waited < ServiceWaitMs(60000);
       waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(folder_.Query(online), std::to_string(kHeavy + 2));
  fleet.StartFlood(kWindow);
  const long started = LastEvent();
  for (int waited = 0; LastEvent() < started + 20000 && waited < ServiceWaitMs(300000); waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(LastEvent(), started + 20000);
  const std::string md5 = PutRecordFile(kImporter, 300000);
  ASSERT_FALSE(md5.empty());
  ASSERT_EQ(importer->SendSyncActivity("records.json", md5, 42), 0);
  const std::string imported = "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + Key(kImporter) + "'";
  for (int waited = 0; folder_.Query(imported) == "0" && waited < ServiceWaitMs(60000); waited += 20) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(folder_.Query(imported), "0");

  const std::string lightEvent =
      "SELECT IFNULL(MAX(ID),0) FROM AccessRecord WHERE DeviceMAC='" + Key(kLight) + "'";
  // The heavy devices' events stored between two rows.
  const auto heavyBetween = [&](long after, long before) {
    return std::atol(folder_
                         .Query("SELECT COUNT(*) FROM AccessRecord WHERE ID > " + std::to_string(after) +
                                " AND ID < " + std::to_string(before) + " AND DeviceMAC NOT IN ('" + Key(kLight) +
                                "', '" + Key(kImporter) + "')")
                         .c_str());
  };
  std::vector<long> ahead;  // the heavy devices' events stored before each light event
  for (int seq = 1; seq <= 20; ++seq) {
    const long before = LastEvent();
    ASSERT_EQ(light->SendActivity(4, 1, "", "", 1714557600, seq), 0);
    ASSERT_TRUE(Acknowledged(*light, seq));
    ahead.push_back(heavyBetween(before, std::atol(folder_.Query(lightEvent).c_str())));
    std::this_thread::sleep_for(50ms);
  }
  // The import went on throughout (its answer comes once it is over).
  EXPECT_EQ(importer->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "42"; }), 0);
  fleet.StopEvents();
  std::sort(ahead.begin(), ahead.end());
  std::string figures;
  for (long n : ahead) figures += std::to_string(n) + " ";
  // A round holds a frame of each connection; the light device's frame may
  // come just after one was taken.
  EXPECT_LT(ahead.back(), 2 * kHeavy + kHeavy / 2) << "heavy events stored before each light event: " << figures;
}

// Registered devices that ask for their user file again and again (a host
// standing in for them could) have the files made beside the worker: a
// connected device's events are answered while only a few of the files are
// made, not behind a round of them.
TEST_F(WorkerEndToEnd, UserFilesAreMadeBesideTheWorkerWhileEventsAreAnswered) {
  constexpr int kAskers = 24;
  for (int n = 0; n <= kAskers; ++n) Register(n);
  // Persons enough that each user file takes the service a while.
  folder_.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, MetaTime, WebRelay, Floor) "
      "SELECT i, 'P' || i, 'Person ' || i, '9' || i, i, 'face' || i || '.jpg', "
      "'0123456789abcdef0123456789abcdef', 1700000000, 1, 2 FROM n;"
      "INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, 1 FROM User;"
      "INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
      "SELECT ID, 1, '1', '0' FROM Devices;");
  StartService();
  std::vector<std::unique_ptr<SimDevice>> askers;
  for (int n = 1; n <= kAskers; ++n) {
    SimDeviceConfig config = Device(n);
    config.fetchKeySend = false;
    askers.push_back(std::make_unique<SimDevice>(config));
    ASSERT_EQ(askers.back()->Connect(), 0) << askers.back()->LastError();
    ASSERT_TRUE(WaitForColumn(n, "State", "1"));
  }
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  const auto made = [&] {
    int files = 0;
    for (auto& asker : askers) files += asker->Count([](const SimMessage& m) { return m.type == "KeySend"; });
    return files;
  };
  std::vector<std::unique_ptr<Presser>> pressers;
  for (auto& asker : askers) {
    pressers.push_back(std::make_unique<Presser>([d = asker.get()](const std::atomic<bool>& running) {
      while (running && d->SendRequestACID("ALL", 1) == 0) {
      }
    }));
  }
  for (int waited = 0; made() < 2 * kAskers && waited < ServiceWaitMs(60000); waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(made(), 2 * kAskers);

  int most = 0;  // files made while one event waited for its answer, at most
  for (int seq = 1; seq <= 10; ++seq) {
    const int before = made();
    ASSERT_EQ(device->SendActivity(4, 1, "", "", 1714557600, seq), 0);
    ASSERT_TRUE(Acknowledged(*device, seq));
    most = std::max(most, made() - before);
    std::this_thread::sleep_for(100ms);
  }
  // A send blocked until the service reads on ends with its connection.
  for (auto& asker : askers) asker->Disconnect();
  pressers.clear();
  // Behind a round of them it would wait for one of each asker at least.
  EXPECT_LT(most, kAskers);
}

// A device's uploaded file of 100,000 events is imported while the desktop
// program asks for the devices found: each request is answered while a
// bounded part of the file is stored (the import of a whole file at once
// would keep it waiting until every event is in), all events end stored
// once and the device gets its answer afterwards.
TEST_F(WorkerEndToEnd, ARecordFileIsImportedInSlicesWhileTheDesktopProgramIsAnswered) {
  constexpr long kEvents = 100000;
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  const std::string md5 = PutRecordFile(0, kEvents);
  ASSERT_FALSE(md5.empty());
  const std::filesystem::path path = RecordFilePath(0);

  const long before = LastEvent();
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 42), 0);
  const auto answered = [&] {
    return device->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "42"; }) > 0;
  };
  long most = 0;  // events stored while one request waited for its answer, at most
  int asks = 0;
  for (int waited = 0; !answered() && waited < ServiceWaitMs(120000); waited += 20, ++asks) {
    const long at = LastEvent();
    ASSERT_TRUE(link.Ask(ServiceWaitMs(120000)));
    most = std::max(most, LastEvent() - at);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(answered());
  EXPECT_GT(asks, 1);
  EXPECT_LT(most, kEvents / 4);
  EXPECT_TRUE(device->WaitFor(
      [](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "42" && m.Param("Result") == "0"; },
      0));
  EXPECT_EQ(LastEvent() - before, kEvents);
  EXPECT_EQ(folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord"), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The service stops while a device's record file is half stored: what the
// import stored is taken out again and the file kept, the device gets no
// answer, and once it names the file again (after the restart) every event
// is stored once.
TEST_F(WorkerEndToEnd, AnImportTheStopCutsShortKeepsNothingAndTheFileNamedAgainIsStoredOnce) {
  constexpr long kEvents = 100000;
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = PutRecordFile(0, kEvents);
  ASSERT_FALSE(md5.empty());
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 42), 0);
  for (int waited = 0; LastEvent() == 0 && waited < ServiceWaitMs(60000); waited += 2) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(LastEvent(), 0);
  ASSERT_EQ(service_->Terminate(), 0) << service_->Output();
  ASSERT_EQ(device->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "42"; }), 0)
      << "the import ended before the stop";
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), "0");
  EXPECT_TRUE(std::filesystem::exists(RecordFilePath(0)));
  device.reset();

  StartService();
  device = Online(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 43), 0);
  EXPECT_TRUE(device->WaitFor(
      [](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "43" && m.Param("Result") == "0"; },
      ServiceWaitMs(120000)));
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), std::to_string(kEvents));
  EXPECT_EQ(folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord"), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

}  // namespace
