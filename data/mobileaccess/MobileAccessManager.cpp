// The mobile-access operations of the personnel facade: forwarding, PIN and
// key generation, issuing and the mail queue.
#include <openssl/rand.h>

#include <cstdint>

#include "core/util/FileUtil.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "data/account/StoreHelpers.h"
#include "data/personnel/Personnel.h"
#include "data/settings/SystemSetting.h"

namespace {

// Random draws a PIN search may make before it gives up. Below the batch
// limit at least one PIN in five is free, so the searches end long before
// this unless the random source fails.
constexpr int kSinglePinAttempts = 1000;
constexpr size_t kBatchAttemptsPerPin = 64;
constexpr size_t kBatchExtraAttempts = 1024;

}  // namespace

bool CPersonnelManager::GetMobileAccessByUser(int userId, MobileAccessInfo* info) {
  return CPersonnel::GetInstance()->GetMobileAccessByUser(userId, info);
}

bool CPersonnelManager::UpsertMobileAccess(MobileAccessInfo info) {
  return CPersonnel::GetInstance()->UpsertMobileAccess(info);
}

bool CPersonnelManager::DeleteMobileAccessByUser(int userId) {
  return CPersonnel::GetInstance()->DeleteMobileAccessByUser(userId);
}

bool CPersonnelManager::GetMobileAccessCountByPin(CString pin) {
  return CPersonnel::GetInstance()->GetMobileAccessCountByPin(pin);
}

std::list<PersonnelInfo> CPersonnelManager::GetPersonnelWithMobileAccess(CString search) {
  return CPersonnel::GetInstance()->GetPersonnelWithMobileAccess(search);
}

std::list<PersonnelInfo> CPersonnelManager::GetPersonnelWithMobileAccessByDepartment(int departmentId,
                                                                                     CString search) {
  return CPersonnel::GetInstance()->GetPersonnelWithMobileAccessByDepartment(departmentId, search);
}

bool CPersonnelManager::QueueMobileAccessMails(int deviceId) {
  if (!CSystemSettingManager::GetInstance()->GetSmtpInfo(nullptr)) return false;
  std::list<MobileAccessInfo> credentials;
  for (const PersonnelInfo& person : CPersonnel::GetInstance()->GetMobileAccessUsersOfDevice(deviceId))
    if (IsValidEmail(person.Email)) credentials.push_back(person.MobileAccess);
  return CPersonnel::GetInstance()->QueueMobileAccessMails(credentials);
}

MobileAccessIssueResult CPersonnelManager::IssueMobileAccess(const std::list<MobileAccessInfo>& credentials) {
  CPersonnel* store = CPersonnel::GetInstance();
  MobileAccessIssueResult result;
  orvo::store::CSavepoint transaction;
  for (const MobileAccessInfo& credential : credentials) {
    // A credential whose holder cannot be marked goes back whole: no row is
    // left for a person who is gone.
    const bool issued = orvo::store::RunInSavepoint([&] {
      if (!store->UpsertMobileAccess(credential)) throw 1;
      if (!store->UpdateVerification(credential.UserID, kVerificationMobileAccess, 0)) throw 1;
      store->UpdateMetaTime(credential.UserID);
    });
    (issued ? result.issued : result.notIssued).push_back(credential.UserID);
  }
  transaction.Release();
  return result;
}

CString CPersonnelManager::GeneratePin() {
  // Uniform over 000000-999999: draws at or above the last whole multiple
  // of 1000000 below 2^32 are thrown away.
  constexpr uint32_t kLimit = 4294000000u;
  uint32_t value = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) return CString();
  } while (value >= kLimit);
  CString pin;
  pin.Format(L"%06u", value % 1000000u);
  return pin;
}

CString CPersonnelManager::GenerateUniquePin() {
  for (int attempt = 0; attempt < kSinglePinAttempts; ++attempt) {
    CString pin = GeneratePin();
    if (pin.IsEmpty()) break;
    if (!GetMobileAccessCountByPin(pin)) return pin;
  }
  return CString();
}

std::set<CString> CPersonnelManager::GenerateUniquePins(int n) {
  std::set<CString> result;
  if (n <= 0) return result;
  std::set<CString> used = CPersonnel::GetInstance()->GetAllPins();
  const size_t wanted = static_cast<size_t>(n);
  if (used.size() + wanted > kMaxIssuedPins) return result;
  const size_t maxAttempts = wanted * kBatchAttemptsPerPin + kBatchExtraAttempts;
  for (size_t attempt = 0; attempt < maxAttempts && result.size() < wanted; ++attempt) {
    CString pin = GeneratePin();
    if (pin.IsEmpty()) break;
    if (used.insert(pin).second) result.insert(pin);
  }
  if (result.size() < wanted) result.clear();
  return result;
}

CString CPersonnelManager::GenerateMobileAccessKey(CString first, CString second) {
  CString key = GetTextMD5String(GetTimeStampString() + first) + GetTextMD5String(second);
  return key.MakeUpper();
}

bool CPersonnelManager::IsNumber(CString text) {
  if (text.GetLength() != 6) return false;
  for (int i = 0; i < text.GetLength(); ++i)
    if (text[i] < L'0' || text[i] > L'9') return false;
  return true;
}

CString CPersonnelManager::GetMobileAccessStatusText(int status) {
  return status == 1 ? kMobileAccessPairedText : kMobileAccessUnpairedText;
}
