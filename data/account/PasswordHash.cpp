/*
 * Turns a password into a self-describing text and checks a password against such a text.
 * HashPassword draws a salt, runs Derive and writes scheme, iterations, salt and hash joined by
 * "$". VerifyPassword first tries the bare MD5 form, then splits the text and repeats Derive with
 * the stored salt and iterations.
 */
#include "data/account/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "core/util/Md5.h"
#include "core/util/StringUtil.h"

namespace {

// Written into each new hash and compared exactly on verification, so changing it makes existing
// rows fail to verify.
constexpr const wchar_t* kScheme = L"pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Stored values with more iterations than this are refused rather than
// letting a tampered row stall the login.
constexpr int kMaxIterations = 10000000;

// Writes the high half of each byte first: 0x3C becomes "3c", so 16 salt bytes give 32 digits.
std::wstring ToHex(const unsigned char* data, size_t size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0F]);
  }
  return text;
}

// Accepts both letter cases. Empty text succeeds with no bytes, and a bad digit can leave out
// partly filled, so use it only after true.
bool FromHex(const std::wstring& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  auto nibble = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

bool Derive(const CString& password, const unsigned char* salt, size_t saltSize, int iterations,
            unsigned char* out) {
  const std::string utf8 = password.ToUtf8();
  return PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), salt, static_cast<int>(saltSize), iterations,
                           EVP_sha256(), static_cast<int>(kHashBytes), out) == 1;
}

}  // namespace

bool IsLegacyPasswordHash(const CString& stored) {
  std::vector<unsigned char> bytes;
  // The length test keeps the newer form out, since that text is longer and contains "$".
  return stored.GetLength() == 32 && FromHex(stored.str(), bytes);
}

CString HashPassword(const CString& password) {
  unsigned char salt[kSaltBytes];
  unsigned char hash[kHashBytes];
  // Either failure returns an empty text, which the caller must check before storing.
  if (RAND_bytes(salt, sizeof salt) != 1) return CString();
  if (!Derive(password, salt, sizeof salt, kPasswordHashIterations, hash)) return CString();
  CString text;
  text.Format(L"%s$%d$%s$%s", kScheme, kPasswordHashIterations, ToHex(salt, sizeof salt).c_str(),
              ToHex(hash, sizeof hash).c_str());
  return text;
}

bool VerifyPassword(const CString& stored, const CString& password, bool* legacy) {
  if (legacy) *legacy = false;
  if (IsLegacyPasswordHash(stored)) {
    // Set before the comparison, so it can be true for a wrong password too; act on it only when
    // the function returns true.
    if (legacy) *legacy = true;
    const CString md5 = GetTextMD5String(password);
    // The length check guards the fixed 32-character read, and CRYPTO_memcmp takes the same time
    // wherever the texts differ.
    return md5.GetLength() == 32 && CRYPTO_memcmp(md5.GetString(), stored.GetString(), sizeof(wchar_t) * 32) == 0;
  }
  const std::vector<std::wstring> parts = SplitWString(stored.str(), L"$");
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  // Taken from the row, not from kPasswordHashIterations, so older hashes still verify after that
  // constant changes.
  const int iterations = WStringToInt(parts[1]);
  if (iterations < 1 || iterations > kMaxIterations) return false;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> expected;
  // The size check matters because the final comparison reads kHashBytes from expected.
  if (!FromHex(parts[2], salt) || salt.empty() || !FromHex(parts[3], expected) || expected.size() != kHashBytes)
    return false;
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt.data(), salt.size(), iterations, hash)) return false;
  return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}
