#include "service/protocol/Aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/protocol/DeviceKeys.h"

namespace {

constexpr uint8_t kFileMagic0 = 0xAA;
constexpr uint8_t kFileMagic1 = 0xAE;
constexpr int kFileVersion = 1;
// The longest plain content whose padded body the header's 32-bit length
// still describes.
constexpr uint64_t kMaxDataFilePlainLength = UINT32_MAX - 2 * kAesBlockSize;
// MAC text + suffix in UTF-8 with its terminator.
constexpr int kDeviceKeyBufferSize = 33;

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-CBC as the library implements it, looked up once: a cipher named
// by EVP_aes_256_cbc() is looked up again at every use, under the library's
// lock, which the threads parsing frames and building answers at once
// would take in turn for each message. (Kept for the process's life.)
const EVP_CIPHER* Aes256Cbc() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_cbc();
  }();
  return cipher;
}

// AES-256-CBC over length bytes (whole blocks), without any padding of
// OpenSSL's own: the zero padding is applied by the callers.
bool AesCbc(bool encrypt, const char* keyText, const unsigned char* iv, const unsigned char* in,
            unsigned char* out, int length) {
  unsigned char key[kAesKeySize];
  MakeAesKey(keyText, key, sizeof(key));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), Aes256Cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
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

// 0xAA 0xAE, version 1, the plain length, eight zero bytes.
void PutFileHeader(unsigned char* header, uint32_t plainLength) {
  std::memset(header, 0, kAesFileHeaderSize);
  header[0] = kFileMagic0;
  header[1] = kFileMagic1;
  PutBigEndian(header + 2, kFileVersion, 2);
  PutBigEndian(header + 4, plainLength, 4);
}

enum class DataFileCheck { kOk, kForeign, kDamaged, kCipherFailed };

// What a file of `size` bytes that begins with `head` (its first 16 bytes,
// or all of a shorter file) is. Foreign: not the 0xAA 0xAE version 1
// header; damaged: shorter than the header, or a stored length that does
// not fit the whole blocks after it. *whole gets the length of those blocks.
AesDataFileKind JudgeDataFile(const unsigned char* head, uint64_t size, uint32_t* plainLength, uint64_t* whole) {
  *plainLength = 0;
  *whole = 0;
  if (size < 4 || head[0] != kFileMagic0 || head[1] != kFileMagic1 || GetBigEndian(head + 2, 2) != kFileVersion) {
    return AesDataFileKind::kForeign;
  }
  // Only whole blocks are decrypted; the stored length must fit in them.
  const uint64_t body = size >= kAesFileHeaderSize ? size - kAesFileHeaderSize : 0;
  *whole = body - body % kAesBlockSize;
  *plainLength = size >= 8 ? GetBigEndian(head + 4, 4) : 0;
  if (size < kAesFileHeaderSize || *plainLength > *whole || *whole > INT32_MAX) return AesDataFileKind::kDamaged;
  return AesDataFileKind::kEncrypted;
}

// The plain content of an encrypted data file's bytes.
DataFileCheck DecryptDataFileBytes(const unsigned char* file, size_t size, const char* keyText, std::string* plain) {
  uint32_t plainLength = 0;
  uint64_t whole = 0;
  switch (JudgeDataFile(file, size, &plainLength, &whole)) {
    case AesDataFileKind::kForeign: return DataFileCheck::kForeign;
    case AesDataFileKind::kDamaged: return DataFileCheck::kDamaged;
    case AesDataFileKind::kEncrypted: break;
  }
  plain->assign(whole, '\0');
  const unsigned char zeroIv[kAesBlockSize] = {};
  unsigned char* out = reinterpret_cast<unsigned char*>(plain->data());
  if (whole > 0 && !AesCbc(false, keyText, zeroIv, file + kAesFileHeaderSize, out, static_cast<int>(whole))) {
    plain->clear();
    return DataFileCheck::kCipherFailed;
  }
  plain->resize(plainLength);
  return DataFileCheck::kOk;
}

}  // namespace

int AesPaddedLength(int length) { return length <= 0 ? kAesBlockSize : ((length - 1) / kAesBlockSize + 1) * kAesBlockSize; }

void MakeAesKey(const char* keyText, unsigned char* out, int outSize) {
  if (keyText == nullptr || out == nullptr || outSize < kAesKeySize) return;
  const size_t keyLength = strnlen(keyText, kAesKeySize);
  std::memset(out, '0', kAesKeySize);
  std::memcpy(out, keyText, keyLength);
}

