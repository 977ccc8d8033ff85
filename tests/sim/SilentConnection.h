#pragma once
// A device's connection that writes what it is given (from a thread of its
// own, as the socket takes it) and reads nothing: the service's answers
// stay unread in its socket until it is reset, as when a device's link
// breaks before it reads them.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>

#include "tests/sim/SimDevice.h"

namespace orvo::sim {

// Closes the socket with a reset (SO_LINGER 0): what waits unread is thrown
// away and the peer sees the connection reset. fd becomes -1.
inline void ResetSocket(int& fd) {
  if (fd < 0) return;
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
  fd = -1;
}

class SilentConnection {
 public:
  explicit SilentConnection(const SimDeviceConfig& config) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = SocketAddress(config.bindIp, 0);
    const sockaddr_in remote = SocketAddress(config.serviceIp, config.servicePort);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SilentConnection() { Reset(); }
  SilentConnection(const SilentConnection&) = delete;
  SilentConnection& operator=(const SilentConnection&) = delete;

  bool Open() const { return fd_ >= 0; }
  // Writes the bytes from a thread of its own, as the socket takes them
  // (one write at a time: an earlier one is waited for first).
  void Write(std::string bytes) {
    if (writer_.joinable()) writer_.join();
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      size_t sent = 0;
      while (!stop_ && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        pollfd writable{fd_, POLLOUT, 0};
        ::poll(&writable, 1, 50);
      }
      written_ = sent;
    });
  }
  // The bytes written by the last Write once it is done.
  size_t Written() const { return written_; }
  // The bytes waiting unread (the service's answers).
  int Waiting() const {
    int bytes = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
  }
  // Ends the connection with a reset (SO_LINGER 0), what waits unread.
  void Reset() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    ResetSocket(fd_);
  }

 private:
  int fd_ = -1;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
};

}  // namespace orvo::sim
