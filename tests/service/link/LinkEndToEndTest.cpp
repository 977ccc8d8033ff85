// Door commands, emergencies, input status, the online-device list and
// anti-passback answers, end to end: ORVOServices from a temporary program
// folder, simulated devices on 127.0.0.2 and up, and the desktop program's
// link client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ipc/IPCControl.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/Md5.h"
#include "platform/text/Unicode.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/TempDir.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::LinkFrame;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;

namespace {

constexpr int kRemoteControl = 0x0A;
constexpr int kKeepOpen = 0x90;
constexpr int kCloseDoor = 0x91;
constexpr int kLockDown = 0x93;
constexpr int kAntiPassbackAnswer = 0x95;
constexpr int kDoorCommandAck = 0x165;
constexpr int kEmergencyAck = 0x18D;
constexpr int kInputStatus = 0x19A;
constexpr int kAntiPassbackRequest = 0x199;

std::string Narrow(const std::wstring& text) { return orvo::text::WideToUtf8(text); }

// What the desktop program's observers receive.
class Observer : public CIPCControlBaseNotify {
 public:
  struct Ack {
    int deviceId;
    std::vector<int> relays;    // A-D
    std::vector<int> security;  // SA, SB
    std::string eventName;
  };
  int OnRemoteControlAck(const RemoteControlAck* ack) override {
    Ack copy{ack->DeviceID,
             {ack->RelayResult, ack->RelayResult + 4},
             {ack->SecurityRelayResult, ack->SecurityRelayResult + 2},
             Narrow(GetRecordText(ack->EventName))};
    Add([&] { acks.push_back(copy); });
    return 0;
  }
  int OnDoorModeChanged(const char* text) override {
    Add([&] { doorModes.emplace_back(text); });
    return 0;
  }
  int OnInputStatusChanged(int deviceId) override {
    Add([&] { inputs.push_back(deviceId); });
    return 0;
  }
  int OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) override {
    std::vector<std::string> macs;
    for (int i = 0; i < count; ++i) macs.push_back(Narrow(GetRecordText(devices[i].MAC)));
    Add([&] { unmatched.push_back(macs); });
    return 0;
  }
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }
  template <class T>
  T Copy(const T& field) {
    std::lock_guard<std::mutex> guard(mutex);
    return field;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Ack> acks;
  std::vector<std::string> doorModes;
  std::vector<int> inputs;
  std::vector<std::vector<std::string>> unmatched;

 private:
  void Add(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      change();
    }
    changed.notify_all();
  }
};

RemoteControlRequest DoorCommand(const std::wstring& eventName, std::vector<RemoteControlDoor> doors) {
  RemoteControlRequest request{};
  request.Count = static_cast<uint32_t>(doors.size());
  SetRecordText(request.EventName, eventName);
  std::copy(doors.begin(), doors.end(), request.Door);
  return request;
}

std::vector<std::string> Items(const SimMessage& m) {
  std::vector<std::string> items;
  for (auto [it, end] = m.params.equal_range("Item"); it != end; ++it) items.push_back(it->second);
  return items;
}

auto Id(int id) {
  return [id](const SimMessage& m) { return m.id == id; };
}

// How a client of another user ended (the exit code of its process).
enum OtherClientEnd { kClosedByService = 0, kCannotDropUser = 2, kCannotConnect = 3, kGotData = 4, kStillOpen = 5 };

