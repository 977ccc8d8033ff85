/*
 * Turns a setting secret into marked text and back. Encryption lays nonce, ciphertext and tag into
 * one buffer, encodes it as Base64 and puts the mark in front; decryption undoes these steps in
 * reverse. The state both sides share is the key file: encryption may create it, decryption only
 * reads it, so losing that file makes the stored values unreadable.
 */
#include "data/settings/SettingSecret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/FileUtil.h"
#include "platform/text/Unicode.h"

namespace orvo::settings {
namespace {

constexpr wchar_t kMark[] = L"enc1:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

std::string KeyPathUtf8() { return orvo::text::WideToUtf8(SettingKeyFilePath()); }

bool ReadKey(const std::string& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A short file counts as no key. That is also how a file looks while another process is still
  // writing it, so the caller can simply try again.
  return got == key.size();
}

// Makes the key file with fresh random bytes. Returns false when the file
// already exists (another process may be writing it) or cannot be made.
bool CreateKey(const std::string& path, Key& key) {
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return false;
  std::error_code ec;
  // The error code is not checked because a missing folder makes the open below fail anyway.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // O_EXCL lets only one process create the file, so a key that may already be in use is not
  // overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // the process umask must not widen or narrow it
  size_t put = 0;
  bool ok = true;
  while (put < key.size()) {
    const ssize_t n = ::write(fd, key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    put += static_cast<size_t>(n);
  }
  // The key must reach the disk before a value is encrypted under it; a crash could otherwise
  // leave values without their key.
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  // A partial file left behind would fail each later read and also block each later exclusive
  // create.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// The key, made on first use. When two processes make it at once, the
// one that loses the exclusive create reads what the other wrote.
bool LoadOrCreateKey(Key& key) {
  const std::string path = KeyPathUtf8();
  // Fifty tries with a 20 ms pause give another process about one second to finish writing its
  // key.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (ReadKey(path, key)) return true;
    if (CreateKey(path, key)) return true;
    ::usleep(20000);
  }
  return false;
}

// Reads only an existing key; decryption never makes one.
bool LoadExistingKey(Key& key) { return ReadKey(KeyPathUtf8(), key); }

// Freeing the context also clears the key material it holds, on whichever path the owner is left.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three bytes: 29 bytes give 4 * (31 / 3) = 40. The
  // terminator EVP_EncodeBlock adds lands on the string's own.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes.assign(3 * text.size() / 4, 0);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the bytes that padding stands for.
  if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
  // For example, 40 characters ending in one "=" decode to 30 counted bytes, of which 29 are real.
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  bytes.resize(size);
  return true;
}

}  // namespace

std::wstring SettingKeyFilePath() { return (GetExeFolder() + L"/config/SettingKey.bin").str(); }

bool IsEncryptedSettingValue(const std::wstring& stored) { return stored.starts_with(kMark); }

std::wstring EncryptSettingSecret(const std::wstring& settingKey, const std::wstring& secret) {
  if (secret.empty()) return std::wstring();
  Key key{};
  if (!LoadOrCreateKey(key)) throw std::runtime_error("setting key file unavailable");

  const std::string aad = orvo::text::WideToUtf8(settingKey);
  const std::string plain = orvo::text::WideToUtf8(secret);
  // GCM ciphertext is as long as its plaintext, so an 8-byte secret takes 12 + 8 + 16 = 36 bytes,
  // or 48 Base64 characters after the mark.
  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  // GCM must not reuse a nonce under the same key, so each call draws a new one; encrypting the
  // same secret twice gives different text.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) throw std::runtime_error("no random nonce");

  CtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The update with a null output feeds the additional data and has to precede the plaintext. No
  // nonce length is set because 12 bytes is the GCM default.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1;
  int tail = 0;
  // The tag can be fetched only after the final step.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &tail) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), out.data() + kNonceSize + plain.size()) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) throw std::runtime_error("setting secret encryption failed");
  return kMark + orvo::text::Utf8ToWide(Base64Encode(out));
}

std::wstring DecryptSettingSecret(const std::wstring& settingKey, const std::wstring& stored) {
  if (!IsEncryptedSettingValue(stored)) return stored;
  std::vector<unsigned char> bytes;
  Key key{};
  // The size of kMark includes its terminator, hence the minus one. The length check keeps the
  // subtraction for cipherSize from wrapping below zero.
  bool ok = Base64Decode(orvo::text::WideToUtf8(stored.substr(std::size(kMark) - 1)), bytes) &&
            bytes.size() >= kNonceSize + kTagSize && LoadExistingKey(key);
  std::string plain;
  if (ok) {
    const std::string aad = orvo::text::WideToUtf8(settingKey);
    const size_t cipherSize = bytes.size() - kNonceSize - kTagSize;
    plain.assign(cipherSize, '\0');
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    // The final step succeeds only when the tag matches, so the tag has to be set before it. Until
    // then the bytes in plain are unverified.
    ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes.data()) == 1 &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
         EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes.data() + kNonceSize, static_cast<int>(cipherSize)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes.data() + kNonceSize + cipherSize) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) == 1;
    OPENSSL_cleanse(key.data(), key.size());
  }
  if (!ok) {
    // Unverified plaintext may already be in the buffer after a failed tag check; it is wiped, not
    // returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    GetLogger()->Warn(L"%s:cannot decrypt setting %s", LOG_FUNC, settingKey.c_str());
    return std::wstring();
  }
  std::wstring result = orvo::text::Utf8ToWide(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

}  // namespace orvo::settings
