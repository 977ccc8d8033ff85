#pragma once
// Connections that write what a benchmark gives them, on a few threads of
// epoll loops: each from its own address (an address may be listed for
// several), sending its opening bytes once it is made (a status report, say)
// and then its repeated bytes, either every everyMs (each connection at its
// own offset within that time; a repetition that has not gone out whole
// when the next is due makes that one skipped) or, with everyMs 0, again
// and again as fast as the socket takes them; the repeated bytes begin at
// once or when StartRepeating is called. What the service sends is read
// and dropped, or never read. A connection the service closes is made
// again (after reopenMs), one that could not be made after 100 ms. With
// lifeMs each connection is closed by this side once it has been up that
// long and made again at once, as a device that comes back again and
// again; the first lives are spread over lifeMs.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimDevice.h"
#include "tests/sim/SimEpoll.h"

namespace orvo::bench {

struct SendersConfig {
  std::vector<std::string> hosts;     // the address of each connection
  int servicePort = 0;
  std::vector<std::string> opening;   // per connection ("": nothing); empty: none at all
  std::vector<std::string> repeated;  // per connection, or one for all
  int everyMs = 0;                    // 0: as fast as the socket takes them
  bool repeatAtOnce = true;           // false: the repeated bytes wait for StartRepeating
  bool read = true;                   // false: what the service sends is never read
  int connectEveryMs = 0;             // the connections are first made this far apart (0: at once)
  int reopenMs = 0;                   // a connection the service closed is made again after this
  int lifeMs = 0;                     // above 0: this side closes each connection after this long
  int threads = 1;
};

struct SendersCounts {
  long made = 0;     // connections made
  long open = 0;     // connections open now
  long closed = 0;   // connections the service closed
  long failed = 0;   // connects that failed
  long repeats = 0;  // repetitions written whole
  long ended = 0;    // connections this side closed at the end of their life (lifeMs)
};

class Senders {
 public:
  explicit Senders(SendersConfig config) : config_(std::move(config)), repeating_(config_.repeatAtOnce) {
    const auto start = Clock::now();
    const int threads = std::clamp(config_.threads, 1, std::max(1, static_cast<int>(config_.hosts.size())));
    for (int t = 0; t < threads; ++t) shards_.push_back(std::make_unique<Shard>());
    for (size_t i = 0; i < config_.hosts.size(); ++i) {
      Connection connection;
      connection.index = i;
      connection.retryAt = start + std::chrono::milliseconds(static_cast<int64_t>(config_.connectEveryMs) *
                                                             static_cast<int64_t>(i));
      shards_[i % shards_.size()]->connections.push_back(connection);
    }
    for (auto& shard : shards_) shard->thread = std::thread([this, s = shard.get()] { Run(*s); });
  }
  ~Senders() { Stop(); }
  Senders(const Senders&) = delete;
  Senders& operator=(const Senders&) = delete;

