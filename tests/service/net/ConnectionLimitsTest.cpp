// How long the TCP server keeps a connection and how many it takes: the
// bound per source address, the bound on connections that have not
// identified themselves with a status report and on all connections (the
// rest wait in the listen backlog, or a connection that is not a trusted
// device's and has had its chance gives way), the deadline for that report,
// and the heartbeat countdown of the connections of later device versions. Real loopback connections,
// a recording events sink, and a clock the test sets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/net/StreamSocket.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// The connections the server announced, its frames (with the socket each
// came on) and the connections it removed. A new connection is asked for
// its status at once (unless ask is cleared), as the service's worker asks;
// with removeWhenEnded, closed connections are removed when the server
// tells an end, as the service's worker removes them (else only where a
// test removes them).
class Recorder : public ISocketEvents {
 public:
  int OnNewConnection(const wchar_t* ip, int port, bool) override {
    if (ask && server != nullptr) server->SetStatusRequested(ip, port);
    Change([&] { connected.push_back(std::wstring(ip) + L":" + std::to_wstring(port)); });
    return 0;
  }
  int OnTcpMsg(DeviceMsgNode* node, bool) override {
    Change([&] { sockets[std::wstring(node->peerIP) + L":" + std::to_wstring(node->port)] = node->socket; });
    if (onFrame) onFrame(*node);
    return 0;
  }
  int OnDeviceDisconnected(const wchar_t* ip, int port) override {
    Change([&] { disconnected.push_back(std::wstring(ip) + L":" + std::to_wstring(port)); });
    return 0;
  }
  int OnMulticastMsg(DeviceMsgNode*) override { return 0; }
  void OnConnectionEnded() override {
    Change([&] { ++ended; });
    if (removeWhenEnded && server != nullptr) server->RemoveClosedConnections();
  }

  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, pred);
  }
  size_t Connected() {
    std::lock_guard<std::mutex> guard(mutex);
    return connected.size();
  }
  size_t Disconnected() {
    std::lock_guard<std::mutex> guard(mutex);
    return disconnected.size();
  }

  CStreamSocket* server = nullptr;
  std::atomic<bool> ask{true};
  std::atomic<bool> removeWhenEnded{false};
  // Called on the server's thread with each frame it hands on, once the
  // frame is recorded (set before the server starts).
  std::function<void(const DeviceMsgNode&)> onFrame;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::wstring> connected;
  std::map<std::wstring, int> sockets;  // by "ip:port"
  std::vector<std::wstring> disconnected;
  int ended = 0;  // times the server told that connections ended

 private:
  template <typename F>
  void Change(F f) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      f();
    }
    changed.notify_all();
  }
};

struct Client {
  int fd = -1;
  std::wstring ip;
  int port = 0;
  std::wstring Address() const { return ip + L":" + std::to_wstring(port); }
};

// A client connection from a loopback address of its own (and a port of
// its own where one is given).
Client Connect(const std::string& fromIp, int servicePort, int fromPort = 0) {
  Client client;
  client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fromPort != 0) ::setsockopt(client.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(fromPort));
  ::inet_pton(AF_INET, fromIp.c_str(), &local.sin_addr);
  EXPECT_EQ(::bind(client.fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(servicePort));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Completes in the kernel also while the server leaves it in its backlog.
  EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  const timeval timeout{5, 0};
  ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  socklen_t length = sizeof local;
  ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&local), &length);
  client.ip = CString::FromUtf8(fromIp).str();
  client.port = ntohs(local.sin_port);
  return client;
}