// Runs a client as the user nobody (65534) in a child process: it connects
// to 127.0.0.1:port and sends the frame; then it waits at most 5 s for the
// service to close the connection, or closes it at once itself. Its port
// (0 when it could not connect) and its end.
std::pair<int, int> RunOtherUsersClient(int port, const std::string& frame, bool waitForClose) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {0, -1};
  const sockaddr_in service{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  const pid_t child = ::fork();
  if (child == 0) {
    // System calls only between the fork and the end.
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCannotDropUser);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0) {
      ::_exit(kCannotConnect);
    }
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    const uint16_t ownPort = ntohs(own.sin_port);
    [[maybe_unused]] ssize_t n = ::write(report[1], &ownPort, sizeof ownPort);
    n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (!waitForClose) {
      ::close(fd);
      ::_exit(kClosedByService);
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 5000) != 1) ::_exit(kStillOpen);
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? kGotData : kClosedByService);
  }
  ::close(report[1]);
  uint16_t ownPort = 0;
  if (child < 0 || ::read(report[0], &ownPort, sizeof ownPort) != sizeof ownPort) ownPort = 0;
  ::close(report[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return {ownPort, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class LinkEndToEnd : public ::testing::Test {
 protected:
  // More command-line arguments of the service.
  virtual std::vector<std::string> ServiceOptions() const { return {}; }
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_, true, 0, ServiceOptions());
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();
    client_.AddNotify(&observer_);
    client_.SetTargetPort(tcpPort_);
    client_.SetRetryIntervalMs(100);
    client_.Start();
    for (int i = 0; i < 100 && !client_.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(client_.IsConnected());
  }
  void TearDown() override {
    client_.Stop();
    client_.RemoveNotify(&observer_);
  }

  // A Devices row with its relay rows; returns its ID.
  int Register(const std::string& key, const std::vector<std::string>& relayTypes) {
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key +
                 "', 0, '', '', '');");
    const std::string id = folder_.Query("SELECT ID FROM Devices WHERE Mac='" + key + "'");
    for (const auto& type : relayTypes) {
      folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + ", '" + type +
                   "', 'Door');");
    }
    return std::stoi(id);
  }
  // A device on the n-th simulated address, connected and reported.
  std::unique_ptr<SimDevice> Connect(int n) {
    SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(n);
    config.mac = orvo::sim::SimMac(n);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    config.tftpPort = folder_.TftpPort();
    auto device = std::make_unique<SimDevice>(config);
    EXPECT_EQ(device->Connect(), 0) << device->LastError();
    EXPECT_TRUE(device->WaitForType("RequestStatus", 5000));
    return device;
  }
  // A registered device connected and online.
  std::unique_ptr<SimDevice> Online(int n, int* id, const std::vector<std::string>& relays) {
    *id = Register(Key(n), relays);
    auto device = Connect(n);
    EXPECT_TRUE(WaitForSql("SELECT State FROM Devices WHERE Mac='" + Key(n) + "'", "1")) << service_->Output();
    return device;
  }
  static std::string Key(int n) {
    SimDeviceConfig config;
    config.mac = orvo::sim::SimMac(n);
    return SimDevice(config).Key();
  }

  bool WaitForSql(const std::string& sql, const std::string& value, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
      if (folder_.Query(sql) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  size_t AckCount() { return observer_.Copy(observer_.acks).size(); }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  Observer observer_;
  CIPCControl client_;
};

// The same, with the lines of every device frame written (the service
// writes those of one frame per source address and minute): for the tests
// that read what the handling of a later frame of a device says.
class LinkEndToEndEveryFrameLogged : public LinkEndToEnd {
 protected:
  std::vector<std::string> ServiceOptions() const override { return {"--log-period-ms", "0"}; }
};

// A door command goes to the connection trusted with the device's MAC
// alone: a host that spoke for the device while it was away, and whose
// trust then ended (it reported a model that is not supported), gets none,
// though its connection is open and named the MAC; the device, back, gets
// the next.
TEST_F(LinkEndToEnd, ADoorCommandGoesOnlyToTheConnectionTrustedWithTheDevicesMac) {
  const int id = Register(Key(0), {"RelayTypeA"});
  SimDeviceConfig config;
  config.bindIp = orvo::sim::SimAddress(9);
  config.mac = orvo::sim::SimMac(0);
  config.servicePort = tcpPort_;
  config.multicastPort = multicastPort_;
  config.uploadServer = "tftp://127.0.0.1/Upload";
  SimDevice host(config);
  ASSERT_EQ(host.Connect(), 0) << host.LastError();
  ASSERT_TRUE(WaitForSql("SELECT State FROM Devices WHERE ID=" + std::to_string(id), "1")) << service_->Output();
  SimDeviceConfig unsupported = config;
  unsupported.modelName = "XYZ-9";
  unsupported.firmware = "99.1.0";
  const std::string report = orvo::sim::StatusFrame(unsupported);
  ASSERT_EQ(host.SendRaw(report.data(), report.size()), 0);
  ASSERT_TRUE(WaitForSql("SELECT State FROM Devices WHERE ID=" + std::to_string(id), "0")) << service_->Output();

  const RemoteControlRequest first = DoorCommand(L"EVT-H", {{id, 0b0001, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&first), 0);
  EXPECT_FALSE(host.WaitFor(Id(kRemoteControl), 1000));
  EXPECT_TRUE(service_->WaitForLine("device(" + Key(0) + ") not connected", ServiceWaitMs(5000))) << service_->Output();
  EXPECT_FALSE(host.ServiceClosed());

  auto device = Connect(0);
  ASSERT_TRUE(WaitForSql("SELECT State FROM Devices WHERE ID=" + std::to_string(id), "1")) << service_->Output();
  const RemoteControlRequest second = DoorCommand(L"EVT-D", {{id, 0b0001, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&second), 0);
  EXPECT_TRUE(device->WaitFor(Id(kRemoteControl), 5000)) << service_->Output();
  EXPECT_EQ(host.Count(Id(kRemoteControl)), 0);
}

TEST_F(LinkEndToEnd, OpenDoorPulsesRelayAndSecurityRelayAndReportsTheAnswers) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA", "RelayTypeB", "RelayTypeC", "RelayTypeSA"});
  const RemoteControlRequest request = DoorCommand(L"EVT-1", {{id, 0b0101, 0b01}});
  ASSERT_GT(client_.RequestRemoteControl(&request), 0);
  ASSERT_TRUE(device->WaitFor([](const SimMessage& m) { return m.id == kRemoteControl && m.type == "OpenDoorSecurityRelay"; },
                              5000))
      << service_->Output();
  std::vector<SimMessage> commands;
  for (const auto& m : device->Received()) {
    if (m.id == kRemoteControl) commands.push_back(m);
  }
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].type, "OpenDoor");
  EXPECT_EQ(Items(commands[0]), (std::vector<std::string>{"orvo", "02", "R_EVT-1"}));
  EXPECT_EQ(Items(commands[1]), (std::vector<std::string>{"orvo", "0", "S_EVT-1"}));

  auto answer = [&](const std::string& tag, const std::string& info) {
    device->SendMessage(kDoorCommandAck, "QZCSAck",
                        {{"MsgID", "10"}, {"Type", "OpenDoor"}, {"TraceID", tag}, {"Result", "0"}, {"Info", info}});
  };
  // Info "0" while the other command is still pending reports nothing; an
  // unknown tag changes nothing; the last "0" reports every relay failed.
  answer("R_EVT-1", "0");
  answer("R_NOT-SENT", "1");
  answer("S_EVT-1", "0");
  ASSERT_TRUE(observer_.WaitUntil([&] { return !observer_.acks.empty(); }, 5000)) << service_->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto acks = observer_.Copy(observer_.acks);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].deviceId, id);
  EXPECT_EQ(acks[0].eventName, "EVT-1");
  EXPECT_EQ(acks[0].relays, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(acks[0].security, (std::vector<int>{0, 0}));

  // Info "1" reports every relay done even with the other tag pending; the
  // same tag a second time changes nothing.
  const RemoteControlRequest again = DoorCommand(L"EVT-2", {{id, 0, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&again), 0);
  ASSERT_TRUE(device->WaitFor([](const SimMessage& m) { return Items(m).size() == 3 && Items(m)[2] == "S_EVT-2"; },
                              5000));
  const auto all = device->Received();
  const auto relayCommand = std::find_if(all.begin(), all.end(), [](const SimMessage& m) {
    return Items(m).size() == 3 && Items(m)[2] == "R_EVT-2";
  });
  ASSERT_NE(relayCommand, all.end());
  EXPECT_EQ(Items(*relayCommand)[1], "012") << "both flags 0: every relay row of the device";
  answer("R_EVT-2", "1");
  answer("R_EVT-2", "1");
  ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.acks.size() >= 2; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  acks = observer_.Copy(observer_.acks);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].eventName, "EVT-2");
  EXPECT_EQ(acks[1].relays, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(acks[1].security, (std::vector<int>{1, 1}));
}

