#pragma once
// The descriptors of a simulator thread's epoll loop: the epoll set, and an
// event descriptor in it (tagged kWakeTag) that wakes the loop when it is
// to stop.
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

}  // namespace orvo::sim
