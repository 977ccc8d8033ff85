#pragma once
// A node of a controller's work queue: heap-allocated and zero-filled, with
// a heap copy of the caller's data bytes (or none). The high 16 bits of the
// message code are its class.
#include <cstdint>

struct CtrlMsg {
  uint32_t message;
  uint32_t param1;
  uint32_t param2;
  uint8_t* data;
  CtrlMsg* next;
};

constexpr uint32_t kCtrlMsgClassMask = 0xFFFF0000u;
constexpr uint32_t kCtrlMsgTimer = 0x10000;
constexpr uint32_t kCtrlMsgSocket = 0x20000;
constexpr uint32_t kCtrlMsgSocketAlt = 0x30000;
constexpr uint32_t kCtrlMsgControl = 0x40000;
