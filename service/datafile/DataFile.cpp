#include "service/datafile/DataFile.h"

#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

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

DataFileWriter::DataFileWriter(const CString& plainPath, const CString& encryptedPath, const wchar_t* function)
    : function_(function) {
  if (!plainPath.IsEmpty()) plain_ = std::make_unique<DataFileOutput>(plainPath, function);
  if (!encryptedPath.IsEmpty()) {
    encrypted_ = std::make_unique<DataFileOutput>(encryptedPath, function);
    copy_ = std::make_unique<AesDataFileBuilder>(GetBuiltInAesKey().c_str());
  }
}

DataFileWriter::~DataFileWriter() = default;

bool DataFileWriter::IsOpen() const {
  return (plain_ == nullptr || plain_->IsOpen()) && (encrypted_ == nullptr || encrypted_->IsOpen());
}

void DataFileWriter::Write(std::string_view text) {
  if (plain_ != nullptr) plain_->Write(text);
  if (copy_ != nullptr) copy_->Append(text.data(), text.size());
}

void DataFileWriter::WriteLarge(StyledJsonWriter* json) {
  // Pieces small enough to be encrypted while they are still in the cache.
  constexpr size_t kPiece = 256 << 10;
  if (json->Text().size() < kPiece) return;
  Write(json->Text());
  json->ClearText();
}

int DataFileWriter::Commit(CString* md5) {
  if (!IsOpen()) return -1;
  if (copy_ != nullptr) {
    if (!copy_->Finish()) {
      GetLogger()->Error(L"%s:Write failed.", function_);
      return -1;
    }
    for (const std::string_view piece : copy_->Pieces()) encrypted_->Write(piece);
  }
  // The copy goes into place first: a plain file never stands without it.
  if (encrypted_ != nullptr && encrypted_->Commit() != 0) return -1;
  if (plain_ != nullptr && plain_->Commit() != 0) return -1;
  if (md5 != nullptr && copy_ != nullptr) *md5 = CString::FromUtf8(copy_->Md5Text());
  return 0;
}

int WriteDataFileWithCopy(const CString& plainPath, const CString& encryptedPath, std::string_view text,
                          CString* md5, const wchar_t* function) {
  DataFileWriter writer(plainPath, encryptedPath, function);
  writer.Write(text);
  return writer.Commit(md5);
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

void ForEachDeviceUser(int deviceId, const wchar_t* columns,
                       const std::function<void(CppSQLite3StatementQuery&)>& visit) {
  auto db = GetThreadDB();
  // The users are looked up by ID from the sorted list of the groups'
  // members: the rows come in ID order without sorting whole rows.
  CppSQLite3Statement stmt = db->CompileStatement(
      (std::wstring(L"select ") + columns +
       L" from User Us where Us.ID in (select Usa.UserID from UserAuthority Usa join DeviceAuthority DA "
       L"on Usa.AuthorityID = DA.AuthorityID where DA.DeviceID=?) order by Us.ID;")
          .c_str());
  stmt.BindInt(1, deviceId);
  for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) visit(query);
}
