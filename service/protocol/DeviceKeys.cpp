#include "service/protocol/DeviceKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"

namespace {

constexpr std::string_view kDefaultBuiltInKey = "Rv7#kQ2m!Lx9@Tz4$Wp6%Hd3^Nb8&Jc5";
constexpr std::wstring_view kDefaultDeviceKeySuffix = L"K7mQ2xR9tL4vW8zP3nH6";
constexpr std::wstring_view kDefaultAlarmKeyMac = L"0C1D2E3F4A5B";
static_assert(kDefaultBuiltInKey.size() == 32);
static_assert(kDefaultDeviceKeySuffix.size() == 20);
static_assert(kDefaultAlarmKeyMac.size() == 12);

constexpr wchar_t kSection[] = L"AES";
constexpr wchar_t kBuiltInKeyName[] = L"BuiltInKey";
constexpr wchar_t kSuffixName[] = L"DeviceKeySuffix";
constexpr wchar_t kAlarmMacName[] = L"AlarmKeyMac";

// Creates the file, private to its owner, with the default values. An
// existing file is left as it is.
void EnsureDeviceKeysFile(const std::wstring& file) {
  const std::string path = WStringToUtf8(file);
  const std::string folder = path.substr(0, path.find_last_of('/'));
  ::mkdir(folder.c_str(), 0755);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // exists already, or cannot be made (defaults apply)
  ::fchmod(fd, 0600);  // whatever the umask
  ::close(fd);
  // The profile writer keeps the mode of the file it replaces.
  orvo::profile::WriteString(file, kSection, kBuiltInKeyName, Utf8ToWString(std::string(kDefaultBuiltInKey)));
  orvo::profile::WriteString(file, kSection, kSuffixName, std::wstring(kDefaultDeviceKeySuffix));
  orvo::profile::WriteString(file, kSection, kAlarmMacName, std::wstring(kDefaultAlarmKeyMac));
}

std::wstring ReadKey(const wchar_t* name, std::wstring_view defaultValue) {
  const std::wstring file = GetDeviceKeysFile().str();
  EnsureDeviceKeysFile(file);
  std::wstring value = orvo::profile::ReadString(file, kSection, name, std::wstring(defaultValue));
  if (value.empty()) value = defaultValue;
  return value;
}

}  // namespace

CString GetDeviceKeysFile() { return GetExeRelativePath(L"config/DeviceKeys.ini"); }

std::string GetBuiltInAesKey() {
  return WStringToUtf8(ReadKey(kBuiltInKeyName, Utf8ToWString(std::string(kDefaultBuiltInKey))));
}

std::wstring GetDeviceKeySuffix() { return ReadKey(kSuffixName, kDefaultDeviceKeySuffix); }

std::wstring GetAlarmKeyMac() { return ReadKey(kAlarmMacName, kDefaultAlarmKeyMac); }
