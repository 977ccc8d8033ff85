// The cases of bench_workload on events stored once and passages counted at
// their own times while devices use their connections and clocks as they do
// at a site (WorkloadBench.cpp describes each and its goal lines):
// slow-link-heartbeats, slow-link-heartbeats-64k, short-connections-resets,
// short-connections-resets-busy4, clocks-off-short-connections and
// clockless-reboot. The lines they print beside their goal lines end with
// the load average.
#include "bench/workload/OnceAtLoadCases.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/DeviceLink.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

constexpr int kClockStart = 1714557600;

// ---- A device's connection, driven from the calling thread ----

// One connection of a device from its own address: written and read only
// when the case says so; what it reads is cut into frames (the service's
// plain "HeartBeat" probes passed over) and the answers (Ack) kept by their
// MsgSeq.
class Connection {
 public:
  explicit Connection(const SimDeviceConfig& config) : config_(config), key_(orvo::sim::DeviceKey(config.mac)) {}
  ~Connection() { Reset(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects; false when the connection was not made within the time (a
  // connect held in the service's backlog is given up then).
  bool Open(double seconds) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const sockaddr_in local = orvo::sim::SocketAddress(config_.bindIp, 0);
    const sockaddr_in remote = orvo::sim::SocketAddress(config_.serviceIp, config_.servicePort);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return Drop();
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      if (errno != EINPROGRESS) return Drop();
      pollfd writable{fd_, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&writable, 1, static_cast<int>(seconds * 1000)) != 1 ||
          ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return Drop();
      }
    }
    return true;
  }

  // Writes the bytes as the socket takes them, reading what comes
  // meanwhile; false when the connection failed or they did not go out
  // whole within the time.
  bool Send(const std::string& bytes, double seconds) {
    const auto start = Clock::now();
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (Since(start) > seconds) return false;
      pollfd ready{fd_, POLLOUT | POLLIN, 0};
      if (::poll(&ready, 1, 20) > 0 && (ready.revents & POLLIN) && !Read(0)) return false;
    }
    return fd_ >= 0;
  }

  // Reads until every one of the events numbered seqs has an answer, the
  // time is up or the connection ended; true when all have.
  bool WaitAnswered(const std::vector<int>& seqs, double seconds) {
    const auto start = Clock::now();
    for (;;) {
      if (std::all_of(seqs.begin(), seqs.end(), [&](int seq) { return acks_.count(seq) > 0; })) return true;
      if (Since(start) >= seconds || !Read(20)) return false;
    }
  }

  // The Result of the first answer to the event numbered seq ("": none).
  std::string Result(int seq) const {
    const auto found = acks_.find(seq);
    return found == acks_.end() ? std::string() : found->second.front();
  }

  // Ends the connection with a reset (SO_LINGER 0): what waits unread is
  // thrown away.
  void Reset() { orvo::sim::ResetSocket(fd_); }
  // Ends it in order (a close).
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool Drop() {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Reads what has come, waiting up to waitMs for it; false once the
  // connection has ended.
  bool Read(int waitMs) {
    if (fd_ < 0 || ended_) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0) return true;
    char chunk[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        in_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
      break;
    }
    orvo::sim::TakeFrames(in_, [&](const uint8_t* frame, int length) {
      const SimMessage message = orvo::sim::ReadMessage(frame, length, key_, false);
      if (message.type == "Ack") acks_[std::atoi(message.Param("MsgSeq").c_str())].push_back(message.Param("Result"));
      return true;
    });
    return !ended_;
  }

  SimDeviceConfig config_;
  std::string key_;
  int fd_ = -1;
  bool ended_ = false;
  std::string in_;
  std::map<int, std::vector<std::string>> acks_;
};

// ---- A TCP socket's queues ----

// How /proc/net/tcp names an IPv4 address (its bytes read as a number of
// this host), and /proc/net/tcp6 the same address mapped into IPv6.
std::string ProcAddress(const std::string& ip) {
  in_addr address{};
  ::inet_pton(AF_INET, ip.c_str(), &address);
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address.s_addr);
  return text;
}
std::string ProcAddress6(const std::string& ip) { return "0000000000000000FFFF0000" + ProcAddress(ip); }

