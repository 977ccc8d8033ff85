#pragma once
// MD5 digests (RFC 1321) of buffers, texts and files, and their 32-digit
// lower-case hex text, which is part of stored data (account hashes,
// mobile-access keys, the per-device file checksums).
#include <cstdint>
#include <cstdio>

#include "platform/mfc/CString.h"

struct MD5Digest {
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
};

// Digest of length bytes; a length of 0 means the bytes are a terminated
// text whose length is taken from the terminator.
MD5Digest CalcMD5(const uint8_t* data, uint32_t length);
// Digest of everything from the stream's position to its end, read in
// 4096-byte pieces (files of any size).
MD5Digest CalcFileMD5(FILE* file);
uint32_t SwapBytes32(uint32_t value);
// 32 lower-case hex digits of a digest.
CString MD5DigestToString(const MD5Digest& digest);
// MD5 text of a file's contents; empty when it cannot be opened.
CString GetFileMD5String(const CString& path);
// MD5 text of an open file's contents from its start to its end, read at
// offsets (pread: the descriptor's own offset stays as it is). False when
// it cannot be read, or the calling thread's reads were stopped
// (ReadStopRequested, core/util/RegularFile.h) before its end.
bool GetFileMD5String(int fd, CString* md5);
// MD5 text of a text's UTF-8 form, see the implementation for the limit.
CString GetTextMD5String(const CString& text);
