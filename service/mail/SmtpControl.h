#pragma once
// The background program's mail sender: reads the SMTP account from the
// database for each mail, makes one library sender per mail and hands the
// mail to its own mail thread, which tries it up to three times and tells
// every registered observer whether it went out. One mail is in flight at a
// time; IsBusy tells callers to wait.
//
// What a mail says is never logged: the log names the recipient and the
// subject only.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/util/Lock.h"
#include "data/settings/SystemSetting.h"
#include "platform/mail/SmtpSender.h"
#include "platform/mfc/CString.h"
#include "platform/win/Event.h"

// Told of each mail's outcome, on the mail thread; key is the caller's key.
class ISmtpNotify {
 public:
  virtual ~ISmtpNotify() = default;
  virtual void OnSendSuccess(const CString& key) = 0;
  virtual void OnSendFailed(const CString& key) = 0;
};

namespace svc {

// The SMTP account as the background program reads it.
class CSystemSetting {
 public:
  static CSystemSetting* GetInstance();
  // Reads the five SMTP keys (the password decrypted) and copies them to
  // info when not null. True only when user name, password and server are
  // all set. Database errors pass to the caller.
  bool GetSmtpInfo(SmtpInfo* info);
};

class CSystemSettingManager {
 public:
  static CSystemSettingManager* GetInstance();
  bool GetSmtpInfo(SmtpInfo* info) { return CSystemSetting::GetInstance()->GetSmtpInfo(info); }
};

}  // namespace svc

// One queued mail; owns its sender.
struct MailJob {
  ISmtpSender* Sender = nullptr;
  CString Key;
  CString To;
  CString Subject;
  CString Content;
  MailJob() = default;
  MailJob(const MailJob&) = delete;
  MailJob& operator=(const MailJob&) = delete;
  ~MailJob() {
    if (Sender != nullptr) Sender->Release();
  }
};

// Thread message that carries a mail to the mail thread.
constexpr uint32_t kMailMessage = 1124;  // WM_USER + 100

class CSmtpControl {
 public:
  static CSmtpControl* GetInstance();

  // Queues the mail (the settings are read now). Returns at once; nothing
  // is queued and no observer is told when the settings are incomplete or
  // no sender can be made.
  void SendMail(const CString& key, const CString& to, const CString& subject, const CString& content,
                const std::list<CString>* attachments);
  bool IsBusy();
  void AddNotify(ISmtpNotify* notify);
  bool RemoveNotify(ISmtpNotify* notify);

  // Replaces CreateSmtpSender (tests).
  using SenderFactory = std::function<ISmtpSender*(const SmtpInfo&)>;
  void SetSenderFactoryForTesting(SenderFactory factory);

 private:
  CSmtpControl();
  void PostThreadMessage(uint32_t message, MailJob* job, uint32_t retries);
  void MailThreadProc();
  void SendQueuedMail(MailJob* job, uint32_t retries);

  struct ThreadMessage {
    uint32_t message;
    MailJob* job;
    uint32_t retries;
  };

  orvo::Event quit_{true, false};
  orvo::Event idle_{true, true};
  CCriticalLock lock_;
  std::vector<ISmtpNotify*> notifies_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<ThreadMessage> queue_;
  std::mutex factoryMutex_;
  SenderFactory factory_;
  std::thread thread_;
};
