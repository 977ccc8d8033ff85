#pragma once
// Puts message bodies and frame headers together, hands received frames to
// their parsers, and remembers which devices want the IV form of encrypted
// bodies.
//
// Send operations clear the whole node, build the body behind the header
// space, write the frame header (EncryptMode 2 on every frame) and set the
// node's frame length: 0 with a complete frame in the node, -1 on failure.
// A device marked in the marker map gets level 3 (the "iqzr6600" header)
// for every message sent with its MAC text, whatever level the caller gave.
//
// Parse operations take the whole frame and the body length from its
// header; they return the parser's result.
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "core/protocol/DeviceMsgNode.h"
#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

class CMsgControl {
 public:
  static CMsgControl* GetInstance();

  // Marker map: the MAC text (compared exactly) of a device whose last
  // accepted status report began with "iqzr6600" has flag 1. Only marked
  // devices are kept (flag 0 forgets the MAC), so plain reports of ever new
  // MACs leave nothing behind.
  void SetEncryptHeader(const CString& mac, int flag);
  int GetEncryptHeader(const CString& mac) const;
  // How many devices are marked (for tests).
  size_t EncryptHeaderCount() const;

  // ---- Send operations; the first three never encrypt. ----
  int BuildRequestConnectionMsg(DeviceMsgNode* node, const RequestConnectionInfo* info, int level);
  int BuildRequestStatusMsg(DeviceMsgNode* node, const wchar_t* protocal, int level);
  int BuildRequestDoorStatusMsg(DeviceMsgNode* node, const wchar_t* protocal, int level);
  int BuildUpdateConfigMsg(DeviceMsgNode* node, const UpdateConfigInfo* info, const CString& mac, int level);
  int BuildRemoteControlMsgEx(DeviceMsgNode* node, const RemoteControlInfo* info, const CString& mac, int level);
  int BuildAckMsg(DeviceMsgNode* node, const AckInfo* info, const CString& mac, int level);
  int BuildKeySendMsg(DeviceMsgNode* node, const KeySendMsgInfo* info, const CString& mac, int level);
  int BuildRequestPersonelDataMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level);
  int BuildSyncPersonelDataMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level);
  int BuildRequestFingerPrintMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level);
  int BuildSyncFingerPrintMsg(DeviceMsgNode* node, const wchar_t* url, const CString& mac, int level);
  int BuildNotifyAttendanceSrvMsg(DeviceMsgNode* node, const wchar_t* service, const CString& mac, int level);
  int BuildRequestEmergencyKeepOpenDoorMsg(DeviceMsgNode* node, const EmergencyParams* info, const CString& mac,
                                           int level);
  int BuildRequestEmergencyCloseDoorMsg(DeviceMsgNode* node, const EmergencyParams* info, const CString& mac,
                                        int level);
  int BuildRequestEmergencyLockDownMsg(DeviceMsgNode* node, const EmergencyParams* info, const CString& mac,
                                       int level);
  // logged false: its body is not written to the log.
  int BuildResponseAntipassbackOpenDoorMsg(DeviceMsgNode* node, const AntipassbackResponseInfo* info,
                                           const CString& mac, int level, bool logged = true);

  // ---- Parse operations (frame: the frame bytes, header included). logged
  // false: nothing is written to the log (CMsgHandle's). ----
  int ParseAckMsg(const uint8_t* frame, AckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                  bool logged = true);
  int ParseReportStatusMsg(const uint8_t* frame, DeviceStatusInfo* out, int bodyLength, int encryptMode,
                           bool logged = true, bool logBody = true);
  // The status report's plain body as a debug line (CMsgHandle's).
  void LogReportStatusBody(const uint8_t* frame, int bodyLength, int encryptMode);
  int ParseBootupMsg(const uint8_t* frame, BootupInfo* out, int bodyLength, int encryptMode, bool logged = true);
  int ParseAlarmMsg(const uint8_t* frame, AlarmInfo* out, const CString& mac, int bodyLength, int encryptMode,
                    bool logged = true);
  int ParseReportActivity(const uint8_t* frame, ActivityInfo* out, const CString& mac, int bodyLength,
                          int encryptMode, bool logged = true);
  int ParseQZCSAckMsg(const uint8_t* frame, QZCSAckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                      bool logged = true);
  int ParseRequestACIDMsg(const uint8_t* frame, ACIDRequestInfo* out, const CString& mac, int bodyLength,
                          int encryptMode, bool logged = true);
  int ParseSyncActivityMsg(const uint8_t* frame, SyncActivityInfo* out, const CString& mac, int bodyLength,
                           bool logged = true);
  int ParseReportMobileAccessMsg(const uint8_t* frame, MobileAccessReportInfo* out, const CString& mac,
                                 int bodyLength, bool logged = true);
  int ParseSyncMobileAccessMsg(const uint8_t* frame, MobileAccessSyncInfo* out, const CString& mac, int bodyLength,
                               bool logged = true);
  int ParseAntipassbackRequestOpenDoorMsg(const uint8_t* frame, AntipassbackRequestInfo* out, const CString& mac,
                                          int bodyLength, bool logged = true);
  int ParseEmergencyCloseDoorAckMsg(const uint8_t* frame, EmergencyAckInfo* out, const CString& mac,
                                    int bodyLength, int encryptMode, bool logged = true);
  int ParseReportInputStatusMsg(const uint8_t* frame, InputStatusInfo* out, const CString& mac, int bodyLength,
                                int encryptMode, bool logged = true);

 private:
  // Read by the threads that answer devices, written by the worker.
  mutable std::shared_mutex encryptHeaderLock_;
  std::map<std::wstring, int> encryptHeader_;
};
