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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/log/Logger.h"

namespace orvo::test {

// In the order the program opened them (by descriptor number: both are
// opened at its start, none closed between); empty once the process is
// gone.
inline std::vector<int> LogChannelPorts(pid_t pid, int targetPort) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::map<int, std::string> sockets;  // descriptor -> socket inode
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || target.rfind("socket:[", 0) != 0) continue;
    sockets[std::stoi(entry.path().filename().string())] = target.substr(8, target.size() - 9);
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", targetPort);  // 127.0.0.1 as the kernel writes it
  std::map<std::string, int> portOf;  // socket inode -> local port
  std::ifstream table(proc + "/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (rem != remote) continue;
    portOf[inode] = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
  }
  std::vector<int> ports;
  for (const auto& [descriptor, inode] : sockets) {
    if (const auto found = portOf.find(inode); found != portOf.end()) ports.push_back(found->second);
  }
  return ports;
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
  EXPECT_EQ(*sources.begin(), ports[0]) << "ports " << ports[0] << " (first) and " << ports[1];
}

}  // namespace orvo::test
