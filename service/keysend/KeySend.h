#pragma once
// Key send: delivery of a device's data files. A device is queued (table
// KeySendList, at most one row per MAC) when the desktop program asks for it
// or when its status report carries MD5 texts that differ from the stored
// ones; once a second the job takes the oldest entry, writes the device's
// ACMeta.json, Schedule.json and Config.cfg, each with its "-AES" copy
// encrypted from the same text in memory (the MD5 text of each copy is
// taken there, nothing is read back), stores the copies' MD5 texts in the
// device's row and sends the device a KeySend message with the copies'
// TFTP addresses and MD5 texts.
//
// An entry leaves the queue only once its files are in place: when a file
// cannot be written or encrypted, the failure is logged and the device goes
// to the back of the queue for another try. A queued MAC that is not 12
// hexadecimal digits never names a folder: it is logged and dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/mfc/CString.h"
#include "service/store/ServiceDevice.h"

// One queue entry; zero-filled. The desktop program's request fills only
// Mac; the address is stored but the message goes to the device's stored
// address.
struct KeySendInfo {
  int RemotePort;
  wchar_t Mac[20];
  wchar_t RemoteAddr[16];
};

// The queue table's store. Every value is bound as a statement parameter;
// database failures throw.
class CKeySend {
 public:
  static CKeySend* GetInstance();
  // 0 (queued, or already queued: "AddKeySend: ignored, already has same
  // information.", written when logged); -1 for a null pointer.
  int AddKeySend(const KeySendInfo* info, bool logged = true);
  // The oldest entry and its row ID, left in the queue. 0; -1 when the queue
  // is empty or a pointer is null.
  int PeekKeySend(KeySendInfo* info, int* rowId);
  // Removes the entry with that row ID.
  void RemoveKeySend(int rowId);
  // Takes the oldest entry out of the queue. 0; -1 when empty or null.
  int PopKeySend(KeySendInfo* info);
  // Moves the entry to the back of the queue.
  void RequeueKeySend(int rowId, const KeySendInfo* info);
};

class CKeyControl {
 public:
  // What became of a send, told when it leaves (its result, 0 on success,
  // and its receipt tick; see CDeviceControl::Sent).
  using Sent = std::function<void(int result, uint64_t tick)>;
  // Sends a built frame to a device (its trusted connection) and tells sent
  // when it leaves.
  using Sender = std::function<void(const ServiceDeviceInfo& device, const uint8_t* frame, int length, Sent sent)>;
  // Gives the text of the device's Config.cfg (UTF-8); true when made.
  using ConfigBuilder = std::function<bool(int deviceId, std::string* text)>;

  static CKeyControl* GetInstance();

  // logged false: its line is left out (a device frame's, whose lines are).
  int AddKeySend(const KeySendInfo* info, bool logged = true);
  // The one-second job. 0.
  int OnTimer();
  // Serves the oldest queued device. 0 when the queue was empty, the
  // message was built (sent or not) or its files are being made beside the
  // caller (SetBeside; also while the last device's are); -1 when the
  // device is not stored, its MAC is not valid, a file could not be made or
  // the message could not be built.
  int CheckKeySend();

  // Where frames go (the device manager's TCP send unless replaced) and
  // what makes the text of Config.cfg.
  void SetSender(Sender sender);
  void SetConfigBuilder(ConfigBuilder builder);
  // Where the files are made: job runs there (for the device with the MAC)
  // and what it returns then runs on the caller's thread, the one that
  // calls OnTimer (the worker). Without it both run at once on the caller.
  using Beside = std::function<void(const CString& mac, std::function<std::function<void()>()> job)>;
  void SetBeside(Beside beside);

 private:
  CKeyControl();
  // Writes and encrypts the device's three files; false (logged) when a
  // file could not be made. Touches no table: beside the worker.
  bool BuildFiles(const ServiceDeviceInfo& device, const CString& mac, CString* acMetaMD5, CString* scheduleMD5,
                  CString* configMD5);
  // Once the files are made (or not): stores their MD5 texts, takes the
  // device off the queue (or queues it again when a file failed), offers
  // the files and sends the KeySend. The result CheckKeySend returns.
  int FinishKeySend(const KeySendInfo& entry, int rowId, const ServiceDeviceInfo& device, bool built,
                    const CString& acMetaMD5, const CString& scheduleMD5, const CString& configMD5);

  Sender sender_;
  ConfigBuilder configBuilder_;
  Beside beside_;
  // A device's files are being made beside the caller, or their finish
  // waits for the database: the next device is served once that is over
  // (one at a time, as the queue is).
  bool building_ = false;
  // After a finish that failed for another reason than a busy database, the
  // queue waits until retryAt_ (kRetryFirst doubling to kRetryLast).
  static constexpr std::chrono::milliseconds kRetryFirst{1000};
  static constexpr std::chrono::milliseconds kRetryLast{60000};
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::milliseconds retryAfter_{kRetryFirst};
  void FinishedWell();
  void FailedFinish();
};