TEST_F(LinkEndToEnd, AnotherUsersLocalConnectionIsClosedAndNothingItSentReachesADevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another user can only be started by root";
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  const RemoteControlRequest intruder = DoorCommand(L"INTRUDER", {{id, 1, 0}});
  const std::string frame =
      LinkFrame(MSG_C2S_REQUEST_REMOTE_CONTROL, &intruder, RemoteControlRequestSize(intruder.Count));
  const struct {
    const char* name;
    bool waitForClose;
  } clients[] = {{"keeps its connection", true}, {"closes it right after sending", false}};
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    const auto [port, end] = RunOtherUsersClient(tcpPort_, frame, client.waitForClose);
    ASSERT_NE(port, 0) << "ended with " << end;
    EXPECT_EQ(end, kClosedByService);
    // The first refusal of a user is logged; a second one within the
    // minute is only counted, unless its socket was already gone (another
    // kind of refusal).
    const std::string refused = "local connection from port " + std::to_string(port) + " refused";
    if (client.waitForClose) {
      EXPECT_TRUE(service_->WaitForLine(refused, 5000)) << service_->Output();
      EXPECT_EQ(service_->CountLines(refused), 1);
    } else {
      EXPECT_LE(service_->CountLines(refused), 1);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(device->Count(Id(kRemoteControl)), 0) << "a command of another user reached the device";
  EXPECT_EQ(service_->CountLines("MSG_C2S_REQUEST_REMOTE_CONTROL"), 0) << service_->Output();

  // The desktop program's own link works on.
  ASSERT_TRUE(client_.IsConnected());
  const RemoteControlRequest own = DoorCommand(L"OWN", {{id, 1, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&own), 0);
  ASSERT_TRUE(device->WaitFor(Id(kRemoteControl), 5000)) << service_->Output();
  for (const auto& m : device->Received()) {
    if (m.id == kRemoteControl) {
      EXPECT_EQ(Items(m), (std::vector<std::string>{"orvo", "0", "R_OWN"}));
    }
  }
}

// Runs a connect-and-reset loop as the user nobody (65534) in a child
// process: connections to 127.0.0.1:port, each reset (closed with a zero
// linger) at once, until the parent closes its end of stop (at most limit
// connections). The child's pid.
pid_t StartOtherUsersResetLoop(int port, int limit, int stop) {
  const sockaddr_in service{AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kCannotDropUser);
    const linger reset{1, 0};
    // A connect that the service's backlog holds up gives up soon, so the
    // loop sees the stop.
    const timeval patience{0, 200 * 1000};
    for (int i = 0; i < limit; ++i) {
      pollfd stopped{stop, POLLIN, 0};
      if (::poll(&stopped, 1, 0) == 1) break;
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) ::_exit(kCannotConnect);
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      // A connection that has sent nothing never reaches the service (the
      // link's listener takes one once something came on it): every other
      // one sends a byte first, which the service sees and refuses.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0 && i % 2 == 0) {
        ::send(fd, "x", 1, MSG_NOSIGNAL);
      }
      ::close(fd);
    }
    ::_exit(0);
  }
  return child;
}

// While another user's process connects to the link's port and resets each
// connection as fast as it can, the device's events are all stored and
// acknowledged, the desktop program's own link works on, and the log holds
// one line per kind of refusal and minute. How soon the events are answered
// during such a flood depends on how busy the machine is: that is the
// benchmark's goal (bench_workload flood-127), not this test's.
TEST_F(LinkEndToEnd, AnotherUsersConnectAndResetLoopLeavesTheDevicesServedAndTheLogShort) {
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another user can only be started by root";
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  int stop[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const auto loopBegan = std::chrono::steady_clock::now();
  const pid_t loop = StartOtherUsersResetLoop(tcpPort_, 200000, stop[0]);
  ::close(stop[0]);
  ASSERT_GT(loop, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The device's events are stored and acknowledged while the loop runs.
  constexpr int kEvents = 20;
  int acknowledged = 0;
  for (int seq = 1; seq <= kEvents; ++seq) {
    ASSERT_EQ(device->SendActivity(4, 1, "P" + std::to_string(seq), "", 1714557600, seq), 0);
    if (device->WaitFor([seq](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
                        ServiceWaitMs(60000))) {
      ++acknowledged;
    }
  }
  ::close(stop[1]);
  int status = 0;
  ::waitpid(loop, &status, 0);
  const auto loopRan = std::chrono::steady_clock::now() - loopBegan;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the loop ended with " << status;
  EXPECT_EQ(acknowledged, kEvents) << service_->Output();
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), std::to_string(kEvents));
  // A line per kind of refusal and minute at most (the user's, a connection
  // reset before it was taken, a socket no longer held, an owner not found);
  // the rest are counted.
  const int minutes = 1 + static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(loopRan).count());
  const char* const kinds[] = {"it belongs to user", "it was reset by its other end",
                               "its socket is no longer held by a program", "the owner of its socket cannot be found"};
  int lines = 0;
  for (const char* kind : kinds) {
    const int ofKind = service_->CountLines(std::string("refused: ") + kind);
    EXPECT_LE(ofKind, minutes) << kind << "\n" << service_->Output();
    lines += ofKind;
  }
  EXPECT_GE(lines, 1) << service_->Output();
  EXPECT_EQ(service_->CountLines("local connection from port"), lines) << service_->Output();
  // The desktop program's own link works on.
  ASSERT_TRUE(client_.IsConnected());
  const RemoteControlRequest own = DoorCommand(L"OWN", {{id, 1, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&own), 0);
  EXPECT_TRUE(device->WaitFor(Id(kRemoteControl), ServiceWaitMs(60000))) << service_->Output();
}

TEST_F(LinkEndToEndEveryFrameLogged, ADeviceThatNeverAnswersLeavesNothingPending) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  const int unconnected = Register("AA0000000001", {"RelayTypeA"});
  const RemoteControlRequest request = DoorCommand(L"LATE", {{unconnected, 1, 0}, {id, 1, 0}});
  ASSERT_GT(client_.RequestRemoteControl(&request), 0);
  EXPECT_TRUE(service_->WaitForLine("device(AA0000000001) not connected.", 5000)) << service_->Output();
  ASSERT_TRUE(device->WaitFor(Id(kRemoteControl), 5000));
  // The desktop program gives up after 10 s; so does the pending tag: an
  // answer after that reports nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(11500));
  device->SendMessage(kDoorCommandAck, "QZCSAck", {{"TraceID", "R_LATE"}, {"Info", "1"}});
  ASSERT_TRUE(service_->WaitForLine("no pending command [R_LATE]", 5000)) << service_->Output();
  EXPECT_EQ(AckCount(), 0u);
}

