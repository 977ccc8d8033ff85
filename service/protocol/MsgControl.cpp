/*
 * Puts the frame format around the message bodies that CMsgHandle builds and parses. An outgoing
 * message is built straight into a node's frame behind the space for the header, and the header
 * follows once the body length is known. An incoming frame has its stated body length checked
 * before the parser gets the bytes behind the header. The encrypting send operations also consult
 * a table of marked MAC texts, shared by all threads under a reader-writer lock, so a mark must be
 * set before the message it should affect is built. Build and parse operations return 0, or -1 on
 * failure.
 */
#include "service/protocol/MsgControl.h"

#include <mutex>

#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgHandle.h"

namespace {

// One limit for both directions: a builder may fill at most this much, and a received body length
// above it is refused.
constexpr int kBodyCapacity = kMaxFrameSize - kFrameHeaderSize;

// Clears the node, builds the body with build(body, capacity, &length) and
// puts the frame header in front of it.
template <typename Build>
int SendFrame(DeviceMsgNode* node, int messageId, Build build) {
  *node = DeviceMsgNode{};
  // Set by the builder through the pointer; it counts body bytes only, without the header.
  int length = 0;
  // The body goes directly to its final place, so nothing is moved afterwards. After a failure the
  // node may hold part of a body but has no header, so it must not be sent.
  if (build(node->frame + kFrameHeaderSize, kBodyCapacity, &length) != 0) return -1;
  // Has to come after the build, since the header is made from the final length, which encryption
  // can make larger than the text.
  if (BuildFrameHeader(node, messageId, length) != 0) return -1;
  // The node's length covers the whole frame: a body of 32 bytes gives 32 + kFrameHeaderSize.
  node->frameLength = length + kFrameHeaderSize;
  return 0;
}

// The frame's body, or null for a missing frame or a body length that does
// not fit in a frame.
const uint8_t* FrameBody(const uint8_t* frame, int bodyLength) {
  // A length of 0 and one of exactly kBodyCapacity pass; one byte more does not. The real buffer
  // size is not known here, so the caller must make sure that the frame holds the header and
  // bodyLength bytes.
  if (frame == nullptr || bodyLength < 0 || bodyLength > kBodyCapacity) return nullptr;
  return frame + kFrameHeaderSize;
}

}  // namespace

// Send operations that may encrypt: the level is raised to 3 for a marked
// device. More arguments go to the builder after the level.
#define ORVO_SEND_ENCRYPTED(Name, Id, info, ...)                                                     \
  if (node == nullptr || (info) == nullptr) return -1;                                               \
  const int effectiveLevel = GetEncryptHeader(mac) != 0 ? 3 : level;                                \
  return SendFrame(node, Id, [&](uint8_t* body, int capacity, int* length) {                         \
    return CMsgHandle::GetInstance()->Name(body, capacity, info, length, mac,                        \
                                           effectiveLevel __VA_OPT__(, ) __VA_ARGS__);               \
  })

// For messages without a MAC argument: no mark can be looked up, so the builder gets the caller's
// level unchanged. Like the other macros it relies on the parameter names of the enclosing method
// (here node and level) and returns from it.
#define ORVO_SEND_PLAIN(Name, Id, info)                                                              \
  if (node == nullptr || (info) == nullptr) return -1;                                               \
  return SendFrame(node, Id, [&](uint8_t* body, int capacity, int* length) {                         \
    return CMsgHandle::GetInstance()->Name(body, capacity, info, length, level);                     \
  })

// Parse operations: the parser gets the body behind the header.
#define ORVO_PARSE(Name, out, ...)                                                                   \
  const uint8_t* body = FrameBody(frame, bodyLength);                                                \
  if (body == nullptr || (out) == nullptr) return -1;                                                \
  return CMsgHandle::GetInstance()->Name(body, __VA_ARGS__) == 0 ? 0 : -1

CMsgControl* CMsgControl::GetInstance() {
  // Made at the first call; C++ guarantees that threads arriving together still get one instance.
  static CMsgControl instance;
  return &instance;
}

// Marks a device, or unmarks it with flag 0. The MAC text goes in as given, so it must be spelled
// here as it is in the later send calls.
void CMsgControl::SetEncryptHeader(const CString& mac, int flag) {
  std::unique_lock<std::shared_mutex> guard(encryptHeaderLock_);
  if (flag == 0) {
    // Removing the entry instead of storing 0 keeps the table to marked devices. Unmarking a
    // device that has no entry does nothing.
    encryptHeader_.erase(mac.str());
  } else {
    // Replaces an earlier flag. The send operations test only for non-zero, so flags 1 and 2 have
    // the same effect there.
    encryptHeader_[mac.str()] = flag;
  }
}

int CMsgControl::GetEncryptHeader(const CString& mac) const {
  // A shared lock, so that threads building messages do not wait for each other, only for a change
  // of the table.
  std::shared_lock<std::shared_mutex> guard(encryptHeaderLock_);
  // find, unlike operator[], adds no entry for an unknown MAC, which would need the exclusive lock
  // and spoil the count.
  const auto it = encryptHeader_.find(mac.str());
  return it == encryptHeader_.end() ? 0 : it->second;
}

