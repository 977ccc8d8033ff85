// The TCP server against real loopback connections, with a recording events
// sink in place of the device manager.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/net/StreamSocket.h"
#include "tests/sim/SimDevice.h"

namespace {

using namespace std::chrono_literals;

struct Frame {
  std::wstring ip;
  int socket;
  std::string bytes;
  int port = 0;
  bool priority = false;  // the lane it was handed on in
  bool urgent = false;    // handed on as urgent
  uint64_t connection = 0;
  uint64_t received = 0;
};

Frame Recorded(const DeviceMsgNode* node, bool priority, bool urgent) {
  return {node->peerIP,
          node->socket,
          std::string(reinterpret_cast<const char*>(node->frame), static_cast<size_t>(node->frameLength)),
          node->port,
          priority,
          urgent,
          node->connection,
          node->received};
}

class RecordingEvents : public ISocketEvents {
 public:
  int OnNewConnection(const wchar_t* ip, int port, bool) override {
    Push([&] { connected.push_back(std::wstring(ip) + L":" + std::to_wstring(port)); });
    return 0;
  }
  int OnTcpMsg(DeviceMsgNode* node, bool priority) override {
    Push([&] { frames.push_back(Recorded(node, priority, false)); });
    return 0;
  }
  int OnUrgentTcpMsg(DeviceMsgNode* node) override {
    Push([&] { frames.push_back(Recorded(node, true, true)); });
    return 0;
  }
  FrameKept OnFrameReceived(const DeviceMsgNode& node, const CString& /*mac*/, bool toHold) override {
    FrameKept kept{nullptr, keptCharge};
    if (toHold && shareHeld) {
      kept.bytes = std::make_shared<const std::vector<uint8_t>>(node.frame, node.frame + node.frameLength);
    }
    Push([&] {
      received.push_back(Recorded(&node, false, false));
      if (kept.bytes != nullptr) shared.push_back(kept.bytes);
    });
    return kept;
  }
  void OnFrameDropped(const DeviceMsgNode& node, bool /*ended*/) override {
    Push([&] { dropped.push_back(Recorded(&node, false, false)); });
  }
  void OnDevicesDisconnected(const std::vector<DeviceAddress>& gone, const std::vector<std::wstring>& trustedMacs,
                             const std::vector<ConnectionReceipts>& ends) override {
    Push([&] { receipts.insert(receipts.end(), ends.begin(), ends.end()); });
    ISocketEvents::OnDevicesDisconnected(gone, trustedMacs, ends);
  }
  int OnDeviceDisconnected(const wchar_t* ip, int port) override {
    Push([&] { disconnected.push_back(std::wstring(ip) + L":" + std::to_wstring(port)); });
    return 0;
  }
  int OnMulticastMsg(DeviceMsgNode*) override { return 0; }
  void OnConnectionEnded() override {
    Push([&] { ++ended; });
  }

  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, pred);
  }
  template <typename F>
  void Push(F f) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      f();
    }
    cv.notify_all();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::wstring> connected;
  std::vector<Frame> frames;
  std::vector<Frame> received;  // OnFrameReceived: every frame cut from a trusted connection
  // What OnFrameReceived keeps of each frame beside its bytes, and whether
  // it shares the bytes of those to be held (kept in shared).
  size_t keptCharge = 0;
  bool shareHeld = false;
  std::vector<SharedFrameBytes> shared;
  std::vector<Frame> dropped;   // OnFrameDropped
  std::vector<ConnectionReceipts> receipts;  // of the connections removed
  std::vector<std::wstring> disconnected;
  int ended = 0;  // OnConnectionEnded calls
};

// A client socket bound to a loopback address of its own; receiveBuffer
// above 0: its receive buffer, set before the connect (a device with little
// memory).
int Connect(const char* fromIp, int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, fromIp, &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  return fd;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string Frame(int id, const std::string& body) { return orvo::sim::SimDevice::BuildFrame(id, body, 1); }

class StreamSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.CreateListenSocket(0), 0);
    thread_ = std::thread([this] { server_.Run(); });
  }
  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    server_.Stop();
    thread_.join();
  }
  int Client(const char* ip, int receiveBuffer = 0) {
    const int fd = Connect(ip, server_.ListenPort(), receiveBuffer);
    clients_.push_back(fd);
    const size_t expected = clients_.size();
    EXPECT_TRUE(events_.WaitUntil([&] { return events_.connected.size() >= expected; }));
    return fd;
  }
  std::string Read(int fd, size_t length) {
    std::string bytes;
    char chunk[65536];
    const timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while (bytes.size() < length) {
      const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, length - bytes.size()), 0);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
  }

  RecordingEvents events_;
  CStreamSocket server_{&events_};
  std::thread thread_;
  std::vector<int> clients_;
};

TEST_F(StreamSocketTest, FramesAreCutPerConnectionWhateverTheReadsHold) {
  const int a = Client("127.0.0.2");
  const int b = Client("127.0.0.3");
  const std::string one = Frame(0x167, "<a>first</a>");
  const std::string two = Frame(0x10B, "");
  const std::string three = Frame(0x124, "<b>third frame body</b>");

  // Two devices each send half a frame; each completes its own.
  Send(a, one.substr(0, 7));
  Send(b, three.substr(0, 12));
  std::this_thread::sleep_for(100ms);
  Send(a, one.substr(7));
  Send(b, three.substr(12));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 2; }));
  // Two frames in one read, after noise without a frame start, with a lone
  // 0xBC at the end that begins the next frame.
  Send(a, "noise" + two + one + std::string(1, '\xBC'));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 4; }));
  std::this_thread::sleep_for(100ms);
  Send(a, two.substr(1));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 5; }));

  std::lock_guard<std::mutex> guard(events_.mutex);
  const auto& f = events_.frames;
  std::vector<std::string> fromA;
  std::vector<std::string> fromB;
  for (const auto& frame : f) (frame.ip == L"127.0.0.2" ? fromA : fromB).push_back(frame.bytes);
  EXPECT_EQ(fromA, (std::vector<std::string>{one, two, one, two}));
  EXPECT_EQ(fromB, (std::vector<std::string>{three}));
  EXPECT_GT(f[0].socket, 0);
}

TEST_F(StreamSocketTest, ManyConnectionsAtOnceAreAllTakenAndEachIsFoundByAddressAndMac) {
  // Connected all at once, before the server has accepted any.
  constexpr int kClients = 300;
  std::vector<std::string> ips;
  std::vector<int> fds;
  for (int n = 0; n < kClients; ++n) {
    ips.push_back("127.0." + std::to_string(2 + n / 250) + "." + std::to_string(1 + n % 250));
    fds.push_back(Connect(ips.back().c_str(), server_.ListenPort()));
  }
  clients_ = fds;
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.connected.size() == kClients; }, 10000ms));
  std::map<std::wstring, int> ports;  // by IP
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    for (const std::wstring& address : events_.connected) {
      const size_t colon = address.find(L':');
      ports[address.substr(0, colon)] = std::stoi(address.substr(colon + 1));
    }
  }
  ASSERT_EQ(ports.size(), static_cast<size_t>(kClients));
  EXPECT_EQ(server_.ConnectionCount(), kClients);

  // Each one's frame is handed on with its own address; each is found by
  // its address and by its MAC.
  for (int n = 0; n < kClients; ++n) Send(fds[n], Frame(0x124, "<n>" + std::to_string(n) + "</n>"));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == kClients; }, 10000ms));
  const auto mac = [](int n) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0A00000%05X", n);
    return std::wstring(text);
  };
  for (int n = 0; n < kClients; ++n) {
    const std::wstring ip = CString::FromUtf8(ips[n]).str();
    ASSERT_EQ(server_.SetConnectionMac(ip.c_str(), ports[ip], mac(n).c_str()), 0);
    // Commands by MAC go to a connection trusted with it.
    ASSERT_EQ(server_.SetConnectionTrusted(ip.c_str(), ports[ip], true), 0);
  }
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    for (const auto& frame : events_.frames) {
      const int n = std::stoi(frame.bytes.substr(kFrameHeaderSize + 3));
      EXPECT_EQ(frame.ip, CString::FromUtf8(ips[n]).str());
      EXPECT_EQ(frame.port, ports[frame.ip]);
      // Handled, as the service's worker tells it: a connection that ends
      // is removed once its frames are.
      server_.FrameDone(frame.socket, frame.ip.c_str(), frame.port, frame.priority);
    }
  }

  // Half of them leave: they are gone from every lookup, the others stay.
  for (int n = 0; n < kClients; n += 2) ::close(fds[n]);
  std::vector<int> kept;
  for (int n = 1; n < kClients; n += 2) kept.push_back(fds[n]);
  clients_ = kept;
  for (int waited = 0; waited < 5000 && server_.ConnectionCount() > kClients / 2; waited += 50) {
    std::this_thread::sleep_for(50ms);
    server_.RemoveClosedConnections();
  }
  EXPECT_EQ(server_.ConnectionCount(), kClients / 2);
  for (int n = 0; n < kClients; ++n) {
    std::wstring lower = mac(n);
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    DeviceAddress address{};
    const std::wstring ip = CString::FromUtf8(ips[n]).str();
    if (n % 2 == 0) {
      EXPECT_EQ(server_.GetAddressByMac(lower.c_str(), &address), -1) << n;
      EXPECT_EQ(server_.GetMacByAddress(ip.c_str(), ports[ip]), L"") << n;
    } else {
      ASSERT_EQ(server_.GetAddressByMac(lower.c_str(), &address), 0) << n;
      EXPECT_EQ(address.IP, ip);
      EXPECT_EQ(address.port, ports[ip]);
      EXPECT_EQ(server_.GetMacByAddress(ip.c_str(), ports[ip]), mac(n).c_str());
    }
  }
  EXPECT_EQ(server_.SendTcpMsg(CString::FromUtf8(ips[1]).GetString(), 0, "hi", 2), 0);
  EXPECT_EQ(Read(fds[1], 2), "hi");
}

