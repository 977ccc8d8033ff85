/*
 * Runs many simulated devices from a few threads, each thread driving one shard of them through
 * its own epoll loop with non-blocking sockets. A pass of the loop starts connects, sends the
 * events that are due by the evenly spread, random or flood schedule, then handles what epoll
 * reports. Received bytes gather in a device's input buffer, are cut into probes and frames, and
 * lead to status reports, counted answers or further events. A device belongs to its shard's
 * thread and has no lock. The public methods steer the loops through shared members that each pass
 * reads again, and Stop joins the threads before it closes the sockets.
 */
#include "tests/sim/SimFleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <queue>
#include <random>

#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimEpoll.h"

namespace orvo::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kProbe[] = "HeartBeat";
constexpr size_t kProbeLength = sizeof kProbe - 1;
constexpr auto kRetryDelay = std::chrono::milliseconds(200);
// Starting or stopping events does not wake a loop, so this bounds how long a sleeping one takes
// to notice.
constexpr int kLongestWaitMs = 100;
// Other events carry a device's position in its shard as their tag, so this largest value stays
// apart from them.
constexpr uint32_t kWakeTag = SimEpoll::kWakeTag;

int64_t Nanos(Clock::time_point t) { return t.time_since_epoch().count(); }

}  // namespace

// Sends what the socket takes now and keeps the rest: if it takes 60 of 100 bytes, the last 40 go
// to pending. While pending holds anything, new bytes only join its end, or they would overtake
// older ones and break the frames. False means that the connection failed, not that the socket is
// full.
bool SendOrKeep(int fd, std::string& pending, const std::string& bytes) {
  if (!pending.empty()) {
    pending += bytes;
    return true;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  if (sent < bytes.size()) pending.assign(bytes, sent, std::string::npos);
  return true;
}

// Reads until the socket has nothing more, which the edge-triggered registration needs: bytes left
// behind would bring no new event. False means the peer closed or the read failed.
bool ReceiveAvailable(int fd, std::string& in) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    in.append(chunk, static_cast<size_t>(got));
  }
}

// Takes the complete probes and frames off the front of the buffer and leaves an unfinished rest
// for the next read. The frame pointer is good only during the callback, because the same node
// serves the next parse.
void TakeFrames(std::string& in, const std::function<bool(const uint8_t* frame, int length)>& onFrame,
                const std::function<void()>& onProbe) {
  auto node = std::make_unique<DeviceMsgNode>();
  size_t offset = 0;
  while (offset < in.size()) {
    if (in[offset] == 'H') {
      // Could be the beginning of a probe, such as "Hear", so it waits for more bytes.
      if (in.size() - offset < kProbeLength) break;
      if (in.compare(offset, kProbeLength, kProbe) == 0) {
        offset += kProbeLength;
        if (onProbe) onProbe();
        continue;
      }
    }
    int position = -1;
    if (ParseFrame(reinterpret_cast<const uint8_t*>(in.data()) + offset, static_cast<int>(in.size() - offset),
                   &position, node.get()) != 0) {
      // No further frame can be taken now. A negative position drops the whole buffer, any other
      // keeps the bytes from that position on.
      offset = position < 0 ? in.size() : offset + static_cast<size_t>(position);
      break;
    }
    offset += static_cast<size_t>(position);
    // False tells that the device is no longer up, so the rest of the buffer is not looked at.
    if (!onFrame(node->frame, node->frameLength)) return;
  }
  in.erase(0, offset);
}

// Empties pending before sending, since SendOrKeep would otherwise only append the bytes to it.
// What the socket still refuses lands in pending again.
bool SendKept(int fd, std::string& pending) {
  if (pending.empty()) return true;
  const std::string kept = std::move(pending);
  pending.clear();
  return SendOrKeep(fd, pending, kept);
}

// A device goes from kIdle to kConnecting to kUp. A failed connect returns it to kIdle until its
// tries are used up, and kDone is final: nothing connects it again.
struct SimFleet::Device {
  int index = 0;  // n - first
  std::string ip;
  std::string mac;
  std::string key;
  std::string uploadServer;
  enum State { kIdle, kConnecting, kUp, kDone } state = kIdle;
  int fd = -1;
  int tries = 0;
  Clock::time_point retryAt;
  std::string in;
  std::string out;
  long sent = 0;                 // events sent; the Seq of the last one
  long answered = 0;             // events answered
  std::vector<uint8_t> answers;  // answers per event (Seq - 1)
  // With trackEvents, per event (Seq - 1): when it was sent and first
  // answered (0: not yet), and whether that answer was Result "0".
  std::vector<int64_t> sentNs;
  std::vector<int64_t> answeredNs;
  std::vector<uint8_t> ackedZero;
};

