#pragma once
// The background program's side of the local link: the desktop program's
// requests (frames from 127.0.0.1), the messages sent back to it, and the
// table of pending door-command tags that pairs door-opening commands with
// the devices' answers.
//
// Named in namespace svc: the desktop program's link client has the same
// class name and the two never meet in one program.
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/util/Lock.h"
#include "platform/mfc/CString.h"
#include "service/store/ServiceRecords.h"

class CBeneathFolder;

// How long a door command waits for its device's answer: the desktop
// program stops waiting after 10 s, and so does the tag.
constexpr int kPendingAckLifetimeMs = 10000;

namespace svc {

class CIPCControl {
 public:
  using Clock = std::chrono::steady_clock;

  static CIPCControl* GetInstance();
  CIPCControl() = default;
  virtual ~CIPCControl() = default;

  // One request from the desktop program (a frame of its connection). 0; -1
  // for a null node.
  int OnIPCMsg(const DeviceMsgNode* node);

  // Sends one bare IPCMsg to the desktop program. 0, or -1 when the length
  // exceeds 4096 or the desktop program is not connected.
  int SendMsg(uint32_t id, uint32_t param1, uint32_t param2, const void* data, int length);
  int SendData(const void* data, int length);
  // MSG_S2C_EMERGENCY_OPEN_NOTIFY with the alarm's device MAC (UTF-8).
  int SendEmergencyOpenNotify(const ServiceAlarmRecord& alarm);

  // Pending door-command tags, per device MAC, in sending order.
  void AddPendingAck(const CString& mac, const CString& tag);
  // Removes the first live (not expired) equal tag of the MAC. noneLeft (may
  // be null) tells whether the MAC has no live tag left afterwards. true
  // when a tag was removed.
  bool RemovePendingAck(const CString& mac, const CString& tag, bool* noneLeft);
  // Drops every tag older than the lifetime.
  void ExpirePendingAcks();
  int PendingAckCount();
  // Tests move time on.
  void SetClockForTesting(std::function<Clock::time_point()> now) { now_ = std::move(now); }

  // Door commands (payloads already checked for length).
  void OnRemoteControl(const RemoteControlRequest& request, int count);
  void OnEmergencyCloseDoor(const RemoteControlRequest& request, int count);
  // Calls send for every online device with its relays in the emergency
  // numbering; logs when no device is online.
  void ForEachOnlineDevice(
      const std::function<void(const CString& mac, const CString& relay, const CString& securityRelay)>& send);
  void OnLockDown(const CString& eventName);
  void OnReset();

 private:
  struct PendingTag {
    CString tag;
    Clock::time_point added;
  };
  void ExpireLocked(Clock::time_point now);
  // Builds and sends an emergency command to the device; failures logged.
  void SendEmergency(int messageId, const CString& mac, const CString& type, const CString& uuid,
                     const CString& seqId, const CString& relay, const CString& securityRelay);
  void OnDataRequest(uint32_t id, const CString& mac);
  void OnDataHandOver(uint32_t id, const CString& macs);
  // The hand-over's work beside the worker: finds the source device's
  // fetched file and offers a copy to the destination device; what it
  // returns (the message to the destination) runs on the worker. Empty when
  // there is nothing to send (logged).
  std::function<void()> HandOverFile(bool personnel, const CString& sourceMac, const CString& destinationMac);
  // Copies a device's fetched data file (name, in its upload folder, open
  // as uploadFolder: read without following a link) to where the devices
  // may read it (GetSyncFolder) unless the copy there is already whole, and
  // removes that folder's older copies. 0, or -1 (logged).
  int OfferSyncDataFile(const CString& mac, const CBeneathFolder& uploadFolder, const CString& name);
  // Answers a query for the running TFTP download or upload of a peer.
  void OnTransferQuery(bool download, const CString& peerIP);

  CCriticalLock lock_;
  std::map<CString, std::list<PendingTag>> pending_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace svc