TEST_F(StreamSocketTest, ProbesDevicesButNotTheDesktopProgramAndDropsFailedOnesOnce) {
  const int desktop = Client("127.0.0.1");
  const int device = Client("127.0.0.2");
  const int gone = Client("127.0.0.3");
  ::close(gone);
  clients_.pop_back();
  std::this_thread::sleep_for(100ms);
  // The server noticed the close: the connection is closed, not yet removed.
  server_.RemoveClosedConnections();
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.disconnected.size() == 1; }));

  EXPECT_EQ(server_.SendHeartBeat(), 0);
  EXPECT_EQ(Read(device, 9), "HeartBeat");
  char byte;
  EXPECT_EQ(::recv(desktop, &byte, 1, MSG_DONTWAIT), -1);
  server_.RemoveClosedConnections();
  EXPECT_EQ(server_.ConnectionCount(), 2);
  std::lock_guard<std::mutex> guard(events_.mutex);
  ASSERT_EQ(events_.disconnected.size(), 1u);
  EXPECT_EQ(events_.disconnected[0].rfind(L"127.0.0.3:", 0), 0u);
}

TEST_F(StreamSocketTest, LookupsSendsAndCloseByMac) {
  const int first = Client("127.0.0.1");
  const int second = Client("127.0.0.1");
  const int device = Client("127.0.0.2");
  std::wstring deviceAddress;
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    deviceAddress = events_.connected[2];
  }
  const int devicePort = std::stoi(deviceAddress.substr(deviceAddress.find(L':') + 1));
  ASSERT_EQ(server_.SetConnectionMac(L"127.0.0.2", devicePort, L"AABBCCDDEEFF"), 0);
  EXPECT_EQ(server_.SetConnectionMac(L"127.0.0.2", devicePort + 1, L"X"), -1);
  EXPECT_EQ(server_.GetMacByAddress(L"127.0.0.2", devicePort), L"AABBCCDDEEFF");

  // Found by its MAC only once it is trusted with it.
  DeviceAddress address{};
  EXPECT_EQ(server_.GetAddressByMac(L"aabbccddeeff", &address), -1);
  ASSERT_EQ(server_.SetConnectionTrusted(L"127.0.0.2", devicePort, true), 0);
  ASSERT_EQ(server_.GetAddressByMac(L"aabbccddeeff", &address), 0);
  EXPECT_STREQ(address.IP, L"127.0.0.2");
  EXPECT_EQ(address.port, devicePort);
  ServiceDeviceInfo info{};
  ASSERT_EQ(server_.GetConnection(L"127.0.0.2", devicePort, &info), 0);
  EXPECT_STREQ(info.Mac, L"AABBCCDDEEFF");

  // Port 0: the first loopback connection in acceptance order.
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.1", 0, "hi", 2), 0);
  EXPECT_EQ(Read(first, 2), "hi");
  char byte;
  EXPECT_EQ(::recv(second, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.9", 0, "hi", 2), -1);

  // A large message is sent whole while the peer reads it slowly.
  const std::string big(4 << 20, 'x');
  std::string got;
  std::thread reader([&] { got = Read(device, big.size()); });
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.2", devicePort, big.data(), static_cast<int>(big.size())), 0);
  reader.join();
  EXPECT_EQ(got.size(), big.size());

  server_.CloseConnectionByMac(L"aabbccddeeff");
  EXPECT_FALSE(server_.IsChanged());
  server_.CloseConnectionByMac(L"AABBCCDDEEFF");
  EXPECT_TRUE(server_.IsChanged());
  server_.RemoveClosedConnections();
  EXPECT_EQ(server_.ConnectionCount(), 2);
  EXPECT_EQ(server_.GetAddressByMac(L"AABBCCDDEEFF", &address), -1);
}

TEST_F(StreamSocketTest, TrustIsFoundForTheConnectionAFrameCameOnAndNeverByAddressAlone) {
  const int fd = Client("127.0.0.2");
  Send(fd, Frame(0x124, "<Msg/>"));
  ASSERT_TRUE(events_.WaitUntil([&] { return !events_.frames.empty(); }));
  int socket = 0;
  int port = 0;
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    socket = events_.frames[0].socket;
    port = events_.frames[0].port;
  }
  ASSERT_EQ(server_.SetConnectionMac(L"127.0.0.2", port, L"AABBCCDDEEFF"), 0);
  const auto trustOf = [&](int frameSocket, const wchar_t* ip, int framePort) {
    DeviceMsgNode node{};
    std::wcscpy(node.peerIP, ip);
    node.port = framePort;
    node.socket = frameSocket;
    const CString one = server_.GetTrustedMacByAddress(ip, framePort, frameSocket);
    EXPECT_EQ(server_.GetTrustedMacs({&node}).front(), one);
    return std::wstring(one.GetString());
  };
  EXPECT_EQ(trustOf(socket, L"127.0.0.2", port), L"") << "not trusted yet";
  ASSERT_EQ(server_.SetConnectionTrusted(L"127.0.0.2", port, true), 0);
  const struct {
    const char* what;
    int socket;
    const wchar_t* ip;
    int port;
    const wchar_t* mac;
  } cases[] = {
      {"a frame of the connection", socket, L"127.0.0.2", port, L"AABBCCDDEEFF"},
      {"a datagram from its address and port", 0, L"127.0.0.2", port, L""},
      {"no socket, its address and port", -1, L"127.0.0.2", port, L""},
      {"another socket, its address and port", socket + 1000, L"127.0.0.2", port, L""},
      {"its socket, another port", socket, L"127.0.0.2", port + 1, L""},
      {"its socket, another address", socket, L"127.0.0.3", port, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(trustOf(c.socket, c.ip, c.port), c.mac) << c.what;
}

TEST_F(StreamSocketTest, CountdownClosesOnlyConnectionsOfLaterVersions) {
  Client("127.0.0.2");
  // Version 0 connections are probed, never aged: 100 ticks change nothing.
  for (int i = 0; i < 100; ++i) server_.AgeConnections();
  EXPECT_FALSE(server_.IsChanged());
  EXPECT_EQ(server_.ResetHeartBeat(-5), -1);
}

TEST_F(StreamSocketTest, IntakeIsBoundedPerConnectionAndInAllAndNoFrameIsLost) {
  server_.SetIntakeLimits(8, 12);
  const int flood = Client("127.0.0.2");
  const int quiet = Client("127.0.0.3");
  const auto count = [&] {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.frames.size();
  };
  // The handler finishes the frames handed on so far, in order.
  size_t done = 0;
  const auto finish = [&](size_t upTo) {
    std::lock_guard<std::mutex> guard(events_.mutex);
    for (; done < upTo; ++done) {
      const auto& f = events_.frames[done];
      server_.FrameDone(f.socket, f.ip.c_str(), f.port, f.priority);
    }
  };
  std::string burst;
  for (int n = 0; n < 100; ++n) burst += Frame(0x124, "<n>" + std::to_string(n) + "</n>");
  Send(flood, burst);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 8; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), 8u) << "a connection with 8 frames waiting is not served";
  EXPECT_EQ(server_.QueuedFrames(), 8);

  // Another device is served meanwhile.
  Send(quiet, Frame(0x124, "<q>0</q>"));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 9; }));
  // The flooding one is served again once half of its frames are done.
  finish(3);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), 9u);
  finish(4);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 13; }));

  // 12 frames waiting in all: no connection is served until half are done.
  std::string more;
  for (int n = 1; n <= 5; ++n) more += Frame(0x124, "<q>" + std::to_string(n) + "</q>");
  Send(quiet, more);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 16; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(), 16u);
  EXPECT_EQ(server_.QueuedFrames(), 12);

  // Handled as they come, every frame arrives once and in its order.
  for (int rounds = 0; rounds < 1000 && count() < 106; ++rounds) {
    finish(count());
    events_.WaitUntil([&] { return events_.frames.size() > done; }, 100ms);
  }
  finish(count());
  // The server gives back what it counted for its last cut right after it.
  for (int i = 0; i < 100 && server_.QueuedFrames() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.QueuedFrames(), 0);
  std::lock_guard<std::mutex> guard(events_.mutex);
  std::vector<std::string> fromFlood;
  std::vector<std::string> fromQuiet;
  for (const auto& f : events_.frames) (f.ip == L"127.0.0.2" ? fromFlood : fromQuiet).push_back(f.bytes);
  std::vector<std::string> sent;
  for (int n = 0; n < 100; ++n) sent.push_back(Frame(0x124, "<n>" + std::to_string(n) + "</n>"));
  EXPECT_EQ(fromFlood, sent);
  ASSERT_EQ(fromQuiet.size(), 6u);
  EXPECT_EQ(fromQuiet[5], Frame(0x124, "<q>5</q>"));
}

