/*
 * Converts the 10-byte frame header between wire bytes and numbers, computes the checksum that
 * guards a frame, and cuts whole frames out of a received byte stream. Building goes through
 * BuildFrameHeader, which needs the body in place first because the checksum covers it. Receiving
 * goes through ParseFrame, which finds a header, checks its lengths, copies the frame into the
 * node and then compares checksums. Apart from the constant CRC table no state is kept here, so
 * the caller carries unread bytes from one ParseFrame call to the next.
 */
#include "core/protocol/FrameHeader.h"

#include <cstring>

#include "core/log/Logger.h"
#include "core/protocol/DeviceMsgNode.h"

namespace {

void PutBigEndian16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t GetBigEndian16(const uint8_t* in) {
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

// Offset of the first 0xBC 0xDE pair at or after start whose second byte is
// inside the buffer, or -1.
int FindHeaderStart(const uint8_t* buffer, int length, int start) {
  for (int i = start; i + 1 < length; ++i) {
    if (buffer[i] == kFrameMagic0 && buffer[i + 1] == kFrameMagic1) return i;
  }
  return -1;
}

}  // namespace

uint16_t MakeMessageWord(int messageId, int encryptMode) {
  // Id 0x123 with mode 2 gives 0x123 | 0x1000 = 0x1123, which travels as 0x23 0x11.
  return static_cast<uint16_t>((messageId & kFrameMessageIdMask) | ((encryptMode & 0x7) << 11));
}

void WriteFrameHeader(uint8_t* out, const FrameHeader& header) {
  out[0] = kFrameMagic0;
  out[1] = kFrameMagic1;
  PutBigEndian16(out + 2, header.crc);
  out[4] = static_cast<uint8_t>(header.messageWord & 0xFF);
  out[5] = static_cast<uint8_t>(header.messageWord >> 8);
  PutBigEndian16(out + 6, header.headerLength);
  PutBigEndian16(out + 8, header.bodyLength);
}

FrameHeader ReadFrameHeader(const uint8_t* frame) {
  FrameHeader header;
  header.crc = GetBigEndian16(frame + 2);
  header.messageWord = static_cast<uint16_t>(frame[4] | (frame[5] << 8));
  header.headerLength = GetBigEndian16(frame + 6);
  header.bodyLength = GetBigEndian16(frame + 8);
  return header;
}

uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  crc ^= static_cast<uint16_t>(byte << 8);
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

namespace {

// Crc16Update of every byte value from 0, a byte at a time instead of a bit.
struct Crc16Table {
  uint16_t entries[256];
  constexpr Crc16Table() : entries() {
    for (int byte = 0; byte < 256; ++byte) {
      uint16_t crc = static_cast<uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
      }
      entries[byte] = crc;
    }
  }
};
// Being constexpr, the table is filled at compile time, so it is ready even for code that runs
// during static initialization.
constexpr Crc16Table kCrc16Table;

}  // namespace

uint16_t Crc16(const uint8_t* data, int length) {
  uint16_t crc = 0;
  if (data == nullptr) return 0;
  for (int i = 0; i < length; ++i) {
    // Same result as eight bit steps of Crc16Update: the top CRC byte XORed with the data byte
    // picks the entry. From 0, a byte 0x01 gives entries[1] = 0x1021.
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table.entries[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

int BuildFrameHeader(DeviceMsgNode* node, int messageId, int bodyLength) {
  // The upper bound also keeps bodyLength within 16 bits for the cast below.
  if (node == nullptr || bodyLength < 0 || bodyLength > kMaxFrameSize - kFrameHeaderSize) return -1;
  FrameHeader header;
  header.messageWord = MakeMessageWord(messageId, kFrameBuiltEncryptMode);
  header.headerLength = kFrameHeaderSize;
  header.bodyLength = static_cast<uint16_t>(bodyLength);
  WriteFrameHeader(node->frame, header);
  // Bytes 4 to 9 of the header plus the body, hence + 6; they must be written before this runs.
  // The CRC field lies outside the range and is filled in last.
  header.crc = Crc16(node->frame + 4, bodyLength + 6);
  PutBigEndian16(node->frame + 2, header.crc);
  return 0;
}

bool FrameCrcMatches(const uint8_t* frame, int frameLength) {
  if (frame == nullptr || frameLength < kFrameHeaderSize) return false;
  return Crc16(frame + 4, frameLength - 4) == GetBigEndian16(frame + 2);
}

int ParseFrame(const uint8_t* buffer, int length, int* position, DeviceMsgNode* node) {
  if (buffer == nullptr || position == nullptr || node == nullptr) return -1;
  int scanStart = 0;
  for (;;) {
    const int start = FindHeaderStart(buffer, length, scanStart);
    if (start < 0) {
      *position = (length > 0 && buffer[length - 1] == kFrameMagic0) ? length - 1 : -1;
      return -1;
    }
    *position = start;
    const int remaining = length - start;
    if (remaining < kFrameHeaderSize) return -1;

    const FrameHeader header = ReadFrameHeader(buffer + start);
    // Summed as int, so two large 16-bit lengths cannot wrap and slip under the limit below.
    const int frameLength = header.headerLength + header.bodyLength;
    // A header length other than 10 would put the body elsewhere than the
    // handlers read it (or make the frame shorter than its own header): such
    // a header is false, like one that announces more than a frame can hold.
    if (header.headerLength != kFrameHeaderSize || frameLength > kMaxFrameSize) {
      // The second magic byte, 0xDE, cannot start another header, so skipping both loses nothing.
      scanStart = start + 2;
      continue;
    }
    // The rest of the frame has yet to arrive; *position stays at its header and node is
    // untouched.
    if (frameLength > remaining) return -1;

    std::memcpy(node->frame, buffer + start, static_cast<size_t>(frameLength));
    node->frameLength = frameLength;
    *position = start + frameLength;
    const bool linkHeader = header.crc == 0 && header.messageWord == 0;
    if (!linkHeader && !FrameCrcMatches(node->frame, frameLength)) {
      GetLogger()->Warn(L"%s:CRC mismatch, MsgID:0x%X.", LOG_FUNC, header.MessageId());
    }
    return 0;
  }
}