TEST_F(LinkEndToEnd, CloseDoorReportsEachRelayOfTheEmergencyAcknowledgement) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA", "RelayTypeB", "RelayTypeC"});
  const RemoteControlRequest request = DoorCommand(L"CLOSE-1", {{id, 0b0101, 0}});
  ASSERT_GT(client_.RequestEmergencyCloseDoor(&request), 0);
  ASSERT_TRUE(device->WaitFor(Id(kCloseDoor), 5000)) << service_->Output();
  SimMessage close;
  for (const auto& m : device->Received()) {
    if (m.id == kCloseDoor) close = m;
  }
  EXPECT_EQ(close.type, "RequestEmergencyCloseDoor");
  EXPECT_EQ(close.Param("Relay"), "13");
  EXPECT_EQ(close.Param("MsgUUID"), "CLOSE-1");
  EXPECT_EQ(close.Param("Initiator"), "orvo");
  device->SendMessage(kEmergencyAck, "EmergencyAck",
                      {{"MsgUUID", "CLOSE-1"}, {"Relay", "0101"}, {"SecurityRelay", "10"}});
  ASSERT_TRUE(observer_.WaitUntil([&] { return !observer_.acks.empty(); }, 5000)) << service_->Output();
  const auto ack = observer_.Copy(observer_.acks).front();
  EXPECT_EQ(ack.deviceId, id);
  EXPECT_EQ(ack.eventName, "CLOSE-1");
  EXPECT_EQ(ack.relays, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(ack.security, (std::vector<int>{1, 0}));
}

TEST_F(LinkEndToEnd, AlwaysOpenLockDownAndResetReachEveryOnlineDevice) {
  int first = 0;
  int second = 0;
  auto a = Online(0, &first, {"RelayTypeA", "RelayTypeSA"});
  auto b = Online(1, &second, {"RelayTypeB"});
  Register("AA0000000002", {"RelayTypeA"});  // registered, offline

  ASSERT_GT(client_.RequestAlwaysOpen(L"OPEN-ALL"), 0);
  ASSERT_GT(client_.RequestLockDown(L"LOCK-ALL"), 0);
  ASSERT_GT(client_.RequestReset(), 0);
  std::vector<std::string> resetIds;
  for (SimDevice* device : {a.get(), b.get()}) {
    ASSERT_TRUE(device->WaitFor(Id(kCloseDoor), 5000)) << service_->Output();
    SimMessage open;
    SimMessage lock;
    SimMessage reset;
    for (const auto& m : device->Received()) {
      if (m.id == kKeepOpen) open = m;
      if (m.id == kLockDown) lock = m;
      if (m.id == kCloseDoor) reset = m;
    }
    EXPECT_EQ(open.Param("MsgUUID"), "OPEN-ALL");
    EXPECT_EQ(lock.type, "RequestKeepLockDoor");
    EXPECT_EQ(lock.Param("SeqID"), "LOCK-ALL");
    const std::string uuid = reset.Param("MsgUUID");
    ASSERT_EQ(uuid.size(), 64u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
    EXPECT_EQ(uuid.substr(32), std::string(32, '0'));
    resetIds.push_back(uuid);
  }
  EXPECT_EQ(a->Received().back().Param("Relay"), "1");
  EXPECT_NE(resetIds[0], resetIds[1]);
  EXPECT_EQ(service_->CountLines("device(AA0000000002) not connected."), 0) << "offline devices are not addressed";
}

TEST_F(LinkEndToEnd, EmergencyAlarmOpensEveryDoorAndOnlyDoorAlarmsAreStored) {
  int first = 0;
  int second = 0;
  auto a = Online(0, &first, {"RelayTypeA"});
  auto b = Online(1, &second, {"RelayTypeA", "RelayTypeB"});
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1'), ('AlwaysOpen', '0'), "
               "('LockDown', '1');");
  for (int code : {7, 8, 9, 10, 12, 11}) {
    a->SendAlarm(100 + code, code, "Door", "2024-05-01 10:00:0" + std::to_string(code % 10));
  }
  ASSERT_TRUE(WaitForSql("SELECT COUNT(*) FROM AlarmLog", "4")) << service_->Output();
  ASSERT_TRUE(WaitForSql("SELECT COUNT(*) FROM AlarmLog WHERE AlarmCode=11", "1"));
  EXPECT_EQ(folder_.Query("SELECT group_concat(AlarmCode) FROM (SELECT AlarmCode FROM AlarmLog ORDER BY AlarmCode)"),
            "8,9,10,11");
  EXPECT_EQ(folder_.Query("SELECT DeviceMAC || '|' || AlarmID || '|' || Type FROM AlarmLog WHERE AlarmCode=9"),
            Key(0) + "|109|Door");
  EXPECT_TRUE(a->WaitFor(Id(kKeepOpen), 5000));
  EXPECT_TRUE(b->WaitFor(Id(kKeepOpen), 5000));
  EXPECT_EQ(b->Count(Id(kKeepOpen)), 1);
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='AlwaysOpen'"), "1");
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='LockDown'"), "0");
  ASSERT_TRUE(observer_.WaitUntil([&] { return !observer_.doorModes.empty(); }, 5000));
  EXPECT_EQ(observer_.Copy(observer_.doorModes), std::vector<std::string>{Key(0)});
}