TEST_F(StreamSocketTest, APeerThatTakesNothingNeverHoldsTheSenderAndGetsEverythingTakenInOrder) {
  const int peer = Client("127.0.0.2");
  std::string chunk(4000, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  // The sends return at once; once the system holds all it will and the
  // connection has its fill waiting, they fail.
  int accepted = 0;
  while (accepted < 100000 &&
         server_.SendTcpMsg(L"127.0.0.2", 0, chunk.data(), static_cast<int>(chunk.size())) == 0) {
    ++accepted;
  }
  ASSERT_LT(accepted, 100000);
  ASSERT_GT(accepted, 0);
  Send(peer, Frame(0x124, "<a>1</a>"));
  // Once it reads, every byte that was taken arrives whole and in order, and
  // what it sent meanwhile is handed on.
  const std::string got = Read(peer, static_cast<size_t>(accepted) * chunk.size());
  ASSERT_EQ(got.size(), static_cast<size_t>(accepted) * chunk.size());
  for (int i = 0; i < accepted; ++i) ASSERT_EQ(got.compare(static_cast<size_t>(i) * chunk.size(), chunk.size(), chunk), 0);
  EXPECT_TRUE(events_.WaitUntil([&] { return events_.frames.size() == 1; }));
}

// The frames handed on so far, and telling the server they are done.
class LaneTest : public StreamSocketTest {
 protected:
  struct Frame Handed(size_t n) {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.frames.at(n);
  }
  size_t HandedCount() {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.frames.size();
  }
  bool WaitForHanded(size_t count) { return events_.WaitUntil([&] { return events_.frames.size() >= count; }); }
  void Done(size_t n) {
    const struct Frame f = Handed(n);
    server_.FrameDone(f.socket, f.ip.c_str(), f.port, f.priority, false, f.urgent);
  }
  // Each frame done as it is handed on, from the one numbered done, until
  // `all` were handed on (or rounds waits of 100 ms went by); then those
  // handed on meanwhile too. Returns how many are done.
  size_t DoneAsTheyCome(size_t done, size_t all, int rounds) {
    for (int r = 0; r < rounds && HandedCount() < all; ++r) {
      for (const size_t handed = HandedCount(); done < handed; ++done) Done(done);
      events_.WaitUntil([&] { return events_.frames.size() > done; }, 100ms);
    }
    for (const size_t handed = HandedCount(); done < handed; ++done) Done(done);
    return done;
  }
  // The client's connection trusted (as the worker trusts it after its
  // status report); its port.
  int Trust(int fd) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text);
    const std::wstring ip(text, text + std::strlen(text));
    const int port = ntohs(own.sin_port);
    EXPECT_EQ(server_.SetConnectionTrusted(ip.c_str(), port, true), 0);
    return port;
  }
  size_t ReceivedCount() {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.received.size();
  }
  size_t DroppedCount() {
    std::lock_guard<std::mutex> guard(events_.mutex);
    return events_.dropped.size();
  }
  // The lanes' count comes right once the server has given back what it
  // counted for its last cut (right after it).
  bool WaitForQueued(int frames) {
    for (int i = 0; i < 300 && server_.QueuedFrames() != frames; ++i) std::this_thread::sleep_for(10ms);
    return server_.QueuedFrames() == frames;
  }
};

