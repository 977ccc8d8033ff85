/*
 * Checks a web address or a picture name and only then hands it to xdg-open as one argument. Both
 * openers end in Launch, which calls the replacement launcher if one is set and otherwise starts a
 * detached process. A picture name is first checked as text, then its path is checked again with
 * links resolved. The replacement launcher is the only shared state, guarded by its mutex.
 */
#include "platform/win/Shell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <mutex>

#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace orvo::shell {
namespace {

std::mutex g_launcherLock;
Launcher g_launcher;

bool Launch(const std::string& target) {
  const std::vector<std::string> argv{"xdg-open", target};
  Launcher launcher;
  {
    // Copied under the lock but called after it is released, so a launcher can call
    // SetLauncherForTesting without a deadlock.
    std::lock_guard<std::mutex> guard(g_launcherLock);
    launcher = g_launcher;
  }
  if (launcher) return launcher(argv);
  return process::StartDetached(argv);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  const std::wstring p(prefix);
  // A text that is only the prefix fails too. The prefix must be given in lower case, since only
  // the text is lowered.
  if (text.size() <= p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (static_cast<wchar_t>(std::towlower(text[i])) != p[i]) return false;
  }
  return true;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX + 1];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool HasPictureExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp";
}

}  // namespace

bool OpenUrl(const std::wstring& url) {
  if (!StartsWith(url, L"http://") && !StartsWith(url, L"https://")) return false;
  for (wchar_t c : url) {
    if (c < 0x20 || c == 0x7F || c == L' ') return false;
  }
  return Launch(text::WideToUtf8(url));
}

std::wstring ResolvePictureInFolder(const std::wstring& folder, const std::wstring& name) {
  std::wstring rel = name;
  std::replace(rel.begin(), rel.end(), L'\\', L'/');
  if (rel.empty() || rel[0] == L'/' || folder.empty()) return {};
  for (wchar_t c : rel) {
    if (c < 0x20 || c == 0x7F) return {};
  }
  // No part may be "..".
  size_t start = 0;
  // Whole parts are compared: "a/../b" is refused at its second part, while "a..b" passes.
  while (start <= rel.size()) {
    size_t end = rel.find(L'/', start);
    if (end == std::wstring::npos) end = rel.size();
    if (rel.compare(start, end - start, L"..") == 0) return {};
    start = end + 1;
  }
  const std::string base = Canonical(text::WideToUtf8(folder));
  if (base.empty()) return {};
  const std::string file = Canonical(base + "/" + text::WideToUtf8(rel));
  // The added slash keeps "/pics2/a.png" from passing as inside "/pics".
  if (file.empty() || file.compare(0, base.size() + 1, base + "/") != 0) return {};
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (!HasPictureExtension(file)) return {};
  return text::Utf8ToWide(file);
}

bool OpenPictureInFolder(const std::wstring& folder, const std::wstring& name) {
  const std::wstring path = ResolvePictureInFolder(folder, name);
  return !path.empty() && Launch(text::WideToUtf8(path));
}

void SetLauncherForTesting(Launcher launcher) {
  std::lock_guard<std::mutex> guard(g_launcherLock);
  g_launcher = std::move(launcher);
}

}  // namespace orvo::shell
