#pragma once
// printf-style formatting of wide texts with the Windows conventions that
// the program's formats are written in: in a wide format "%s" and "%c" take
// wide arguments, "%S"/"%hs" and "%C"/"%hc" take narrow ones, and "%I64d"
// takes a 64-bit integer. Formats are translated to the C library's
// conventions ("%ls", "%s", "%lld") before they are used.
#include <cstdarg>
#include <string>

namespace orvo::text {

// Translates a Windows-convention wide format into the C library's form.
std::wstring TranslateWideFormat(const wchar_t* format);

// Formats into a new text. A null format, or one the C library rejects,
// gives an empty text.
std::wstring VFormatWide(const wchar_t* format, va_list args);
std::wstring FormatWide(const wchar_t* format, ...);

}  // namespace orvo::text