// An established connection's queues as the system keeps them: the bytes
// written and not yet acknowledged by the peer, and the bytes received and
// not yet read.
struct Queues {
  bool found = false;
  long notAcknowledged = 0;
  long unread = 0;
};

// The queues of the established connection from local to remote (port 0:
// any), looked up in /proc/net/tcp and /proc/net/tcp6.
Queues SocketQueues(const std::string& localIp, int localPort, const std::string& remoteIp, int remotePort) {
  Queues queues;
  for (const bool six : {false, true}) {
    std::ifstream in(six ? "/proc/net/tcp6" : "/proc/net/tcp");
    const std::string localAddress = six ? ProcAddress6(localIp) : ProcAddress(localIp);
    const std::string remoteAddress = six ? ProcAddress6(remoteIp) : ProcAddress(remoteIp);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, txRx;
      fields >> slot >> local >> remote >> state >> txRx;
      const auto matches = [](const std::string& field, const std::string& address, int port) {
        const size_t colon = field.find(':');
        return colon != std::string::npos && field.compare(0, colon, address) == 0 &&
               (port == 0 || std::strtol(field.c_str() + colon + 1, nullptr, 16) == port);
      };
      if (state != "01" || !matches(local, localAddress, localPort) || !matches(remote, remoteAddress, remotePort)) {
        continue;
      }
      const size_t colon = txRx.find(':');
      if (colon == std::string::npos) continue;
      queues.found = true;
      queues.notAcknowledged = std::strtol(txRx.substr(0, colon).c_str(), nullptr, 16);
      queues.unread = std::strtol(txRx.c_str() + colon + 1, nullptr, 16);
      return queues;
    }
  }
  return queues;
}

// ---- slow-link-heartbeats ----

// The answers a device's link read, by their MsgSeq: each one's Result.
void TakeAnswers(orvo::sim::DeviceLink& link, std::map<int, std::string>* answers) {
  for (const SimMessage& m : link.Take()) {
    if (m.type == "Ack") answers->emplace(std::atoi(m.Param("MsgSeq").c_str()), m.Param("Result"));
  }
}

}  // namespace

