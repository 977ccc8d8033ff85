/*
 * Hashes messages with MD5 in 64-byte blocks: each digest starts from kInit, runs its blocks
 * through Compress in message order, since each block builds on the state left by the one before,
 * and ends with the block or blocks that Pad completes. The buffer, stream and descriptor
 * functions differ in how they gather those blocks; the text and path functions build on them. Hex
 * text is made in one place, MD5DigestToString. The working state lives on the caller's stack, so
 * calls share nothing.
 */
#include "core/util/Md5.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/util/RegularFile.h"

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must stay within 1 to 31, because a shift by 32 is undefined; the entries of kS run from 4 to
// 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One RFC 1321 compression of a 64-byte block into the state.
void Compress(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are built low byte first whatever the host's byte order, and block needs no alignment:
    // bytes 01 02 03 04 give 0x04030201.
    x[i] = uint32_t{block[i * 4]} | (uint32_t{block[i * 4 + 1]} << 8) | (uint32_t{block[i * 4 + 2]} << 16) |
           (uint32_t{block[i * 4 + 3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Steps of 5 modulo 16 still visit each word once a round: i = 16, 17, 18 pick words 1, 6,
      // 11. The steps of 3 and 7 below do the same.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d becomes the new a, but a is still needed in the sum for b, so it is parked here
    // and a is written last.
    const uint32_t tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kT[i] + x[g], kS[i]);
    a = tmp;
  }
  // The block's result is added to the incoming state, not stored over it; this is what chains the
  // blocks.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Appends 0x80, zero fill and the 64-bit bit count after `used` bytes in buf
// (which has room for 64 more bytes) and returns the padded length.
size_t Pad(uint8_t* buf, size_t used, uint64_t totalBytes) {
  // The marker and the 8 count bytes need 9 bytes, so more than 55 used bytes in the last block
  // spill into another: 55 pads to 64, but 56 pads to 128.
  buf[used++] = 0x80;
  while (used % 64 != 56) buf[used++] = 0;
  // The count covers the whole message, so callers that pad only a tail must still pass the full
  // total.
  const uint64_t bits = totalBytes << 3;
  PutLe32(buf + used, static_cast<uint32_t>(bits));
  PutLe32(buf + used + 4, static_cast<uint32_t>(bits >> 32));
  return used + 8;
}

}  // namespace

MD5Digest CalcMD5(const uint8_t* data, uint32_t length) {
  // With length 0, data must be null or end in a zero byte; null gives the digest of the empty
  // message.
  if (length == 0 && data) length = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(data)));
  // Must equal the length Pad reaches, or Pad would write past the copy: 55 bytes take 64, 56 take
  // 128, and so do 64.
  const size_t padded = (length / 64) * 64 + ((length % 64) > 55 ? 128 : 64);
  std::vector<uint8_t> copy(padded, 0);
  if (length) std::memcpy(copy.data(), data, length);
  Pad(copy.data(), length, length);
  uint32_t st[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
  for (size_t off = 0; off < padded; off += 64) Compress(st, copy.data() + off);
  return {st[0], st[1], st[2], st[3]};
}

MD5Digest CalcFileMD5(FILE* file) {
  uint32_t st[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
  // The spare 64 bytes hold the padding in the worst case: 4095 bytes read pad to 4160, exactly
  // the buffer's size.
  uint8_t buf[4096 + 64];
  uint64_t total = 0;  // 64-bit, so files of 4 GiB and more hash correctly
  while (true) {
    // A null stream reads as empty. A file of exactly 4096 bytes takes a second turn with got 0,
    // whose block is padding alone.
    const size_t got = file ? std::fread(buf, 1, 4096, file) : 0;
    total += got;
    if (got == 4096) {
      for (size_t off = 0; off < 4096; off += 64) Compress(st, buf + off);
      continue;
    }
    const size_t end = Pad(buf, got, total);
    for (size_t off = 0; off < end; off += 64) Compress(st, buf + off);
    break;
  }
  return {st[0], st[1], st[2], st[3]};
}

uint32_t SwapBytes32(uint32_t v) {
  // Reverses the byte order: 0x67452301 becomes 0x01234567.
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

CString MD5DigestToString(const MD5Digest& d) {
  CString s;
  // MD5 text lists each word's low byte first while %x prints the high digits first, hence the
  // swap; the 08 keeps leading zeros, so the text has 32 digits.
  s.Format(L"%08x%08x%08x%08x", SwapBytes32(d.a), SwapBytes32(d.b), SwapBytes32(d.c), SwapBytes32(d.d));
  return s;
}

CString GetFileMD5String(const CString& path) {
  FILE* f = std::fopen(path.ToUtf8().c_str(), "rb");
  if (!f) return CString();
  const MD5Digest d = CalcFileMD5(f);
  std::fclose(f);
  return MD5DigestToString(d);
}

bool GetFileMD5String(int fd, CString* md5) {
  uint32_t st[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
  // Whole blocks, and room for the padding after the last piece.
  constexpr size_t kPiece = size_t{64} << 10;
  std::vector<uint8_t> buf(kPiece + 64);
  uint64_t total = 0;
  for (;;) {
    if (ReadStopRequested()) return false;
    size_t got = 0;
    // pread may return less than asked, so the piece is filled until it is full or the file ends.
    // Only then does a short piece mean the end, and full pieces stay multiples of 64.
    while (got < kPiece) {
      const ssize_t n = ::pread(fd, buf.data() + got, kPiece - got, static_cast<off_t>(total + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    total += got;
    if (got == kPiece) {
      for (size_t off = 0; off < kPiece; off += 64) Compress(st, buf.data() + off);
      continue;
    }
    // The last piece: its whole blocks, then the rest with the padding.
    const size_t whole = got / 64 * 64;
    for (size_t off = 0; off < whole; off += 64) Compress(st, buf.data() + off);
    // Pad sees only the tail but gets the full total: with got = 100, 64 bytes are already hashed
    // and the other 36 pad to one block.
    const size_t end = Pad(buf.data() + whole, got - whole, total);
    for (size_t off = 0; off < end; off += 64) Compress(st, buf.data() + whole + off);
    break;
  }
  if (md5 != nullptr) *md5 = MD5DigestToString({st[0], st[1], st[2], st[3]});
  return true;
}

CString GetTextMD5String(const CString& text) {
  // The text's UTF-8 form goes into a zero-filled 36-byte buffer; a longer
  // form is cut to its first 35 bytes at a character boundary, so the
  // digest always covers whole characters.
  char buf[36] = {0};
  std::string utf8 = text.ToUtf8();
  // At most 35 bytes are copied, so buf keeps a zero byte at its end, which CalcMD5 needs to find
  // the length when given 0. With 34 ASCII letters and a two-byte character, n goes from 35 back
  // to 34.
  size_t n = std::min<size_t>(utf8.size(), 35);
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, utf8.data(), n);
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(buf), 0));
}
