#pragma once
// An event as the service knows it again when its device sends it once
// more: its own Seq and Time and a digest of the rest of it. A resend is the
// same event field for field, and the protocol carries nothing else to tell
// it by.
#include <cstdint>

#include "service/protocol/DeviceMsgRecords.h"

namespace svc {

struct EventMark {
  int32_t seq = 0;
  int32_t time = 0;
  uint32_t digest = 0;
  friend bool operator==(const EventMark&, const EventMark&) = default;
};

// The 32-bit digest (FNV-1a) of what an event holds beside its Seq and
// Time: Type, Response, AccessMode, PerID, Initiator, Relay, SecurityRelay
// and PicName. Stored in table EventMarks: it must never change between
// releases.
uint32_t EventDigest(const ActivityInfo& activity);
EventMark MarkOf(const ActivityInfo& activity);

}  // namespace svc
