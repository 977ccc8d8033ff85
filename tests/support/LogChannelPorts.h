#pragma once
// The ports of a program's log channel as a test sees them from outside:
// the local ports of its UDP sockets connected to 127.0.0.1:<target port>
// (both sockets of the channel connect to the target), read from /proc.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/Logger.h"

namespace orvo::test {

// Sorted; empty once the process is gone.
inline std::vector<int> LogChannelPorts(pid_t pid, int targetPort) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> sockets;  // "socket:[inode]" targets of its descriptors, as inodes
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", targetPort);  // 127.0.0.1 as the kernel writes it
  std::vector<int> ports;
  std::ifstream table(proc + "/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (rem != remote || sockets.count(inode) == 0) continue;
    ports.push_back(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
  }
  std::sort(ports.begin(), ports.end());
  return ports;
}

// The port of the two that the lines must come from: the first the program
// opened. Each socket takes the first free port of kLogFirstPort..
// kLogLastPort, or else one the system chooses, above that range: so the
// first is the lower one, when at least one is in the range. 0 when both
// are the system's choice (their numbers then tell nothing of the order).
inline int FirstLogChannelPort(const std::vector<int>& ports) {
  if (ports.size() != 2 || ports[0] > kLogLastPort) return 0;
  return ports[0];
}

// Checks that the lines the viewer receives from the running program (until
// none came for the viewer's wait, a bounded number) all go out from the
// first of its two log ports (viewer: a tests/support/LogListener.h
// Listener the program's channel targets).
template <typename Viewer>
void ExpectLinesFromTheFirstLogPort(Viewer& viewer, pid_t pid) {
  const std::vector<int> ports = LogChannelPorts(pid, viewer.port());
  ASSERT_EQ(ports.size(), 2u) << "the lines' socket and the start-up's";
  std::set<int> sources;
  int source = 0;
  for (int n = 0; n < 100 && !viewer.Receive(&source).empty(); ++n) sources.insert(source);
  ASSERT_FALSE(sources.empty()) << "no log line came";
  EXPECT_EQ(sources.size(), 1u) << "every line from one port";
  EXPECT_TRUE(*sources.begin() == ports[0] || *sources.begin() == ports[1]) << *sources.begin();
  if (const int first = FirstLogChannelPort(ports)) {
    EXPECT_EQ(*sources.begin(), first) << "ports " << ports[0] << " and " << ports[1];
  }
}

}  // namespace orvo::test
