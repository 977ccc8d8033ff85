// How ORVOServices keeps serving while a peer causes heavy work. Each case
// starts the service on a program folder of its own and runs a load for
// about a minute, on loopback addresses:
//   stream-60s           one registered device's connection writing access
//                        events as fast as the socket takes them, 60 s;
//   devices-2000         2,000 registered devices, each sending an event a
//                        second at a moment drawn at random;
//   devices-10000        the same with 10,000 devices;
//   record-files         a device's record file of 200,000 access records,
//                        then another device's of 64 MiB, each put into
//                        Upload/<MAC>/ and named in a SyncActivity, its
//                        answer awaited and its rows counted, while 100
//                        devices send an event a second;
//   stand-ins-1000       one address standing in for 1,000 away registered
//                        devices, a connection claiming each one's MAC,
//                        each sending a RequestACID "ALL" (a user file of
//                        the site's 2,000 persons), a HeartBeat and an event
//                        every second;
//   made-up-reports-960  120 addresses x 8 connections writing status
//                        reports of made-up MACs as fast as their sockets
//                        take them and never reading, each made again when
//                        the service closes it, the service at an
//                        open-files limit of 1,024 (room for 960);
//   flood-127            another account (nobody) opening connections to
//                        the service's port from 127.0.0.1, about 150,000
//                        a second, each reset at once (needs root).
// Meanwhile, each a goal line "<case> <what>":
//   desktop request   the desktop program's link, connected before the
//                     load, asks for the devices found every 2 s: the
//                     slowest answer (< 0.5 s); in flood-127 the link
//                     connects 10, 25 and 40 s into the flood, and
//                     "desktop connect" is the slowest time from a connect
//                     to its first answer (< 1 s);
//   new device        a registered device that connects 10 s into the
//                     load: from its connect until its first event is
//                     acknowledged (< 5 s);
//   events            5 connected registered devices each send an event a
//                     second: the median and slowest acknowledgement
//                     (< 1 s each);
//   latest tick       the probe "HeartBeat" the service sends an idle
//                     device of version 0 every heartbeat tick (6 s): the
//                     largest lateness of a probe after the one before
//                     (< 1 s);
//   memory            the service's peak resident size (< 256 MB in
//                     record-files; printed for the others);
//   log a minute      the growth of the service's log files during the
//                     load, scaled to a minute (< 6 MB).
// The load's own figures are printed beside them. A case whose service
// goes away, or whose waits run out, says so and the next case runs.
//
//   bench_workload [case ...]   (all cases, or those named)
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/FloodProcess.h"
#include "bench/common/Goal.h"
#include "bench/common/LogMeter.h"
#include "bench/common/Senders.h"
#include "bench/common/SiteBench.h"
#include "core/ipc/IPCMsg.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/sim/SimFleet.h"

