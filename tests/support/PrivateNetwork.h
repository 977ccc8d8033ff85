#pragma once
// Runs the current test again in a child process that has a network
// namespace of its own: only a loopback interface, up, carrying multicast,
// with the multicast route (224.0.0.0/4) on it. Multicast there reaches no
// other machine and no other test. Making the namespace needs root (or
// CAP_SYS_ADMIN); where it cannot be made the caller decides what to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ChildTestRun.h"

namespace orvo::test {

// Set in the environment of the test run inside the namespace.
inline constexpr char kPrivateNetworkVariable[] = "ORVO_TEST_PRIVATE_NETWORK";

inline bool InPrivateNetwork() { return std::getenv(kPrivateNetworkVariable) != nullptr; }

using PrivateNetworkRun = ChildTestRun;

inline PrivateNetworkRun RunTestInPrivateNetwork() {
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  rtentry route{};
  auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
  destination->sin_family = AF_INET;
  destination->sin_addr.s_addr = htonl(0xE0000000);  // 224.0.0.0
  auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = htonl(0xF0000000);  // /4
  route.rt_flags = RTF_UP;
  char device[] = "lo";
  route.rt_dev = device;
  return RunCurrentTestInChild(
      kPrivateNetworkVariable, "1",
      [&] {
        if (::unshare(CLONE_NEWNET) != 0) return 1;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) return 2;
        lo.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) return 3;
        if (::ioctl(fd, SIOCADDRT, &route) != 0) return 4;
        ::close(fd);
        return 0;
      },
      {"unshare(CLONE_NEWNET)", "reading the loopback's flags", "bringing the loopback up with multicast",
       "the multicast route on lo"});
}

}  // namespace orvo::test
