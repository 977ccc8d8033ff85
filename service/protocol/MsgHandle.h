#pragma once
// Builds the XML bodies of the messages to devices and parses the bodies of
// the messages from devices.
//
// A body is an XML document: the declaration (version 1.0, UTF-8), then
// <Msg> with <Type>, <Protocal> and <Params> (or <SrvName>), printed with
// four spaces of indent per level and "\n" line ends.
//
// Builders write the printed text with its terminating zero into body
// (capacity = the buffer's size in bytes); the text with its zero must fit
// in min(capacity, 4096) bytes, and an encrypted body with its zero in
// capacity. Encrypt level: 0 or 1 plain; 2 (or above 3) encrypted with the
// device's key without header; 3 with the "iqzr6600" header and a random
// IV. An empty MAC text encrypts with the built-in key, never with the
// header. 0 built; -1 when the buffer or the record is missing or the body
// does not fit.
//
// Parsers take the body bytes as received (bodyLength of them, no
// terminator needed) and fill a zeroed output record. A body is decrypted
// when its frame's EncryptMode is 2 or more (some messages always), into a
// private copy; a decrypted body is never logged. Texts longer than their
// field are cut at a character boundary, always terminated. 0 parsed, -1
// failed (bad XML, no root, root other than <Msg>, missing body or record).
#include <cstdint>

#include "platform/mfc/CString.h"
#include "service/protocol/DeviceMsgRecords.h"

// The largest printed body text, terminating zero included.
constexpr int kMaxMsgTextSize = 4096;

// Whether a device frame's body is taken as plain text: its EncryptMode is
// below 2 and the message is not one of the four whose body is decrypted
// whatever the EncryptMode (record file, mobile-access report and file,
// anti-passback request).
bool IsPlainDeviceMsg(int id, int encryptMode);

class CMsgHandle {
 public:
  static CMsgHandle* GetInstance();

  // ---- Builders; the first three never encrypt whatever the level. ----
  int BuildRequestConnectionMsg(uint8_t* body, int capacity, const RequestConnectionInfo* info, int* outLength,
                                int level);
  int BuildRequestStatusMsg(uint8_t* body, int capacity, const wchar_t* protocal, int* outLength, int level);
  int BuildRequestDoorStatusMsg(uint8_t* body, int capacity, const wchar_t* protocal, int* outLength, int level);

  int BuildUpdateConfigMsg(uint8_t* body, int capacity, const UpdateConfigInfo* info, int* outLength,
                           const CString& mac, int level);
  int BuildRemoteControlMsgEx(uint8_t* body, int capacity, const RemoteControlInfo* info, int* outLength,
                              const CString& mac, int level);
  int BuildAckMsg(uint8_t* body, int capacity, const AckInfo* info, int* outLength, const CString& mac, int level);
  int BuildKeySendMsg(uint8_t* body, int capacity, const KeySendMsgInfo* info, int* outLength, const CString& mac,
                      int level);
  // url: the TFTP address (at most 255 characters are read).
  int BuildRequestPersonelDataMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                  const CString& mac, int level);
  int BuildSyncPersonelDataMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength, const CString& mac,
                               int level);
  int BuildRequestFingerPrintMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength,
                                 const CString& mac, int level);
  int BuildSyncFingerPrintMsg(uint8_t* body, int capacity, const wchar_t* url, int* outLength, const CString& mac,
                              int level);
  // service: the service's address or empty (at most 15 characters are read).
  int BuildNotifyAttendanceSrvMsg(uint8_t* body, int capacity, const wchar_t* service, int* outLength,
                                  const CString& mac, int level);
  int BuildRequestEmergencyKeepOpenDoorMsg(uint8_t* body, int capacity, const EmergencyParams* info, int* outLength,
                                           const CString& mac, int level);
  int BuildRequestEmergencyCloseDoorMsg(uint8_t* body, int capacity, const EmergencyParams* info, int* outLength,
                                        const CString& mac, int level);
  int BuildRequestEmergencyLockDownMsg(uint8_t* body, int capacity, const EmergencyParams* info, int* outLength,
                                       const CString& mac, int level);
  // logged false: the built body is not written to the log (the answer to
  // a frame whose lines are left out).
  int BuildResponseAntipassbackOpenDoorMsg(uint8_t* body, int capacity, const AntipassbackResponseInfo* info,
                                           int* outLength, const CString& mac, int level, bool logged = true);

  // ---- Parsers. mac: the sender's MAC text (its key; the built-in key
  // when empty). logged false: nothing is written to the log, neither a
  // plain body nor why it could not be read (the caller writes the lines of
  // one frame or datagram of a source in a minute). ----
  int ParseAckMsg(const uint8_t* body, AckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                  bool logged = true);
  // Encrypted bodies use the built-in key. A plain body is a debug line
  // (logBody false: not written; the caller writes it with
  // LogReportStatusBody once it knows whose report it is).
  int ParseReportStatusMsg(const uint8_t* body, DeviceStatusInfo* out, int bodyLength, int encryptMode,
                           bool logged = true, bool logBody = true);
  // A plain status report's body as a debug line (an encrypted one is never
  // written).
  void LogReportStatusBody(const uint8_t* body, int bodyLength, int encryptMode);
  int ParseBootupMsg(const uint8_t* body, BootupInfo* out, int bodyLength, int encryptMode, bool logged = true);
  // Encrypted bodies use the key of the fixed alarm MAC text, not the sender's.
  int ParseAlarmMsg(const uint8_t* body, AlarmInfo* out, const CString& mac, int bodyLength, int encryptMode,
                    bool logged = true);
  int ParseReportActivity(const uint8_t* body, ActivityInfo* out, const CString& mac, int bodyLength,
                          int encryptMode, bool logged = true);
  int ParseQZCSAckMsg(const uint8_t* body, QZCSAckInfo* out, const CString& mac, int bodyLength, int encryptMode,
                      bool logged = true);
  int ParseRequestACIDMsg(const uint8_t* body, ACIDRequestInfo* out, const CString& mac, int bodyLength,
                          int encryptMode, bool logged = true);
  // Always decrypted with the device's key.
  int ParseSyncActivityMsg(const uint8_t* body, SyncActivityInfo* out, const CString& mac, int bodyLength,
                           bool logged = true);
  int ParseReportMobileAccessMsg(const uint8_t* body, MobileAccessReportInfo* out, const CString& mac,
                                 int bodyLength, bool logged = true);
  int ParseSyncMobileAccessMsg(const uint8_t* body, MobileAccessSyncInfo* out, const CString& mac, int bodyLength,
                               bool logged = true);
  int ParseAntipassbackRequestOpenDoorMsg(const uint8_t* body, AntipassbackRequestInfo* out, const CString& mac,
                                          int bodyLength, bool logged = true);
  int ParseEmergencyCloseDoorAckMsg(const uint8_t* body, EmergencyAckInfo* out, const CString& mac,
                                    int bodyLength, int encryptMode, bool logged = true);
  // DeviceID is kept: the dispatcher sets it.
  int ParseReportInputStatusMsg(const uint8_t* body, InputStatusInfo* out, const CString& mac, int bodyLength,
                                int encryptMode, bool logged = true);
};

// Fills the MsgID and MsgCRC texts of an acknowledgement from the frame it
// acknowledges: "%04X" of the whole message word, and "%04X" of the two CRC
// bytes read as a little-endian number.
void SetAckFrameFields(AckInfo* ack, const uint8_t* frame);
