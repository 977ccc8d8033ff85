/*
 * Builds the program's paths from the running executable's folder and does the file, process and
 * adapter work around them. Paths are wide CString values that turn into UTF-8 where a system call
 * needs them. The folder walks share ReadEntries and IsRealDirectory, which together keep deletion
 * from passing through links. Device data files carry the MD5 of their content in their name:
 * GetMiddlePart cuts it out, and the matching functions compare it with a freshly computed one.
 * GetOEMFlag keeps its setting for the life of the process, and GetVersionString builds on it.
 */
#include "core/util/FileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/util/BeneathFolder.h"
#include "core/util/Md5.h"
#include "core/util/RegularFile.h"
#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "platform/win/Network.h"
#include "platform/win/Process.h"
#include "platform/win/Profile.h"

namespace {

std::string U8(const CString& s) { return s.ToUtf8(); }

// Entry names of a folder, without "." and "..".
std::vector<std::string> ReadEntries(const std::string& folder) {
  // Names are gathered in full before the folder is closed, so callers can delete entries while
  // looping. A folder that cannot be opened looks the same as an empty one.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// A link to a folder answers false, which makes the callers unlink the link instead of descending
// through it.
bool IsRealDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes everything below folder; failures are skipped. lstat keeps the
// walk from following symbolic links out of the tree.
void RemoveContents(const std::string& folder) {
  for (const auto& name : ReadEntries(folder)) {
    const std::string path = folder + "/" + name;
    if (IsRealDirectory(path)) {
      ::chmod(path.c_str(), 0700);  // a read-only folder's entries can still go
      // Contents go first because rmdir takes only an empty folder. If something inside could not
      // be removed, the rmdir fails too and the walk goes on with the next name.
      RemoveContents(path);
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
  }
}

}  // namespace

// Cuts the executable's path at its last slash, so the result has no trailing slash and callers
// add their own. For a program at "/prog" the result is empty, and GetDBFolder still gives a
// correct "/DB".
CString GetExeFolder() {
  const std::wstring exe = orvo::process::ExecutablePath();
  const size_t slash = exe.rfind(L'/');
  return CString(slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash));
}

CString GetExeRelativePath(const CString& relativePath) { return GetExeFolder() + L"/" + relativePath; }
CString GetDBFolder() { return GetExeFolder() + L"/DB"; }
CString GetTempFolder() { return GetExeFolder() + L"/Temp/"; }
CString GetDownloadPath(const CString& below) { return CString(kDownloadFolderName) + L"/" + below; }
CString GetDownloadFolder() { return GetExeFolder() + L"/" + kDownloadFolderName; }
CString GetAvatarFolder() { return GetExeRelativePath(GetDownloadPath(L"Avatar")); }
CString GetToolsFolder() { return GetExeFolder() + L"/" + L"Tools"; }

CString GetUploadFolder(const CString& name) {
  if (name.IsEmpty()) return GetExeFolder() + L"/" + L"Upload";
  CString sub;
  sub.Format(L"Upload/%s", name.GetString());
  return GetExeFolder() + L"/" + sub;
}

CBeneathFolder OpenUploadFolder() { return CBeneathFolder(U8(GetUploadFolder())); }

bool GetNameBelowUpload(const CString& path, std::string* below) {
  // The slash belongs to the prefix so that a neighbour such as "Uploads/x" does not match. The
  // folder itself, with or without its final slash, is refused because no name would follow. On
  // false, below is left untouched.
  const CString prefix = GetUploadFolder() + L"/";
  if (path.GetLength() <= prefix.GetLength() || path.Left(prefix.GetLength()) != prefix) return false;
  *below = U8(path.Mid(prefix.GetLength()));
  return true;
}

CString GetLanguageFolder(const CString& name) {
  if (name.IsEmpty()) return GetExeFolder() + L"/" + L"Language";
  CString sub;
  sub.Format(L"Language/%s", name.GetString());
  return GetExeFolder() + L"/" + sub;
}

CDuiString GetSkinFolder() { return CDuiString(GetExeFolder() + L"/" + L"skin" + L"/"); }
CString GetFaceModelFolder() { return GetExeFolder() + L"/models/face"; }

bool IsBareFileName(const CString& name) {
  const std::wstring& n = name.str();
  // Two dots are refused wherever they stand, so "a..b" fails too, while a name with a single
  // leading dot passes.
  if (n.empty() || n == L"." || n.find(L"..") != std::wstring::npos) return false;
  for (wchar_t c : n) {
    if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsDeviceMac(const CString& text) {
  const std::wstring& t = text.str();
  // Separators are not accepted: an address written with colons has 17 characters and fails here.
  if (t.size() != 12) return false;
  for (wchar_t c : t) {
    const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!hex) return false;
  }
  return true;
}

// Follows links, so a link to a file counts and a dangling one does not. Whatever is not a folder
// passes, not just regular files.
bool IsFileExist(const CString& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathExists(const CString& path) {
  struct stat st {};
  return ::stat(U8(path).c_str(), &st) == 0;
}

void DeleteFolder(const CString& folder) {
  if (folder.IsEmpty()) return;
  const std::string path = U8(folder);
  // A folder path that is itself a link is left alone: neither the link nor what it points to is
  // touched.
  if (!IsRealDirectory(path)) return;
  RemoveContents(path);
  ::rmdir(path.c_str());
}

void EmptyFolder(const CString& folder) {
  if (folder.IsEmpty()) return;
  const std::string path = U8(folder);
  if (IsRealDirectory(path)) RemoveContents(path);
}

void DeleteFilesInFolder(const CString& folder) {
  const std::string path = U8(folder);
  for (const auto& name : ReadEntries(path)) {
    const std::string entry = path + "/" + name;
    // A link to a folder is not a real directory, so it is unlinked along with the files.
    if (!IsRealDirectory(entry)) ::unlink(entry.c_str());
  }
}

void ListFolderFiles(const CString& folder, std::vector<CString>& names, const CString& pattern) {
  std::string glob = U8(pattern);
  // To fnmatch "*.*" demands a dot in the name, so it is widened to "*" here.
  if (glob == "*.*") glob = "*";  // every name, with or without an extension
  for (const auto& name : ReadEntries(U8(folder))) {
    // FNM_PERIOD keeps wildcards from matching a leading dot, so "*" passes over a name like ".x".
    // Sub-folders are not filtered out, and names come in the order the folder lists them.
    if (::fnmatch(glob.c_str(), name.c_str(), FNM_PERIOD) == 0) names.push_back(CString::FromUtf8(name));
  }
}

std::vector<FileMD5Info> ListFilesWithMD5(const CString& folder) {
  std::vector<FileMD5Info> out;
  const std::string path = U8(folder);
  for (const auto& name : ReadEntries(path)) {
    if (IsRealDirectory(path + "/" + name)) continue;
    FileMD5Info info{};
    // Taken from the output's size, so indexes run from 0 without gaps even where sub-folders were
    // skipped.
    info.index = static_cast<int>(out.size());
    const CString wideName = CString::FromUtf8(name);
    const CString md5 = GetFileMD5String(folder + L"/" + wideName);
    SafeWcscpy(info.md5, 256, md5.GetString());
    SafeWcscpy(info.name, 256, wideName.GetString());
    out.push_back(info);
  }
  return out;
}

CString GetMiddlePart(const CString& name) {
  if (name.IsEmpty()) return CString();
  const int first = name.Find(L'_');
  const int last = name.ReverseFind(L'_');
  // Find gives -1 without an underscore and 0 for a leading one; both are refused, as is a single
  // underscore. For "PersonelData_ab_12.dat" first is 12 and last is 15, so two characters from
  // position 13 are taken: "ab". Further underscores in between stay in the result.
  if (first <= 0 || first == last) return CString();
  return name.Mid(first + 1, last - first - 1);
}

bool CopyFileContent(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // One write may take fewer bytes than asked. If 40000 of 65536 are taken, the next pass offers
    // the remaining 25536 from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as failure too; otherwise this loop could spin without progress.
      if (w <= 0) return false;
      done += w;
    }
  }
}

CString CopyFileAsNew(const CString& source, const CString& folder, const CString& stem, const CString& ext) {
  const int from = ::open(U8(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return CString();
  struct stat st {};
  // Checks the descriptor already open, so the file examined is the very one that gets copied,
  // even if the path changes meanwhile.
  if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(from);
    return CString();
  }
  CString result;
  // Attempt 0 is the plain name; attempts 1 to 1000 add "-1" to "-1000".
  for (int attempt = 0; attempt <= 1000; ++attempt) {
    CString name = stem;
    if (attempt > 0) name.AppendFormat(L"-%d", attempt);
    name += ext;
    const std::string target = U8(folder + L"/" + name);
    // O_EXCL makes testing for the name and creating it one step, so two copies running at once
    // cannot both get the same name.
    const int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (to < 0) {
      // Only a taken name is worth another try. Other errors, such as a missing folder, end the
      // loop with an empty result.
      if (errno == EEXIST) continue;
      break;
    }
    const bool copied = CopyFileContent(from, to);
    // close stands first so that it runs even after a failed copy. Its own error also counts as
    // failure, since a write error may be reported only then.
    if (::close(to) == 0 && copied) {
      result = name;
    } else {
      ::unlink(target.c_str());
    }
    // Ends the loop after a failed copy as well: the source has been read part way, so another
    // attempt would copy only the rest.
    break;
  }
  ::close(from);
  return result;
}

bool IsDeviceDataFileName(const CString& name, int kind) {
  const wchar_t* marker = kind == 1 ? L"PersonelData_" : kind == 2 ? L"FingerPrint_" : nullptr;
  // An unknown kind has no marker and is refused before Find would use it. The marker may stand
  // anywhere in the name, not just at its start.
  return marker != nullptr && IsBareFileName(name) && name.Find(marker) >= 0 && !GetMiddlePart(name).IsEmpty();
}

bool DeviceDataFileMatches(const CString& path, const CString& name) {
  const CString expected = GetMiddlePart(name);
  // The test for an empty digest comes first, so a name without one cannot match, whatever the
  // hash function answers.
  return !expected.IsEmpty() && IsFileExist(path) && GetFileMD5String(path).CompareNoCase(expected) == 0;
}

CString FindDeviceDataFile(const CString& folder, int kind) {
  return FindDeviceDataFile(CBeneathFolder(U8(folder)), kind);
}

// Keeps the best file so far in newest and newestTime, and hashes a candidate only if it is newer
// than that. The pair changes only after the content check succeeds, so a newer file with damaged
// content does not hide an older good one.
CString FindDeviceDataFile(const CBeneathFolder& folder, int kind) {
  CString newest;
  struct timespec newestTime {};
  std::vector<std::string> entries;
  folder.List(&entries);
  for (const auto& entry : entries) {
    const CString name = CString::FromUtf8(entry);
    struct stat st {};
    if (!IsDeviceDataFileName(name, kind) || folder.Stat(entry, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // An empty newest means nothing has been accepted yet. On equal times the file listed first
    // stays.
    const bool newer = newest.IsEmpty() || st.st_mtim.tv_sec > newestTime.tv_sec ||
                       (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec);
    if (!newer) continue;
    // Its content must match its name: read from the file opened, never
    // through a link.
    const CRegularFile file = CRegularFile::Open(folder, entry);
    CString md5;
    if (file.IsOpen() && GetFileMD5String(file.Descriptor(), &md5) && md5.CompareNoCase(GetMiddlePart(name)) == 0) {
      newest = name;
      newestTime = st.st_mtim;
    }
  }
  return newest;
}

CString GetSyncDataFilePath(const CString& mac, const CString& name) {
  CString path;
  path.Format(L"Sync/%s/%s", mac.GetString(), name.GetString());
  return GetDownloadPath(path);
}

CString ReadTextFile(const CString& path) {
  std::ifstream in(U8(path), std::ios::binary);
  if (!in) return CString();
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  // Text mode: CR LF pairs become LF. A byte-order mark stays as U+FEFF.
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a", CR, LF, "b", CR, "c" becomes "a", LF, "b",
    // CR, "c".
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text.push_back(data[i]);
  }
  return CString(Utf8ToWString(text));
}

// Local time with zero-padded fields from year down to second. Two calls within one second give
// the same text, so it is not unique by itself.
CString GetTimeStampString() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  CString s;
  s.Format(L"%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
  return s;
}

int RunCommandAndWait(const std::vector<std::string>& argv, unsigned timeoutMs) {
  const auto r = orvo::process::RunAndWait(argv, std::chrono::milliseconds(timeoutMs), {}, true);
  if (!r.started || r.timedOut) return -1;
  return r.exitCode;
}

CString GetServicesProgramPath() { return GetExeFolder() + L"/ORVOServices"; }

int StopServicesProgram(unsigned graceMs) {
  return orvo::process::StopProgramsByPath(GetServicesProgramPath().str(), std::chrono::milliseconds(graceMs));
}

bool StartServicesProgram(const std::vector<std::string>& arguments) {
  // The program's own path must come first, as argument zero; the caller's arguments follow it.
  std::vector<std::string> argv{GetServicesProgramPath().ToUtf8()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return orvo::process::StartDetached(argv, GetExeFolder().ToUtf8());
}

bool GetServicesProgramArguments(std::vector<std::string>* arguments) {
  return orvo::process::GetRunningProgramArguments(GetServicesProgramPath().str(), arguments);
}

std::vector<NetworkAdapterInfo> GetNetworkAdapters() {
  std::vector<NetworkAdapterInfo> out;
  for (const auto& a : orvo::net::ListAdapters()) {
    NetworkAdapterInfo info{};
    SafeWcscpy(info.description, 64, a.name.c_str());
    for (const auto& addr : a.addresses) info.addresses.emplace_back(addr);
    out.push_back(std::move(info));
  }
  return out;
}

// Reads the setting on first use and answers from the cache afterwards, so a changed file takes
// effect only after a restart. Threads arriving together may each read it, which costs just a
// repeated read.
int GetOEMFlag() {
  static std::atomic<int> flag{-1};
  int v = flag.load();
  if (v < 0) {
    v = orvo::profile::ReadInt(GetExeFolder().str() + L"/config/SystemSetting.ini", L"OEM", L"OEM", 0);
    // -1 marks a value not yet read, so a negative setting is stored as 0; kept as it is, it would
    // cause a read on each call.
    if (v < 0) v = 0;
    flag.store(v);
  }
  return v;
}

CString GetVersionString() {
  int a = 0, b = 0, c = 0, d = 0;
  std::swscanf(L"2.2.0.13", L"%d.%d.%d.%d", &a, &b, &c, &d);
  c = GetOEMFlag();
  CString s;
  s.Format(L"%d.%d.%d.%d", a, b, c, d);
  return s;
}
