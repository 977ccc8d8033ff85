/*
 * Decides by binding a socket name whether this is the first copy, and carries a raise request
 * from later copies to the holder. Acquire either binds the name and starts the Listen thread, or
 * connects to the holder, sends the request and waits for a reply. The thread shares the two
 * descriptors and the callback with its owner; they are set before it starts and cleared only
 * after Release has joined it.
 */
#include "platform/win/SingleInstance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace orvo::process {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kOk[] = "ok\n";
// How long the holder waits for a connected copy to say what it wants.
constexpr int kRequestTimeoutMs = 1000;

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// The abstract-namespace address: a leading zero byte, then the name
// (without a terminator).
Address AbstractAddress(const std::string& socketName) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  // One byte of sun_path goes to the leading zero; a name too long for the rest is cut.
  const size_t n = std::min(socketName.size(), sizeof(a.addr.sun_path) - 1);
  std::memcpy(a.addr.sun_path + 1, socketName.data(), n);
  // Abstract names are compared over their full length, so only the bytes in use count: an 8-byte
  // name gives the offset of sun_path plus 9.
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

// Reads what arrives within the time (at most size - 1 bytes, terminated).
ssize_t ReadWithin(int fd, char* buf, size_t size, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A timeout or a poll error leaves buf unwritten; Listen looks at it only after a result above
  // 0.
  if (ready <= 0) return -1;
  const ssize_t n = ::recv(fd, buf, size - 1, 0);
  buf[n > 0 ? n : 0] = '\0';
  return n;
}

}  // namespace

CInstanceLock::~CInstanceLock() { Release(); }

std::string CInstanceLock::SocketName(const std::string& name) { return name + "." + std::to_string(::geteuid()); }

InstanceState CInstanceLock::Acquire(const std::string& name, std::function<void()> onRaise, int answerTimeoutMs) {
  // A second call while held keeps the first callback and drops the new one.
  if (IsHeld()) return InstanceState::kOnly;
  const Address address = AbstractAddress(SocketName(name));
  const auto* sa = reinterpret_cast<const sockaddr*>(&address.addr);
  // A holder that is just ending refuses the connection and frees the
  // name a moment later: try the name again a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return InstanceState::kError;
    if (::bind(fd, sa, address.length) == 0) {
      const int wake = ::eventfd(0, EFD_CLOEXEC);
      if (::listen(fd, 8) != 0 || wake < 0) {
        ::close(fd);
        if (wake >= 0) ::close(wake);
        return InstanceState::kError;
      }
      listenFd_ = fd;
      wakeFd_ = wake;
      onRaise_ = std::move(onRaise);
      listener_ = std::thread(&CInstanceLock::Listen, this);
      return InstanceState::kOnly;
    }
    // Saved at once, because close may change errno.
    const int bindError = errno;
    ::close(fd);
    if (bindError != EADDRINUSE) return InstanceState::kError;

    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0) return InstanceState::kError;
    if (::connect(peer, sa, address.length) != 0) {
      const int connectError = errno;
      ::close(peer);
      // Five refusals, each followed by a 20 ms pause, take about 100 ms before the result is
      // kError.
      if (connectError == ECONNREFUSED) {
        ::usleep(20000);
        continue;
      }
      return InstanceState::kError;
    }
    if (!PeerIsSameUser(peer)) {
      ::close(peer);
      return InstanceState::kError;
    }
    ::send(peer, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
    char answer[8];
    // The reply's content is not examined; this only waits up to answerTimeoutMs for it.
    ReadWithin(peer, answer, sizeof answer, answerTimeoutMs);
    ::close(peer);
    // Answered or not, another copy holds the name.
    return InstanceState::kOther;
  }
  return InstanceState::kError;
}

void CInstanceLock::Listen() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the socket, so a release wins over a connection that is waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    char request[16];
    // The user check comes first, so nothing is read from another user's process. A silent client
    // holds up the thread for at most kRequestTimeoutMs.
    const bool raise = PeerIsSameUser(client) && ReadWithin(client, request, sizeof request, kRequestTimeoutMs) > 0 &&
                       std::strncmp(request, kRaise, sizeof kRaise - 1) == 0;
    if (raise) ::send(client, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
    ::close(client);
    // Runs after the reply, so a slow callback does not delay the later copy. It must not call
    // Release, which would join the very thread it runs on.
    if (raise && onRaise_) onRaise_();
  }
}

void CInstanceLock::Release() {
  if (listenFd_ < 0) return;
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The listener then ends when the socket is shut down below.
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  // Joined before the descriptors are closed, so the listener cannot poll a number that has since
  // been reused.
  if (listener_.joinable()) listener_.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = -1;
  wakeFd_ = -1;
  onRaise_ = nullptr;
}

}  // namespace orvo::process
