/*
 * Carries out the desktop program's requests to the service and sends it messages back. OnIPCMsg
 * takes one received frame, measures how much payload really arrived and passes it to a handler by
 * message ID. Handlers either answer over SendMsg and SendData or build device frames that leave
 * through CDeviceControl. Door-open commands also leave a tag per MAC in pending_, guarded by
 * lock_, which is dropped on acknowledgement, failed send or age. Handing fetched data to another
 * device is split: the file work runs beside the worker, and the function it returns then tells
 * the device.
 */
#include "service/link/IPCControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>

#include "core/log/Logger.h"
#include "core/util/BeneathFolder.h"
#include "core/util/FileUtil.h"
#include "core/util/RegularFile.h"
#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "service/core/Control.h"
#include "service/device/DeviceControl.h"
#include "service/keysend/KeySend.h"
#include "service/online/UnmatchDeviceControl.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/protocol/MsgControl.h"
#include "service/store/EventMarks.h"
#include "service/tftp/TftpOffers.h"
#include "service/tftp/TftpServerControl.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr wchar_t kProtocal[] = L"2.0";
constexpr wchar_t kInitiator[] = L"orvo";
constexpr wchar_t kFunc[] = L"CIPCControl::OnIPCMsg";
// Limits every UTF-8 payload text read here, not just single MACs: two 12-digit MACs with up to 7
// characters between them still fit, and so does a dotted IPv4 address of at most 15.
constexpr int kMacTextMax = 31;
// Written to the log as the line of a report request. It is a fixed number and does not follow the
// position of the code that logs it.
constexpr int kRequestReportLine = 646;

// The UTF-8 text at the start of the payload (up to its zero byte or the
// payload's end), at most max characters.
CString PayloadUtf8Text(const uint8_t* data, int length, int max) {
  // The payload need not hold a zero byte, so the search stops at length and the whole payload is
  // then the text. A length of 0 gives an empty text.
  const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(length)));
  const size_t size = end != nullptr ? static_cast<size_t>(end - data) : static_cast<size_t>(length);
  std::wstring text = orvo::text::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  // The cut is made after decoding, so max counts wide characters rather than bytes and a
  // multi-byte UTF-8 sequence is not split by it.
  if (static_cast<int>(text.size()) > max) text.resize(static_cast<size_t>(max));
  return CString(text.c_str());
}

// The UTF-16 text at the start of the payload (up to its zero unit or the
// payload's end).
CString PayloadUtf16Text(const uint8_t* data, int length) {
  // The length is halved from bytes to 16-bit units, and an odd last byte is dropped: 7 bytes are
  // read as 3 units.
  return CString(orvo::text::Utf16LeBytesToWide(data, static_cast<size_t>(length) / 2).c_str());
}

// Sends a built frame to the device at that address; its outcome is logged
// as it leaves.
int SendFrame(const wchar_t* ip, int port, const DeviceMsgNode& node) {
  return CDeviceControl::GetInstance()->SendTcpMsg(
      ip, port, node.frame, node.frameLength, true, CDeviceControl::LogSent(kFunc, L"TcpMsg", node.frameLength, ip, port));
}

// Sends a built frame to the device with the MAC, on its trusted connection
// alone.
int SendFrameToDevice(const CString& mac, const DeviceMsgNode& node) {
  // The address is that of the connection the device has now, not the one in its stored row.
  // Without a connection the frame is dropped with -1; nothing keeps it for a later try.
  DeviceAddress address{};
  if (CDeviceControl::GetInstance()->GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
    GetLogger()->Info(L"%s: device(%s) not connected.", kFunc, mac.GetString());
    return -1;
  }
  return SendFrame(address.IP, address.port, node);
}

// The MAC and relay digits of one door of a door command: the flags' relays,
// or every relay row of the device when both are 0. false (logged) when the
// device has no relay rows and so cannot be addressed.
bool GetDoorRelays(const RemoteControlDoor& door, int firstDigit, CString* mac, CString* relay,
                   CString* securityRelay) {
  const auto relays = CDeviceControl::GetInstance()->GetDeviceRelays(door.DeviceID);
  if (relays.empty()) {
    GetLogger()->Info(L"%s:ID:%d, can't find mac.", kFunc, door.DeviceID);
    return false;
  }
  // Two zero flags mean the whole device, not no relay. As soon as one flag is set, the flags
  // alone decide which digits come out. The caller passes the digit that counting starts from, as
  // door opening and the emergency commands each have their own constant.
  if (door.RelayFlag == 0 && door.SecurityRelayFlag == 0) {
    GetRelayDigitsFromRows(relays, firstDigit, relay, securityRelay);
  } else {
    GetRelayDigitsFromFlags(door.RelayFlag, door.SecurityRelayFlag, firstDigit, relay, securityRelay);
  }
  *mac = relays.front().Mac;
  GetLogger()->Info(L"%s:MAC:%s, Relay:%s, SecurityRelay:%s", kFunc, mac->GetString(), relay->GetString(),
                    securityRelay->GetString());
  return true;
}

}  // namespace

