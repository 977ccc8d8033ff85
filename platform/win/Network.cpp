/*
 * Walks the getifaddrs list, which has one entry per address, and gathers the IPv4 entries into
 * one Adapter per interface name.
 */
#include "platform/win/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "platform/text/Unicode.h"

namespace orvo::net {

std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> adapters;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return adapters;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {0};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    const std::wstring name = text::Utf8ToWide(it->ifa_name);
    Adapter* target = nullptr;
    for (auto& a : adapters) {
      if (a.name == name) target = &a;
    }
    if (!target) {
      adapters.push_back({name, {}});
      // Taken after push_back, which may move the elements.
      target = &adapters.back();
    }
    target->addresses.push_back(text::Utf8ToWide(text));
  }
  ::freeifaddrs(list);
  return adapters;
}

}  // namespace orvo::net