// True once the server has closed the connection (what it sent before is
// read and dropped); waits at most timeoutMs.
bool ClosedByServer(int fd, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char bytes[256];
  for (;;) {
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    if (n > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{fd, POLLIN, 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

std::string Frame(int id) { return orvo::sim::SimDevice::BuildFrame(id, "<Msg><Type>T</Type></Msg>", 1); }

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  void Start(const ConnectionLimits& limits) {
    events_.server = &server_;
    server_.SetClockForTesting(
        [this] { return CStreamSocket::Clock::time_point(std::chrono::nanoseconds(offset_.load())); });
    server_.SetConnectionLimits(limits);
    ASSERT_EQ(server_.CreateListenSocket(0), 0);
    thread_ = std::thread([this] { server_.Run(); });
  }
  void TearDown() override {
    for (const Client& client : clients_) ::close(client.fd);
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  void Advance(std::chrono::nanoseconds by) { offset_ += by.count(); }
  // A client whose connection the server has taken.
  Client Taken(const std::string& fromIp, int fromPort = 0) {
    const size_t before = events_.Connected();
    Client client = Open(fromIp, fromPort);
    EXPECT_TRUE(events_.WaitUntil([&] { return events_.connected.size() > before; })) << fromIp;
    return client;
  }
  Client Open(const std::string& fromIp, int fromPort = 0) {
    clients_.push_back(Connect(fromIp, server_.ListenPort(), fromPort));
    return clients_.back();
  }
  // The server's socket of the client's connection, learnt from a frame it
  // sends (which the server hands on).
  int ServerSocket(const Client& client) {
    Send(client.fd, Frame(0x124));
    int socket = -1;
    EXPECT_TRUE(events_.WaitUntil([&] {
      const auto found = events_.sockets.find(client.Address());
      if (found != events_.sockets.end()) socket = found->second;
      return socket > 0;
    }));
    server_.FrameDone(socket, client.ip.c_str(), client.port);
    std::lock_guard<std::mutex> guard(events_.mutex);
    events_.sockets.erase(client.Address());
    return socket;
  }
  // The client reports its status: the server is told as the worker tells it.
  int Report(const Client& client, int version) {
    const int socket = ServerSocket(client);
    EXPECT_EQ(server_.SetConnectionReported(socket, client.ip.c_str(), client.port, version), 0);
    return socket;
  }
  bool Announced(const Client& client) {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return AnnouncedLocked(client);
  }
  // Waits until the server has taken the client's connection.
  bool WaitUntilAnnounced(const Client& client) {
    return events_.WaitUntil([&] { return AnnouncedLocked(client); });
  }
  bool AnnouncedLocked(const Client& client) {
    return std::find(events_.connected.begin(), events_.connected.end(), client.Address()) != events_.connected.end();
  }

  std::atomic<int64_t> offset_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
  Recorder events_;
  CStreamSocket server_{&events_};
  std::thread thread_;
  std::vector<Client> clients_;
};

TEST_F(ConnectionLimitsTest, OneAddressHoldsItsLimitTheRestAreClosedUnreadAndLoggedOnceAMinute) {
  ConnectionLimits limits;
  limits.perAddress = 4;
  Start(limits);
  LogCapture log;
  std::vector<Client> flood;
  for (int n = 0; n < 40; ++n) flood.push_back(Open("127.0.0.5"));
  // The first four are taken (the backlog is taken in order), the others
  // closed at once.
  for (int n = 39; n >= 0; --n) EXPECT_EQ(ClosedByServer(flood[n].fd, n >= 4 ? 5000 : 0), n >= 4) << n;
  EXPECT_EQ(events_.Connected(), 4u);
  EXPECT_EQ(server_.ConnectionCount(), 4);

  // Other addresses are taken as before; the desktop program's is not
  // bounded.
  Taken("127.0.0.6");
  for (int n = 0; n < 6; ++n) Taken("127.0.0.1");
  EXPECT_EQ(server_.ConnectionCount(), 11);

  // One line for the address in its minute; the count of the others once
  // the minute is over.
  std::vector<std::wstring> lines;
  for (const std::wstring& line : log.Lines()) {
    if (line.find(L"refused") != std::wstring::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find(L"127.0.0.5:"), std::wstring::npos);
  EXPECT_NE(lines[0].find(L"4 connections from that address are held"), std::wstring::npos) << lines[0];
  server_.CloseUnidentified();
  EXPECT_FALSE(log.Contains(L"more connections from 127.0.0.5 were refused"));
  Advance(61s);
  limits.identifyWithin = std::chrono::hours(1);  // the minute closes nothing else
  server_.SetConnectionLimits(limits);
  server_.CloseUnidentified();
  EXPECT_TRUE(log.Contains(L"35 more connections from 127.0.0.5 were refused in the last minute.")) << log.Text();
}

TEST_F(ConnectionLimitsTest, AConnectionThatNeverReportsIsClosedAtTheDeadlineWhileOneThatReportsAndTheDesktopStay) {
  Start(ConnectionLimits{});
  const Client silent = Taken("127.0.0.2");
  const Client reporting = Taken("127.0.0.3");
  const Client desktop = Taken("127.0.0.1");
  // One the service has not asked for its status yet (its worker is busy).
  events_.ask = false;
  const Client unasked = Taken("127.0.0.4");
  const int reportingSocket = Report(reporting, 0);
  // A report without a connection (a datagram's) identifies nothing.
  EXPECT_EQ(server_.SetConnectionReported(0, silent.ip.c_str(), silent.port, 0), -1);
  EXPECT_EQ(server_.SetConnectionReported(reportingSocket, silent.ip.c_str(), silent.port, 0), -1);

  Advance(kIdentifyWithin - 1s);
  server_.CloseUnidentified();
  server_.RemoveClosedConnections();
  EXPECT_EQ(server_.ConnectionCount(), 4);
  Advance(2s);
  server_.CloseUnidentified();
  EXPECT_TRUE(ClosedByServer(silent.fd));
  server_.RemoveClosedConnections();
  EXPECT_EQ(server_.ConnectionCount(), 3);
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    EXPECT_EQ(events_.disconnected, std::vector<std::wstring>{silent.Address()});
  }
  // Its time runs from the request.
  EXPECT_EQ(server_.SetStatusRequested(unasked.ip.c_str(), unasked.port), 0);
  Advance(kIdentifyWithin - 1s);
  server_.CloseUnidentified();
  EXPECT_FALSE(ClosedByServer(unasked.fd, 0));
  Advance(2s);
  server_.CloseUnidentified();
  EXPECT_TRUE(ClosedByServer(unasked.fd));
  // Much later the others are still served.
  Advance(std::chrono::hours(1));
  server_.CloseUnidentified();
  EXPECT_FALSE(ClosedByServer(reporting.fd, 0));
  EXPECT_FALSE(ClosedByServer(desktop.fd, 0));
  EXPECT_EQ(server_.SendTcpMsg(reporting.ip.c_str(), reporting.port, "hi", 2), 0);
  EXPECT_EQ(server_.SendTcpMsg(desktop.ip.c_str(), desktop.port, "hi", 2), 0);
}

// A peer whose connection was closed comes back from the same address and
// port before the server has removed the closed one: the new connection is
// the one asked, served and held to the deadline.
TEST_F(ConnectionLimitsTest, AConnectionBackFromTheSameAddressAndPortIsHeldToTheDeadlineNotItsClosedPredecessor) {
  Start(ConnectionLimits{});
  const Client first = Taken("127.0.0.7");
  Advance(kIdentifyWithin + 1s);
  server_.CloseUnidentified();
  ASSERT_TRUE(ClosedByServer(first.fd));
  // A reset leaves the address and port free at once on both ends.
  const linger reset{1, 0};
  ::setsockopt(first.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(first.fd);
  clients_.erase(std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == first.fd; }));

  const Client again = Taken("127.0.0.7", first.port);
  ASSERT_EQ(again.port, first.port);
  EXPECT_EQ(server_.ConnectionCount(), 2) << "the closed one is still listed";
  EXPECT_EQ(server_.SendTcpMsg(again.ip.c_str(), again.port, "hi", 2), 0);
  char hi[2] = {};
  EXPECT_EQ(::recv(again.fd, hi, sizeof hi, MSG_WAITALL), 2);
  Advance(kIdentifyWithin - 1s);
  server_.CloseUnidentified();
  EXPECT_FALSE(ClosedByServer(again.fd, 0));
  Advance(2s);
  server_.CloseUnidentified();
  EXPECT_TRUE(ClosedByServer(again.fd));
}

TEST_F(ConnectionLimitsTest, BeyondTheUnidentifiedLimitConnectionsWaitInTheBacklogAndAreTakenInTurn) {
  ConnectionLimits limits;
  limits.unidentified = 3;
  Start(limits);
  // A device that identified itself before the others came.
  const Client device = Taken("127.0.0.2");
  Report(device, 0);
  std::vector<Client> idle;
  for (int n = 0; n < 3; ++n) idle.push_back(Taken("127.0.0." + std::to_string(10 + n)));
  // Beyond the limit: connected, not taken.
  for (int n = 3; n < 8; ++n) idle.push_back(Open("127.0.0." + std::to_string(10 + n)));
  const Client newcomer = Open("127.0.0.3");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.Connected(), 4u);

  // The identified device is served meanwhile, both ways.
  const int socket = ServerSocket(device);
  EXPECT_GT(socket, 0);
  EXPECT_EQ(server_.SendTcpMsg(device.ip.c_str(), device.port, "hi", 2), 0);
  char reply[2] = {};
  EXPECT_EQ(::recv(device.fd, reply, 2, MSG_WAITALL), 2);

  // One that reports makes room for the next in the backlog.
  Report(idle[0], 0);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.connected.size() == 5; }));
  EXPECT_TRUE(Announced(idle[3]));
  // Those that never report leave at their deadline; the ones waiting are
  // taken in the order they came, the newcomer among them.
  Advance(kIdentifyWithin + 1s);
  server_.CloseUnidentified();
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.connected.size() == 8; }));
  EXPECT_FALSE(Announced(newcomer));
  for (int n = 1; n < 4; ++n) EXPECT_TRUE(ClosedByServer(idle[n].fd)) << n;
  Advance(kIdentifyWithin + 1s);
  server_.CloseUnidentified();
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.connected.size() == 10; }));
  EXPECT_TRUE(Announced(newcomer));
  Report(newcomer, 0);
  Advance(kIdentifyWithin + 1s);
  server_.CloseUnidentified();
  EXPECT_FALSE(ClosedByServer(newcomer.fd, 0));
  EXPECT_FALSE(ClosedByServer(device.fd, 0));
  EXPECT_FALSE(ClosedByServer(idle[0].fd, 0));
}

