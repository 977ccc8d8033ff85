#pragma once
// Text, conversion and GUID helpers shared by both programs.
#include <string>
#include <string_view>
#include <vector>

#include "platform/mfc/CString.h"

// Copies src into dst (size in characters, terminator included). Returns -1
// and leaves dst untouched when a pointer is null or src does not fit.
int SafeWcscpy(wchar_t* dst, size_t size, const wchar_t* src);

// printf-style wide formatting (Windows conventions, see WideFormat.h).
std::wstring FormatWString(const wchar_t* format, ...);

// The decimal integer at the start of the text (leading blanks skipped, a
// sign allowed, the rest ignored; saturated at the int limits); 0 when the
// text does not start with a number.
int WStringToInt(std::wstring_view text);
std::wstring IntToWString(int value);
std::wstring UIntToWString(unsigned value);

// Ordinal compare of two texts by their UTF-16 code units: -1, 0 or 1;
// -1 when either is null.
int CompareWide(const wchar_t* a, const wchar_t* b);

// Splits at every occurrence of the delimiter; empty pieces are dropped.
std::vector<std::wstring> SplitWString(const std::wstring& text, const std::wstring& delimiter);

// A new random GUID as 36 upper-case characters with dashes, no braces;
// empty when no random bytes could be had.
std::wstring CreateGuidString();

bool IsValidEmail(const CString& address);

std::wstring Utf8ToWString(const std::string& utf8);
std::string WStringToUtf8(const std::wstring& text);
// Converts a terminated UTF-8 text into buf (size in characters). -1 on a
// null pointer or size < 1, else 0; a text that does not fit is cut at a
// character boundary and terminated.
int Utf8ToWide(const char* text, wchar_t* buf, int size);
// Converts a terminated wide text into buf (size in bytes). -1 on a null
// pointer or size < 1; 0 when the text with its terminator does not fit
// (buf then holds the terminated prefix that fits); else the bytes written
// including the terminator.
int WideToUtf8(const wchar_t* text, char* buf, int size);
