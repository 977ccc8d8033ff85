#pragma once
// The bytes the desktop program sends the background program for one link
// message: the device frame header and the message record.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "core/protocol/FrameHeader.h"
#include "platform/text/Unicode.h"

namespace orvo::test {

inline std::string LinkFrame(uint32_t id, const void* data = nullptr, size_t length = 0) {
  std::string frame(kFrameHeaderSize + kIPCMsgHeaderSize + length, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  IPCMsg head{};
  head.nLen = static_cast<uint32_t>(kIPCMsgHeaderSize + length);
  head.id = id;
  std::memcpy(bytes + kFrameHeaderSize, &head, kIPCMsgHeaderSize);
  if (length > 0) std::memcpy(bytes + kFrameHeaderSize + kIPCMsgHeaderSize, data, length);
  WriteFrameHeader(bytes, FrameHeader{.bodyLength = static_cast<uint16_t>(head.nLen)});
  return frame;
}

// The MACs of the devices found and not registered that the background
// program lists on the connected link socket fd when asked (what came until
// it was quiet for quietMs, at most timeoutMs in all).
inline std::vector<std::string> ListedUnmatchedMacs(int fd, int quietMs = 300, int timeoutMs = 5000) {
  const std::string ask = LinkFrame(MSG_C2S_REQUEST_ONLINE_DEVICES);
  std::vector<std::string> macs;
  if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return macs;
  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, quietMs) != 1) break;
    char chunk[8192];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  // The messages one after another, each as long as its nLen says.
  size_t at = 0;
  while (at + kIPCMsgHeaderSize <= bytes.size()) {
    IPCMsg head{};
    std::memcpy(&head, bytes.data() + at, kIPCMsgHeaderSize);
    if (head.nLen < static_cast<uint32_t>(kIPCMsgHeaderSize) || at + head.nLen > bytes.size()) break;
    if (head.id == MSG_S2C_UNMATCH_DEVICES_NOTIFY) {
      for (uint32_t i = 0; i < head.param2; ++i) {
        const size_t offset = at + kIPCMsgHeaderSize + i * sizeof(OnlineDeviceInfo);
        if (offset + sizeof(OnlineDeviceInfo) > at + head.nLen) break;
        OnlineDeviceInfo device{};
        std::memcpy(&device, bytes.data() + offset, sizeof device);
        macs.push_back(orvo::text::WideToUtf8(GetRecordText(device.MAC)));
      }
    }
    at += head.nLen;
  }
  return macs;
}

}  // namespace orvo::test
