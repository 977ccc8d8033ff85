#pragma once
// The network adapters the desktop program's windows see in tests and in
// the render tools instead of this computer's own. The main window stores
// the choice by itself only when there is exactly one adapter with one
// address; otherwise, while no address is stored, it opens the network
// dialog as a modal window, which nothing in a test answers. So no window
// under test may see the adapters of the computer it runs on.
#include <utility>
#include <vector>

#include "core/util/StringUtil.h"
#include "gui/shell/main/NetworkChoice.h"

namespace gui_test {

inline NetworkAdapterInfo Adapter(const wchar_t* description, std::vector<CString> addresses) {
  NetworkAdapterInfo info{};
  SafeWcscpy(info.description, 64, description);
  info.addresses = std::move(addresses);
  return info;
}

// The loopback and one adapter with one address: the main window stores
// that adapter and opens no network dialog.
inline std::vector<NetworkAdapterInfo> OneNetworkAdapter() {
  return {Adapter(L"lo", {L"127.0.0.1"}), Adapter(L"eth0", {L"192.168.1.20"})};
}

// The loopback alone: nothing to choose.
inline std::vector<NetworkAdapterInfo> LoopbackOnly() { return {Adapter(L"lo", {L"127.0.0.1"})}; }

inline void UseNetworkAdapters(std::vector<NetworkAdapterInfo> adapters) {
  SetNetworkAdaptersForTesting([adapters = std::move(adapters)] { return adapters; });
}

}  // namespace gui_test
