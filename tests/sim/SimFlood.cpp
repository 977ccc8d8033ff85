/*
 * Opens many TCP connections to the service from a few epoll threads, sends one status report on
 * each and keeps count of how they fare. The constructor deals the connections out to shards, and
 * Start gives each a timer or a place in the waiting queue before its shard's thread runs. In Run
 * a connection goes from timer to queue to connect, is counted as made once epoll reports the
 * outcome, and passes through one common ending that decides whether it comes back. A shard's data
 * belongs to its thread while that runs; the threads share only the configuration and atomics,
 * which Counts and OpenAt read.
 */
#include "tests/sim/SimFlood.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <queue>

#include "tests/sim/SimDevice.h"
#include "tests/sim/SimEpoll.h"

namespace orvo::sim {

namespace {

using Clock = std::chrono::steady_clock;
// Used only with reopen and no cycle: without the pause, a connect that fails at once would be
// queued again in the same pass and keep the loop spinning.
constexpr auto kRetryDelay = std::chrono::milliseconds(100);
// Shares the epoll data field with the connection indexes, so no index may equal it.
constexpr uint32_t kWakeTag = SimEpoll::kWakeTag;

// A made-up MAC: never one of SimMac's.
std::string MadeUpMac(long n) {
  // The low 40 bits of n fill the last five bytes: n = 258 gives 0A:00:00:00:01:02.
  char text[32];
  std::snprintf(text, sizeof text, "0A:%02X:%02X:%02X:%02X:%02X", static_cast<int>((n >> 32) & 0xFF),
                static_cast<int>((n >> 24) & 0xFF), static_cast<int>((n >> 16) & 0xFF),
                static_cast<int>((n >> 8) & 0xFF), static_cast<int>(n & 0xFF));
  return text;
}

}  // namespace

// Moves from kIdle to kWaiting (queued), kConnecting and kUp, and back to kIdle whenever it ends.
struct SimFlood::Connection {
  int address = 0;  // its place among the flood's addresses
  std::string ip;
  int fd = -1;
  enum State { kIdle, kWaiting, kConnecting, kUp } state = kIdle;
  Clock::time_point madeAt;
  Clock::time_point nextCycle;  // cycle mode: when it is made next
  uint64_t generation = 0;      // tells a timer of an earlier connection apart
};

// Needs no lock: Start fills it before its thread exists, and Stop touches the connections only
// after the join. The vector keeps its size after construction, so indexes in timers, queue and
// epoll events stay valid.
struct SimFlood::Shard {
  std::vector<Connection> connections;
  SimEpoll loop;
  std::thread thread;
  int connecting = 0;
  std::deque<size_t> waiting;  // connections to make, in turn
  // Timers: when, which connection, and its generation then.
  struct Timer {
    Clock::time_point at;
    size_t index;
    uint64_t generation;
    // With std::greater this puts the earliest timer on top of the queue.
    bool operator>(const Timer& other) const { return at > other.at; }
  };
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers;
};

SimFlood::SimFlood(SimFloodConfig config) : config_(std::move(config)) {
  const int total = std::max(0, config_.addresses) * std::max(1, config_.perAddress);
  const int threads = std::clamp(config_.threads, 1, std::max(1, total));
  openAt_ = std::make_unique<std::atomic<int>[]>(static_cast<size_t>(std::max(1, config_.addresses)));
  for (int t = 0; t < threads; ++t) shards_.push_back(std::make_unique<Shard>());
  // With perAddress 3 and 2 threads, connection 4 belongs to address 1 and goes to shard 0, so an
  // address's connections can be spread over several threads.
  for (int i = 0; i < total; ++i) {
    Connection connection;
    connection.address = i / std::max(1, config_.perAddress);
    connection.ip = SimAddress(config_.first + connection.address);
    shards_[static_cast<size_t>(i % threads)]->connections.push_back(std::move(connection));
  }
}

SimFlood::~SimFlood() { Stop(); }

void SimFlood::Start() {
  if (running_.exchange(true)) return;
  const auto start = Clock::now();
  const int total = std::max(1, config_.addresses * std::max(1, config_.perAddress));
  int n = 0;
  for (auto& shard : shards_) {
    shard->loop.Open();
    for (size_t i = 0; i < shard->connections.size(); ++i, ++n) {
      Connection& c = shard->connections[i];
      // With cycleMs 1000 and 4 connections in all, the offsets are 0, 250, 500 and 750 ms; n runs
      // on across the shards.
      if (config_.cycleMs > 0) {
        // Each at its own offset within the cycle.
        c.nextCycle = start + std::chrono::milliseconds(static_cast<int64_t>(config_.cycleMs) *
                                                        (n % total) / total);
        shard->timers.push({c.nextCycle, i, c.generation});
      } else {
        c.state = Connection::kWaiting;
        shard->waiting.push_back(i);
      }
    }
    shard->thread = std::thread([this, s = shard.get()] { Run(*s); });
  }
}

void SimFlood::Stop() {
  if (!running_.exchange(false)) return;
  // All are woken before the first join, so that the threads wind down side by side. Descriptors
  // are closed after the join, when no loop can still be using them.
  for (auto& shard : shards_) shard->loop.Wake();
  for (auto& shard : shards_) {
    if (shard->thread.joinable()) shard->thread.join();
    for (Connection& c : shard->connections) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
    shard->loop.Close();
  }
}

// Each counter is read by itself, so the figures may be moments apart while the threads run.
SimFloodCounts SimFlood::Counts() const {
  SimFloodCounts counts;
  counts.made = made_;
  counts.open = open_;
  counts.closed = closed_;
  counts.failed = failed_;
  counts.reports = reports_;
  return counts;
}

int SimFlood::OpenAt(int address) const {
  if (address < 0 || address >= config_.addresses) return 0;
  return openAt_[static_cast<size_t>(address)];
}

void SimFlood::Run(Shard& shard) {
  std::vector<epoll_event> events(512);
  // The connection ends: closed by the service (byService), by the flood's
  // hold, or never made (failed). What comes next: made again at once
  // (reopen; after a failure shortly), at its next cycle, or nothing.
  const auto end = [&](size_t index, bool byService, bool failed) {
    Connection& c = shard.connections[index];
    // The old state tells which counters to take back, so this comes before it is set to kIdle. A
    // connect that failed at once is still kWaiting here and was never counted.
    if (c.state == Connection::kConnecting) --shard.connecting;
    if (c.state == Connection::kUp) {
      --open_;
      --openAt_[static_cast<size_t>(c.address)];
    }
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    // Makes timers still queued for the ended connection stale, such as the hold of one the
    // service closed early.
    ++c.generation;
    if (byService) ++closed_;
    if (failed) ++failed_;
    c.state = Connection::kIdle;
    if (config_.cycleMs > 0) {
      // Cycles that passed meanwhile are skipped and the offset is kept: made for cycle 0 and
      // ended at 1500 with cycleMs 1000, it is next due at 2000.
      const auto now = Clock::now();
      while (c.nextCycle <= now) c.nextCycle += std::chrono::milliseconds(config_.cycleMs);
      shard.timers.push({c.nextCycle, index, c.generation});
    } else if (config_.reopen) {
      if (failed) {
        shard.timers.push({Clock::now() + kRetryDelay, index, c.generation});
      } else {
        c.state = Connection::kWaiting;
        shard.waiting.push_back(index);
      }
    }
  };
  const auto connect = [&](size_t index) {
    Connection& c = shard.connections[index];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return end(index, false, true);
    // Leaves the choice of local port to connect, where it need be unique only for the whole
    // address pair, so that many connections find ports.
    const int on = 1;
    ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    const sockaddr_in local = SocketAddress(c.ip, 0);
    const sockaddr_in remote = SocketAddress(config_.serviceIp, config_.servicePort);
    if (::bind(c.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(c.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
      return end(index, false, true);
    }
    epoll_event event{};
    // Edge-triggered: EPOLLOUT tells that the connect is decided, and input is announced only when
    // more arrives, so reads must run until the socket is empty.
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u32 = static_cast<uint32_t>(index);
    ::epoll_ctl(shard.loop.epoll, EPOLL_CTL_ADD, c.fd, &event);
    c.state = Connection::kConnecting;
    ++shard.connecting;
  };
  const auto made = [&](size_t index) {
    Connection& c = shard.connections[index];
    --shard.connecting;
    c.state = Connection::kUp;
    c.madeAt = Clock::now();
    ++made_;
    ++open_;
    ++openAt_[static_cast<size_t>(c.address)];
    SimDeviceConfig report;
    report.bindIp = c.ip;
    // The counter is shared by all shards, so no two connections draw the same number.
    report.mac = config_.claimMac.empty() ? MadeUpMac(macs_++) : config_.claimMac;
    report.modelName = config_.modelName;
    report.firmware = config_.firmware;
    report.nodeappVer = config_.nodeappVer;
    report.uploadServer = "tftp://" + config_.serviceIp + "/Upload";
    const std::string frame = StatusFrame(report);
    // Counted only when the whole frame was taken; otherwise the connection stays up without a
    // report.
    if (::send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(frame.size())) {
      ++reports_;
    }
    if (config_.cycleMs > 0) shard.timers.push({c.madeAt + std::chrono::milliseconds(config_.holdMs), index, c.generation});
  };
  while (running_) {
    const auto now = Clock::now();
    while (!shard.timers.empty() && shard.timers.top().at <= now) {
      // A copy, because pop removes the entry and end may push a new one.
      const Shard::Timer timer = shard.timers.top();
      shard.timers.pop();
      Connection& c = shard.connections[timer.index];
      if (timer.generation != c.generation) continue;
      if (c.state == Connection::kUp || c.state == Connection::kConnecting) {
        end(timer.index, false, false);  // its hold is over
      } else if (c.state == Connection::kIdle) {
        c.state = Connection::kWaiting;
        shard.waiting.push_back(timer.index);
      }
    }
    while (shard.connecting < config_.connectingMax && !shard.waiting.empty()) {
      const size_t index = shard.waiting.front();
      shard.waiting.pop_front();
      if (shard.connections[index].state == Connection::kWaiting) connect(index);
    }
    int waitMs = 50;
    if (!shard.timers.empty()) {
      // The count is cut to whole milliseconds, so one is added: with 0.4 ms left the wait is 1
      // ms, not a run of empty passes.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shard.timers.top().at - Clock::now());
      waitMs = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 50));
    }
    if (!shard.waiting.empty() && shard.connecting < config_.connectingMax) waitMs = 0;
    const int ready = ::epoll_wait(shard.loop.epoll, events.data(), static_cast<int>(events.size()), waitMs);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u32 == kWakeTag) continue;
      // Still the same connection: sockets are opened only before epoll_wait, and one is closed
      // here only while its own event is handled.
      const size_t index = events[i].data.u32;
      Connection& c = shard.connections[index];
      const uint32_t what = events[i].events;
      if (c.state == Connection::kConnecting) {
        int error = 0;
        const SimConnect outcome = ConnectOutcome(c.fd, what, &error);
        if (outcome == SimConnect::kFailed) {
          end(index, false, true);
          continue;
        }
        if (outcome == SimConnect::kPending) continue;
        // Goes on to the read below, since data or a close may have come in this same event and
        // would not be announced again.
        made(index);
      }
      if (c.state != Connection::kUp) continue;
      if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) continue;
      // What the service sends is dropped; its close ends the connection.
      char bytes[4096];
      for (;;) {
        const ssize_t got = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // An orderly end (0) and an error such as a reset both count as closed by the service.
        end(index, true, false);
        break;
      }
    }
  }
}

}  // namespace orvo::sim