TEST_F(LaneTest, ATrustedConnectionsFramesAreHandedOnWhileTheOthersLaneIsFullAndKeepTheirOrder) {
  server_.SetIntakeLimits(16, 4);
  const int device = Client("127.0.0.2");
  const int stranger = Client("127.0.0.3");
  // Before its status report is handled the device is one of the others.
  Send(device, Frame(0x102, "<d>0</d>"));
  ASSERT_TRUE(WaitForHanded(1));
  EXPECT_FALSE(Handed(0).priority);
  // Trusted while that frame waits: what it sends meanwhile is held until
  // that frame is done, then handed on in its own lane, so that the
  // connection's frames keep their order.
  ASSERT_EQ(server_.SetConnectionTrusted(L"127.0.0.2", Handed(0).port, true), 0);
  Send(device, Frame(0x124, "<d>1</d>"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(HandedCount(), 1u) << "handed on before the frame before it was done";
  Done(0);
  ASSERT_TRUE(WaitForHanded(2));
  EXPECT_TRUE(Handed(1).priority);
  EXPECT_EQ(Handed(1).bytes, Frame(0x124, "<d>1</d>"));
  Done(1);

  // Another connection fills the others' lane: 4 of its 10 frames are handed
  // on, the rest wait.
  std::string flood;
  for (int n = 0; n < 10; ++n) flood += Frame(0x124, "<s>" + std::to_string(n) + "</s>");
  Send(stranger, flood);
  ASSERT_TRUE(WaitForHanded(6));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(HandedCount(), 6u);
  // The device's frames are handed on all the same, as priority frames.
  Send(device, Frame(0x124, "<d>2</d>") + Frame(0x124, "<d>3</d>") + Frame(0x124, "<d>4</d>"));
  ASSERT_TRUE(WaitForHanded(9));
  for (size_t n = 6; n < 9; ++n) {
    EXPECT_TRUE(Handed(n).priority) << n;
    EXPECT_EQ(Handed(n).bytes, Frame(0x124, "<d>" + std::to_string(n - 4) + "</d>"));
  }
  // (The server gives back what it counted for its last cut right after it.)
  for (int i = 0; i < 100 && server_.QueuedFrames() != 7; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.QueuedFrames(), 7);
  // Once the others' frames are done, the rest of them are handed on.
  for (size_t n = 2; n < 6; ++n) Done(n);
  ASSERT_TRUE(WaitForHanded(13));
  EXPECT_FALSE(Handed(12).priority);
}

TEST_F(LaneTest, TheOthersLaneIsReadAnAddressInTurn) {
  server_.SetIntakeLimits(16, 1);
  const int filler = Client("127.0.0.9");
  const int a1 = Client("127.0.0.2");
  const int a2 = Client("127.0.0.2");
  const int a3 = Client("127.0.0.2");
  const int b = Client("127.0.0.3");
  // The filler's frame holds the lane while the others send theirs.
  Send(filler, Frame(0x124, "<f/>"));
  ASSERT_TRUE(WaitForHanded(1));
  for (int fd : {a1, a2, a3, b}) {
    Send(fd, Frame(0x124, "<x/>"));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(HandedCount(), 1u);
  // Each frame done lets one more in: the second address comes before the
  // first address's second connection.
  std::vector<std::wstring> order;
  for (size_t n = 1; n <= 4; ++n) {
    Done(n - 1);
    ASSERT_TRUE(WaitForHanded(n + 1)) << n;
    order.push_back(Handed(n).ip);
  }
  EXPECT_EQ(order, (std::vector<std::wstring>{L"127.0.0.2", L"127.0.0.3", L"127.0.0.2", L"127.0.0.2"}));
}

// While trusted connections fill the priority lane, one none of whose
// frames waits hands on its next frame all the same: it waits behind one
// frame of each connection, not behind their frames. A connection with
// frames waiting hands on no more until half of the lane is done (what it
// sends meanwhile is read and held), so the lane holds at most one frame
// more per connection; no frame is lost or reordered.
TEST_F(LaneTest, AConnectionWithNothingWaitingIsReadItsNextFrameWhileTheLaneIsFull) {
  server_.SetIntakeLimits(16, 4);
  const int flood = Client("127.0.0.2");
  const int light[] = {Client("127.0.0.3"), Client("127.0.0.4")};
  for (int fd : {flood, light[0], light[1]}) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    char ip[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &own.sin_addr, ip, sizeof ip);
    ASSERT_EQ(server_.SetConnectionTrusted(std::wstring(ip, ip + std::strlen(ip)).c_str(), ntohs(own.sin_port), true),
              0);
  }
  const auto frame = [](const std::string& who, int n) {
    return Frame(0x124, "<" + who + ">" + std::to_string(n) + "</" + who + ">");
  };
  std::string burst;
  for (int n = 0; n < 10; ++n) burst += frame("f", n);
  Send(flood, burst);
  ASSERT_TRUE(WaitForHanded(4));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(HandedCount(), 4u) << "the flood fills the lane";

  // Each light connection sends three frames: the first of each is handed
  // on at once, the others wait for it.
  for (int fd : light) Send(fd, frame("l", 0) + frame("l", 1) + frame("l", 2));
  ASSERT_TRUE(WaitForHanded(6));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(HandedCount(), 6u);
  for (int i = 0; i < 100 && server_.QueuedFrames() != 6; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_.QueuedFrames(), 6) << "the lane's 4 and one of each light connection";
  for (size_t n = 4; n < 6; ++n) {
    EXPECT_TRUE(Handed(n).priority) << n;
    EXPECT_EQ(Handed(n).bytes, frame("l", 0)) << n;
  }
  // Its frame done, a light connection's next one comes, the lane still
  // full; the flood's do not.
  Done(4);
  ASSERT_TRUE(WaitForHanded(7));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(HandedCount(), 7u);
  EXPECT_EQ(Handed(6).ip, Handed(4).ip);
  EXPECT_EQ(Handed(6).bytes, frame("l", 1));

  // Handled as they come, every frame arrives once and in its order.
  size_t done = 0;
  for (int rounds = 0; rounds < 1000 && HandedCount() < 16; ++rounds) {
    for (const size_t handed = HandedCount(); done < handed; ++done) {
      if (done != 4) Done(done);
    }
    events_.WaitUntil([&] { return events_.frames.size() > done; }, 100ms);
  }
  ASSERT_EQ(HandedCount(), 16u);
  std::map<std::wstring, std::vector<std::string>> got;
  for (size_t n = 0; n < 16; ++n) got[Handed(n).ip].push_back(Handed(n).bytes);
  std::vector<std::string> flooded;
  for (int n = 0; n < 10; ++n) flooded.push_back(frame("f", n));
  EXPECT_EQ(got[L"127.0.0.2"], flooded);
  const std::vector<std::string> lights = {frame("l", 0), frame("l", 1), frame("l", 2)};
  EXPECT_EQ(got[L"127.0.0.3"], lights);
  EXPECT_EQ(got[L"127.0.0.4"], lights);
}

// A peer that ends its sending and still reads (a half-close) gets the
// answers to what it sent before: its connection is read no more, is still
// sent on, and is closed once its frames are handled and it is removed. A
// reset closes it at once.
TEST_F(LaneTest, AConnectionWhosePeerEndedItsSendingIsAnsweredThenClosedOnceItsFramesAreHandled) {
  const struct {
    const char* what;
    bool reset;
  } cases[] = {{"half-close", false}, {"reset", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t handed = HandedCount();
    const int fd = Client("127.0.0.2");
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    const int port = ntohs(own.sin_port);
    const std::wstring address = L"127.0.0.2:" + std::to_wstring(port);
    int ended = 0;
    {
      std::lock_guard<std::mutex> guard(events_.mutex);
      ended = events_.ended;
    }
    Send(fd, Frame(0x124, "<e>1</e>") + Frame(0x124, "<e>2</e>"));
    ASSERT_TRUE(WaitForHanded(handed + 2));
    if (c.reset) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
      std::replace(clients_.begin(), clients_.end(), fd, -1);
    } else {
      ::shutdown(fd, SHUT_WR);
    }
    // The server has read the end.
    ASSERT_TRUE(events_.WaitUntil([&] { return events_.ended > ended; }));
    EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, "answer", 6), c.reset ? -1 : 0);
    // Kept while its frames wait.
    server_.RemoveClosedConnections();
    const auto removed = [&] {
      std::lock_guard<std::mutex> guard(events_.mutex);
      return std::count(events_.disconnected.begin(), events_.disconnected.end(), address);
    };
    EXPECT_EQ(removed(), 0);
    if (!c.reset) {
      EXPECT_EQ(Read(fd, 6), "answer");
      char byte = 0;
      EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "not closed yet";
    }
    Done(handed);
    Done(handed + 1);
    server_.RemoveClosedConnections();
    EXPECT_EQ(removed(), 1);
    if (!c.reset) {
      EXPECT_EQ(Read(fd, 1), "") << "closed";
    }
  }
}

std::string Event(const std::string& who, int n) {
  return Frame(0x124, "<" + who + ">" + std::to_string(n) + "</" + who + ">");
}

// What may wait of a trusted device's connection when it sends.
struct WaitCase {
  const char* what;
  int perConnection;    // the intake's limits
  int lane;
  bool aside;           // two of its requests are handled beside the worker
  bool filler;          // another trusted connection fills the lane first
  size_t handedAtOnce;  // of the 12 events it then sends
};

class ReadWhateverWaits : public LaneTest, public ::testing::WithParamInterface<WaitCase> {};

// A trusted device's connection is read whatever waits of it: its frames
// handed on and not done, its requests beside the worker, or a lane other
// connections keep full. What it sends meanwhile is cut and held in its
// order (each frame told as received as it is cut), and its urgent frames
// (an alarm, an anti-passback question) are handed on at once, in no lane;
// the held frames follow in order, with the ticks of their cut, as room
// comes, and none is dropped.
TEST_P(ReadWhateverWaits, ATrustedConnectionIsReadAndItsUrgentFramesAreHandedOnAtOnce) {
  const WaitCase& c = GetParam();
  server_.SetIntakeLimits(c.perConnection, c.lane);
  std::set<size_t> kept;  // frames not to be told done by the loop below
  if (c.filler) {
    const int filler = Client("127.0.0.3");
    Trust(filler);
    std::string burst;
    for (int n = 0; n < 10; ++n) burst += Event("f", n);
    Send(filler, burst);
    ASSERT_TRUE(WaitForHanded(static_cast<size_t>(c.lane)));
  }
  const int fd = Client("127.0.0.2");
  Trust(fd);
  size_t expected = HandedCount();
  if (c.aside) {
    Send(fd, Frame(0x169, "<sync>1</sync>") + Frame(0x169, "<sync>2</sync>"));
    ASSERT_TRUE(WaitForHanded(expected + 2));
    for (size_t n = expected; n < expected + 2; ++n) {
      const struct Frame f = Handed(n);
      DeviceMsgNode node{};
      std::wcscpy(node.peerIP, f.ip.c_str());
      node.port = f.port;
      node.socket = f.socket;
      server_.FrameAside(node, f.priority);
      kept.insert(n);
    }
    expected += 2;
  }
  const size_t before = ReceivedCount();
  std::string burst;
  for (int n = 0; n < 12; ++n) burst += Event("e", n);
  Send(fd, burst);
  // Every frame it sent is read (and told as received), few handed on.
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.received.size() >= before + 12; }));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(HandedCount(), expected + c.handedAtOnce);
  const int queued = server_.QueuedFrames();

  // Its alarm and its anti-passback question go at once.
  Send(fd, Frame(0x108, "<alarm/>") + Frame(0x199, "<ask/>"));
  ASSERT_TRUE(WaitForHanded(expected + c.handedAtOnce + 2));
  const size_t alarm = expected + c.handedAtOnce;
  EXPECT_TRUE(Handed(alarm).urgent);
  EXPECT_TRUE(Handed(alarm + 1).urgent);
  EXPECT_EQ(Handed(alarm).bytes, Frame(0x108, "<alarm/>"));
  EXPECT_EQ(Handed(alarm + 1).bytes, Frame(0x199, "<ask/>"));
  // Done, they give back no place in a lane: they took none.
  Done(alarm);
  Done(alarm + 1);
  kept.insert({alarm, alarm + 1});
  EXPECT_EQ(server_.QueuedFrames(), queued);

  // The rest handled as they come: the events arrive once each, in order,
  // with the ticks they were cut with.
  if (c.aside) {
    for (int n = 0; n < 2; ++n) server_.AsideDone(Handed(alarm).socket, Handed(alarm).ip.c_str(), Handed(alarm).port);
  }
  const size_t all = alarm + 2 + (12 - c.handedAtOnce) + (c.filler ? 10 - static_cast<size_t>(c.lane) : 0);
  size_t done = 0;
  for (int rounds = 0; rounds < 1000 && done < all; ++rounds) {
    for (const size_t handed = HandedCount(); done < handed; ++done) {
      if (kept.count(done) == 0) Done(done);
    }
    events_.WaitUntil([&] { return events_.frames.size() > done; }, 100ms);
  }
  ASSERT_EQ(HandedCount(), all);
  std::vector<std::string> events;
  std::vector<uint64_t> ticks;
  for (size_t n = 0; n < all; ++n) {
    const struct Frame f = Handed(n);
    if (f.ip != L"127.0.0.2" || f.bytes.find("<e>") == std::string::npos) continue;
    events.push_back(f.bytes);
    ticks.push_back(f.received);
  }
  std::vector<std::string> sent;
  for (int n = 0; n < 12; ++n) sent.push_back(Event("e", n));
  EXPECT_EQ(events, sent);
  std::vector<uint64_t> cut;
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    for (const auto& f : events_.received) {
      if (f.ip == L"127.0.0.2" && f.bytes.find("<e>") != std::string::npos) cut.push_back(f.received);
    }
    EXPECT_TRUE(events_.dropped.empty());
  }
  EXPECT_EQ(cut, ticks) << "a held frame keeps the tick of its cut";
  EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  EXPECT_TRUE(WaitForQueued(0));
  EXPECT_EQ(server_.HeldBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    LaneTest, ReadWhateverWaits,
    ::testing::Values(WaitCase{"ItsFramesWaiting", 4, 64, false, false, 4},
                      WaitCase{"ItsRequestsBesideTheWorker", 16, 64, true, false, 0},
                      WaitCase{"ItsLaneFull", 16, 4, false, true, 1}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.what); });

