#include "service/protocol/Aes.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/protocol/DeviceKeys.h"

namespace {

constexpr uint8_t kFileMagic0 = 0xAA;
constexpr uint8_t kFileMagic1 = 0xAE;
constexpr int kFileVersion = 1;
// MAC text + suffix in UTF-8 with its terminator.
constexpr int kDeviceKeyBufferSize = 33;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-CBC over length bytes (whole blocks), without any padding of
// OpenSSL's own: the zero padding is applied by the callers.
bool AesCbc(bool encrypt, const char* keyText, const unsigned char* iv, const unsigned char* in,
            unsigned char* out, int length) {
  unsigned char key[kAesKeySize];
  MakeAesKey(keyText, key, sizeof(key));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  int finalWritten = 0;
  const bool ok = EVP_CipherUpdate(ctx.get(), out, &written, in, length) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), out + written, &finalWritten) == 1 &&
                  written + finalWritten == length;
  OPENSSL_cleanse(key, sizeof(key));
  return ok;
}

int EncryptWithKey(const char* text, unsigned char* out, const char* keyText, int* outLength, int withHeader) {
  const size_t textLength = std::strlen(text);
  if (textLength > static_cast<size_t>(INT32_MAX - 64)) return -1;
  int length = AesPaddedLength(static_cast<int>(textLength));
  std::vector<unsigned char> plain(static_cast<size_t>(length), 0);
  std::memcpy(plain.data(), text, textLength);
  std::vector<unsigned char> work(static_cast<size_t>(length) + 64, 0);
  if (AesEncryptBuffer(plain.data(), work.data(), keyText, &length, withHeader) != 0) return -1;
  std::memcpy(out, work.data(), static_cast<size_t>(length) + 1);
  *outLength = length;
  return 0;
}

int DecryptWithKey(const unsigned char* data, char* out, const char* keyText, int length) {
  if (length < 0) return -1;
  std::vector<unsigned char> work(static_cast<size_t>(length) + 1, 0);
  const int result = AesDecryptBuffer(data, work.data(), keyText, length);
  // The text ends at its first zero byte, which drops the padding.
  const size_t textLength = std::strlen(reinterpret_cast<const char*>(work.data()));
  std::memcpy(out, work.data(), textLength + 1);
  return result < 0 ? -1 : 0;
}

// Reads the whole file into data from byte `offset` on (the bytes before it
// are left for a header). The size is asked first, so a large file is read
// with one allocation.
std::vector<unsigned char> ReadWholeFile(const char* path, bool* ok, size_t offset = 0) {
  std::vector<unsigned char> data(offset, 0);
  *ok = false;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return data;
  struct stat st {};
  if (::fstat(::fileno(file), &st) == 0 && st.st_size > 0) data.reserve(offset + static_cast<size_t>(st.st_size));
  unsigned char chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) data.insert(data.end(), chunk, chunk + n);
  *ok = std::ferror(file) == 0;
  std::fclose(file);
  return data;
}

// Replaces the file's content through a temporary file beside it, so a
// failed write leaves the old file whole. "Write error!" on a short write.
int ReplaceFile(const char* path, const unsigned char* data, size_t size) {
  const std::string tmp = std::string(path) + ".tmp";
  FILE* file = std::fopen(tmp.c_str(), "wb+");
  if (file == nullptr) return -1;
  const size_t written = size == 0 ? 0 : std::fwrite(data, 1, size, file);
  const bool closed = std::fclose(file) == 0;
  if (written != size || !closed) {
    GetLogger()->Info(L"Write error!");
    std::remove(tmp.c_str());
    return -1;
  }
  if (std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return -1;
  }
  return 0;
}

