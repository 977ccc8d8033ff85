#pragma once
// What the cases of bench_workload share: the simulated devices' numbers,
// the desktop program's link, the site (a program folder and its service),
// the probes that measure how the service serves during a load, record
// files as devices upload them, and the samplers of the service's database
// log, memory and the work beside its worker.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/LogMeter.h"
#include "bench/common/SiteBench.h"
#include "core/db/ConnectionSafety.h"
#include "core/ipc/IPCMsg.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace fs = std::filesystem;
using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;

// The simulated devices (SimAddress, SimMac): far from those the other
// benchmarks use.
inline constexpr int kBase = 300000;
inline constexpr int kWatcher = kBase;           // idle: its probes time the ticks
inline constexpr int kFirstSample = kBase + 1;   // an event a second each
inline constexpr int kSamples = 5;
inline constexpr int kNewcomer = kBase + 6;      // connects 10 s into the load
inline constexpr int kUploader = kBase + 7;      // two: the record files' devices
inline constexpr int kOwnDevices = 9;            // the above, registered in every case
inline constexpr int kListenerCheck = kBase + 99;  // never registered: checks that the service listens
inline constexpr int kLoadFirst = kBase + 100;   // the load's registered devices
inline constexpr int kStandInFirst = kBase + 20000;  // the MACs the stand-in host claims
inline constexpr int kStandInHost = kBase + 30000;
inline constexpr int kReportersHost = kBase + 40000;  // 120 addresses

inline constexpr double kLoadSeconds = 60;
inline constexpr double kNewcomerAt = 10;
inline constexpr double kNewcomerLimitSeconds = 45;
inline constexpr int kEventWaitMs = 30000;
inline constexpr double kTickSeconds = 6;
inline constexpr double kDesktopGoalSeconds = 0.5;
inline constexpr double kConnectGoalSeconds = 1;
inline constexpr double kNewDeviceGoalSeconds = 5;
inline constexpr double kEventGoalSeconds = 1;
inline constexpr double kTickGoalSeconds = 1;
inline constexpr double kMemoryGoalMb = 256;
inline constexpr double kLogGoalMb = 6;
// The service is stopped beyond this size (it would take the machine).
inline constexpr long kMemoryCapKb = 6L * 1024 * 1024;

