#pragma once
// The observer interface of the local-link client. Views register with
// CIPCControl::AddNotify while they exist and are called on the link's
// client thread, inside the observer lock. Each record argument points into
// the received message and is valid only during the call. Results are not
// used.
#include "core/ipc/IPCMsg.h"

class IIPCControlNotify {
 public:
  virtual ~IIPCControlNotify() = default;
  virtual int OnFileUploadNotify(const TftpTransferInfo* info) = 0;
  virtual int OnDeviceAck(const DeviceAck* ack) = 0;
  virtual int OnFileDownloadNotify(const TftpTransferInfo* info) = 0;
  virtual int OnRemoteControlAck(const RemoteControlAck* ack) = 0;
  // The UTF-8 text of MSG_S2C_EMERGENCY_OPEN_NOTIFY, zero-terminated.
  virtual int OnDoorModeChanged(const char* text) = 0;
  virtual int OnInputStatusChanged(int deviceId) = 0;
  // count records (0 to 10).
  virtual int OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) = 0;
  // The link to the background program came up (true) or went down (false);
  // CIPCControl::IsConnected already answers so when this is called.
  virtual int OnLinkStateChanged(bool connected) = 0;
};

// Does nothing for every notification; observers override what they need.
class CIPCControlBaseNotify : public IIPCControlNotify {
 public:
  int OnFileUploadNotify(const TftpTransferInfo*) override { return 0; }
  int OnDeviceAck(const DeviceAck*) override { return 0; }
  int OnFileDownloadNotify(const TftpTransferInfo*) override { return 0; }
  int OnRemoteControlAck(const RemoteControlAck*) override { return 0; }
  int OnDoorModeChanged(const char*) override { return 0; }
  int OnInputStatusChanged(int) override { return 0; }
  int OnUnmatchDevicesNotify(int, const OnlineDeviceInfo*) override { return 0; }
  int OnLinkStateChanged(bool) override { return 0; }
};
