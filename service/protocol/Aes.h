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
#include <string>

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
// Replaces an encrypted data file by its plain content. -1 when the file
// cannot be read, lacks the 0xAA 0xAE version 1 header (silently) or its
// stored length does not fit its ciphertext (" Receive data error"); the
// file is then left as it was.
int AesDecryptFile(const char* path, const char* keyText);