namespace svc {

CIPCControl* CIPCControl::GetInstance() {
  // Created on first use and never deleted, so work that still holds the pointer, such as a
  // function returned by HandOverFile, does not outlive it.
  static CIPCControl* instance = new CIPCControl();
  return instance;
}

// ---- Sending ----

int CIPCControl::SendMsg(uint32_t id, uint32_t param1, uint32_t param2, const void* data, int length) {
  // An oversized payload is refused whole instead of being cut. A null pointer or a length of 0 or
  // less is no error: the message then goes out as a bare header.
  if (length > kIPCMaxDataSize) return -1;
  auto msg = std::make_unique<IPCMsg>();
  std::memset(msg.get(), 0, sizeof(IPCMsg));
  const bool withData = data != nullptr && length > 0;
  // nLen counts the header as well as the payload, and only that many bytes are sent, not the full
  // IPCMsg buffer. OnIPCMsg reads nLen the same way for the other direction.
  msg->nLen = static_cast<uint32_t>(kIPCMsgHeaderSize + (withData ? length : 0));
  msg->id = id;
  msg->param1 = param1;
  msg->param2 = param2;
  if (withData) std::memcpy(msg->data, data, static_cast<size_t>(length));
  return SendData(msg.get(), static_cast<int>(msg->nLen));
}

int CIPCControl::SendData(const void* data, int length) {
  return CDeviceControl::GetInstance()->SendTcpMsg(L"127.0.0.1", 0, data, length);
}

int CIPCControl::SendEmergencyOpenNotify(const ServiceAlarmRecord& alarm) {
  std::string text = alarm.DeviceMAC.ToUtf8();
  // Leaves one byte for the closing zero, which is counted in the length below. Without this cut a
  // text of kIPCMaxDataSize bytes or more would be refused by SendMsg and the notice lost.
  if (text.size() > static_cast<size_t>(kIPCMaxDataSize - 1)) text.resize(kIPCMaxDataSize - 1);
  return SendMsg(MSG_S2C_EMERGENCY_OPEN_NOTIFY, 0, 0, text.c_str(), static_cast<int>(text.size()) + 1);
}

// ---- Pending tags ----

void CIPCControl::ExpireLocked(Clock::time_point now) {
  // The caller must hold lock_. A tag goes once its age reaches the lifetime exactly, and a MAC
  // whose last tag goes is erased with it. RemovePendingAck relies on that: a MAC found in
  // pending_ has at least one tag waiting.
  const auto lifetime = std::chrono::milliseconds(kPendingAckLifetimeMs);
  for (auto it = pending_.begin(); it != pending_.end();) {
    it->second.remove_if([&](const PendingTag& entry) { return now - entry.added >= lifetime; });
    it = it->second.empty() ? pending_.erase(it) : std::next(it);
  }
}

void CIPCControl::AddPendingAck(const CString& mac, const CString& tag) {
  CAutoLock guard(&lock_);
  const auto now = now_();
  ExpireLocked(now);
  // Equal tags are not merged. The same tag added twice for a MAC stands twice in its list and
  // needs two removals.
  pending_[mac].push_back({tag, now});
}

// Drops one tag, the oldest when several are equal, and tells whether it was still waiting; an
// expired or unknown tag gives false. noneLeft is set in either case and may be null. With R_E1
// and S_E1 waiting, removing the first gives noneLeft false and removing the second gives true; a
// MAC that had no tags also gives true.
bool CIPCControl::RemovePendingAck(const CString& mac, const CString& tag, bool* noneLeft) {
  CAutoLock guard(&lock_);
  ExpireLocked(now_());
  bool removed = false;
  auto it = pending_.find(mac);
  if (it != pending_.end()) {
    auto& tags = it->second;
    const auto found = std::find_if(tags.begin(), tags.end(), [&](const PendingTag& e) { return e.tag == tag; });
    if (found != tags.end()) {
      tags.erase(found);
      removed = true;
    }
    if (tags.empty()) {
      pending_.erase(it);
      it = pending_.end();
    }
  }
  if (noneLeft != nullptr) *noneLeft = it == pending_.end();
  return removed;
}

void CIPCControl::ExpirePendingAcks() {
  CAutoLock guard(&lock_);
  ExpireLocked(now_());
}

int CIPCControl::PendingAckCount() {
  CAutoLock guard(&lock_);
  // Counts without expiring first, so tags past their lifetime are included until AddPendingAck,
  // RemovePendingAck or ExpirePendingAcks next clears them.
  int count = 0;
  for (const auto& [mac, tags] : pending_) count += static_cast<int>(tags.size());
  return count;
}

// ---- Requests ----

int CIPCControl::OnIPCMsg(const DeviceMsgNode* node) {
  // Only a null node gives -1. A frame too short for the message header, an unknown ID and a
  // handler that fails all end in 0, so the result does not tell whether the request was carried
  // out.
  if (node == nullptr) return -1;
  // The IPCMsg stands behind the desktop program's frame header; only the
  // bytes that arrived are read.
  const int available = std::min<int>(node->frameLength, kMaxFrameSize) - kFrameHeaderSize;
  if (available < kIPCMsgHeaderSize) return 0;
  IPCMsg header{};
  // Only the header is copied out. The payload stays in the frame and has no promised closing
  // zero, which is why each reader below gets length along with data.
  std::memcpy(&header, node->frame + kFrameHeaderSize, kIPCMsgHeaderSize);
  const uint8_t* data = node->frame + kFrameHeaderSize + kIPCMsgHeaderSize;
  // The payload length is the smallest of what arrived, what nLen claims and the largest message,
  // less the header. If nLen claims 100 payload bytes and 40 arrived, length is 40; an nLen
  // smaller than the header gives 0. nLen is limited while still unsigned, so a huge value cannot
  // turn negative in the cast.
  const int length =
      std::max(0, std::min<int>(available, static_cast<int>(std::min<uint32_t>(header.nLen, kIPCMaxMsgSize))) -
                      kIPCMsgHeaderSize);
  GetLogger()->Debug(L"%s: pMsg->id = 0x%X", kFunc, header.id);
  CDeviceControl* devices = CDeviceControl::GetInstance();

  switch (header.id) {
    case MSG_C2S_REQUEST_DEVICE_REPORT: {
      const CString mac = PayloadUtf8Text(data, length, kMacTextMax);
      GetLogger()->Info(L"%s:Request report.MAC:%s, line:%d", kFunc, mac.GetString(), kRequestReportLine);
      svc::CDevice::GetInstance()->UpdateStateByMac(mac, 0, GetLocalTimeText().GetString());
      devices->SendRequestAllStatus(mac);
      break;
    }
    case MSG_C2S_REQUEST_KEY_SEND: {
      KeySendInfo info{};
      // The MAC is not checked here. CKeyControl::CheckKeySend drops an entry that is not a valid
      // device MAC when its turn comes. A device that is already queued counts as success, so
      // repeating the request adds no second row.
      SafeWcscpy(info.Mac, std::size(info.Mac), PayloadUtf8Text(data, length, kMacTextMax).GetString());
      if (CKeyControl::GetInstance()->AddKeySend(&info) != 0) {
        GetLogger()->Error(L"%s: AddKeySend failed.", kFunc);
      }
      break;
    }
    case MSG_C2S_REQUEST_ONLINE_DEVICES:
      CUnmatchDeviceControl::GetInstance()->SendUnmatchDevices();
      break;
    case MSG_C2S_DELETE_DEVICE: {
      const CString mac = PayloadUtf8Text(data, length, kMacTextMax);
      GetLogger()->Info(L"%s:Delete connected device MAC:%s", kFunc, mac.GetString());
      devices->DeleteConnectedDevice(mac.GetString());
      // Its stored events' marks went with its row: what it sends once it
      // is registered again is new.
      svc::CEventMarks::Instance().ForgetDeleted(mac);
      break;
    }
    case MSG_C2S_SEARCH_DEVICES:
      // Asks for a search by posting the discovery tick, so it takes the same way as the timed one
      // instead of being run from this handler.
      CControl::GetInstance()->PostMsg(kServiceMsgTimer, kTickDiscovery);
      break;
    case MSG_C2S_REQUEST_PERSONEL_DATA:
    case MSG_C2S_REQUEST_FINGER_PRINT:
      OnDataRequest(header.id, PayloadUtf8Text(data, length, kMacTextMax));
      break;
    case MSG_C2S_SYNC_PERSONEL_DATA:
    case MSG_C2S_SYNC_FINGER_PRINT:
      OnDataHandOver(header.id, PayloadUtf8Text(data, length, kMacTextMax));
      break;
    case MSG_C2S_QUERY_FILE_DOWNLOAD:
    case MSG_C2S_QUERY_FILE_UPLOAD:
      // The payload of these two requests is the peer's IP address, not a MAC.
      OnTransferQuery(header.id == MSG_C2S_QUERY_FILE_DOWNLOAD, PayloadUtf8Text(data, length, kMacTextMax));
      break;
    case MSG_C2P_SYNC_TIMEZONE:
      GetLogger()->Info(L"%s: MSG_C2P_SYNC_TIMEZONE, MSG ID:0x%X", kFunc, header.id);
      // This text is UTF-16, as are those of the always-open and lock-down requests, while the MAC
      // and address payloads are UTF-8. Reading one kind with the other's helper would garble it.
      devices->OnSyncTimeZone(PayloadUtf16Text(data, length));
      break;
    case MSG_C2P_NOTIFY_ATTENDANCESRV: {
      GetLogger()->Info(L"%s: MSG_C2P_NOTIFY_ATTENDANCESRV, MSG ID:0x%X", kFunc, header.id);
      AttendanceSrvNotify notify{};
      // A payload shorter than the structure leaves the remaining fields zero, and a longer one is
      // cut to its size.
      std::memcpy(&notify, data, std::min<size_t>(sizeof notify, static_cast<size_t>(length)));
      devices->OnNotifyAttendanceSrv(&notify, 2);
      break;
    }
    case MSG_C2S_REQUEST_REMOTE_CONTROL:
    case MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR: {
      auto request = std::make_unique<RemoteControlRequest>();
      std::memset(request.get(), 0, sizeof(RemoteControlRequest));
      std::memcpy(request.get(), data, std::min<size_t>(sizeof(RemoteControlRequest), static_cast<size_t>(length)));
      // Only the doors the message holds are read.
      const int present = length < static_cast<int>(RemoteControlRequestSize(0))
                              ? 0
                              : (length - static_cast<int>(RemoteControlRequestSize(0))) /
                                    static_cast<int>(sizeof(RemoteControlDoor));
      // Count is the sender's claim and present is what the payload has room for; the smaller
      // wins. With Count 5 and bytes for two and a half doors, present is 2 and two doors are
      // handled. The comparison is unsigned, so a very large Count cannot become a negative loop
      // limit.
      const int count = static_cast<int>(std::min<uint32_t>(request->Count, static_cast<uint32_t>(present)));
      if (header.id == MSG_C2S_REQUEST_REMOTE_CONTROL) {
        GetLogger()->Info(L"%s: MSG_C2S_REQUEST_REMOTE_CONTROL, MSG ID:0x%X,param1:%d, param2:%d", kFunc, header.id,
                          header.param1, header.param2);
        OnRemoteControl(*request, count);
      } else {
        GetLogger()->Info(L"%s: MSG_C2S_REQUEST_EMERGENCY_CLOSE_DOOR, MSG ID:0x%X,param1:%d, param2:%d", kFunc,
                          header.id, header.param1, header.param2);
        OnEmergencyCloseDoor(*request, count);
      }
      break;
    }
    case MSG_C2S_REQUEST_ALWAYS_OPEN:
      GetLogger()->Info(L"%s: MSG_C2S_REQUEST_ALWAYS_OPEN, MSG ID:0x%X", kFunc, header.id);
      devices->OnRequestAlwaysOpenDoor(PayloadUtf16Text(data, length));
      break;
    case MSG_C2S_REQUEST_LOCK_DOWN:
      GetLogger()->Info(L"%s: MSG_C2S_REQUEST_LOCK_DOWN, MSG ID:0x%X", kFunc, header.id);
      OnLockDown(PayloadUtf16Text(data, length));
      break;
    case MSG_C2S_REQUEST_RESET:
      GetLogger()->Info(L"%s: MSG_C2S_REQUEST_RESET, MSG ID:0x%X", kFunc, header.id);
      OnReset();
      break;
    default:
      break;
  }
  return 0;
}

// Sends exactly one answer, whether or not a transfer matches. For downloads the asked address is
// filled in as soon as the list holds any entry, with Active 1 only on a match. For uploads the
// address is filled in only on a match. An empty list gives an all-zero answer in both cases. The
// first matching entry is the one reported.
void CIPCControl::OnTransferQuery(bool download, const CString& peerIP) {
  CTftpServerControl* tftp = CTftpServerControl::GetInstance();
  const std::vector<TftpTransferInfo> transfers = download ? tftp->GetDownloadList() : tftp->GetUploadList();
  const std::wstring ip = peerIP.GetString();
  TftpTransferInfo answer{};
  for (const TftpTransferInfo& entry : transfers) {
    const bool match = GetRecordText(entry.PeerIP) == ip;
    if (download) {
      SetRecordText(answer.PeerIP, ip);
      answer.Active = 0;
    }
    if (match) {
      if (!download) SetRecordText(answer.PeerIP, ip);
      answer.TransferID = entry.TransferID;
      if (download) answer.Active = 1;
      break;
    }
  }
  SendMsg(download ? MSG_S2C_FILE_DOWNLOAD_NOTIFY : MSG_S2C_FILE_UPLOAD_NOTIFY, 0, 0, &answer, sizeof answer);
}

void CIPCControl::OnRemoteControl(const RemoteControlRequest& request, int count) {
  // The operator waits for the doors: the commands go ahead of what waits
  // to go out to each device.
  const CSendAhead ahead;
  CDeviceControl* devices = CDeviceControl::GetInstance();
  const CString eventName = GetRecordText(request.EventName).c_str();
  // Each door stands alone: one that has no relay rows or whose device is not connected is logged
  // and skipped, and the rest are still opened.
  for (int i = 0; i < count; ++i) {
    CString mac;
    CString relay;
    CString securityRelay;
    if (!GetDoorRelays(request.Door[i], kOpenDoorFirstDigit, &mac, &relay, &securityRelay)) continue;
    DeviceAddress address{};
    // Checked before any tag is added, so a device that cannot be reached leaves nothing waiting
    // for an acknowledgement.
    if (devices->GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
      GetLogger()->Info(L"%s: device(%s) not connected.", kFunc, mac.GetString());
      continue;
    }
    // The prefix keeps the two commands of one door apart: event E1 gives R_E1 for the relays and
    // S_E1 for the security relays, each acknowledged on its own.
    const CString relayTag = L"R_" + eventName;
    const CString securityTag = L"S_" + eventName;
    // Both tags are stored before the first command leaves. If each were added just before its own
    // send, a quick acknowledgement of the first could find none left while the second was still
    // to go.
    if (!relay.IsEmpty()) AddPendingAck(mac, relayTag);
    if (!securityRelay.IsEmpty()) AddPendingAck(mac, securityTag);
    // The entries hold references to the strings of this loop pass, so the array must not be kept
    // beyond it.
    const struct {
      const CString& digits;
      const CString& tag;
      const wchar_t* type;
    } commands[] = {{relay, relayTag, L"OpenDoor"}, {securityRelay, securityTag, L"OpenDoorSecurityRelay"}};
    for (const auto& command : commands) {
      if (command.digits.IsEmpty()) continue;
      auto info = std::make_unique<RemoteControlInfo>();
      std::memset(info.get(), 0, sizeof(RemoteControlInfo));
      SafeWcscpy(info->Protocal, std::size(info->Protocal), kProtocal);
      SafeWcscpy(info->Type, std::size(info->Type), command.type);
      AddConfigItem(&info->Items, kInitiator, nullptr);
      AddConfigItem(&info->Items, command.digits.GetString(), nullptr);
      // The tag travels as the last item, with exactly the text stored in pending_; the two must
      // stay the same for RemovePendingAck to find it.
      AddConfigItem(&info->Items, command.tag.GetString(), nullptr);
      auto node = std::make_unique<DeviceMsgNode>();
      if (CMsgControl::GetInstance()->BuildRemoteControlMsgEx(node.get(), info.get(), mac, 2) != 0) {
        GetLogger()->Info(L"%s:BuildRemoteControlMsg error!", kFunc);
        break;
      }
      // A command that could not be sent will not be acknowledged, so its tag is taken back at
      // once instead of waiting out its lifetime.
      if (SendFrame(address.IP, address.port, *node) != 0) RemovePendingAck(mac, command.tag, nullptr);
    }
  }
}

// Builds and sends one emergency command. messageId only picks the builder, and whatever is not
// the lock-down ID is built as a close-door command. The event name arrives as uuid from door
// closing and as seqId from lock-down, with the other one empty. No tag is stored and no result
// returned: a failure is logged and the caller goes on to its next device.
void CIPCControl::SendEmergency(int messageId, const CString& mac, const CString& type, const CString& uuid,
                                const CString& seqId, const CString& relay, const CString& securityRelay) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  auto params = std::make_unique<EmergencyParams>();
  std::memset(params.get(), 0, sizeof(EmergencyParams));
  SafeWcscpy(params->Protocal, std::size(params->Protocal), kProtocal);
  SafeWcscpy(params->Type, std::size(params->Type), type.GetString());
  SafeWcscpy(params->MsgUUID, std::size(params->MsgUUID), uuid.GetString());
  SafeWcscpy(params->SeqID, std::size(params->SeqID), seqId.GetString());
  SafeWcscpy(params->Initiator, std::size(params->Initiator), kInitiator);
  SafeWcscpy(params->Relay, std::size(params->Relay), relay.GetString());
  SafeWcscpy(params->SecurityRelay, std::size(params->SecurityRelay), securityRelay.GetString());
  auto node = std::make_unique<DeviceMsgNode>();
  CMsgControl* msgs = CMsgControl::GetInstance();
  const int built = messageId == MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN
                        ? msgs->BuildRequestEmergencyLockDownMsg(node.get(), params.get(), mac, 2)
                        : msgs->BuildRequestEmergencyCloseDoorMsg(node.get(), params.get(), mac, 2);
  if (built != 0) {
    GetLogger()->Info(L"%s:BuildRemoteControlMsg error!", kFunc);
    return;
  }
  DeviceAddress address{};
  if (devices->GetDeviceNodeByMac(mac.GetString(), &address) != 0) {
    GetLogger()->Info(L"%s: device(%s) not connected.", kFunc, mac.GetString());
    return;
  }
  SendFrame(address.IP, address.port, *node);
}

