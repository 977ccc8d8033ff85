#pragma once
// The bytes the desktop program sends the background program for one link
// message: the device frame header and the message record.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/ipc/IPCMsg.h"
#include "core/protocol/FrameHeader.h"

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

}  // namespace orvo::test
