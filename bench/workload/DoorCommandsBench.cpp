// The cases of bench_workload from doors-reach-lock-6s on (WorkloadBench.cpp
// describes each and its goal lines): what reaches the doors, and how soon,
// while another program holds the database's write lock or keeps it busy.
#include "bench/workload/DoorCommandsCases.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/ipc/IPCMsg.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimEpoll.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

// What waited for the database is given this long after the lock's end (or
// the other program's last transaction) to reach the devices.
constexpr double kSettleSeconds = 5;
// A person at a door is to be answered this soon.
constexpr double kDoorGoalSeconds = 0.5;

// A device's frames as it writes them.
std::string AlarmFrame(int n, int alarmId) {
  return SimDevice::BuildFrame(
      MSG_FROM_DEVICE_ALARM,
      orvo::sim::MessageBody("Alarm", orvo::sim::AlarmParams(SimMac(n), alarmId, 9, "Door", "2024-05-01 10:00:00")),
      1);
}
std::string EventFrame(int seq) {
  return SimDevice::BuildFrame(
      MSG_FROM_DEVICE_REPORT_ACTIVITY,
      orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "P1", "", 1714557600 + seq, seq)), 1);
}

// A link text as the desktop program sends it: UTF-16LE, two zero bytes
// after it.
std::string LinkText(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes + std::string(2, '\0');
}

// The AlarmLog rows of device n's alarm of that ID.
int AlarmRows(const Site& site, int n, int alarmId) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AlarmLog WHERE DeviceMAC='" + Key(n) + "' AND AlarmID='" +
                                     std::to_string(alarmId) + "'");
}

