// The core object's room of the device frames: how a frame is read and
// whose it is, and the handlers of the messages of identity, state, alarms,
// door answers, anti-passback, user files and mobile access.
#include "service/core/Control.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/ipc/IPCMsg.h"
#include "core/log/Logger.h"
#include "core/protocol/FrameHeader.h"
#include "core/util/StringUtil.h"
#include "service/config/AntiPassback.h"
#include "service/core/ControlInternal.h"
#include "service/core/Outbox.h"
#include "service/datafile/ACInfo.h"
#include "service/datafile/DataFile.h"
#include "service/device/DeviceControl.h"
#include "service/emergency/Emergency.h"
#include "service/link/IPCControl.h"
#include "service/mail/MobileAccessControl.h"
#include "service/net/InputLog.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/protocol/MsgHandle.h"
#include "service/records/RecordImport.h"
#include "service/tftp/TftpOffers.h"
#include "service/util/ServiceUtil.h"
namespace {

constexpr int kHeartBeatErrorLine = 1112;
// Device message ids whose acknowledgement is followed by a data upload.
constexpr int kAckPersonelDataRequest = 118;
constexpr int kAckFingerPrintRequest = 120;

// A RemoteControlAck for the desktop program.
RemoteControlAck MakeRemoteControlAck(int deviceId, const CString& eventName) {
  RemoteControlAck ack{};
  ack.DeviceID = deviceId;
  SetRecordText(ack.EventName, std::wstring_view(eventName.GetString()).substr(0, std::size(ack.EventName) - 1));
  return ack;
}

}  // namespace

using svc::control::Contain;
using svc::control::kProtocal;

// ---- Device frames ----

bool CControl::ReadDeviceFrame(DeviceMsgNode* node, int* id, int* encryptMode, int* bodyLength, bool logged) {
  if (node == nullptr) return false;
  node->peerIP[kPeerIpSize - 1] = 0;
  if (node->frameLength < kFrameHeaderSize || node->frameLength > kMaxFrameSize) return false;
  const FrameHeader header = ReadFrameHeader(node->frame);
  *id = header.MessageId();
  *encryptMode = header.EncryptMode();
  // A datagram's header may claim more body than arrived: parse only what
  // is there.
  *bodyLength = std::min<int>(header.bodyLength, node->frameLength - kFrameHeaderSize);
  if (logged) GetLogger()->Debug(L"%s: (%s:%d)ID = 0x%X", L"CControl::OnSocketMsg", node->peerIP, node->port, *id);
  return true;
}

CString CControl::GetTrustedKey(const DeviceMsgNode* node, int id, bool logged) {
  // Handled only for the connection the frame came on, once its status
  // report named a registered device.
  const CString key = CDeviceControl::GetInstance()->GetTrustedMacByAddress(node->peerIP, node->port, node->socket);
  if (key.IsEmpty() && logged) WarnUntrusted(node, id);
  return key;
}

void CControl::WarnUntrusted(const DeviceMsgNode* node, int id) {
  GetLogger()->Warn(L"%s: (%s:%d) is not a registered device, message 0x%X dropped.", L"CControl::OnSocketMsg",
                    node->peerIP, node->port, id);
}

bool CControl::RefusePlain(const DeviceMsgNode* node, const CString& key, int id, int encryptMode, bool logged) {
  if (requiredEncryptMode_ < 2 || !IsPlainDeviceMsg(id, encryptMode)) return false;
  if (!logged) return true;
  GetLogger()->Warn(L"%s: plain message 0x%X of %s from (%s:%d) refused: encrypted messages are required.",
                    L"CControl::OnSocketMsg", id, key.GetString(), node->peerIP, node->port);
  return true;
}

