/*
 * Converts, formats, splits and checks text without keeping state between calls. Numbers and GUIDs
 * are printed through FormatWString, and the address check builds on SplitWString. Conversions
 * come in two forms: those returning strings, and those filling a caller's buffer, which check
 * their arguments and leave the buffer terminated when they accept them.
 */
#include "core/util/StringUtil.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/text/Unicode.h"
#include "platform/text/WideFormat.h"

int SafeWcscpy(wchar_t* dst, size_t size, const wchar_t* src) {
  if (!dst || !src) return -1;
  const size_t len = std::wcslen(src);
  // The terminator needs a place too: 4 characters require a size of 5, and a size of 0 is refused
  // for every text.
  if (len >= size) return -1;
  std::wmemcpy(dst, src, len + 1);
  return 0;
}

std::wstring FormatWString(const wchar_t* format, ...) {
  if (!format) return {};
  va_list args;
  va_start(args, format);
  std::wstring s = orvo::text::VFormatWide(format, args);
  va_end(args);
  return s;
}

int WStringToInt(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  long long value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (!saturated) {
      value = value * 10 + (text[i] - L'0');
      // The limit is one above INT_MAX so that "-2147483648" is read exactly. Later digits are
      // skipped without being added, so value cannot overflow however long the number is.
      if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
    }
  }
  if (negative) value = -value;
  if (saturated || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::wstring IntToWString(int value) { return FormatWString(L"%d", value); }

std::wstring UIntToWString(unsigned value) { return FormatWString(L"%u", value); }

int CompareWide(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return -1;
  // Code units order differently from wide characters: U+1F600 starts with the surrogate 0xD83D
  // and so sorts before U+FF01.
  const std::u16string ua = orvo::text::WideToUtf16(a);
  const std::u16string ub = orvo::text::WideToUtf16(b);
  const int c = ua.compare(ub);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<std::wstring> SplitWString(const std::wstring& text, const std::wstring& delimiter) {
  std::vector<std::wstring> pieces;
  if (delimiter.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  while (true) {
    const size_t hit = text.find(delimiter, start);
    if (hit == std::wstring::npos) break;
    // A hit at start means an empty piece, which is dropped: "a,,b," split at "," gives "a" and
    // "b".
    if (hit > start) pieces.push_back(text.substr(start, hit - start));
    start = hit + delimiter.size();
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::wstring CreateGuidString() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  // Only the high four bits are fixed, so 0xAB becomes 0x4B; the variant below fixes two bits,
  // turning 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const unsigned data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | b[3];
  const unsigned data2 = (unsigned{b[4]} << 8) | b[5];
  const unsigned data3 = (unsigned{b[6]} << 8) | b[7];
  return FormatWString(L"%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9], b[10],
                       b[11], b[12], b[13], b[14], b[15]);
}

bool IsValidEmail(const CString& address) {
  // Empty pieces are dropped, so an address with nothing before or after its only @ yields fewer
  // than two parts and fails.
  const std::vector<std::wstring> parts = SplitWString(address.str(), L"@");
  if (parts.size() != 2) return false;
  for (wchar_t c : parts[0]) {
    const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                    c == L'-' || c == L'.';
    if (!ok) return false;
  }
  const size_t dot = parts[1].find(L'.');
  // The first dot must have something after it: "b.c" passes (2 < 3), "b." does not (2 < 2).
  return dot != std::wstring::npos && dot + 1 < parts[1].size();
}

std::wstring Utf8ToWString(const std::string& utf8) {
  if (utf8.empty()) return {};
  return orvo::text::Utf8ToWide(std::string_view(utf8.c_str()));  // up to the first zero byte
}

std::string WStringToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The view ends at the first zero character, so anything behind it is dropped.
  return orvo::text::WideToUtf8(std::wstring_view(text.c_str()));
}

int Utf8ToWide(const char* text, wchar_t* buf, int size) {
  if (!text || !buf || size < 1) return -1;
  const std::wstring wide = orvo::text::Utf8ToWide(text);
  // One place is kept for the terminator. A cut text also returns 0, so the result does not tell
  // the caller about the cut.
  const size_t n = std::min(wide.size(), static_cast<size_t>(size - 1));
  std::wmemcpy(buf, wide.data(), n);
  buf[n] = 0;
  return 0;
}

int WideToUtf8(const wchar_t* text, char* buf, int size) {
  if (!text || !buf || size < 1) return -1;
  const std::string utf8 = orvo::text::WideToUtf8(text);
  // Size 4 with "ab" and a two-byte character needs 5 bytes, so it takes the path below: n starts
  // at 3, on the second byte of that character, and steps back to 2, leaving "ab" and a return of
  // 0.
  if (utf8.size() + 1 <= static_cast<size_t>(size)) {
    std::memcpy(buf, utf8.c_str(), utf8.size() + 1);
    return static_cast<int>(utf8.size() + 1);
  }
  // Keep the longest prefix of whole characters that fits with a terminator.
  size_t n = static_cast<size_t>(size - 1);
  while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, utf8.data(), n);
  buf[n] = 0;
  return 0;
}