void CIPCControl::OnEmergencyCloseDoor(const RemoteControlRequest& request, int count) {
  const CString eventName = GetRecordText(request.EventName).c_str();
  for (int i = 0; i < count; ++i) {
    CString mac;
    CString relay;
    CString securityRelay;
    if (!GetDoorRelays(request.Door[i], kEmergencyFirstDigit, &mac, &relay, &securityRelay)) continue;
    SendEmergency(MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR, mac, L"RequestEmergencyCloseDoor", eventName, CString(), relay,
                  securityRelay);
  }
}

void CIPCControl::ForEachOnlineDevice(
    const std::function<void(const CString& mac, const CString& relay, const CString& securityRelay)>& send) {
  // Every registered device the service serves now, whether or not its row
  // has been written online yet (another program's lock may hold it back).
  const auto devices = CDeviceControl::GetInstance()->GetServedDevices();
  if (devices.empty()) {
    GetLogger()->Info(L"%s:can't find online device.", kFunc);
    return;
  }
  for (const auto& relays : devices) {
    // The MAC is taken from the first relay row, so a device without rows has to be passed over
    // before front() is called.
    if (relays.empty()) continue;
    CString relay;
    CString securityRelay;
    GetRelayDigitsFromRows(relays, kEmergencyFirstDigit, &relay, &securityRelay);
    const CString mac = relays.front().Mac;
    GetLogger()->Info(L"%s:MAC:%s, Relay:%s", kFunc, mac.GetString(), relay.GetString());
    send(mac, relay, securityRelay);
  }
}

