#include "service/records/RecordImport.h"

#include <json/json.h>

#include <cwchar>
#include <filesystem>
#include <fstream>

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/personnel/Personnel.h"
#include "platform/text/Unicode.h"
#include "service/emergency/Emergency.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/util/ServiceUtil.h"

int EventVerificationMode(int type) {
  switch (type) {
    case 2: case 16: return 4;
    case 3: case 15: return 2;
    case 4: case 18: case 19: return 1;
    case 5: return 32;
    case 6: return 8;
    case 11: return 64;
    case 101: return 16;
    case 104: return kTemperatureRecord;
    default: return kNoRecord;
  }
}

int FileVerificationMode(int type) {
  switch (type) {
    case 2: return 4;
    case 3: return 2;
    case 4: return 1;
    case 6: return 8;
    case 101: return 16;
    default: return 0;
  }
}

namespace {

template <size_t N>
void Copy(wchar_t (&field)[N], const wchar_t* text) {
  SafeWcscpy(field, N, text != nullptr ? text : L"");
}

void TakePerson(const PersonnelBaseInfo& person, ServiceAccessRecord* record, bool name, bool personnelId) {
  record->DepartmentID = person.DepartmentID;
  if (name) Copy(record->UserName, person.Name);
  if (personnelId) Copy(record->PersonnelID, person.PersonnelID);
}

}  // namespace

int StoreActivity(const ActivityInfo& activity, const CString& mac) {
  const int mode = EventVerificationMode(activity.Type);
  if (mode == kNoRecord) return 0;
  try {
    if (mode == kTemperatureRecord) {
      ServiceTemperatureRecord temperature{};
      Copy(temperature.DeviceMAC, mac.GetString());
      temperature.Status = activity.Response;
      temperature.CreateTime = activity.Time;
      Copy(temperature.Temperature, activity.Initiator);
      Copy(temperature.Snapshot, activity.PicName);
      return svc::CAccessRecordManager::GetInstance()->AddTemperatureRecord(&temperature) < 0 ? -1 : 0;
    }
    ServiceAccessRecord record{};
    Copy(record.Snapshot, activity.PicName);
    Copy(record.DeviceMAC, mac.GetString());
    Copy(record.RelayFlag, activity.Relay);
    Copy(record.SecurityRelayFlag, activity.SecurityRelay);
    const bool noPersonnelId = activity.PerID[0] == L'\0';
    Copy(record.PersonnelID, noPersonnelId ? activity.Initiator : activity.PerID);
    record.Status = activity.Response;
    record.AccessMode = activity.AccessMode;
    record.CreateTime = activity.Time;
    record.VerificationMode = mode;
    auto* people = svc::CPersonnelManager::GetInstance();
    PersonnelBaseInfo person{};
    people->GetUserByPersonnelID(record.PersonnelID, &person);
    TakePerson(person, &record, true, false);
    if (noPersonnelId) {
      PersonnelBaseInfo found{};
      if (mode == 4) {
        people->GetUserByPrivateKey(activity.Initiator, &found);
        TakePerson(found, &record, true, true);
      } else if (mode == 2) {
        people->GetUserByCardNumber(activity.Initiator, &found);
        TakePerson(found, &record, true, true);
      } else if (mode == 8) {
        people->GetUserByName(activity.Initiator, &found);
        TakePerson(found, &record, false, true);
        Copy(record.UserName, activity.Initiator);
      }
    }
    return svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0 ? -1 : 0;
  } catch (const std::exception&) {
    GetLogger()->Error(L"%s: the event of %s could not be stored.", LOG_FUNC, mac.GetString());
    return -1;
  }
}

bool IsBareFileName(const wchar_t* name) {
  if (name == nullptr || *name == L'\0') return false;
  const std::wstring text = name;
  if (text == L"." || text == L"..") return false;
  if (text.find_first_of(L"/\\:") != std::wstring::npos) return false;
  return text.find(L"..") == std::wstring::npos;
}

CString GetUploadedFilePath(const wchar_t* name, const CString& mac) {
  if (!IsBareFileName(name)) return CString();
  if (IsBareFileName(mac.GetString())) {
    const CString own = GetUploadFolder(mac) + L"/" + name;
    if (IsFileExist(own)) return own;
  }
  return GetUploadFolder() + L"/" + name;
}

namespace {

std::wstring MemberText(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isString() ? orvo::text::Utf8ToWide(value.asString()) : std::wstring();
}

int MemberInt(const Json::Value& record, const char* name) {
  const Json::Value& value = record[name];
  return value.isInt() ? value.asInt() : 0;
}

}  // namespace

int ImportAccessRecordFile(const CString& path, const CString& mac) {
  const std::string narrow = orvo::text::WideToUtf8(path.GetString());
  // A file that is not an encrypted data file stays as it is.
  AesDecryptFile(narrow.c_str(), GetBuiltInAesKey().c_str());
  std::ifstream in(narrow, std::ios::binary);
  if (!in) return -1;
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    GetLogger()->Error(L"%s: %s is not a record file.", LOG_FUNC, path.GetString());
    return -1;
  }
  in.close();
  const Json::Value records = root.isObject() && root["Records"].isArray() ? root["Records"] : Json::Value();
  int stored = 0;
  auto db = GetThreadDB();
  db->ExecuteDML(L"BEGIN");
  try {
    for (const Json::Value& item : records) {
      if (!item.isObject()) continue;
      ServiceAccessRecord record{};
      Copy(record.DeviceMAC, mac.GetString());
      Copy(record.PersonnelID, MemberText(item, "PerID").c_str());
      Copy(record.Snapshot, MemberText(item, "PicName").c_str());
      Copy(record.RelayFlag, MemberText(item, "Relay").c_str());
      Copy(record.SecurityRelayFlag, MemberText(item, "SecurityRelay").c_str());
      record.CreateTime = SafeAtoi(orvo::text::WideToUtf8(MemberText(item, "Time")).c_str());
      record.Status = MemberInt(item, "Response");
      record.AccessMode = MemberInt(item, "AccessMode");
      record.VerificationMode = FileVerificationMode(MemberInt(item, "Type"));
      PersonnelBaseInfo person{};
      svc::CPersonnelManager::GetInstance()->GetUserByPersonnelID(record.PersonnelID, &person);
      TakePerson(person, &record, true, false);
      if (svc::CAccessRecordManager::GetInstance()->AddAccessRecord(&record) < 0) throw std::runtime_error("insert");
      ++stored;
    }
    db->ExecuteDML(L"COMMIT");
  } catch (const std::exception&) {
    try {
      db->ExecuteDML(L"ROLLBACK");
    } catch (const std::exception&) {
    }
    GetLogger()->Error(L"%s: the records of %s could not be stored; the file is kept.", LOG_FUNC, path.GetString());
    return -1;
  }
  std::error_code ec;
  std::filesystem::remove(narrow, ec);
  return stored;
}

int SyncAccessRecordFile(const SyncActivityInfo& sync, const CString& mac) {
  const CString path = GetUploadedFilePath(sync.FileName, mac);
  if (path.IsEmpty()) {
    GetLogger()->Error(L"%s: refused upload name from %s.", LOG_FUNC, mac.GetString());
    return kUploadMissing;
  }
  if (!IsFileExist(path)) return kUploadMissing;
  if (GetFileMD5String(path) != CString(sync.FileMD5)) return kUploadMd5Mismatch;
  return ImportAccessRecordFile(path, mac) < 0 ? kUploadImportFailed : kUploadImported;
}
