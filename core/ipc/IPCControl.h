#pragma once
// The desktop program's side of the local link: one TCP connection to the
// background program on 127.0.0.1, kept up by a client thread that
// reconnects every 3 s, senders for every request, and the observers that
// receive the background program's notifications.
//
// Requests go out as the 10-byte frame header (checksum 0, message word 0)
// followed by an IPCMsg. Replies arrive as bare IPCMsg records; the client
// cuts them out of the byte stream by their nLen, so each is delivered once
// and whole however the reads split or join them. A length below 20 or
// above 4116, or a payload too short for its records, means the stream has
// lost its place: the message is dropped with a log line and the
// connection is closed and made again. Observers also hear when the link
// comes up and when it goes down.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ipc/IIPCControlNotify.h"
#include "core/ipc/IPCMsg.h"
#include "core/util/Lock.h"

constexpr uint32_t kIPCRetryIntervalMs = 3000;
constexpr int kIPCRecvTimeoutSec = 2000;
// A send that cannot go on for this long gives up and drops the connection
// (a background program that stops reading never holds a caller forever).
constexpr int kIPCSendTimeoutMs = 2000;

class CIPCControl {
 public:
  // The program-wide link, made on first use (not connected, no observers).
  static CIPCControl* GetInstance();

  CIPCControl();
  // Ends the client thread. The program-wide link is never destroyed.
  virtual ~CIPCControl();
  CIPCControl(const CIPCControl&) = delete;
  CIPCControl& operator=(const CIPCControl&) = delete;

  // Where and how often the client thread connects; read when Start runs.
  // The defaults are port 8501 and 3000 ms.
  void SetTargetPort(int port) { port_ = port; }
  void SetRetryIntervalMs(uint32_t ms) { retryMs_ = ms; }

  // Starts the client thread (once; later calls do nothing). Returns 0.
  int Start();
  // Ends the client thread and closes the connection. Only tests and an
  // orderly shutdown call it; the program's link runs for its whole life.
  void Stop();
  bool IsConnected();

  // Sends the bytes on the connection, continuing partial sends until all
  // are sent. length on success; -1 when not connected or the send failed.
  int SendData(const void* data, int length);
  // Frames and sends one message; -1 when length exceeds 4096 or the send
  // fails, else the frame's length (nLen + 10). A null data pointer or a
  // length of 0 sends no payload.
  int SendMsg(uint32_t id, uint32_t param1, uint32_t param2, const void* data, int length);

  // UTF-8 text payloads (the text and its zero byte; an empty text when its
  // UTF-8 form does not fit in 4095 bytes).
  int RequestDeviceReport(const wchar_t* mac);
  int RequestKeySend(const wchar_t* mac);
  int DeleteDevice(const wchar_t* mac);
  int RequestPersonelData(const wchar_t* mac);
  int RequestFingerPrint(const wchar_t* mac);
  int SyncPersonelData(const wchar_t* macs);
  int SyncFingerPrint(const wchar_t* macs);
  // UTF-16 text payloads (the characters and a zero character).
  int SyncTimeZone(const wchar_t* mac);
  int RequestAlwaysOpen(const wchar_t* eventName);
  int RequestLockDown(const wchar_t* eventName);
  // Record payloads; -1 for a null record.
  int NotifyAttendanceSrv(const AttendanceSrvNotify* notify);
  int RequestRemoteControl(const RemoteControlRequest* request);
  int RequestEmergencyCloseDoor(const RemoteControlRequest* request);
  // No payload.
  int RequestOnlineDevices();
  int RequestReset();

  // false for a null observer or one already listed / not listed. Safe to
  // call from inside a notification: an observer removed there is not
  // called afterwards, one added there is called from the next message on,
  // and no other observer is skipped or called twice.
  bool AddNotify(IIPCControlNotify* notify);
  bool RemoveNotify(IIPCControlNotify* notify);

  // Passes one received message to the observers. -1 for a null message or
  // one whose payload is too short for its records, else 0.
  int OnIPCMsg(const IPCMsg* msg);

  // Whether nLen is within 20..4116 and covers the records the id carries.
  static bool IsWellFormed(const IPCMsg& msg);

 private:
  // A walk over the observer list in progress; RemoveNotify keeps it right.
  struct NotifyWalk {
    size_t next;
    size_t end;
  };
  template <class Call>
  void NotifyAll(Call call);

  int SendUtf8Text(uint32_t id, const wchar_t* text);
  int SendUtf16Text(uint32_t id, const wchar_t* text);
  int SendRemoteControl(uint32_t id, const RemoteControlRequest* request);

  void ClientThread();
  // Hands on every whole message at the start of the stream buffer and
  // moves the rest to the front. false when the stream has lost its place.
  bool DeliverMessages(uint8_t* stream, size_t* buffered, IPCMsg* msg);
  bool StopRequested();
  // Waits the retry interval; false when the thread is asked to stop.
  bool WaitRetry();
  void Publish(int socket);
  void Unpublish(int socket);

  // The connection the senders use (-1 while not connected). The send lock
  // keeps sends whole and keeps the socket from being closed under a send.
  std::mutex sendLock_;
  int socket_ = -1;
  // Whether socket_ is open, read without the send lock (a send may hold it
  // for seconds while the window thread asks).
  std::atomic<bool> connected_{false};

  CCriticalLock notifyLock_;
  std::vector<IIPCControlNotify*> notifies_;
  std::vector<NotifyWalk*> walks_;

  std::atomic<int> port_{kIPCServicePort};
  std::atomic<uint32_t> retryMs_{kIPCRetryIntervalMs};

  std::mutex threadLock_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  int wakeFd_ = -1;  // eventfd that wakes the client thread's wait
  std::thread thread_;
};