// The server holds as many device-side connections as it has room for (the
// desktop program's link takes none of it). A new one then takes the place
// of the oldest that is neither a trusted device's nor the desktop
// program's, no status report of it waiting to be handled, once it has had
// its chance: it identified itself as a device that is not registered, or
// it was asked for its status giveWayAfter ago. Until one has, new ones
// wait in the backlog.
TEST_F(ConnectionLimitsTest, WhenTheServerIsFullTheOldestConnectionThatHasHadItsChanceGivesWay) {
  ConnectionLimits limits;
  limits.giveWayAfter = 3s;
  Start(limits);
  server_.SetConnectionRoomForTesting(5);
  LogCapture log;
  const Client device = Taken("127.0.0.2");
  Report(device, 0);
  ASSERT_EQ(server_.SetConnectionTrusted(device.ip.c_str(), device.port, true), 0);
  const Client desktop = Taken("127.0.0.1");
  const Client unregistered = Taken("127.0.0.3");
  Report(unregistered, 0);  // identified itself, not trusted
  const Client silent = Taken("127.0.0.4");
  Advance(2s);
  const Client later = Taken("127.0.0.5");
  Advance(500ms);
  const Client busy = Taken("127.0.0.6");
  ASSERT_EQ(server_.ConnectionCount(), 6);

  // Full: the identified one that is not trusted gives way at once.
  const Client first = Open("127.0.0.10");
  ASSERT_TRUE(ClosedByServer(unregistered.fd));
  ASSERT_TRUE(WaitUntilAnnounced(first));
  // The silent ones have not had their chance yet: the next waits.
  const Client second = Open("127.0.0.11");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Announced(second));
  // The silent one asked first has had it now.
  Advance(600ms);
  ASSERT_TRUE(WaitUntilAnnounced(second));
  EXPECT_TRUE(ClosedByServer(silent.fd));

  // A connection whose status report is being handled is passed over until
  // it is done; the oldest after it gives way meanwhile.
  Send(busy.fd, Frame(0x102));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.sockets.count(busy.Address()) > 0; }));
  Advance(10s);
  const Client third = Open("127.0.0.12");
  ASSERT_TRUE(WaitUntilAnnounced(third));
  EXPECT_TRUE(ClosedByServer(later.fd));
  EXPECT_FALSE(ClosedByServer(busy.fd, 0));
  // The first newcomer, asked 10 s ago, goes next; the busy one is still
  // passed over.
  const Client fourth = Open("127.0.0.13");
  ASSERT_TRUE(WaitUntilAnnounced(fourth));
  EXPECT_TRUE(ClosedByServer(first.fd));
  EXPECT_FALSE(ClosedByServer(busy.fd, 0));
  server_.RemoveClosedConnections();

  // The trusted device and the desktop program never gave way and are
  // served; the closes were logged.
  for (const Client* kept : {&device, &desktop}) {
    EXPECT_FALSE(ClosedByServer(kept->fd, 0));
    EXPECT_EQ(server_.SendTcpMsg(kept->ip.c_str(), kept->port, "hi", 2), 0);
  }
  EXPECT_TRUE(log.Contains(L"127.0.0.3:" + std::to_wstring(unregistered.port) +
                           L", which is not a registered device's connection, was closed to make room"))
      << log.Text();
  EXPECT_TRUE(log.Contains(L"none that is not a registered device's has had its chance yet")) << log.Text();
}

