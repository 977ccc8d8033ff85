#pragma once
// Mobile-access PIN mails and pairing status. Once a second, while the mail
// sender is idle, the next queued credential's PIN is mailed to its holder;
// the sender's outcome removes the queue entry and records NotifyStatus 2
// (sent) or 3 (failed). Devices report paired phones one PIN at a time or
// in an uploaded file; both set the credentials' Status.
#include <map>
#include <string>

#include "data/personnel/Personnel.h"
#include "core/util/RegularFile.h"
#include "platform/mfc/CString.h"
#include "service/mail/SmtpControl.h"

namespace svc {

// The credential part of a queued mail's record.
struct MobileAccessCredential {
  int ID = 0;
  int UserID = 0;
  int Status = -1;
  int NotifyStatus = 0;
  wchar_t Pin[24] = {};
  wchar_t Key[128] = {};
  wchar_t CreateTime[256] = {};
};

// A person with the credential a mail is queued for.
struct PersonnelInfo {
  PersonnelBaseInfo Person{};
  MobileAccessCredential MobileAccess;
};

// The MobileAccess and MobileAccessSendList rows the background program
// reads and changes. Every value is bound.
class CMobileAccess {
 public:
  static CMobileAccess* GetInstance();
  // The first queued credential (NotifyStatus 1) with its holder. Throws.
  bool GetNextMail(PersonnelInfo* info);
  // True when at least one row changed; false on any error.
  bool UpdateStatus(const CString& pin, int status);
  // The statuses in ascending PIN order inside one transaction; a failing
  // PIN is skipped. BEGIN and COMMIT errors pass to the caller.
  bool UpdateStatusList(const std::map<CString, int>& statuses);
  // Every credential's PIN with its status. Throws.
  std::map<CString, int> GetStatuses();
  bool DeleteSendList(const CString& pin);
  bool UpdateNotifyStatus(const CString& pin, int status);
};

}  // namespace svc

class CMobileAccessControl : public ISmtpNotify {
 public:
  // Made on first use and registered with the mail sender.
  static CMobileAccessControl* GetInstance();
  ~CMobileAccessControl() override;

  // Hands the next queued PIN mail to the sender: 0; -1 when the sender is
  // busy or nothing is queued.
  int OnTimer();
  bool GetNextMail(svc::PersonnelInfo* info) { return svc::CMobileAccess::GetInstance()->GetNextMail(info); }
  bool UpdateStatus(const CString& pin, int status) { return svc::CMobileAccess::GetInstance()->UpdateStatus(pin, status); }
  bool UpdateStatusList(const std::map<CString, int>& statuses) {
    return svc::CMobileAccess::GetInstance()->UpdateStatusList(statuses);
  }
  // Reads the PIN statuses of the uploaded file into statuses (when given;
  // a later PIN wins), decrypting it as it is read with bounded memory:
  // nothing is written. False when the file is missing, not an encrypted
  // data file (it then stays), not JSON, or its "MobileAccess" member is
  // not an array; a file read whole is removed. Elements that are not
  // objects, or whose "Pin" or "Status" has the wrong kind, are skipped
  // (the latter told once per file with their count). With current (the
  // credentials' statuses, GetStatuses), only the PINs of credentials whose
  // status the file changes are kept, so what is kept never grows with the
  // file.
  // The file is taken only when it is a regular file, never through a
  // symbolic link and never by an open that could wait (a named pipe):
  // anything else is missing and left as it is. Below the Upload folder no
  // link is gone through at any depth, a folder on the way included
  // (OpenFileOfUploads); the removal finds the file the same way.
  bool ImportMobileAccessFile(const CString& path, std::map<CString, int>* statuses,
                              const std::map<CString, int>* current = nullptr);
  // A device's SyncMobileAccess: its upload of that bare name (looked for
  // as every upload is, GetUploadedFilePath, and taken only when it is a
  // regular file within the upload limit, OpenUploadedFile), whose MD5 text
  // must be md5; the changed statuses of the site's credentials go into
  // statuses. The MD5 text is taken from the file that is then read. The
  // Result to answer: 0 read, 1 missing (a refused name, or anything that
  // is not such a file, which is left as it is), 2 another MD5 text, 3 not
  // read (as ImportMobileAccessFile). logged false: its lines are left
  // out. Throws CppSQLite3Exception when the statuses cannot be read.
  // With read given, the file read is not removed here: read holds it (its
  // path, and the file open when it was read whole) for the caller to
  // remove once the statuses are stored (RemoveReadUpload).
  struct ReadUpload {
    CString path;
    CRegularFile file;
  };
  int SyncMobileAccessFile(const CString& name, const CString& mac, const CString& md5,
                           std::map<CString, int>* statuses, bool logged = true, ReadUpload* read = nullptr);
  // Removes the upload at path when it is still the file that was read (a
  // new upload put in its place since stays); logged when it cannot be.
  static void RemoveReadUpload(const CString& path, const CRegularFile& file);
  std::map<CString, int> GetStatuses() { return svc::CMobileAccess::GetInstance()->GetStatuses(); }

  CString BuildMailContent(const CString& pin);
  CString GetMailSubject() { return L"Mobile Access"; }
  CString GetLogoPath();

  void OnSendSuccess(const CString& key) override;
  void OnSendFailed(const CString& key) override;

 private:
  CMobileAccessControl() = default;
};
