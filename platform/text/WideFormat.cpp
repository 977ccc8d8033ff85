#include "platform/text/WideFormat.h"

#include <cwchar>
#include <cwctype>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo::text {

std::wstring TranslateWideFormat(const wchar_t* format) {
  std::wstring out;
  if (!format) return out;
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    out.push_back(*p++);  // '%'
    if (*p == L'%') {
      out.push_back(*p++);
      continue;
    }
    // flags, width, precision
    while (*p && std::wcschr(L"-+ #0", *p)) out.push_back(*p++);
    while (*p && (std::iswdigit(*p) || *p == L'*')) out.push_back(*p++);
    if (*p == L'.') {
      out.push_back(*p++);
      while (*p && (std::iswdigit(*p) || *p == L'*')) out.push_back(*p++);
    }
    // length modifiers
    enum class Width { kDefault, kNarrow, kWide } strWidth = Width::kDefault;
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      out += L"ll";
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      p += 3;
    } else if (p[0] == L'I' && p[1] && std::wcschr(L"diouxX", p[1])) {
      out += L"z";
      p += 1;
    } else if (p[0] == L'h' && (p[1] == L's' || p[1] == L'c' || p[1] == L'S' || p[1] == L'C')) {
      strWidth = Width::kNarrow;
      p += 1;
    } else if (p[0] == L'w' && (p[1] == L's' || p[1] == L'c')) {
      strWidth = Width::kWide;
      p += 1;
    } else if (p[0] == L'l' && (p[1] == L's' || p[1] == L'c' || p[1] == L'S' || p[1] == L'C')) {
      strWidth = Width::kWide;
      p += 1;
    } else {
      while (*p && std::wcschr(L"hlLqjzt", *p)) out.push_back(*p++);
    }
    if (!*p) break;
    wchar_t conv = *p++;
    switch (conv) {
      case L's':
      case L'c':
        if (strWidth == Width::kNarrow) {
          out.push_back(conv);
        } else {
          out.push_back(L'l');
          out.push_back(conv);
        }
        break;
      case L'S':
      case L'C': {
        const wchar_t lower = conv == L'S' ? L's' : L'c';
        if (strWidth == Width::kWide) out.push_back(L'l');
        out.push_back(lower);
        break;
      }
      default:
        out.push_back(conv);
    }
  }
  return out;
}

namespace {

// The translation of a format. Formats are mostly the program's literals
// and come again and again: each thread keeps the translations it made, by
// the format's address (its text compared, in case the address now holds
// another).
const std::wstring& TranslatedFormat(const wchar_t* format) {
  thread_local std::unordered_map<const wchar_t*, std::pair<std::wstring, std::wstring>> cache;
  const auto found = cache.find(format);
  if (found != cache.end() && found->second.first == format) return found->second.second;
  if (cache.size() >= 4096) cache.clear();
  auto& entry = cache[format];
  entry = {format, TranslateWideFormat(format)};
  return entry.second;
}

}  // namespace

std::wstring VFormatWide(const wchar_t* format, va_list args) {
  if (!format) return {};
  const std::wstring& fmt = TranslatedFormat(format);
  // vswprintf cannot measure, so grow the buffer until the text fits. The
  // thread keeps its buffer, grown to the longest text it formatted.
  thread_local std::vector<wchar_t> buf(1024);
  constexpr size_t kMax = size_t{1} << 20;
  while (true) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < buf.size()) return std::wstring(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= kMax) return {};
    buf.resize(buf.size() * 4);
  }
}

std::wstring FormatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = VFormatWide(format, args);
  va_end(args);
  return s;
}

}  // namespace orvo::text
