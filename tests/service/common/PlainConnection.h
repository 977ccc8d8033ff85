#pragma once
// Plain connections to the service, as a host that sends nothing makes
// them (or only what the test writes): for the tests and benchmarks of who
// the service takes and closes and of what it logs.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimDevice.h"

namespace orvo::test {

// A connection from ip to the service at 127.0.0.1:port (-1 when it cannot
// be made). wait: returns once it is made, which the kernel does also while
// the service leaves it in its backlog; else returns at once.
inline int ConnectFrom(const std::string& ip, int port, bool wait = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const sockaddr_in local = orvo::sim::SocketAddress(ip, 0);
  const sockaddr_in service = orvo::sim::SocketAddress("127.0.0.1", port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof service) != 0 &&
       (wait || errno != EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the service has closed the connection or refused it (what it
// sent is read and dropped), without waiting.
inline bool ClosedByService(int fd) {
  char bytes[512];
  for (;;) {
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    return errno == ECONNRESET || errno == ECONNREFUSED || errno == ETIMEDOUT || errno == EPIPE;
  }
}

// Connections from ip, each sending one of the status reports (frames) as
// it is made, a few at a time: an address holds only a few connections that
// are not its trusted devices'. trusted() tells how many of the reports'
// devices the service has taken so far. The connections (-1 where one could
// not be made), once all are trusted or timeoutMs has passed; nothing is
// read from them. A connection refused (the service not listening yet) is
// made again.
inline std::vector<int> ConnectReporting(const std::string& ip, int port, const std::vector<std::string>& reports,
                                         const std::function<int()>& trusted, int timeoutMs) {
  constexpr int kUntrusted = 6;  // below ConnectionsPerAddress as shipped
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<int> fds;
  int taken = 0;
  for (const std::string& report : reports) {
    while (static_cast<int>(fds.size()) - taken >= kUntrusted && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      taken = trusted();
    }
    int fd = ConnectFrom(ip, port);
    // Refused while the service is not listening yet.
    while (fd < 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      fd = ConnectFrom(ip, port);
    }
    if (fd >= 0 && ::send(fd, report.data(), report.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(report.size())) {
      ::close(fd);
      fds.push_back(-1);
      continue;
    }
    fds.push_back(fd);
  }
  while (taken < static_cast<int>(fds.size()) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    taken = trusted();
  }
  return fds;
}

}  // namespace orvo::test