  // Closes every connection and ends the threads.
  void Stop() {
    if (!running_.exchange(false)) return;
    for (auto& shard : shards_) shard->thread.join();
  }
  // The repeated bytes begin (each paced connection at its offset from now).
  void StartRepeating() { repeating_ = true; }
  SendersCounts Counts() const {
    return SendersCounts{made_.load(), open_.load(), closed_.load(), failed_.load(), repeats_.load(), ended_.load()};
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Connection {
    size_t index = 0;
    int fd = -1;
    enum State { kIdle, kConnecting, kUp } state = kIdle;
    Clock::time_point retryAt;
    Clock::time_point endAt;  // with lifeMs: when this side closes it
    bool lived = false;       // a life has ended: the next ones last lifeMs whole
    Clock::time_point next;  // when the repeated bytes go out next
    bool scheduled = false;  // next is set
    size_t openingSent = 0;
    size_t offset = 0;       // into the repeated bytes; their size: none under way
    bool full = false;       // the socket took no more; its next EPOLLOUT clears it
  };
  struct Shard {
    std::vector<Connection> connections;
    std::thread thread;
  };

  const std::string& Opening(const Connection& c) const {
    static const std::string none;
    return c.index < config_.opening.size() ? config_.opening[c.index] : none;
  }
  const std::string& Repeated(const Connection& c) const {
    return config_.repeated.size() == 1 ? config_.repeated[0] : config_.repeated[c.index];
  }

  void End(Connection& c, bool byService, bool failed) {
    if (c.fd >= 0) ::close(c.fd);
    if (c.state == Connection::kUp) --open_;
    c.fd = -1;
    c.state = Connection::kIdle;
    c.retryAt = Clock::now() + std::chrono::milliseconds(failed ? 100 : byService ? config_.reopenMs : 0);
    if (byService) ++closed_;
    if (failed) ++failed_;
  }

  void Connect(int epoll, Connection& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return End(c, false, true);
    const int on = 1;
    ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    const sockaddr_in local = orvo::sim::SocketAddress(config_.hosts[c.index], 0);
    const sockaddr_in remote = orvo::sim::SocketAddress("127.0.0.1", config_.servicePort);
    if (::bind(c.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(c.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
      return End(c, false, true);
    }
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLRDHUP | EPOLLET;
    if (config_.read) event.events |= EPOLLIN;
    event.data.ptr = &c;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
    c.state = Connection::kConnecting;
  }

  void Made(Connection& c) {
    c.state = Connection::kUp;
    c.openingSent = 0;
    c.offset = Repeated(c).size();
    c.full = false;
    c.scheduled = false;
    if (config_.lifeMs > 0) {
      // The first lives end spread over lifeMs, so that the connections are
      // made again evenly, not all at once.
      const int64_t life =
          c.lived ? config_.lifeMs
                  : static_cast<int64_t>(config_.lifeMs) * static_cast<int64_t>(c.index + 1) /
                        static_cast<int64_t>(config_.hosts.size());
      c.endAt = Clock::now() + std::chrono::milliseconds(life);
    }
    ++made_;
    ++open_;
  }

  // Writes bytes from at; false when the service closed the connection.
  bool Write(Connection& c, const std::string& bytes, size_t* at) {
    while (*at < bytes.size()) {
      const ssize_t n = ::send(c.fd, bytes.data() + *at, bytes.size() - *at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        *at += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.full = true;
        return true;
      }
      return false;
    }
    return true;
  }

  // Sends what is due; false when the service closed the connection.
  bool Pump(Connection& c, Clock::time_point now) {
    if (c.full) return true;
    const std::string& opening = Opening(c);
    if (c.openingSent < opening.size()) {
      if (!Write(c, opening, &c.openingSent)) return false;
      if (c.full) return true;
    }
    const std::string& repeated = Repeated(c);
    if (repeated.empty() || !repeating_) return true;
    if (!c.scheduled) {
      // Each connection at its own offset within the period.
      c.next = now + std::chrono::milliseconds(static_cast<int64_t>(config_.everyMs) *
                                               static_cast<int64_t>(c.index) /
                                               static_cast<int64_t>(config_.hosts.size()));
      c.scheduled = true;
    }
    if (now < c.next) return true;
    if (config_.everyMs <= 0) {
      for (;;) {
        if (c.offset >= repeated.size()) c.offset = 0;
        if (!Write(c, repeated, &c.offset)) return false;
        if (c.full) return true;
        ++repeats_;
      }
    }
    if (c.offset < repeated.size()) {
      if (!Write(c, repeated, &c.offset)) return false;
      if (c.offset == repeated.size()) ++repeats_;
    }
    if (now >= c.next) {
      if (c.offset == repeated.size()) {
        c.offset = 0;
        if (!Write(c, repeated, &c.offset)) return false;
        if (c.offset == repeated.size()) ++repeats_;
      }
      while (c.next <= now) c.next += std::chrono::milliseconds(config_.everyMs);
    }
    return true;
  }

  void Drain(Connection& c) {
    char bytes[16384];
    for (;;) {
      const ssize_t got = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return End(c, true, false);
    }
  }

  void Run(Shard& shard) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<epoll_event> events(512);
    constexpr int kConnectingMax = 256;
    while (running_) {
      const auto now = Clock::now();
      int connecting = 0;
      for (Connection& c : shard.connections) {
        if (c.state == Connection::kConnecting) ++connecting;
      }
      for (Connection& c : shard.connections) {
        if (c.state == Connection::kIdle && c.retryAt <= now && connecting < kConnectingMax) {
          Connect(epoll, c);
          if (c.state == Connection::kConnecting) ++connecting;
        } else if (c.state == Connection::kUp && config_.lifeMs > 0 && c.endAt <= now) {
          c.lived = true;
          ++ended_;
          End(c, false, false);
        } else if (c.state == Connection::kUp && !Pump(c, now)) {
          End(c, true, false);
        }
      }
      const int ready = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < ready; ++i) {
        Connection& c = *static_cast<Connection*>(events[i].data.ptr);
        const uint32_t what = events[i].events;
        if (c.state == Connection::kConnecting) {
          int error = 0;
          const orvo::sim::SimConnect outcome = orvo::sim::ConnectOutcome(c.fd, what, &error);
          if (outcome == orvo::sim::SimConnect::kFailed) {
            End(c, false, true);
            continue;
          }
          if (outcome == orvo::sim::SimConnect::kPending) continue;
          Made(c);
        }
        if (c.state != Connection::kUp) continue;
        if (config_.read && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          Drain(c);
          if (c.state != Connection::kUp) continue;
        } else if (!config_.read && (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          End(c, true, false);
          continue;
        }
        if (what & EPOLLOUT) {
          c.full = false;
          if (!Pump(c, Clock::now())) End(c, true, false);
        }
      }
    }
    for (Connection& c : shard.connections) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
    ::close(epoll);
  }

  SendersConfig config_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> running_{true};
  std::atomic<bool> repeating_;
  std::atomic<long> made_{0}, open_{0}, closed_{0}, failed_{0}, repeats_{0}, ended_{0};
};

}  // namespace orvo::bench