// Beyond the connections one address may hold that are not trusted
// devices', the oldest of them that has had its chance gives way; while
// none has, a new one is closed, and the line names the setting. The
// address's trusted devices do not count.
TEST_F(ConnectionLimitsTest, AtItsAddressesLimitTheOldestConnectionThatIsNotATrustedDevicesGivesWay) {
  ConnectionLimits limits;
  limits.perAddress = 3;
  limits.giveWayAfter = 3s;
  Start(limits);
  LogCapture log;
  const std::string shared = "127.0.0.5";
  std::vector<Client> devices;
  for (int n = 0; n < 3; ++n) {
    devices.push_back(Taken(shared));
    Report(devices.back(), 0);
    ASSERT_EQ(server_.SetConnectionTrusted(devices.back().ip.c_str(), devices.back().port, true), 0);
  }
  // Asked for their status a second apart.
  std::vector<Client> silent;
  for (int n = 0; n < 3; ++n) {
    if (n > 0) Advance(1s);
    silent.push_back(Taken(shared));
  }
  // None has had its chance: a fourth is closed.
  const Client refused = Open(shared);
  EXPECT_TRUE(ClosedByServer(refused.fd));
  // Then the oldest gives way, and the next.
  Advance(1s);
  const Client device = Taken(shared);
  EXPECT_TRUE(ClosedByServer(silent[0].fd));
  EXPECT_FALSE(ClosedByServer(silent[1].fd, 0));
  Advance(1s);
  Taken(shared);
  EXPECT_TRUE(ClosedByServer(silent[1].fd));
  EXPECT_FALSE(ClosedByServer(silent[2].fd, 0));
  for (const Client& trusted : devices) EXPECT_FALSE(ClosedByServer(trusted.fd, 0));
  // The device of the new connection reports and is trusted: the address
  // holds it besides its limit, so one more is taken without a close.
  Report(device, 0);
  ASSERT_EQ(server_.SetConnectionTrusted(device.ip.c_str(), device.port, true), 0);
  Taken(shared);
  EXPECT_FALSE(ClosedByServer(silent[2].fd, 0));
  Advance(5s);
  Taken(shared);
  EXPECT_TRUE(ClosedByServer(silent[2].fd));
  EXPECT_FALSE(ClosedByServer(device.fd, 0));

  EXPECT_TRUE(log.Contains(L"refused: 3 connections from that address are held that are not registered devices'"))
      << log.Text();
  EXPECT_TRUE(log.Contains(L"raise [TCP_SERVER] ConnectionsPerAddress")) << log.Text();
  EXPECT_TRUE(log.Contains(L"was closed to make room for a new connection from that address ([TCP_SERVER] "
                           L"ConnectionsPerAddress is 3)"))
      << log.Text();
}

