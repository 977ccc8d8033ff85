#pragma once
// Ini-file ("profile") functions with the Win32 semantics the programs rely
// on, over UTF-8 files. Section and key names match without regard to
// letter case; values are trimmed of surrounding blanks and one pair of
// surrounding quotes. Writes go to a temporary file that replaces the old
// one, under a process-wide lock; a file keeps its line ends (CR LF or LF;
// a new file gets LF).
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Types.h"

// Copies the value (or default) into buf and returns the characters copied
// without the terminator. A null section lists the section names and a
// null key the key names of the section, each terminated, the list ending
// in a second zero.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buf, DWORD size,
                               LPCWSTR file);
// The value's leading decimal integer; the default when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file);
// Sets a value, creating the file and section as needed. A null value
// deletes the key and a null key deletes the section. FALSE on failure.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
// The section's "key=value" lines, each terminated, ending in a second zero.
DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buf, DWORD size, LPCWSTR file);

#define GetPrivateProfileString GetPrivateProfileStringW
#define GetPrivateProfileInt GetPrivateProfileIntW
#define WritePrivateProfileString WritePrivateProfileStringW
#define GetPrivateProfileSection GetPrivateProfileSectionW

namespace orvo::profile {

// The same operations with C++ types, for code that has no fixed buffers.
std::wstring ReadString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& defaultValue = L"");
int ReadInt(const std::wstring& file, const std::wstring& section, const std::wstring& key, int defaultValue);
bool WriteString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                 const std::wstring& value);
bool HasKey(const std::wstring& file, const std::wstring& section, const std::wstring& key);
std::vector<std::pair<std::wstring, std::wstring>> ReadSection(const std::wstring& file, const std::wstring& section);

}  // namespace orvo::profile
