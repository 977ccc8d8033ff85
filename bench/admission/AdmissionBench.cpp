// How long a registered device, a device that reconnects and the desktop
// program's link wait for ORVOServices while connections that are not
// registered devices' take its places:
//   - waves of silent connections, 8 from each of 160 and of 400 addresses,
//     each re-opened as soon as the service closes it (a device connects
//     5 s in, and reconnects 35 s in, after the 30 s deadline closed the
//     wave and it came back);
//   - one silent connection from each of as many addresses as this
//     process may open (19,960 where the open-files limit is 20,000), more
//     than the service holds;
//   - 1,010 silent connections at an open-files limit of 1,024 of the
//     service;
//   - 2,000 connections that reported a made-up, unregistered MAC and stay,
//     at an open-files limit of 2,048;
//   - a silent host behind the device's own address holding its 8
//     connections and re-opening each as soon as it is closed;
//   - one address claiming the MAC of a registered device that is away on
//     connection after connection, each kept open, at an open-files limit
//     of 1,024 (goal: the address holds at most one trusted place besides
//     the 8 an address may hold unidentified);
//   - 4,000 addresses keeping 6 connections each, every one reporting a
//     made-up device and re-opened as soon as the service closes it, at the
//     service's full room (19,936 here): a connected device's events are
//     answered (goal: each within 1 s), a new device is served and kept;
//     the service's cores and memory are printed;
//   - a registered device that sends a HeartBeat and closes its connection
//     in the same segment, 100 times, each connection lasting 0 to 1 s:
//     each time its row goes offline, and its next connection, from
//     another address, is served (goals: the slowest of each within 1 s of
//     the close);
//   - 120 addresses x 8 connections that send a HeartBeat every 0.5 s and
//     never a status report, each re-opened as soon as it is closed, hold
//     the room at an open-files limit of 1,024 (960); 3 s later a device
//     and the link come;
//   - 16 registered devices' connections sending RequestACID frames as fast
//     as the service takes them, while made-up status reports come by
//     datagram from 60,000 addresses at 20,000 a second: a connected
//     device's events are answered (goal: each within 1 s), a new device
//     is served, the link answered.
// Goals: each served within 5 s ("served": the device asked for its status
// and online, or the link's first answer).
//
//   bench_admission [case ...]   (all cases, or those named: wave-1280,
//                                 wave-3200, addresses, file-limit,
//                                 unregistered, shared-address,
//                                 claim-one-mac, made-up-reports,
//                                 frame-then-close, frames-unidentified,
//                                 trusted-flood)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/FloodProcess.h"
#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "core/ipc/IPCMsg.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/sim/SimFleet.h"
#include "tests/sim/SimFlood.h"

namespace {

using orvo::bench::Clock;
using orvo::bench::Goal;
using orvo::bench::QueryInt;
using orvo::bench::Since;
using orvo::bench::Text;
using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;

constexpr double kServedGoalSeconds = 5;
// The addresses of the connections that take the places: far from those
// the other benchmarks' devices use (each leaves ports waiting out their
// close for a minute).
constexpr int kFirstHost = 30000;
// The addresses of the cases on connections' ends, on connections that send
// without identifying themselves and on trusted devices' floods, and the
// sources of the datagram flood: far from the above and from those of the
// other benchmarks.
constexpr int kEndHost = 120000;       // 101 addresses, one per connection of the device
constexpr int kSendersHost = 121000;   // 120, and the device's at +500
constexpr int kTrustedHost = 122000;   // 18
constexpr int kDatagramHost = 200000;  // 60,000
constexpr int kGiveUpMs = 120000;

// A case could not be run (a failure of the benchmark, not a missed goal).
bool& Failed() {
  static bool failed = false;
  return failed;
}

// Connections from the given addresses (one each; an address may be
// listed several times), silent or sending a frame every everyMs (each at
// its own offset within that time), re-opened as soon as the service closes
// one when reopen is set.
class Pressure {
 public:
  Pressure(std::vector<std::string> hosts, int port, bool reopen, std::string frame = "", int everyMs = 0)
      : hosts_(std::move(hosts)), port_(port), reopen_(reopen), frame_(std::move(frame)), every_(everyMs) {
    fds_.assign(hosts_.size(), -1);
    next_.assign(hosts_.size(), Clock::now());
    for (size_t n = 0; n < hosts_.size(); ++n) {
      fds_[n] = orvo::test::ConnectFrom(hosts_[n], port_, false);
      next_[n] += every_ * static_cast<int>(n) / static_cast<int>(hosts_.size());
    }
    if (reopen || !frame_.empty()) thread_ = std::thread([this] { Run(); });
  }
  ~Pressure() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  long Reopened() const { return reopened_; }
  long FramesSent() const { return sent_; }