// A device on a slow link (512 bytes read every 0.2 s, a HeartBeat every
// second) writes 120 events at once; 6 s later its link breaks (a reset);
// on its next connection it sends again every event whose answer it had
// not read.
void SlowLinkHeartbeats(int receiveBuffer) {
  const std::string name = "slow-link-heartbeats";
  constexpr int kEvents = 120;
  constexpr size_t kReadBytes = 512;
  constexpr int kReadEveryMs = 200;
  constexpr int kHeartBeatMs = 1000;
  constexpr double kBreakAfterSeconds = 6;
  constexpr double kAgainLimitSeconds = 90;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  const SimDeviceConfig config = site.Config(n);
  const auto connect = [&] {
    orvo::sim::DeviceLinkConfig link;
    link.bindIp = config.bindIp;
    link.servicePort = site.Port();
    link.key = Key(n);
    link.receiveBuffer = receiveBuffer;
    link.heartBeatMs = kHeartBeatMs;
    link.readBytes = kReadBytes;
    link.readEveryMs = kReadEveryMs;
    return std::make_unique<orvo::sim::DeviceLink>(link);
  };
  std::printf("%s: the device's receive buffer %s; it reads %zu bytes every %d ms and sends a HeartBeat every %d "
              "ms (load average %s)\n",
              name.c_str(), receiveBuffer > 0 ? Text("set to %d bytes", receiveBuffer).c_str() : "as the system gives it",
              kReadBytes, kReadEveryMs, kHeartBeatMs, LoadAverage().c_str());
  std::unique_ptr<orvo::sim::DeviceLink> link = connect();
  if (!link->Open()) return Fail(name, "the device could not connect");
  link->Send(orvo::sim::StatusFrame(config));
  if (!site.WaitOnline(n, 1, 1, 20)) return Fail(name, "the device did not come online");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<Event> events;
  for (int seq = 1; seq <= kEvents; ++seq) events.push_back(Named(seq, kClockStart + seq, Text("H%d", seq)));
  std::map<int, std::string> answers;
  TakeAnswers(*link, &answers);
  link->Send(Frames(events));
  const auto written = Clock::now();
  while (Since(written) < kBreakAfterSeconds && !link->Ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TakeAnswers(*link, &answers);
  }
  // At the break: what the device read, what waits unread in its socket
  // (acknowledged by its side) and what the service's socket holds that the
  // device's side has not acknowledged.
  const Queues device = SocketQueues(config.bindIp, 0, config.serviceIp, site.Port());
  const Queues service = SocketQueues(config.serviceIp, site.Port(), config.bindIp, 0);
  const bool closedBefore = link->Ended();
  TakeAnswers(*link, &answers);
  link->Reset();
  std::vector<Event> unread;
  int zero = 0;
  for (const Event& e : events) {
    const auto found = answers.find(e.seq);
    if (found == answers.end()) {
      unread.push_back(e);
    } else if (found->second == "0") {
      ++zero;
    }
  }
  std::printf("%s: at the break, %.0f s after the events were written: %zu answers read (%d of them 0), %zu events "
              "unanswered; %s in the device's socket unread (acknowledged by its side), %s in the service's socket "
              "not acknowledged by the device%s (load average %s)\n",
              name.c_str(), kBreakAfterSeconds, answers.size(), zero, unread.size(),
              device.found ? Text("%ld bytes", device.unread).c_str() : "(connection not found)",
              service.found ? Text("%ld bytes", service.notAcknowledged).c_str() : "(connection not found)",
              closedBefore ? "; the service had closed the connection" : "", LoadAverage().c_str());
  const bool offline = WaitOffline(site, n, 10);

  // The next connection: the status report and every event not seen
  // answered, in one write.
  link = connect();
  if (!link->Open()) return Fail(name, "the device could not connect again");
  link->Send(orvo::sim::StatusFrame(config) + Frames(unread));
  std::map<int, std::string> again;
  const auto sentAgain = Clock::now();
  const auto allAgain = [&] {
    return std::all_of(unread.begin(), unread.end(), [&](const Event& e) { return again.count(e.seq) > 0; });
  };
  while (!allAgain() && !link->Ended() && Since(sentAgain) < kAgainLimitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TakeAnswers(*link, &again);
  }
  int againZero = 0, againAnswered = 0;
  for (const Event& e : unread) {
    const auto found = again.find(e.seq);
    againAnswered += found != again.end() ? 1 : 0;
    againZero += found != again.end() && found->second == "0" ? 1 : 0;
  }
  const double againSeconds = Since(sentAgain);
  link->Close();
  link.reset();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  std::printf("%s: the device was %s; on its next connection it sent the %zu unanswered events again: %d answered "
              "(%d of them 0) in %.1f s%s (load average %s)\n",
              name.c_str(), offline ? "offline before it connected again" : "still online 10 s after the break",
              unread.size(), againAnswered, againZero, againSeconds,
              againAnswered < static_cast<int>(unread.size()) ? Text(" (not all within %.0f s)", kAgainLimitSeconds).c_str()
                                                              : "",
              LoadAverage().c_str());

  const std::map<std::string, long> rows = RowsByPerson(site, n);
  int once = 0, twice = 0, none = 0, twiceUnread = 0;
  long worst = 0;
  std::set<int> unreadSeqs;
  for (const Event& e : unread) unreadSeqs.insert(e.seq);
  for (const Event& e : events) {
    const long c = RowsOf(rows, e.person);
    worst = std::max(worst, c);
    once += c == 1 ? 1 : 0;
    none += c == 0 ? 1 : 0;
    if (c > 1) {
      ++twice;
      twiceUnread += unreadSeqs.count(e.seq) > 0 ? 1 : 0;
    }
  }
  Goal(name + " stored once",
       Text("%d of %d events one row each, %d more (worst %ld; %d of them sent again), %d none", once, kEvents, twice,
            worst, twiceUnread, none),
       "one row each", once == kEvents);
}