// While the service can store, a trusted connection is read on far beyond
// what it can hand on (to the bound of what all connections may hold):
// what a person at its door waits for, behind a backlog, is handed on at
// once, and nothing is dropped.
TEST_F(LaneTest, WhileTheServiceCanStoreAConnectionIsReadOnToItsDoorAndNothingIsDropped) {
  server_.SetIntakeLimits(2, 64);
  const size_t frame = Event("a", 100).size() + kHeldFrameCharge;
  server_.SetHeldLimits(10 * frame, 1000 * frame);
  server_.SetReadAheadTotal(500 * frame);
  const int a = Client("127.0.0.2");
  Trust(a);
  std::string burst;
  for (int n = 100; n < 400; ++n) burst += Event("a", n);
  burst += Frame(0x108, "<alarm/>");
  Send(a, burst);
  // Two handed on, the alarm behind the other 298 at once, those held.
  ASSERT_TRUE(WaitForHanded(3));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(HandedCount(), 3u);
  EXPECT_TRUE(Handed(2).urgent);
  EXPECT_EQ(server_.HeldBytes(), 298 * frame);
  EXPECT_EQ(DroppedCount(), 0u);
  // Handled as they come: every one handed on, in order, none dropped.
  DoneAsTheyCome(0, 301, 3000);
  ASSERT_EQ(HandedCount(), 301u);
  std::vector<std::string> got;
  for (size_t n = 0; n < 301; ++n) {
    if (!Handed(n).urgent) got.push_back(Handed(n).bytes);
  }
  std::vector<std::string> sent;
  for (int n = 100; n < 400; ++n) sent.push_back(Event("a", n));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(DroppedCount(), 0u);
  EXPECT_TRUE(WaitForQueued(0));
  EXPECT_EQ(server_.HeldBytes(), 0u);
}

// Backlogs that meet the bound of what all connections may hold: those
// holding most are paused first and wait idle (nothing can move until a
// frame is done), while a connection holding little is still read, its
// door's frame handed on at once; as their frames are done every one is
// handed on in its order, none dropped, and the held bytes never pass the
// bound by more than a frame a connection.
TEST_F(LaneTest, AtTheMemoryBoundThoseHoldingMostPauseAndADoorBehindLittleIsRead) {
  server_.SetIntakeLimits(2, 64);
  const size_t frame = Event("a", 100).size() + kHeldFrameCharge;
  server_.SetHeldLimits(100 * frame, 400 * frame);
  server_.SetReadAheadTotal(200 * frame);
  const std::vector<std::string> who = {"a", "b", "c", "d"};
  std::vector<int> clients;
  for (size_t i = 0; i < who.size(); ++i) {
    clients.push_back(Client(("127.0.0." + std::to_string(2 + i)).c_str()));
    Trust(clients.back());
  }
  std::map<std::wstring, std::vector<std::string>> sent;  // by address
  for (size_t i = 0; i < who.size(); ++i) {
    std::string burst;
    std::vector<std::string>& its = sent[L"127.0.0." + std::to_wstring(2 + i)];
    for (int n = 100; n < 200; ++n) {
      its.push_back(Event(who[i], n));
      burst += its.back();
    }
    Send(clients[i], burst);
  }
  ASSERT_TRUE(WaitForHanded(2 * who.size()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(HandedCount(), 2 * who.size());
  // Read on to what all may fill, then beyond it only while each holds
  // little (a thirty-second of the rest, some six frames here): the last
  // ones served are paused well below the bound.
  const size_t backlogs = server_.HeldBytes();
  EXPECT_GE(backlogs, 200 * frame) << "read on to the part all may fill";
  EXPECT_LE(backlogs, 230 * frame) << "beyond it each paused once it held little";
  // A door behind a short backlog of its own is read: its alarm goes at
  // once.
  const int door = Client("127.0.0.9");
  Trust(door);
  std::vector<std::string>& doors = sent[L"127.0.0.9"];
  std::string burst;
  for (int n = 0; n < 3; ++n) {
    doors.push_back(Event("e", n));
    burst += doors.back();
  }
  Send(door, burst + Frame(0x108, "<alarm/>"));
  ASSERT_TRUE(WaitForHanded(2 * who.size() + 3));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(Handed(2 * who.size() + 2).urgent) << "the door's alarm behind its own frames";
  EXPECT_LE(server_.HeldBytes(), 231 * frame);
  // Nothing can move until a frame is done: the server's threads wait.
  const auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(600ms);
  EXPECT_LT(cpu() - before, 150ms) << "paused connections were served in a loop";
  const size_t all = 100 * who.size() + 4;
  DoneAsTheyCome(0, all, 3000);
  ASSERT_EQ(HandedCount(), all);
  std::map<std::wstring, std::vector<std::string>> got;
  for (size_t n = 0; n < all; ++n) {
    if (!Handed(n).urgent) got[Handed(n).ip].push_back(Handed(n).bytes);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(DroppedCount(), 0u);
  EXPECT_TRUE(WaitForQueued(0));
  EXPECT_EQ(server_.HeldBytes(), 0u);
}

// While another program holds the database a trusted connection is read on
// (its urgent frames go at once): it holds frames up to its bound and one
// over all connections, and beyond either drops the frame and every later
// one but the urgent, whatever room comes meanwhile, so that nothing later
// is kept where something earlier went. Once the database is free and what
// it held is done, it is closed (its device sends the rest again); the
// held bytes never pass the bounds.
TEST_F(LaneTest, WhileTheDatabaseIsHeldWhatCannotBeHeldIsDroppedInOrderAndTheConnectionClosedAfter) {
  server_.SetIntakeLimits(2, 64);
  const size_t frame = Event("a", 10).size() + kHeldFrameCharge;
  // Ten frames a connection, fifteen in all.
  server_.SetHeldLimits(10 * frame, 15 * frame);
  server_.SetDropsAllowed(true);
  const int a = Client("127.0.0.2");
  const int b = Client("127.0.0.3");
  const int quiet = Client("127.0.0.4");
  Trust(a);
  Trust(b);
  Trust(quiet);
  std::string burst;
  for (int n = 10; n < 40; ++n) burst += Event("a", n);
  Send(a, burst);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 18; }));
  EXPECT_LE(server_.HeldBytes(), 10 * frame);
  burst.clear();
  for (int n = 10; n < 40; ++n) burst += Event("b", n);
  Send(b, burst);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 18 + 23; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(DroppedCount(), 18u + 23u) << "a: 2 handed on, 10 held; b: 2 handed on, 5 held";
  EXPECT_LE(server_.HeldBytes(), 15 * frame);
  EXPECT_EQ(HandedCount(), 4u);
  // Room comes (two of a's handed on are done, two held ones follow): a's
  // next frames, a later and smaller one among them, are dropped all the
  // same; its alarm goes at once.
  Done(0);
  Done(1);
  ASSERT_TRUE(WaitForHanded(6));
  Send(a, Event("a", 40) + Frame(0x10B, "") + Frame(0x108, "<alarm/>"));
  ASSERT_TRUE(WaitForHanded(7));
  EXPECT_TRUE(Handed(6).urgent);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 18 + 23 + 2; }));
  // A connection that dropped nothing is served as ever.
  Send(quiet, Event("q", 1));
  ASSERT_TRUE(WaitForHanded(8));

  // The database is free: a connection that dropped frames is still read,
  // its alarm handed on at once and its other frames dropped; the held
  // frames are handed on as they are done, each connection that dropped
  // frames is closed once nothing of it waits, the other stays.
  server_.SetDropsAllowed(false);
  Send(a, Event("a", 41) + Frame(0x108, "<alarm/>"));
  ASSERT_TRUE(WaitForHanded(9));
  EXPECT_TRUE(Handed(8).urgent) << "the door's frame of a dropping connection, read after the hold";
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 18 + 23 + 3; }));
  DoneAsTheyCome(2, 9 + 13, 1000);
  ASSERT_EQ(HandedCount(), 9u + 13u);
  // The second's check closes them a moment later (their answers go out
  // meanwhile).
  server_.CloseUnidentified();
  std::this_thread::sleep_for(kDroppedCloseAfter + 100ms);
  server_.CloseUnidentified();
  EXPECT_EQ(Read(a, 1), "") << "closed once what it held was done";
  EXPECT_EQ(Read(b, 1), "") << "closed once what it held was done";
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.4", 0, "x", 1), 0) << "one that dropped nothing stays";
  for (const wchar_t* ip : {L"127.0.0.2", L"127.0.0.3"}) {
    std::lock_guard<std::mutex> guard(events_.mutex);
    std::vector<std::string> handed;
    std::vector<std::string> lost;
    for (const auto& f : events_.frames) {
      if (f.ip == ip && !f.urgent) handed.push_back(f.bytes);
    }
    for (const auto& f : events_.dropped) {
      if (f.ip == ip) lost.push_back(f.bytes);
    }
    const std::string who = std::wstring(ip) == L"127.0.0.2" ? "a" : "b";
    std::vector<std::string> sent;
    for (int n = 10; n < 40; ++n) sent.push_back(Event(who, n));
    if (who == "a") {
      sent.push_back(Event("a", 40));
      sent.push_back(Frame(0x10B, ""));
      sent.push_back(Event("a", 41));
    }
    // Those handed on are the first ones sent, in order, and those dropped
    // all the rest, in order: nothing later kept where something earlier
    // went.
    std::vector<std::string> all = handed;
    all.insert(all.end(), lost.begin(), lost.end());
    EXPECT_EQ(all, sent);
  }
  EXPECT_EQ(server_.HeldBytes(), 0u);
}

