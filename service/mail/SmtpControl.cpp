/*
 * Turns a mail request into a job for one background thread. SendMail, on the caller's thread,
 * reads the account, builds a sender and queues a MailJob. MailThreadProc takes jobs from the
 * front of the queue, and SendQueuedMail sends each one, then either queues it again or tells the
 * observers and deletes it. The queue and the observer list have separate locks; idle_ is reset on
 * queuing and set when a job is finished.
 */
#include "service/mail/SmtpControl.h"

#include "core/log/Logger.h"

namespace svc {

CSystemSetting* CSystemSetting::GetInstance() {
  static CSystemSetting* instance = new CSystemSetting();
  return instance;
}

bool CSystemSetting::GetSmtpInfo(SmtpInfo* info) {
  // The same rows and statements as the desktop program's store, which
  // also decrypts the password.
  SmtpInfo read;
  ::CSystemSetting::GetInstance()->GetSmtpInfo(&read);
  // Copied before the check, so info is filled even when the result is false.
  if (info != nullptr) *info = read;
  return !read.UserName.IsEmpty() && !read.Password.IsEmpty() && !read.Server.IsEmpty();
}

CSystemSettingManager* CSystemSettingManager::GetInstance() {
  static CSystemSettingManager* instance = new CSystemSettingManager();
  return instance;
}

}  // namespace svc

CSmtpControl* CSmtpControl::GetInstance() {
  // Never deleted: destroying thread_ while its thread still runs would terminate the program.
  static CSmtpControl* instance = new CSmtpControl();
  return instance;
}

// The thread starts in the constructor's body, when the members it uses are already constructed.
CSmtpControl::CSmtpControl() { thread_ = std::thread([this] { MailThreadProc(); }); }

void CSmtpControl::SetSenderFactoryForTesting(SenderFactory factory) {
  std::lock_guard<std::mutex> guard(factoryMutex_);
  factory_ = std::move(factory);
}

void CSmtpControl::SendMail(const CString& key, const CString& to, const CString& subject, const CString& content,
                            const std::list<CString>* attachments) {
  SmtpInfo smtp;
  if (!svc::CSystemSettingManager::GetInstance()->GetSmtpInfo(&smtp)) {
    GetLogger()->Info(L"SMTP INFO Is not correct.");
    return;
  }
  ISmtpSender* sender = nullptr;
  {
    std::lock_guard<std::mutex> guard(factoryMutex_);
    sender = factory_ ? factory_(smtp)
                      : CreateSmtpSender(smtp.UserName.GetString(), smtp.Password.GetString(),
                                         smtp.NickName.GetString(), smtp.Server.GetString(),
                                         static_cast<uint16_t>(smtp.Port));
  }
  if (sender == nullptr) {
    GetLogger()->Info(L"Create SMTP Sender faild.");
    return;
  }
  if (attachments != nullptr) {
    for (const auto& path : *attachments) sender->AddAttachment(path.GetString());
  }
  auto* job = new MailJob();
  job->Sender = sender;
  job->Key = key;
  job->To = to;
  job->Subject = subject;
  job->Content = content;
  // Reset before posting: the other way round, the mail thread could finish and set idle_ first,
  // and IsBusy would then stay true with nothing queued.
  idle_.Reset();
  // Sends run with 2, 1 and 0 retries left, three in all. The mail thread owns the job from here
  // and may already have deleted it.
  PostThreadMessage(kMailMessage, job, 2);
}

bool CSmtpControl::IsBusy() { return !idle_.IsSet(); }

void CSmtpControl::AddNotify(ISmtpNotify* notify) {
  if (notify == nullptr) return;
  CAutoLock guard(&lock_);
  // An observer is listed once, so one RemoveNotify is enough.
  for (ISmtpNotify* known : notifies_) {
    if (known == notify) return;
  }
  notifies_.push_back(notify);
}

bool CSmtpControl::RemoveNotify(ISmtpNotify* notify) {
  CAutoLock guard(&lock_);
  for (auto it = notifies_.begin(); it != notifies_.end(); ++it) {
    if (*it == notify) {
      notifies_.erase(it);
      return true;
    }
  }
  return false;
}

void CSmtpControl::PostThreadMessage(uint32_t message, MailJob* job, uint32_t retries) {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    queue_.push_back({message, job, retries});
  }
  queueChanged_.notify_one();
}

void CSmtpControl::MailThreadProc() {
  for (;;) {
    ThreadMessage message{};
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return !queue_.empty() || quit_.IsSet(); });
      if (quit_.IsSet()) return;
      message = queue_.front();
      queue_.pop_front();
    }
    // Runs with queueMutex_ released, since a retry locks it again in PostThreadMessage and
    // callers can queue during a slow send.
    if (message.message == kMailMessage) SendQueuedMail(message.job, message.retries);
  }
}

void CSmtpControl::SendQueuedMail(MailJob* job, uint32_t retries) {
  job->Sender->SetSubject(job->Subject.GetString());
  job->Sender->SetContent(job->Content.GetString(), 1);
  const bool sent = job->Sender->Send(job->To.GetString());
  if (sent) {
    GetLogger()->Info(L"Send Email success, to:%s, subject:%s.", job->To.GetString(), job->Subject.GetString());
    // Held through the callbacks, so RemoveNotify on another thread returns only after they end.
    CAutoLock guard(&lock_);
    for (ISmtpNotify* notify : notifies_) notify->OnSendSuccess(job->Key);
  } else {
    GetLogger()->Info(L"Send Email faild, to:%s, subject:%s, last retry count:%u.", job->To.GetString(),
                      job->Subject.GetString(), retries);
    if (retries != 0) {
      // The job goes to the back of the queue, undeleted and with idle_ untouched.
      PostThreadMessage(kMailMessage, job, retries - 1);
      return;
    }
    CAutoLock guard(&lock_);
    for (ISmtpNotify* notify : notifies_) notify->OnSendFailed(job->Key);
  }
  delete job;
  idle_.Set();
}