void CIPCControl::OnLockDown(const CString& eventName) {
  ForEachOnlineDevice([&](const CString& mac, const CString& relay, const CString& securityRelay) {
    SendEmergency(MSG_TO_DEVICE_EMERGENCY_LOCK_DOWN, mac, L"RequestKeepLockDoor", CString(), eventName, relay,
                  securityRelay);
  });
}

// Ends an emergency state by sending the close-door command to every served device, with all its
// relays. Unlike OnEmergencyCloseDoor there is no event name from the desktop program, so an
// identifier is made for each device.
void CIPCControl::OnReset() {
  ForEachOnlineDevice([&](const CString& mac, const CString& relay, const CString& securityRelay) {
    CString uuid = CreateGuidString().c_str();
    // With the usual 36-character GUID, removing the 4 hyphens leaves 32 digits, and the 32 zeros
    // appended below bring the text to 64 characters.
    uuid.Remove(L'-');
    uuid += CString(L'0', 32);
    SendEmergency(MSG_TO_DEVICE_EMERGENCY_CLOSE_DOOR, mac, L"RequestEmergencyCloseDoor", uuid, CString(), relay,
                  securityRelay);
  });
}

// Asks a device to upload its personnel or fingerprint data to an address below its own upload
// folder. The data comes later, by a separate transfer; a hand-over request is what passes it on
// to another device. The MAC must belong to a stored device, otherwise nothing is sent.
void CIPCControl::OnDataRequest(uint32_t id, const CString& mac) {
  const bool personnel = id == MSG_C2S_REQUEST_PERSONEL_DATA;
  GetLogger()->Info(personnel ? L"%s: MSG_C2S_REQUEST_PERSONEL_DATA, MSG ID:0x%X"
                              : L"%s: MSG_C2S_REQUEST_FINGER_PRINT, MSG ID:0x%X",
                    kFunc, id);
  CDeviceControl* devices = CDeviceControl::GetInstance();
  ServiceDeviceInfo row{};
  if (devices->GetDeviceSetting(mac, &row) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", kFunc);
    return;
  }
  const CString url = GetUploadFileUrl(devices->LocalIP(), mac);
  GetLogger()->Info(L"%s: mac:%s, port:%d", kFunc, mac.GetString(), row.Port);
  auto node = std::make_unique<DeviceMsgNode>();
  CMsgControl* msgs = CMsgControl::GetInstance();
  const int built = personnel ? msgs->BuildRequestPersonelDataMsg(node.get(), url.GetString(), mac, 2)
                              : msgs->BuildRequestFingerPrintMsg(node.get(), url.GetString(), mac, 2);
  if (built != 0) {
    GetLogger()->Error(L"%s:Building KeySendMsg failed.", kFunc);
    return;
  }
  SendFrameToDevice(mac, *node);
}

