/*
 * Gathers small stateless helpers for the service, plus one cached table of device models. Paths
 * are built in two layers: folder functions give names relative to the program folder, and either
 * GetModulePath turns such a name into a disk path or GetTftpUrl turns it into an address, so both
 * sides agree on the spelling. The local address comes from the settings file first and from the
 * network interfaces otherwise. Model names are looked up in both directions in the same INI
 * section, directly for a firmware prefix and through the mutex-guarded table for a model.
 */
#include "service/util/ServiceUtil.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <map>
#include <mutex>

#include "core/util/DownloadFolder.h"
#include "core/util/FileUtil.h"
#include "core/util/PrivateFiles.h"
#include "core/util/StringUtil.h"
#include "platform/win/Network.h"
#include "platform/win/Profile.h"

// The parts are joined with a single "/", so the relative path should not begin with one. A path
// that is already absolute must not be passed in.
CString GetModulePath(const CString& relativePath) { return GetExeFolder() + L"/" + relativePath; }

CString GetResPath() { return GetExeFolder() + L"/res/"; }

CString GetSystemSettingFile() { return GetModulePath(L"config/SystemSetting.ini"); }

CString GetModelNameFile() { return GetModulePath(L"config/ModelName.ini"); }

CString GetLocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  CString text;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become "2024-01".
  text.Format(L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
              local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

CString GetHostFirstAddress() {
  for (const auto& adapter : orvo::net::ListAdapters()) {
    for (const auto& address : adapter.addresses) {
      // rfind with position 0 tests the beginning of the text only, so any address starting with
      // "127." is skipped.
      if (address.rfind(L"127.", 0) != 0) return CString(address);
    }
  }
  // The buffer is one longer than the length passed on and starts zeroed, so the name stays
  // terminated even if it fills all 128 characters.
  char host[129] = {0};
  if (::gethostname(host, 128) != 0) return CString();
  addrinfo hints{};
  // Limiting the lookup to IPv4 is what makes the cast of the result to sockaddr_in valid below.
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return CString();
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(result);
  // The address was copied into text before the result list was freed, so nothing here points into
  // it.
  return CString::FromUtf8(text);
}

int GetLocalIP(wchar_t* buffer, int size) {
  const std::wstring file = GetSystemSettingFile().str();
  // "Interface" is read alongside "IP" but only the address is used.
  const std::wstring ip = orvo::profile::ReadString(file, L"NET_CONN_SETTING", L"IP", L"").substr(0, 63);
  // A configured address gives 0 even for a null buffer, so a caller can ask in this way whether
  // one is set. The null buffer becomes an error only further down, where an address would have to
  // be found and stored.
  if (!ip.empty()) {
    if (buffer != nullptr && size > 0) SafeWcscpy(buffer, static_cast<size_t>(size), ip.c_str());
    return 0;
  }
  if (buffer == nullptr) return -1;
  const CString first = GetHostFirstAddress();
  if (size > 0) {
    // wcsncpy leaves no terminator when the address fills the buffer, hence the zero in the last
    // place: size 16 keeps up to 15 characters. If the machine has no address, the buffer becomes
    // an empty text and the result is still 0.
    std::wcsncpy(buffer, first.GetString(), static_cast<size_t>(size));
    buffer[size - 1] = 0;
  }
  return 0;
}

int AddConfigItem(ConfigItems* items, const wchar_t* key, const wchar_t* value) {
  if (items == nullptr || key == nullptr) return -1;
  for (int i = 0; i < kConfigItemCount; ++i) {
    wchar_t* item = (*items)[i];
    // An item counts as free when its first character is zero, so the items must be zeroed before
    // the first call. Keys already present are not looked for: adding the same key twice takes two
    // items.
    if (item[0] != 0) continue;
    if (value != nullptr) {
      std::swprintf(item, kConfigItemSize, L"%ls=%ls", key, value);
    } else {
      std::swprintf(item, kConfigItemSize, L"%ls", key);
    }
    // swprintf leaves an unspecified text when the result does not fit: cut
    // it to the item instead.
    if (item[0] == 0 || std::wcslen(item) >= static_cast<size_t>(kConfigItemSize)) {
      std::wstring text = key;
      if (value != nullptr) text += std::wstring(L"=") + value;
      // One place is kept for the terminator, so a long value loses its end while the key in front
      // of it survives.
      text.resize(std::min<size_t>(text.size(), kConfigItemSize - 1));
      std::wcsncpy(item, text.c_str(), kConfigItemSize);
      item[kConfigItemSize - 1] = 0;
    }
    return 0;
  }
  // Reached when no item is free; the items are left as they were.
  return -1;
}

namespace {

// The format takes wide strings, so the arguments are passed as GetString pointers; a CString
// object must not go through the variable argument list itself.
CString Formatted(const wchar_t* format, const CString& a) {
  CString text;
  text.Format(format, a.GetString());
  return text;
}

CString Formatted(const wchar_t* format, const CString& a, const CString& b) {
  CString text;
  text.Format(format, a.GetString(), b.GetString());
  return text;
}

}  // namespace

// The per-device folders are the names the devices ask for as well: the
// addresses are the service's TFTP root followed by them.
CString GetACMetaFolder(const CString& mac) { return GetDownloadPath(Formatted(L"ACMeta/%s/", mac)); }
CString GetACInfoFolder(const CString& mac) { return GetDownloadPath(Formatted(L"ACInfo/%s/", mac)); }
CString GetConfigFolder(const CString& mac) { return GetDownloadPath(Formatted(L"Config/%s/", mac)); }
CString GetSyncFolder(const CString& mac) { return GetDownloadPath(Formatted(L"Sync/%s/", mac)); }
CString GetTftpUrl(const CString& ip, const CString& name) { return Formatted(L"tftp://%s/", ip) + name; }
CString GetACMetaUrl(const CString& ip, const CString& mac) { return GetTftpUrl(ip, GetACMetaFolder(mac)); }
CString GetACInfoUrl(const CString& ip, const CString& mac) { return GetTftpUrl(ip, GetACInfoFolder(mac)); }
CString GetConfigUrl(const CString& ip, const CString& mac) { return GetTftpUrl(ip, GetConfigFolder(mac)); }
CString GetUploadFileUrl(const CString& ip, const CString& mac) { return Formatted(L"tftp://%s/Upload/%s", ip, mac); }
// The name part comes from GetSyncDataFilePath, so the address follows whatever path that function
// gives the file.
CString GetSyncDataUrl(const CString& ip, const CString& mac, const CString& name) {
  return GetTftpUrl(ip, GetSyncDataFilePath(mac, name));
}
CString GetUploadUrl(const CString& ip) { return Formatted(L"tftp://%s/Upload", ip); }
CString GetTimeZoneUrl(const CString& ip) { return GetTftpUrl(ip, GetDownloadPath(L"TimeZone/TimeZone.xml")); }
CString GetAvatarUrl(const CString& ip) { return GetTftpUrl(ip, GetDownloadPath(L"Avatar/")); }

void PrepareProgramFolder() {
  orvo::files::MergeDownloadFolderSpellings();
  orvo::files::ProtectProgramFolder();
}

CString GetModelNameByFirmware(const CString& firmware) {
  const int dot = firmware.Find(L'.');
  // Find gives -1 without a dot and 0 for a leading one; neither leaves a prefix to look up.
  // "12.3.4" is looked up as "12".
  if (dot <= 0) return CString();
  const CString prefix = firmware.Left(dot);
  wchar_t model[128] = {0};
  GetPrivateProfileStringW(L"ModelName", prefix.GetString(), L"", model, 128, GetModelNameFile().GetString());
  return CString(model);
}

namespace {

// Guards the table while it is filled, searched and cleared; ModelTable itself takes no lock, so
// its callers must.
std::mutex g_modelMutex;
std::map<std::wstring, std::wstring>& ModelTable() {
  static std::map<std::wstring, std::wstring> table;
  return table;
}

}  // namespace

// The file lists prefix=model, and the table turns this round with the model in upper case as the
// key. A line "12 = Abc" is stored as "ABC" giving "12", and a search for "abc" finds it because
// the argument is raised to upper case too.
CString GetFirmwarePrefixByModel(const CString& model) {
  if (model.IsEmpty()) return CString();
  CString upper = model;
  upper.MakeUpper();
  // Held during the file read as well, so two first callers do not fill the table at the same
  // time.
  std::lock_guard<std::mutex> guard(g_modelMutex);
  auto& table = ModelTable();
  if (table.empty()) {
    std::wstring section(10240, L'\0');
    const DWORD length = GetPrivateProfileSectionW(L"ModelName", section.data(), 10240,
                                                   GetModelNameFile().GetString());
    size_t start = 0;
    while (start < length) {
      const std::wstring line(section.c_str() + start);
      // The section arrives as lines that each end in a zero character, with an empty line closing
      // the list. "12=Abc" has 6 characters, so the next line starts 7 further on.
      start += line.size() + 1;
      if (line.empty()) break;
      const std::vector<std::wstring> pieces = SplitWString(line, L"=");
      // Lines that do not split into exactly two pieces are passed over, so a model name cannot
      // contain "=".
      if (pieces.size() != 2) continue;
      CString key(pieces[0]);
      CString value(pieces[1]);
      key.Trim();
      value.Trim();
      if (key.IsEmpty() || value.IsEmpty()) continue;
      value.MakeUpper();
      // When several prefixes list the same model, the later line replaces the earlier one.
      table[value.str()] = key.str();
    }
  }
  const auto found = table.find(upper.str());
  return found == table.end() ? CString() : CString(found->second);
}

void ResetModelTableForTesting() {
  std::lock_guard<std::mutex> guard(g_modelMutex);
  ModelTable().clear();
}

int WriteUtf8File(const CString& path, const CString& text) {
  // Opening empties an existing file at once, so an empty text leaves an empty file behind
  // although nothing is written.
  FILE* file = std::fopen(path.ToUtf8().c_str(), "w+b");
  if (file == nullptr) return -1;
  const std::string bytes = text.ToUtf8();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return 0;
}

std::string WideToAnsi(const CString& text) { return text.IsEmpty() ? std::string() : text.ToUtf8(); }

// The path is a glob pattern: "*", "?" and "[" in it are not taken literally. Sorting is switched
// off because only the number of matches counts.
bool FindFileExists(const CString& path) {
  glob_t found{};
  const int rc = ::glob(path.ToUtf8().c_str(), GLOB_NOSORT, nullptr, &found);
  const bool any = rc == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

// Reading stops at the first character that is not part of a number: "12ab" gives 12. Text without
// digits gives 0, so the result cannot tell it from a real "0".
int SafeWtoi(const wchar_t* text) { return text == nullptr ? 0 : static_cast<int>(std::wcstol(text, nullptr, 10)); }

int SafeAtoi(const char* text) { return (text == nullptr || text[0] == 0) ? 0 : std::atoi(text); }

int SafeWcslen(const wchar_t* text) { return text == nullptr ? 0 : static_cast<int>(std::wcslen(text)); }

bool IsDesktopPeer(const wchar_t* ip) {
  if (ip == nullptr) return false;
  // Read as it is (asked for every frame): an address in dotted form is at
  // most INET_ADDRSTRLEN - 1 ASCII characters, anything else is none.
  char text[INET_ADDRSTRLEN];
  size_t length = 0;
  for (; ip[length] != L'\0'; ++length) {
    // With a buffer of 16, a sixteenth character is refused and room for the terminator remains.
    // The range test must come before the narrowing cast, which would otherwise turn U+0131 into
    // the digit "1" (0x31).
    if (length + 1 >= sizeof text || ip[length] <= 0 || ip[length] >= 0x80) return false;
    text[length] = static_cast<char>(ip[length]);
  }
  text[length] = '\0';
  in_addr address{};
  // inet_pton takes four decimal parts only, so short forms such as "127.1", which other parsers
  // accept, are refused.
  if (::inet_pton(AF_INET, text, &address) != 1) return false;
  // s_addr is in network byte order, so the constant is converted before comparing. Other
  // addresses of the 127 range do not match.
  return address.s_addr == htonl(INADDR_LOOPBACK);
}

bool IsDeviceKey(const CString& key) { return IsDeviceMac(key); }
