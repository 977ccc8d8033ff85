// What keeps ORVOServices' worker busy never keeps the desktop program, a
// new device or the devices' events waiting behind it, end to end: the
// service from a temporary program folder, simulated devices and the
// desktop program's link on loopback addresses. The tests count what the
// service did meanwhile (events stored, files made), never how long it took.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;
using orvo::sim::SimMessage;
using orvo::test::Link;
using orvo::test::Presser;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;
using namespace std::chrono_literals;

namespace {

// The CPU ticks of each thread of the process that runs at nice 10 (the
// threads beside the worker, and those they start), by thread id.
std::map<int, long> NiceTenTicks(pid_t pid) {
  std::map<int, long> ticks;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t name = line.rfind(')');
    if (name == std::string::npos) continue;
    // From the state (field 3) on: utime and stime are fields 14 and 15,
    // nice field 19.
    std::istringstream fields(line.substr(name + 2));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    if (field.size() < 17 || field[16] != "10") continue;
    ticks[std::stoi(task.path().filename().string())] = std::stol(field[11]) + std::stol(field[12]);
  }
  return ticks;
}

// Counts the files of one name put in place in a folder (written, or
// renamed there), as the kernel tells of them.
class FileWrites {
 public:
  FileWrites(const std::filesystem::path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FileWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return fd_ >= 0; }
  // The writes told since the last call, added up.
  int Count() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

class WorkerEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // The device sends events as fast as the service takes them.
  static std::unique_ptr<Presser> Stream(SimDevice* device) {
    return std::make_unique<Presser>([device](const std::atomic<bool>& running) {
      for (int seq = 1; running && device->SendActivity(4, 1, "", "", 1714557600, seq) == 0; ++seq) {
        if (seq % 4096 == 0) device->ClearReceived();
      }
    });
  }
  static bool Acknowledged(SimDevice& device, int seq) { return DeviceSiteTest::Acknowledged(device, seq, 60000); }
  // That many persons, each allowed at every registered device (its user
  // file holds them all).
  void AddPersons(int count) const {
    folder_.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
        ") "
        "INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, MetaTime, WebRelay, "
        "Floor) "
        "SELECT i, 'P' || i, 'Person ' || i, '9' || i, i, 'face' || i || '.jpg', "
        "'0123456789abcdef0123456789abcdef', 1700000000, 1, 2 FROM n;"
        "INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, 1 FROM User;"
        "INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
        "SELECT ID, 1, '1', '0' FROM Devices;");
  }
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
  AddPersons(4000);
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

// A host at a registered device's address connects again and again, each
// time reporting the device's status and asking twice for its whole user
// file, and closes. Each new connection takes the device's trust from the
// one before, and the requests of a connection that is gone are dropped:
// the user file is made far fewer times than connections came, the work
// beside the worker ends soon after the host stops (the CPU time of its
// threads stops growing), and the device, back on a connection of its own,
// is answered with its file.
TEST_F(WorkerEndToEnd, TheRequestsOfAConnectionThatIsGoneAreDropped) {
  Register(0);
  AddPersons(20000);
  const std::filesystem::path userFiles = folder_.Root() / "DownLoad" / "ACInfo" / Key(0);
  std::filesystem::create_directories(userFiles);
  FileWrites made(userFiles, "ACInfo-AES.json");
  ASSERT_TRUE(made.Open());
  StartService();

  SimDeviceConfig config = Device(0);
  config.answerStatus = false;
  config.fetchKeySend = false;
  // Two hosts' connections in turn: each stays open until the next one,
  // from the same address, has reported the device's status and taken its
  // trust (the service then closes it), and is ended by its host after
  // that.
  SimDevice hosts[2] = {SimDevice(config), SimDevice(config)};
  int connections = 0;  // those that were asked for their status and sent all three
  // For 4 s, and on until a user file was made for one of them (a slow
  // machine takes a while for the first).
  int madeMeanwhile = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto end = start + 4s; std::chrono::steady_clock::now() < end || madeMeanwhile == 0;
       madeMeanwhile = made.Count()) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ServiceWaitMs(120000)))
        << "no user file was made";
    SimDevice& host = hosts[connections % 2];
    host.Disconnect();
    host.ClearReceived();
    ASSERT_EQ(host.Connect(), 0) << host.LastError();
    if (host.WaitForType("RequestStatus", ServiceWaitMs(5000)) && host.SendReportStatus() == 0 &&
        host.SendRequestACID("ALL", 1) == 0 && host.SendRequestACID("ALL", 1) == 0) {
      ++connections;
    }
  }
  for (SimDevice& host : hosts) host.Disconnect();
  madeMeanwhile = made.Count();

  // Idle: the threads at nice 10 are the same for two seconds and took
  // (almost) no CPU time meanwhile. Files still being made for the
  // connections that are gone would keep them busy for minutes.
  const pid_t pid = service_->Pid();
  bool idle = false;
  int looks = 0;
  for (std::map<int, long> before = NiceTenTicks(pid); !idle && looks * 2000 < ServiceWaitMs(30000); ++looks) {
    std::this_thread::sleep_for(2s);
    const std::map<int, long> after = NiceTenTicks(pid);
    long grew = 0;
    idle = after.size() == before.size();
    for (const auto& [thread, ticks] : after) {
      const auto found = before.find(thread);
      if (found == before.end()) {
        idle = false;
      } else {
        grew += ticks - found->second;
      }
    }
    idle = idle && grew <= 5;
    before = after;
  }
  const int madeInAll = made.Count();
  EXPECT_TRUE(idle) << connections << " connections, " << madeMeanwhile << " user files made while they came, "
                    << madeInAll << " by the end of the wait";
  EXPECT_GT(madeMeanwhile, 0);
  EXPECT_LT(madeInAll, connections / 4) << madeMeanwhile << " while they came";

  // The device itself is answered with its file.
  SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_EQ(device.SendReportStatus(), 0);
  ASSERT_EQ(device.SendRequestACID("ALL", 1), 0);
  EXPECT_TRUE(device.WaitForType("KeySend", ServiceWaitMs(60000)));
  EXPECT_GT(made.Count(), madeInAll);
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
  std::unique_ptr<SimDevice> device = ServedDevice(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
  ASSERT_FALSE(HasFailure());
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