// Puts the fetched file into the source device's sync folder under its own name and clears out
// everything else there. A copy that already matches is used as it stands. Returns -1, with the
// partial copy removed, when the file cannot be opened, copied or renamed; older copies are then
// left in place.
int CIPCControl::OfferSyncDataFile(const CString& mac, const CBeneathFolder& uploadFolder, const CString& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder(GetModulePath(GetSyncFolder(mac)).ToUtf8());
  const fs::path target = folder / name.ToUtf8();
  const CString source = GetUploadFolder(mac) + L"/" + name;
  if (!DeviceDataFileMatches(CString::FromUtf8(target.string()), name)) {
    // Written beside the target and renamed, so a device never reads half
    // a copy; a device still reading an older copy keeps it whole. The
    // fetched file is read from the device's upload folder as it was
    // opened, never through a link.
    const fs::path temporary = folder / (".part-" + name.ToUtf8());
    fs::create_directories(folder, ec);
    const CRegularFile from = CRegularFile::Open(uploadFolder, name.ToUtf8());
    bool copied = false;
    if (from.IsOpen()) {
      // O_TRUNC lets a partial copy left by an interrupted run be overwritten, and O_NOFOLLOW
      // makes the open fail if a link stands at the temporary name.
      const int to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (to >= 0) {
        copied = CopyFileContent(from.Descriptor(), to);
        // The result of close counts too, because some write errors are reported only there. It
        // stands first in the condition so that the descriptor is closed even after a failed copy.
        copied = ::close(to) == 0 && copied;
      }
    }
    // Both names are in the same folder, so the rename replaces an older target in one step. It is
    // reached only after a complete copy.
    if (copied) fs::rename(temporary, target, ec);
    if (!copied || ec) {
      fs::remove(temporary, ec);
      GetLogger()->Error(L"%s:Copying [%s] for the devices failed.", kFunc, source.GetString());
      return -1;
    }
  }
  // Only the newest fetched data of a device is offered.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    // Leftover partial copies go here as well. On a POSIX system a device that has an older file
    // open can still read it to the end after its name is gone.
    if (entry.path() != target) fs::remove(entry.path(), ec);
  }
  return 0;
}