TEST_F(LinkEndToEndEveryFrameLogged, UnregisteredPeersCannotRaiseAnEmergency) {
  int id = 0;
  auto registered = Online(0, &id, {"RelayTypeA"});
  folder_.Exec("REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1'), ('AlwaysOpen', '0');");
  auto stranger = Connect(1);  // reports a MAC without a Devices row
  ASSERT_TRUE(service_->WaitForLine("connected device not matched, MAC=" + Key(1), 5000)) << service_->Output();
  SimDeviceConfig silent;
  silent.bindIp = orvo::sim::SimAddress(2);
  silent.servicePort = tcpPort_;
  silent.answerStatus = false;  // never reports at all
  SimDevice mute(silent);
  ASSERT_EQ(mute.Connect(), 0);
  ASSERT_TRUE(mute.WaitForType("RequestStatus", 5000));

  stranger->SendAlarm(1, 9, "Door", "2024-05-01 10:00:00");
  mute.SendAlarm(2, 9, "Door", "2024-05-01 10:00:00");
  mute.SendMessage(kInputStatus, "ReportInputStatus", {{"Input", "1"}});
  // The connections' messages are handled in no fixed order among them.
  ASSERT_TRUE(service_->WaitForLine("is not a registered device, message 0x19A dropped.", 5000)) << service_->Output();
  ASSERT_TRUE(service_->WaitForLine("is not a registered device, message 0x108 dropped.", 5000, 2))
      << service_->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_->CountLines("is not a registered device, message 0x108 dropped."), 2);
  EXPECT_EQ(registered->Count(Id(kKeepOpen)), 0);
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AlarmLog"), "0");
  EXPECT_EQ(folder_.Query("SELECT Value FROM SystemSetting WHERE Key='AlwaysOpen'"), "0");
  EXPECT_TRUE(observer_.Copy(observer_.doorModes).empty());
}

TEST_F(LinkEndToEndEveryFrameLogged, MalformedMacsAreRefusedAndASecondClaimIsLogged) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  SimDeviceConfig twin;
  twin.bindIp = orvo::sim::SimAddress(1);
  twin.mac = orvo::sim::SimMac(0);
  twin.servicePort = tcpPort_;
  twin.uploadServer = "tftp://127.0.0.1/Upload";
  SimDevice second(twin);
  ASSERT_EQ(second.Connect(), 0);
  ASSERT_TRUE(service_->WaitForLine("MAC " + Key(0) + " is claimed by (" + twin.bindIp, 5000)) << service_->Output();

  SimDeviceConfig odd;
  odd.bindIp = orvo::sim::SimAddress(2);
  odd.mac = "00:11:22:33:44:5G";
  odd.servicePort = tcpPort_;
  folder_.Exec("INSERT INTO Devices (Mac) VALUES ('00112233445G');");
  SimDevice malformed(odd);
  ASSERT_EQ(malformed.Connect(), 0);
  ASSERT_TRUE(service_->WaitForLine("MAC [00112233445G] of (" + odd.bindIp, 5000)) << service_->Output();
  malformed.SendMessage(kInputStatus, "ReportInputStatus", {{"Input", "1"}});
  EXPECT_TRUE(service_->WaitForLine("is not a registered device, message 0x19A dropped.", 5000));
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM DeviceInputStatus"), "0");
}

TEST_F(LinkEndToEnd, AHostPosingAsAConnectedDeviceIsClosedUntilTheDeviceHasLeft) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  const std::string address = "SELECT IP FROM Devices WHERE Mac='" + Key(0) + "'";
  SimDeviceConfig twin;
  twin.bindIp = orvo::sim::SimAddress(1);
  twin.mac = orvo::sim::SimMac(0);
  twin.servicePort = tcpPort_;
  twin.uploadServer = "tftp://127.0.0.1/Upload";
  SimDevice poser(twin);
  // Twice: closed each time, logged once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_EQ(poser.Connect(), 0);
    ASSERT_TRUE(poser.WaitFor([&](const SimMessage&) { return poser.ServiceClosed(); }, 5000) || poser.ServiceClosed())
        << attempt << service_->Output();
    poser.Disconnect();
  }
  // The log line may reach the log after the close reached the poser.
  const std::string claimed = "MAC " + Key(0) + " is claimed by (" + twin.bindIp;
  ASSERT_TRUE(service_->WaitForLine(claimed, 5000)) << service_->Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(service_->CountLines(claimed), 1) << service_->Output();
  EXPECT_EQ(folder_.Query(address), orvo::sim::SimAddress(0));
  // The device goes on as before.
  ASSERT_EQ(device->SendActivity(4, 1, "P1", "", 1714557600, 1), 0);
  EXPECT_TRUE(device->WaitFor([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "1"; }, 5000));

  // Once the device's connection has ended, a device with that MAC is
  // believed from its new address.
  device->Disconnect();
  ASSERT_TRUE(WaitForSql("SELECT State FROM Devices WHERE Mac='" + Key(0) + "'", "0")) << service_->Output();
  ASSERT_EQ(poser.Connect(), 0);
  EXPECT_TRUE(WaitForSql(address, twin.bindIp)) << service_->Output();
  EXPECT_FALSE(poser.ServiceClosed());
}