TEST_F(ConnectionLimitsTest, TheCountdownClosesOnlySilentConnectionsOfLaterVersionsAndOthersAreProbed) {
  Start(ConnectionLimits{});
  struct Case {
    const char* what;
    int version;
    int lifeAt;   // heartbeat tick at which it shows life (0: never)
    bool byFrame;  // a frame (else its HeartBeat message)
    int closedAt;  // the tick whose countdown closes it (0: never)
  };
  // 300 in steps of 5: sixty ticks.
  const std::vector<Case> cases = {
      {"version 2, silent", 2, 0, false, 60},
      {"version 3, HeartBeat message at tick 30", 3, 30, false, 90},
      {"version 2, a frame at tick 30", 2, 30, true, 90},
      {"version 1, silent", 1, 0, false, 0},
      {"version 0, silent", 0, 0, false, 0},
  };
  std::vector<Client> clients;
  std::vector<int> sockets;
  for (size_t i = 0; i < cases.size(); ++i) {
    clients.push_back(Taken("127.0.0." + std::to_string(20 + i)));
    sockets.push_back(Report(clients.back(), cases[i].version));
  }
  for (int tick = 1; tick <= 120; ++tick) {
    server_.AgeConnections();
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      if (tick == c.lifeAt && c.byFrame) {
        ServerSocket(clients[i]);
      } else if (tick == c.lifeAt) {
        EXPECT_EQ(server_.ResetHeartBeat(sockets[i]), 0);
      }
      const bool closing = c.closedAt != 0 && tick >= c.closedAt;
      EXPECT_EQ(ClosedByServer(clients[i].fd, closing ? 5000 : 0), closing) << c.what << ", tick " << tick;
    }
    if (server_.IsChanged()) {
      server_.RemoveClosedConnections();
      server_.ClearChanged();
    }
  }
  // The versions that are not counted down are probed; the others are not.
  server_.SendHeartBeat();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].closedAt != 0) continue;
    char probe[9] = {};
    EXPECT_EQ(::recv(clients[i].fd, probe, sizeof probe, MSG_WAITALL), 9) << cases[i].what;
    EXPECT_EQ(std::string(probe, 9), "HeartBeat");
  }
  // A closed connection is removed once its frames are handled (the
  // service looks every second; a frame may still be on its way here).
  for (int waited = 0; waited < 5000 && events_.Disconnected() < 3; waited += 10) {
    server_.RemoveClosedConnections();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(events_.Disconnected(), 3u);
}