inline Clock::time_point After(Clock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A case could not be run through (a failure of the benchmark or the
// service's end, not a missed goal).
inline bool& Failed() {
  static bool failed = false;
  return failed;
}

// A case that cannot go on says why.
inline void Fail(const std::string& name, const std::string& why) {
  std::printf("%s: %s\n", name.c_str(), why.c_str());
  Failed() = true;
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
            asked_.push_back(sentAt);
            ++unanswered_;
          }
          break;
        }
        waits_.push_back(waited);
        asked_.push_back(sentAt);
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
  // Instead of asking: reads what the service sends until StopAsking.
  void StartListening() {
    thread_ = std::thread([this] {
      while (!stop_ && !closed_) Read(50);
    });
  }

  // Sends a link message of that id and data, as the desktop program sends
  // its requests (lock-down, reset, ...); false when it did not go out
  // whole.
  bool Send(uint32_t id, const std::string& data = std::string()) {
    const std::string frame = orvo::test::LinkFrame(id, data.data(), data.size());
    return fd_ >= 0 && ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // From now on the data of each message of that id read is kept (the
  // service's notices, say).
  void Keep(uint32_t id) {
    std::lock_guard<std::mutex> lock(keptMutex_);
    kept_[id];
  }
  // The data of the messages of that id read so far, in their order.
  std::vector<std::string> Kept(uint32_t id) const {
    std::lock_guard<std::mutex> lock(keptMutex_);
    const auto found = kept_.find(id);
    return found == kept_.end() ? std::vector<std::string>{} : found->second;
  }

  // After StopAsking: the goal line (a request still waiting counts with
  // the time it waited).
  void Goal(const std::string& name) const {
    orvo::bench::Goal(name + " desktop request", Figure(), Text("< %.1f s", kDesktopGoalSeconds),
                      Served() && Slowest() < kDesktopGoalSeconds);
  }
  // After StopAsking: the slowest answer and how many were asked, as the
  // goal line says it.
  std::string Figure() const {
    std::string figure = Text("slowest %.3f s of %zu requests", Slowest(), waits_.size());
    if (unanswered_ > 0) figure += Text(", the last unanswered after %.1f s", waits_.back());
    if (closed_) figure += ", the link was closed";
    return figure;
  }
  double Slowest() const { return waits_.empty() ? -1 : *std::max_element(waits_.begin(), waits_.end()); }
  // Whether every request was answered on an open link.
  bool Served() const { return !waits_.empty() && unanswered_ == 0 && !closed_; }
  // After StopAsking: when each request was sent and how long it waited
  // (the last, unanswered, as long as it was watched).
  std::vector<std::pair<Clock::time_point, double>> Requests() const {
    std::vector<std::pair<Clock::time_point, double>> requests;
    for (size_t i = 0; i < waits_.size(); ++i) requests.emplace_back(asked_[i], waits_[i]);
    return requests;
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
      {
        std::lock_guard<std::mutex> lock(keptMutex_);
        const auto keep = kept_.find(head[1]);
        if (keep != kept_.end()) {
          keep->second.emplace_back(in_.data() + at + kIPCMsgHeaderSize, head[0] - kIPCMsgHeaderSize);
        }
      }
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
  std::vector<Clock::time_point> asked_;
  int unanswered_ = 0;
  mutable std::mutex keptMutex_;
  std::map<uint32_t, std::vector<std::string>> kept_;
};

// ---- The site ----

class Site {
 public:
  explicit Site(int fileLimit = 0) : fileLimit_(fileLimit) { Populate(); }
  // The same with the program folder made inside `parent` (a disk of the
  // case's own, say).
  explicit Site(const fs::path& parent, int fileLimit = 0) : folder_(parent), fileLimit_(fileLimit) { Populate(); }
  const orvo::test::ProgramFolder& Folder() const { return folder_; }
  // Command-line options the service is started with from now on (beside
  // its ports), e.g. {"--log-period-ms", "0"}.
  void SetOptions(std::vector<std::string> options) { options_ = std::move(options); }
  // "NAME=value" entries the service's environment gets from now on (the
  // slow disk, tests/support/SlowDisk.h).
  void SetEnvironment(std::vector<std::string> environment) { environment_ = std::move(environment); }

  // Starts the service and waits until it takes connections; false (said)
  // when it does not within 30 s. Again after Kill: the service starts
  // anew on the same program folder and port.
  bool Start(const std::string& name) {
    Launch();
    return WaitListening(name, 30);
  }
  // Starts the service without waiting for it.
  void Launch() {
    service_ = std::make_unique<orvo::test::ServiceProcess>(folder_, port_, orvo::test::FreePort(SOCK_DGRAM), false,
                                                            fileLimit_, options_, environment_);
  }
  // Waits until the service takes connections; false (said) when it does
  // not within the time.
  bool WaitListening(const std::string& name, double seconds) const {
    const auto start = Clock::now();
    while (Since(start) < seconds) {
      const int fd = orvo::test::ConnectFrom(SimAddress(kListenerCheck), port_);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("%s: the service did not take connections within %.0f s\n", name.c_str(), seconds);
    Failed() = true;
    return false;
  }
  // Ends the service at once with SIGKILL, as a power cut or the system's
  // killer would.
  void Kill() { service_->Kill(); }
  // Stops the service as the system does (SIGTERM) and waits for its end,
  // 10 s at most, then kills it (SIGKILL): the seconds from the signal to
  // the end, or -1 when it had to be killed.
  double Terminate() {
    const auto start = Clock::now();
    return service_->Terminate() < 0 ? -1 : Since(start);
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
  // The site's own devices and its one person.
  void Populate() const {
    orvo::bench::RegisterDeviceRange(folder_, kBase, kOwnDevices);
    folder_.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Bench');"
                 "INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Bench', 1);");
  }

  orvo::test::ProgramFolder folder_;
  int port_ = orvo::test::FreePort(SOCK_STREAM);
  int fileLimit_;
  std::vector<std::string> options_;
  std::vector<std::string> environment_;
  std::unique_ptr<orvo::test::ServiceProcess> service_;
};

// Sleeps until then; false at once when the site's service is gone.
inline bool WaitUntil(const Site& site, Clock::time_point then) {
  while (Clock::now() < then) {
    if (!site.Alive()) return false;
    std::this_thread::sleep_until(std::min(then, Clock::now() + std::chrono::milliseconds(10)));
  }
  return site.Alive();
}

// ---- What is measured during a load ----

// Watches the service's resident size every 100 ms: the largest seen, and
// the service killed (said) beyond kMemoryCapKb, before it takes the
// machine.
class ServiceGuard {
 public:
  ServiceGuard(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const long kb = orvo::bench::ProcStatusKb(pid_, "VmRSS");
        rssMaxKb_ = std::max<long>(rssMaxKb_, kb);
        if (kb > kMemoryCapKb) {
          std::printf("%s: the service reached %ld MB and was killed\n", name_.c_str(), kb / 1024);
          ::kill(pid_, SIGKILL);
          killed_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~ServiceGuard() { Stop(); }
  ServiceGuard(const ServiceGuard&) = delete;
  ServiceGuard& operator=(const ServiceGuard&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Killed() const { return killed_; }
  long RssMaxKb() const { return rssMaxKb_; }
  // The peak so far: the process's own high-water mark while it runs, or
  // the largest size seen.
  long PeakKb() const { return std::max<long>(orvo::bench::ProcStatusKb(pid_, "VmHWM"), rssMaxKb_); }

 private:
  pid_t pid_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rssMaxKb_{0};
  std::atomic<bool> killed_{false};
  std::thread thread_;
};

// How the probes of a case run (the defaults: as in the first cases).
struct ProbeOptions {
  int samples = kSamples;           // sample devices, from kFirstSample on
  double sampleEverySeconds = 1;    // each sends an event this often (the next at once when one took longer)
  double newcomerAt = kNewcomerAt;  // the new device connects this far into the load
  // false: nothing is connected beforehand (the service may not take a
  // device online yet); once the load begins each sample device connects,
  // again until it is connected, and sends its first event once the
  // service has asked for its status. No idle device times the ticks then.
  bool connectFirst = true;
  // true: each sample device sends its events every sampleEverySeconds
  // whether or not those before were answered (each answer found by its
  // sequence number), so that a long wait is seen in every event sent
  // meanwhile; with connectFirst only.
  bool pipelined = false;
  // An event not answered this long after it was sent counts as unanswered.
  int eventWaitMs = kEventWaitMs;
  // Above sampleEverySeconds: each sample device waits a time drawn
  // between the two before its next event.
  double sampleEveryMaxSeconds = 0;
  double linkEverySeconds = 2;      // the desktop program's link asks this often
  bool newcomer = true;             // false: no new device connects
};

// An event of a sample device: when it was sent and the seconds until its
// acknowledgement (infinity: none came within the probes' eventWaitMs).
struct SampleEvent {
  Clock::time_point sentAt;
  double seconds = 0;
};

// The goal line "<name>": the median and slowest of the acknowledgements
// (< 1 s each, every event answered within waitMs).
inline void EventsGoal(const std::string& name, std::vector<double> all, int waitMs = kEventWaitMs) {
  std::sort(all.begin(), all.end());
  const auto unanswered = std::count_if(all.begin(), all.end(), [](double s) { return std::isinf(s); });
  const double median = all.empty() ? -1 : all[all.size() / 2];
  const double slowest = all.empty() ? -1 : all.back();
  const auto seconds = [](double s) { return std::isinf(s) ? std::string("unanswered") : Text("%.3f s", s); };
  Goal(name,
       Text("median %s, slowest %s, %ld of %zu not answered within %d s", seconds(median).c_str(),
            seconds(slowest).c_str(), static_cast<long>(unanswered), all.size(), waitMs / 1000),
       Text("< %.0f s each", kEventGoalSeconds),
       !all.empty() && unanswered == 0 && median < kEventGoalSeconds && slowest < kEventGoalSeconds);
}

class Probes {
 public:
  Probes(Site& site, std::string name, ProbeOptions options = {})
      : site_(site), name_(std::move(name)), options_(options) {}
  ~Probes() { End(); }

  // Connects the idle device, the sample devices and, with link, the
  // desktop program's link; false (said) when one is not served. Without
  // connectFirst only the link is connected here (when asked for).
  bool Connect(bool link) {
    if (options_.connectFirst) {
      watcher_ = site_.Connect(kWatcher, name_);
      if (!watcher_) return false;
    }
    for (int n = 0; n < options_.samples; ++n) {
      if (options_.connectFirst) {
        samples_.push_back(site_.Connect(kFirstSample + n, name_));
        if (!samples_.back()) return false;
      } else {
        SimDeviceConfig config = site_.Config(kFirstSample + n);
        config.connectTimeoutMs = 2000;
        samples_.push_back(std::make_unique<SimDevice>(config));
      }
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

  // The load begins (now, or at the time given): the measures start.
  void Begin(Clock::time_point begin = Clock::now()) {
    begin_ = begin;
    log_ = std::make_unique<orvo::bench::LogMeter>(site_.Folder().Root());
    logBefore_ = log_->Written();
    if (link_) link_->StartAsking(options_.linkEverySeconds);
    times_.assign(samples_.size(), {});
    for (size_t s = 0; s < samples_.size(); ++s) {
      threads_.emplace_back([this, s] {
        if (options_.pipelined && options_.connectFirst) {
          SamplePipelined(s);
        } else {
          Sample(s);
        }
      });
    }
    if (options_.newcomer) threads_.emplace_back([this] { Newcomer(); });
    guard_ = std::make_unique<ServiceGuard>(site_.Pid(), name_);
  }

  // The load ends: the measures stop (a sample's event still waiting is
  // given the rest of its time).
  void End() {
    if (ended_ || !log_) return;
    ended_ = true;
    end_ = Clock::now();
    logAfter_ = log_->Written();
    peakKb_ = std::max<long>(orvo::bench::ProcStatusKb(site_.Pid(), "VmHWM"), guard_->RssMaxKb());
    alive_ = site_.Alive();
    stop_ = true;
    if (link_) link_->StopAsking();
    for (auto& thread : threads_) thread.join();
    guard_->Stop();
    log_.reset();
  }

  // A link made during the load (flood-127) asks from now on.
  void AskOn(std::unique_ptr<DesktopLink> link) {
    link_ = std::move(link);
    link_->StartAsking(options_.linkEverySeconds);
  }
  // The link that asks (null without one); its figures after End.
  const DesktopLink* Link() const { return link_.get(); }
  // Closes the link that asks (the desktop program connecting again: the
  // service answers the first link from 127.0.0.1 it holds).
  void DropLink() { link_.reset(); }
  Clock::time_point BeginTime() const { return begin_; }
  double Seconds() const { return std::chrono::duration<double>(end_ - begin_).count(); }
  // After End: every sample device's events.
  std::vector<SampleEvent> Events() const {
    std::vector<SampleEvent> all;
    for (const auto& times : times_) all.insert(all.end(), times.begin(), times.end());
    return all;
  }

  // The goal lines (after End).
  void Report(bool memoryGoal) {
    if (!alive_ || guard_->Killed()) {
      std::printf("%s: the service was gone at the end of the load\n", name_.c_str());
      Failed() = true;
    }
    LinkAndNewcomerGoals();
    std::vector<double> all;
    for (const SampleEvent& event : Events()) all.push_back(event.seconds);
    EventsGoal(name_ + " events", all, options_.eventWaitMs);
    const double gap = LargestProbeGap();
    const double late = std::max(0.0, gap - kTickSeconds);
    Goal(name_ + " latest tick", Text("%.2f s late (largest gap between probes %.2f s)", late, gap),
         Text("< %.0f s late", kTickGoalSeconds), late < kTickGoalSeconds);
    const double peakMb = peakKb_ / 1024.0;
    if (memoryGoal) {
      Goal(name_ + " memory", Text("peak %.0f MB", peakMb), Text("< %.0f MB", kMemoryGoalMb),
           !guard_->Killed() && peakMb < kMemoryGoalMb);
    } else {
      std::printf("%s memory: peak %.0f MB\n", name_.c_str(), peakMb);
    }
    const double minuteMb = static_cast<double>(logAfter_ - logBefore_) / 1e6 * 60 / std::max(1.0, Seconds());
    Goal(name_ + " log a minute",
         Text("%.2f MB (%.2f MB in %.0f s)", minuteMb, static_cast<double>(logAfter_ - logBefore_) / 1e6, Seconds()),
         Text("< %.0f MB", kLogGoalMb), minuteMb < kLogGoalMb);
  }

  // The goal lines of the later cases (after End): the desktop request,
  // the new device and, with eventsGoal, the sample device's events
  // ("light device events"); the service's peak size, the ticks' lateness
  // and the log's growth are printed beside them.
  void ReportLoad(bool eventsGoal = true) {
    if (!alive_ || guard_->Killed()) {
      std::printf("%s: the service was gone at the end of the load\n", name_.c_str());
      Failed() = true;
    }
    LinkAndNewcomerGoals();
    if (eventsGoal) {
      std::vector<double> all;
      for (const SampleEvent& event : Events()) all.push_back(event.seconds);
      EventsGoal(name_ + " light device events", all, options_.eventWaitMs);
    }
    std::string ticks = "no idle device";
    if (watcher_) {
      const double gap = LargestProbeGap();
      ticks = Text("ticks %.2f s late at most", std::max(0.0, gap - kTickSeconds));
    }
    std::printf("%s: the service's peak size %.0f MB; %s; the log grew %.2f MB in %.0f s\n", name_.c_str(),
                peakKb_ / 1024.0, ticks.c_str(), static_cast<double>(logAfter_ - logBefore_) / 1e6, Seconds());
  }

 private:
  void LinkAndNewcomerGoals() {
    if (link_) {
      link_->Goal(name_);
    } else {
      Goal(name_ + " desktop request", "no link was answered", Text("< %.1f s", kDesktopGoalSeconds), false);
    }
    Goal(name_ + " new device",
         newcomer_ < 0 ? Text("no event acknowledged within %.0f s", kNewcomerLimitSeconds)
                       : Text("first event acknowledged %.2f s after its connect", newcomer_),
         Text("< %.0f s", kNewDeviceGoalSeconds), newcomer_ >= 0 && newcomer_ < kNewDeviceGoalSeconds);
  }

  // The largest gap between the idle device's probes over the load, from
  // the last one before it to the end (a gap still open counts as far as
  // it went).
  double LargestProbeGap() const {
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
    return gap;
  }

  // Sample device s sends an event every sampleEverySeconds, or a time
  // drawn up to sampleEveryMaxSeconds (the next at once when the answer
  // took longer), and keeps how long each waited.
  void Sample(size_t s) {
    SimDevice& device = *samples_[s];
    std::mt19937 random(static_cast<unsigned>(s + 1));
    std::uniform_real_distribution<double> every(
        options_.sampleEverySeconds, std::max(options_.sampleEverySeconds, options_.sampleEveryMaxSeconds));
    bool asked = options_.connectFirst;
    for (int seq = 1; !stop_;) {
      if (!options_.connectFirst && (!device.IsConnected() || device.ServiceClosed())) {
        device.Disconnect();
        device.ClearReceived();
        asked = false;
        if (device.Connect() != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
      }
      if (!asked) {
        asked = device.WaitForType("RequestStatus", 500);
        if (!asked) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its report goes first
      }
      const auto sentAt = Clock::now();
      const double seconds = orvo::bench::TimedEvent(device, seq++, "P1", options_.eventWaitMs);
      times_[s].push_back({sentAt, seconds < 0 ? std::numeric_limits<double>::infinity() : seconds});
      const double wait = every(random);
      while (!stop_ && Clock::now() < After(sentAt, wait)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // Sample device s sends an event every sampleEverySeconds, answered or
  // not, and keeps how long each waited for its answer; after the stop the
  // answers still due are awaited (eventWaitMs from their sending at most).
  void SamplePipelined(size_t s) {
    SimDevice& device = *samples_[s];
    std::vector<SampleEvent>& events = times_[s];
    std::map<std::string, size_t> waiting;  // sequence number: index in events
    auto next = Clock::now();
    for (int seq = 1;;) {
      const auto now = Clock::now();
      if (!stop_ && now >= next) {
        events.push_back({now, std::numeric_limits<double>::infinity()});
        waiting[std::to_string(seq)] = events.size() - 1;
        device.SendActivity(4, 1, "P1", "", 1714557600, seq++);
        while (next <= now) next = After(next, options_.sampleEverySeconds);
      }
      for (auto it = waiting.begin(); it != waiting.end();) {
        const bool expired = Clock::now() >= After(events[it->second].sentAt, options_.eventWaitMs / 1000.0);
        it = expired ? waiting.erase(it) : std::next(it);
      }
      if (stop_ && waiting.empty()) break;
      // Waits for an answer until the next event is due; the answer's time
      // is taken as the wait returns.
      const int waitMs =
          stop_ ? 20 : std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        next - Clock::now()).count()));
      std::string answered;
      device.WaitFor(
          [&](const orvo::sim::SimMessage& m) {
            if (m.type != "Ack" || waiting.count(m.Param("MsgSeq")) == 0) return false;
            answered = m.Param("MsgSeq");
            return true;
          },
          waitMs);
      if (answered.empty()) continue;
      SampleEvent& event = events[waiting[answered]];
      event.seconds = std::chrono::duration<double>(Clock::now() - event.sentAt).count();
      waiting.erase(answered);
    }
  }

  // A registered device connects newcomerAt (10 s) into the load: seconds
  // from its connect until its first event is acknowledged (it reports its
  // status when asked, then sends an event a second), or -1.
  void Newcomer() {
    while (!stop_ && Clock::now() < After(begin_, options_.newcomerAt)) {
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
  ProbeOptions options_;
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
  std::vector<std::vector<SampleEvent>> times_;
  std::vector<std::thread> threads_;
  std::unique_ptr<ServiceGuard> guard_;
  long peakKb_ = 0;
  double newcomer_ = -1;
};

// Sleeps until the load has run that long, or returns false at once when
// the service is gone.
inline bool RunUntil(const Site& site, const Probes& probes, double seconds) {
  while (Since(probes.BeginTime()) < seconds) {
    if (!site.Alive()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

inline std::string Key(int n) { return orvo::sim::DeviceKey(SimMac(n)); }

inline long Rows(const Site& site) { return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord"); }

// The rows of device n.
inline long Rows(const Site& site, int n) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + Key(n) + "'");
}

// Whether device n is online in the Devices table.
inline bool IsOnline(const Site& site, int n) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM Devices WHERE State=1 AND Mac='" + Key(n) + "'") != 0;
}

// Waits until device n is offline (its connection removed and written
// back); false when it is not within the time or the service is gone.
inline bool WaitOffline(const Site& site, int n, double seconds) {
  const auto start = Clock::now();
  while (IsOnline(site, n)) {
    if (Since(start) > seconds || !site.Alive()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Device n's rows of each person.
inline std::map<std::string, long> RowsByPerson(const Site& site, int n) {
  std::map<std::string, long> rows;
  const std::string text = site.Folder().Query(
      "SELECT group_concat(PersonnelID || '=' || c, ';') FROM (SELECT PersonnelID, COUNT(*) AS c FROM AccessRecord "
      "WHERE DeviceMAC = '" + Key(n) + "' GROUP BY PersonnelID)");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const size_t equal = item.rfind('=');
    if (equal != std::string::npos) rows[item.substr(0, equal)] = std::atol(item.c_str() + equal + 1);
    at = end + 1;
  }
  return rows;
}

// The fleet's counts once the answers still on their way came (at most
// 10 s).
inline orvo::sim::SimFleetCounts Answered(const Site& site, const orvo::sim::SimFleet& fleet) {
  for (int waited = 0; site.Alive() && waited < 100; ++waited) {
    const auto c = fleet.Counts();
    if (c.acked + c.refused >= c.eventsSent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fleet.Counts();
}


// A built encrypted data file put where the TFTP server would write
// device's upload (Upload/<MAC>/<name>): its MD5 text, or "" when it could
// not be written.
inline std::string PutUpload(const Site& site, int device, const std::string& name,
                             const AesDataFileBuilder& builder) {
  const fs::path folder = site.Folder().Root() / "Upload" / Key(device);
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  for (const std::string_view piece : builder.Pieces()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.close();
  return out ? builder.Md5Text() : "";
}

// The text as a device uploads it (encrypted with the built-in file key),
// put where the TFTP server would write it: its MD5 text, or "" when it
// could not be written.
inline std::string WriteEncryptedUpload(const Site& site, int device, const std::string& name,
                                        const std::string& text) {
  AesDataFileBuilder builder(GetBuiltInAesKey().c_str());
  if (!builder.Append(text.data(), text.size()) || !builder.Finish()) return "";
  return PutUpload(site, device, name, builder);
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

inline RecordFile WriteRecordFile(const Site& site, int device, const std::string& name, const std::string& prefix,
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
  file.md5 = PutUpload(site, device, name, builder);
  file.bytes = builder.FileSize();
  return file;
}

// A copy of a device's record file kept beside it (<name>.part1), put in
// place again as an upload is (written under another name and renamed) for
// the device to name the file a second time.
class SpareCopy {
 public:
  SpareCopy(const Site& site, int device, const RecordFile& file)
      : file_(site.Folder().Root() / "Upload" / Key(device) / file.name), copy_(file_.string() + ".part1") {
    std::error_code error;
    fs::copy_file(file_, copy_, error);
    if (error) error_ = "the file's copy could not be made: " + error.message();
  }
  // Why the copy could not be made, or "".
  const std::string& Error() const { return error_; }
  // Renames the copy over the file: why it could not, or "".
  std::string PutInPlace() const {
    std::error_code error;
    fs::rename(copy_, file_, error);
    return error ? "the file could not be put in place again: " + error.message() : "";
  }

 private:
  fs::path file_;
  fs::path copy_;
  std::string error_;
};

// The device names its file in a SyncActivity: the seconds until the
// answer, or -1 (the answer's result in *result).
inline double Import(SimDevice& device, const RecordFile& file, int limitMs, std::string* result, int seq = 1) {
  const auto start = Clock::now();
  device.ClearReceived();
  if (device.SendSyncActivity(file.name, file.md5, seq) != 0) return -1;
  orvo::sim::SimMessage ack;
  const std::string want = std::to_string(seq);
  const bool answered = device.WaitFor(
      [&](const orvo::sim::SimMessage& m) {
        if (m.type != "Ack" || m.Param("MsgSeq") != want) return false;
        ack = m;
        return true;
      },
      limitMs);
  *result = ack.Param("Result");
  return answered ? Since(start) : -1;
}

// Whether the device has received the answer to its SyncActivity of that
// sequence number (its result in *result); it does not wait.
inline bool SyncAnswered(SimDevice& device, int seq, std::string* result) {
  const std::string want = std::to_string(seq);
  for (const orvo::sim::SimMessage& m : device.Received()) {
    if (m.type == "Ack" && m.Param("MsgSeq") == want) {
      *result = m.Param("Result");
      return true;
    }
  }
  return false;
}

// Waits until the device's SyncActivity of that sequence number is
// answered (true, its result in *result), the time is up or the service
// is gone.
inline bool AwaitSync(const Site& site, SimDevice& device, int seq, double seconds, std::string* result) {
  const auto start = Clock::now();
  while (Since(start) < seconds) {
    if (SyncAnswered(device, seq, result)) return true;
    if (!site.Alive()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return SyncAnswered(device, seq, result);
}

// A file's answer as the cases print it.
inline std::string Answer(double seconds, const std::string& result) {
  return seconds < 0 ? std::string("not answered") : Text("answered %s after %.1f s", result.c_str(), seconds);
}

// The persons of a site whose every device carries them all: count users
// in one authority group, granted on every registered device under the
// all-day schedule (or only on the devices devicesWhere, an SQL condition
// on Devices, names).
inline void AddPersons(const orvo::test::ProgramFolder& folder, int count, const std::string& devicesWhere = "") {
  folder.Exec("INSERT INTO Authority (ID, Name) VALUES (1, 'Everyone');"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO User (PersonnelID, Name, DepartmentID, CardNumber, PriviteKey, WebRelay, Floor) "
              "SELECT 'W' || i, 'Person ' || i, 1, '7' || i, '' || i, 1, 2 FROM n;"
              "INSERT INTO UserAuthority (UserID, AuthorityID) SELECT ID, 1 FROM User;"
              "INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1);"
              "INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) "
              "SELECT ID, 1, '1', '0' FROM Devices" +
              (devicesWhere.empty() ? std::string() : " WHERE " + devicesWhere) + ";");
}

// ---- The database's log, the work beside the worker, the write lock ----

// A fleet of count registered devices from first, made on one thread for
// the site's service.
inline orvo::sim::SimFleetConfig FleetConfig(const Site& site, int first, int count) {
  orvo::sim::SimFleetConfig config;
  config.first = first;
  config.count = count;
  config.servicePort = site.Port();
  config.threads = 1;
  return config;
}

// Waits (30 s at most) until the fleet's devices are online; says how many
// came when not all did.
inline void WaitFleetOnline(const Site& site, const std::string& name, int first, int count) {
  if (!site.WaitOnline(first, count, count, 30)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(first, count), count);
  }
}

inline constexpr double kWalLargestGoalMib = 64;
inline constexpr double kWalPausedGoalMib = 8;
inline constexpr double kWalPauseSeconds = 5;

// The size of the site's database log (DB/ORVO.db-wal), sampled every
// 100 ms from now on: the largest seen, and the goal lines on it.
class WalSampler {
 public:
  explicit WalSampler(const orvo::test::ProgramFolder& folder) : path_(folder.Db() + "-wal") {
    largest_ = Size();
    thread_ = std::thread([this] {
      while (!stop_) {
        largest_ = std::max<uint64_t>(largest_, Size());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~WalSampler() { Stop(); }
  WalSampler(const WalSampler&) = delete;
  WalSampler& operator=(const WalSampler&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // The size now (0 while there is no log file).
  uint64_t Size() const {
    std::error_code error;
    const uintmax_t size = fs::file_size(path_, error);
    return error ? 0 : static_cast<uint64_t>(size);
  }
  uint64_t Largest() const { return largest_; }

  // Waits until kWalPauseSeconds after the writes paused (at `paused`,
  // which `when` tells), then prints the goal lines "<name> wal largest",
  // the largest size seen until then (< 64 MiB), and "<name> wal after
  // pause", the size then (< 8 MiB).
  void Report(const std::string& name, Clock::time_point paused, const std::string& when) {
    std::this_thread::sleep_until(After(paused, kWalPauseSeconds));
    const uint64_t now = Size();
    Stop();
    const double largestMib = std::max(largest_.load(), now) / 1048576.0;
    const double nowMib = now / 1048576.0;
    Goal(name + " wal largest", Text("%.1f MiB", largestMib), Text("< %.0f MiB", kWalLargestGoalMib),
         largestMib < kWalLargestGoalMib);
    Goal(name + " wal after pause", Text("%.1f MiB %.0f s after %s", nowMib, kWalPauseSeconds, when.c_str()),
         Text("< %.0f MiB", kWalPausedGoalMib), nowMib < kWalPausedGoalMib);
  }

 private:
  std::string path_;
  std::atomic<uint64_t> largest_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The threads beside the worker run at this nice value, and so do the
// threads they start.
inline constexpr int kBesideNice = 10;

// The processor time of the process's threads that run at that nice value
// (field 19 of /proc/<pid>/task/<tid>/stat), user and system, in clock
// ticks, by thread.
inline std::map<int, long> NiceThreadTicks(pid_t pid, int nice = kBesideNice) {
  std::map<int, long> ticks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long used = 0;
    long niceness = 0;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 14 || i == 15) used += std::atol(field.c_str());
      if (i == 19) niceness = std::atol(field.c_str());
    }
    if (niceness == nice) ticks[std::atoi(entry.path().filename().c_str())] = used;
  }
  return ticks;
}

// What the threads beside the worker did after a moment (the load's end).
struct BesideIdle {
  double seconds = -1;    // from the moment until their time stopped growing; -1: it did not within the limit
  double cpuSeconds = 0;  // the processor time they used meanwhile
  bool gone = false;      // the service ended meanwhile
};

// Watches the service's nice-10 threads from `from` on, every 100 ms,
// until their processor time stopped growing: a whole second in which it
// grew by less than a clock tick (10 ms) and no new such thread began. The
// time until the last growth seen (0 when there was none) is the figure;
// the watch gives up after limitSeconds.
inline BesideIdle WaitBesideIdle(pid_t pid, Clock::time_point from, double limitSeconds) {
  BesideIdle result;
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<int, long> last = NiceThreadTicks(pid);
  Clock::time_point lastGrowth = from;
  long grown = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::kill(pid, 0) != 0 || !fs::exists("/proc/" + std::to_string(pid) + "/task")) {
      result.gone = true;
      break;
    }
    const std::map<int, long> now = NiceThreadTicks(pid);
    bool grew = false;
    for (const auto& [tid, ticks] : now) {
      const auto before = last.find(tid);
      const long growth = before == last.end() ? ticks : std::max(0L, ticks - before->second);
      grown += growth;
      if (growth > 0 || before == last.end()) grew = true;
    }
    last = now;
    const auto at = Clock::now();
    if (grew) lastGrowth = at;
    if (at - lastGrowth >= std::chrono::seconds(1)) {
      result.seconds = std::chrono::duration<double>(lastGrowth - from).count();
      break;
    }
    if (at - from >= std::chrono::duration<double>(limitSeconds)) break;
  }
  result.cpuSeconds = static_cast<double>(grown) * tick;
  return result;
}

// Another connection to the site's database holding its write lock, as
// another program may: BEGIN IMMEDIATE and one small write (a row set to
// what it holds), kept until Release.
class WriteLockHold {
 public:
  // eager: while the lock is taken, Take tries again every millisecond (a
  // program whose busy handler sleeps that long), not in SQLite's steps
  // that grow to 100 ms, so that it takes the lock as soon as it is free.
  explicit WriteLockHold(const orvo::test::ProgramFolder& folder, bool eager = false) {
    sqlite3_open(folder.Db().c_str(), &db_);
    ApplyConnectionSafety(db_);
    if (eager) {
      sqlite3_busy_handler(
          db_,
          [](void*, int tries) {
            if (tries >= 10000) return 0;
            ::usleep(1000);
            return 1;
          },
          nullptr);
    } else {
      sqlite3_busy_timeout(db_, 10000);
    }
  }
  ~WriteLockHold() {
    Release();
    sqlite3_close(db_);
  }
  WriteLockHold(const WriteLockHold&) = delete;
  WriteLockHold& operator=(const WriteLockHold&) = delete;

  // Takes the lock (waiting up to 10 s for the service's transaction); false
  // when it could not.
  bool Take() {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (sqlite3_exec(db_, "UPDATE Department SET Name = Name WHERE ID = 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    held_ = true;
    takenAt_ = Clock::now();
    return true;
  }
  // Commits: the lock is free again.
  void Release() {
    if (!held_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    held_ = false;
    releasedAt_ = Clock::now();
  }
  Clock::time_point TakenAt() const { return takenAt_; }
  Clock::time_point ReleasedAt() const { return releasedAt_; }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
  Clock::time_point takenAt_;
  Clock::time_point releasedAt_;
};

// ---- What the cases of a hold, an import or a stop share ----

// The light device: one sample device sending an event every 0.5 s.
inline constexpr double kLightEverySeconds = 0.5;
// A record file's import is waited for this long at most.
inline constexpr double kImportLimitSeconds = 300;
// The hold of the write lock is to end in the events' answers this soon.
inline constexpr double kHoldAnswerGoalSeconds = 1;

inline ProbeOptions LightProbes() {
  ProbeOptions options;
  options.samples = 1;
  options.sampleEverySeconds = kLightEverySeconds;
  return options;
}

// The rows of a record file's records: their personnel IDs are the
// file's prefix and seven digits (read through the personnel ID index).
inline long RowsOfPrefix(const Site& site, const std::string& prefix) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID BETWEEN '" + prefix +
                                     "0000000' AND '" + prefix + "9999999'");
}

// The device names its file (SyncActivity, sequence 1) and the rows of the
// prefix are counted until `until` of them are stored, the file is
// answered (*answer) or limitSeconds have gone by. Fails the case (said,
// false) when the file was answered first or not enough were stored; the
// rows counted in *rows and the time of the naming in *named.
inline bool NameAndWaitForRows(const std::string& name, const Site& site, SimDevice& device, const RecordFile& file,
                               const std::string& prefix, long until, double limitSeconds, Clock::time_point* named,
                               long* rows) {
  *named = Clock::now();
  device.ClearReceived();
  if (device.SendSyncActivity(file.name, file.md5, 1) != 0) {
    Fail(name, "the SyncActivity was not sent");
    return false;
  }
  std::string answer;
  *rows = 0;
  while (site.Alive() && Since(*named) < limitSeconds) {
    if (SyncAnswered(device, 1, &answer)) break;
    *rows = RowsOfPrefix(site, prefix);
    if (*rows >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!answer.empty()) {
    Fail(name, Text("the file was answered (%s) before %ld of its records were stored", answer.c_str(), until));
    return false;
  }
  if (*rows < until) {
    Fail(name, Text("only %ld records stored %.0f s after the file was named", *rows, Since(*named)));
    return false;
  }
  return true;
}

// The distinct personnel IDs among those rows.
inline long DistinctOfPrefix(const Site& site, const std::string& prefix) {
  return QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord WHERE PersonnelID BETWEEN '" +
                                     prefix + "0000000' AND '" + prefix + "9999999'");
}

// The light device's events around a hold of the database's write lock:
// those neither sent during the hold nor waiting when it began (the
// median and slowest answer, < 1 s each), and those that were, all
// answered within 1 s of the hold's end.
inline void HoldEventsGoals(const std::string& name, const std::vector<SampleEvent>& events, Clock::time_point taken,
                            Clock::time_point released, int waitMs = kEventWaitMs) {
  std::vector<double> outside;
  long caught = 0;
  long unanswered = 0;
  double latest = -std::numeric_limits<double>::infinity();
  for (const SampleEvent& event : events) {
    const bool answered = !std::isinf(event.seconds);
    const Clock::time_point answeredAt = After(event.sentAt, answered ? event.seconds : 0);
    if (event.sentAt >= released || (answered && answeredAt <= taken)) {
      outside.push_back(event.seconds);
      continue;
    }
    ++caught;
    if (!answered) {
      ++unanswered;
    } else {
      latest = std::max(latest, std::chrono::duration<double>(answeredAt - released).count());
    }
  }
  EventsGoal(name + " light device events", outside, waitMs);
  std::string figure;
  if (caught == 0) {
    figure = "no event was sent during the hold";
  } else if (unanswered > 0) {
    figure = Text("%ld of %ld events of the hold not answered within %d s", unanswered, caught, waitMs / 1000);
  } else if (latest <= 0) {
    figure = Text("all %ld events of the hold answered before its end", caught);
  } else {
    figure = Text("the last of %ld events of the hold answered %.2f s after its end", caught, latest);
  }
  Goal(name + " events in the hold", figure, Text("< %.0f s after its end", kHoldAnswerGoalSeconds),
       caught > 0 && unanswered == 0 && latest < kHoldAnswerGoalSeconds);
}

}  // namespace orvo::bench::workload
