/*
 * Converts text between wide characters, UTF-8 and UTF-16, one code point at a time. Encoders pass
 * characters through Sanitize, and decoders apply the same limits themselves, so surrogates and
 * values above U+10FFFF come out as kReplacement in either direction. The byte-level UTF-16LE
 * functions only split or join units and leave surrogate pairs to WideToUtf16 and Utf16ToWide.
 */
#include "platform/text/Unicode.h"

#include <cstdint>

namespace orvo::text {
namespace {

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

char32_t Sanitize(char32_t c) {
  // A negative wchar_t, once cast to char32_t, is a huge value and is caught here as well.
  if (c > 0x10FFFF || IsSurrogate(c)) return kReplacement;
  return c;
}

// The lead byte's high bits tell the length and each later byte carries six bits: U+20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  c = Sanitize(c);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const auto b0 = static_cast<uint8_t>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF. They fall to
    // the last branch with stray continuation bytes, each replaced singly.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // Consume as many continuation bytes as are valid; a broken sequence
    // becomes one replacement character and decoding resumes at the byte
    // that broke it.
    int got = 1;
    while (got < len && i + got < n) {
      const auto b = static_cast<uint8_t>(in[i + got]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
      ++got;
    }
    // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to the
    // surrogate D800 and is refused too.
    if (got < len || cp < min || cp > 0x10FFFF || IsSurrogate(cp)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += got;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

void AppendWideToUtf8(std::string& out, std::wstring_view in) {
  const size_t start = out.size();
  // Sized for one byte per character, then cut back to the ASCII prefix before the rest is
  // appended. Text already in out stays in front.
  out.resize(start + in.size());
  // Plain ASCII, the common case, a unit to a byte; the rest from the first
  // other character on.
  size_t i = 0;
  for (; i < in.size() && static_cast<uint32_t>(in[i]) < 0x80; ++i) out[start + i] = static_cast<char>(in[i]);
  out.resize(start + i);
  for (; i < in.size(); ++i) AppendUtf8(out, static_cast<char32_t>(in[i]));
}

std::string WideToUtf8(std::wstring_view in) {
  std::string out;
  AppendWideToUtf8(out, in);
  return out;
}

std::u16string WideToUtf16(std::wstring_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (wchar_t w : in) {
    char32_t c = Sanitize(static_cast<char32_t>(w));
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Removing 0x10000 leaves 20 bits, ten for each half: U+1F600 gives 0xF600, hence D83D and
      // DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view in) {
  std::wstring out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t u = in[i];
    // A high surrogate counts only with a low one right after it. Otherwise it alone is replaced
    // and the next unit is read normally.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (in[i + 1] - 0xDC00)));
      ++i;
    } else if (IsSurrogate(u)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

std::string WideToUtf16LeBytes(std::wstring_view wide) {
  std::u16string u = WideToUtf16(wide);
  std::string out;
  out.reserve(u.size() * 2);
  for (char16_t c : u) {
    // Low byte first whatever the host's byte order: U+20AC is written as AC 20.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::wstring Utf16LeBytesToWide(const void* data, size_t maxUnits) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::u16string u;
  for (size_t i = 0; i < maxUnits; ++i) {
    // Built from single bytes, so data needs no alignment. Unless a zero unit comes sooner, 2 *
    // maxUnits bytes must be readable.
    char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c == 0) break;
    u.push_back(c);
  }
  return Utf16ToWide(u);
}

}  // namespace orvo::text