 private:
  void Run() {
    while (running_) {
      const auto now = Clock::now();
      for (size_t n = 0; n < fds_.size() && running_; ++n) {
        if (fds_[n] < 0 || orvo::test::ClosedByService(fds_[n])) {
          if (!reopen_) continue;
          if (fds_[n] >= 0) ::close(fds_[n]);
          fds_[n] = orvo::test::ConnectFrom(hosts_[n], port_, false);
          ++reopened_;
          continue;
        }
        if (frame_.empty() || now < next_[n]) continue;
        // Dropped while the connection is still being made or its buffer is
        // full: the next one goes at its time.
        if (::send(fds_[n], frame_.data(), frame_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
            static_cast<ssize_t>(frame_.size())) {
          ++sent_;
        }
        while (next_[n] <= now && every_.count() > 0) next_[n] += every_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::vector<std::string> hosts_;
  int port_;
  bool reopen_;
  std::string frame_;
  std::chrono::milliseconds every_;
  std::vector<int> fds_;
  std::vector<Clock::time_point> next_;
  std::atomic<bool> running_{true};
  std::atomic<long> reopened_{0};
  std::atomic<long> sent_{0};
  std::thread thread_;
};

// A connected device's events, one every 250 ms, each answer timed.
struct EventTimes {
  std::vector<double> answers;
  int unanswered = 0;
  int seq = 0;
  // Sends them until `until` seconds after start.
  void SendUntil(SimDevice& device, Clock::time_point start, double until) {
    while (Since(start) < until) {
      const auto sentAt = Clock::now();
      const double seconds = orvo::bench::TimedEvent(device, ++seq, "P1");
      if (seconds < 0) {
        ++unanswered;
      } else {
        answers.push_back(seconds);
      }
      std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(250));
    }
  }
  // The goal line: every one answered, the slowest within goalSeconds.
  void Goal(const std::string& name, double goalSeconds) {
    std::sort(answers.begin(), answers.end());
    const double median = answers.empty() ? -1 : answers[answers.size() / 2];
    const double slowest = answers.empty() ? -1 : answers.back();
    orvo::bench::Goal(name + " events answered",
                      Text("median %.3f s, slowest %.3f s, %d of %d not within 5 s", median, slowest, unanswered, seq),
                      Text("< %.0f s", goalSeconds), unanswered == 0 && slowest >= 0 && slowest < goalSeconds);
  }
};

// count addresses from the first, each listed perHost times.
std::vector<std::string> Hosts(int first, int count, int perHost) {
  std::vector<std::string> hosts;
  for (int n = 0; n < count; ++n) {
    for (int k = 0; k < perHost; ++k) hosts.push_back(SimAddress(first + n));
  }
  return hosts;
}

class Site {
 public:
  explicit Site(int fileLimit = 0) {
    const std::string key0 = orvo::sim::DeviceKey(orvo::sim::SimMac(0));
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key0 +
                 "',0,'','','');");
    service_ = std::make_unique<ServiceProcess>(folder_, port_, discoveryPort_, true, fileLimit);
    started_ = service_->WaitForLine("Initializing succeeded.", 10000);
    config_.bindIp = SimAddress(0);
    config_.mac = orvo::sim::SimMac(0);
    config_.servicePort = port_;
    config_.uploadServer = "tftp://127.0.0.1/Upload";
    device_ = std::make_unique<SimDevice>(config_);
  }
  // True once the service runs; else the case says it did not start and
  // the benchmark fails.
  bool Ready(const std::string& name) const {
    if (!started_) {
      std::printf("%s: the service did not start\n", name.c_str());
      Failed() = true;
    }
    return started_;
  }
  int Port() const { return port_; }
  // The service's discovery (multicast) port.
  int DiscoveryPort() const { return discoveryPort_; }
  SimDevice& Device() { return *device_; }

  // The device connects (again): seconds until it is asked for its status
  // and online, or -1. With retry, a connection the service closes at once
  // is made again (as a device does), up to kGiveUpMs in all.
  double ConnectDevice(bool retry, int* attempts = nullptr) {
    const auto start = Clock::now();
    int tries = 0;
    bool asked = false;
    folder_.Exec("UPDATE Devices SET State=0;");
    while (!asked && Since(start) * 1000 < kGiveUpMs) {
      ++tries;
      device_->Disconnect();
      device_ = std::make_unique<SimDevice>(config_);
      if (device_->Connect() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      asked = device_->WaitForType("RequestStatus", retry ? 1000 : kGiveUpMs);
      if (!asked && !retry) break;
    }
    if (attempts != nullptr) *attempts = tries;
    if (!asked) return -1;
    while (QueryInt(folder_, "SELECT State FROM Devices") != 1) {
      if (Since(start) * 1000 > kGiveUpMs) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Since(start);
  }

  // Seconds until the desktop program's link has its first answer, or -1.
  double DesktopAnswer() {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port_);
    double seconds = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0) {
      const std::string ask = orvo::test::LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
      pollfd readable{fd, POLLIN, 0};
      char byte = 0;
      if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size()) &&
          ::poll(&readable, 1, kGiveUpMs) == 1 && ::recv(fd, &byte, 1, 0) == 1) {
        seconds = Since(start);
      }
    }
    ::close(fd);
    return seconds;
  }