TEST_F(LinkEndToEnd, AHandedOverFileIsReadOnlyByItsDestinationAndRemovedOnceRead) {
  int ids[3] = {};
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < 3; ++n) devices.push_back(Online(n, &ids[n], {"RelayTypeA"}));
  // Device 0's fetched personnel data, its MD5 in its name.
  const std::string data = "<Personnel/>";
  const std::string md5 =
      MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())))
          .ToUtf8();
  const std::string name = "PersonelData_" + md5 + "_20260101.dat";
  std::filesystem::create_directories(folder_.Root() / "Upload" / Key(0));
  folder_.WriteFile("Upload/" + Key(0) + "/" + name, data);

  ASSERT_GT(client_.SyncPersonelData(orvo::text::Utf8ToWide(Key(0) + "_" + Key(1)).c_str()), 0);
  SimMessage handOver;
  ASSERT_TRUE(devices[1]->WaitFor(
      [&](const SimMessage& m) {
        if (m.type != "SyncPersonelData") return false;
        handOver = m;
        return true;
      },
      5000))
      << service_->Output();
  const std::string url = handOver.Param("Url");
  const std::string path = url.substr(url.find('/', std::string("tftp://").size()) + 1);
  EXPECT_EQ(path, "DownLoad/Sync/" + Key(0) + "/" + name);
  const auto copy = folder_.Root() / "DownLoad" / "Sync" / Key(0) / name;
  ASSERT_TRUE(std::filesystem::exists(copy));
  // Not the source, not another device: the destination alone, once.
  std::string read;
  EXPECT_EQ(devices[0]->TftpGet(path, &read), -1);
  EXPECT_EQ(devices[2]->TftpGet(path, &read), -1);
  EXPECT_NE(devices[2]->LastTftpError().find("TFTP error 2"), std::string::npos) << devices[2]->LastTftpError();
  ASSERT_EQ(devices[1]->TftpGet(path, &read), 0) << devices[1]->LastTftpError();
  EXPECT_EQ(read, data);
  for (int waited = 0; waited < 5000 && std::filesystem::exists(copy); waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(devices[1]->TftpGet(path, &read), -1);
}

// The source device's folder Upload/<MAC> is a link to a folder outside
// the program folder that holds a fetched data file of the right name and
// content: the hand-over goes through no link, so nothing is copied for
// the devices and the destination is told nothing; once the device's folder
// is a folder holding the file, the file is handed over.
TEST_F(LinkEndToEnd, AFetchedFileIsNotHandedOverThroughALinkInTheDevicesFoldersPlace) {
  int ids[2] = {};
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < 2; ++n) devices.push_back(Online(n, &ids[n], {"RelayTypeA"}));
  const std::string data = "<Personnel/>";
  const std::string md5 =
      MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())))
          .ToUtf8();
  const std::string name = "PersonelData_" + md5 + "_20260101.dat";
  const orvo::testing::TempDir outsideFolder("orvo-outside");
  const std::filesystem::path& outside = outsideFolder.Path();
  std::ofstream(outside / name, std::ios::binary) << data;
  const std::filesystem::path own = folder_.Root() / "Upload" / Key(0);
  std::filesystem::create_directories(own.parent_path());
  std::filesystem::create_symlink(outside, own);
  const auto handOvers = [&] {
    return devices[1]->Count([](const SimMessage& m) { return m.type == "SyncPersonelData"; });
  };

  ASSERT_GT(client_.SyncPersonelData(orvo::text::Utf8ToWide(Key(0) + "_" + Key(1)).c_str()), 0);
  EXPECT_TRUE(service_->WaitForLine("]This file path non-existent.Direct return.", 5000)) << service_->Output();
  EXPECT_EQ(handOvers(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_.Root() / "DownLoad" / "Sync" / Key(0) / name));
  EXPECT_TRUE(std::filesystem::exists(outside / name));

  std::filesystem::remove(own);
  std::filesystem::create_directories(own);
  std::filesystem::copy_file(outside / name, own / name);
  ASSERT_GT(client_.SyncPersonelData(orvo::text::Utf8ToWide(Key(0) + "_" + Key(1)).c_str()), 0);
  EXPECT_TRUE(devices[1]->WaitFor([](const SimMessage& m) { return m.type == "SyncPersonelData"; }, 5000))
      << service_->Output();
  EXPECT_EQ(handOvers(), 1);
  EXPECT_TRUE(std::filesystem::exists(folder_.Root() / "DownLoad" / "Sync" / Key(0) / name));
}

TEST_F(LinkEndToEndEveryFrameLogged, AnUnreadableStatusReportChangesNothingAndAnotherMacTakesTheTrust) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  const std::string row = "SELECT State FROM Devices WHERE Mac='" + Key(0) + "'";
  const auto ackOf = [](int seq) {
    return [seq](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); };
  };
  const std::string xml = "<?xml version=\"1.0\"?><Msg><Type>ReportStatus</Type><Params><MAC>" +
                          device->Config().mac + "</MAC></Params></Msg>";
  const struct {
    const char* what;
    std::string body;
    int encryptMode;
  } unreadable[] = {
      {"not XML", "garbage", 1},
      {"a plain body in the encrypted mode", xml, 2},
      {"another root", "<?xml version=\"1.0\"?><Status><MAC>00:00:00:00:00:01</MAC></Status>", 1},
  };
  int seq = 0;
  for (const auto& report : unreadable) {
    const std::string frame = SimDevice::BuildFrame(0x102, report.body, report.encryptMode);
    ASSERT_EQ(device->SendRaw(frame.data(), frame.size()), 0) << report.what;
    ASSERT_EQ(device->SendActivity(4, 1, "P1", "", 1714557600, ++seq), 0);
    ASSERT_TRUE(device->WaitFor(ackOf(seq), 5000)) << report.what << service_->Output();
    EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + Key(0) + "'"),
              std::to_string(seq))
        << report.what;
    EXPECT_EQ(folder_.Query(row), "1") << report.what;
  }
  EXPECT_TRUE(service_->WaitForLine("ParseReportStatusMsg failed.", 5000, 3)) << service_->Output();
  EXPECT_EQ(service_->CountLines("ParseReportStatusMsg failed."), 3) << service_->Output();

  // A readable report that names an unregistered MAC: the connection no
  // longer speaks for the device, which goes offline.
  device->SendMessage(0x102, "ReportStatus",
                      {{"MAC", orvo::sim::SimMac(7)},
                       {"ModelName", device->Config().modelName},
                       {"SWVer", device->Config().firmware},
                       {"UploadServer", "tftp://127.0.0.1/Upload"}});
  ASSERT_TRUE(service_->WaitForLine("connected device not matched, MAC=" + Key(7), 5000)) << service_->Output();
  EXPECT_TRUE(WaitForSql(row, "0"));
  device->SendActivity(4, 1, "P1", "", 1714557600, ++seq);
  EXPECT_TRUE(service_->WaitForLine("is not a registered device, message 0x124 dropped.", 5000));
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord"), "3");
}