int CControl::OnSocketMsg(DeviceMsgNode* node, DeviceFrameKind kind, bool logged) {
  int id = 0, encryptMode = 0, bodyLength = 0;
  if (kind == DeviceFrameKind::kDatagram) {
    if (!ReadDeviceFrame(node, &id, &encryptMode, &bodyLength, logged)) return -1;
    return OnDatagram(node, id, bodyLength, encryptMode, logged);
  }
  if (!ReadDeviceFrame(node, &id, &encryptMode, &bodyLength, logged)) return -1;
  switch (id) {
    case MSG_FROM_DEVICE_REPORT_STATUS:
      return OnReportStatus(node, node->frame + kFrameHeaderSize, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_BOOTUP:
      return OnBootup(node, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_HEARTBEAT:
      if (CDeviceControl::GetInstance()->OnHeartBeat(node) != 0) {
        if (logged) {
          GetLogger()->Error(L"%s:%d: HeartBeatMsg process error.", L"CControl::OnSocketMsg", kHeartBeatErrorLine);
        }
        return -1;
      }
      return 0;
    default:
      break;
  }
  if (id < MSG_FROM_DEVICE_ACK || id > MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2) return 0;
  const CString key = GetTrustedKey(node, id, logged);
  if (key.IsEmpty() || RefusePlain(node, key, id, encryptMode, logged)) return -1;
  switch (id) {
    case MSG_FROM_DEVICE_ACK:
      return OnAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_ALARM:
      return OnAlarm(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_QZCS_ACK:
      return OnRemoteControlAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_EMERGENCY_ACK:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_2:
    case MSG_FROM_DEVICE_EMERGENCY_ACK_3:
      return OnEmergencyAck(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR:
      return OnAntiPassbackRequest(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS:
    case MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2:
      return OnInputStatus(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REPORT_ACTIVITY:
      return OnReportActivity(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REQUEST_ACID:
      return OnRequestACID(node, key, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_SYNC_ACTIVITY:
      return OnSyncActivity(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_REPORT_MOBILE_ACCESS:
      return OnReportMobileAccess(node, key, bodyLength, logged);
    case MSG_FROM_DEVICE_SYNC_MOBILE_ACCESS:
      return OnSyncMobileAccess(node, key, bodyLength, logged);
    default:
      return 0;
  }
}

CString CControl::CheckDeviceModel(const DeviceStatusInfo* status) {
  if (status == nullptr) return CString();
  if (status->ModelName[0] == 0) return GetModelNameByFirmware(status->SWVer);
  if (GetFirmwarePrefixByModel(status->ModelName).IsEmpty()) return CString();
  return CString(status->ModelName);
}

CControl::ReportedDevice CControl::ReadReportedDevice(const DeviceStatusInfo& status) {
  ReportedDevice device;
  device.key = status.MAC;
  device.key.MakeUpper();
  device.key.Remove(L':');
  device.validKey = IsDeviceKey(device.key);
  device.model = CheckDeviceModel(&status);
  return device;
}

int CControl::OnReportStatus(DeviceMsgNode* node, const uint8_t* body, int bodyLength, int encryptMode,
                             bool logged) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  const bool ivForm =
      bodyLength >= kAesHeaderMagicSize && std::memcmp(body, kAesHeaderMagic, kAesHeaderMagicSize) == 0;
  auto status = std::make_unique<DeviceStatusInfo>();
  *status = DeviceStatusInfo{};
  // A report that cannot be read changes nothing: a trusted connection
  // stays trusted and its device stays online. Its body is written only
  // once it is known to be a registered device's (below): any host can
  // send reports of made-up devices.
  if (CMsgControl::GetInstance()->ParseReportStatusMsg(node->frame, status.get(), bodyLength, encryptMode, logged,
                                                       false) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportStatusMsg failed.", LOG_FUNC);
    return -1;
  }
  // A readable report identifies its connection, whatever it says; the
  // device's version decides how the connection is watched from now on.
  devices->OnStatusReported(node, status->NodeappVer);
  // A read report that names an unsupported model, a malformed or
  // unregistered MAC, or another MAC than the one the connection was trusted
  // with takes the trust away; the device it spoke for goes offline.
  const CString trustedKey = devices->GetTrustedMacByAddress(node->peerIP, node->port, node->socket);
  const auto dropTrust = [&] {
    if (trustedKey.IsEmpty()) return;
    devices->DropTrust(node->peerIP, node->port);
    DeviceEnded(trustedKey, node->peerIP, node->port);
  };
  const ReportedDevice reported = ReadReportedDevice(*status);
  const CString& key = reported.key;
  const CString& model = reported.model;
  if (model.IsEmpty()) {
    CString firmware = status->SWVer;
    const int dot = firmware.Find(L'.');
    const CString prefix = dot > 0 ? firmware.Left(dot) : firmware;
    if (logged) {
      GetLogger()->Error(L"%s: Invailed device, the model [%s] and firmware prefix [%s] is unsupported.", LOG_FUNC,
                         status->ModelName, prefix.GetString());
    }
    dropTrust();
    return -1;
  }
  if (!reported.validKey) {
    if (logged) {
      GetLogger()->Error(L"%s: MAC [%s] of (%s:%d) is not 12 hexadecimal digits.", LOG_FUNC, key.GetString(),
                         node->peerIP, node->port);
    }
    dropTrust();
    return -1;
  }
  // While a device's trusted connection is up, another address that claims
  // its MAC is not believed: its connection is closed. The trust moves only
  // once the old connection has ended.
  DeviceAddress holder{};
  if (devices->FindTrustHolderElsewhere(key.GetString(), node->peerIP, &holder) == 0) {
    dropTrust();
    RefuseClaim(node, key, holder);
    return -1;
  }
  ServiceDeviceInfo row{};
  const bool registered = devices->GetDeviceSetting(key, &row) == 0;
  // From here on its lines are the registered device's (no other address's
  // connection holds its MAC): rated per device, never left out for what
  // others send.
  if (CInputScope* scope = CInputScope::Current(); registered && scope != nullptr) {
    scope->SetDevice(key.GetString());
  }
  if (registered && requiredEncryptMode_ >= 2 && encryptMode < 2) {
    if (logged) {
      GetLogger()->Warn(L"%s: plain status report of %s from (%s:%d) refused: encrypted messages are required.",
                        LOG_FUNC, key.GetString(), node->peerIP, node->port);
    }
    return -1;
  }
  // Only a registered device is marked for the IV form (nothing is sent
  // encrypted to any other): reports of ever new MACs leave nothing behind,
  // and the mark of a device no longer registered goes with its next report.
  CMsgControl::GetInstance()->SetEncryptHeader(key, registered && ivForm ? 1 : 0);
  devices->UpdateDeviceNode(node->peerIP, node->port, key.GetString());

  if (!registered) {
    dropTrust();
    ListUnmatched(node, *status, key, CUnmatchDeviceControl::Source::kConnection);
    return -1;
  }
  if (logged) CMsgControl::GetInstance()->LogReportStatusBody(node->frame, bodyLength, encryptMode);
  if (!trustedKey.IsEmpty() && trustedKey != key) dropTrust();
  // One connection holds a MAC's trust: a newer one from the same address
  // takes it (the older one is closed), another address's is refused.
  const CStreamSocket::TrustClaim claim = devices->TrustDevice(node, key.GetString());
  if (claim.result == CStreamSocket::TrustClaim::Result::kHeldElsewhere) {
    dropTrust();
    RefuseClaim(node, key, claim.holder);
    return -1;
  }
  // The connection ended before its report was handled.
  if (claim.result != CStreamSocket::TrustClaim::Result::kTrusted) return -1;
  // Its report is told at least once a minute whatever else it sends (the
  // input gate knows the line).
  GetLogger()->Info(kStatusReportLine, LOG_FUNC, key.GetString(), node->peerIP, node->port);
  const CString uploadUrl = GetUploadUrl(devices->LocalIP());
  if (uploadUrl != status->UploadServer) {
    if (logged) GetLogger()->Info(L"%s: update settings to %s.", LOG_FUNC, key.GetString());
    if (devices->SetUploadServer(node->peerIP, node->port, uploadUrl.GetString()) != 0) {
      if (logged) GetLogger()->Warn(L"%s: update device node to (%s:%d)failed.", LOG_FUNC, node->peerIP, node->port);
      return -1;
    }
    return 0;
  }
  // Online from now on, whatever the clearing of an earlier run's rows does
  // later.
  if (leftOnline_) servedSinceStart_.insert(key.GetString());
  row.State = 1;
  row.Port = node->port;
  row.NodeappVersion = status->NodeappVer;
  SafeWcscpy(row.Firmware, std::size(row.Firmware), status->SWVer);
  SafeWcscpy(row.IP, std::size(row.IP), node->peerIP);
  SafeWcscpy(row.LastConnection, std::size(row.LastConnection), GetLocalTimeText().GetString());
  SafeWcscpy(row.Model, std::size(row.Model), model.GetString());
  // The device is served from now on whether or not its row can be written
  // at once: its row and its key send wait as the device's newest state
  // while another connection keeps the database busy, and its frames
  // (events included) wait for the database in their own places.
  const bool keySendDue = CString(status->ACMetaMD5) != row.ACMetaMD5 ||
                          CString(status->ScheduleMD5) != row.ScheduleMD5 || CString(status->ConfigMD5) != row.ConfigMD5;
  if (keySendDue && logged) GetLogger()->Info(L"Need update key to %s:%d", node->peerIP, node->port);
  DeviceReported(row, keySendDue);
  return 0;
}

void CControl::RefuseClaim(const DeviceMsgNode* node, const CString& key, const DeviceAddress& holder) {
  uint64_t heldBack = 0;
  if (claimLog_.Allow(node->peerIP, now_(), &heldBack)) {
    GetLogger()->Warn(L"%s: MAC %s is claimed by (%s:%d) while (%s:%d) is connected with it; the connection is "
                      L"closed.%s",
                      L"CControl::OnReportStatus", key.GetString(), node->peerIP, node->port, holder.IP, holder.port,
                      CLogRate::HeldBackText(heldBack, L"claims from that address in the last minute").c_str());
  }
  CDeviceControl::GetInstance()->CloseConnection(node->peerIP, node->port);
}

void CControl::ListUnmatched(const DeviceMsgNode* node, const DeviceStatusInfo& status, const CString& key,
                             CUnmatchDeviceControl::Source source) {
  constexpr wchar_t kFunc[] = L"CControl::OnReportStatus";
  uint64_t heldBack = 0;
  if (unmatchedLog_.Allow(key.str(), now_(), &heldBack)) {
    const std::wstring more = CLogRate::HeldBackText(heldBack, L"reports in the last minute");
    if (source == CUnmatchDeviceControl::Source::kConnection) {
      GetLogger()->Warn(L"%s: connected device not matched, MAC=%s%s", kFunc, key.GetString(), more.c_str());
    } else {
      GetLogger()->Warn(L"%s: device not matched, MAC=%s, reported by datagram from (%s:%d)%s", kFunc,
                        key.GetString(), node->peerIP, node->port, more.c_str());
    }
  }
  OnlineDeviceInfo online{};
  online.Port = node->port;
  SetRecordText(online.ReportTime, GetLocalTimeText().GetString());
  SetRecordText(online.IP, node->peerIP);
  SetRecordText(online.SM, status.SM);
  SetRecordText(online.GW, status.GW);
  SetRecordText(online.DNS1, status.DNS1);
  SetRecordText(online.DNS2, status.DNS2);
  SetRecordText(online.MAC, key.GetString());
  SetRecordText(online.SWVer, status.SWVer);
  CUnmatchDeviceControl::GetInstance()->UpdateDevice(online, source);
}

void CControl::LogHeldBackLines() {
  // The datagrams and frames left out are counted where they are received
  // ("RECV multicast", "RECV TCP").
  const CLogRate::Clock::time_point now = now_();
  for (const auto& [mac, count] : unmatchedLog_.TakeHeldBack(now)) {
    if (mac == CLogRate::kOverflowKey) {
      GetLogger()->Warn(L"%s: device not matched: %I64u more reports of other MACs in the last minute.",
                        L"CControl::OnReportStatus", count);
    } else {
      GetLogger()->Warn(L"%s: device not matched, MAC=%s: %I64u more reports in the last minute.",
                        L"CControl::OnReportStatus", mac.c_str(), count);
    }
  }
  for (const auto& [source, count] : claimLog_.TakeHeldBack(now)) {
    GetLogger()->Warn(L"%s: %I64u more claims of connected devices' MACs from %s refused in the last minute.",
                      L"CControl::OnReportStatus", count, source.c_str());
  }
  for (const auto& [source, count] : unansweredBootLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %I64u more boot announcements from %s not answered in the last minute.",
                      L"CControl::OnBootup", count, source.c_str());
  }
}

int CControl::OnDatagram(DeviceMsgNode* node, int id, int bodyLength, int encryptMode, bool logged) {
  switch (id) {
    case MSG_FROM_DEVICE_BOOTUP:
      return OnBootup(node, bodyLength, encryptMode, logged);
    case MSG_FROM_DEVICE_REPORT_STATUS:
      return OnDatagramStatus(node, bodyLength, encryptMode, logged);
    default:
      // Whatever address it names, a datagram is no frame of a connection:
      // no event, alarm, answer or heartbeat of a device comes this way.
      if (logged && id >= MSG_FROM_DEVICE_ACK && id <= MSG_FROM_DEVICE_REPORT_INPUT_STATUS_2) {
        GetLogger()->Warn(L"%s: message 0x%X by datagram from (%s:%d) dropped: devices send it on their connection.",
                          L"CControl::OnSocketMsg", id, node->peerIP, node->port);
      }
      return -1;
  }
}

int CControl::OnDatagramStatus(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged) {
  constexpr wchar_t kFunc[] = L"CControl::OnReportStatus";
  auto status = std::make_unique<DeviceStatusInfo>();
  *status = DeviceStatusInfo{};
  // The body is not written: a datagram never speaks for a registered
  // device, and any host can send reports of made-up ones.
  if (CMsgControl::GetInstance()->ParseReportStatusMsg(node->frame, status.get(), bodyLength, encryptMode, logged,
                                                       false) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportStatusMsg failed.", kFunc);
    return -1;
  }
  const ReportedDevice reported = ReadReportedDevice(*status);
  const CString& key = reported.key;
  if (reported.model.IsEmpty() || !reported.validKey) {
    if (logged) {
      GetLogger()->Warn(L"%s: status report by datagram from (%s:%d) dropped: model [%s], MAC [%s].", kFunc,
                        node->peerIP, node->port, status->ModelName, key.GetString());
    }
    return -1;
  }
  // A registered device is heard on its connection only: its trust, row,
  // port and message form are that connection's business.
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) == 0) {
    if (logged) {
      GetLogger()->Warn(L"%s: status report of registered device %s by datagram from (%s:%d) ignored.", kFunc,
                        key.GetString(), node->peerIP, node->port);
    }
    return -1;
  }
  ListUnmatched(node, *status, key, CUnmatchDeviceControl::Source::kDatagram);
  return -1;
}

int CControl::OnBootup(DeviceMsgNode* node, int bodyLength, int encryptMode, bool logged) {
  BootupInfo bootup{};
  if (CMsgControl::GetInstance()->ParseBootupMsg(node->frame, &bootup, bodyLength, encryptMode, logged) != 0) {
    return -1;
  }
  const CLogRate::Clock::time_point now = now_();
  if (!bootAnswers_.Allow(node->peerIP, now)) {
    uint64_t heldBack = 0;
    if (unansweredBootLog_.Allow(node->peerIP, now, &heldBack)) {
      GetLogger()->Info(L"%s: boot announcement from (%s:%d) not answered: its address was answered less than a "
                        L"second ago%s.",
                        LOG_FUNC, node->peerIP, node->port,
                        CLogRate::HeldBackText(heldBack, L"not answered in the last minute").c_str());
    }
    return -1;
  }
  CDeviceControl* devices = CDeviceControl::GetInstance();
  RequestConnectionInfo info{};
  SafeWcscpy(info.Protocal, std::size(info.Protocal), kProtocal);
  devices->GetLocalIP(info.IP, 16);
  info.Port = devices->GetTcpPort();
  info.Force = 0;
  info.HeartBeatPeriod = kDeviceHeartBeatPeriod;
  auto reply = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildRequestConnectionMsg(reply.get(), &info, encryptMode) != 0) return -1;
  // Answered only to the datagram's sender, never to an address the
  // announcement names.
  return devices->SendUdpMsg(node->peerIP, node->port, reply->frame, reply->frameLength, logged);
}

// ---- Messages of trusted connections ----

int CControl::OnAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  AckInfo ack{};
  if (CMsgControl::GetInstance()->ParseAckMsg(node->frame, &ack, key, bodyLength, encryptMode, logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAckMsg failed.", LOG_FUNC);
    return -1;
  }
  const std::wstring idText = std::wstring(ack.MsgID).substr(0, 15);
  DeviceAck reply{};
  reply.id = static_cast<int32_t>(std::wcstol(idText.c_str(), nullptr, 16));
  reply.state = (reply.id == kAckPersonelDataRequest || reply.id == kAckFingerPrintRequest) ? 2 : 1;
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_DEVICE_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnAlarm(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  AlarmInfo alarm{};
  if (CMsgControl::GetInstance()->ParseAlarmMsg(node->frame, &alarm, key, bodyLength, encryptMode, logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAlarmMsg failed.", LOG_FUNC);
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  ServiceAlarmRecord record;
  record.Type = alarm.Type;
  record.AlarmID = alarm.ID;
  record.DeviceMAC = key;
  record.AlarmTime = alarm.Time;
  record.AlarmCode = alarm.AlarmCode;
  svc::CAlarmManager* alarms = svc::CAlarmManager::GetInstance();
  // An alarm handled again (it waited for the database) or sent again by its
  // device is the same alarm: its doors were opened and its row stored once.
  if (alarms->WasStored(record)) return 0;
  // An emergency opens every door the service serves at once, whatever
  // becomes of the alarm's writes; its row, the door mode and the desktop
  // program's notice follow once they are stored.
  if (alarm.AlarmCode == 9) alarms->OnEmergencyAlarm(record);
  if (alarm.AlarmCode >= 8 && alarm.AlarmCode <= 11) {
    if (alarms->AddAlarm(&record) <= 0) {
      GetLogger()->Error(L"%s: AddAlarm failed.", LOG_FUNC);
      return -1;
    }
  }
  return 0;
}

int CControl::OnRemoteControlAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                                 bool logged) {
  QZCSAckInfo ack{};
  if (CMsgControl::GetInstance()->ParseQZCSAckMsg(node->frame, &ack, key, bodyLength, encryptMode, logged) != 0) {
    return -1;
  }
  // The row is read before the pending command is taken off: a read that
  // meets a busy database ends the handling, which is run again, and the
  // command must still be pending then.
  ServiceDeviceInfo row{};
  const bool found = CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) == 0;
  bool noneLeft = false;
  if (!svc::CIPCControl::GetInstance()->RemovePendingAck(key, ack.TraceID, &noneLeft)) {
    // Unknown, answered already or expired: nothing changes.
    if (logged) GetLogger()->Info(L"%s: no pending command [%s] of %s.", LOG_FUNC, ack.TraceID, key.GetString());
    return 0;
  }
  if (!found) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  const CString traceId = ack.TraceID;
  const bool done = CString(ack.Info).Find(L'1') >= 0;
  if (!done && !noneLeft) return 0;
  RemoteControlAck reply = MakeRemoteControlAck(row.ID, traceId.Mid(2));
  const int32_t result = done ? 1 : 0;
  std::fill(std::begin(reply.RelayResult), std::end(reply.RelayResult), result);
  std::fill(std::begin(reply.SecurityRelayResult), std::end(reply.SecurityRelayResult), result);
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnEmergencyAck(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                             bool logged) {
  EmergencyAckInfo ack{};
  if (CMsgControl::GetInstance()->ParseEmergencyCloseDoorAckMsg(node->frame, &ack, key, bodyLength, encryptMode,
                                                                logged) != 0) {
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  RemoteControlAck reply = MakeRemoteControlAck(row.ID, ack.EventID);
  for (int i = 0; i < 4; ++i) reply.RelayResult[i] = ack.Relay[i] == L'1' ? 1 : 0;
  for (int j = 0; j < 2; ++j) reply.SecurityRelayResult[j] = ack.SecurityRelay[j] == L'1' ? 1 : 0;
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_REQUEST_REMOTE_CONTROL_ACK, 0, 0, &reply, sizeof reply);
  return 0;
}

int CControl::OnInputStatus(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode, bool logged) {
  InputStatusInfo status{};
  if (CMsgControl::GetInstance()->ParseReportInputStatusMsg(node->frame, &status, key, bodyLength, encryptMode,
                                                            logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseReportInputStatusMsg failed.", LOG_FUNC);
    return -1;
  }
  ServiceDeviceInfo row{};
  if (CDeviceControl::GetInstance()->GetDeviceSetting(key, &row) != 0) {
    GetLogger()->Error(L"%s: GetDeviceSetting failed.", LOG_FUNC);
    return -1;
  }
  status.DeviceID = row.ID;
  if (CDeviceControl::GetInstance()->UpdateInputStatus(&status) != 0) {
    GetLogger()->Error(L"%s: UpdateInputStatus failed.", LOG_FUNC);
    return -1;
  }
  svc::CIPCControl::GetInstance()->SendMsg(MSG_S2C_INPUT_STATUS_NOTIFY, 0, static_cast<uint32_t>(row.ID), nullptr, 0);
  return 0;
}

int CControl::OnAntiPassbackRequest(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  AntipassbackRequestInfo request{};
  if (CMsgControl::GetInstance()->ParseAntipassbackRequestOpenDoorMsg(node->frame, &request, key, bodyLength,
                                                                      logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseAntipassbackRequestOpenDoorMsg failed.", LOG_FUNC);
    return -1;
  }
  svc::CAntiPassbackManager::GetInstance()->OnAntiPassbackRequest(node->peerIP, node->port, &request, logged);
  return 0;
}


int CControl::OnSyncActivity(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  SyncActivityInfo sync{};
  if (CMsgControl::GetInstance()->ParseSyncActivityMsg(node->frame, &sync, key, bodyLength, logged) != 0) return -1;
  // One file at a time, the devices' in turn (RunImportSlice): it is checked
  // (its MD5 text, and one read of the whole file) beside the worker, then
  // its events are stored by the worker a slice at a time between its
  // rounds; the device is answered once the import is over, so that it
  // learns what really happened to it. The frame keeps its place in its
  // connection meanwhile. Asked on a connection that has closed meanwhile:
  // nobody would get the answer (the device names the file again on its
  // next connection), the frame is done at once.
  if (!CDeviceControl::GetInstance()->MayAnswer(node->socket, node->peerIP, node->port, key.GetString())) return 0;
  PendingImport pending{std::make_shared<CRecordFileImport>(sync, key, logged),
                        MakeAckReply(node, key, CString(), CString(), CString(), logged), HoldFrame(), node->socket};
  pending.reply.seq.Format(L"%d", sync.Seq);
  const std::wstring device = key.GetString();
  std::deque<PendingImport>& waiting = imports_[device];
  if (waiting.empty()) importTurns_.push_back(device);
  waiting.push_back(std::move(pending));
  return 0;
}


int CControl::OnRequestACID(DeviceMsgNode* node, const CString& key, int bodyLength, int encryptMode,
                            bool logged) {
  auto request = std::make_shared<ACIDRequestInfo>();
  *request = ACIDRequestInfo{};
  if (CMsgControl::GetInstance()->ParseRequestACIDMsg(node->frame, request.get(), key, bodyLength, encryptMode,
                                                      logged) != 0) {
    if (logged) GetLogger()->Error(L"%s: ParseRequestACIDMsg failed.", LOG_FUNC);
    return -1;
  }
  if (!IsValidDeviceMac(key)) {
    if (logged) GetLogger()->Error(L"%s: MAC [%s] cannot name a download folder.", LOG_FUNC, key.GetString());
    return -1;
  }
  // The user file is made beside the worker (a large site's takes long);
  // the worker then records its MD5 text, offers it and tells the device.
  // A request for the same persons that waits answers this one too: the
  // device reads the newest file, which one KeySend names.
  const CString ip = node->peerIP;
  const int port = node->port;
  const std::wstring same =
      L"RequestACID/" + std::to_wstring(request->Count) + L"/" + std::wstring(request->ACID);
  RunBeside(key, ip, [=, this](const FrameHold&) -> CBesideWork::Finish {
    const CString folder = GetModulePath(GetACInfoFolder(key));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.ToUtf8()), ec);
    // The user file is written encrypted only (a plain ACInfo.json left
    // there by an older release is removed). The device is told about the
    // file only once it is in place.
    std::filesystem::remove(std::filesystem::path((folder + L"ACInfo.json").ToUtf8()), ec);
    auto md5 = std::make_shared<CString>();
    if (CACInfoControl::GetInstance()->OnRequestACID(request.get(), key, folder + L"ACInfo-AES.json", md5.get()) !=
        0) {
      if (logged) {
        GetLogger()->Error(L"%s: the user file of %s could not be made.", L"CControl::OnRequestACID", key.GetString());
      }
      return {};
    }
    return [=, this] { SendACInfo(key, ip, port, *md5, logged); };
  }, same);
  return 0;
}

void CControl::SendACInfo(const CString& key, const CString& ip, int port, const CString& md5, bool logged) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  // Recorded first: the device is told of the file once its MD5 text is
  // stored (the finish is a handling: run again while the database is busy,
  // and when the text cannot be stored for another reason the device is
  // told nothing and asks again).
  devices->UpdateACInfoMD5(key, md5);
  // Readable by this device alone, and removed once it has read it.
  COutbox::Emit([key] { OfferACInfoFile(key); });
  auto info = std::make_unique<KeySendMsgInfo>();
  *info = KeySendMsgInfo{};
  SafeWcscpy(info->Protocal, std::size(info->Protocal), kProtocal);
  SafeWcscpy(info->ACInfo.Url, std::size(info->ACInfo.Url),
             (GetACInfoUrl(devices->LocalIP(), key) + L"ACInfo-AES.json").GetString());
  SafeWcscpy(info->ACInfo.MD5, std::size(info->ACInfo.MD5), md5.GetString());
  auto reply = std::make_unique<DeviceMsgNode>();
  if (CMsgControl::GetInstance()->BuildKeySendMsg(reply.get(), info.get(), key, 2) != 0) {
    if (logged) GetLogger()->Error(L"%s:Building KeySendMsg failed.", L"CControl::OnRequestACID");
    return;
  }
  devices->SendTcpMsg(ip.GetString(), port, reply->frame, reply->frameLength, logged,
                      CDeviceControl::LogSent(L"CControl::OnRequestACID", L"KeySendMsg", reply->frameLength,
                                              ip.GetString(), port, logged));
}


int CControl::OnReportMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  if (logged) {
    GetLogger()->Info(L"%s: Receive from device report mobile access, device MAC: %s.",
                      L"CControl::OnReportMobileAccess", key.GetString());
  }
  if (node == nullptr) {
    if (logged) {
      GetLogger()->Error(L"%s: device report mobile access msg data is empty, device MAC: %s.",
                         L"CControl::OnReportMobileAccess", key.GetString());
    }
    return -1;
  }
  MobileAccessReportInfo report{};
  if (CMsgControl::GetInstance()->ParseReportMobileAccessMsg(node->frame, &report, key, bodyLength, logged) != 0) {
    return -1;
  }
  const bool found = CMobileAccessControl::GetInstance()->UpdateStatus(report.PIN, report.Status);
  return SendAck(node, key, found ? L"0" : L"1", found ? L"success" : L"pin is not exist.", report.MsgSeq, logged);
}

int CControl::OnSyncMobileAccess(DeviceMsgNode* node, const CString& key, int bodyLength, bool logged) {
  if (node == nullptr) return -1;
  MobileAccessSyncInfo sync{};
  if (CMsgControl::GetInstance()->ParseSyncMobileAccessMsg(node->frame, &sync, key, bodyLength, logged) != 0) {
    return -1;
  }
  // The upload is hashed and read beside the worker (it may be as large as
  // an upload may be); the worker answers and applies the statuses. The
  // same request (sequence number, file and MD5 text) sent again while it
  // waits is answered by the one Ack it gets.
  const AckReply reply = MakeAckReply(node, key, CString(), CString(), sync.MsgSeq, logged);
  const CString name = sync.FileName;
  const CString md5Sent = sync.MD5;
  RunBeside(key, reply.ip, [=](const FrameHold&) -> CBesideWork::Finish {
    auto statuses = std::make_shared<std::map<CString, int>>();
    // Read whole, the file is removed once the statuses are stored (when it
    // is still the file read).
    auto read = std::make_shared<CMobileAccessControl::ReadUpload>();
    const int status =
        CMobileAccessControl::GetInstance()->SyncMobileAccessFile(name, key, md5Sent, statuses.get(), logged, read.get());
    // The statuses are stored first, the file read goes and the device is
    // answered only once they are (a handling: the answer is sent after the
    // commit); while the database is busy the finish waits, unanswered, and
    // the file stays until then.
    return [reply, status, statuses, read] {
      if (status == 0) CMobileAccessControl::GetInstance()->UpdateStatusList(*statuses);
      if (read->file.IsOpen()) {
        COutbox::Emit([read] { CMobileAccessControl::RemoveReadUpload(read->path, read->file); });
      }
      AckReply answer = reply;
      answer.result.Format(L"%d", status);
      SendAcks({answer});
    };
  }, L"SyncMobileAccess/" + std::wstring(sync.MsgSeq) + L"/" + name.GetString() + L"/" + md5Sent.GetString());
  return 0;
}

