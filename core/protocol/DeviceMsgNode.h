#pragma once
// The record in which one device frame is received or built: who sent it,
// the frame header and its body, and how many bytes of the frame area are
// used. Zero-filled before use. Received frames and datagrams travel through
// the background program's queue in this record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/protocol/FrameHeader.h"

constexpr int kPeerIpSize = 16;  // dotted IPv4 text with its terminator

struct DeviceMsgNode {
  wchar_t peerIP[kPeerIpSize] = {};     // dotted IPv4 address of the sender (received frames)
  int32_t port = 0;                     // sender's port
  int32_t socket = 0;                   // TCP socket the frame arrived on (0 for datagrams)
  // The background program's own marks of a received frame: the serial of
  // the connection it came on (0 for datagrams and for frames built here)
  // and when it was received, in the order of the service's receipts and
  // answers (service/net/ReceiptTicks.h; 0 when not received).
  uint64_t connection = 0;
  uint64_t received = 0;
  // Where the frame began in the bytes its connection brought, and the
  // receipt tick of the last moment before its bytes came when the
  // connection had nothing unread or uncut (received frames of the
  // service's TCP connections; 0 otherwise, and 0 when none is known).
  uint64_t offset = 0;
  uint64_t drained = 0;
  // A trusted device's frame that came live: alone, while nothing of its
  // connection waited (no frame of it handed on and not done, none held, no
  // bytes unread or uncut, nothing to go out), after a quiet spell without
  // a frame cut from it or an answer sent to it. A device sending a backlog,
  // or waiting for each answer, never sends one; a device that made an
  // event just now does (a Time behind its receipt tells more about its
  // clock than another event's, which may be a backlog's).
  bool live = false;
  int32_t frameLength = 0;              // bytes used in frame
  uint8_t frame[kMaxFrameSize] = {};    // FrameHeader, then the body
};

// The bytes of one received frame (header and body), shared by those that
// keep it a while, so that each need not hold a copy of its own.
using SharedFrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

// What one told of a received frame keeps of it: its bytes, shared when
// asked for (null: not kept, or not asked for), and the memory it keeps
// for the frame beside them.
struct FrameKept {
  SharedFrameBytes bytes;
  size_t charge = 0;
};
