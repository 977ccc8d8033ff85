#pragma once
// What the link and controller tests share: waiting for a condition, a
// loopback server standing in for the background program, and a capture of
// the logger's lines with the time each arrived.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ipc/IPCControl.h"
#include "core/ipc/IPCMsg.h"
#include "core/log/Logger.h"
#include "tests/support/LogCapture.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Polls a condition until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The background program's end of the link, on a loopback port of its own.
class TestServer {
 public:
  TestServer() { Listen(0); }
  ~TestServer() {
    CloseClient();
    CloseListener();
  }

  int port() const { return port_; }

  void Listen(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  // Takes the next connection; false when none came in time.
  bool Accept(int timeoutMs = 5000) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    CloseClient();
    client_ = ::accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }

  // Takes the next connection of the program's link client and its first
  // frame, the request for the devices found it sends as it connects (so
  // that the background program takes the connection at once); false when
  // either did not come in time.
  bool AcceptLink(int timeoutMs = 5000) {
    if (!Accept(timeoutMs)) return false;
    const Bytes frame = ReadFrame(timeoutMs);
    uint32_t id = 0;
    if (frame.size() >= 10 + 8) std::memcpy(&id, frame.data() + 10 + 4, sizeof id);
    EXPECT_EQ(id, MSG_C2S_REQUEST_ONLINE_DEVICES);
    return id == MSG_C2S_REQUEST_ONLINE_DEVICES;
  }

  void CloseClient() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }
  void CloseListener() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  void Write(const Bytes& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Exactly n bytes, or fewer when the time runs out or the client closes.
  Bytes Read(size_t n, int timeoutMs = 5000) {
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{client_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      uint8_t buf[8192];
      const ssize_t got = ::recv(client_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // One frame: the 10-byte header and the body it announces.
  Bytes ReadFrame(int timeoutMs = 5000) {
    Bytes frame = Read(10, timeoutMs);
    if (frame.size() < 10) return frame;
    const size_t body = (static_cast<size_t>(frame[8]) << 8) | frame[9];
    const Bytes rest = Read(body, timeoutMs);
    frame.insert(frame.end(), rest.begin(), rest.end());
    return frame;
  }

  // True when nothing arrives within the time.
  bool Silent(int ms) {
    pollfd p{client_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

// Points the program's own link client at the server, starts it and waits
// until the server accepted it and the client sees the connection.
inline bool ConnectProgramLink(TestServer& server) {
  CIPCControl* link = CIPCControl::GetInstance();
  link->SetTargetPort(server.port());
  link->SetRetryIntervalMs(50);
  link->Start();
  return server.AcceptLink() && WaitUntil([&] { return link->IsConnected(); });
}

using ::LogCapture;

}  // namespace linktest