TEST_F(LinkEndToEnd, InputStatusIsStoredAndAnnounced) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  device->SendMessage(kInputStatus, "ReportInputStatus", {{"Input", "0101"}});
  ASSERT_TRUE(observer_.WaitUntil([&] { return !observer_.inputs.empty(); }, 5000)) << service_->Output();
  EXPECT_EQ(observer_.Copy(observer_.inputs), std::vector<int>{id});
  EXPECT_EQ(folder_.Query("SELECT InputStatus FROM DeviceInputStatus WHERE DeviceID=" + std::to_string(id)), "0101");
}

TEST_F(LinkEndToEnd, UnregisteredDevicesAreListedInBatchesOfTen) {
  // The link asked as it connected.
  ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.unmatched.size() == 1; }, 5000));
  EXPECT_TRUE(observer_.Copy(observer_.unmatched).front().empty()) << "none connected: one empty message";

  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < 12; ++n) devices.push_back(Connect(n));
  ASSERT_TRUE(service_->WaitForLine("connected device not matched", 5000, 12)) << service_->Output();
  Register(Key(5), {});  // registered after its report: no longer listed
  ASSERT_GT(client_.RequestOnlineDevices(), 0);
  ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.unmatched.size() == 3; }, 5000));
  const auto batches = observer_.Copy(observer_.unmatched);
  ASSERT_EQ(batches[1].size(), 10u);
  ASSERT_EQ(batches[2].size(), 1u);
  std::vector<std::string> listed = batches[1];
  listed.push_back(batches[2][0]);
  std::vector<std::string> expected;
  for (int n = 0; n < 12; ++n) {
    if (n != 5) expected.push_back(Key(n));
  }
  EXPECT_EQ(listed, expected);

  // A device that goes away leaves the list.
  devices[0]->Disconnect();
  ASSERT_TRUE(service_->WaitForLine("OnDeviceDisconnected " + orvo::sim::SimAddress(0) + ":", 5000));
  ASSERT_GT(client_.RequestOnlineDevices(), 0);
  ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.unmatched.size() == 4; }, 5000));
  EXPECT_EQ(observer_.Copy(observer_.unmatched)[3].size(), 10u);
}

// The records of the MACs listed, over all messages of the latest answer.
std::vector<std::string> LastListing(const std::vector<std::vector<std::string>>& answers, size_t from) {
  std::vector<std::string> macs;
  for (size_t i = from; i < answers.size(); ++i) macs.insert(macs.end(), answers[i].begin(), answers[i].end());
  return macs;
}

TEST_F(LinkEndToEnd, AConnectionThatReportedManyMacsLeavesNoneListedOnceItEnds) {
  auto device = Connect(0);
  ASSERT_TRUE(service_->WaitForLine("connected device not matched, MAC=" + Key(0), 5000)) << service_->Output();
  constexpr int kReports = 300;
  for (int n = 1; n <= kReports; ++n) {
    ASSERT_EQ(device->SendMessage(0x102, "ReportStatus",
                                  {{"MAC", orvo::sim::SimMac(1000 + n)},
                                   {"ModelName", device->Config().modelName},
                                   {"SWVer", device->Config().firmware},
                                   {"UploadServer", "tftp://127.0.0.1/Upload"}}),
              0);
  }
  // Listed: the connection's latest report alone.
  const std::vector<std::string> latest{Key(1000 + kReports)};
  std::vector<std::string> listed;
  for (int waited = 0; waited < 10000 && listed != latest; waited += 100) {
    const size_t from = observer_.Copy(observer_.unmatched).size();
    ASSERT_GT(client_.RequestOnlineDevices(), 0);
    ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.unmatched.size() > from; }, 5000));
    listed = LastListing(observer_.Copy(observer_.unmatched), from);
    if (listed != latest) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(listed, latest);
  // Once a minute a line per MAC at most, however many MACs are reported.
  EXPECT_LT(service_->CountLines("device not matched"), kReports);

  device->Disconnect();
  ASSERT_TRUE(service_->WaitForLine("OnDeviceDisconnected " + orvo::sim::SimAddress(0) + ":", 5000));
  const size_t from = observer_.Copy(observer_.unmatched).size();
  ASSERT_GT(client_.RequestOnlineDevices(), 0);
  ASSERT_TRUE(observer_.WaitUntil([&] { return observer_.unmatched.size() > from; }, 5000));
  EXPECT_TRUE(LastListing(observer_.Copy(observer_.unmatched), from).empty());
}