void CIPCControl::OnDataHandOver(uint32_t id, const CString& macs) {
  const bool personnel = id == MSG_C2S_SYNC_PERSONEL_DATA;
  GetLogger()->Info(personnel ? L"%s: MSG_C2S_SYNC_PERSONEL_DATA, MSG ID:0x%X" : L"%s: MSG_C2S_SYNC_FINGER_PRINT, MSG ID:0x%X",
                    kFunc, id);
  // The payload is the source MAC followed by the destination MAC, taken from the two ends, so a
  // separator between them does no harm: 12 digits, a comma and 12 digits give both MACs. Only the
  // source is checked here; the destination must be found among the stored devices in
  // HandOverFile.
  const CString sourceMac = macs.Left(12);
  const CString destinationMac = macs.Right(12);
  if (personnel) GetLogger()->Error(L"%s:strDstMac:%s", kFunc, destinationMac.GetString());
  // The source MAC names a folder: only a device key may.
  if (!IsDeviceKey(sourceMac)) {
    GetLogger()->Error(L"%s: [%s] is not a device MAC.", kFunc, sourceMac.GetString());
    return;
  }
  // The fetched file is found, checked and copied beside the worker (it may
  // be large); the worker then tells the destination device.
  CControl::GetInstance()->RunBeside(destinationMac, CString(), [=, this](const CControl::FrameHold&) -> std::function<void()> {
    // The function returned here is what the worker runs afterwards. The captures are copies,
    // since the request's strings may be gone by the time this runs.
    return HandOverFile(personnel, sourceMac, destinationMac);
  });
}

