#pragma once
// Runs the current test again in a child process that has a network
// namespace of its own: a loopback interface, up, carrying multicast, with
// the multicast route (224.0.0.0/4) on it, and the interfaces the caller
// asks for, each up with one IPv4 address (/24). Those are bridges without
// ports: they have an address but reach nothing, so nothing sent there
// leaves the namespace. Multicast there reaches no other machine and no
// other test. Making the namespace needs root (or CAP_SYS_ADMIN), an added
// interface the kernel's bridge support; where it cannot be made the
// caller decides what to do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/sockios.h>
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

// An interface to add: its name (at most 15 characters) and IPv4 address.
struct PrivateInterface {
  std::string name;
  std::string address;
};

inline PrivateNetworkRun RunTestInPrivateNetwork(const std::vector<PrivateInterface>& interfaces = {}) {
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
  std::vector<const char*> steps{"unshare(CLONE_NEWNET)", "reading the loopback's flags",
                                 "bringing the loopback up with multicast", "the multicast route on lo"};
  // Per added interface, made before the fork: its requests and the names
  // of its four steps.
  struct Added {
    ifreq address{};
    ifreq netmask{};
    std::vector<std::string> steps;
  };
  std::vector<Added> added;
  for (const PrivateInterface& wanted : interfaces) {
    Added a;
    std::strncpy(a.address.ifr_name, wanted.name.c_str(), IFNAMSIZ - 1);
    a.netmask = a.address;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.address.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, wanted.address.c_str(), &in->sin_addr);
    auto* mask = reinterpret_cast<sockaddr_in*>(&a.netmask.ifr_netmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(0xFFFFFF00);
    for (const char* what : {"adding ", "giving an address to ", "giving a netmask to ", "bringing up "})
      a.steps.push_back(what + wanted.name);
    added.push_back(std::move(a));
  }
  for (const Added& a : added) {
    for (const std::string& step : a.steps) steps.push_back(step.c_str());
  }
  return RunCurrentTestInChild(
      kPrivateNetworkVariable, "1",
      [&] {
        if (::unshare(CLONE_NEWNET) != 0) return 1;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) return 2;
        lo.ifr_flags |= IFF_UP | IFF_MULTICAST;
        if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) return 3;
        if (::ioctl(fd, SIOCADDRT, &route) != 0) return 4;
        int step = 4;
        for (Added& a : added) {
          if (::ioctl(fd, SIOCBRADDBR, a.address.ifr_name) != 0) return step + 1;
          if (::ioctl(fd, SIOCSIFADDR, &a.address) != 0) return step + 2;
          if (::ioctl(fd, SIOCSIFNETMASK, &a.netmask) != 0) return step + 3;
          ifreq flags = a.address;
          if (::ioctl(fd, SIOCGIFFLAGS, &flags) != 0) return step + 4;
          flags.ifr_flags |= IFF_UP;
          if (::ioctl(fd, SIOCSIFFLAGS, &flags) != 0) return step + 4;
          step += 4;
        }
        ::close(fd);
        return 0;
      },
      steps);
}

}  // namespace orvo::test
