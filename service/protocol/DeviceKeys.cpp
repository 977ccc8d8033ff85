#include "service/protocol/DeviceKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/util/FileUtil.h"
#include "core/util/StringUtil.h"
#include "platform/win/Profile.h"

struct CDeviceKeyScope::Values {
  std::wstring builtIn;
  std::wstring suffix;
  std::wstring alarmMac;
};

namespace {

// The values of the innermost scope of the thread, if any.
thread_local const std::shared_ptr<const CDeviceKeyScope::Values>* t_scopeValues = nullptr;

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

using KeyValues = CDeviceKeyScope::Values;

// What identifies one version of the file: a rewrite (the profile writer
// replaces the file) changes the inode, an edit in place the time or size.
struct FileStamp {
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

bool StampOf(const std::wstring& file, FileStamp* stamp) {
  struct stat st {};
  if (::stat(WStringToUtf8(file).c_str(), &st) != 0) return false;
  stamp->inode = st.st_ino;
  stamp->size = st.st_size;
  stamp->modified = st.st_mtim;
  return true;
}

std::wstring ReadOne(const std::wstring& file, const wchar_t* name, std::wstring_view defaultValue) {
  std::wstring value = orvo::profile::ReadString(file, kSection, name, std::wstring(defaultValue));
  if (value.empty()) value = defaultValue;
  return value;
}

// The three values, read again only when the file changed: every message
// to or from a device needs a key, and parsing the file each time costs
// more than the cipher. The file is looked at outside the lock, so that the
// threads answering devices do not queue behind each other's look.
std::shared_ptr<const KeyValues> ReadKeys() {
  if (t_scopeValues != nullptr) return *t_scopeValues;
  static std::mutex lock;
  static std::wstring cachedFile;
  static FileStamp cachedStamp;
  static std::shared_ptr<const KeyValues> cached;

  const std::wstring file = GetDeviceKeysFile().str();
  FileStamp stamp;
  if (StampOf(file, &stamp)) {
    std::lock_guard<std::mutex> guard(lock);
    if (cached && file == cachedFile && stamp == cachedStamp) return cached;
  }

  EnsureDeviceKeysFile(file);
  auto values = std::make_shared<const KeyValues>(
      KeyValues{ReadOne(file, kBuiltInKeyName, Utf8ToWString(std::string(kDefaultBuiltInKey))),
                ReadOne(file, kSuffixName, kDefaultDeviceKeySuffix), ReadOne(file, kAlarmMacName, kDefaultAlarmKeyMac)});
  std::lock_guard<std::mutex> guard(lock);
  if (StampOf(file, &stamp)) {
    cachedFile = file;
    cachedStamp = stamp;
    cached = values;
  } else {
    cached.reset();
  }
  return values;
}

}  // namespace

CDeviceKeyScope::CDeviceKeyScope() : values_(ReadKeys()), previous_(t_scopeValues) { t_scopeValues = &values_; }

CDeviceKeyScope::~CDeviceKeyScope() { t_scopeValues = previous_; }

CString GetDeviceKeysFile() { return GetExeRelativePath(L"config/DeviceKeys.ini"); }

std::string GetBuiltInAesKey() { return WStringToUtf8(ReadKeys()->builtIn); }

std::wstring GetDeviceKeySuffix() { return ReadKeys()->suffix; }

std::wstring GetAlarmKeyMac() { return ReadKeys()->alarmMac; }