// ---- short-connections-resets ----

namespace {

// The load's length: the figure is taken at this length.
constexpr double kResetsLoadSeconds = 180;
constexpr int kResetsDevices = 1000;
// Every kResetEvery-th connection of a device is reset right after its
// write.
constexpr int kResetEvery = 5;
// Once the load ends, what the devices still hold unanswered is sent for
// this long at most.
constexpr double kResetsDrainSeconds = 60;
constexpr double kResetsAnswerSeconds = 10;
// The odd devices write their status report on connecting and their events
// this long after it, so that the service has taken the report when the
// events come (a connection reset right after a write that holds the report
// too ends before the service trusts it: its events are not stored).
constexpr int kResetsReportFirstMs = 300;

// What the devices on short connections did, all together.
struct ResetCounts {
  std::atomic<long> made{0};          // events made
  std::atomic<long> connections{0};
  std::atomic<long> resets{0};        // connections reset right after their write
  std::atomic<long> unanswered{0};    // other connections on which not every answer came in time
  std::atomic<long> other{0};         // answers other than 0
  std::atomic<long> failed{0};        // connects or writes that failed
  std::atomic<long> left{0};          // events still unanswered once the drain ended
};

// Device n (the d-th) until `end`: on each connection its status report,
// the events it holds unanswered and one new event, an even device in one
// write, an odd one the events in a write of their own kResetsReportFirstMs
// after the report; every kResetEvery-th connection is reset right after
// the events' write, the others read every answer and close. Then, until
// everything it holds is answered (kResetsDrainSeconds at most),
// connections without new events or resets.
void ResettingDevice(const Site& site, int n, int d, Clock::time_point end, const std::atomic<bool>& alive,
                     ResetCounts* counts) {
  const SimDeviceConfig config = site.Config(n);
  const std::string status = orvo::sim::StatusFrame(config);
  std::vector<Event> held;
  int seq = 0;
  long connection = d % kResetEvery;  // the devices' resets spread
  const auto drainEnd = After(end, kResetsDrainSeconds);
  while (alive) {
    const bool loading = Clock::now() < end;
    if (!loading && (held.empty() || Clock::now() >= drainEnd)) break;
    Connection wire(config);
    if (!wire.Open(kResetsAnswerSeconds)) {
      ++counts->failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++counts->connections;
    if (loading) {
      ++seq;
      held.push_back(Named(seq, kClockStart + seq, Text("R%d-%d", d, seq)));
      ++counts->made;
    }
    const bool reportFirst = d % 2 == 1;
    if (reportFirst) {
      if (!wire.Send(status, kResetsAnswerSeconds)) {
        ++counts->failed;
        wire.Reset();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kResetsReportFirstMs));
    }
    if (!wire.Send((reportFirst ? std::string() : status) + Frames(held), kResetsAnswerSeconds)) {
      ++counts->failed;
      wire.Reset();
      continue;
    }
    if (loading && ++connection % kResetEvery == 0) {
      ++counts->resets;
      wire.Reset();
      continue;
    }
    if (!wire.WaitAnswered(Seqs(held), kResetsAnswerSeconds)) ++counts->unanswered;
    std::vector<Event> still;
    for (const Event& e : held) {
      const std::string result = wire.Result(e.seq);
      if (result.empty()) {
        still.push_back(e);
      } else if (result != "0") {
        ++counts->other;
      }
    }
    held.swap(still);
    wire.Close();
  }
  counts->left += static_cast<long>(held.size());
}

}  // namespace