TEST_F(LinkEndToEnd, UnregisteredDevicesReportedByDatagramAreListedUpToTheTablesLimit) {
  orvo::sim::SimDatagramSocket sender(orvo::sim::SimAddress(0), 0);
  ASSERT_TRUE(sender.IsOpen());
  // Each batch is read before the next is sent (the answer to a Bootup
  // sent after it comes once the service has read it), so that none is
  // dropped for want of room in the socket. Each Bootup comes from an
  // address of its own: one address is answered once a second. The last
  // Bootup comes from the sender itself: the service takes a source's
  // datagrams in their order, so its answer comes once every report is
  // handled.
  const auto handled = [&](int batch, bool fromSender) {
    orvo::sim::SimDatagramSocket witness(orvo::sim::SimAddress(2000 + batch), 0);
    const std::string bootup = SimDevice::BuildFrame(
        0x104,
        orvo::sim::MessageBody("Bootup",
                               {{"IP", orvo::sim::SimAddress(2000 + batch)}, {"Port", std::to_string(witness.Port())}}),
        0);
    // The answer goes to the Bootup's sender.
    orvo::sim::SimDatagramSocket& from = fromSender ? sender : witness;
    SimMessage answer;
    return witness.IsOpen() && from.SendTo(bootup, "127.0.0.1", multicastPort_) == 0 && from.Receive(&answer, 5000);
  };
  constexpr int kMacs = 1100;
  constexpr int kLimit = 1024;  // the table's limit
  // The answer to the link client's own request at its connect comes first
  // (on a slow machine it could otherwise come amid the reports, listing
  // some of them once more).
  ASSERT_TRUE(observer_.WaitUntil([&] { return !observer_.unmatched.empty(); }, 5000));
  const size_t from = observer_.Copy(observer_.unmatched).size();
  SimDeviceConfig config;
  config.bindIp = orvo::sim::SimAddress(0);
  for (int n = 0; n < kMacs; ++n) {
    config.mac = orvo::sim::SimMac(n);
    ASSERT_EQ(sender.SendTo(orvo::sim::StatusFrame(config), "127.0.0.1", multicastPort_), 0);
    if (n % 20 == 19 || n == kMacs - 1) {
      ASSERT_TRUE(handled(n / 20, n == kMacs - 1)) << n << service_->Output();
    }
  }
  ASSERT_GT(client_.RequestOnlineDevices(), 0);
  const auto all = [&] {
    return LastListing(observer_.unmatched, from).size() >= static_cast<size_t>(kLimit) ||
           (observer_.unmatched.size() - from) * kMaxOnlineDevicesPerMsg > static_cast<size_t>(kMacs);
  };
  ASSERT_TRUE(observer_.WaitUntil(all, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // an answer beyond the limit would be here by now
  const std::vector<std::string> listed = LastListing(observer_.Copy(observer_.unmatched), from);
  ASSERT_EQ(listed.size(), static_cast<size_t>(kLimit));
  // The latest reports, in MAC order.
  EXPECT_EQ(listed.front(), Key(kMacs - kLimit));
  EXPECT_EQ(listed.back(), Key(kMacs - 1));
  // The log holds a line for the first MACs of the minute and for one
  // datagram of the sender, not one for every report (each witness's
  // address has its own, for a Bootup of another size).
  EXPECT_LT(service_->CountLines("device not matched"), kMacs / 2) << service_->Output();
  config.mac = orvo::sim::SimMac(0);
  const size_t reportSize = orvo::sim::StatusFrame(config).size();
  EXPECT_LE(service_->CountLines("RECV multicast " + std::to_string(reportSize) + " bytes"), 1) << service_->Output();
}

TEST_F(LinkEndToEnd, AntiPassbackRequestsAreAnsweredFromThePersonsLastPassage) {
  int id = 0;
  auto device = Online(0, &id, {"RelayTypeA"});
  folder_.Exec(
      "INSERT INTO AccessRecord (PersonnelID, UserName, Status, AccessMode, CreateTime) VALUES "
      "('IN', 'a', 0, 1, '2024-01-01 08:00:00'), ('OUT', 'b', 0, 1, '2024-01-01 08:00:00'),"
      "('OUT', 'b', 0, 2, '2024-01-01 09:00:00'), ('REFUSED', 'c', 1, 1, '2024-01-01 08:00:00'),"
      "('NOMODE', 'd', 0, 0, '2024-01-01 08:00:00'), ('RECHECK', 'e', 0, 2, '2024-01-01 08:00:00');"
      "INSERT INTO AccessRecheck (PersonnelID, PersonnelName, AccessMode, RecheckTime) VALUES "
      "('RECHECK', 'e', 0, '2024-01-01 09:00:00');");
  struct Case {
    std::string person;
    int mode;
    std::string result;  // "0" allowed, "1" denied
  } cases[] = {
      {"NEW", 1, "0"},     {"IN", 1, "1"},      {"OUT", 1, "0"},     {"NEW", 2, "1"},
      {"IN", 2, "0"},      {"OUT", 2, "1"},     {"IN", 0, "0"},      {"", 0, "1"},
      {"REFUSED", 2, "1"}, {"NOMODE", 2, "1"},  {"RECHECK", 1, "1"}, {"RECHECK", 2, "1"},
      {"x' OR '1'='1", 2, "1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(device->SendEncryptedMessage(kAntiPassbackRequest, "AntipassbackRequestOpenDoor",
                                           {{"TraceID", "T" + std::to_string(i)},
                                            {"PersonnelID", cases[i].person},
                                            {"AccessMode", std::to_string(cases[i].mode)}}),
              0);
  }
  ASSERT_TRUE(device->WaitFor([&](const SimMessage& m) { return m.Param("TraceID") == "T12"; }, 5000))
      << service_->Output();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].person + " mode " + std::to_string(cases[i].mode));
    const std::string trace = "T" + std::to_string(i);
    const auto answers = device->Received();
    const auto it = std::find_if(answers.begin(), answers.end(), [&](const SimMessage& m) {
      return m.id == kAntiPassbackAnswer && m.Param("TraceID") == trace;
    });
    ASSERT_NE(it, answers.end());
    EXPECT_EQ(it->Param("Result"), cases[i].result);
    EXPECT_EQ(it->Param("PersonnelID"), cases[i].person);
    EXPECT_EQ(it->Param("AccessMode"), std::to_string(cases[i].mode));
  }
}

}  // namespace