// The lines of the service's log files (log/ORVOServices*.log) that hold
// the text.
int LogLines(const Site& site, const std::string& text) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(site.Folder().Root() / "log", error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("ORVOServices", 0) != 0 || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// ---- Devices that keep what reached them ----

// What a device received of one message id: how many frames, and when the
// first came.
struct Receipt {
  int count = 0;
  Clock::time_point first;
};

// An event a device of the fleet sent: when, and its answer.
struct DoorEvent {
  int device = 0;       // its index in the fleet
  Clock::time_point sentAt;
  double seconds = -1;  // until its answer; -1: none came
  std::string result;
};

// Registered devices first..first+count-1 on a few threads of epoll loops,
// as SimFleet makes them (one connection from each device's own address,
// a status report for each RequestStatus, an UploadServer setting taken and
// reported again), that keep, for each device, when it first answered the
// service's status request and, for every message id it received, how many
// frames and when the first came. The connects may be spread over a time.
// Frames can be sent on a device's connection (an alarm, say), events
// tracked (when sent, when answered and how), one at a time or, for a range
// of the devices, one a second each. The threads look at their sockets
// every millisecond instead of sleeping in epoll_wait, so that nothing the
// service sends has to wake them (real devices cost it nothing of the
// kind).
class DoorFleet {
 public:
  DoorFleet(const Site& site, int first, int count, double connectOverSeconds = 0, int threads = 2)
      : first_(first), count_(count) {
    threads = std::clamp(threads, 1, std::max(1, count));
    for (int t = 0; t < threads; ++t) shards_.push_back(std::make_unique<Shard>());
    for (int i = 0; i < count; ++i) {
      Device device;
      device.index = i;
      device.config = site.Config(first + i);
      device.key = orvo::sim::DeviceKey(device.config.mac);
      device.offset = count > 1 ? connectOverSeconds * i / (count - 1) : 0;
      shards_[static_cast<size_t>(i % threads)]->devices.push_back(std::move(device));
    }
  }
  ~DoorFleet() { Stop(); }
  DoorFleet(const DoorFleet&) = delete;
  DoorFleet& operator=(const DoorFleet&) = delete;

  // The devices begin to connect, each at its moment from now.
  void Start() {
    if (running_.exchange(true)) return;
    const auto start = Clock::now();
    for (auto& shard : shards_) {
      for (Device& device : shard->devices) device.connectAt = After(start, device.offset);
      shard->loop.Open();
      shard->thread = std::thread([this, s = shard.get()] { Run(*s); });
    }
  }
  // Closes every connection and ends the threads.
  void Stop() {
    if (!running_.exchange(false)) return;
    for (auto& shard : shards_) {
      shard->thread.join();
      for (Device& device : shard->devices) {
        if (device.fd >= 0) ::close(device.fd);
        device.fd = -1;
      }
      shard->loop.Close();
    }
  }

  // The frame goes out on device i's connection (at its thread's next look,
  // within a millisecond); dropped when the device is not connected then.
  void Send(int i, std::string frame) {
    Shard& shard = ShardOf(i);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.sends.emplace_back(Local(i), std::move(frame));
  }
  // Device i sends an event (tracked).
  void SendEvent(int i) {
    Shard& shard = ShardOf(i);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.eventsAsked.push_back(Local(i));
  }
  // From now on devices from..from+count-1 each send an event a second, at
  // offsets spread over the second.
  void StartEvents(int from, int count) {
    const auto start = Clock::now();
    for (int i = from; i < from + count; ++i) {
      Shard& shard = ShardOf(i);
      std::lock_guard<std::mutex> lock(shard.mutex);
      Device& device = shard.devices[Local(i)];
      device.nextEvent = After(start, static_cast<double>(i - from) / count);
      shard.everySecond.push_back(Local(i));
    }
  }
  void StopEvents() {
    for (auto& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard->mutex);
      shard->everySecond.clear();
    }
  }

  // How many devices have answered the service's status request, and when
  // the last of them first did.
  int Answered(Clock::time_point* last = nullptr) const {
    int answered = 0;
    Clock::time_point latest{};
    ForEach([&](const Device& device) {
      if (device.answeredAt == Clock::time_point{}) return;
      ++answered;
      latest = std::max(latest, device.answeredAt);
    });
    if (last != nullptr) *last = latest;
    return answered;
  }
  // What each device (by index) received of that message id.
  std::vector<Receipt> Receipts(int id) const {
    std::vector<Receipt> receipts(static_cast<size_t>(count_));
    ForEach([&](const Device& device) {
      const auto found = device.receipts.find(id);
      if (found != device.receipts.end()) receipts[static_cast<size_t>(device.index)] = found->second;
    });
    return receipts;
  }
  // How many devices have received at least one frame of that id.
  int Reached(int id) const {
    int reached = 0;
    ForEach([&](const Device& device) { reached += device.receipts.count(id) > 0 ? 1 : 0; });
    return reached;
  }
  // Every event sent so far, with its answer if it came.
  std::vector<DoorEvent> Events() const {
    std::vector<DoorEvent> events;
    for (const auto& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard->mutex);
      events.insert(events.end(), shard->events.begin(), shard->events.end());
    }
    return events;
  }
  // Connections the service closed.
  long Closed() const { return closed_; }
  // Frames and events not sent: their device was not connected.
  long Dropped() const { return dropped_; }
  int First() const { return first_; }
  int Count() const { return count_; }

 private:
  struct Device {
    int index = 0;
    SimDeviceConfig config;  // its reports are made of it
    std::string key;
    double offset = 0;       // its connect, from the start
    Clock::time_point connectAt;
    enum State { kWaiting, kConnecting, kUp, kDone } state = kWaiting;
    int fd = -1;
    int tries = 0;
    std::string in;
    std::string out;
    Clock::time_point answeredAt;       // its first status report (the epoch: none yet)
    std::map<int, Receipt> receipts;    // by message id
    long seq = 0;                       // its events' last sequence number
    std::map<std::string, size_t> waiting;  // an event's sequence number: its place in the shard's events
    Clock::time_point nextEvent;
  };
  struct Shard {
    std::vector<Device> devices;
    orvo::sim::SimEpoll loop;
    std::thread thread;
    mutable std::mutex mutex;
    size_t nextConnect = 0;       // devices are due in their order
    std::vector<size_t> retries;  // devices whose connect is tried again at connectAt
    std::vector<std::pair<size_t, std::string>> sends;
    std::vector<size_t> eventsAsked;
    std::vector<size_t> everySecond;
    std::vector<DoorEvent> events;
  };

  Shard& ShardOf(int i) const { return *shards_[static_cast<size_t>(i) % shards_.size()]; }
  size_t Local(int i) const { return static_cast<size_t>(i) / shards_.size(); }

  template <class F>
  void ForEach(F&& f) const {
    for (const auto& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard->mutex);
      for (const Device& device : shard->devices) f(device);
    }
  }

  void Run(Shard& shard) {
    std::vector<epoll_event> ready(256);
    while (running_) {
      {
        std::lock_guard<std::mutex> lock(shard.mutex);
        const auto now = Clock::now();
        while (shard.nextConnect < shard.devices.size() && shard.devices[shard.nextConnect].connectAt <= now) {
          Connect(shard, shard.devices[shard.nextConnect++]);
        }
        for (size_t r = 0; r < shard.retries.size();) {
          Device& device = shard.devices[shard.retries[r]];
          if (device.connectAt > now) {
            ++r;
            continue;
          }
          shard.retries[r] = shard.retries.back();
          shard.retries.pop_back();
          Connect(shard, device);
        }
        for (auto& [local, frame] : shard.sends) {
          if (shard.devices[local].state == Device::kUp) {
            Send(shard, shard.devices[local], frame);
          } else {
            ++dropped_;
          }
        }
        shard.sends.clear();
        for (const size_t local : shard.eventsAsked) SendEvent(shard, shard.devices[local]);
        shard.eventsAsked.clear();
        for (const size_t local : shard.everySecond) {
          Device& device = shard.devices[local];
          if (device.nextEvent > now) continue;
          SendEvent(shard, device);
          while (device.nextEvent <= now) device.nextEvent += std::chrono::seconds(1);
        }
      }
      const int n = ::epoll_wait(shard.loop.epoll, ready.data(), static_cast<int>(ready.size()), 0);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::lock_guard<std::mutex> lock(shard.mutex);
      for (int e = 0; e < n; ++e) {
        if (ready[e].data.u32 == orvo::sim::SimEpoll::kWakeTag) continue;
        Device& device = shard.devices[ready[e].data.u32];
        const uint32_t what = ready[e].events;
        if (device.state == Device::kConnecting) {
          int error = 0;
          const orvo::sim::SimConnect outcome = orvo::sim::ConnectOutcome(device.fd, what, &error);
          if (outcome == orvo::sim::SimConnect::kPending) continue;
          if (outcome == orvo::sim::SimConnect::kFailed) {
            Retry(shard, device);
            continue;
          }
          device.state = Device::kUp;
        }
        if (device.state != Device::kUp) continue;
        if (what & EPOLLOUT) Flush(shard, device);
        if (device.state == Device::kUp && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) Read(shard, device);
      }
    }
  }

  void Connect(Shard& shard, Device& device) {
    device.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (device.fd < 0) return Retry(shard, device);
    const sockaddr_in local = orvo::sim::SocketAddress(device.config.bindIp, 0);
    const sockaddr_in remote = orvo::sim::SocketAddress("127.0.0.1", device.config.servicePort);
    if (::bind(device.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(device.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
         errno != EINPROGRESS)) {
      return Retry(shard, device);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u32 = static_cast<uint32_t>(&device - shard.devices.data());
    if (::epoll_ctl(shard.loop.epoll, EPOLL_CTL_ADD, device.fd, &event) != 0) return Retry(shard, device);
    device.state = Device::kConnecting;
  }

  // A connect that failed is tried again 200 ms later, 25 times at most.
  void Retry(Shard& shard, Device& device) {
    if (device.fd >= 0) ::close(device.fd);
    device.fd = -1;
    if (++device.tries >= 25) {
      device.state = Device::kDone;
      return;
    }
    device.state = Device::kWaiting;
    device.connectAt = Clock::now() + std::chrono::milliseconds(200);
    shard.retries.push_back(static_cast<size_t>(&device - shard.devices.data()));
  }

  void Read(Shard& shard, Device& device) {
    if (!orvo::sim::ReceiveAvailable(device.fd, device.in)) return Close(device);
    orvo::sim::TakeFrames(device.in, [&](const uint8_t* frame, int length) {
      HandleFrame(shard, device, frame, length);
      return device.state == Device::kUp;
    });
  }

  void HandleFrame(Shard& shard, Device& device, const uint8_t* frame, int length) {
    const auto now = Clock::now();
    const SimMessage message = orvo::sim::ReadMessage(frame, length, device.key, false);
    Receipt& receipt = device.receipts[message.id];
    if (receipt.count++ == 0) receipt.first = now;
    if (message.type == "RequestStatus" ||
        (message.type == "UpdateConfig" && orvo::sim::UploadServerSetting(message, &device.config.uploadServer))) {
      Send(shard, device, orvo::sim::StatusFrame(device.config));
      if (device.answeredAt == Clock::time_point{}) device.answeredAt = Clock::now();
    } else if (message.type == "Ack") {
      const auto found = device.waiting.find(message.Param("MsgSeq"));
      if (found == device.waiting.end()) return;
      DoorEvent& event = shard.events[found->second];
      event.seconds = Seconds(now - event.sentAt);
      event.result = message.Param("Result");
      device.waiting.erase(found);
    }
  }

  void SendEvent(Shard& shard, Device& device) {
    if (device.state != Device::kUp) {
      ++dropped_;
      return;
    }
    const long seq = ++device.seq;
    device.waiting[std::to_string(seq)] = shard.events.size();
    shard.events.push_back({device.index, Clock::now(), -1, ""});
    Send(shard, device, EventFrame(static_cast<int>(seq)));
  }

  void Send(Shard& shard, Device& device, const std::string& bytes) {
    (void)shard;
    if (!orvo::sim::SendOrKeep(device.fd, device.out, bytes)) Close(device);
  }

  void Flush(Shard& shard, Device& device) {
    (void)shard;
    if (!orvo::sim::SendKept(device.fd, device.out)) Close(device);
  }

  // The service closed the connection (or it failed): the device stays away.
  void Close(Device& device) {
    if (device.fd >= 0) ::close(device.fd);
    device.fd = -1;
    device.state = Device::kDone;
    ++closed_;
  }

  int first_;
  int count_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> running_{false};
  std::atomic<long> closed_{0};
  std::atomic<long> dropped_{0};
};

// How the devices received a command sent at `sent`: how many got it, the
// slowest of their first receipts after `sent`, how many got it more than
// once.
struct Reach {
  int devices = 0;       // the devices asked about
  int reached = 0;
  int once = 0;          // reached by exactly one frame
  double slowest = -1;   // seconds from `sent` to the last device's first frame
  Clock::time_point last;
};

Reach ReachOf(const std::vector<Receipt>& receipts, Clock::time_point sent) {
  Reach reach;
  reach.devices = static_cast<int>(receipts.size());
  for (const Receipt& receipt : receipts) {
    if (receipt.count == 0) continue;
    ++reach.reached;
    reach.once += receipt.count == 1 ? 1 : 0;
    reach.last = std::max(reach.last, receipt.first);
  }
  if (reach.reached > 0) reach.slowest = Seconds(reach.last - sent);
  return reach;
}

// Says so when a frame or event of the case could not be sent.
void NoteDropped(const std::string& name, const DoorFleet& fleet) {
  if (fleet.Dropped() > 0) {
    std::printf("%s: %ld frames or events were not sent: their device was not connected\n", name.c_str(),
                fleet.Dropped());
  }
}

// Waits until every device received a frame of each of the ids, or until
// `until`; false at once when the service is gone.
bool AwaitReach(const Site& site, const DoorFleet& fleet, const std::vector<int>& ids, Clock::time_point until) {
  while (Clock::now() < until) {
    if (!site.Alive()) return false;
    if (std::all_of(ids.begin(), ids.end(), [&](int id) { return fleet.Reached(id) == fleet.Count(); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return site.Alive();
}

// "the last 1.23 s after <what>, 0.50 s after the lock's end" and the like.
std::string WhenText(const Reach& reach, const std::string& what, Clock::time_point released) {
  if (reach.reached == 0) return "";
  const double afterRelease = Seconds(reach.last - released);
  return Text(", the last %.3f s after %s, %s", reach.slowest, what.c_str(),
              afterRelease <= 0 ? "before the lock's end" : Text("%.2f s after the lock's end", afterRelease).c_str());
}

// Another program's write transactions back to back, on a thread of its
// own until Stop: the write lock taken (BEGIN IMMEDIATE and a small write;
// while the service holds it, tried again every millisecond), held holdMs,
// committed, then the database left alone for freeMs.
class GapWriter {
 public:
  GapWriter(const orvo::test::ProgramFolder& folder, int holdMs, int freeMs) : start_(Clock::now()) {
    thread_ = std::thread([this, &folder, holdMs, freeMs] {
      WriteLockHold hold(folder, true);
      while (!stop_) {
        if (!hold.Take()) {
          ++failed_;
        } else {
          std::this_thread::sleep_until(hold.TakenAt() + std::chrono::milliseconds(holdMs));
          hold.Release();
          held_ += Seconds(hold.ReleasedAt() - hold.TakenAt());
          ++transactions_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(freeMs));
      }
    });
  }
  ~GapWriter() { Stop(); }
  GapWriter(const GapWriter&) = delete;
  GapWriter& operator=(const GapWriter&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (end_ == Clock::time_point{}) end_ = Clock::now();
  }
  // After Stop: what it did, as a line.
  std::string Figures() const {
    const double total = Seconds(end_ - start_);
    return Text("%ld write transactions in %.0f s holding the write lock %.1f %% of the time, %ld not taken",
                transactions_, total, total > 0 ? 100 * held_ / total : 0, failed_);
  }

 private:
  Clock::time_point start_;
  Clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  long transactions_ = 0;
  long failed_ = 0;
  double held_ = 0;
};

}  // namespace

// 2,000 registered devices, each with a door, connect while this process
// holds the database's write lock for 6 s; during the lock the desktop
// program's link asks for lock-down and reset and one device raises an
// emergency alarm.
void DoorsReachLock() {
  const std::string name = "doors-reach-lock-6s";
  constexpr int kDevices = 2000;
  constexpr double kHoldSeconds = 6;
  constexpr double kConnectOverSeconds = 2.5;
  constexpr double kLockDownAt = 3.5;
  constexpr double kResetAt = 4;
  constexpr double kAlarmAt = 4.5;
  constexpr int kAlarmId = 9101;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  DoorFleet fleet(site, kLoadFirst, kDevices, kConnectOverSeconds);
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  fleet.Start();
  const auto at = [&](double seconds) { return After(hold.TakenAt(), seconds); };
  bool alive = WaitUntil(site, at(kLockDownAt));
  Clock::time_point lastAnswer;
  const int answered = fleet.Answered(&lastAnswer);
  std::printf("%s: %d of %d devices connected during the lock and answered the service's status request by %.1f s "
              "into it (the last %.2f s into it); %ld connections closed by the service\n",
              name.c_str(), answered, kDevices, kLockDownAt, answered > 0 ? Seconds(lastAnswer - hold.TakenAt()) : 0,
              fleet.Closed());
  Clock::time_point lockDownAt;
  Clock::time_point resetAt;
  Clock::time_point alarmAt;
  if (alive) {
    lockDownAt = Clock::now();
    if (!link.Send(MSG_C2S_REQUEST_LOCK_DOWN, LinkText("LOCKDOWN-BENCH"))) Fail(name, "the lock-down was not sent");
    alive = WaitUntil(site, at(kResetAt));
  }
  if (alive) {
    resetAt = Clock::now();
    if (!link.Send(MSG_C2S_REQUEST_RESET)) Fail(name, "the reset was not sent");
    alive = WaitUntil(site, at(kAlarmAt));
  }
  if (alive) {
    alarmAt = Clock::now();
    fleet.Send(0, AlarmFrame(kLoadFirst, kAlarmId));
    alive = WaitUntil(site, at(kHoldSeconds));
  }
  hold.Release();
  if (!alive) {
    fleet.Stop();
    return Fail(name, "the service was gone during the lock");
  }
  const std::vector<int> ids = {MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN, MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR,
                                MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN};
  alive = AwaitReach(site, fleet, ids, After(hold.ReleasedAt(), kSettleSeconds));
  const double awaited = Seconds(Clock::now() - hold.ReleasedAt());
  const struct {
    const char* label;
    int id;
    Clock::time_point sent;
    const char* what;
  } commands[] = {
      {"lock-down reached", MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN, lockDownAt, "the lock-down request"},
      {"reset reached", MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR, resetAt, "the reset request"},
      {"emergency reached", MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN, alarmAt, "the alarm"},
  };
  const std::vector<Receipt> reports = fleet.Receipts(MSG_TO_DEVICE_REQUEST_STATUS);
  fleet.Stop();
  NoteDropped(name, fleet);
  if (!alive) Fail(name, "the service was gone after the lock");
  std::printf("%s: awaited %.1f s after the lock's end; %d of %d devices were asked for their status\n", name.c_str(),
              awaited, static_cast<int>(std::count_if(reports.begin(), reports.end(),
                                                      [](const Receipt& r) { return r.count > 0; })),
              kDevices);
  for (const auto& command : commands) {
    const Reach reach = ReachOf(fleet.Receipts(command.id), command.sent);
    Goal(name + " " + command.label,
         Text("%d of %d devices%s%s", reach.reached, kDevices, WhenText(reach, command.what, hold.ReleasedAt()).c_str(),
              reach.reached > reach.once ? Text("; %d got it more than once", reach.reached - reach.once).c_str()
                                         : ""),
         Text("%d of %d", kDevices, kDevices), reach.reached == kDevices);
  }
}

// 50 registered devices online, each with a door; one of them asks
// anti-passback questions (its configuration file fetched). This process
// holds the write lock for 10 s: a device's event meets it first, then an
// alarm and an anti-passback question come 0.5 s later.
void DoorAnswersLock() {
  const std::string name = "door-answers-lock-10s";
  constexpr int kDevices = 50;
  constexpr int kFleet = kDevices - 1;  // the asking device is the last
  constexpr int kAsker = kLoadFirst + kFleet;
  constexpr int kEventDevice = 0;       // in the fleet
  constexpr int kAlarmDevice = 1;
  constexpr double kHoldSeconds = 10;
  constexpr double kEventAt = 0.2;
  constexpr double kDoorAt = kEventAt + 0.5;
  constexpr int kAlarmId = 9201;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDevices);
  // The asking device's own reader is an entry reader.
  site.Folder().Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, "
                     "'Internal', 1 FROM Devices WHERE Mac='" +
                     Key(kAsker) + "';");
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  DoorFleet fleet(site, kLoadFirst, kFleet);
  fleet.Start();
  // Its report names a configuration file the service's row does not know,
  // so that the service sends it its files (a KeySend) and it fetches them.
  SimDeviceConfig askerConfig = site.Config(kAsker);
  askerConfig.tftpPort = site.Folder().TftpPort();
  askerConfig.configMD5 = "2123456789abcdef0123456789abcdef";
  askerConfig.connectTimeoutMs = 2000;
  SimDevice asker(askerConfig);
  for (int attempt = 0; attempt < 50 && asker.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 30)) {
    return Fail(name, Text("only %d of %d devices came online", site.Online(kLoadFirst, kDevices), kDevices));
  }
  if (!asker.WaitForFetched("ConfigUrl", 30000) || asker.AntiPassbackMode("Internal") != 1) {
    return Fail(name, "the asking device did not get its anti-passback rule");
  }
  // What the configuration file left to write is written before the lock.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  asker.ClearReceived();
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  const auto at = [&](double seconds) { return After(hold.TakenAt(), seconds); };
  bool alive = WaitUntil(site, at(kEventAt));
  if (alive) {
    fleet.SendEvent(kEventDevice);
    alive = WaitUntil(site, at(kDoorAt));
  }
  // The asking device's keep-open command and answer are timed as they
  // come, each until kSettleSeconds after the lock's end at most.
  const auto limit = at(kHoldSeconds + kSettleSeconds);
  const auto waitMs = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
  };
  Clock::time_point alarmAt;
  Clock::time_point askedAt;
  std::atomic<double> askerKeepOpen{-1};
  std::atomic<double> answer{-1};
  std::vector<std::thread> watches;
  if (alive) {
    alarmAt = Clock::now();
    fleet.Send(kAlarmDevice, AlarmFrame(kLoadFirst + kAlarmDevice, kAlarmId));
    askedAt = Clock::now();
    if (asker.SendAntiPassbackRequest("Internal", "P1", "T-BENCH") != 0) Fail(name, "the question was not sent");
    watches.emplace_back([&] {
      if (asker.WaitFor([](const SimMessage& m) { return m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN; }, waitMs())) {
        askerKeepOpen = Seconds(Clock::now() - alarmAt);
      }
    });
    watches.emplace_back([&] {
      if (asker.WaitFor(
              [](const SimMessage& m) {
                return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == "T-BENCH";
              },
              waitMs())) {
        answer = Seconds(Clock::now() - askedAt);
      }
    });
    alive = WaitUntil(site, at(kHoldSeconds));
  }
  hold.Release();
  // Everything that waited is given its time, so that a second command is
  // seen too.
  if (alive) alive = WaitUntil(site, After(hold.ReleasedAt(), kSettleSeconds));
  for (auto& watch : watches) watch.join();
  const std::vector<DoorEvent> events = fleet.Events();
  std::vector<Receipt> keepOpen = fleet.Receipts(MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN);
  fleet.Stop();
  NoteDropped(name, fleet);
  if (!alive) return Fail(name, "the service was gone");
  const int askerCount = asker.Count([](const SimMessage& m) { return m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN; });
  // (One that came after the watch gave up counts as coming now.)
  if (askerCount > 0) {
    keepOpen.push_back({askerCount, askerKeepOpen < 0 ? Clock::now() : After(alarmAt, askerKeepOpen.load())});
  }
  keepOpen.resize(kDevices);
  if (events.empty()) {
    std::printf("%s: the event was not sent\n", name.c_str());
  } else {
    const DoorEvent& event = events.front();
    std::printf("%s: the event sent %.1f s into the lock %s\n", name.c_str(), kEventAt,
                event.seconds < 0 ? "was not answered"
                                  : Text("was answered (Result %s) %.2f s after the lock's end",
                                         event.result.c_str(), Seconds(After(event.sentAt, event.seconds) -
                                                                       hold.ReleasedAt()))
                                        .c_str());
  }
  const Reach reach = ReachOf(keepOpen, alarmAt);
  Goal(name + " keep-open commands",
       reach.reached == 0
           ? Text("none of %d devices told within %.0f s after the lock's end", kDevices, kSettleSeconds)
           : Text("slowest %.3f s after the alarm, %d of %d devices told (%d exactly once)%s", reach.slowest,
                  reach.reached, kDevices, reach.once,
                  Seconds(reach.last - hold.ReleasedAt()) > 0 ? ", the last after the lock's end" : ""),
       Text("< %.1f s, 1 per device", kDoorGoalSeconds),
       reach.reached == kDevices && reach.once == kDevices && reach.slowest < kDoorGoalSeconds);
  const double answered = answer.load();
  Goal(name + " anti-passback answer",
       answered < 0 ? Text("not answered within %.0f s after the lock's end", kSettleSeconds)
                    : Text("%.3f s after the question%s", answered,
                           After(askedAt, answered) > hold.ReleasedAt() ? ", after the lock's end" : ""),
       Text("< %.1f s", kDoorGoalSeconds), answered >= 0 && answered < kDoorGoalSeconds);
  const int rows = AlarmRows(site, kLoadFirst + kAlarmDevice, kAlarmId);
  Goal(name + " alarm rows", Text("%d, %.0f s after the lock's end", rows, kSettleSeconds), "1", rows == 1);
}

