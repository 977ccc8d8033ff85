#include "service/mail/MobileAccessControl.h"

#include <cmath>
#include <limits>
#include <memory>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/Md5.h"
#include "core/util/RegularFile.h"
#include "core/util/StringUtil.h"
#include "data/personnel/PersonnelRow.h"
#include "platform/text/Unicode.h"
#include "service/protocol/Aes.h"
#include "service/records/JsonArrayFile.h"
#include "service/records/JsonStreamReader.h"
#include "service/records/RecordImport.h"
#include "service/util/ServiceUtil.h"

namespace svc {

CMobileAccess* CMobileAccess::GetInstance() {
  static CMobileAccess* instance = new CMobileAccess();
  return instance;
}

bool CMobileAccess::GetNextMail(PersonnelInfo* info) {
  CString sql;
  sql.Format(
      L"SELECT User.*, Department.Name DepName, BLE.ID BLEID, BLE.Pin, BLE.[Key], BLE.Status BLEStatus, "
      L"BLE.NotifyStatus BLENotifyStatus, BLE.CreateTime BLECreateTime FROM MobileAccessSendList, MobileAccess BLE, "
      L"User LEFT JOIN Department ON User.DepartmentID = Department.ID WHERE MobileAccessSendList.MobileAccessID = "
      L"BLE.ID AND BLE.UserID = User.ID AND BLE.NotifyStatus = %d LIMIT 0,1;",
      1);
  CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql.GetString());
  CppSQLite3StatementQuery query = statement.ExecuteQuery();
  if (query.IsEof()) return false;
  if (info != nullptr) {
    *info = PersonnelInfo();
    orvo::store::ReadPersonnelRow(query, info->Person);
    auto text = [&](int field) {
      const wchar_t* value = query.GetFieldValue(field);
      return value != nullptr ? value : L"";
    };
    MobileAccessCredential& credential = info->MobileAccess;
    credential.ID = WStringToInt(text(25));
    credential.Status = WStringToInt(text(28));
    credential.NotifyStatus = WStringToInt(text(29));
    SafeWcscpy(credential.Pin, 24, text(26));
    SafeWcscpy(credential.Key, 128, text(27));
    SafeWcscpy(credential.CreateTime, 256, text(30));
    credential.UserID = info->Person.ID;
  }
  return true;
}