// The devices vector is filled in the constructor and must not change its order or size
// afterwards: epoll tags, retries and Due entries are positions in it.
struct SimFleet::Shard {
  std::vector<Device> devices;
  SimEpoll loop;
  std::thread thread;
  size_t nextConnect = 0;          // the next device never tried
  std::vector<size_t> retries;     // devices to try again at their retryAt
  // Devices in state kConnecting; each shard holds its own number below connectingMax.
  int connecting = 0;
  // Where the events stand: round and position of the next device's turn,
  // and the start they are counted from.
  int64_t start = 0;
  long round = 0;
  size_t position = 0;
  int flooding = 0;  // the flood window the devices were last topped up to
  // Events at random moments: each device's next one (its moment, the start
  // of its interval, the device), soonest first, and the start they are
  // counted from.
  struct Due {
    int64_t at;
    // Kept beside the moment so that the next interval follows from this one's start and random
    // moments do not add up to a drift.
    int64_t interval;
    size_t device;
    bool operator>(const Due& other) const { return at > other.at; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> randomDue;
  int64_t randomStart = 0;
  std::mt19937_64 random;
};

// Deals the devices out in turn: with 10 devices and 4 threads the first shard gets 0, 4 and 8.
// Indexes therefore ascend within a shard, which the evenly spread schedule in Run relies on. The
// inner max keeps the clamp's bounds in order when count is 0.
SimFleet::SimFleet(SimFleetConfig config) : config_(std::move(config)) {
  const int threads = std::clamp(config_.threads, 1, std::max(1, config_.count));
  for (int t = 0; t < threads; ++t) shards_.push_back(std::make_unique<Shard>());
  for (int i = 0; i < config_.count; ++i) {
    Device device;
    device.index = i;
    device.ip = SimAddress(config_.first + i);
    device.mac = SimMac(config_.first + i);
    device.key = DeviceKey(device.mac);
    device.uploadServer = config_.uploadServer;
    shards_[static_cast<size_t>(i % threads)]->devices.push_back(std::move(device));
  }
}

SimFleet::~SimFleet() { Stop(); }

void SimFleet::Start() {
  if (running_.exchange(true)) return;
  for (auto& shard : shards_) {
    shard->loop.Open();
    shard->thread = std::thread([this, s = shard.get()] { Run(*s); });
  }
}

void SimFleet::StartEvents(int intervalMs) {
  // Set before the interval, so that a loop seeing the interval finds this start too. A changed
  // start is also how a loop recognizes a new run.
  eventsStart_ = Nanos(Clock::now());
  intervalMs_ = std::max(1, intervalMs);
}

void SimFleet::StartRandomEvents(int intervalMs, unsigned seed) {
  randomSeed_ = seed;
  eventsStart_ = Nanos(Clock::now());
  randomMs_ = std::max(1, intervalMs);
}

void SimFleet::StartFlood(int window) { floodWindow_ = std::max(1, window); }

void SimFleet::StopEvents() {
  intervalMs_ = 0;
  floodWindow_ = 0;
  randomMs_ = 0;
}

// Reads the counters one after another while the loops may go on, so the numbers need not belong
// to one moment.
SimFleetCounts SimFleet::Counts() const {
  SimFleetCounts counts;
  counts.connected = counters_.connected;
  counts.gaveUp = counters_.gaveUp;
  counts.closed = counters_.closed;
  counts.statusReports = counters_.statusReports;
  counts.eventsSent = counters_.eventsSent;
  counts.acked = counters_.acked;
  counts.refused = counters_.refused;
  counts.duplicates = counters_.duplicates;
  counts.strays = counters_.strays;
  counts.probes = counters_.probes;
  return counts;
}

// Wakes all loops before joining the first, so they end side by side. Sockets are closed here
// directly and not through Close, which leaves the connected count as it stood.
void SimFleet::Stop() {
  if (!running_.exchange(false)) return;
  for (auto& shard : shards_) shard->loop.Wake();
  for (auto& shard : shards_) {
    if (shard->thread.joinable()) shard->thread.join();
    for (Device& device : shard->devices) {
      if (device.fd >= 0) ::close(device.fd);
      device.fd = -1;
    }
    shard->loop.Close();
  }
}

std::vector<long> SimFleet::SentPerDevice() const {
  std::vector<long> sent(static_cast<size_t>(config_.count), 0);
  for (const auto& shard : shards_) {
    for (const Device& device : shard->devices) sent[static_cast<size_t>(device.index)] = device.sent;
  }
  return sent;
}

// Lists the events by device index and then by Seq, however the devices are spread over shards.
// The time is worked out as SendEvent did: with eventTime 1000, Seq 3 has time 1003. An event
// without an answer keeps the default seconds.
std::vector<SimFleetEvent> SimFleet::Events() const {
  std::vector<SimFleetEvent> events;
  if (!config_.trackEvents) return events;
  std::vector<const Device*> devices(static_cast<size_t>(config_.count), nullptr);
  for (const auto& shard : shards_) {
    for (const Device& device : shard->devices) devices[static_cast<size_t>(device.index)] = &device;
  }
  for (const Device* device : devices) {
    for (size_t e = 0; e < device->sentNs.size(); ++e) {
      SimFleetEvent event;
      event.device = device->index;
      event.seq = static_cast<long>(e + 1);
      event.time = config_.eventTime + static_cast<int>(event.seq);
      event.sentAt = Clock::time_point(Clock::duration(device->sentNs[e]));
      if (device->answeredNs[e] != 0) event.seconds = (device->answeredNs[e] - device->sentNs[e]) / 1e9;
      event.acked = device->ackedZero[e] != 0;
      events.push_back(event);
    }
  }
  return events;
}

std::string SimFleet::FirstError() const {
  std::lock_guard<std::mutex> guard(errorMutex_);
  return firstError_;
}

void SimFleet::NoteError(const std::string& what) {
  std::lock_guard<std::mutex> guard(errorMutex_);
  if (firstError_.empty()) firstError_ = what;
}

void SimFleet::Run(Shard& shard) {
  std::vector<epoll_event> events(512);
  while (running_) {
    const auto now = Clock::now();
    // Connects: a few at a time, and those refused before once their time
    // has come.
    for (size_t i = 0; i < shard.retries.size();) {
      Device& device = shard.devices[shard.retries[i]];
      if (device.retryAt <= now && shard.connecting < config_.connectingMax) {
        // The last entry takes this place, so i stays to look at it next. If StartConnect fails,
        // it appends the device again with a later retryAt, which this pass does not take up.
        shard.retries[i] = shard.retries.back();
        shard.retries.pop_back();
        StartConnect(shard, device);
      } else {
        ++i;
      }
    }
    while (shard.connecting < config_.connectingMax && shard.nextConnect < shard.devices.size()) {
      StartConnect(shard, shard.devices[shard.nextConnect++]);
    }
    // Events: every device whose turn has come.
    int waitMs = kLongestWaitMs;
    const int interval = intervalMs_;
    if (interval > 0 && !shard.devices.empty()) {
      const int64_t start = eventsStart_;
      if (start != shard.start) {
        shard.start = start;
        shard.round = 0;
        shard.position = 0;
      }
      const int64_t period = static_cast<int64_t>(interval) * 1000000;
      const auto due = [&] {
        // Spreads the turns over the period by fleet-wide index, so the shards interleave. With
        // 1000 ms and 10 devices, device 3 in round 2 is due 2300 ms after the start.
        const int64_t offset = period * shard.devices[shard.position].index / std::max(1, config_.count);
        return shard.start + shard.round * period + offset;
      };
      const int64_t nowNs = Nanos(now);
      // A late loop catches up on all turns missed. A device that is not up loses its turn, as the
      // position moves on regardless.
      while (due() <= nowNs) {
        Device& device = shard.devices[shard.position];
        if (device.state == Device::kUp) SendEvent(shard, device);
        if (++shard.position == shard.devices.size()) {
          shard.position = 0;
          ++shard.round;
        }
      }
      // The added millisecond makes up for the division rounding down: 2.4 ms becomes 3, where 2
      // would wake the loop too early.
      waitMs = static_cast<int>(std::clamp<int64_t>((due() - nowNs) / 1000000 + 1, 0, kLongestWaitMs));
    }
    if (randomMs_ > 0) waitMs = std::min(waitMs, SendRandomEvents(shard, Nanos(now)));
    // A flood starting: every device fills its window (later answers top
    // it up).
    const int window = floodWindow_;
    if (window != shard.flooding) {
      shard.flooding = window;
      for (Device& device : shard.devices) TopUp(shard, device);
    }
    int ready = 0;
    if (config_.pollMs > 0) {
      // Looks every pollMs instead of sleeping in epoll_wait: nothing the
      // service sends has to wake a thread here.
      ready = ::epoll_wait(shard.loop.epoll, events.data(), static_cast<int>(events.size()), 0);
      if (ready == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, config_.pollMs)));
    } else {
      ready = ::epoll_wait(shard.loop.epoll, events.data(), static_cast<int>(events.size()), waitMs);
    }
    for (int i = 0; i < ready; ++i) {
      // The wake event needs no reading: Stop clears running_ first, so the loop ends at its next
      // check.
      if (events[i].data.u32 == kWakeTag) continue;
      Device& device = shard.devices[events[i].data.u32];
      const uint32_t what = events[i].events;
      if (device.state == Device::kConnecting) {
        int error = 0;
        const SimConnect outcome = ConnectOutcome(device.fd, what, &error);
        if (outcome == SimConnect::kFailed) {
          --shard.connecting;
          ::close(device.fd);
          device.fd = -1;
          device.state = Device::kIdle;
          NoteError(device.ip + ": connect: " + std::strerror(error != 0 ? error : ECONNRESET));
          if (++device.tries >= config_.connectTries) {
            device.state = Device::kDone;
            ++counters_.gaveUp;
          } else {
            device.retryAt = Clock::now() + kRetryDelay;
            shard.retries.push_back(static_cast<size_t>(&device - shard.devices.data()));
          }
          continue;
        }
        if (outcome == SimConnect::kPending) continue;
        --shard.connecting;
        // Goes on to the checks below with the same event, because data that arrived along with
        // the connect may not be announced again.
        OnConnected(shard, device);
      }
      if (device.state != Device::kUp) continue;
      if (what & EPOLLOUT) Flush(shard, device);
      // Flush may have closed the device, hence the second look at its state.
      if (device.state == Device::kUp && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) Read(shard, device);
    }
  }
}