// 800 registered devices online, each with a door, while another program's
// write transactions (held 100 ms, then 5 ms free) come back to back for
// 20 s; 5 s in one device raises an emergency alarm, and 50 others each
// send an event a second throughout.
void DoorAnswersGaps() {
  const std::string name = "door-answers-gaps";
  constexpr int kDevices = 800;
  constexpr int kEventDevices = 50;
  constexpr double kLoadSeconds = 20;
  constexpr double kAlarmAt = 5;
  constexpr int kAlarmId = 9301;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  DoorFleet fleet(site, kLoadFirst, kDevices);
  fleet.Start();
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 60)) {
    return Fail(name, Text("only %d of %d devices came online", site.Online(kLoadFirst, kDevices), kDevices));
  }
  const auto start = Clock::now();
  GapWriter writer(site.Folder(), 100, 5);
  fleet.StartEvents(1, kEventDevices);
  bool alive = WaitUntil(site, After(start, kAlarmAt));
  const auto alarmAt = Clock::now();
  if (alive) {
    fleet.Send(0, AlarmFrame(kLoadFirst, kAlarmId));
    alive = WaitUntil(site, After(start, kLoadSeconds));
  }
  fleet.StopEvents();
  writer.Stop();
  const auto stopped = Clock::now();
  // The answers and commands still on their way.
  if (alive) alive = AwaitReach(site, fleet, {MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN}, After(stopped, kSettleSeconds));
  while (alive && Clock::now() < After(stopped, kSettleSeconds)) {
    const std::vector<DoorEvent> events = fleet.Events();
    if (std::all_of(events.begin(), events.end(), [](const DoorEvent& e) { return e.seconds >= 0; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<DoorEvent> events = fleet.Events();
  const std::vector<Receipt> keepOpen = fleet.Receipts(MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN);
  fleet.Stop();
  NoteDropped(name, fleet);
  if (!alive) return Fail(name, "the service was gone");
  std::printf("%s: the other program: %s\n", name.c_str(), writer.Figures().c_str());
  const Reach reach = ReachOf(keepOpen, alarmAt);
  Goal(name + " alarm acted on",
       reach.reached == 0 ? Text("none of %d devices told within %.0f s after the load", kDevices, kSettleSeconds)
                          : Text("slowest %.3f s after the alarm, %d of %d devices told (%d exactly once)",
                                 reach.slowest, reach.reached, kDevices, reach.once),
       Text("< %.1f s", kDoorGoalSeconds), reach.reached == kDevices && reach.slowest < kDoorGoalSeconds);
  std::vector<double> waits;
  long unanswered = 0;
  long refused = 0;
  for (const DoorEvent& event : events) {
    if (event.seconds < 0) {
      ++unanswered;
      continue;
    }
    waits.push_back(event.seconds);
    refused += event.result != "0" ? 1 : 0;
  }
  std::sort(waits.begin(), waits.end());
  const double slowest = waits.empty() ? -1 : waits.back();
  Goal(name + " events",
       Text("slowest %.3f s, median %.3f s of %zu answered (%ld not with 0), %ld not answered within %.0f s after "
            "the load",
            slowest, waits.empty() ? -1 : waits[waits.size() / 2], waits.size(), refused, unanswered,
            kSettleSeconds),
       Text("< %.0f s", kEventGoalSeconds), !waits.empty() && unanswered == 0 && slowest < kEventGoalSeconds);
}

// 10 registered devices online, each with a door; this process holds the
// write lock for 2 s, and 0.2 s into it a registered device connects and
// writes its status report, an event and an emergency alarm in one send.
// The service logs every frame's lines (--log-period-ms 0), so that each
// handling of the alarm frame is in its log.
void FirstWriteLock() {
  const std::string name = "first-write-lock-2s";
  constexpr int kDevices = 10;
  constexpr int kNewcomer = kLoadFirst + kDevices;
  constexpr double kHoldSeconds = 2;
  constexpr double kConnectAt = 0.2;
  constexpr int kAlarmId = 9401;
  constexpr int kEventSeq = 1;
  constexpr double kCpuGoal = 0.1;
  Site site;
  site.SetOptions({"--log-period-ms", "0"});
  RegisterWithDoors(site, kLoadFirst, kDevices + 1);
  if (!site.Start(name)) return;
  DoorFleet fleet(site, kLoadFirst, kDevices);
  fleet.Start();
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 30)) {
    return Fail(name, Text("only %d of %d devices came online", site.Online(kLoadFirst, kDevices), kDevices));
  }
  // It writes its report itself, once, with the other frames.
  SimDeviceConfig config = site.Config(kNewcomer);
  config.answerStatus = false;
  config.connectTimeoutMs = 2000;
  SimDevice newcomer(config);
  const std::string first =
      orvo::sim::StatusFrame(config) + EventFrame(kEventSeq) + AlarmFrame(kNewcomer, kAlarmId);
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  const double cpuAtTake = CpuSeconds(site.Pid());
  const auto cpuFrom = Clock::now();
  bool alive = WaitUntil(site, After(hold.TakenAt(), kConnectAt));
  int port = 0;
  if (alive) {
    if (newcomer.Connect() != 0 || newcomer.SendRaw(first.data(), first.size()) != 0) {
      hold.Release();
      return Fail(name, "the new device could not connect and write");
    }
    port = newcomer.LocalPort();
    alive = WaitUntil(site, After(hold.TakenAt(), kHoldSeconds));
  }
  double cpu = -1;
  double window = 0;
  if (alive) {
    cpu = CpuSeconds(site.Pid()) - cpuAtTake;
    window = Seconds(Clock::now() - cpuFrom);
  }
  const std::string want = std::to_string(kEventSeq);
  const auto isAnswer = [&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == want; };
  const bool answeredInLock = newcomer.Count(isAnswer) > 0;
  hold.Release();
  // The answer is awaited, then the rest of the time is given to any
  // further handling of the alarm.
  if (alive && !answeredInLock) newcomer.WaitFor(isAnswer, static_cast<int>(kSettleSeconds * 1000));
  const double answeredAfter = Seconds(Clock::now() - hold.ReleasedAt());
  if (alive) alive = WaitUntil(site, After(hold.ReleasedAt(), kSettleSeconds));
  std::string result;
  for (const SimMessage& m : newcomer.Received()) {
    if (isAnswer(m) && result.empty()) result = m.Param("Result");
  }
  const int keepOpen = newcomer.Count([](const SimMessage& m) { return m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN; });
  fleet.Stop();
  NoteDropped(name, fleet);
  if (!alive) return Fail(name, "the service was gone");
  const long rows = Rows(site, kNewcomer);
  const int alarmRows = AlarmRows(site, kNewcomer, kAlarmId);
  // The log is read once the service has ended (and written it all).
  site.Terminate();
  const std::string peer = Text("(%s:%d)ID = 0x", config.bindIp.c_str(), port);
  const int alarmHandlings = LogLines(site, peer + Text("%X", MSG_FROM_DEVICE_ALARM));
  const int eventHandlings = LogLines(site, peer + Text("%X", MSG_FROM_DEVICE_REPORT_ACTIVITY));
  std::printf("%s: the event frame was handled %d time(s); the alarm has %d AlarmLog row(s), the new device got %d "
              "keep-open command(s)\n",
              name.c_str(), eventHandlings, alarmRows, keepOpen);
  Goal(name + " event answered",
       result.empty()    ? Text("not answered within %.0f s after the lock's end", kSettleSeconds)
       : answeredInLock ? Text("%s, during the lock", result.c_str())
                        : Text("%s, %.2f s after the lock's end", result.c_str(), answeredAfter),
       "0", result == "0");
  Goal(name + " event rows", Text("%ld", rows), "1", rows == 1);
  Goal(name + " alarm handlings",
       alarmHandlings == 0 ? std::string("0 (the alarm frame was never handled)") : Text("%d", alarmHandlings),
       "at most 2", alarmHandlings >= 1 && alarmHandlings <= 2);
  Goal(name + " service CPU during the lock",
       cpu < 0 ? std::string("not measured")
               : Text("%.3f of a core (%.2f s of processor time in %.2f s)", cpu / window, cpu, window),
       Text("< %.1f", kCpuGoal), cpu >= 0 && cpu / window < kCpuGoal);
}

}  // namespace orvo::bench::workload
