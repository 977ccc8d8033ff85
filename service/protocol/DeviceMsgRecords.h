#pragma once
// Parameter records of the messages to devices and output records of the
// messages from devices. Texts are UTF-16 arrays whose size includes the
// terminating zero; integers are 32-bit. Every record starts all zero.
#include <cstdint>

#include "service/protocol/ConfigItems.h"

// ---- Messages to devices ----

struct RequestConnectionInfo {
  wchar_t Protocal[16];
  wchar_t IP[16];          // the service's own address
  int32_t Port;            // the service's TCP port
  int32_t Force;
  int32_t HeartBeatPeriod; // seconds
};

struct UpdateConfigInfo {
  wchar_t Protocal[16];
  ConfigItems Items;
};

struct RemoteControlInfo {
  wchar_t Protocal[16];
  wchar_t Type[32];
  ConfigItems Items;
};

// Sent to acknowledge a device's message, and filled from a device's own
// acknowledgement (MsgSeq is not read from the device).
struct AckInfo {
  wchar_t Protocal[16];
  wchar_t MsgID[32];
  wchar_t MsgCRC[32];
  wchar_t Result[32];
  wchar_t Info[256];
  wchar_t MsgSeq[32];
};

// One TFTP address and the MD5 text of the file behind it.
struct KeySendUrlInfo {
  wchar_t Url[256];
  wchar_t MD5[36];
};

struct KeySendMsgInfo {
  wchar_t Protocal[16];
  KeySendUrlInfo Prikey;
  KeySendUrlInfo Rfid;
  KeySendUrlInfo Config;
  KeySendUrlInfo Addr;
  KeySendUrlInfo AdModule;
  KeySendUrlInfo RemotePhonebook;
  KeySendUrlInfo Faceid;
  KeySendUrlInfo FP;
  KeySendUrlInfo ACMeta;
  KeySendUrlInfo ACInfo;
  KeySendUrlInfo Schedule;
  KeySendUrlInfo Tz;
  KeySendUrlInfo TzData;
};

// Emergency commands (keep open, close door, lock down).
struct EmergencyParams {
  wchar_t Protocal[16];
  wchar_t Type[65];       // the message's Type text
  wchar_t MsgUUID[65];
  wchar_t SeqID[65];
  wchar_t Initiator[65];
  wchar_t Relay[65];
  wchar_t SecurityRelay[65];
  wchar_t DoorType[65];   // the Type parameter of the keep-open command
};

struct AntipassbackResponseInfo {
  bool Allowed;
  int32_t AccessMode;
  wchar_t TraceID[32];
  wchar_t PersonnelID[32];
};

// Capacities of the single-text records of the URL messages and of the
// attendance-service notice.
constexpr int kMsgUrlSize = 256;
constexpr int kMsgServiceAddressSize = 16;
constexpr int kMsgProtocalSize = 16;

// ---- Messages from devices ----

struct DeviceStatusInfo {
  wchar_t Protocal[16];
  wchar_t DeviceID[24];
  wchar_t Extension[12];
  wchar_t DownloadServer[64];
  wchar_t UploadServer[64];
  wchar_t Type[12];
  wchar_t IP[16];
  wchar_t SM[16];
  wchar_t GW[16];
  wchar_t DNS1[16];
  wchar_t DNS2[16];
  wchar_t MAC[20];
  wchar_t Status[16];
  wchar_t SWVer[16];
  wchar_t HWVer[32];
  wchar_t PrikeyMD5[36];
  wchar_t RfidMD5[36];
  wchar_t AddrMD5[36];
  wchar_t ConfigMD5[36];
  wchar_t AdModuleMD5[36];
  wchar_t RemotePhonebookMD5[36];
  wchar_t FaceidMD5[36];
  wchar_t FPMD5[36];
  wchar_t AuthCode[16];
  wchar_t ACInfoMD5[36];
  wchar_t ACMetaMD5[36];
  wchar_t ScheduleMD5[36];
  wchar_t ModelName[64];
  int32_t NodeappVer;
  int32_t Arming;
};

struct BootupInfo {
  wchar_t Protocal[16];
  wchar_t IP[16];
  int32_t Port;
};

struct AlarmInfo {
  int32_t ID;
  int32_t AlarmCode;
  int32_t SendToMngCenter;
  wchar_t MsgSeq[32];
  wchar_t Protocal[16];
  wchar_t Type[128];
  wchar_t From[64];
  wchar_t To[64];
  wchar_t FromName[64];
  wchar_t ToName[64];
  wchar_t Time[24];
  wchar_t Priority[64];
};

struct ActivityInfo {
  int32_t Type;
  int32_t Response;
  int32_t Seq;
  int32_t AccessMode;
  int32_t Time;
  wchar_t Protocal[16];
  wchar_t PicName[256];
  wchar_t Initiator[64];
  wchar_t User[64];
  wchar_t PerID[64];
  wchar_t Relay[32];
  wchar_t SecurityRelay[32];
};

struct QZCSAckInfo {
  wchar_t MsgID[64];
  wchar_t Type[64];
  wchar_t TraceID[64];
  wchar_t Result[64];
  wchar_t Info[64];
};

struct ACIDRequestInfo {
  int32_t Count;
  wchar_t ACID[2048];
};

struct SyncActivityInfo {
  int32_t Seq;
  wchar_t FileName[256];
  wchar_t FileMD5[36];
};

struct MobileAccessReportInfo {
  int32_t Status;
  wchar_t PIN[20];
  wchar_t MsgSeq[12];
};

struct MobileAccessSyncInfo {
  wchar_t MsgSeq[12];
  wchar_t MD5[36];
  wchar_t FileName[256];
};

struct EmergencyAckInfo {
  wchar_t EventID[65];
  wchar_t Relay[12];
  wchar_t SecurityRelay[12];
};

struct AntipassbackRequestInfo {
  int32_t AccessMode;
  wchar_t TraceID[32];
  wchar_t PersonnelID[32];
};

struct InputStatusInfo {
  int32_t DeviceID;  // set by the dispatcher, not read from the message
  wchar_t Input[64];
  wchar_t Protocal[16];
};
