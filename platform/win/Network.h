#pragma once
// The machine's network adapters and their IPv4 addresses.
#include <string>
#include <vector>

namespace orvo::net {

struct Adapter {
  std::wstring name;                    // interface name, e.g. "eth0"
  std::vector<std::wstring> addresses;  // IPv4 addresses as dotted text, in list order
};

// Adapters with at least one IPv4 address, in the order the system lists
// them; empty when the list cannot be read.
std::vector<Adapter> ListAdapters();

}  // namespace orvo::net