namespace {

// Runs one bound update for a PIN; true when a row changed, false on any
// error, except that with passBusy another connection's lock passes on (the
// worker tries such a write again).
bool RunPinUpdate(const wchar_t* sql, const CString& pin, const int* value, bool passBusy = false) {
  try {
    CppSQLite3Statement statement = GetThreadDB()->CompileStatement(sql);
    int index = 1;
    if (value != nullptr) statement.BindInt(index++, *value);
    statement.BindText(index, pin);
    return statement.ExecuteDML() > 0;
  } catch (const CppSQLite3Exception& e) {
    if (passBusy && IsBusyError(e)) throw;
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool CMobileAccess::UpdateStatus(const CString& pin, int status) {
  return RunPinUpdate(L"UPDATE MobileAccess SET Status = ? WHERE Pin = ?;", pin, &status, true);
}

std::map<CString, int> CMobileAccess::GetStatuses() {
  std::map<CString, int> statuses;
  CppSQLite3Query query = GetThreadDB()->ExecuteQuery(L"SELECT Pin, Status FROM MobileAccess;");
  for (; !query.IsEof(); query.NextRow()) {
    const wchar_t* pin = query.GetFieldValue(0);
    statuses[pin != nullptr ? pin : L""] = RowInt(query, 1);
  }
  return statuses;
}

bool CMobileAccess::UpdateStatusList(const std::map<CString, int>& statuses) {
  // The write lock first: another connection's lock fails the whole list,
  // to be tried again, never a part of it.
  RunInTransactionOrThrow([&] {
    for (const auto& [pin, status] : statuses) UpdateStatus(pin, status);
  });
  return true;
}

bool CMobileAccess::DeleteSendList(const CString& pin) {
  return RunPinUpdate(
      L"DELETE FROM MobileAccessSendList WHERE MobileAccessSendList.MobileAccessID IN "
      L"(SELECT ID FROM MobileAccess WHERE Pin = ?);",
      pin, nullptr);
}

bool CMobileAccess::UpdateNotifyStatus(const CString& pin, int status) {
  return RunPinUpdate(L"UPDATE MobileAccess SET NotifyStatus = ? WHERE Pin = ?;", pin, &status);
}

}  // namespace svc

CMobileAccessControl* CMobileAccessControl::GetInstance() {
  static CMobileAccessControl* instance = [] {
    auto* control = new CMobileAccessControl();
    CSmtpControl::GetInstance()->AddNotify(control);
    return control;
  }();
  return instance;
}

CMobileAccessControl::~CMobileAccessControl() { CSmtpControl::GetInstance()->RemoveNotify(this); }

int CMobileAccessControl::OnTimer() {
  if (CSmtpControl::GetInstance()->IsBusy()) return -1;
  svc::PersonnelInfo person;
  if (!GetNextMail(&person)) return -1;
  const std::list<CString> attachments{GetLogoPath()};
  const CString pin = person.MobileAccess.Pin;
  CSmtpControl::GetInstance()->SendMail(pin, person.Person.Email, GetMailSubject(), BuildMailContent(pin),
                                        &attachments);
  return 0;
}

CString CMobileAccessControl::BuildMailContent(const CString& pin) {
  CString content;
  content.Format(
      L"Dear user<br>\t\t\t\t\t\t Your mobile access authentication code has been created.<br>\t\t\t\t\t\t Please "
      L"find your pairing code below:<br>\t\t\t\t\t\t <br>\t\t\t\t\t\t <b>PIN: %s</b><br>\t\t\t\t\t\t "
      L"<br>\t\t\t\t\t\t Best regards,<br>\t\t\t\t\t\t <br>\t\t\t\t\t\t The Tarvix Team<br>\t\t\t\t\t\t "
      L"<br>\t\t\t\t\t\t <img src=\"cid:%s\" style=\"max-width: 100%%; height: auto !important; "
      L"\"><br>\t\t\t\t\t\t -------------------------------<br>\t\t\t\t\t\t (This is an automatic email sent from "
      L"ORVO. Please do not reply to it.)",
      pin.GetString(), L"logo.png");
  return content;
}

CString CMobileAccessControl::GetLogoPath() { return GetResPath() + L"logo.png"; }

void CMobileAccessControl::OnSendSuccess(const CString& key) {
  svc::CMobileAccess::GetInstance()->DeleteSendList(key);
  svc::CMobileAccess::GetInstance()->UpdateNotifyStatus(key, 2);
}

void CMobileAccessControl::OnSendFailed(const CString& key) {
  svc::CMobileAccess::GetInstance()->DeleteSendList(key);
  svc::CMobileAccess::GetInstance()->UpdateNotifyStatus(key, 3);
}

namespace {

// The status of an element as a 32-bit integer: numbers (fractions cut
// toward zero), booleans, null and no status at all (0). False for anything
// else or a number outside the range.
bool ReadStatus(const JsonField& value, int* status) {
  switch (value.kind) {
    case JsonField::kNumber: {
      const double number = std::trunc(value.number.AsDouble());
      if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return false;
      *status = static_cast<int>(number);
      return true;
    }
    case JsonField::kTrue: *status = 1; return true;
    case JsonField::kFalse:
    case JsonField::kNull:
    case JsonField::kMissing: *status = 0; return true;
    default: return false;
  }
}

}  // namespace

namespace {

// Reads the statuses of an open status file (ImportMobileAccessFile) and
// removes the entry at path once it is read, when that entry is still the
// file read.
bool ImportStatusFile(CRegularFile file, const CString& path, std::map<CString, int>* statuses,
                      const std::map<CString, int>* current, CRegularFile* read) {
  // Only an encrypted data file is taken; it is decrypted as it is read,
  // so no PIN is ever written out in the clear.
  CJsonArrayFile reader(file.Duplicate(), "MobileAccess");
  if (!reader.Open() || reader.Kind() != AesDataFileKind::kEncrypted) return false;
  // The statuses of the last "MobileAccess" array (a later one replaces
  // an earlier one); a later PIN wins.
  std::map<CString, int> found;
  int malformed = 0;
  JsonField fields[] = {{"Pin"}, {"Status"}};
  const auto outcome = reader.Scan(
      [&] {
        found.clear();
        malformed = 0;
      },
      [&](CJsonStreamReader& stream, CJsonStreamReader::Event first) {
        bool isObject = false;
        if (!ReadJsonElement(stream, first, fields, std::size(fields), &isObject)) return false;
        if (!isObject || statuses == nullptr) return true;
        const JsonField& pinValue = fields[0];
        int status = 0;
        if ((pinValue.kind != JsonField::kString && pinValue.kind != JsonField::kMissing) ||
            !ReadStatus(fields[1], &status)) {
          ++malformed;
          return true;
        }
        wchar_t pin[20] = {};
        if (pinValue.kind == JsonField::kString) SafeWcscpy(pin, 20, JsonTextToWide(pinValue.text).c_str());
        if (current != nullptr) {
          // Kept only where it changes a credential's status (a later
          // entry of the PIN still wins).
          const auto known = current->find(pin);
          if (known == current->end()) return true;
          if (known->second == status) {
            found.erase(pin);
            return true;
          }
        }
        found[pin] = status;
        return true;
      });
  // A file that could not be read or decrypted whole stays as it came.
  if (outcome == CJsonArrayFile::Outcome::kUnreadable || outcome == CJsonArrayFile::Outcome::kStopped) return false;
  // Read, it is removed whatever it held (the file read alone: a new entry
  // put in its place since stays), here or by the caller once the statuses
  // are stored.
  if (read != nullptr) {
    *read = std::move(file);
  } else {
    CMobileAccessControl::RemoveReadUpload(path, file);
  }
  if (outcome == CJsonArrayFile::Outcome::kNoMember) return true;
  if (outcome != CJsonArrayFile::Outcome::kArray) return false;
  if (statuses == nullptr) return true;
  // Once per file, however many entries a device's file holds.
  if (malformed > 0) {
    GetLogger()->Warn(L"%s: %d entries of %s are malformed and skipped.", L"CMobileAccessControl::ImportMobileAccessFile",
                      malformed, path.GetString());
  }
  for (const auto& [pin, status] : found) (*statuses)[pin] = status;
  return true;
}

}  // namespace

bool CMobileAccessControl::ImportMobileAccessFile(const CString& path, std::map<CString, int>* statuses,
                                                  const std::map<CString, int>* current) {
  CRegularFile file = OpenFileOfUploads(path, CRegularFile::kAnySize);
  if (!file.IsOpen()) return false;
  return ImportStatusFile(std::move(file), path, statuses, current, nullptr);
}

void CMobileAccessControl::RemoveReadUpload(const CString& path, const CRegularFile& file) {
  if (!RemoveFileRead(path, file)) {
    GetLogger()->Error(L"%s: the upload %s could not be removed.", L"CMobileAccessControl::ImportMobileAccessFile",
                       path.GetString());
  }
}

int CMobileAccessControl::SyncMobileAccessFile(const CString& name, const CString& mac, const CString& md5,
                                               std::map<CString, int>* statuses, bool logged, ReadUpload* read) {
  // Only a bare name, looked for below Upload/ alone.
  const CString path = GetUploadedFilePath(name.GetString(), mac);
  if (read != nullptr) read->path = path;
  CRegularFile::Refusal refusal = CRegularFile::Refusal::kNone;
  CRegularFile file = OpenUploadedFile(path, &refusal);
  if (!file.IsOpen()) {
    if (logged && refusal != CRegularFile::Refusal::kMissing) {
      GetLogger()->Error(L"%s: %s is not taken: it is not a regular file of an upload's size; it is left as it is.",
                         L"CControl::OnSyncMobileAccess", path.GetString());
    }
    return 1;
  }
  // Of the open file, which is what is then read.
  CString taken;
  if (!GetFileMD5String(file.Descriptor(), &taken)) return 3;
  if (taken != md5) {
    if (logged) {
      GetLogger()->Error(L"%s: File MD5 error, file path: %s, file MD5: %s, message MD5: %s.",
                         L"CControl::OnSyncMobileAccess", path.GetString(), taken.GetString(), md5.GetString());
    }
    return 2;
  }
  // Only the statuses the file changes, of the site's credentials, are
  // kept and applied.
  const std::map<CString, int> current = GetStatuses();
  return ImportStatusFile(std::move(file), path, statuses, &current, read != nullptr ? &read->file : nullptr) ? 0 : 3;
}
