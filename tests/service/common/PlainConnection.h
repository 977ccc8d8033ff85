#pragma once
// Plain connections to the service, as a host that sends nothing makes
// them: for the tests and benchmarks of who the service takes and closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace orvo::test
