/*
 * Keeps the mail account as five key/value rows and converts between them and one SmtpInfo record.
 * The password passes through the setting encryption on its way in and out; the other fields are
 * stored as they are. The manager class only forwards to CSystemSetting, and both are single
 * instances without data of their own, so the state lives in the database and the key file.
 */
#include "data/settings/SystemSetting.h"

#include <stdexcept>

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "core/db/DbUtil.h"
#include "data/settings/SettingSecret.h"

const wchar_t* const kSmtpNickNameKey = L"SmtpNickName";
const wchar_t* const kSmtpUserNameKey = L"SmtpUserName";
const wchar_t* const kSmtpPasswordKey = L"SmtpPassword";
const wchar_t* const kSmtpServerKey = L"SmtpServer";
const wchar_t* const kSmtpPortKey = L"SmtpPort";

namespace {

// The Value of a key; false when the key has no row.
bool ReadSetting(const wchar_t* key, std::wstring& value) {
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(L"SELECT VALUE FROM SystemSetting WHERE Key = ?");
  statement.BindText(1, key);
  CppSQLite3StatementQuery query = statement.ExecuteQuery();
  if (query.IsEof()) return false;
  const wchar_t* text = query.GetFieldValue(0);
  // A null field is read as empty text and still counts as found.
  value = text ? text : L"";
  return true;
}

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static, and never
// deleted.
CSystemSetting* CSystemSetting::CreateInstance() {
  static CSystemSetting* instance = new CSystemSetting();
  return instance;
}

CSystemSetting* CSystemSetting::GetInstance() { return CreateInstance(); }

bool CSystemSetting::GetSmtpInfo(SmtpInfo* info) {
  // Reading into a local record leaves the caller's untouched when a query throws halfway. A
  // password that cannot be decrypted arrives empty, just like one never set; IsSmtpPasswordLost
  // tells the two apart.
  SmtpInfo read;
  std::wstring value;
  if (ReadSetting(kSmtpNickNameKey, value)) read.NickName = value;
  if (ReadSetting(kSmtpUserNameKey, value)) read.UserName = value;
  if (ReadSetting(kSmtpPasswordKey, value)) read.Password = orvo::settings::DecryptSettingSecret(kSmtpPasswordKey, value);
  if (ReadSetting(kSmtpServerKey, value)) read.Server = value;
  if (ReadSetting(kSmtpPortKey, value)) read.Port = WStringToInt(value);
  if (info != nullptr) *info = read;
  return true;
}

bool CSystemSetting::SetSmtpInfo(const SmtpInfo& info) {
  std::wstring password;
  try {
    // Encrypting before the transaction starts means a key failure leaves all five rows as they
    // were.
    password = orvo::settings::EncryptSettingSecret(kSmtpPasswordKey, info.Password.str());
  } catch (const std::exception&) {
    // The password is never stored in the clear: without a key nothing is
    // written.
    GetLogger()->Error(L"%s:cannot encrypt the SMTP password, settings not saved.", LOG_FUNC);
    return false;
  }

  RunInTransactionOrThrow([&] {
    // REPLACE overwrites the old row only if Key is unique in the table; otherwise it would add
    // another.
    CppSQLite3Statement statement = GetThreadDB()->CompileStatement(L"REPLACE INTO SystemSetting (Key, Value) VALUES (?, ?);");
    // The array holds pointers, not copies; info and password outlive the callback that uses them.
    const std::pair<const wchar_t*, const std::wstring*> texts[] = {
        {kSmtpNickNameKey, &info.NickName.str()},
        {kSmtpUserNameKey, &info.UserName.str()},
        {kSmtpPasswordKey, &password},
        {kSmtpServerKey, &info.Server.str()},
    };
    for (const auto& [key, value] : texts) {
      statement.BindText(1, key);
      statement.BindText(2, value->c_str());
      statement.ExecuteDML();
    }
    statement.BindText(1, kSmtpPortKey);
    // The port is bound as an integer, while GetSmtpInfo reads it back as text and parses it.
    statement.BindInt(2, info.Port);
    statement.ExecuteDML();
    statement.Finalize();
  });
  return true;
}

bool CSystemSetting::IsSmtpPasswordLost() {
  std::wstring stored;
  // A missing, empty or unmarked password is not lost. The mark has to be tested first, since
  // decryption hands unmarked text back unchanged.
  if (!ReadSetting(kSmtpPasswordKey, stored) || !orvo::settings::IsEncryptedSettingValue(stored)) return false;
  // An empty secret is stored empty, so a marked value that decrypts to
  // nothing did not decrypt.
  return orvo::settings::DecryptSettingSecret(kSmtpPasswordKey, stored).empty();
}

CSystemSettingManager* CSystemSettingManager::CreateInstance() {
  static CSystemSettingManager* instance = new CSystemSettingManager();
  return instance;
}

CSystemSettingManager* CSystemSettingManager::GetInstance() { return CreateInstance(); }

bool CSystemSettingManager::GetSmtpInfo(SmtpInfo* info) { return CSystemSetting::GetInstance()->GetSmtpInfo(info); }

bool CSystemSettingManager::SetSmtpInfo(SmtpInfo info) { return CSystemSetting::GetInstance()->SetSmtpInfo(info); }

bool CSystemSettingManager::IsSmtpPasswordLost() { return CSystemSetting::GetInstance()->IsSmtpPasswordLost(); }