  int Lines(const std::string& text) { return service_->CountLines(text); }
  pid_t Pid() const { return service_->Pid(); }
  // Registers simulated device n besides the site's own (0).
  void Register(int n) {
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" +
                 orvo::sim::DeviceKey(orvo::sim::SimMac(n)) + "',0,'','','');");
  }
  int State(int n) {
    return QueryInt(folder_, "SELECT State FROM Devices WHERE Mac='" + orvo::sim::DeviceKey(orvo::sim::SimMac(n)) +
                                 "'");
  }
  // Waits (looking every 2 ms) until device n's row shows the state; false
  // when it does not within the time.
  bool WaitForState(int n, int state, int timeoutMs) {
    const auto start = Clock::now();
    while (State(n) != state) {
      if (Since(start) * 1000 > timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The site's own device (0) connects from this address from now on.
  void SetDeviceHost(int host) {
    config_.bindIp = SimAddress(host);
    device_ = std::make_unique<SimDevice>(config_);
  }
  SimDeviceConfig Config(int n) const {
    SimDeviceConfig config = config_;
    config.bindIp = SimAddress(n);
    config.mac = orvo::sim::SimMac(n);
    return config;
  }

 private:
  ProgramFolder folder_;
  int port_ = FreePort(SOCK_STREAM);
  int discoveryPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  bool started_ = false;
  SimDeviceConfig config_;
  std::unique_ptr<SimDevice> device_;
};

void Served(const std::string& name, const std::string& who, double seconds) {
  Goal(name + " " + who, seconds < 0 ? "not served within 120 s" : Text("served after %.2f s", seconds),
       Text("< %.0f s", kServedGoalSeconds), seconds >= 0 && seconds < kServedGoalSeconds);
}

void SleepUntil(Clock::time_point start, double seconds) {
  std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds)));
}

// A wave of silent connections, 8 from each address, re-opened as soon as
// they are closed.
void Wave(int addresses) {
  const std::string name = Text("admission wave-%d", addresses * 8);
  Site site;
  if (!site.Ready(name)) return;
  const auto start = Clock::now();
  Pressure wave(Hosts(kFirstHost, addresses, 8), site.Port(), true);
  SleepUntil(start, 5);
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
  // After the 30 s deadline has closed the wave and it came back.
  SleepUntil(start, 35);
  Served(name, "reconnecting device", site.ConnectDevice(false));
  Served(name, "desktop link again", site.DesktopAnswer());
  std::printf("%s: %ld connections re-opened\n", name.c_str(), wave.Reopened());
}

// One silent connection from each of many addresses, more than the
// service holds.
void ManyAddresses() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const int count = static_cast<int>(std::min<rlim_t>(19960, files.rlim_cur > 100 ? files.rlim_cur - 40 : 0));
  const std::string name = Text("admission addresses-%d", count);
  Site site;
  if (!site.Ready(name)) return;
  const auto start = Clock::now();
  Pressure many(Hosts(kFirstHost, count, 1), site.Port(), false);
  std::printf("%s: connections opened in %.1f s\n", name.c_str(), Since(start));
  SleepUntil(start, std::max(5.0, Since(start) + 1));
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
}

