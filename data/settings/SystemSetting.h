#pragma once
// The SystemSetting table: the outgoing mail account that both programs
// share. The door-mode flags of the same table are read and written one key
// at a time by the account store.
#include "platform/mfc/CString.h"

// Key names of the SystemSetting rows.
extern const wchar_t* const kSmtpNickNameKey;   // "SmtpNickName"
extern const wchar_t* const kSmtpUserNameKey;   // "SmtpUserName"
extern const wchar_t* const kSmtpPasswordKey;   // "SmtpPassword"
extern const wchar_t* const kSmtpServerKey;     // "SmtpServer"
extern const wchar_t* const kSmtpPortKey;       // "SmtpPort"

struct SmtpInfo {
  CString NickName;
  CString UserName;
  CString Password;
  CString Server;
  int Port = 0;
};

class CSystemSetting {
 public:
  static CSystemSetting* GetInstance();

  // Reads the five mail keys into a fresh record (a key without a row
  // leaves its field empty, the port 0) and copies it to info when info is
  // not null. The password is decrypted. Database errors pass to the caller.
  bool GetSmtpInfo(SmtpInfo* info);
  // Writes the five keys in one transaction, the password encrypted. On a
  // failure the transaction is rolled back and the error passes on.
  bool SetSmtpInfo(const SmtpInfo& info);
  // True when a mail password is stored that cannot be decrypted here: it
  // was encrypted under another program folder's key (a database restored
  // from another computer). Database errors pass to the caller.
  bool IsSmtpPasswordLost();

 private:
  CSystemSetting() = default;
  static CSystemSetting* CreateInstance();
};

class CSystemSettingManager {
 public:
  static CSystemSettingManager* GetInstance();

  bool GetSmtpInfo(SmtpInfo* info);
  bool SetSmtpInfo(SmtpInfo info);
  bool IsSmtpPasswordLost();

 private:
  CSystemSettingManager() = default;
  static CSystemSettingManager* CreateInstance();
};
