#pragma once
// The message record of the local link between the desktop program and the
// background program, its message ids, and the payload records both sides
// lay out byte by byte. All integers are little-endian; texts inside records
// are UTF-16LE, zero-terminated within their field and zero-filled after.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/Unicode.h"

static_assert(std::endian::native == std::endian::little, "link records are laid out little-endian");

constexpr int kIPCMsgHeaderSize = 20;
constexpr int kIPCMaxDataSize = 4096;
constexpr int kIPCMaxMsgSize = kIPCMsgHeaderSize + kIPCMaxDataSize;  // 4116

// The background program's port on the loopback address.
constexpr int kIPCServicePort = 8501;

// One link message: a 20-byte header and up to 4096 data bytes. nLen is the
// whole record's length (20 + data length).
struct IPCMsg {
  uint32_t nLen;
  uint32_t id;
  uint32_t reserved;  // 0
  uint32_t param1;
  uint32_t param2;
  uint8_t data[kIPCMaxDataSize];
};
static_assert(sizeof(IPCMsg) == kIPCMaxMsgSize);
static_assert(offsetof(IPCMsg, data) == kIPCMsgHeaderSize);

// Desktop program to background program.
constexpr uint32_t MSG_C2S_REQUEST_DEVICE_REPORT = 0x110001;
constexpr uint32_t MSG_C2S_REQUEST_KEY_SEND = 0x110002;
constexpr uint32_t MSG_C2S_REQUEST_ONLINE_DEVICES = 0x110003;
constexpr uint32_t MSG_C2S_DELETE_DEVICE = 0x110005;
constexpr uint32_t MSG_C2S_SEARCH_DEVICES = 0x110006;
constexpr uint32_t MSG_C2S_REQUEST_PERSONEL_DATA = 0x110007;
constexpr uint32_t MSG_C2S_REQUEST_FINGER_PRINT = 0x110008;
constexpr uint32_t MSG_C2S_SYNC_PERSONEL_DATA = 0x110009;
constexpr uint32_t MSG_C2S_SYNC_FINGER_PRINT = 0x11000A;
constexpr uint32_t MSG_C2S_QUERY_FILE_DOWNLOAD = 0x11000B;
constexpr uint32_t MSG_C2S_QUERY_FILE_UPLOAD = 0x11000C;
constexpr uint32_t MSG_C2P_NOTIFY_ATTENDANCESRV = 0x11000D;
constexpr uint32_t MSG_C2P_SYNC_TIMEZONE = 0x11000E;
constexpr uint32_t MSG_C2S_REQUEST_REMOTE_CONTROL = 0x11000F;
constexpr uint32_t MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR = 0x110010;
constexpr uint32_t MSG_C2S_REQUEST_ALWAYS_OPEN = 0x110011;
constexpr uint32_t MSG_C2S_REQUEST_LOCK_DOWN = 0x110012;
constexpr uint32_t MSG_C2S_REQUEST_RESET = 0x110013;

// Background program to desktop program.
constexpr uint32_t MSG_S2C_ALARM_RECEIVED = 0x100001;
constexpr uint32_t MSG_S2C_TEXT_MESSAGE_RECEIVED = 0x100002;
constexpr uint32_t MSG_S2C_UNMATCH_DEVICES_NOTIFY = 0x100003;
constexpr uint32_t MSG_S2C_DEVICE_ACK = 0x100004;
constexpr uint32_t MSG_S2C_FILE_DOWNLOAD_NOTIFY = 0x100005;
constexpr uint32_t MSG_S2C_FILE_UPLOAD_NOTIFY = 0x100006;
constexpr uint32_t MSG_S2C_REQUEST_REMOTE_CONTROL_ACK = 0x100007;
constexpr uint32_t MSG_S2C_EMERGENCY_OPEN_NOTIFY = 0x100008;
constexpr uint32_t MSG_S2C_INPUT_STATUS_NOTIFY = 0x100009;

// Device message ids whose acknowledgement the desktop program passes on
// (personnel and fingerprint data requests and hand-overs).
constexpr int32_t kAckedDevicePersonelData = 119;
constexpr int32_t kAckedDeviceFingerPrint = 121;

// Payload of MSG_C2P_NOTIFY_ATTENDANCESRV.
struct AttendanceSrvNotify {
  int32_t Enable;  // non-zero: the device gets the service's address; 0: an empty one
  char16_t DeviceMac[20];
};
static_assert(sizeof(AttendanceSrvNotify) == 44);

// Payload of MSG_S2C_DEVICE_ACK.
struct DeviceAck {
  int32_t id;  // the acknowledged device message or link message id
  int32_t state;
};
static_assert(sizeof(DeviceAck) == 8);