// For a moment of another program's hold a connection holds what it would
// through a long one and is then paused, dropping nothing; once the hold is
// long it is read on, its door's frame handed on and what it cannot hold
// dropped in order; once the database is free a connection that dropped
// nothing is read on as ever.
TEST_F(LaneTest, AMomentsHoldPausesAtWhatALongOneKeepsAndALongOneDropsBeyond) {
  server_.SetIntakeLimits(2, 64);
  const size_t frame = Event("a", 10).size() + kHeldFrameCharge;
  server_.SetHeldLimits(10 * frame, 1000 * frame);
  server_.SetStorage(CStreamSocket::Storage::kWaiting);
  const int a = Client("127.0.0.2");
  const int b = Client("127.0.0.3");
  Trust(a);
  Trust(b);
  std::string burst;
  for (int n = 10; n < 40; ++n) burst += Event("a", n);
  Send(a, burst + Frame(0x108, "<alarm/>"));
  ASSERT_TRUE(WaitForHanded(2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(HandedCount(), 2u) << "its alarm reached within a moment's hold";
  EXPECT_EQ(server_.HeldBytes(), 10 * frame);
  EXPECT_EQ(DroppedCount(), 0u);
  // The hold goes on: read on, the alarm handed on, the rest dropped.
  server_.SetStorage(CStreamSocket::Storage::kDropping);
  ASSERT_TRUE(WaitForHanded(3));
  EXPECT_TRUE(Handed(2).urgent);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 18; }));
  EXPECT_EQ(server_.HeldBytes(), 10 * frame);
  // Free again: one that dropped nothing is read on beyond.
  server_.SetStorage(CStreamSocket::Storage::kStoring);
  burst.clear();
  for (int n = 10; n < 40; ++n) burst += Event("b", n);
  Send(b, burst);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.received.size() >= 30 + 30; }));
  EXPECT_EQ(DroppedCount(), 18u);
  DoneAsTheyCome(0, 2 + 1 + 10 + 30, 1000);
  EXPECT_EQ(HandedCount(), 2u + 1u + 10u + 30u);
  EXPECT_TRUE(WaitForQueued(0));
  EXPECT_EQ(server_.HeldBytes(), 0u);
}

// What the events sink keeps of a frame its connection holds (the passage
// the service holds for an event) counts against the connection's bound
// with the frame, and the held frame keeps the bytes the sink shares with
// it rather than a copy of its own, until it is handed on.
TEST_F(LaneTest, WhatTheSinkKeepsOfAHeldFrameCountsAgainstItsBoundAndSharesItsBytes) {
  server_.SetIntakeLimits(2, 64);
  // (Beyond its bound frames are dropped only while the database is held.)
  server_.SetDropsAllowed(true);
  const size_t frame = Event("a", 10).size() + kHeldFrameCharge;
  events_.keptCharge = frame;  // the sink keeps as much again
  events_.shareHeld = true;
  server_.SetHeldLimits(10 * frame, 64 * frame);
  const int a = Client("127.0.0.2");
  Trust(a);
  std::string burst;
  for (int n = 10; n < 40; ++n) burst += Event("a", n);
  Send(a, burst);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.dropped.size() >= 23; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(DroppedCount(), 23u) << "2 handed on, 5 held at twice their charge";
  EXPECT_EQ(server_.HeldBytes(), 5 * (frame + frame));
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    ASSERT_EQ(events_.shared.size(), 5u) << "asked to share the bytes of each frame to be held, not of those dropped";
    for (size_t i = 0; i < events_.shared.size(); ++i) {
      EXPECT_EQ(events_.shared[i].use_count(), 2) << "frame " << i << ": held ones share";
    }
  }
  Done(0);
  Done(1);
  ASSERT_TRUE(WaitForHanded(4));
  Done(2);
  Done(3);
  ASSERT_TRUE(WaitForHanded(6));
  Done(4);
  Done(5);
  ASSERT_TRUE(WaitForHanded(7));
  for (size_t n = 0; n < 7; ++n) EXPECT_EQ(Handed(n).bytes, Event("a", 10 + static_cast<int>(n))) << n;
  EXPECT_EQ(server_.HeldBytes(), 0u);
  std::lock_guard<std::mutex> guard(events_.mutex);
  for (const SharedFrameBytes& bytes : events_.shared) EXPECT_EQ(bytes.use_count(), 1);
}

// The desktop program's link is read while far more of its frames wait than
// a device's connection may hand on, and none of them counts against the
// devices' lane; beyond its own bound it is not read (nothing is dropped)
// until half of its frames are done.
TEST_F(LaneTest, TheDesktopLinkIsReadFarBeyondADevicesLimitAndCountsAgainstNoLane) {
  server_.SetIntakeLimits(4, 4);
  server_.SetDesktopFrameLimit(40);
  const int link = Client("127.0.0.1");
  std::string requests;
  for (int n = 0; n < 60; ++n) requests += Frame(0x124, "<r>" + std::to_string(n) + "</r>");
  Send(link, requests);
  ASSERT_TRUE(WaitForHanded(40));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(HandedCount(), 40u);
  EXPECT_TRUE(WaitForQueued(0)) << "the link's frames count against no lane";
  // A device's frames go on meanwhile.
  const int device = Client("127.0.0.2");
  Trust(device);
  Send(device, Event("d", 1) + Event("d", 2));
  ASSERT_TRUE(WaitForHanded(42));
  for (size_t n = 0; n < 20; ++n) Done(n);
  ASSERT_TRUE(WaitForHanded(62));
  std::vector<std::string> got;
  for (size_t n = 0; n < 62; ++n) {
    if (Handed(n).ip == L"127.0.0.1") got.push_back(Handed(n).bytes);
  }
  std::vector<std::string> sent;
  for (int n = 0; n < 60; ++n) sent.push_back(Frame(0x124, "<r>" + std::to_string(n) + "</r>"));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(DroppedCount(), 0u);
}