std::function<void()> CIPCControl::HandOverFile(bool personnel, const CString& sourceMac,
                                                const CString& destinationMac) {
  CDeviceControl* devices = CDeviceControl::GetInstance();
  ServiceDeviceInfo row{};
  // Looked up before any file is touched, so an unknown destination costs no copy. This and each
  // later failure return an empty function, which leaves the worker nothing to send.
  if (devices->GetDeviceSetting(destinationMac, &row) != 0) {
    GetLogger()->Error(L"%s:GetDeviceSettingByMac failed.", kFunc);
    return {};
  }
  // The source device's upload folder, itself a folder (not a link to one)
  // below the Upload folder: what is read of it is read through it.
  const CString folder = GetUploadFolder() + L"/" + sourceMac;
  const CBeneathFolder source = OpenUploadFolder().Folder(sourceMac.ToUtf8());
  if (!source.IsOpen()) {
    if (personnel) {
      GetLogger()->Error(L"%s:[%s]This file path non-existent.Direct return.", kFunc, folder.GetString());
    } else {
      GetLogger()->Error(L"%s:This file path non-existent.Direct return.", kFunc);
    }
    return {};
  }
  // Devices read only below the download tree: the fetched data file is
  // offered there, and its address is what the target is told.
  const CString name = FindDeviceDataFile(source, personnel ? 1 : 2);
  if (name.IsEmpty()) {
    GetLogger()->Error(L"%s:[%s] holds no fetched data file.Direct return.", kFunc, folder.GetString());
    return {};
  }
  // Readable by the destination device alone; removed once every device it
  // was handed over to has read it. Offered before the copy is made or
  // found, so that another device's read that ends meanwhile cannot take it.
  if (OfferHandOverFile(sourceMac, name, destinationMac,
                        [&] { return OfferSyncDataFile(sourceMac, source, name) == 0; }) != 0) {
    return {};
  }
  const CString url = GetSyncDataUrl(devices->LocalIP(), sourceMac, name);
  // Runs after this method has returned, so the address and MAC are captured by value. The
  // destination's connection is looked up only in SendFrameToDevice: a device that has gone
  // offline during the copy is logged as not connected and is not told.
  return [this, personnel, url, destinationMac] {
    auto node = std::make_unique<DeviceMsgNode>();
    CMsgControl* msgs = CMsgControl::GetInstance();
    const int built = personnel ? msgs->BuildSyncPersonelDataMsg(node.get(), url.GetString(), destinationMac, 2)
                                : msgs->BuildSyncFingerPrintMsg(node.get(), url.GetString(), destinationMac, 2);
    if (built != 0) {
      GetLogger()->Error(L"%s:Building KeySendMsg failed.", kFunc);
      return;
    }
    SendFrameToDevice(destinationMac, *node);
  };
}

}  // namespace svc
