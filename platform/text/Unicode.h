#pragma once
// Conversions between the program's wide text (UTF-32 in wchar_t), UTF-8
// (files, sockets, SQLite, XML, JSON) and UTF-16LE (only inside binary records
// that are laid out byte by byte). Invalid input never fails: each bad
// sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace orvo::text {

constexpr char32_t kReplacement = 0xFFFD;

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
// The same, appended to `out` (a caller that converts often keeps its buffer).
void AppendWideToUtf8(std::string& out, std::wstring_view wide);

std::u16string WideToUtf16(std::wstring_view wide);
std::wstring Utf16ToWide(std::u16string_view utf16);

// UTF-16LE bytes of a wide text (no terminator), for byte-exact records.
std::string WideToUtf16LeBytes(std::wstring_view wide);
// Reads UTF-16LE units from raw bytes up to the first zero unit or maxUnits.
std::wstring Utf16LeBytesToWide(const void* data, size_t maxUnits);

}  // namespace orvo::text