// The number of devices marked at this moment; another thread may change it as soon as the lock is
// released.
size_t CMsgControl::EncryptHeaderCount() const {
  std::shared_lock<std::shared_mutex> guard(encryptHeaderLock_);
  return encryptHeader_.size();
}

int CMsgControl::BuildRequestConnectionMsg(DeviceMsgNode* node, const RequestConnectionInfo* info, int level) {
  ORVO_SEND_PLAIN(BuildRequestConnectionMsg, MSG_TO_DEVICE_REQUEST_CONNECTION, info);
}

// Only a null text is refused here; an empty one reaches the builder.
int CMsgControl::BuildRequestStatusMsg(DeviceMsgNode* node, const wchar_t* protocal, int level) {
  ORVO_SEND_PLAIN(BuildRequestStatusMsg, MSG_TO_DEVICE_REQUEST_STATUS, protocal);
}

int CMsgControl::BuildRequestDoorStatusMsg(DeviceMsgNode* node, const wchar_t* protocal, int level) {
  ORVO_SEND_PLAIN(BuildRequestDoorStatusMsg, MSG_TO_DEVICE_REQUEST_DOOR_STATUS, protocal);
}

// The mark is looked up anew for each message. With level 1 an unmarked device gets 1 and a marked
// one 3; the mark decides alone, whatever level was passed.
int CMsgControl::BuildUpdateConfigMsg(DeviceMsgNode* node, const UpdateConfigInfo* info, const CString& mac,
                                      int level) {
  ORVO_SEND_ENCRYPTED(BuildUpdateConfigMsg, MSG_TO_DEVICE_UPDATE_CONFIG, info);
}

int CMsgControl::BuildRemoteControlMsgEx(DeviceMsgNode* node, const RemoteControlInfo* info, const CString& mac,
                                         int level) {
  ORVO_SEND_ENCRYPTED(BuildRemoteControlMsgEx, MSG_TO_DEVICE_REMOTE_CONTROL, info);
}

int CMsgControl::BuildAckMsg(DeviceMsgNode* node, const AckInfo* info, const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildAckMsg, MSG_TO_DEVICE_ACK, info);
}

int CMsgControl::BuildKeySendMsg(DeviceMsgNode* node, const KeySendMsgInfo* info, const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildKeySendMsg, MSG_TO_DEVICE_KEY_SEND, info);
}

int CMsgControl::BuildRequestPersonelDataMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac,
                                             int level) {
  ORVO_SEND_ENCRYPTED(BuildRequestPersonelDataMsg, MSG_TO_DEVICE_REQUEST_PERSONEL_DATA, url);
}

int CMsgControl::BuildSyncPersonelDataMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildSyncPersonelDataMsg, MSG_TO_DEVICE_SYNC_PERSONEL_DATA, url);
}

int CMsgControl::BuildRequestFingerPrintMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildRequestFingerPrintMsg, MSG_TO_DEVICE_REQUEST_FINGER_PRINT, url);
}

int CMsgControl::BuildSyncFingerPrintMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildSyncFingerPrintMsg, MSG_TO_DEVICE_SYNC_FINGER_PRINT, url);
}

int CMsgControl::BuildNotifyAttendanceSrvMsg(DeviceMsgNode* node, const wchar_t* service, const CString& mac,
                                             int level) {
  ORVO_SEND_ENCRYPTED(BuildNotifyAttendanceSrvMsg, MSG_TO_DEVICE_NOTIFY_ATTENDANCE_SERVICE, service);
}

// The three emergency commands take the same record and differ in builder and message id; DoorType
// is meant for this one.
int CMsgControl::BuildRequestEmergencyKeepOpenDoorMsg(DeviceMsgNode* node, const EmergencyParams* info,
                                                      const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildRequestEmergencyKeepOpenDoorMsg, MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN, info);
}

int CMsgControl::BuildRequestEmergencyCloseDoorMsg(DeviceMsgNode* node, const EmergencyParams* info,
                                                   const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildRequestEmergencyCloseDoorMsg, MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR, info);
}

int CMsgControl::BuildRequestEmergencyLockDownMsg(DeviceMsgNode* node, const EmergencyParams* info,
                                                  const CString& mac, int level) {
  ORVO_SEND_ENCRYPTED(BuildRequestEmergencyLockDownMsg, MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN, info);
}

int CMsgControl::BuildResponseAntipassbackOpenDoorMsg(DeviceMsgNode* node, const AntipassbackResponseInfo* info,
                                                      const CString& mac, int level, bool logged) {
  // The extra argument follows the level in the builder call; __VA_OPT__ supplies its comma, which
  // the other send operations leave out.
  ORVO_SEND_ENCRYPTED(BuildResponseAntipassbackOpenDoorMsg, MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE, info,
                      logged);
}