void SimFleet::StartConnect(Shard& shard, Device& device) {
  // Serves failures before the device counts as connecting, so shard.connecting needs no
  // correction here, unlike in Run.
  const auto retry = [&](const char* what, int error) {
    NoteError(device.ip + ": " + what + ": " + std::strerror(error));
    if (device.fd >= 0) ::close(device.fd);
    device.fd = -1;
    if (++device.tries >= config_.connectTries) {
      device.state = Device::kDone;
      ++counters_.gaveUp;
      return;
    }
    device.state = Device::kIdle;
    device.retryAt = Clock::now() + kRetryDelay;
    shard.retries.push_back(static_cast<size_t>(&device - shard.devices.data()));
  };
  device.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (device.fd < 0) return retry("socket", errno);
  const sockaddr_in local = SocketAddress(device.ip, 0);
  if (::bind(device.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return retry("bind", errno);
  const sockaddr_in remote = SocketAddress(config_.serviceIp, config_.servicePort);
  const int rc = ::connect(device.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (rc != 0 && errno != EINPROGRESS) return retry("connect", errno);
  epoll_event event{};
  // One registration serves the connection's whole life. Being edge-triggered, EPOLLOUT does not
  // fire constantly on an idle writable socket, but reads must drain the socket and writes must go
  // on until it is full.
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.u32 = static_cast<uint32_t>(&device - shard.devices.data());
  if (::epoll_ctl(shard.loop.epoll, EPOLL_CTL_ADD, device.fd, &event) != 0) return retry("epoll_ctl", errno);
  device.state = Device::kConnecting;
  ++shard.connecting;
}

void SimFleet::OnConnected(Shard& shard, Device& device) {
  device.state = Device::kUp;
  device.in.clear();
  device.out.clear();
  ++counters_.connected;
  (void)shard;
}

void SimFleet::Read(Shard& shard, Device& device) {
  if (!ReceiveAvailable(device.fd, device.in)) {
    Close(shard, device, true);
    return;
  }
  TakeFrames(
      device.in,
      [&](const uint8_t* frame, int length) {
        HandleFrame(shard, device, frame, length);
        return device.state == Device::kUp;
      },
      [&] { ++counters_.probes; });
}

// Answers a status request, or a changed UploadServer, with a fresh status report; the new address
// is stored in the device before the report is built. An Ack is matched to its event by MsgSeq.
void SimFleet::HandleFrame(Shard& shard, Device& device, const uint8_t* frame, int length) {
  const SimMessage message = ReadMessage(frame, length, device.key, false);
  if (message.type == "RequestStatus" ||
      (message.type == "UpdateConfig" && UploadServerSetting(message, &device.uploadServer))) {
    SimDeviceConfig config;
    config.bindIp = device.ip;
    config.mac = device.mac;
    config.modelName = config_.modelName;
    config.firmware = config_.firmware;
    config.uploadServer = device.uploadServer;
    Send(shard, device, SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, StatusBody(config), 1));
    ++counters_.statusReports;
  } else if (message.type == "Ack") {
    const std::string seqText = message.Param("MsgSeq");
    const long seq = seqText.empty() ? 0 : std::strtol(seqText.c_str(), nullptr, 10);
    // A missing or unreadable MsgSeq becomes 0 and counts as a stray, like a number not sent yet.
    if (seq < 1 || seq > device.sent) {
      ++counters_.strays;
      return;
    }
    uint8_t& answers = device.answers[static_cast<size_t>(seq - 1)];
    // Only the first answer to an event moves the counts and the flood window; later ones are
    // duplicates.
    if (answers++ > 0) {
      ++counters_.duplicates;
      return;
    }
    ++device.answered;
    const bool zero = message.Param("Result") == "0";
    if (config_.trackEvents) {
      device.answeredNs[static_cast<size_t>(seq - 1)] = Nanos(Clock::now());
      device.ackedZero[static_cast<size_t>(seq - 1)] = zero ? 1 : 0;
    }
    if (zero) {
      ++counters_.acked;
    } else {
      ++counters_.refused;
    }
    TopUp(shard, device);
  }
}

// Numbers events from 1 and grows the per-event vectors in step, so event Seq is found at Seq - 1.
// The time noted precedes the send, so any wait in the out buffer is part of the measured answer
// time.
void SimFleet::SendEvent(Shard& shard, Device& device) {
  const int seq = static_cast<int>(++device.sent);
  device.answers.push_back(0);
  if (config_.trackEvents) {
    device.sentNs.push_back(Nanos(Clock::now()));
    device.answeredNs.push_back(0);
    device.ackedZero.push_back(0);
  }
  const int time = config_.trackEvents ? config_.eventTime + seq : config_.eventTime;
  const std::string frame = SimDevice::BuildFrame(
      MSG_FROM_DEVICE_REPORT_ACTIVITY,
      MessageBody("ReportActivity", ActivityParams(4, 1, config_.personnelId, "", time, seq)), 1);
  Send(shard, device, frame);
  ++counters_.eventsSent;
}

// Sends each device one event per interval at a random moment in it, so with 1000 ms two
// neighbouring events lie anywhere from almost 0 to almost 2000 ms apart. Returns how long the
// loop may sleep.
int SimFleet::SendRandomEvents(Shard& shard, int64_t nowNs) {
  const int interval = randomMs_;
  if (interval <= 0 || shard.devices.empty()) return kLongestWaitMs;
  const int64_t period = static_cast<int64_t>(interval) * 1000000;
  std::uniform_int_distribution<int64_t> moment(0, period - 1);
  const int64_t start = eventsStart_;
  if (start != shard.randomStart) {
    shard.randomStart = start;
    // The first device's index differs between shards, which gives each its own sequence while the
    // same seed and layout repeat the same moments.
    shard.random.seed(randomSeed_ + static_cast<unsigned>(shard.devices.front().index));
    shard.randomDue = {};
    for (size_t d = 0; d < shard.devices.size(); ++d) shard.randomDue.push({start + moment(shard.random), start, d});
  }
  // The queue cannot run empty here, since each entry taken is replaced by the device's next one.
  while (shard.randomDue.top().at <= nowNs) {
    const Shard::Due due = shard.randomDue.top();
    shard.randomDue.pop();
    Device& device = shard.devices[due.device];
    if (device.state == Device::kUp) SendEvent(shard, device);
    const int64_t next = due.interval + period;
    shard.randomDue.push({next + moment(shard.random), next, due.device});
  }
  return static_cast<int>(std::clamp<int64_t>((shard.randomDue.top().at - nowNs) / 1000000 + 1, 0, kLongestWaitMs));
}

// Fills the device up to the window of unanswered events: with window 8, 20 sent and 15 answered,
// 3 more go out. The state is checked each time because a failed send closes the device.
void SimFleet::TopUp(Shard& shard, Device& device) {
  const int window = floodWindow_;
  while (window > 0 && device.state == Device::kUp && device.sent - device.answered < window) {
    SendEvent(shard, device);
  }
}

void SimFleet::Send(Shard& shard, Device& device, const std::string& bytes) {
  if (!SendOrKeep(device.fd, device.out, bytes)) Close(shard, device, true);
}

void SimFleet::Flush(Shard& shard, Device& device) {
  if (!SendKept(device.fd, device.out)) Close(shard, device, true);
}

// Ends the device for good. Closing the descriptor also takes it out of the epoll set, and only a
// device that was up lowers the connected count.
void SimFleet::Close(Shard& shard, Device& device, bool byService) {
  (void)shard;
  if (device.fd >= 0) ::close(device.fd);
  device.fd = -1;
  if (device.state == Device::kUp) --counters_.connected;
  device.state = Device::kDone;
  if (byService) ++counters_.closed;
}

}  // namespace orvo::sim