// Silent connections at a small open-files limit of the service.
void FileLimit() {
  const std::string name = "admission file-limit-1024";
  Site site(1024);
  if (!site.Ready(name)) return;
  const auto start = Clock::now();
  Pressure silent(Hosts(kFirstHost, 127, 8), site.Port(), true);  // 1,016
  SleepUntil(start, 5);
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
}

// Connections that reported a made-up, unregistered MAC and stay.
void Unregistered() {
  const std::string name = "admission unregistered-2000";
  Site site(2048);
  if (!site.Ready(name)) return;
  orvo::sim::SimFleetConfig config;
  config.first = kFirstHost;
  config.count = 2000;
  config.servicePort = site.Port();
  config.threads = 2;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  const auto start = Clock::now();
  while (fleet.Counts().statusReports < 1900 && Since(start) < 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%s: %ld status reports, %ld connected after %.1f s\n", name.c_str(), fleet.Counts().statusReports,
              fleet.Counts().connected, Since(start));
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
  std::printf("%s: %ld of the made-up devices' connections closed to make room\n", name.c_str(),
              fleet.Counts().closed);
}

// A silent host behind the device's own address.
void SharedAddress() {
  const std::string name = "admission shared-address";
  Site site;
  if (!site.Ready(name)) return;
  Pressure host(Hosts(0, 1, 8), site.Port(), true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int attempts = 0;
  const double seconds = site.ConnectDevice(true, &attempts);
  std::printf("%s: %d attempts\n", name.c_str(), attempts);
  Served(name, "device", seconds);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  Goal(name + " device kept", site.Device().ServiceClosed() ? "closed" : "kept for 10 s", "kept",
       !site.Device().ServiceClosed());
}

// One address claims the MAC of a registered device that is away, on
// connection after connection, each kept open.
void ClaimOneMac() {
  const std::string name = "admission claim-one-mac";
  Site site(1024);
  if (!site.Ready(name)) return;
  site.Register(1);  // away
  const int before = orvo::test::OpenSockets(site.Pid());
  orvo::sim::SimFloodConfig config;
  config.first = kFirstHost;
  config.addresses = 1;
  config.perAddress = 1000;
  config.servicePort = site.Port();
  config.claimMac = orvo::sim::SimMac(1);
  orvo::sim::SimFlood claims(config);
  claims.Start();
  // The places the service holds besides those it held before, seen every
  // 100 ms from 2 s on (only the claiming address connects meanwhile; a
  // connection accepted and being refused counts too).
  std::vector<int> held;
  const auto start = Clock::now();
  while (Since(start) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (Since(start) > 2) held.push_back(orvo::test::OpenSockets(site.Pid()) - before);
  }
  std::sort(held.begin(), held.end());
  std::printf("%s: %ld connections made, %ld closed by the service in 10 s; places held: %d to %d\n", name.c_str(),
              claims.Counts().made, claims.Counts().closed, held.front(), held.back());
  const int typical = held[held.size() / 2];
  Goal(name + " places", Text("the address holds %d (median)", typical), "at most 1 trusted + 8 others",
       typical <= 1 + 8);
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
}

// Made-up reports from 4,000 addresses x 6 connections, re-opened as soon
// as they are closed, at the service's full room.
void MadeUpReports() {
  const std::string name = "admission made-up-reports";
  constexpr int kAddresses = 4000;
  constexpr int kChildren = 2;  // 12,000 connections each
  constexpr double kAnswerGoalSeconds = 1;
  Site site;
  if (!site.Ready(name)) return;
  site.Register(2);
  if (site.ConnectDevice(false) < 0) {
    std::printf("%s: the device did not come online\n", name.c_str());
    Failed() = true;
    return;
  }
  const pid_t pid = site.Pid();
  const double cpuStart = orvo::bench::CpuSeconds(pid);
  const auto start = Clock::now();
  std::vector<std::unique_ptr<orvo::bench::FloodProcess>> floods;
  for (int c = 0; c < kChildren; ++c) {
    orvo::sim::SimFloodConfig config;
    config.first = kFirstHost + c * (kAddresses / kChildren);
    config.addresses = kAddresses / kChildren;
    config.perAddress = 6;
    config.servicePort = site.Port();
    config.threads = 2;
    floods.push_back(std::make_unique<orvo::bench::FloodProcess>(config));
    if (!floods.back()->Running()) {
      std::printf("%s: the flood did not start\n", name.c_str());
      Failed() = true;
      return;
    }
  }
  // The connected device sends an event every 250 ms; each answer is timed.
  EventTimes times;
  const auto events = [&](double until) { times.SendUntil(site.Device(), start, until); };
  events(15);
  // A new registered device connects while the flood goes on, and stays.
  std::thread newcomer([&] {
    const auto connectAt = Clock::now();
    SimDevice device(site.Config(2));
    double served = -1;
    if (device.Connect() == 0 && device.WaitForType("RequestStatus", kGiveUpMs)) {
      std::printf("%s: the new device was asked for its status after %.2f s\n", name.c_str(), Since(connectAt));
      while (site.State(2) != 1 && Since(connectAt) * 1000 < kGiveUpMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (site.State(2) == 1) served = Since(connectAt);
    }
    Served(name, "new device", served);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    Goal(name + " new device kept", device.ServiceClosed() ? "closed" : "kept for 10 s", "kept",
         served >= 0 && !device.ServiceClosed());
  });
  events(20);
  Served(name, "desktop link", site.DesktopAnswer());
  events(35);
  newcomer.join();
  const double wall = Since(start);
  const double cores = (orvo::bench::CpuSeconds(pid) - cpuStart) / wall;
  const long peakKb = orvo::bench::ProcStatusKb(pid, "VmHWM");
  for (auto& flood : floods) flood->Stop();
  std::printf("%s: the service used %.2f cores over %.0f s, %ld MB at most\n", name.c_str(), cores, wall,
              peakKb / 1024);
  times.Goal(name, kAnswerGoalSeconds);
}

// A registered device sends a HeartBeat and closes its connection in the
// same segment, again and again: each time its row goes offline and its MAC
// is free for its next connection, which it makes from another address as
// soon as the row shows it offline.
void FrameThenClose() {
  const std::string name = "admission frame-then-close";
  constexpr int kTimes = 100;
  constexpr double kGoalSeconds = 1;
  constexpr int kWaitMs = 10000;
  Site site;
  if (!site.Ready(name)) return;
  SimDeviceConfig config = site.Config(0);
  config.bindIp = SimAddress(kEndHost);
  auto device = std::make_unique<SimDevice>(config);
  if (device->Connect() != 0 || !device->WaitForType("RequestStatus", kWaitMs) ||
      !site.WaitForState(0, 1, kWaitMs)) {
    std::printf("%s: the device did not come online\n", name.c_str());
    Failed() = true;
    return;
  }
  const std::string heartBeat = SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0);
  std::vector<double> offline;
  std::vector<double> free;
  int late = 0;  // ends after which the row or the next connection took over 10 s
  // Each connection lasts a while (0 to 1 s, from a fixed seed) before it
  // ends, so that the ends fall anywhere in the service's second.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> lasting(0, 999);
  for (int n = 1; n <= kTimes; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(lasting(random)));
    const auto endAt = Clock::now();
    if (device->SendAndEnd(heartBeat, SimDevice::End::kClose) != 0) {
      std::printf("%s: the device's connection %d could not send\n", name.c_str(), n);
      Failed() = true;
      return;
    }
    if (!site.WaitForState(0, 0, kWaitMs)) ++late;
    offline.push_back(Since(endAt));
    config.bindIp = SimAddress(kEndHost + n);
    device = std::make_unique<SimDevice>(config);
    if (device->Connect() != 0 || !device->WaitForType("RequestStatus", kWaitMs) ||
        !site.WaitForState(0, 1, kWaitMs)) {
      std::printf("%s: the device was not served from %s after its end %d\n", name.c_str(), config.bindIp.c_str(), n);
      ++late;
      break;
    }
    free.push_back(Since(endAt));
  }
  const auto figure = [&](std::vector<double> seconds, const char* what) {
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty()) return std::string("none");
    return Text("%s after %.3f s at the slowest of %zu ends (median %.3f s, fastest %.3f s)", what, seconds.back(),
                seconds.size(), seconds[seconds.size() / 2], seconds.front());
  };
  const auto met = [&](const std::vector<double>& seconds) {
    return late == 0 && static_cast<int>(seconds.size()) == kTimes &&
           *std::max_element(seconds.begin(), seconds.end()) < kGoalSeconds;
  };
  Goal(name + " row offline", figure(offline, "offline"), Text("< %.0f s", kGoalSeconds), met(offline));
  Goal(name + " MAC free", figure(free, "served from another address"), Text("< %.0f s", kGoalSeconds), met(free));
  std::printf("%s: %d lines say the MAC is claimed by another connection\n", name.c_str(), site.Lines("is claimed by"));
}

