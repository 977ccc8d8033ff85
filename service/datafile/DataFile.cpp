#include "service/datafile/DataFile.h"

#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>

#include "core/db/ThreadDB.h"
#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/device/DeviceControl.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/util/ServiceUtil.h"

namespace {

// "<path>.tmp<process id>": beside the target, so the rename stays on one
// file system.
std::string TemporaryPath(const std::string& path) { return path + ".tmp" + std::to_string(::getpid()); }

}  // namespace

DataFileOutput::DataFileOutput(const CString& path, const wchar_t* function)
    : target_(WStringToUtf8(path.GetString())), temporary_(TemporaryPath(target_)), function_(function) {
  file_ = std::fopen(temporary_.c_str(), "wb");
  if (file_ == nullptr) GetLogger()->Error(L"%s:Open failed.", function_);
}

DataFileOutput::~DataFileOutput() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  std::remove(temporary_.c_str());
}

void DataFileOutput::Write(std::string_view text) {
  if (file_ != nullptr && !failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

int DataFileOutput::Commit() {
  if (file_ == nullptr) return -1;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || failed_ || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    std::remove(temporary_.c_str());
    GetLogger()->Error(L"%s:Write failed.", function_);
    return -1;
  }
  return 0;
}

std::string FinishDataFileText(StyledJsonWriter* json) {
  json->Key("UserType").Int(1);
  json->EndObject();
  return json->Finish();
}

int WriteDataFile(const CString& path, std::string_view text, const wchar_t* function) {
  DataFileOutput output(path, function);
  if (!output.IsOpen()) return -1;
  output.Write(text);
  return output.Commit();
}

int EncryptDataFile(const CString& plainPath, const CString& encryptedPath) {
  const std::string plain = WStringToUtf8(plainPath.GetString());
  const std::string target = WStringToUtf8(encryptedPath.GetString());
  const std::string temporary = TemporaryPath(target);
  if (AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), temporary.c_str()) != 0 ||
      std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    GetLogger()->Error(L"%s:Encrypting %s failed.", LOG_FUNC, plainPath.GetString());
    return -1;
  }
  return 0;
}

CString GetDataFileLocalIP() {
  wchar_t ip[16] = {0};
  CDeviceControl::GetInstance()->GetLocalIP(ip, 16);
  if (ip[0] == 0) ::GetLocalIP(ip, 16);
  return ip;
}

bool IsValidDeviceMac(const CString& mac) {
  if (mac.GetLength() != 12) return false;
  for (int i = 0; i < 12; ++i) {
    if (!std::iswxdigit(static_cast<wint_t>(mac[i]))) return false;
  }
  return true;
}

void ForEachDeviceUser(int deviceId, const std::function<void(CppSQLite3StatementQuery&)>& visit) {
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(
      L"select Us.* from UserAuthority Usa join DeviceAuthority DA on Usa.AuthorityID = DA.AuthorityID "
      L"join User Us On Usa.UserID = Us.ID where DA.DeviceID=? group by Us.ID;");
  stmt.BindInt(1, deviceId);
  for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) visit(query);
}
