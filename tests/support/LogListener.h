#pragma once
// A loopback UDP listener standing in for the log viewer: it binds a free
// port (hand it to a CLogDelegate) and receives the log datagrams, waiting
// at most 2 s for each (an empty answer when none came).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // With sourcePort: the port the datagram came from.
  std::string Receive(int* sourcePort = nullptr) {
    std::string buf(70000, '\0');
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (sourcePort) *sourcePort = n > 0 ? ntohs(from.sin_port) : 0;
    return buf;
  }

 private:
  int fd_;
  int port_;
};