// Connections that send valid frames (a HeartBeat every 0.5 s) and never a
// status report hold the room at an open-files limit of 1,024 (960), each
// re-opened as soon as the service closes it; 3 s after they hold it, a
// registered device and the desktop program's link come.
void FramesWithoutIdentifying() {
  const std::string name = "admission frames-unidentified-960";
  constexpr int kRoom = 960;  // 64 descriptors are kept for the service's own files
  Site site(1024);
  if (!site.Ready(name)) return;
  site.SetDeviceHost(kSendersHost + 500);
  const int before = orvo::test::OpenSockets(site.Pid());
  const auto start = Clock::now();
  Pressure senders(Hosts(kSendersHost, 120, 8), site.Port(), true,
                   SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0), 500);
  while (orvo::test::OpenSockets(site.Pid()) - before < kRoom && Since(start) < 60) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int held = orvo::test::OpenSockets(site.Pid()) - before;
  std::printf("%s: %d connections held after %.1f s\n", name.c_str(), held, Since(start));
  if (held < kRoom) {
    std::printf("%s: the connections did not fill the room\n", name.c_str());
    Failed() = true;
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Served(name, "new device", site.ConnectDevice(false));
  Served(name, "desktop link", site.DesktopAnswer());
  std::printf("%s: %ld HeartBeats sent, %ld connections re-opened, %d closed to make room\n", name.c_str(),
              senders.FramesSent(), senders.Reopened(), site.Lines("was closed to make room for a new connection"));
}