void PutBigEndian(unsigned char* out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

uint32_t GetBigEndian(const unsigned char* in, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

int AesPaddedLength(int length) { return length <= 0 ? kAesBlockSize : ((length - 1) / kAesBlockSize + 1) * kAesBlockSize; }

void MakeAesKey(const char* keyText, unsigned char* out, int outSize) {
  if (keyText == nullptr || out == nullptr || outSize < kAesKeySize) return;
  const size_t keyLength = strnlen(keyText, kAesKeySize);
  std::memset(out, '0', kAesKeySize);
  std::memcpy(out, keyText, keyLength);
}

int MakeRandomIV(unsigned char* out, int count) {
  if (out == nullptr || count < 0) return -1;
  return RAND_bytes(out, count) == 1 ? 0 : -1;
}

std::string MakeDeviceKey(const CString& macText) {
  const std::wstring joined = macText.str() + GetDeviceKeySuffix();
  char key[kDeviceKeyBufferSize] = {};
  // A text that does not fit keeps its first 32 bytes, which is all that
  // MakeAesKey takes anyway.
  WideToUtf8(joined.c_str(), key, sizeof(key));
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string result(key);
  OPENSSL_cleanse(key, sizeof(key));
  return result;
}

int AesEncryptBuffer(const unsigned char* plain, unsigned char* out, const char* keyText, int* length,
                     int withHeader) {
  if (plain == nullptr || out == nullptr || keyText == nullptr || length == nullptr) return -1;
  if (*length <= 0 || *length % kAesBlockSize != 0) return -1;
  unsigned char iv[kAesBlockSize] = {};
  if (withHeader && MakeRandomIV(iv, sizeof(iv)) != 0) return -1;
  unsigned char* cipher = withHeader ? out + kAesBodyHeaderSize : out;
  if (!AesCbc(true, keyText, iv, plain, cipher, *length)) return -1;
  if (withHeader) {
    std::memcpy(out, kAesHeaderMagic, kAesHeaderMagicSize);
    std::memcpy(out + kAesHeaderMagicSize, iv, sizeof(iv));
    *length += kAesBodyHeaderSize;
  }
  return 0;
}

int AesDecryptBuffer(const unsigned char* data, unsigned char* out, const char* keyText, int length) {
  if (data == nullptr || out == nullptr || keyText == nullptr || length < 0) return -1;
  unsigned char iv[kAesBlockSize] = {};
  if (length >= kAesHeaderMagicSize && std::memcmp(data, kAesHeaderMagic, kAesHeaderMagicSize) == 0) {
    if (length < kAesBodyHeaderSize) return -1;
    std::memcpy(iv, data + kAesHeaderMagicSize, sizeof(iv));
    data += kAesBodyHeaderSize;
    length -= kAesBodyHeaderSize;
  }
  const int whole = length - length % kAesBlockSize;
  if (whole == 0) return 0;
  return AesCbc(false, keyText, iv, data, out, whole) ? whole : -1;
}

int EncryptMsgText(const char* text, unsigned char* out, const CString& deviceKey, int* outLength, int withHeader) {
  if (deviceKey.IsEmpty()) return EncryptMsgTextDefault(text, out, outLength, 0);
  if (text == nullptr || out == nullptr || outLength == nullptr) return -1;
  const std::string key = MakeDeviceKey(deviceKey);
  return EncryptWithKey(text, out, key.c_str(), outLength, withHeader);
}

int EncryptMsgTextDefault(const char* text, unsigned char* out, int* outLength, int withHeader) {
  if (text == nullptr || out == nullptr || outLength == nullptr) return -1;
  const std::string key = GetBuiltInAesKey();
  return EncryptWithKey(text, out, key.c_str(), outLength, withHeader);
}

int DecryptMsgText(const unsigned char* data, char* out, const CString& deviceKey, int length) {
  if (deviceKey.IsEmpty()) return DecryptMsgTextDefault(data, out, length);
  if (data == nullptr || out == nullptr) return -1;
  const std::string key = MakeDeviceKey(deviceKey);
  return DecryptWithKey(data, out, key.c_str(), length);
}

int DecryptMsgTextDefault(const unsigned char* data, char* out, int length) {
  if (data == nullptr || out == nullptr) return -1;
  const std::string key = GetBuiltInAesKey();
  return DecryptWithKey(data, out, key.c_str(), length);
}

int AesEncryptFile(const char* inPath, const char* keyText, const char* outPath) {
  if (inPath == nullptr || keyText == nullptr || outPath == nullptr) return -1;
  bool ok = false;
  // The plain text is read behind the header's room and encrypted in place.
  std::vector<unsigned char> file = ReadWholeFile(inPath, &ok, kAesFileHeaderSize);
  const size_t plainSize = file.size() - kAesFileHeaderSize;
  if (!ok || plainSize > UINT32_MAX - 2 * kAesBlockSize) return -1;
  const uint32_t plainLength = static_cast<uint32_t>(plainSize);
  const size_t padded = plainSize == 0 ? kAesBlockSize : (plainSize - 1) / kAesBlockSize * kAesBlockSize + kAesBlockSize;
  file.resize(kAesFileHeaderSize + padded, 0);
  file[0] = kFileMagic0;
  file[1] = kFileMagic1;
  PutBigEndian(&file[2], kFileVersion, 2);
  PutBigEndian(&file[4], plainLength, 4);
  unsigned char* body = file.data() + kAesFileHeaderSize;
  const unsigned char zeroIv[kAesBlockSize] = {};
  if (padded > INT32_MAX || !AesCbc(true, keyText, zeroIv, body, body, static_cast<int>(padded))) return -1;
  return ReplaceFile(outPath, file.data(), file.size());
}

int AesDecryptFile(const char* path, const char* keyText) {
  if (path == nullptr || keyText == nullptr) return -1;
  bool ok = false;
  const std::vector<unsigned char> file = ReadWholeFile(path, &ok);
  if (!ok) return -1;
  if (file.size() < 4 || file[0] != kFileMagic0 || file[1] != kFileMagic1 || GetBigEndian(&file[2], 2) != kFileVersion) {
    return -1;
  }
  // Only whole blocks are decrypted; the stored length must fit in them.
  const size_t body = file.size() >= kAesFileHeaderSize ? file.size() - kAesFileHeaderSize : 0;
  const size_t whole = body - body % kAesBlockSize;
  const uint32_t plainLength = file.size() >= 8 ? GetBigEndian(&file[4], 4) : 0;
  if (file.size() < kAesFileHeaderSize || plainLength > whole || whole > INT32_MAX) {
    GetLogger()->Info(L" Receive data error");
    return -1;
  }
  std::vector<unsigned char> plain(whole, 0);
  const unsigned char zeroIv[kAesBlockSize] = {};
  if (whole > 0 && !AesCbc(false, keyText, zeroIv, file.data() + kAesFileHeaderSize, plain.data(), static_cast<int>(whole))) {
    return -1;
  }
  return ReplaceFile(path, plain.data(), plainLength);
}