// One door of a door command. Both flags 0 means every relay of the device.
struct RemoteControlDoor {
  int32_t DeviceID;           // ID of the device's Devices row
  int32_t RelayFlag;          // bits 0-3: relays A-D
  int32_t SecurityRelayFlag;  // bits 0-1: security relays A and B
};
static_assert(sizeof(RemoteControlDoor) == 12);

// As many doors as one message can carry.
constexpr int kMaxRemoteControlDoors = (kIPCMaxDataSize - 132) / static_cast<int>(sizeof(RemoteControlDoor));

// Payload of MSG_C2S_REQUEST_REMOTE_CONTROL and
// MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR. Only the first 132 + 12 x Count
// bytes travel.
struct RemoteControlRequest {
  uint32_t Count;
  char16_t EventName[64];
  RemoteControlDoor Door[kMaxRemoteControlDoors];
};
static_assert(offsetof(RemoteControlRequest, EventName) == 4);
static_assert(offsetof(RemoteControlRequest, Door) == 132);
static_assert(sizeof(RemoteControlRequest) <= kIPCMaxDataSize);

// The bytes of a door command with Count doors.
constexpr size_t RemoteControlRequestSize(uint32_t count) {
  return offsetof(RemoteControlRequest, Door) + sizeof(RemoteControlDoor) * static_cast<size_t>(count);
}

// Payload of MSG_S2C_REQUEST_REMOTE_CONTROL_ACK: 1 for each relay the device
// reported done, 0 otherwise.
struct RemoteControlAck {
  int32_t DeviceID;
  int32_t RelayResult[4];          // relays A-D
  int32_t SecurityRelayResult[2];  // security relays A and B
  char16_t EventName[64];          // of the request
};
static_assert(sizeof(RemoteControlAck) == 156);
static_assert(offsetof(RemoteControlAck, EventName) == 28);

// A connected device that has reported its status and is not registered.
// Up to ten travel in one MSG_S2C_UNMATCH_DEVICES_NOTIFY (count in param2).
struct OnlineDeviceInfo {
  int32_t Port;             // TCP port of the device's connection
  char16_t ReportTime[24];  // "YYYY-MM-DD hh:mm:ss" of the status report
  char16_t IP[16];          // peer address of the connection
  char16_t SM[16];
  char16_t GW[16];
  char16_t DNS1[16];
  char16_t DNS2[16];
  char16_t MAC[20];  // device key: MAC upper-cased without ':'
  char16_t SWVer[64];
};
static_assert(sizeof(OnlineDeviceInfo) == 380);
static_assert(offsetof(OnlineDeviceInfo, ReportTime) == 4);
static_assert(offsetof(OnlineDeviceInfo, IP) == 52);
static_assert(offsetof(OnlineDeviceInfo, SM) == 84);
static_assert(offsetof(OnlineDeviceInfo, GW) == 116);
static_assert(offsetof(OnlineDeviceInfo, DNS1) == 148);
static_assert(offsetof(OnlineDeviceInfo, DNS2) == 180);
static_assert(offsetof(OnlineDeviceInfo, MAC) == 212);
static_assert(offsetof(OnlineDeviceInfo, SWVer) == 252);

constexpr int kMaxOnlineDevicesPerMsg = 10;

// A TFTP transfer as the background program reports it
// (MSG_S2C_FILE_DOWNLOAD_NOTIFY, MSG_S2C_FILE_UPLOAD_NOTIFY).
struct TftpTransferInfo {
  int32_t TransferID;
  int32_t Active;  // 1 while running, 0 in the notice sent at its end
  char16_t PeerIP[32];
  char16_t FileName[127];
  uint16_t Reserved;  // 0
};
static_assert(sizeof(TftpTransferInfo) == 328);
static_assert(offsetof(TftpTransferInfo, PeerIP) == 8);
static_assert(offsetof(TftpTransferInfo, FileName) == 72);

// Copies a text into a fixed UTF-16 field of a record, terminated and
// zero-filled. A text that does not fit with its terminator leaves the field
// all zero (never cut). Returns whether the text was stored.
template <size_t N>
bool SetRecordText(char16_t (&field)[N], std::wstring_view text) {
  const std::u16string utf16 = orvo::text::WideToUtf16(text);
  for (char16_t& c : field) c = 0;
  if (utf16.size() >= N) return false;
  for (size_t i = 0; i < utf16.size(); ++i) field[i] = utf16[i];
  return true;
}

// The text of a fixed UTF-16 field (up to its first zero or its end).
template <size_t N>
std::wstring GetRecordText(const char16_t (&field)[N]) {
  return orvo::text::Utf16LeBytesToWide(field, N);
}