// One open connection at a time is trusted with a MAC: another address's
// claim is refused while it is open, a newer connection of its own address
// takes its place (the older one is closed), and once it has ended another
// address may take the MAC.
TEST_F(ConnectionLimitsTest, AMacIsTrustedOnOneOpenConnectionAndANewerOneOfItsAddressTakesItsPlace) {
  using Result = CStreamSocket::TrustClaim::Result;
  Start(ConnectionLimits{});
  LogCapture log;
  const Client first = Taken("127.0.0.2");
  const int firstSocket = ServerSocket(first);
  const Client second = Taken("127.0.0.2");
  const int secondSocket = ServerSocket(second);
  const Client other = Taken("127.0.0.3");
  const int otherSocket = ServerSocket(other);
  const auto claim = [&](const Client& client, int socket, const wchar_t* mac) {
    return server_.TrustConnection(socket, client.ip.c_str(), client.port, mac);
  };

  CStreamSocket::TrustClaim result = claim(first, firstSocket, L"AABBCCDDEEFF");
  EXPECT_EQ(result.result, Result::kTrusted);
  EXPECT_TRUE(result.replaced.empty());
  // Another address, whatever the case of the MAC's letters, is refused and
  // told who holds it.
  result = claim(other, otherSocket, L"aabbccddeeff");
  EXPECT_EQ(result.result, Result::kHeldElsewhere);
  EXPECT_EQ(std::wstring(result.holder.IP), first.ip);
  EXPECT_EQ(result.holder.port, first.port);
  EXPECT_EQ(server_.GetTrustedMacByAddress(other.ip.c_str(), other.port, otherSocket), L"");

  // A newer connection of the same address (a device back after its old
  // connection broke half-open) takes its place.
  result = claim(second, secondSocket, L"AABBCCDDEEFF");
  EXPECT_EQ(result.result, Result::kTrusted);
  ASSERT_EQ(result.replaced.size(), 1u);
  EXPECT_EQ(result.replaced[0].port, first.port);
  EXPECT_TRUE(ClosedByServer(first.fd));
  EXPECT_TRUE(log.Contains(L"AABBCCDDEEFF reported from (127.0.0.2:" + std::to_wstring(second.port) +
                           L") while its connection (127.0.0.2:" + std::to_wstring(first.port) + L") was open"))
      << log.Text();
  EXPECT_EQ(server_.GetTrustedMacsAtIp(L"127.0.0.2"), std::vector<CString>{CString(L"AABBCCDDEEFF")});
  DeviceAddress address{};
  ASSERT_EQ(server_.GetAddressByMac(L"AABBCCDDEEFF", &address), 0);
  EXPECT_EQ(address.port, second.port) << "not the closed one, still listed";
  // A connection closed meanwhile cannot be trusted.
  EXPECT_EQ(claim(first, firstSocket, L"AABBCCDDEEFF").result, Result::kGone);

  // Once the holder has ended, the other address may take the MAC.
  server_.CloseConnection(second.ip.c_str(), second.port);
  EXPECT_EQ(claim(other, otherSocket, L"AABBCCDDEEFF").result, Result::kTrusted);
  EXPECT_TRUE(server_.GetTrustedMacsAtIp(L"127.0.0.2").empty());
  EXPECT_EQ(server_.GetTrustedMacByAddress(other.ip.c_str(), other.port, otherSocket), L"AABBCCDDEEFF");
}

// A connection whose status report has come (unread while the intake is
// full, or read and waiting to be handled) is neither taken for silent when
// room is needed nor closed at the deadline; a silent one is, and so is one
// that sends anything but its report, whatever waits of it.
TEST_F(ConnectionLimitsTest, AConnectionWhoseAnswerWaitsIsNotTakenForSilent) {
  ConnectionLimits limits;
  limits.giveWayAfter = 3s;
  Start(limits);
  server_.SetIntakeLimits(16, 1);
  server_.SetConnectionRoomForTesting(4);
  const Client filler = Taken("127.0.0.2");
  const Client waiting = Taken("127.0.0.3");
  const Client chatty = Taken("127.0.0.4");
  const Client silent = Taken("127.0.0.5");
  // The filler's report is handed on and not done: the lane is full, and
  // the next connections' frames wait unread: a report, and a frame that is
  // not one.
  Send(filler.fd, Frame(0x102));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.sockets.count(filler.Address()) > 0; }));
  Send(waiting.fd, Frame(0x102));
  Send(chatty.fd, Frame(0x124) + Frame(0x124));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(events_.sockets.count(waiting.Address()), 0u);
  ASSERT_EQ(events_.sockets.count(chatty.Address()), 0u);

  Advance(4s);
  const Client newcomer = Open("127.0.0.6");
  ASSERT_TRUE(WaitUntilAnnounced(newcomer));
  EXPECT_TRUE(ClosedByServer(chatty.fd));
  const Client another = Open("127.0.0.7");
  ASSERT_TRUE(WaitUntilAnnounced(another));
  EXPECT_TRUE(ClosedByServer(silent.fd));
  EXPECT_FALSE(ClosedByServer(waiting.fd, 0));
  EXPECT_FALSE(ClosedByServer(filler.fd, 0));
  // Nothing else may give way yet.
  const Client next = Open("127.0.0.8");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Announced(next));

  Advance(kIdentifyWithin);
  server_.CloseUnidentified();
  EXPECT_FALSE(ClosedByServer(waiting.fd, 0));
  EXPECT_FALSE(ClosedByServer(filler.fd, 0));
  // The filler's report done, the other is read and handed on.
  int fillerSocket = 0;
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    fillerSocket = events_.sockets[filler.Address()];
  }
  server_.FrameDone(fillerSocket, filler.ip.c_str(), filler.port, false, true);
  EXPECT_TRUE(events_.WaitUntil([&] { return events_.sockets.count(waiting.Address()) > 0; }));
  // The filler has no report waiting any more: it meets its deadline.
  server_.CloseUnidentified();
  EXPECT_TRUE(ClosedByServer(filler.fd));
  EXPECT_FALSE(ClosedByServer(waiting.fd, 0));
}

