#pragma once
// The 10-byte header in front of every device frame, and of every message
// the desktop program sends to the background program over the local link.
//
// Wire layout (bytes in the order they travel):
//   0   1  0xBC
//   1   1  0xDE
//   2   2  CRC-16/XMODEM over bytes 4 .. end of body, big-endian
//   4   2  message word, little-endian: bits 0-10 message id,
//          bits 11-13 EncryptMode, bits 14-15 zero
//   6   2  header length, big-endian (always 10)
//   8   2  body length, big-endian
//  10   .. body
#include <cstddef>
#include <cstdint>

struct DeviceMsgNode;

constexpr int kFrameHeaderSize = 10;
constexpr int kMaxFrameSize = 4160;  // header included
constexpr uint8_t kFrameMagic0 = 0xBC;
constexpr uint8_t kFrameMagic1 = 0xDE;
constexpr int kFrameMessageIdMask = 0x7FF;
// The EncryptMode every frame built by the background program carries.
constexpr int kFrameBuiltEncryptMode = 2;

// The header's fields as numbers (byte order is WriteFrameHeader's and
// ReadFrameHeader's business).
struct FrameHeader {
  uint16_t crc = 0;
  uint16_t messageWord = 0;
  uint16_t headerLength = kFrameHeaderSize;
  uint16_t bodyLength = 0;

  int MessageId() const { return messageWord & kFrameMessageIdMask; }
  int EncryptMode() const { return (messageWord & 0x3800) >> 11; }
};

// The message word for an id (cut to 11 bits) and an EncryptMode (3 bits).
uint16_t MakeMessageWord(int messageId, int encryptMode);

// Writes the 10 header bytes (magic, then the fields) at out. The local-link
// client writes its header with this: WriteFrameHeader(buf, {.bodyLength = n}).
void WriteFrameHeader(uint8_t* out, const FrameHeader& header);
// Reads the fields of the 10 header bytes at frame (the magic is not checked).
FrameHeader ReadFrameHeader(const uint8_t* frame);

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t Crc16Update(uint16_t crc, uint8_t byte);
// The CRC of length bytes; 0 for a null pointer or a length of 0 or less.
uint16_t Crc16(const uint8_t* data, int length);

// Writes the header of a frame whose body (bodyLength bytes) already stands
// at offset 10 of the node's frame: message id with EncryptMode 2, header
// length 10, the body length and the CRC. The caller sets the node's frame
// length to bodyLength + 10 afterwards. 0 done; -1 for a null node or a body
// that does not fit in the frame.
int BuildFrameHeader(DeviceMsgNode* node, int messageId, int bodyLength);

// Cuts the first whole frame out of the bytes received on one connection.
// 0: the frame was copied into node (frameLength set) and *position is the
// offset just past it. -1: no frame; *position is where the bytes worth
// keeping begin (a header start, or a final 0xBC that may begin one), or -1
// when none are. A header whose header length is not 10 or whose frame
// length exceeds 4160 is taken as false and the scan resumes two bytes
// further. A CRC mismatch is logged with the message id; the frame is still
// handed on (the local link's header, checksum 0 and message word 0, is
// not checked).
int ParseFrame(const uint8_t* buffer, int length, int* position, DeviceMsgNode* node);

// True when the CRC field of a whole frame matches its bytes.
bool FrameCrcMatches(const uint8_t* frame, int frameLength);
