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

namespace orvo::test {

// Set in the environment of the test run inside the namespace.
inline constexpr char kPrivateNetworkVariable[] = "ORVO_TEST_PRIVATE_NETWORK";

inline bool InPrivateNetwork() { return std::getenv(kPrivateNetworkVariable) != nullptr; }

struct PrivateNetworkRun {
  bool ran = false;   // the test ran inside a namespace of its own
  int exitCode = -1;  // the run's exit code (0: the test passed)
  std::string why;    // when it did not run: what failed
};

inline PrivateNetworkRun RunTestInPrivateNetwork() {
  PrivateNetworkRun run;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  char self[PATH_MAX] = {0};
  if (info == nullptr || ::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    run.why = "the test binary cannot be found";
    return run;
  }
  // Everything the child needs is made before the fork: between the fork
  // and the exec it makes system calls only.
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(kPrivateNetworkVariable) + "=1");
  std::vector<char*> envp;
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = self;
  std::string filterArg = filter;
  char* argv[] = {program.data(), filterArg.data(), nullptr};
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

  // The child reports a failure before the exec as the step and errno.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.why = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    int step = 0;
    int fd = -1;
    if (::unshare(CLONE_NEWNET) != 0) {
      step = 1;
    } else if ((fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0 || ::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) {
      step = 2;
    } else if ((lo.ifr_flags |= IFF_UP | IFF_MULTICAST, ::ioctl(fd, SIOCSIFFLAGS, &lo)) != 0) {
      step = 3;
    } else if (::ioctl(fd, SIOCADDRT, &route) != 0) {
      step = 4;
    } else {
      ::close(fd);
      ::execve(argv[0], argv, envp.data());
      step = 5;
    }
    const int failure[2] = {step, errno};
    [[maybe_unused]] ssize_t n = ::write(report[1], failure, sizeof failure);
    ::_exit(126);
  }
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    run.why = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  int failure[2] = {0, 0};
  const ssize_t got = ::read(report[0], failure, sizeof failure);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    static const char* const steps[] = {"", "unshare(CLONE_NEWNET)", "reading the loopback's flags",
                                        "bringing the loopback up with multicast", "the multicast route on lo",
                                        "running the test binary"};
    run.why = std::string(steps[failure[0]]) + ": " + std::strerror(failure[1]);
    return run;
  }
  run.ran = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace orvo::test