void PrepareAes() {
  // The library's set-up (its configuration read, its ciphers registered)
  // happens at its first use otherwise, some milliseconds that the first
  // frames of the first device to send would wait for.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  (void)Aes256Cbc();
  unsigned char seeded[kAesBlockSize];
  (void)MakeRandomIV(seeded, sizeof(seeded));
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
  if (!ok || plainSize > kMaxDataFilePlainLength) return -1;
  const size_t padded = plainSize == 0 ? kAesBlockSize : (plainSize - 1) / kAesBlockSize * kAesBlockSize + kAesBlockSize;
  file.resize(kAesFileHeaderSize + padded, 0);
  PutFileHeader(file.data(), static_cast<uint32_t>(plainSize));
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
  std::string plain;
  switch (DecryptDataFileBytes(file.data(), file.size(), keyText, &plain)) {
    case DataFileCheck::kForeign:
      return -1;
    case DataFileCheck::kDamaged:
      GetLogger()->Info(L" Receive data error");
      return -1;
    case DataFileCheck::kCipherFailed:
      return -1;
    case DataFileCheck::kOk:
      break;
  }
  return ReplaceFile(path, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
}

int AesDecryptDataFile(const unsigned char* file, size_t size, const char* keyText, std::string* plain) {
  if (file == nullptr || keyText == nullptr || plain == nullptr) return -1;
  return DecryptDataFileBytes(file, size, keyText, plain) == DataFileCheck::kOk ? 0 : -1;
}

// ---- AesDataFileReader ----

namespace {

// Ciphertext decrypted at a time: whole blocks.
constexpr size_t kReadChunk = size_t{64} << 10;
static_assert(kReadChunk % kAesBlockSize == 0);

}  // namespace

struct AesDataFileReader::Cipher {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx;
};

AesDataFileReader::AesDataFileReader(const char* keyText) : cipher_(std::make_unique<Cipher>()) {
  if (keyText != nullptr) {
    MakeAesKey(keyText, key_, sizeof(key_));
    cipher_->ctx.reset(EVP_CIPHER_CTX_new());
  }
}

AesDataFileReader::~AesDataFileReader() {
  if (fd_ >= 0) ::close(fd_);
  OPENSSL_cleanse(key_, sizeof(key_));
  // The plain content may hold what only its owner should read.
  if (plain_) OPENSSL_cleanse(plain_.get(), kReadChunk);
}

ptrdiff_t AesDataFileReader::Fail(Failure failure) {
  failure_ = failure;
  return -1;
}

bool AesDataFileReader::Refuse(Failure failure) {
  failure_ = failure;
  return false;
}

bool AesDataFileReader::ReadAt(uint64_t position, unsigned char* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file became shorter
    out += n;
    size -= static_cast<size_t>(n);
    position += static_cast<uint64_t>(n);
  }
  return true;
}

bool AesDataFileReader::Open(const char* path) {
  if (path == nullptr || fd_ >= 0) return Refuse(Failure::kRead);
  return Open(::open(path, O_RDONLY | O_CLOEXEC));
}

bool AesDataFileReader::Open(int fd) {
  if (!cipher_->ctx || fd_ >= 0) {
    if (fd >= 0) ::close(fd);
    return Refuse(Failure::kRead);
  }
  fd_ = fd;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return Refuse(Failure::kRead);
  const auto size = static_cast<uint64_t>(st.st_size);
  unsigned char head[kAesFileHeaderSize] = {};
  if (!ReadAt(0, head, static_cast<size_t>(std::min<uint64_t>(size, sizeof(head))))) return Refuse(Failure::kRead);
  uint32_t plainLength = 0;
  uint64_t whole = 0;
  kind_ = JudgeDataFile(head, size, &plainLength, &whole);
  contentSize_ = kind_ == AesDataFileKind::kEncrypted ? plainLength : size;
  if (kind_ == AesDataFileKind::kDamaged) GetLogger()->Info(L" Receive data error");
  if (kind_ != AesDataFileKind::kEncrypted) return true;
  plain_ = std::make_unique_for_overwrite<unsigned char[]>(kReadChunk);
  return StartCipher(0);
}

bool AesDataFileReader::Decrypt(size_t size) {
  int written = 0;
  return EVP_DecryptUpdate(cipher_->ctx.get(), plain_.get(), &written, plain_.get(), static_cast<int>(size)) == 1 &&
         written == static_cast<int>(size);
}