namespace {

namespace fs = std::filesystem;
using orvo::bench::Clock;
using orvo::bench::Goal;
using orvo::bench::QueryInt;
using orvo::bench::Since;
using orvo::bench::Text;
using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;

// The simulated devices (SimAddress, SimMac): far from those the other
// benchmarks use.
constexpr int kBase = 300000;
constexpr int kWatcher = kBase;           // idle: its probes time the ticks
constexpr int kFirstSample = kBase + 1;   // an event a second each
constexpr int kSamples = 5;
constexpr int kNewcomer = kBase + 6;      // connects 10 s into the load
constexpr int kUploader = kBase + 7;      // two: the record files' devices
constexpr int kOwnDevices = 9;            // the above, registered in every case
constexpr int kListenerCheck = kBase + 99;  // never registered: checks that the service listens
constexpr int kLoadFirst = kBase + 100;   // the load's registered devices
constexpr int kStandInFirst = kBase + 20000;  // the MACs the stand-in host claims
constexpr int kStandInHost = kBase + 30000;
constexpr int kReportersHost = kBase + 40000;  // 120 addresses

constexpr double kLoadSeconds = 60;
constexpr double kNewcomerAt = 10;
constexpr double kNewcomerLimitSeconds = 45;
constexpr int kEventWaitMs = 30000;
constexpr double kTickSeconds = 6;
constexpr double kDesktopGoalSeconds = 0.5;
constexpr double kConnectGoalSeconds = 1;
constexpr double kNewDeviceGoalSeconds = 5;
constexpr double kEventGoalSeconds = 1;
constexpr double kTickGoalSeconds = 1;
constexpr double kMemoryGoalMb = 256;
constexpr double kLogGoalMb = 6;
// The service is stopped beyond this size (it would take the machine).
constexpr long kMemoryCapKb = 6L * 1024 * 1024;

Clock::time_point After(Clock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A case could not be run through (a failure of the benchmark or the
// service's end, not a missed goal).
bool& Failed() {
  static bool failed = false;
  return failed;
}

// ---- The desktop program's link ----

// A connection from 127.0.0.1 as the desktop program makes it, asking for
// the devices found (MSG_C2S_REQUEST_ONLINE_DEVICES, which the service
// always answers with MSG_S2C_UNMATCH_DEVICES_NOTIFY). Link messages are
// read whole, as long as their nLen says; a device frame (a status
// request) is passed over.
class DesktopLink {
 public:
  explicit DesktopLink(int port) : port_(port) {}
  ~DesktopLink() {
    StopAsking();
    if (fd_ >= 0) ::close(fd_);
  }
  DesktopLink(const DesktopLink&) = delete;
  DesktopLink& operator=(const DesktopLink&) = delete;

  // Connects and asks once: the seconds from the connect to the answer, or
  // -1 when either did not come within the time.
  double Open(double limitSeconds) {
    const auto start = Clock::now();
    const auto deadline = After(start, limitSeconds);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return -1;
    const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port_);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0 && errno != EINPROGRESS) {
      return -1;
    }
    for (;;) {
      pollfd writable{fd_, POLLOUT, 0};
      if (::poll(&writable, 1, 100) == 1) break;
      if (Clock::now() >= deadline) return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return -1;
    return Ask(deadline) ? Since(start) : -1;
  }

  // From now on asks every everySeconds (the next once the answer came).
  void StartAsking(double everySeconds) {
    thread_ = std::thread([this, everySeconds] {
      while (!stop_ && !closed_) {
        const auto sentAt = Clock::now();
        const bool answered = Ask(After(sentAt, 3600), &stop_);
        const double waited = Since(sentAt);
        if (!answered) {
          // A request the end of the load caught early is no miss.
          if (closed_ || waited >= kDesktopGoalSeconds) {
            waits_.push_back(waited);
            ++unanswered_;
          }
          break;
        }
        waits_.push_back(waited);
        while (!stop_ && Clock::now() < After(sentAt, everySeconds)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
  }
  void StopAsking() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // After StopAsking: the goal line (a request still waiting counts with
  // the time it waited).
  void Goal(const std::string& name) const {
    const double slowest = waits_.empty() ? -1 : *std::max_element(waits_.begin(), waits_.end());
    std::string figure = Text("slowest %.3f s of %zu requests", slowest, waits_.size());
    if (unanswered_ > 0) figure += Text(", the last unanswered after %.1f s", waits_.back());
    if (closed_) figure += ", the link was closed";
    orvo::bench::Goal(name + " desktop request", figure, Text("< %.1f s", kDesktopGoalSeconds),
                      !waits_.empty() && unanswered_ == 0 && !closed_ && slowest < kDesktopGoalSeconds);
  }

 private:
  // Sends the request and waits for its answer until the deadline (or
  // stop); what came before it is no answer to it.
  bool Ask(Clock::time_point deadline, const std::atomic<bool>* stop = nullptr) {
    Read(0);
    answers_ = 0;
    const std::string ask = orvo::test::LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
    if (::send(fd_, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return false;
    while (answers_ == 0) {
      if (closed_ || Clock::now() >= deadline || (stop != nullptr && *stop)) return false;
      Read(50);
    }
    return true;
  }

  // Waits up to waitMs for bytes, reads all that came and counts the
  // answers among the whole messages.
  void Read(int waitMs) {
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, waitMs) != 1) return;
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        in_.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
      break;
    }
    size_t at = 0;
    while (in_.size() - at >= 2) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(in_.data() + at);
      if (bytes[0] == kFrameMagic0 && bytes[1] == kFrameMagic1) {
        if (in_.size() - at < static_cast<size_t>(kFrameHeaderSize)) break;
        const size_t length = kFrameHeaderSize + ReadFrameHeader(bytes).bodyLength;
        if (in_.size() - at < length) break;
        at += length;
        continue;
      }
      if (in_.size() - at < static_cast<size_t>(kIPCMsgHeaderSize)) break;
      uint32_t head[2];  // nLen, id
      std::memcpy(head, bytes, sizeof head);
      if (head[0] < static_cast<uint32_t>(kIPCMsgHeaderSize) || head[0] > static_cast<uint32_t>(kIPCMaxMsgSize)) {
        std::printf("the desktop link lost its place in the stream\n");
        closed_ = true;
        break;
      }
      if (in_.size() - at < head[0]) break;
      if (head[1] == MSG_S2C_UNMATCH_DEVICES_NOTIFY) ++answers_;
      at += head[0];
    }
    in_.erase(0, at);
  }

  int port_;
  int fd_ = -1;
  std::string in_;
  int answers_ = 0;
  std::atomic<bool> closed_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<double> waits_;
  int unanswered_ = 0;
};

// ---- The site ----

class Site {
 public:
  explicit Site(int fileLimit = 0) : fileLimit_(fileLimit) {
    orvo::bench::RegisterDeviceRange(folder_, kBase, kOwnDevices);
    folder_.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Bench');"
                 "INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Bench', 1);");
  }
  const orvo::test::ProgramFolder& Folder() const { return folder_; }

  // Starts the service and waits until it takes connections; false (said)
  // when it does not within 30 s.
  bool Start(const std::string& name) {
    service_ = std::make_unique<orvo::test::ServiceProcess>(folder_, port_, orvo::test::FreePort(SOCK_DGRAM), false,
                                                            fileLimit_);
    const auto start = Clock::now();
    while (Since(start) < 30) {
      const int fd = orvo::test::ConnectFrom(SimAddress(kListenerCheck), port_);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%s: the service did not take connections within 30 s\n", name.c_str());
    Failed() = true;
    return false;
  }
  int Port() const { return port_; }
  pid_t Pid() const { return service_->Pid(); }
  // True while the service process runs (not ended, not a zombie).
  bool Alive() const {
    std::ifstream in("/proc/" + std::to_string(Pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }
  SimDeviceConfig Config(int n) const {
    SimDeviceConfig config;
    config.bindIp = SimAddress(n);
    config.mac = SimMac(n);
    config.servicePort = port_;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    return config;
  }
  // Of devices first..first+count-1: how many are online.
  int Online(int first, int count) const {
    return QueryInt(folder_, "SELECT COUNT(*) FROM Devices WHERE State=1 AND Mac BETWEEN '" +
                                 orvo::sim::DeviceKey(SimMac(first)) + "' AND '" +
                                 orvo::sim::DeviceKey(SimMac(first + count - 1)) + "'");
  }
  // Waits until that many of the devices are online; false when they are
  // not within the time.
  bool WaitOnline(int first, int count, int want, double seconds) const {
    const auto start = Clock::now();
    while (Online(first, count) < want) {
      if (Since(start) > seconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  // Connects a registered simulated device and waits until it is online;
  // null (said) when it is not within 20 s.
  std::unique_ptr<SimDevice> Connect(int n, const std::string& name) const {
    auto device = std::make_unique<SimDevice>(Config(n));
    for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (device->IsConnected() && WaitOnline(n, 1, 1, 20)) return device;
    std::printf("%s: device %s did not come online\n", name.c_str(), SimMac(n).c_str());
    Failed() = true;
    return nullptr;
  }
 private:
  orvo::test::ProgramFolder folder_;
  int port_ = orvo::test::FreePort(SOCK_STREAM);
  int fileLimit_;
  std::unique_ptr<orvo::test::ServiceProcess> service_;
};

// ---- What is measured during a load ----

class Probes {
 public:
  Probes(Site& site, std::string name) : site_(site), name_(std::move(name)) {}
  ~Probes() { End(); }

  // Connects the idle device, the sample devices and, with link, the
  // desktop program's link; false (said) when one is not served.
  bool Connect(bool link) {
    watcher_ = site_.Connect(kWatcher, name_);
    if (!watcher_) return false;
    for (int n = 0; n < kSamples; ++n) {
      samples_.push_back(site_.Connect(kFirstSample + n, name_));
      if (!samples_.back()) return false;
    }
    if (!link) return true;
    link_ = std::make_unique<DesktopLink>(site_.Port());
    if (link_->Open(20) < 0) {
      std::printf("%s: the desktop link was not answered\n", name_.c_str());
      Failed() = true;
      return false;
    }
    return true;
  }

  // The load begins: the measures start.
  void Begin() {
    begin_ = Clock::now();
    log_ = std::make_unique<orvo::bench::LogMeter>(site_.Folder().Root());
    logBefore_ = log_->Written();
    if (link_) link_->StartAsking(2);
    times_.assign(samples_.size(), {});
    for (size_t s = 0; s < samples_.size(); ++s) {
      threads_.emplace_back([this, s] {
        for (int seq = 1; !stop_; ++seq) {
          const auto sentAt = Clock::now();
          const double seconds = orvo::bench::TimedEvent(*samples_[s], seq, "P1", kEventWaitMs);
          times_[s].push_back(seconds < 0 ? std::numeric_limits<double>::infinity() : seconds);
          while (!stop_ && Clock::now() < After(sentAt, 1)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    threads_.emplace_back([this] { Newcomer(); });
    guard_ = std::thread([this] {
      const pid_t pid = site_.Pid();
      while (!stop_) {
        const long kb = orvo::bench::ProcStatusKb(pid, "VmRSS");
        rssMaxKb_ = std::max<long>(rssMaxKb_, kb);
        if (kb > kMemoryCapKb) {
          std::printf("%s: the service reached %ld MB and was killed\n", name_.c_str(), kb / 1024);
          ::kill(pid, SIGKILL);
          killed_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }

  // The load ends: the measures stop (a sample's event still waiting is
  // given the rest of its time).
  void End() {
    if (ended_ || !log_) return;
    ended_ = true;
    end_ = Clock::now();
    logAfter_ = log_->Written();
    peakKb_ = std::max<long>(orvo::bench::ProcStatusKb(site_.Pid(), "VmHWM"), rssMaxKb_);
    alive_ = site_.Alive();
    stop_ = true;
    if (link_) link_->StopAsking();
    for (auto& thread : threads_) thread.join();
    guard_.join();
    log_.reset();
  }

  // A link made during the load (flood-127) asks from now on.
  void AskOn(std::unique_ptr<DesktopLink> link) {
    link_ = std::move(link);
    link_->StartAsking(2);
  }
  // Closes the link that asks (the desktop program connecting again: the
  // service answers the first link from 127.0.0.1 it holds).
  void DropLink() { link_.reset(); }
  Clock::time_point BeginTime() const { return begin_; }
  double Seconds() const { return std::chrono::duration<double>(end_ - begin_).count(); }

  // The goal lines (after End).
  void Report(bool memoryGoal) {
    if (!alive_ || killed_) {
      std::printf("%s: the service was gone at the end of the load\n", name_.c_str());
      Failed() = true;
    }
    if (link_) {
      link_->Goal(name_);
    } else {
      Goal(name_ + " desktop request", "no link was answered", Text("< %.1f s", kDesktopGoalSeconds), false);
    }
    Goal(name_ + " new device",
         newcomer_ < 0 ? Text("no event acknowledged within %.0f s", kNewcomerLimitSeconds)
                       : Text("first event acknowledged %.2f s after its connect", newcomer_),
         Text("< %.0f s", kNewDeviceGoalSeconds), newcomer_ >= 0 && newcomer_ < kNewDeviceGoalSeconds);
    std::vector<double> all;
    for (const auto& times : times_) all.insert(all.end(), times.begin(), times.end());
    std::sort(all.begin(), all.end());
    const auto unanswered = std::count_if(all.begin(), all.end(), [](double s) { return std::isinf(s); });
    const double median = all.empty() ? -1 : all[all.size() / 2];
    const double slowest = all.empty() ? -1 : all.back();
    const auto seconds = [](double s) { return std::isinf(s) ? std::string("unanswered") : Text("%.3f s", s); };
    Goal(name_ + " events",
         Text("median %s, slowest %s, %ld of %zu not answered within %d s", seconds(median).c_str(),
              seconds(slowest).c_str(), static_cast<long>(unanswered), all.size(), kEventWaitMs / 1000),
         Text("< %.0f s each", kEventGoalSeconds),
         !all.empty() && unanswered == 0 && median < kEventGoalSeconds && slowest < kEventGoalSeconds);
    // The probes' gaps over the load, from the last one before it to the
    // end (a gap still open counts as far as it went).
    std::vector<Clock::time_point> probes;
    for (const auto& at : watcher_->ProbeTimes()) {
      if (at < begin_) {
        probes.assign(1, at);
      } else if (at <= end_) {
        probes.push_back(at);
      }
    }
    double gap = probes.empty() ? Seconds() : std::chrono::duration<double>(end_ - probes.back()).count();
    for (size_t i = 1; i < probes.size(); ++i) {
      gap = std::max(gap, std::chrono::duration<double>(probes[i] - probes[i - 1]).count());
    }
    const double late = std::max(0.0, gap - kTickSeconds);
    Goal(name_ + " latest tick", Text("%.2f s late (largest gap between probes %.2f s)", late, gap),
         Text("< %.0f s late", kTickGoalSeconds), late < kTickGoalSeconds);
    const double peakMb = peakKb_ / 1024.0;
    if (memoryGoal) {
      Goal(name_ + " memory", Text("peak %.0f MB", peakMb), Text("< %.0f MB", kMemoryGoalMb),
           !killed_ && peakMb < kMemoryGoalMb);
    } else {
      std::printf("%s memory: peak %.0f MB\n", name_.c_str(), peakMb);
    }
    const double minuteMb = static_cast<double>(logAfter_ - logBefore_) / 1e6 * 60 / std::max(1.0, Seconds());
    Goal(name_ + " log a minute",
         Text("%.2f MB (%.2f MB in %.0f s)", minuteMb, static_cast<double>(logAfter_ - logBefore_) / 1e6, Seconds()),
         Text("< %.0f MB", kLogGoalMb), minuteMb < kLogGoalMb);
  }

 private:
  // A registered device connects 10 s into the load: seconds from its
  // connect until its first event is acknowledged (it reports its status
  // when asked, then sends an event a second), or -1.
  void Newcomer() {
    while (!stop_ && Clock::now() < After(begin_, kNewcomerAt)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stop_) return;
    SimDeviceConfig config = site_.Config(kNewcomer);
    config.connectTimeoutMs = 2000;
    SimDevice device(config);
    const auto start = Clock::now();
    bool asked = false;
    for (int seq = 1; Since(start) < kNewcomerLimitSeconds;) {
      if (!device.IsConnected() || device.ServiceClosed()) {
        device.Disconnect();
        device.ClearReceived();
        asked = false;
        if (device.Connect() != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          continue;
        }
      }
      if (!asked) {
        asked = device.WaitForType("RequestStatus", 500);
        if (!asked) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its report goes first
      }
      device.SendActivity(4, 1, "P1", "", 1714557600, seq++);
      if (device.WaitFor([](const orvo::sim::SimMessage& m) { return m.type == "Ack" && m.Param("Result") == "0"; },
                         1000)) {
        newcomer_ = Since(start);
        return;
      }
    }
  }

  Site& site_;
  std::string name_;
  std::unique_ptr<SimDevice> watcher_;
  std::vector<std::unique_ptr<SimDevice>> samples_;
  std::unique_ptr<DesktopLink> link_;
  std::unique_ptr<orvo::bench::LogMeter> log_;
  uint64_t logBefore_ = 0;
  uint64_t logAfter_ = 0;
  Clock::time_point begin_;
  Clock::time_point end_;
  std::atomic<bool> stop_{false};
  bool ended_ = false;
  bool alive_ = true;
  std::vector<std::vector<double>> times_;
  std::vector<std::thread> threads_;
  std::thread guard_;
  std::atomic<long> rssMaxKb_{0};
  std::atomic<bool> killed_{false};
  long peakKb_ = 0;
  double newcomer_ = -1;
};

// Sleeps until the load has run that long, or returns false at once when
// the service is gone.
bool RunUntil(const Site& site, const Probes& probes, double seconds) {
  while (Since(probes.BeginTime()) < seconds) {
    if (!site.Alive()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string Key(int n) { return orvo::sim::DeviceKey(SimMac(n)); }

long Rows(const Site& site) { return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord"); }

// The rows of device n.
long Rows(const Site& site, int n) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + Key(n) + "'");
}

// The fleet's counts once the answers still on their way came (at most
// 10 s).
orvo::sim::SimFleetCounts Answered(const Site& site, const orvo::sim::SimFleet& fleet) {
  for (int waited = 0; site.Alive() && waited < 100; ++waited) {
    const auto c = fleet.Counts();
    if (c.acked + c.refused >= c.eventsSent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fleet.Counts();
}

// ---- The cases ----

// One registered device's connection writes access events as fast as its
// socket takes them (blocks of frames; what the service answers is read
// and dropped).
void Stream() {
  const std::string name = "stream-60s";
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 1);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  std::string block;
  int frames = 0;
  for (int seq = 1; block.size() < 64 * 1024; ++seq, ++frames) {
    block += SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "P1", "", 1714557600, seq)), 1);
  }
  const SimDeviceConfig device = site.Config(kLoadFirst);
  orvo::bench::SendersConfig config;
  config.hosts = {device.bindIp};
  config.servicePort = site.Port();
  config.opening = {orvo::sim::StatusFrame(device)};
  config.repeated = {block};
  config.repeatAtOnce = false;  // once the report made it trusted
  orvo::bench::Senders stream(config);
  if (!site.WaitOnline(kLoadFirst, 1, 1, 20)) {
    std::printf("%s: the streaming device did not come online\n", name.c_str());
    Failed() = true;
    return;
  }
  probes.Begin();
  stream.StartRepeating();
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  // The load's figures at its end; it goes on while the measures end.
  const auto counts = stream.Counts();
  const long stored = alive ? Rows(site, kLoadFirst) : 0;
  probes.End();
  stream.Stop();
  if (alive) {
    std::printf("%s: %ld events written on one connection in %.0f s, %ld stored (%.0f a second); the connection "
                "was made %ld time(s)\n",
                name.c_str(), counts.repeats * frames, probes.Seconds(), stored, stored / probes.Seconds(),
                counts.made);
  }
  probes.Report(false);
}

// count registered devices, each sending an event a second at a moment
// drawn at random.
void Devices(int count) {
  const std::string name = Text("devices-%d", count);
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, count);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::sim::SimFleetConfig config;
  config.first = kLoadFirst;
  config.count = count;
  config.servicePort = site.Port();
  config.threads = count > 5000 ? 4 : 2;
  config.pollMs = 1;  // as bench_devices: the devices' waking costs the service nothing
  orvo::sim::SimFleet fleet(config);
  const auto connectStart = Clock::now();
  fleet.Start();
  const bool online = site.WaitOnline(kLoadFirst, count, count, 60);
  std::printf("%s: %d of %d devices online after %.1f s\n", name.c_str(), site.Online(kLoadFirst, count), count,
              Since(connectStart));
  if (!online) std::printf("%s: not every device came online; the load goes on with those that did\n", name.c_str());
  const long before = Rows(site);
  probes.Begin();
  fleet.StartRandomEvents(1000);
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  fleet.StopEvents();
  probes.End();
  const auto counts = Answered(site, fleet);
  fleet.Stop();
  if (alive) {
    std::printf("%s: %ld events sent, %ld acknowledged, %ld rows stored (the sample devices' included); %ld "
                "connections closed by the service\n",
                name.c_str(), counts.eventsSent, counts.acked, Rows(site) - before, counts.closed);
  }
  probes.Report(false);
}

// An encrypted record file as a device uploads it, put where the TFTP
// server would write it (Upload/<MAC>/): `records` access records, or with
// 0 as many as fit in maxBytes. Each record names a personnel ID of its own
// (prefix and number).
struct RecordFile {
  std::string name;
  std::string md5;
  long records = 0;
  size_t bytes = 0;
};

RecordFile WriteRecordFile(const Site& site, int device, const std::string& name, const std::string& prefix,
                           long records, size_t maxBytes) {
  AesDataFileBuilder builder(GetBuiltInAesKey().c_str());
  std::string text = "{\"Records\":[";
  size_t plain = text.size();
  RecordFile file;
  file.name = name;
  char record[256];
  for (;; ++file.records) {
    if (records > 0 && file.records == records) break;
    const int length = std::snprintf(record, sizeof record,
                                     "%s{\"PerID\":\"%s%07ld\",\"PicName\":\"%s%07ld.jpg\",\"Relay\":\"1\","
                                     "\"SecurityRelay\":\"0\",\"Time\":\"1714557600\",\"Response\":0,"
                                     "\"AccessMode\":1,\"Type\":4}",
                                     file.records > 0 ? "," : "", prefix.c_str(), file.records + 1, prefix.c_str(),
                                     file.records + 1);
    // The header (16 bytes), the closing "]}" and the padding (< 16) fit.
    if (records == 0 && plain + static_cast<size_t>(length) + 2 + 32 > maxBytes) break;
    text.append(record, static_cast<size_t>(length));
    plain += static_cast<size_t>(length);
    if (text.size() >= (1 << 20)) {
      builder.Append(text.data(), text.size());
      text.clear();
    }
  }
  text += "]}";
  builder.Append(text.data(), text.size());
  if (!builder.Finish()) return file;
  const fs::path folder = site.Folder().Root() / "Upload" / Key(device);
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  for (const std::string_view piece : builder.Pieces()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.close();
  file.md5 = out ? builder.Md5Text() : "";
  file.bytes = builder.FileSize();
  return file;
}

// The device names its file in a SyncActivity: the seconds until the
// answer, or -1 (the answer's result in *result).
double Import(SimDevice& device, const RecordFile& file, int limitMs, std::string* result) {
  const auto start = Clock::now();
  device.ClearReceived();
  if (device.SendSyncActivity(file.name, file.md5, 1) != 0) return -1;
  orvo::sim::SimMessage ack;
  const bool answered = device.WaitFor(
      [&](const orvo::sim::SimMessage& m) {
        if (m.type != "Ack" || m.Param("MsgSeq") != "1") return false;
        ack = m;
        return true;
      },
      limitMs);
  *result = ack.Param("Result");
  return answered ? Since(start) : -1;
}

// A file of 200,000 records, then one of 64 MiB, each from a device of its
// own, while 100 devices send an event a second.
void RecordFiles() {
  const std::string name = "record-files";
  constexpr int kDevices = 100;
  constexpr int kImportLimitMs = 150000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  const auto made = Clock::now();
  const RecordFile files[] = {
      WriteRecordFile(site, kUploader, "AccessRecord-backlog.json", "A", 200000, 0),
      WriteRecordFile(site, kUploader + 1, "AccessRecord-large.json", "B", 0, 64 << 20),
  };
  for (const RecordFile& file : files) {
    if (file.md5.empty()) {
      std::printf("%s: the file %s could not be made\n", name.c_str(), file.name.c_str());
      Failed() = true;
      return;
    }
    std::printf("%s: %s holds %ld records, %.1f MiB encrypted\n", name.c_str(), file.name.c_str(), file.records,
                file.bytes / 1048576.0);
  }
  std::printf("%s: files made in %.1f s\n", name.c_str(), Since(made));
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  std::unique_ptr<SimDevice> uploaders[] = {site.Connect(kUploader, name), site.Connect(kUploader + 1, name)};
  if (!uploaders[0] || !uploaders[1]) return;
  orvo::sim::SimFleetConfig config;
  config.first = kLoadFirst;
  config.count = kDevices;
  config.servicePort = site.Port();
  config.threads = 1;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 30)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  probes.Begin();
  fleet.StartRandomEvents(1000);
  RunUntil(site, probes, 5);
  double seconds[2] = {-1, -1};
  std::string results[2];
  for (int f = 0; f < 2 && site.Alive(); ++f) {
    seconds[f] = Import(*uploaders[f], files[f], kImportLimitMs, &results[f]);
    std::printf("%s: %s %s\n", name.c_str(), files[f].name.c_str(),
                seconds[f] < 0 ? Text("not answered within %d s", kImportLimitMs / 1000).c_str()
                               : Text("answered after %.1f s, result %s", seconds[f], results[f].c_str()).c_str());
  }
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  fleet.StopEvents();
  probes.End();
  const auto counts = Answered(site, fleet);
  fleet.Stop();
  std::printf("%s: the load ran %.0f s; %ld events sent by the devices, %ld acknowledged\n", name.c_str(),
              probes.Seconds(), counts.eventsSent, counts.acked);
  std::string stored;
  bool once = alive;
  for (int f = 0; f < 2; ++f) {
    const std::string where = "FROM AccessRecord WHERE DeviceMAC='" + Key(kUploader + f) + "'";
    const long rows = alive ? QueryInt(site.Folder(), "SELECT COUNT(*) " + where) : 0;
    const long distinct = alive ? QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) " + where) : 0;
    stored += Text("%s%ld of %ld (%ld distinct)", f > 0 ? ", " : "", rows, files[f].records, distinct);
    once = once && results[f] == "0" && rows == files[f].records && distinct == rows;
  }
  Goal(name + " records stored", stored, "every one, once, answered 0", once);
  probes.Report(true);
}

// The persons of a site whose every device carries them all: count users
// in one authority group, granted on every registered device under the
// all-day schedule.
void AddPersons(const orvo::test::ProgramFolder& folder, int count) {
  folder.Exec("INSERT INTO Authority (ID, Name) VALUES (1, 'Everyone');"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO User (PersonnelID, Name, DepartmentID, CardNumber, PriviteKey, WebRelay, Floor) "
              "SELECT 'W' || i, 'Person ' || i, 1, '7' || i, '' || i, 1, 2 FROM n;"
              "INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, 1 FROM User;"
              "INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1);"
              "INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
              "SELECT ID, 1, '1', '0' FROM Devices;");
}

// One address stands in for 1,000 away registered devices: a connection
// claims each one's MAC and sends a RequestACID "ALL", a HeartBeat and an
// event every second.
void StandIns() {
  const std::string name = "stand-ins-1000";
  constexpr int kStandIns = 1000;
  constexpr int kPersons = 2000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kStandInFirst, kStandIns);
  AddPersons(site.Folder(), kPersons);
  const int persons = QueryInt(site.Folder(), "SELECT COUNT(*) FROM UserAuthority");
  if (persons < kPersons) {
    std::printf("%s: the site's persons could not be made (%d)\n", name.c_str(), persons);
    Failed() = true;
    return;
  }
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  const std::string cycle =
      SimDevice::BuildFrame(MSG_FROM_DEVICE_REQUEST_ACID,
                            orvo::sim::MessageBody("RequestACID", {{"Count", "0"}, {"ACID", "ALL"}}), 1) +
      SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 1) +
      SimDevice::BuildFrame(
          MSG_FROM_DEVICE_REPORT_ACTIVITY,
          orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "W1", "", 1714557600, 1)), 1);
  for (int n = 0; n < kStandIns; ++n) {
    SimDeviceConfig device = site.Config(kStandInFirst + n);
    device.bindIp = SimAddress(kStandInHost);
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(orvo::sim::StatusFrame(device));
  }
  config.repeated = {cycle};
  config.everyMs = 1000;
  config.repeatAtOnce = false;
  // The address holds 8 connections that are not yet trusted: the claims
  // come one after another, and one closed before its claim was taken comes
  // back a second later.
  config.connectEveryMs = 5;
  config.reopenMs = 1000;
  config.threads = 2;
  const auto start = Clock::now();
  orvo::bench::Senders standIns(config);
  site.WaitOnline(kStandInFirst, kStandIns, kStandIns, 60);
  std::printf("%s: %d of the %d MACs online after %.1f s\n", name.c_str(), site.Online(kStandInFirst, kStandIns),
              kStandIns, Since(start));
  const long before = Rows(site);
  const auto atBegin = standIns.Counts();
  probes.Begin();
  standIns.StartRepeating();
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = standIns.Counts();
  const long stored = alive ? Rows(site) - before : 0;
  probes.End();
  standIns.Stop();
  if (alive) {
    std::printf("%s: %ld rounds of RequestACID, HeartBeat and event written in %.0f s; meanwhile %ld connections "
                "made, %ld closed by the service; %ld rows stored (the sample devices' included)\n",
                name.c_str(), counts.repeats, probes.Seconds(), counts.made - atBegin.made,
                counts.closed - atBegin.closed, stored);
  }
  probes.Report(false);
}

// 120 addresses x 8 connections keep their sockets full of status reports
// of made-up MACs, never reading, at the service's open-files limit of
// 1,024.
void MadeUpReports() {
  const std::string name = "made-up-reports-960";
  constexpr int kAddresses = 120;
  constexpr int kPerAddress = 8;
  constexpr int kReportsEach = 32;
  Site site(1024);
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(true)) return;
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  config.read = false;
  config.threads = 2;
  for (int c = 0; c < kAddresses * kPerAddress; ++c) {
    SimDeviceConfig device;
    device.bindIp = SimAddress(kReportersHost + c / kPerAddress);
    device.uploadServer = "tftp://127.0.0.1/Upload";
    std::string reports;
    for (int r = 0; r < kReportsEach; ++r) {
      const int n = c * kReportsEach + r;
      char mac[32];
      std::snprintf(mac, sizeof mac, "0C:00:00:%02X:%02X:%02X", (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
      device.mac = mac;
      reports += orvo::sim::StatusFrame(device);
    }
    config.hosts.push_back(device.bindIp);
    config.repeated.push_back(std::move(reports));
  }
  probes.Begin();
  orvo::bench::Senders reporters(config);
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = reporters.Counts();
  probes.End();
  reporters.Stop();
  if (alive) {
    std::printf("%s: %ld connections made, %ld closed by the service, %ld connects failed; %ld blocks of %d reports "
                "written\n",
                name.c_str(), counts.made, counts.closed, counts.failed, counts.repeats, kReportsEach);
  }
  probes.Report(false);
}

// Another account's flood of 127.0.0.1: the child (this executable again)
// becomes nobody and opens connections to the port from 127.0.0.1 on a few
// threads, about perSecond in all, each reset at once (SO_LINGER 0, then
// closed) once it is made, until SIGTERM; then it prints what it did.
//   --reset-flood port threads perSecond
bool RunResetFloodIfAsked(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "--reset-flood") != 0) return false;
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
  const int port = std::atoi(argv[2]);
  const int threads = std::max(1, std::atoi(argv[3]));
  const double perSecond = std::max(1, std::atoi(argv[4]));
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0) {
    std::printf("reset flood: cannot become nobody (%s)\n", std::strerror(errno));
    int signal = 0;
    sigwait(&stopSignal, &signal);
    return true;
  }
  std::atomic<bool> running{true};
  std::atomic<long> made{0};
  std::atomic<long> notMade{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port);
      const double each = perSecond / threads;
      for (long n = 0; running; ++n) {
        // Paced: never ahead of the rate.
        if (n % 64 == 0) std::this_thread::sleep_until(After(start, n / each));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
          ++notMade;
          continue;
        }
        // Over loopback the handshake is done within the call.
        const bool up =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) == 0 || errno == EINPROGRESS;
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        ++(up ? made : notMade);
      }
    });
  }
  int signal = 0;
  sigwait(&stopSignal, &signal);
  running = false;
  for (auto& worker : workers) worker.join();
  const double seconds = Since(start);
  std::printf("reset flood as nobody: %ld connections made and reset in %.0f s (%.0f a second), %ld not made\n",
              made.load(), seconds, made / seconds, notMade.load());
  std::fflush(stdout);
  return true;
}

void LocalFlood() {
  const std::string name = "flood-127";
  constexpr int kThreads = 4;
  constexpr int kPerSecond = 150000;
  constexpr double kConnectWaitSeconds = 10;
  if (::geteuid() != 0) {
    std::printf("%s: skipped: the flood comes from another account, and switching to it needs root\n",
                name.c_str());
    return;
  }
  Site site;
  if (!site.Start(name)) return;
  Probes probes(site, name);
  if (!probes.Connect(false)) return;
  orvo::bench::FloodProcess flood(
      std::vector<std::string>{"--reset-flood", std::to_string(site.Port()), std::to_string(kThreads),
                               std::to_string(kPerSecond)});
  if (!flood.Running()) {
    std::printf("%s: the flood did not start\n", name.c_str());
    Failed() = true;
    return;
  }
  probes.Begin();
  // The link connects 10, 25 and 40 s into the flood, as the desktop
  // program connecting again (the one before is closed: the service answers
  // the first link from 127.0.0.1 it holds); one answered stays and asks
  // every 2 s.
  std::vector<double> connects;
  bool asking = false;
  for (const double at : {10.0, 25.0, 40.0}) {
    if (!RunUntil(site, probes, at)) break;
    probes.DropLink();
    asking = false;
    auto link = std::make_unique<DesktopLink>(site.Port());
    connects.push_back(link->Open(kConnectWaitSeconds));
    std::printf("%s: the desktop link connected %.0f s into the flood: %s\n", name.c_str(), at,
                connects.back() < 0 ? Text("not answered within %.0f s", kConnectWaitSeconds).c_str()
                                    : Text("first answer %.3f s after its connect", connects.back()).c_str());
    if (!asking && connects.back() >= 0) {
      probes.AskOn(std::move(link));
      asking = true;
    }
  }
  RunUntil(site, probes, kLoadSeconds);
  probes.End();
  flood.Stop();
  // Each connect's first answer, slowest first.
  const auto late = [](double s) { return s < 0 ? std::numeric_limits<double>::infinity() : s; };
  std::sort(connects.begin(), connects.end(), [&](double a, double b) { return late(a) > late(b); });
  std::string figure;
  for (const double seconds : connects) {
    figure += (figure.empty() ? "" : ", ") + (seconds < 0 ? Text("none within %.0f s", kConnectWaitSeconds)
                                                          : Text("%.3f s", seconds));
  }
  Goal(name + " desktop connect", Text("first answers %s", connects.empty() ? "none" : figure.c_str()),
       Text("< %.0f s", kConnectGoalSeconds),
       connects.size() == 3 && connects.front() >= 0 && connects.front() < kConnectGoalSeconds);
  probes.Report(false);
}

}  // namespace

int main(int argc, char** argv) {
  if (RunResetFloodIfAsked(argc, argv)) return 0;
  orvo::bench::RaiseOpenFileLimit();
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"stream-60s", Stream},
      {"devices-2000", [] { Devices(2000); }},
      {"devices-10000", [] { Devices(10000); }},
      {"record-files", RecordFiles},
      {"stand-ins-1000", StandIns},
      {"made-up-reports-960", MadeUpReports},
      {"flood-127", LocalFlood},
  };
  for (int i = 1; i < argc; ++i) {
    if (std::none_of(cases.begin(), cases.end(), [&](const auto& c) { return c.first == argv[i]; })) {
      std::printf("bench_workload: no case %s\n", argv[i]);
      return 2;
    }
  }
  for (const auto& [name, run] : cases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || name == argv[i];
    if (!wanted) continue;
    const auto start = Clock::now();
    try {
      run();
    } catch (const std::exception& e) {
      std::printf("%s: failed: %s\n", name.c_str(), e.what());
      Failed() = true;
    }
    std::printf("%s: took %.0f s\n", name.c_str(), Since(start));
    std::fflush(stdout);
  }
  return Failed() ? 1 : orvo::bench::GoalExitCode();
}