// Every read that brings a connection's bytes, every frame cut and every
// answer handed to a socket take a tick of one order: a frame carries its
// connection's serial and its cut's tick; an answer's tick comes after the
// frames read before it and before those read after it; the connection's
// last read is known while it is listed and told when it is removed.
TEST_F(LaneTest, ReceiptTicksOrderReadsFramesAndAnswers) {
  const int a = Client("127.0.0.2");
  const int b = Client("127.0.0.3");
  const int port = Trust(a);
  Send(a, Event("a", 1) + Event("a", 2));
  Send(b, Event("b", 1));
  ASSERT_TRUE(WaitForHanded(3));
  const auto of = [&](const wchar_t* ip) {
    std::vector<struct Frame> frames;
    for (size_t n = 0; n < HandedCount(); ++n) {
      if (Handed(n).ip == ip) frames.push_back(Handed(n));
    }
    return frames;
  };
  const std::vector<struct Frame> fromA = of(L"127.0.0.2");
  ASSERT_EQ(fromA.size(), 2u);
  const uint64_t serial = fromA[0].connection;
  EXPECT_NE(serial, 0u);
  EXPECT_EQ(fromA[1].connection, serial);
  EXPECT_NE(of(L"127.0.0.3").at(0).connection, serial);
  EXPECT_LT(fromA[0].received, fromA[1].received);
  uint64_t read = 0;
  ASSERT_TRUE(server_.LastReceived(serial, &read));
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, fromA[1].received) << "the read comes before the frames cut from it";

  uint64_t sent = 0;
  ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, "answer", 6, true, &sent), 0);
  EXPECT_GT(sent, fromA[1].received);
  Send(a, Event("a", 3));
  ASSERT_TRUE(WaitForHanded(4));
  EXPECT_GT(Handed(3).received, sent);
  uint64_t later = 0;
  ASSERT_TRUE(server_.LastReceived(serial, &later));
  EXPECT_GT(later, sent);
  uint64_t none = 1;
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.9", 0, "x", 1, true, &none), -1);
  EXPECT_EQ(none, 0u);

  // Removed: told with its serial and its last read's tick, then unknown.
  for (size_t n = 0; n < 4; ++n) Done(n);
  ::close(a);
  std::replace(clients_.begin(), clients_.end(), a, -1);
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.ended > 0; }));
  server_.RemoveClosedConnections();
  {
    std::lock_guard<std::mutex> guard(events_.mutex);
    ASSERT_EQ(events_.receipts.size(), 1u);
    EXPECT_EQ(events_.receipts[0].connection, serial);
    EXPECT_EQ(events_.receipts[0].lastReceived, later);
  }
  EXPECT_FALSE(server_.LastReceived(serial, &read));
}

// A send is told left once the device's side of the connection
// acknowledged its last byte, not when the service's socket took it: a peer
// that reads nothing acknowledges only what its receive buffer holds, while
// the service's socket takes (or its outgoing bytes keep) much more. Each
// is told in order, with a tick of when its acknowledgement was seen, after
// the frames read before; never when the connection closes first.
TEST_F(LaneTest, ASendIsToldLeftOnceTheDeviceAcknowledgedItsLastByte) {
  const int fd = Client("127.0.0.2", 4096);
  const int port = Trust(fd);

  struct Told {
    int n;
    uint64_t tick;
  };
  std::mutex mutex;
  std::vector<Told> told;
  const auto note = [&](int n) {
    return [&, n](const LeftAt& at) {
      std::lock_guard<std::mutex> guard(mutex);
      told.push_back({n, at.tick});
    };
  };
  const auto toldCount = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    return told.size();
  };
  const auto waitTold = [&](size_t count) {
    for (int i = 0; i < 300 && toldCount() < count; ++i) std::this_thread::sleep_for(10ms);
    return toldCount() >= count;
  };
  // Acknowledged as it comes: told at the latest before what the peer
  // sends next is cut.
  ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, "hello", 5, true, nullptr, note(0)), 0);
  EXPECT_EQ(Read(fd, 5), "hello");
  Send(fd, Event("a", 0));
  ASSERT_TRUE(WaitForHanded(1));
  {
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_LT(told[0].tick, Handed(0).received);
  }

  // The peer reads nothing: only what its receive buffer holds is told.
  const std::string chunk(1000, 'c');
  constexpr int kChunks = 64;
  for (int n = 1; n <= kChunks; ++n) {
    ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, chunk.data(), static_cast<int>(chunk.size()), true, nullptr,
                                 note(n)),
              0);
  }
  std::this_thread::sleep_for(300ms);
  int buffer = 0;
  socklen_t size = sizeof buffer;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, &size), 0);
  const size_t atFirst = toldCount() - 1;
  EXPECT_LE(atFirst * chunk.size(), static_cast<size_t>(buffer)) << "told left before the peer had them";
  EXPECT_LT(atFirst, static_cast<size_t>(kChunks));
  // The peer sends meanwhile (its acknowledgement of what it holds may come
  // with it): its frame's tick comes before those told once it reads.
  Send(fd, Event("a", 1));
  ASSERT_TRUE(WaitForHanded(2));
  const uint64_t cut = Handed(1).received;
  const size_t beforeReading = toldCount() - 1;
  EXPECT_LE(beforeReading * chunk.size(), static_cast<size_t>(buffer)) << "told left before the peer had them";
  // It reads, then sends: each is told once its last byte is acknowledged,
  // in order, before the frame it sent after is cut.
  const size_t all = static_cast<size_t>(kChunks) * chunk.size();
  ASSERT_EQ(Read(fd, all).size(), all);
  Send(fd, Event("a", 2));
  ASSERT_TRUE(WaitForHanded(3));
  ASSERT_TRUE(waitTold(kChunks + 1));
  {
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(told.size(), static_cast<size_t>(kChunks + 1));
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].n, static_cast<int>(i));
    for (size_t i = beforeReading + 1; i < told.size(); ++i) {
      EXPECT_GT(told[i].tick, cut) << "a tick of when it was acknowledged, after the frame read before";
      EXPECT_LT(told[i].tick, Handed(2).received) << "told after the frame the peer sent once it had read it";
    }
  }

  // Closed while what it took is not acknowledged: never told.
  for (int n = 0; n < kChunks; ++n) {
    ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, chunk.data(), static_cast<int>(chunk.size()), true, nullptr,
                                 note(-1)),
              0);
  }
  std::this_thread::sleep_for(100ms);
  const size_t gone = toldCount();
  EXPECT_LT(gone, static_cast<size_t>(2 * kChunks + 1));
  server_.CloseConnection(L"127.0.0.2", port);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(toldCount(), gone);
}

// What a person at a door waits for (an anti-passback answer, a door
// command) goes ahead of the frames that wait to go out on a connection (a
// slow link, a device reading late), behind the one its socket has begun
// to take; each send is told left once the peer acknowledged it, the door's
// before those it went ahead of, which keep their order.
TEST_F(LaneTest, AFrameSentAheadGoesBeforeTheFramesThatWaitToGoOut) {
  const int fd = Client("127.0.0.2", 4096);
  const int port = Trust(fd);
  std::mutex mutex;
  std::vector<int> told;
  const auto note = [&](int n) {
    return [&, n](const LeftAt&) {
      std::lock_guard<std::mutex> guard(mutex);
      told.push_back(n);
    };
  };
  // Answers the peer does not read: its socket fills, then they wait.
  const std::string answer = Frame(0x125, std::string(300, 'a'));
  int sent = 0;
  int waiting = 0;
  while (waiting < 4) {
    uint64_t handed = 0;  // 0: it waits in the connection's outgoing bytes
    ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, answer.data(), static_cast<int>(answer.size()), false, &handed,
                                 note(sent)),
              0);
    if (handed == 0) ++waiting;
    ASSERT_LT(++sent, 100000) << "the socket never filled";
  }
  const std::string door = Frame(0x126, "door");
  ASSERT_EQ(server_.SendTcpMsg(L"127.0.0.2", port, door.data(), static_cast<int>(door.size()), false, nullptr,
                               note(-1), true),
            0);
  const size_t all = static_cast<size_t>(sent) * answer.size() + door.size();
  const std::string got = Read(fd, all);
  ASSERT_EQ(got.size(), all);
  const size_t at = got.find(door);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at % answer.size(), 0u) << "between two whole frames";
  const size_t after = (all - at - door.size()) / answer.size();
  EXPECT_GE(after, static_cast<size_t>(waiting) - 1) << "ahead of the frames that waited";
  // Every answer whole, before and after it.
  for (size_t i = 0; i < all; i += (i == at ? door.size() : answer.size())) {
    if (i != at) EXPECT_EQ(got.compare(i, answer.size(), answer), 0) << "an answer cut at " << i;
  }
  // The peer sends once it read them all: each was told left before.
  Send(fd, Event("a", 0));
  ASSERT_TRUE(WaitForHanded(1));
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (told.size() == static_cast<size_t>(sent) + 1) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard<std::mutex> guard(mutex);
  ASSERT_EQ(told.size(), static_cast<size_t>(sent) + 1);
  const auto doorTold = std::find(told.begin(), told.end(), -1);
  ASSERT_NE(doorTold, told.end());
  const size_t before = static_cast<size_t>(doorTold - told.begin());
  EXPECT_LE(before, static_cast<size_t>(sent) - after) << "the door's told after answers that came behind it";
  std::vector<int> answers;
  for (int n : told) {
    if (n >= 0) answers.push_back(n);
  }
  EXPECT_TRUE(std::is_sorted(answers.begin(), answers.end())) << "the answers' order";
}