ptrdiff_t AesDataFileReader::Read(void* out, size_t size) {
  if (failure_ != Failure::kNone || fd_ < 0) return -1;
  size = static_cast<size_t>(std::min<uint64_t>(size, contentSize_ - offset_));
  if (size == 0) return 0;
  if (kind_ != AesDataFileKind::kEncrypted) {
    if (!ReadAt(offset_, static_cast<unsigned char*>(out), size)) return Fail(Failure::kRead);
    offset_ += size;
    return static_cast<ptrdiff_t>(size);
  }
  if (offset_ >= plainStart_ + plainSize_) {
    // The next blocks, up to the last one the content reaches into; the
    // cipher's state goes on from the blocks before.
    const uint64_t start = plainStart_ + plainSize_;
    const uint64_t blocksEnd = (contentSize_ + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
    const auto n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, blocksEnd - start));
    if (!ReadAt(kAesFileHeaderSize + start, plain_.get(), n)) return Fail(Failure::kRead);
    if (!Decrypt(n)) return Fail(Failure::kCipher);
    plainStart_ = start;
    plainSize_ = n;
  }
  size = static_cast<size_t>(std::min<uint64_t>(size, plainStart_ + plainSize_ - offset_));
  std::memcpy(out, plain_.get() + (offset_ - plainStart_), size);
  offset_ += size;
  return static_cast<ptrdiff_t>(size);
}

bool AesDataFileReader::Seek(uint64_t offset) {
  if (failure_ != Failure::kNone || fd_ < 0 || offset > contentSize_) return false;
  // Inside the blocks at hand (or right after them) the cipher goes on as it is.
  if (kind_ != AesDataFileKind::kEncrypted || (offset >= plainStart_ && offset <= plainStart_ + plainSize_)) {
    offset_ = offset;
    return true;
  }
  return StartCipher(offset);
}

bool AesDataFileReader::StartCipher(uint64_t offset) {
  // CBC: a block is decrypted with the ciphertext block before it as IV.
  const uint64_t block = offset / kAesBlockSize * kAesBlockSize;
  unsigned char iv[kAesBlockSize] = {};
  if (block > 0 && !ReadAt(kAesFileHeaderSize + block - kAesBlockSize, iv, sizeof(iv))) return Refuse(Failure::kRead);
  if (EVP_DecryptInit_ex(cipher_->ctx.get(), Aes256Cbc(), nullptr, key_, iv) != 1) return Refuse(Failure::kCipher);
  EVP_CIPHER_CTX_set_padding(cipher_->ctx.get(), 0);
  plainStart_ = block;
  plainSize_ = 0;
  offset_ = offset;
  return true;
}

// ---- AesDataFileBuilder ----

struct AesDataFileBuilder::Cipher {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx;
};

namespace {

// Ciphertext blocks: large enough that a big file is few of them, small
// enough that a small file does not take much more than it needs.
constexpr size_t kBlockCapacity = size_t{1} << 20;
// Blocks kept for the next files: enough for the user file of a site of
// about 70,000 persons.
constexpr size_t kKeptBlocks = 64;

// The blocks of finished files, kept for the next ones. Memory written for
// the first time is slow to come by (each page faults in, which on a
// virtual machine costs more than encrypting it), and the service makes
// the same large files again and again, device after device.
class BlockStore {
 public:
  using Block = std::unique_ptr<unsigned char[]>;

  Block Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastUse_ = std::chrono::steady_clock::now();
      if (!kept_.empty()) {
        Block block = std::move(kept_.back());
        kept_.pop_back();
        return block;
      }
    }
    return std::make_unique_for_overwrite<unsigned char[]>(kBlockCapacity);
  }

  void Give(Block block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < kKeptBlocks) kept_.push_back(std::move(block));
  }

  void ReleaseIfIdle(std::chrono::steady_clock::duration idle) {
    std::vector<Block> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::chrono::steady_clock::now() - lastUse_ < idle) return;
      released.swap(kept_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<Block> kept_;
  std::chrono::steady_clock::time_point lastUse_;
};

BlockStore& Blocks() {
  static BlockStore* store = new BlockStore();
  return *store;
}

}  // namespace

void AesDataFileBuilder::ReleaseKeptBlocks(std::chrono::steady_clock::duration idle) { Blocks().ReleaseIfIdle(idle); }

AesDataFileBuilder::AesDataFileBuilder(const char* keyText) : cipher_(std::make_unique<Cipher>()) {
  unsigned char key[kAesKeySize];
  MakeAesKey(keyText, key, sizeof(key));
  const unsigned char zeroIv[kAesBlockSize] = {};
  cipher_->ctx.reset(EVP_CIPHER_CTX_new());
  failed_ = keyText == nullptr || !cipher_->ctx ||
            EVP_EncryptInit_ex(cipher_->ctx.get(), Aes256Cbc(), nullptr, key, zeroIv) != 1;
  if (!failed_) EVP_CIPHER_CTX_set_padding(cipher_->ctx.get(), 0);
  OPENSSL_cleanse(key, sizeof(key));
}

