#pragma once
// AES-256-CBC for the data files offered to (or received from) the devices
// and for the XML bodies of device messages.
//
// Data file: 0xAA 0xAE, version 1 (big-endian u16), plain length L
// (big-endian u32), 8 zero bytes, then the ciphertext of the content padded
// with zero bytes to the next multiple of 16 (one block for an empty file),
// under the built-in key and an all-zero IV. The devices read exactly this
// form, zero IV and zero padding included.
//
// Message body: the UTF-8 text padded with zero bytes to a multiple of 16
// (an empty text is one zero block), encrypted either alone with an all-zero
// IV or behind the 8 bytes "iqzr6600" and a random 16-byte IV.
//
// Key texts are narrow; the cipher gets their first 32 bytes, padded with
// '0' when shorter. Input and output buffers of the message functions may
// be the same buffer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/CString.h"

constexpr int kAesKeySize = 32;
constexpr int kAesBlockSize = 16;
constexpr int kAesHeaderMagicSize = 8;
constexpr int kAesBodyHeaderSize = 24;  // magic + IV
constexpr char kAesHeaderMagic[] = "iqzr6600";
constexpr int kAesFileHeaderSize = 16;

// The text length rounded up to whole blocks (0 gives one block).
int AesPaddedLength(int length);

// The first 32 key bytes of a key text, '0'-padded. Does nothing for a null
// pointer or an out size below 32.
void MakeAesKey(const char* keyText, unsigned char* out, int outSize);
// Readies the cipher library and its random generator, which are otherwise
// set up at their first use: a service calls it before it serves devices.
void PrepareAes();
// count random bytes from the system's secure generator; -1 when it fails.
int MakeRandomIV(unsigned char* out, int count);

// The message key of a device: MAC text + key suffix, in UTF-8, upper-cased.
std::string MakeDeviceKey(const CString& macText);

// Encrypts *length bytes (a multiple of 16) of plain into out. With the
// header, out gets "iqzr6600", a random IV and the ciphertext, and *length
// grows by 24. 0, or -1 on a null argument, a length that is not a positive
// multiple of 16, or a cipher failure.
int AesEncryptBuffer(const unsigned char* plain, unsigned char* out, const char* keyText, int* length,
                     int withHeader);
// Decrypts length bytes of data into out: with a leading "iqzr6600" the IV
// is read from bytes 8..23 and the ciphertext starts at byte 24, otherwise
// the IV is zero. A trailing partial block is ignored. Returns the number of
// bytes written, or -1 on a null argument, a header form shorter than 24
// bytes or a cipher failure.
int AesDecryptBuffer(const unsigned char* data, unsigned char* out, const char* keyText, int length);

// Encrypts a zero-terminated text for a device: the key is MakeDeviceKey of
// the device key text, or the built-in key (and never the header form) when
// that text is empty. out must hold the padded length + 1 bytes, plus 24
// with the header; *outLength gets the encrypted length. 0, or -1.
int EncryptMsgText(const char* text, unsigned char* out, const CString& deviceKey, int* outLength, int withHeader);
int EncryptMsgTextDefault(const char* text, unsigned char* out, int* outLength, int withHeader);
// Decrypts a body into a zero-terminated text (at most length + 1 bytes are
// written); the key as in EncryptMsgText. 0, or -1.
int DecryptMsgText(const unsigned char* data, char* out, const CString& deviceKey, int length);
int DecryptMsgTextDefault(const unsigned char* data, char* out, int length);

// Writes the encrypted data file of inPath to outPath. 0, or -1 when an
// argument is null, the input cannot be read or the output cannot be
// written completely ("Write error!").
int AesEncryptFile(const char* inPath, const char* keyText, const char* outPath);

// The lower-case hex digits of a digest's bytes (the form MD5 texts are
// stored and sent in).
std::string DigestHexText(const unsigned char* digest, size_t length);

// An encrypted data file made in memory from its plain content, which may
// come in pieces of any size: each piece is encrypted as it arrives (the
// bytes after its last whole block wait for the next piece), so the plain
// content never has to be whole, nor on disk. The ciphertext is kept in
// blocks of a megabyte, never moved once written; the blocks of finished
// files are kept (up to 64) for the next files. Finish pads the end with
// zero bytes and fills in the header; Pieces are then the whole encrypted
// file in order and Md5Text the 32 lower-case hex digits of its MD5 digest
// (the text the devices and the Devices table compare).
class AesDataFileBuilder {
 public:
  explicit AesDataFileBuilder(const char* keyText);
  ~AesDataFileBuilder();
  AesDataFileBuilder(const AesDataFileBuilder&) = delete;
  AesDataFileBuilder& operator=(const AesDataFileBuilder&) = delete;

