#pragma once
// The descriptors of a simulator thread's epoll loop: the epoll set, and an
// event descriptor in it (tagged kWakeTag) that wakes the loop when it is
// to stop.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orvo::sim {

struct SimEpoll {
  static constexpr uint32_t kWakeTag = UINT32_MAX;
  int epoll = -1;
  int wake = -1;

  void Open() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = kWakeTag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event);
  }
  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
  void Close() {
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
    epoll = wake = -1;
  }
};

// What an epoll event tells of a non-blocking connect under way: not yet
// done, made, or failed (*error holds the socket's error, 0 when the
// event alone said so).
enum class SimConnect { kPending, kMade, kFailed };
inline SimConnect ConnectOutcome(int fd, uint32_t events, int* error) {
  *error = 0;
  socklen_t length = sizeof *error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &length);
  if (*error != 0 || ((events & (EPOLLERR | EPOLLHUP)) != 0 && (events & EPOLLOUT) == 0)) return SimConnect::kFailed;
  return (events & EPOLLOUT) != 0 ? SimConnect::kMade : SimConnect::kPending;
}

}  // namespace orvo::sim