// Made-up status reports by datagram to the service's discovery port, each
// from the next of `sources` addresses in turn (then the first again), at
// about perSecond: a socket for each, closed once it is sent.
class DatagramFlood {
 public:
  DatagramFlood(int first, int sources, int port, int perSecond) {
    thread_ = std::thread([=, this] { Run(first, sources, port, perSecond); });
  }
  ~DatagramFlood() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  long Sent() const { return sent_; }
  long Failed() const { return failed_; }

 private:
  void Run(int first, int sources, int port, int perSecond) {
    SimDeviceConfig config;
    const auto start = Clock::now();
    long n = 0;
    while (running_) {
      const long due = static_cast<long>(perSecond * Since(start));
      for (; n < due && running_; ++n) {
        const int source = static_cast<int>(n % sources);
        config.bindIp = SimAddress(first + source);
        config.mac = orvo::sim::SimMac(0x400000 + source);  // never a simulated device's
        orvo::sim::SimDatagramSocket socket(config.bindIp, 0);
        if (socket.IsOpen() && socket.SendTo(orvo::sim::StatusFrame(config), "127.0.0.1", port) == 0) {
          ++sent_;
        } else {
          ++failed_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<bool> running_{true};
  std::atomic<long> sent_{0};
  std::atomic<long> failed_{0};
  std::thread thread_;
};

// 16 registered devices' connections send RequestACID frames as fast as the
// service takes them, while made-up status reports come by datagram from
// 60,000 addresses at 20,000 a second: a connected device's events, a new
// device and the desktop program's link.
void TrustedFlood() {
  const std::string name = "admission trusted-flood";
  constexpr int kFlooders = 16;
  constexpr int kSources = 60000;
  constexpr int kPerSecond = 20000;
  constexpr double kAnswerGoalSeconds = 1;
  constexpr int kNewcomer = kFlooders + 1;
  Site site;
  if (!site.Ready(name)) return;
  for (int n = 1; n <= kNewcomer; ++n) site.Register(n);
  site.SetDeviceHost(kTrustedHost);
  if (site.ConnectDevice(false) < 0) {
    std::printf("%s: the device did not come online\n", name.c_str());
    Failed() = true;
    return;
  }
  std::vector<std::unique_ptr<SimDevice>> flooders;
  for (int n = 1; n <= kFlooders; ++n) {
    SimDeviceConfig config = site.Config(n);
    config.bindIp = SimAddress(kTrustedHost + n);
    config.fetchKeySend = false;
    flooders.push_back(std::make_unique<SimDevice>(config));
    if (flooders.back()->Connect() != 0 || !site.WaitForState(n, 1, 10000)) {
      std::printf("%s: device %d did not come online\n", name.c_str(), n);
      Failed() = true;
      return;
    }
  }
  const pid_t pid = site.Pid();
  const double cpuStart = orvo::bench::CpuSeconds(pid);
  const auto start = Clock::now();
  // Each flooder's thread sends as long as its connection takes them: its
  // send buffer stays full.
  std::atomic<bool> flooding{true};
  std::atomic<long> requests{0};
  std::atomic<long> keySends{0};
  std::vector<std::thread> floods;
  for (auto& flooder : flooders) {
    floods.emplace_back([&, device = flooder.get()] {
      for (long k = 1; flooding && device->SendRequestACID("ALL", 0) == 0; ++k) {
        ++requests;
        if (k % 256 == 0) {
          keySends += device->Count([](const orvo::sim::SimMessage& m) { return m.type == "KeySend"; });
          device->ClearReceived();
        }
      }
      keySends += device->Count([](const orvo::sim::SimMessage& m) { return m.type == "KeySend"; });
    });
  }
  DatagramFlood datagrams(kDatagramHost, kSources, site.DiscoveryPort(), kPerSecond);
  // The connected device sends an event every 250 ms; each answer is timed.
  EventTimes times;
  const auto events = [&](double until) { times.SendUntil(site.Device(), start, until); };
  events(10);
  std::thread newcomer([&] {
    const auto connectAt = Clock::now();
    SimDeviceConfig config = site.Config(kNewcomer);
    config.bindIp = SimAddress(kTrustedHost + kNewcomer);
    SimDevice device(config);
    double served = -1;
    if (device.Connect() == 0 && device.WaitForType("RequestStatus", kGiveUpMs)) {
      std::printf("%s: the new device was asked for its status after %.2f s\n", name.c_str(), Since(connectAt));
      if (site.WaitForState(kNewcomer, 1, kGiveUpMs)) served = Since(connectAt);
    }
    Served(name, "new device", served);
  });
  events(15);
  Served(name, "desktop link", site.DesktopAnswer());
  events(30);
  newcomer.join();
  const double wall = Since(start);
  const double cores = (orvo::bench::CpuSeconds(pid) - cpuStart) / wall;
  const long peakKb = orvo::bench::ProcStatusKb(pid, "VmHWM");
  datagrams.Stop();
  flooding = false;
  for (auto& flooder : flooders) flooder->Disconnect();  // a send waiting for room ends
  for (auto& flood : floods) flood.join();
  std::printf("%s: %ld RequestACID sent (%.0f a second), %ld KeySends seen; %ld datagrams sent (%.0f a second), %ld "
              "not; the service used %.2f cores over %.0f s, %ld MB at most\n",
              name.c_str(), requests.load(), requests / wall, keySends.load(), datagrams.Sent(),
              datagrams.Sent() / wall, datagrams.Failed(), cores, wall, peakKb / 1024);
  times.Goal(name, kAnswerGoalSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (orvo::bench::RunFloodIfAsked(argc, argv)) return 0;
  orvo::bench::RaiseOpenFileLimit();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"wave-1280", [] { Wave(160); }},
      {"wave-3200", [] { Wave(400); }},
      {"addresses", ManyAddresses},
      {"file-limit", FileLimit},
      {"unregistered", Unregistered},
      {"shared-address", SharedAddress},
      {"claim-one-mac", ClaimOneMac},
      {"made-up-reports", MadeUpReports},
      {"frame-then-close", FrameThenClose},
      {"frames-unidentified", FramesWithoutIdentifying},
      {"trusted-flood", TrustedFlood},
  };
  for (const auto& [name, run] : cases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || name == argv[i];
    if (wanted) run();
  }
  return Failed() ? 1 : orvo::bench::GoalExitCode();
}