// 1,000 registered devices on short connections for 180 s, every 5th
// connection of a device reset right after its events' write, its answers
// unread (half the devices write their status report with the events, half
// before them); busy processes beside the load in the -busy4 variant.
void ShortConnectionsResets(int busy) {
  const std::string name = busy > 0 ? Text("short-connections-resets-busy%d", busy) : "short-connections-resets";
  const int first = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), first, kResetsDevices);
  if (!site.Start(name)) return;
  std::printf("%s: %d devices for %.0f s, every %dth connection of a device reset after its events' write (half "
              "the devices write their status report with the events, half %d ms before them)%s (load average "
              "%s)\n",
              name.c_str(), kResetsDevices, kResetsLoadSeconds, kResetEvery, kResetsReportFirstMs,
              busy > 0 ? Text(", %d busy processes beside the load", busy).c_str() : "", LoadAverage().c_str());
  ResetCounts counts;
  std::atomic<bool> alive{true};
  {
    const BusyProcesses processes(busy);
    const auto start = Clock::now();
    const auto end = After(start, kResetsLoadSeconds);
    std::vector<std::thread> devices;
    for (int d = 0; d < kResetsDevices; ++d) {
      devices.emplace_back([&, d] { ResettingDevice(site, first + d, d, end, alive, &counts); });
    }
    // The service watched; its end stops the devices.
    std::thread watch([&] {
      long lastMade = 0;
      auto lastPrint = Clock::now();
      while (alive && Since(start) < kResetsLoadSeconds + kResetsDrainSeconds + kResetsAnswerSeconds * 2) {
        if (!site.Alive()) alive = false;
        if (Since(lastPrint) >= 30 && Clock::now() < end) {
          std::printf("%s: %.0f s: %ld events made (%ld in the last 30 s), %ld connections (load average %s)\n",
                      name.c_str(), Since(start), counts.made.load(), counts.made - lastMade, counts.connections.load(),
                      LoadAverage().c_str());
          std::fflush(stdout);
          lastMade = counts.made;
          lastPrint = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    for (auto& device : devices) device.join();
    const double seconds = Since(start);
    const bool serviceGone = !alive;
    alive = false;
    watch.join();
    std::printf("%s: %ld events made on %ld connections (%ld reset after their write) in %.0f s of load, all done "
                "after %.0f s; %ld connections without every answer in %.0f s, %ld answers other than 0, %ld "
                "connects or writes failed, %ld events unanswered at the end (load average %s)\n",
                name.c_str(), counts.made.load(), counts.connections.load(), counts.resets.load(), kResetsLoadSeconds,
                seconds, counts.unanswered.load(), kResetsAnswerSeconds, counts.other.load(), counts.failed.load(),
                counts.left.load(), LoadAverage().c_str());
    if (serviceGone) Fail(name, "the service was gone during the load");
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  const std::string among =
      " FROM AccessRecord WHERE DeviceMAC BETWEEN '" + Key(first) + "' AND '" + Key(first + kResetsDevices - 1) + "'";
  const long rows = QueryInt(site.Folder(), "SELECT COUNT(*)" + among);
  const long distinct = QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID)" + among);
  const long twice =
      QueryInt(site.Folder(), "SELECT COUNT(*) FROM (SELECT PersonnelID" + among + " GROUP BY PersonnelID HAVING COUNT(*) > 1)");
  const long worst =
      QueryInt(site.Folder(), "SELECT COALESCE(MAX(c), 0) FROM (SELECT COUNT(*) AS c" + among + " GROUP BY PersonnelID)");
  const long made = counts.made;
  const long none = made - distinct;
  if (twice > 0) {
    // The first of them, as R<device>-<Seq> (odd devices write their report
    // before their events).
    std::printf("%s: stored more than once: %s%s\n", name.c_str(),
                site.Folder()
                    .Query("SELECT group_concat(PersonnelID || ' (' || c || ' rows)', ', ') FROM (SELECT PersonnelID, "
                           "COUNT(*) AS c" + among + " GROUP BY PersonnelID HAVING COUNT(*) > 1 LIMIT 10)")
                    .c_str(),
                twice > 10 ? Text(" and %ld more", twice - 10).c_str() : "");
  }
  Goal(name + " stored once",
       Text("%ld of %ld events one row each, %ld more (worst %ld), %ld none (%ld rows)", distinct - twice, made, twice,
            worst, none, rows),
       "one row each", twice == 0 && none == 0 && rows == made);
}

// ---- clocks-off-short-connections ----

namespace {

// A person goes out this long after coming in.
constexpr double kStaySeconds = 1.2;

// A device of a site whose clock is off (or right), on short connections.
struct ClockDevice {
  int n = 0;
  int offset = 0;       // seconds its clock is ahead (negative: behind)
  bool oneWrite = false;  // its status report and its event in one write
  std::string what;
  int seq = 0;          // its events counted on
};

// What one passage came to: when it was written (the wall clock), the
// Time the device gave it, its answer.
struct Sent {
  int at = 0;
  int time = 0;
  std::string result;
};

// The device makes the passage of the card on a connection of its own:
// connect, its status report, the event, its answer read, close.
Sent SendPassage(const Site& site, ClockDevice& device, const std::string& card, int mode) {
  Sent sent;
  const SimDeviceConfig config = site.Config(device.n);
  Connection wire(config);
  if (!wire.Open(10)) return sent;
  const std::string status = orvo::sim::StatusFrame(config);
  if (!device.oneWrite) {
    if (!wire.Send(status, 10)) return sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  sent.at = Now();
  sent.time = sent.at + device.offset;
  const Event e = Passage(++device.seq, sent.time, card, mode);
  if (!wire.Send((device.oneWrite ? status : std::string()) + Frame(e), 10)) return sent;
  wire.WaitAnswered({e.seq}, 10);
  sent.result = wire.Result(e.seq);
  wire.Close();
  return sent;
}

// The person's accepted passages as stored: each one's access mode and
// time (Unix seconds), in the order stored.
std::vector<std::pair<int, long>> StoredPassages(const Site& site, const std::string& person) {
  const std::string text = site.Folder().Query(
      "SELECT group_concat(AccessMode || '@' || CAST(strftime('%s', CreateTime, 'utc') AS INTEGER), ' ') FROM "
      "(SELECT AccessMode, CreateTime FROM AccessRecord WHERE PersonnelID = '" + person +
      "' AND Status = 0 AND AccessMode != 0 ORDER BY ID)");
  std::vector<std::pair<int, long>> passages;
  std::istringstream items(text);
  for (std::string item; items >> item;) {
    const size_t at = item.find('@');
    if (at != std::string::npos) passages.emplace_back(std::atoi(item.c_str()), std::atol(item.c_str() + at + 1));
  }
  return passages;
}

std::string Offset(long seconds) {
  const long magnitude = std::labs(seconds);
  const char* sign = seconds < 0 ? "-" : "+";
  if (magnitude >= 86400) return Text("%s%.1f days", sign, magnitude / 86400.0);
  if (magnitude >= 3600) return Text("%s%.2f h", sign, magnitude / 3600.0);
  return Text("%s%ld s", sign, magnitude);
}

}  // namespace

// Devices on short connections (a connection for each event) whose clocks
// are 1 h ahead, 10 min ahead and reset 400 days back, and a door whose
// clock is right: for each wrong clock a person comes in at its reader and
// goes out at the right one, another the other way round; then each is
// asked for at an entry reader and an exit reader.
void ClocksOffShortConnections() {
  const std::string name = "clocks-off-short-connections";
  std::vector<ClockDevice> wrong = {
      {kLoadFirst, 3600, false, "1 h ahead"},
      {kLoadFirst + 1, 600, false, "10 min ahead"},
      {kLoadFirst + 2, -400 * 86400, true, "400 days back"},
  };
  ClockDevice right{kLoadFirst + 3, 0, false, "right"};
  const int asker = kLoadFirst + 4;
  const int ways = static_cast<int>(wrong.size()) * 2;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 5);
  std::string persons;
  for (int w = 0; w < ways; ++w) {
    persons += Text("%s('CK%d', 'Clock %d', 1, '77%05d')", w > 0 ? ", " : "", w + 1, w + 1, w + 1);
  }
  site.Folder().Exec("INSERT INTO User (PersonnelID, Name, DepartmentID, CardNumber) VALUES " + persons + ";");
  AddReaders(site, asker, {{"Internal", kEntryMode}, {"WiegandA", kExitMode}});
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> reader = ReaderDevice(site, asker, name);
  if (!reader) return;
  if (reader->AntiPassbackMode("Internal") != kEntryMode || reader->AntiPassbackMode("Wiegand") != kExitMode) {
    return Fail(name, "the asking device's readers are not an entry and an exit reader");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  int met = 0;
  int questions = 0;
  std::string figure;
  for (int w = 0; w < ways && site.Alive(); ++w) {
    ClockDevice& off = wrong[static_cast<size_t>(w / 2)];
    const bool entryOff = w % 2 == 0;
    ClockDevice& in = entryOff ? off : right;
    ClockDevice& out = entryOff ? right : off;
    const std::string person = Text("CK%d", w + 1);
    const std::string card = Text("77%05d", w + 1);
    const std::string way = entryOff ? "entry at the clock " + off.what + ", exit at the right clock"
                                     : "entry at the right clock, exit at the clock " + off.what;
    const Sent entry = SendPassage(site, in, card, kEntryMode);
    std::this_thread::sleep_for(std::chrono::duration<double>(kStaySeconds));
    const Sent exit = SendPassage(site, out, card, kExitMode);
    const std::string entryAsked = Ask(*reader, "Internal", person, Text("T%d", ++questions));
    const std::string exitAsked = Ask(*reader, "Wiegand", person, Text("T%d", ++questions));
    const bool ok = entryAsked == "0" && exitAsked == "1";
    met += ok ? 1 : 0;
    // The rows as stored, each beside the time its passage was written.
    std::string stored;
    for (const auto& [mode, time] : StoredPassages(site, person)) {
      const Sent& passage = mode == kEntryMode ? entry : exit;
      stored += Text("%s%s at %s from its receipt", stored.empty() ? "" : ", ", mode == kEntryMode ? "entry" : "exit",
                     Offset(time - passage.at).c_str());
    }
    std::printf("%s: %s: the entry answered %s, the exit %s; rows: %s; then entry %s, exit %s (load average %s)\n",
                name.c_str(), way.c_str(), entry.result.empty() ? "not at all" : entry.result.c_str(),
                exit.result.empty() ? "not at all" : exit.result.c_str(), stored.empty() ? "none" : stored.c_str(),
                Verdict(entryAsked).c_str(), Verdict(exitAsked).c_str(), LoadAverage().c_str());
    figure += (figure.empty() ? "" : "; ") + std::string(entryOff ? "in " : "out ") + off.what + ": " +
              Verdict(entryAsked) + "/" + Verdict(exitAsked);
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  reader->Stop();
  site.Terminate();
  Goal(name + " entry allowed, exit refused", Text("%d of %d ways (", met, ways) + figure + ")",
       Text("all %d", ways), met == ways);
}

// ---- clockless-reboot ----

namespace {

constexpr int kRebootDevices = 20;
constexpr int kRebootEvents = 4;

// What one device's two lives came to: the answers of each life's events,
// and why it could not go on ("" when it could).
struct Lives {
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::string why;
};

std::string RebootPerson(int d, int seq) { return Text("CR%d-%d", d, seq); }

// One life of the device on one connection: its status report with its
// first event, each next event once the answer to the one before was read.
// The answers' Results ("" none within 10 s).
std::vector<std::string> Life(Connection& wire, const SimDeviceConfig& config, int d, std::string* why) {
  std::vector<std::string> results;
  for (int seq = 1; seq <= kRebootEvents; ++seq) {
    const std::string frame = Frame(Named(seq, 0, RebootPerson(d, seq)));
    if (!wire.Send(seq == 1 ? orvo::sim::StatusFrame(config) + frame : frame, 10)) {
      *why = Text("Seq %d could not be written", seq);
      break;
    }
    wire.WaitAnswered({seq}, 10);
    results.push_back(wire.Result(seq));
  }
  return results;
}

// Device n (the d-th) without a clock: Seq 1 to 4, then a reboot, then Seq
// 1 to 4 again with the same persons. Even devices' old connections are
// reset at the reboot; odd devices' stay as they were, silent, until the
// second life is done (a device whose power went: the service learns of it
// from its new connection).
Lives RebootingDevice(const Site& site, int n, int d) {
  Lives lives;
  const SimDeviceConfig config = site.Config(n);
  Connection before(config);
  if (!before.Open(10)) {
    lives.why = "could not connect";
    return lives;
  }
  lives.first = Life(before, config, d, &lives.why);
  if (!lives.why.empty()) return lives;
  if (d % 2 == 0) before.Reset();
  Connection after(config);
  if (!after.Open(10)) {
    lives.why = "could not connect after its reboot";
    return lives;
  }
  lives.second = Life(after, config, d, &lives.why);
  after.Close();
  before.Reset();
  return lives;
}

}  // namespace

// 20 registered devices without a clock (Time 0), each numbering from 1
// after a reboot: Seq 1 to 4 (a person each), each answer read before the
// next event, a reboot (a new connection), and Seq 1 to 4 again with the
// same persons.
void ClocklessReboot() {
  const std::string name = "clockless-reboot";
  const int first = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), first, kRebootDevices);
  if (!site.Start(name)) return;
  std::vector<Lives> lives(kRebootDevices);
  {
    std::vector<std::thread> devices;
    for (int d = 0; d < kRebootDevices; ++d) {
      devices.emplace_back([&, d] { lives[static_cast<size_t>(d)] = RebootingDevice(site, first + d, d); });
    }
    for (auto& device : devices) device.join();
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  for (int d = 0; d < kRebootDevices; ++d) WaitOffline(site, first + d, 10);
  site.Terminate();

  // Each event is stored once a life: two rows a person, but the last of the
  // first life (Seq 4, the last answered before its connection ended) may
  // be taken for its resend.
  int good = 0, lastShort = 0, notZero = 0;
  std::string odd;
  int odds = 0;
  for (int d = 0; d < kRebootDevices; ++d) {
    const Lives& l = lives[static_cast<size_t>(d)];
    if (!l.why.empty()) {
      Fail(name, Text("device %d: %s", d, l.why.c_str()));
      continue;
    }
    for (const std::string& r : l.first) notZero += r != "0" ? 1 : 0;
    for (const std::string& r : l.second) notZero += r != "0" ? 1 : 0;
    const std::map<std::string, long> rows = RowsByPerson(site, first + d);
    bool fine = true;
    std::string counts;
    for (int seq = 1; seq <= kRebootEvents; ++seq) {
      const long c = RowsOf(rows, RebootPerson(d, seq));
      counts += Text("%s%ld", counts.empty() ? "" : " ", c);
      if (seq == kRebootEvents && c == 1) {
        ++lastShort;
      } else if (c != 2) {
        fine = false;
      }
    }
    good += fine ? 1 : 0;
    if (!fine && ++odds <= 10) {
      odd += Text("%sdevice %d (%s): rows %s", odd.empty() ? "" : "; ", d,
                  d % 2 == 0 ? "old connection reset" : "old connection left", counts.c_str());
    }
  }
  if (odds > 10) odd += Text("; and %d more", odds - 10);
  std::printf("%s: %d devices, Seq 1 to %d twice each; %d events not answered 0; Seq %d one short (taken for its "
              "resend) on %d devices%s%s (load average %s)\n",
              name.c_str(), kRebootDevices, kRebootEvents, notZero, kRebootEvents, lastShort,
              odd.empty() ? "" : "; rows of Seq 1 to 4 against the goal: ", odd.c_str(), LoadAverage().c_str());
  Goal(name + " new events stored",
       Text("%d of %d devices had every new event stored (Seq %d taken for its resend on %d)", good, kRebootDevices,
            kRebootEvents, lastShort),
       Text("all %d; only Seq %d may be short", kRebootDevices, kRebootEvents), good == kRebootDevices);
}

}  // namespace orvo::bench::workload
