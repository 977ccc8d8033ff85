/*
 * Reads and edits INI files through the Win32 profile functions and a std::wstring interface
 * beside them. Nothing is cached: a lookup reads the file into lines, parses them into sections
 * and searches those, so outside edits show at the next call. A write instead changes the raw
 * lines and replaces the file, which keeps comments, blank lines and order. One lock covers the
 * file access of both paths; it is not recursive, so code that holds it must not call another
 * function that takes it.
 */
#include "platform/win/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/text/Unicode.h"

namespace {

std::mutex g_profileLock;

struct Line {
  std::wstring text;  // the raw line, kept as it was for unchanged lines
};

std::wstring Trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Compares character by character without regard to case; section and key names are both matched
// this way.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// The file's lines, without their ends. `crlf` (when given) tells whether
// its lines end in CR LF: as its first line does; a new file, or one of a
// single line without an end, takes LF.
std::vector<std::wstring> ReadLines(const std::wstring& file, bool* crlf = nullptr) {
  std::vector<std::wstring> lines;
  if (crlf) *crlf = false;
  std::ifstream in(orvo::text::WideToUtf8(file), std::ios::binary);
  // A file that cannot be opened reads as no lines, so lookups fall back to their defaults.
  if (!in) return lines;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  const size_t firstEnd = data.find('\n');
  if (crlf) *crlf = firstEnd != std::string::npos && firstEnd > 0 && data[firstEnd - 1] == '\r';
  // A UTF-8 byte order mark is removed, since it would otherwise stand before the '[' of a first
  // section line and hide it from SectionName.
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF && static_cast<unsigned char>(data[1]) == 0xBB &&
      static_cast<unsigned char>(data[2]) == 0xBF) {
    data.erase(0, 3);
  }
  std::wstring text = orvo::text::Utf8ToWide(data);
  size_t start = 0;
  // A line end at the end of the file adds no empty line: "a\n" gives one line. WriteLines ends
  // each line itself, so repeated writes do not make the file grow.
  while (start < text.size()) {
    size_t nl = text.find(L'\n', start);
    std::wstring line = text.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::wstring::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool WriteLines(const std::wstring& file, const std::vector<std::wstring>& lines, bool crlf) {
  std::string out;
  for (const auto& l : lines) {
    out += orvo::text::WideToUtf8(l);
    out += crlf ? "\r\n" : "\n";
  }
  const std::string path = orvo::text::WideToUtf8(file);
  // The new content goes to a file in the same folder, because rename replaces its target in one
  // step only within one file system. Until then the old file stays whole, and a failed write
  // leaves it as it was.
  const std::string tmp = path + ".tmp";
  // Keep the mode of an existing file (some settings files are private).
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The umask cuts the mode given to open, and a leftover .tmp keeps its own mode, so fchmod sets
  // it once more.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  size_t off = 0;
  while (off < out.size()) {
    const ssize_t n = ::write(fd, out.data() + off, out.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name with
  // incomplete content.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// "[name]" -> name
std::optional<std::wstring> SectionName(const std::wstring& line) {
  const std::wstring t = Trim(line);
  // Text after the first ']' is ignored: "[ Main ] x" gives "Main". A line with '[' but no ']' is
  // no section and is left to KeyValue.
  if (t.size() >= 2 && t.front() == L'[') {
    const size_t close = t.find(L']');
    if (close != std::wstring::npos) return Trim(t.substr(1, close - 1));
  }
  return std::nullopt;
}

// "key=value" -> (key, value); comments and blank lines give nothing.
std::optional<std::pair<std::wstring, std::wstring>> KeyValue(const std::wstring& line) {
  const std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';') return std::nullopt;
  const size_t eq = t.find(L'=');
  // A line without '=' counts as a key with an empty value.
  if (eq == std::wstring::npos) return std::make_pair(t, std::wstring());
  std::wstring value = Trim(t.substr(eq + 1));
  // One matching pair of quotes is removed after trimming, so spaces inside it survive: key=" a "
  // gives " a " with both spaces. The size test keeps a lone quote from matching itself.
  if (value.size() >= 2 && ((value.front() == L'"' && value.back() == L'"') || (value.front() == L'\'' && value.back() == L'\''))) {
    value = value.substr(1, value.size() - 2);
  }
  return std::make_pair(Trim(t.substr(0, eq)), value);
}

struct Parsed {
  std::vector<std::wstring> sections;
  std::vector<std::pair<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>>> content;
};

// Sections whose names differ only in case are merged under the first spelling. Duplicate keys are
// all kept in file order, and Lookup returns the first.
Parsed Parse(const std::vector<std::wstring>& lines) {
  Parsed p;
  int current = -1;
  for (const auto& line : lines) {
    if (auto name = SectionName(line)) {
      current = -1;
      for (size_t i = 0; i < p.content.size(); ++i) {
        if (SameName(p.content[i].first, *name)) current = static_cast<int>(i);
      }
      if (current < 0) {
        p.content.push_back({*name, {}});
        current = static_cast<int>(p.content.size() - 1);
      }
      continue;
    }
    // Lines before the first section header belong to no section and are skipped.
    if (current < 0) continue;
    if (auto kv = KeyValue(line)) p.content[static_cast<size_t>(current)].second.push_back(*kv);
  }
  return p;
}

// The result points into p, so it is valid only while p lives; null means no such section, as
// opposed to an empty one.
const std::vector<std::pair<std::wstring, std::wstring>>* FindSection(const Parsed& p, const std::wstring& section) {
  for (const auto& s : p.content) {
    if (SameName(s.first, section)) return &s.second;
  }
  return nullptr;
}

std::optional<std::wstring> Lookup(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  std::lock_guard<std::mutex> guard(g_profileLock);
  const Parsed p = Parse(ReadLines(file));
  if (const auto* s = FindSection(p, section)) {
    for (const auto& kv : *s) {
      if (SameName(kv.first, key)) return kv.second;
    }
  }
  return std::nullopt;
}

// Copies a list of terminated names, ending in a second zero, into buf.
DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR buf, DWORD size) {
  if (!buf || size == 0) return 0;
  if (size == 1) {
    buf[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const auto& item : items) {
    if (pos + item.size() + 2 > size) {
      // Truncated as Win32 does: the list still ends in two zeros.
      const DWORD room = size - pos - 2;
      std::wmemcpy(buf + pos, item.data(), room);
      pos += room;
      buf[pos] = 0;
      buf[pos + 1] = 0;
      return size - 2;
    }
    std::wmemcpy(buf + pos, item.data(), item.size());
    pos += static_cast<DWORD>(item.size());
    buf[pos++] = 0;
  }
  // The second zero is not counted in the result: "a" and "bc" in a buffer of 10 give a, 0, b, c,
  // 0, 0 and the answer 5.
  buf[pos] = 0;
  return pos;
}

// A null key removes the whole section, and a null value removes the key. The lock is held from
// the read to the rename, so two writers in this process cannot lose each other's changes.
bool Write(const std::wstring& file, LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  std::lock_guard<std::mutex> guard(g_profileLock);
  // The file keeps its own line ends.
  bool crlf = false;
  std::vector<std::wstring> lines = ReadLines(file, &crlf);
  const std::wstring sec(section);
  // Locate the section's lines.
  int begin = -1;  // index of the "[section]" line
  // One past the section's last line; it stays at the end of the file when no other header
  // follows.
  int end = static_cast<int>(lines.size());
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (auto name = SectionName(lines[static_cast<size_t>(i)])) {
      if (begin >= 0) {
        end = i;
        break;
      }
      if (SameName(*name, sec)) begin = i;
    }
  }
  if (!key) {
    // Comments and blank lines up to the next header go with the section.
    if (begin >= 0) lines.erase(lines.begin() + begin, lines.begin() + end);
    return WriteLines(file, lines, crlf);
  }
  const std::wstring k(key);
  if (begin < 0) {
    // Removing a key that is not there succeeds without touching the file.
    if (!value) return true;
    lines.push_back(L"[" + sec + L"]");
    lines.push_back(k + L"=" + value);
    return WriteLines(file, lines, crlf);
  }
  // A new key goes after the last line that is not blank, which keeps the gap before the next
  // section. With "[A]", "x=1", "" and "[B]", begin is 0, end is 3 and lastContent is 1, so the
  // key is inserted at index 2.
  int lastContent = begin;
  for (int i = begin + 1; i < end; ++i) {
    auto kv = KeyValue(lines[static_cast<size_t>(i)]);
    if (!Trim(lines[static_cast<size_t>(i)]).empty()) lastContent = i;
    // The first match is the one Lookup would return. Its line is rebuilt with the caller's
    // spelling of the key, and the value is written without added quotes.
    if (kv && SameName(kv->first, k)) {
      if (value) {
        lines[static_cast<size_t>(i)] = k + L"=" + value;
      } else {
        lines.erase(lines.begin() + i);
      }
      return WriteLines(file, lines, crlf);
    }
  }
  if (!value) return true;
  lines.insert(lines.begin() + lastContent + 1, k + L"=" + value);
  return WriteLines(file, lines, crlf);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buf, DWORD size,
                               LPCWSTR file) {
  if (!buf || size == 0 || !file) return 0;
  // A null section asks for the names of all sections, a null key for the key names of one
  // section.
  if (!section || !key) {
    std::vector<std::wstring> names;
    {
      std::lock_guard<std::mutex> guard(g_profileLock);
      const Parsed p = Parse(ReadLines(file));
      if (!section) {
        for (const auto& s : p.content) names.push_back(s.first);
      } else if (const auto* s = FindSection(p, section)) {
        for (const auto& kv : *s) names.push_back(kv.first);
      }
    }
    return CopyList(names, buf, size);
  }
  std::wstring value;
  if (auto found = Lookup(file, section, key)) {
    value = *found;
  } else {
    value = defaultValue ? Trim(defaultValue) : L"";
  }
  // Room is kept for the final zero, which the result does not count: "hello" with size 4 gives
  // "hel" and 3.
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::wmemcpy(buf, value.data(), n);
  buf[n] = 0;
  return static_cast<DWORD>(n);
}

// Negative numbers wrap in the unsigned result: -1 comes back as 4294967295.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR file) {
  if (!section || !key || !file) return static_cast<UINT>(defaultValue);
  return static_cast<UINT>(orvo::profile::ReadInt(file, section, key, defaultValue));
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (!section || !file) return FALSE;
  return Write(file, section, key, value) ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buf, DWORD size, LPCWSTR file) {
  if (!section || !file) return 0;
  std::vector<std::wstring> items;
  // Items are rebuilt from the parsed pairs, so quotes are already gone and a key without '='
  // gains one.
  for (const auto& kv : orvo::profile::ReadSection(file, section)) items.push_back(kv.first + L"=" + kv.second);
  return CopyList(items, buf, size);
}

namespace orvo::profile {

std::wstring ReadString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                        const std::wstring& defaultValue) {
  auto v = Lookup(file, section, key);
  // A key that is present but empty gives the empty string, not the default.
  return v ? *v : defaultValue;
}

int ReadInt(const std::wstring& file, const std::wstring& section, const std::wstring& key, int defaultValue) {
  auto v = Lookup(file, section, key);
  if (!v) return defaultValue;
  // Win32 reads the leading decimal number; text without digits is 0.
  const std::wstring& s = *v;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == L'-' || s[i] == L'+')) negative = s[i++] == L'-';
  long long n = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    n = n * 10 + (s[i] - L'0');
    // The cap keeps long digit strings from overflowing n, while values up to 4294967295 still
    // pass through the int unchanged in their 32 bits.
    if (n > 0xFFFFFFFFLL) n = 0xFFFFFFFFLL;
  }
  return static_cast<int>(negative ? -n : n);
}

bool WriteString(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                 const std::wstring& value) {
  // c_str() is never null, so this cannot delete: an empty value is stored as "key=".
  return Write(file, section.c_str(), key.c_str(), value.c_str());
}

bool HasKey(const std::wstring& file, const std::wstring& section, const std::wstring& key) {
  return Lookup(file, section, key).has_value();
}

std::vector<std::pair<std::wstring, std::wstring>> ReadSection(const std::wstring& file, const std::wstring& section) {
  std::lock_guard<std::mutex> guard(g_profileLock);
  const Parsed p = Parse(ReadLines(file));
  if (const auto* s = FindSection(p, section)) return *s;
  return {};
}

}  // namespace orvo::profile