int CMsgControl::ParseAckMsg(const uint8_t* frame, AckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                             bool logged) {
  // The first out is the one the macro checks for null, the second starts the parser's arguments.
  ORVO_PARSE(ParseAckMsg, out, out, mac, bodyLength, encryptMode, logged);
}

// Takes no MAC, so the parser cannot be given the device's identity; the report brings its own in
// the MAC field. The two log flags are passed on separately.
int CMsgControl::ParseReportStatusMsg(const uint8_t* frame, DeviceStatusInfo* out, int bodyLength, int encryptMode,
                                      bool logged, bool logBody) {
  ORVO_PARSE(ParseReportStatusMsg, out, out, bodyLength, encryptMode, logged, logBody);
}

// Applies the same length check as the parse, but has no result: a refused frame is simply not
// logged.
void CMsgControl::LogReportStatusBody(const uint8_t* frame, int bodyLength, int encryptMode) {
  const uint8_t* body = FrameBody(frame, bodyLength);
  if (body != nullptr) CMsgHandle::GetInstance()->LogReportStatusBody(body, bodyLength, encryptMode);
}

int CMsgControl::ParseBootupMsg(const uint8_t* frame, BootupInfo* out, int bodyLength, int encryptMode,
                                bool logged) {
  ORVO_PARSE(ParseBootupMsg, out, out, bodyLength, encryptMode, logged);
}

int CMsgControl::ParseAlarmMsg(const uint8_t* frame, AlarmInfo* out, const CString& mac, int bodyLength,
                               int encryptMode, bool logged) {
  // Written before the frame is checked, so this line also appears for a frame that is then
  // refused with -1.
  if (logged) GetLogger()->Debug(L"Enter %s", L"CMsgControl::ParseAlarmMsg");
  ORVO_PARSE(ParseAlarmMsg, out, out, mac, bodyLength, encryptMode, logged);
}

int CMsgControl::ParseReportActivity(const uint8_t* frame, ActivityInfo* out, const CString& mac, int bodyLength,
                                     int encryptMode, bool logged) {
  ORVO_PARSE(ParseReportActivity, out, out, mac, bodyLength, encryptMode, logged);
}

int CMsgControl::ParseQZCSAckMsg(const uint8_t* frame, QZCSAckInfo* out, const CString& mac, int bodyLength,
                                 int encryptMode, bool logged) {
  ORVO_PARSE(ParseQZCSAckMsg, out, out, mac, bodyLength, encryptMode, logged);
}

int CMsgControl::ParseRequestACIDMsg(const uint8_t* frame, ACIDRequestInfo* out, const CString& mac, int bodyLength,
                                     int encryptMode, bool logged) {
  ORVO_PARSE(ParseRequestACIDMsg, out, out, mac, bodyLength, encryptMode, logged);
}

// Has no encryptMode, unlike most parse operations here, so the parser is not told by the caller
// how the body is encrypted.
int CMsgControl::ParseSyncActivityMsg(const uint8_t* frame, SyncActivityInfo* out, const CString& mac,
                                      int bodyLength, bool logged) {
  ORVO_PARSE(ParseSyncActivityMsg, out, out, mac, bodyLength, logged);
}

int CMsgControl::ParseReportMobileAccessMsg(const uint8_t* frame, MobileAccessReportInfo* out, const CString& mac,
                                            int bodyLength, bool logged) {
  ORVO_PARSE(ParseReportMobileAccessMsg, out, out, mac, bodyLength, logged);
}

int CMsgControl::ParseSyncMobileAccessMsg(const uint8_t* frame, MobileAccessSyncInfo* out, const CString& mac,
                                          int bodyLength, bool logged) {
  ORVO_PARSE(ParseSyncMobileAccessMsg, out, out, mac, bodyLength, logged);
}

int CMsgControl::ParseAntipassbackRequestOpenDoorMsg(const uint8_t* frame, AntipassbackRequestInfo* out,
                                                     const CString& mac, int bodyLength, bool logged) {
  ORVO_PARSE(ParseAntipassbackRequestOpenDoorMsg, out, out, mac, bodyLength, logged);
}

// Despite the name, the record has no field saying which emergency command is being acknowledged.
int CMsgControl::ParseEmergencyCloseDoorAckMsg(const uint8_t* frame, EmergencyAckInfo* out, const CString& mac,
                                               int bodyLength, int encryptMode, bool logged) {
  ORVO_PARSE(ParseEmergencyCloseDoorAckMsg, out, out, mac, bodyLength, encryptMode, logged);
}

// A result of 0 does not mean that DeviceID is filled; the caller has to set it.
int CMsgControl::ParseReportInputStatusMsg(const uint8_t* frame, InputStatusInfo* out, const CString& mac,
                                           int bodyLength, int encryptMode, bool logged) {
  ORVO_PARSE(ParseReportInputStatusMsg, out, out, mac, bodyLength, encryptMode, logged);
}