AesDataFileBuilder::~AesDataFileBuilder() {
  OPENSSL_cleanse(partial_, sizeof(partial_));
  for (Block& block : blocks_) Blocks().Give(std::move(block.data));
}

// Encrypts whole blocks onto the end of the ciphertext; the context carries
// the chaining from one call to the next.
bool AesDataFileBuilder::EncryptBlocks(const unsigned char* data, size_t size) {
  while (size > 0) {
    if (blocks_.empty() || blocks_.back().size == kBlockCapacity) blocks_.push_back(Block{Blocks().Take(), 0});
    Block& block = blocks_.back();
    const int piece = static_cast<int>(std::min(size, kBlockCapacity - block.size));
    int written = 0;
    if (EVP_EncryptUpdate(cipher_->ctx.get(), block.data.get() + block.size, &written, data, piece) != 1 ||
        written != piece) {
      return false;
    }
    block.size += static_cast<size_t>(piece);
    data += piece;
    size -= static_cast<size_t>(piece);
  }
  return true;
}

bool AesDataFileBuilder::Append(const void* data, size_t size) {
  if (failed_ || finished_) return false;
  if (size == 0) return true;
  if (data == nullptr || size > kMaxDataFilePlainLength - plainLength_) {
    failed_ = true;
    return false;
  }
  plainLength_ += size;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (partialSize_ > 0) {
    const size_t take = std::min(size, kAesBlockSize - partialSize_);
    std::memcpy(partial_ + partialSize_, bytes, take);
    partialSize_ += take;
    bytes += take;
    size -= take;
    if (partialSize_ < kAesBlockSize) return true;
    partialSize_ = 0;
    if (!EncryptBlocks(partial_, kAesBlockSize)) return !(failed_ = true);
  }
  const size_t whole = size - size % kAesBlockSize;
  if (!EncryptBlocks(bytes, whole)) return !(failed_ = true);
  partialSize_ = size - whole;
  std::memcpy(partial_, bytes + whole, partialSize_);
  return true;
}

bool AesDataFileBuilder::Finish() {
  if (failed_) return false;
  if (finished_) return true;
  // The rest, or one block for empty content, padded with zero bytes.
  if (partialSize_ > 0 || plainLength_ == 0) {
    std::memset(partial_ + partialSize_, 0, kAesBlockSize - partialSize_);
    partialSize_ = 0;
    if (!EncryptBlocks(partial_, kAesBlockSize)) return !(failed_ = true);
  }
  PutFileHeader(header_, static_cast<uint32_t>(plainLength_));
  finished_ = true;
  return true;
}

std::vector<std::string_view> AesDataFileBuilder::TakeCiphertext() {
  std::vector<std::string_view> taken;
  for (; takenBlock_ < blocks_.size(); ++takenBlock_, takenSize_ = 0) {
    const Block& block = blocks_[takenBlock_];
    if (block.size > takenSize_) {
      taken.emplace_back(reinterpret_cast<const char*>(block.data.get()) + takenSize_, block.size - takenSize_);
      takenSize_ = block.size;
    }
    if (block.size < kBlockCapacity) break;  // the block being filled
  }
  return taken;
}

std::vector<std::string_view> AesDataFileBuilder::Pieces() const {
  std::vector<std::string_view> pieces;
  if (!finished_) return pieces;
  pieces.emplace_back(reinterpret_cast<const char*>(header_), sizeof(header_));
  for (const Block& block : blocks_) pieces.emplace_back(reinterpret_cast<const char*>(block.data.get()), block.size);
  return pieces;
}

size_t AesDataFileBuilder::FileSize() const {
  size_t size = 0;
  for (const std::string_view piece : Pieces()) size += piece.size();
  return size;
}

std::vector<unsigned char> AesDataFileBuilder::File() const {
  std::vector<unsigned char> file;
  file.reserve(FileSize());
  for (const std::string_view piece : Pieces()) file.insert(file.end(), piece.begin(), piece.end());
  return file;
}

std::string AesDataFileBuilder::Md5Text() const {
  if (!finished_) return std::string();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  for (const std::string_view piece : Pieces()) ok = ok && EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::string();
  return DigestHexText(digest, length);
}

std::string DigestHexText(const unsigned char* digest, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}