// A connection keeps its place for its first status report alone: until
// that is handled it is neither taken for silent nor closed at the deadline,
// and from then on the reports it keeps sending (handed on, or unread while
// the intake is full) keep nothing. One whose first report named no device
// it could be (not identified) meets the deadline; one that identified
// itself as a device that is not trusted gives way where room is needed.
TEST_F(ConnectionLimitsTest, OnlyAConnectionsFirstStatusReportKeepsItsPlaceUntilItIsHandled) {
  ConnectionLimits limits;
  limits.giveWayAfter = 3s;
  Start(limits);
  server_.SetIntakeLimits(16, 1);  // one frame of the others' lane at a time
  const Client identified = Taken("127.0.0.3");
  const Client unreadable = Taken("127.0.0.4");
  const Client fresh = Taken("127.0.0.5");
  // The handler has a report: the server is told as the worker tells it.
  const auto handle = [&](const Client& client, bool readable) {
    int socket = -1;
    EXPECT_TRUE(events_.WaitUntil([&] {
      const auto found = events_.sockets.find(client.Address());
      if (found != events_.sockets.end()) socket = found->second;
      return socket > 0;
    }));
    if (readable) {
      EXPECT_EQ(server_.SetConnectionReported(socket, client.ip.c_str(), client.port, 1), 0);
    }
    {
      std::lock_guard<std::mutex> guard(events_.mutex);
      events_.sockets.erase(client.Address());
    }
    server_.FrameDone(socket, client.ip.c_str(), client.port, false, true);
  };
  Send(identified.fd, Frame(0x102));
  handle(identified, true);
  Send(unreadable.fd, Frame(0x102));
  handle(unreadable, false);
  // More reports: one handed on and not done (the lane is full), the others
  // unread, the fresh connection's first among them.
  const auto handedOn = [&](const Client& client) {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.sockets.count(client.Address()) > 0;
  };
  Send(identified.fd, Frame(0x102));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.sockets.count(identified.Address()) > 0; }));
  Send(unreadable.fd, Frame(0x102) + Frame(0x102));
  Send(fresh.fd, Frame(0x102));
  Send(identified.fd, Frame(0x102));
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(handedOn(unreadable));
  ASSERT_FALSE(handedOn(fresh));

  // The deadline closes the one that never identified itself; the fresh
  // one's report still waits, and one that identified itself has none.
  Advance(kIdentifyWithin + 1s);
  server_.CloseUnidentified();
  EXPECT_TRUE(ClosedByServer(unreadable.fd));
  EXPECT_FALSE(ClosedByServer(fresh.fd, 0));
  EXPECT_FALSE(ClosedByServer(identified.fd, 0));
  server_.RemoveClosedConnections();

  // Full: the identified one gives way, whatever of it waits; the fresh one
  // does not.
  server_.SetConnectionRoomForTesting(2);
  const Client newcomer = Open("127.0.0.6");
  ASSERT_TRUE(WaitUntilAnnounced(newcomer));
  EXPECT_TRUE(ClosedByServer(identified.fd));
  const Client next = Open("127.0.0.7");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Announced(next));
  EXPECT_FALSE(ClosedByServer(fresh.fd, 0));
}