// A trusted device on a link that takes its answers slowly (or that reads
// late): once kAnswersWaiting of them wait to go out, what it sends is not
// handed on (it waits, held), so that no event is stored whose answer could
// not leave and the answers to what it sent before are never refused (up to
// kTrustedOutgoingLimit); handed on once they went. And a connection whose peer ended its sending is kept
// open until what waits for it went out.
TEST_F(LaneTest, ATrustedConnectionWhoseAnswersCannotLeaveHandsNothingOnAndEveryAnswerGoesOut) {
  for (const bool halfClose : {false, true}) {
    SCOPED_TRACE(halfClose ? "the peer ends its sending, then reads" : "the peer reads late");
    const int fd = Client(halfClose ? "127.0.0.3" : "127.0.0.2", 4096);
    const int port = Trust(fd);
    const wchar_t* ip = halfClose ? L"127.0.0.3" : L"127.0.0.2";
    const size_t handedBefore = HandedCount();

    // Answers the peer does not read fill its socket's buffers, then wait in
    // the connection's outgoing bytes, past kOutgoingLimit: none refused.
    const std::string answer(300, 'a');
    std::atomic<size_t> left{0};
    size_t put = 0;
    size_t waiting = 0;  // put after the first that waited
    while (waiting < kAnswersWaiting + 64 * 1024) {
      uint64_t handed = 0;  // 0: it waits in the connection's outgoing bytes
      ASSERT_EQ(server_.SendTcpMsg(ip, port, answer.data(), static_cast<int>(answer.size()), false, &handed,
                                   [&](const LeftAt&) { ++left; }),
                0)
          << put;
      put += answer.size();
      if (waiting > 0 || handed == 0) waiting += answer.size();
      ASSERT_LT(put, 64u * 1024 * 1024) << "the socket never filled";
    }
    const auto gone = [&] {
      const std::wstring key = std::wstring(ip) + L":" + std::to_wstring(port);
      std::lock_guard<std::mutex> guard(events_.mutex);
      return std::find(events_.disconnected.begin(), events_.disconnected.end(), key) != events_.disconnected.end();
    };
    // A frame it sends now is not handed on while they wait.
    Send(fd, Event("late", 1));
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(HandedCount(), handedBefore) << "handed on while its answers could not leave";
    if (halfClose) {
      server_.RemoveClosedConnections();
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(gone()) << "removed with its answers waiting";
    }
    // It reads: every answer comes, and then its frame is handed on.
    std::string all;
    for (int round = 0; round < 200 && all.size() < put; ++round) {
      all += Read(fd, std::min<size_t>(64 * 1024, put - all.size()));
      if (halfClose) server_.RemoveClosedConnections();
    }
    EXPECT_EQ(all.size(), put) << "answers lost";
    ASSERT_TRUE(WaitForHanded(handedBefore + 1));
    // Each told left once acknowledged: by the time what the peer sends next
    // is cut (one that ended its sending is looked at on its own).
    if (!halfClose) {
      Send(fd, Event("late", 2));
      ASSERT_TRUE(WaitForHanded(handedBefore + 2));
    }
    for (int i = 0; i < 300 && left.load() * answer.size() < put; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(left.load() * answer.size(), put) << "each told left once acknowledged";
    if (halfClose) {
      // Its frame handled and its answers gone: removed.
      Done(handedBefore);
      for (int i = 0; i < 300 && !gone(); ++i) {
        server_.RemoveClosedConnections();
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(gone());
    }
  }
}

// A trusted connection ends while frames of it are held: ended in order (a
// half-close), they are handed on before it is removed, also those it kept
// uncut beyond what all connections may hold; reset, they are dropped (told
// to the events sink) when it is removed.
TEST_F(LaneTest, HeldFramesOfAConnectionEndedInOrderAreHandedOnAndThoseOfAResetOneDropped) {
  server_.SetIntakeLimits(2, 64);
  const size_t frame = Event("h", 0).size() + kHeldFrameCharge;
  const struct {
    const char* what;
    bool reset;
    size_t bound;  // what all connections may hold
  } cases[] = {{"half-close", false, kHeldBytesTotal},
               {"half-close beyond what all may hold", false, 2 * frame},
               {"reset", true, kHeldBytesTotal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetHeldLimits(kHeldBytesLimit, c.bound);
    const size_t first = HandedCount();
    const size_t droppedBefore = DroppedCount();
    const int fd = Client("127.0.0.2");
    const int port = Trust(fd);
    const std::wstring address = L"127.0.0.2:" + std::to_wstring(port);
    const auto removed = [&] {
      std::lock_guard<std::mutex> guard(events_.mutex);
      return std::count(events_.disconnected.begin(), events_.disconnected.end(), address);
    };
    std::string burst;
    for (int n = 0; n < 6; ++n) burst += Event("h", n);
    const size_t receivedBefore = ReceivedCount();
    if (c.reset) {
      Send(fd, burst);
      ASSERT_TRUE(events_.WaitUntil([&] { return events_.received.size() >= receivedBefore + 6; }));
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
      std::replace(clients_.begin(), clients_.end(), fd, -1);
    } else {
      Send(fd, burst);
      ::shutdown(fd, SHUT_WR);
    }
    ASSERT_TRUE(WaitForHanded(first + 2));
    // Its end read (or its reset found), and its frames waiting.
    for (int i = 0; i < 100 && removed() == 0; ++i) {
      server_.RemoveClosedConnections();
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(removed(), 0);
    size_t done = first;
    for (int rounds = 0; rounds < 200 && removed() == 0; ++rounds) {
      for (const size_t handed = HandedCount(); done < handed; ++done) Done(done);
      server_.RemoveClosedConnections();
      events_.WaitUntil([&] { return events_.frames.size() > done; }, 50ms);
    }
    EXPECT_EQ(removed(), 1);
    if (c.reset) {
      EXPECT_EQ(HandedCount(), first + 2);
      EXPECT_EQ(DroppedCount(), droppedBefore + 4);
    } else {
      EXPECT_EQ(HandedCount(), first + 6);
      EXPECT_EQ(DroppedCount(), droppedBefore);
      EXPECT_EQ(Read(fd, 1), "") << "closed once its frames were handled";
    }
    EXPECT_EQ(server_.HeldBytes(), 0u);
  }
}

// A trusted device's connection of version 2 is counted down between its
// signs of life: while its frames wait, every read that brings its bytes
// still sets the countdown back, so one that keeps sending is never closed
// as silent; one that sends nothing is.
TEST_F(LaneTest, ATrustedConnectionThatSendsIsNeverClosedAsSilentWhateverWaits) {
  server_.SetIntakeLimits(2, 64);
  const int sending = Client("127.0.0.2");
  const int silent = Client("127.0.0.3");
  Trust(sending);
  Trust(silent);
  std::string burst;
  for (int n = 0; n < 10; ++n) burst += Event("s", n);
  Send(sending, burst);
  Send(silent, burst);
  ASSERT_TRUE(WaitForHanded(4));
  ASSERT_TRUE(events_.WaitUntil([&] { return events_.received.size() == 20; }));
  for (size_t n = 0; n < 4; ++n) {
    const struct Frame f = Handed(n);
    ASSERT_EQ(server_.SetConnectionReported(f.socket, f.ip.c_str(), f.port, 2), 0);
  }
  const int steps = kHeartBeatCountdownStart / kHeartBeatCountdownStep;
  for (int round = 1; round <= 4; ++round) {
    for (int n = 0; n < steps / 2; ++n) server_.AgeConnections();
    Send(sending, Frame(0x10B, ""));
    // Read (and so its countdown set back) before the next ages.
    ASSERT_TRUE(events_.WaitUntil([&] {
      return std::count_if(events_.received.begin(), events_.received.end(),
                           [](const struct Frame& f) { return f.bytes == Frame(0x10B, ""); }) == round;
    }));
  }
  EXPECT_GE(server_.SendTcpMsg(L"127.0.0.2", 0, "x", 1), 0) << "closed though it kept sending";
  EXPECT_EQ(server_.SendTcpMsg(L"127.0.0.3", 0, "x", 1), -1) << "a silent one stays";
}

}  // namespace