  // False once a piece could not be encrypted (a cipher failure, or content
  // past the 4 GiB the header can state); nothing is taken after that.
  bool Append(const void* data, size_t size);
  // False when a piece failed or the cipher fails on the last block.
  bool Finish();
  // The ciphertext made since the last call, in order: views into blocks
  // that stay in place while the builder lives. Lets the body be written
  // out while the rest is still being made (the header follows at Finish).
  std::vector<std::string_view> TakeCiphertext();
  uint32_t PlainLength() const { return static_cast<uint32_t>(plainLength_); }
  // After a successful Finish: the header and the ciphertext blocks, in
  // file order, and their total size.
  std::vector<std::string_view> Pieces() const;
  size_t FileSize() const;
  // The whole file in one buffer (a copy); empty before Finish.
  std::vector<unsigned char> File() const;
  // The MD5 text of the file; empty before a successful Finish.
  std::string Md5Text() const;

  // Frees the kept blocks when no file has taken one for that long.
  static void ReleaseKeptBlocks(std::chrono::steady_clock::duration idle);

 private:
  struct Cipher;
  struct Block {
    std::unique_ptr<unsigned char[]> data;
    size_t size;
  };
  bool EncryptBlocks(const unsigned char* data, size_t size);

  std::unique_ptr<Cipher> cipher_;
  unsigned char header_[kAesFileHeaderSize] = {};
  std::vector<Block> blocks_;
  size_t takenBlock_ = 0;  // where TakeCiphertext goes on
  size_t takenSize_ = 0;
  unsigned char partial_[kAesBlockSize] = {};
  size_t partialSize_ = 0;
  uint64_t plainLength_ = 0;
  bool failed_ = false;
  bool finished_ = false;
};

// What the first bytes of a file say it is, as AesDecryptFile judges them.
enum class AesDataFileKind {
  kEncrypted,  // an encrypted data file whose stated length fits its body
  kForeign,    // no 0xAA 0xAE version 1 header: not an encrypted data file
  kDamaged,    // the header, but shorter than it or with a length its body does not hold
};

// Reads the content of a data file a piece at a time, holding one chunk
// (64 KiB) whatever the file's size, and writing nothing: an encrypted data
// file gives its plain content (the length its header states, the zero
// padding left out), any other file its bytes as they are, so that each
// caller decides what to do with a file that is not an encrypted one. The
// checks and outcomes are AesDecryptFile's, " Receive data error" for a
// damaged file included; the file is read through one descriptor from Open
// on, and Seek goes back to any offset without reading what lies before it.
// One thread at a time.
class AesDataFileReader {
 public:
  enum class Failure { kNone, kRead, kCipher };

  explicit AesDataFileReader(const char* keyText);
  ~AesDataFileReader();
  AesDataFileReader(const AesDataFileReader&) = delete;
  AesDataFileReader& operator=(const AesDataFileReader&) = delete;

  // Opens the file and reads its header: false when it cannot be opened or
  // read (Failure kRead).
  bool Open(const char* path);
  // The same for a file open already: the reader takes the descriptor over
  // (it is closed with the reader, also when Open fails).
  bool Open(int fd);
  AesDataFileKind Kind() const { return kind_; }
  // The length of what Read gives: the stated plain length of an encrypted
  // data file, the size of any other (as it was at Open).
  uint64_t ContentSize() const { return contentSize_; }
  // Reads up to size bytes of the content from the current offset: how
  // many (0 once it is all read), or -1 when the file cannot be read, has
  // become shorter than it was, or the cipher fails; -1 from then on.
  ptrdiff_t Read(void* out, size_t size);
  // Goes to an offset of the content (at most its size): false on a failure.
  bool Seek(uint64_t offset);
  uint64_t Offset() const { return offset_; }
  Failure GetFailure() const { return failure_; }

 private:
  struct Cipher;
  bool ReadAt(uint64_t position, unsigned char* out, size_t size);
  bool StartCipher(uint64_t offset);
  bool Decrypt(size_t size);
  ptrdiff_t Fail(Failure failure);
  bool Refuse(Failure failure);

  std::unique_ptr<Cipher> cipher_;
  unsigned char key_[kAesKeySize] = {};
  int fd_ = -1;
  AesDataFileKind kind_ = AesDataFileKind::kForeign;
  uint64_t contentSize_ = 0;
  uint64_t offset_ = 0;       // of the next byte Read gives
  std::unique_ptr<unsigned char[]> plain_;  // decrypted blocks from plainStart_ on
  uint64_t plainStart_ = 0;
  size_t plainSize_ = 0;
  Failure failure_ = Failure::kNone;
};

// Replaces an encrypted data file by its plain content. -1 when the file
// cannot be read, lacks the 0xAA 0xAE version 1 header (silently) or its
// stored length does not fit its ciphertext (" Receive data error"); the
// file is then left as it was.
int AesDecryptFile(const char* path, const char* keyText);
// The plain content of an encrypted data file held in memory: 0, or -1 as
// AesDecryptFile (without its log line).
int AesDecryptDataFile(const unsigned char* file, size_t size, const char* keyText, std::string* plain);