// A trusted connection with a request handled beside the worker that stops
// speaking for its device, however that comes, is told to the events sink
// as ended (the service then drops the work done for it), and is removed
// once that work is over. Closed connections are removed as the service
// removes them: when an end is told, and by the periodic removal (the
// test's own calls).
TEST_F(ConnectionLimitsTest, AConnectionWithWorkAsideThatStopsServingItsDeviceIsToldAsEnded) {
  events_.removeWhenEnded = true;
  Start(ConnectionLimits{});
  struct Case {
    const char* what;
    std::function<void(const std::string& ip, const wchar_t* mac, const Client& client)> stop;
  };
  const std::vector<Case> cases = {
      {"replaced by a newer connection of its address",
       [&](const std::string& ip, const wchar_t* mac, const Client&) {
         const Client newer = Taken(ip);
         EXPECT_EQ(server_.TrustConnection(ServerSocket(newer), newer.ip.c_str(), newer.port, mac).result,
                   CStreamSocket::TrustClaim::Result::kTrusted);
       }},
      {"trust dropped",
       [&](const std::string&, const wchar_t*, const Client& client) {
         server_.SetConnectionTrusted(client.ip.c_str(), client.port, false);
       }},
      {"closed by the service",
       [&](const std::string&, const wchar_t*, const Client& client) { server_.CloseConnection(client.ip.c_str(), client.port); }},
      {"ended by its peer", [&](const std::string&, const wchar_t*, const Client& client) { ::shutdown(client.fd, SHUT_WR); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string ip = "127.0.0." + std::to_string(2 + i);
    const std::wstring mac = L"AABBCCDDEE0" + std::to_wstring(i);
    const Client client = Taken(ip);
    const int socket = ServerSocket(client);
    ASSERT_EQ(server_.TrustConnection(socket, client.ip.c_str(), client.port, mac.c_str()).result,
              CStreamSocket::TrustClaim::Result::kTrusted);
    // A request of it waits beside the worker.
    Send(client.fd, Frame(0x124));
    ASSERT_TRUE(events_.WaitUntil([&] { return events_.sockets.count(client.Address()) > 0; }));
    auto frame = std::make_unique<DeviceMsgNode>();
    std::wcsncpy(frame->peerIP, client.ip.c_str(), kPeerIpSize - 1);
    frame->port = client.port;
    frame->socket = socket;
    server_.FrameAside(*frame, true);
    EXPECT_TRUE(server_.ServesDevice(socket, client.ip.c_str(), client.port, (L"aabbccddee0" + std::to_wstring(i)).c_str()));
    EXPECT_FALSE(server_.ServesDevice(socket, client.ip.c_str(), client.port, L"AABBCCDDEE09"));
    const int before = [&] {
      std::lock_guard<std::mutex> guard(events_.mutex);
      return events_.ended;
    }();

    cases[i].stop(ip, mac.c_str(), client);
    EXPECT_TRUE(events_.WaitUntil([&] { return events_.ended > before; }));
    EXPECT_FALSE(server_.ServesDevice(socket, client.ip.c_str(), client.port, mac.c_str()));
    // Removed once the work is over (when it is closed at all: a trust
    // dropped leaves it open).
    const size_t gone = events_.Disconnected();
    server_.RemoveClosedConnections();
    EXPECT_EQ(events_.Disconnected(), gone);
    server_.AsideDone(socket, client.ip.c_str(), client.port);
    server_.CloseConnection(client.ip.c_str(), client.port);
    server_.RemoveClosedConnections();
    EXPECT_TRUE(events_.WaitUntil([&] {
      return std::find(events_.disconnected.begin(), events_.disconnected.end(), client.Address()) !=
             events_.disconnected.end();
    }));
  }
}

// The service may handle a frame, and close its connection, before the
// server is through handing that frame on (the worker takes it at once).
// Once the server is through, nothing keeps the connection any more: its
// end is told then, and it is removed without waiting for the periodic
// removal. The server's thread is held in the hand-on to show it.
TEST_F(ConnectionLimitsTest, AConnectionClosedWhileItsFrameIsHandedOnIsToldAsEndedOnceTheServerIsThrough) {
  // The first frame holds the server's thread until the test lets it go
  // (at the latest when the test ends, whatever failed).
  struct Gate {
    std::shared_ptr<std::promise<void>> open = std::make_shared<std::promise<void>>();
    bool opened = false;
    void Open() {
      if (!std::exchange(opened, true)) open->set_value();
    }
    ~Gate() { Open(); }
  } gate;
  events_.onFrame = [opened = gate.open->get_future().share(),
                     holding = std::make_shared<std::atomic<bool>>(false)](const DeviceMsgNode&) {
    if (!holding->exchange(true)) opened.wait_for(10s);
  };
  events_.removeWhenEnded = true;
  Start(ConnectionLimits{});

  const Client client = Taken("127.0.0.2");
  Send(client.fd, Frame(0x124));
  int socket = -1;
  ASSERT_TRUE(events_.WaitUntil([&] {
    const auto found = events_.sockets.find(client.Address());
    if (found != events_.sockets.end()) socket = found->second;
    return socket > 0;
  }));
  const int before = [&] {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.ended;
  }();
  // Handled and closed while the server still hands the frame on.
  server_.FrameDone(socket, client.ip.c_str(), client.port);
  server_.CloseConnection(client.ip.c_str(), client.port);
  EXPECT_TRUE(ClosedByServer(client.fd));
  gate.Open();
  EXPECT_TRUE(events_.WaitUntil([&] {
    return events_.ended > before && std::find(events_.disconnected.begin(), events_.disconnected.end(),
                                               client.Address()) != events_.disconnected.end();
  }));
}

}  // namespace
