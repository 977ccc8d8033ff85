/*
 * Keeps one process-wide table from English text to translation, filled from a language file and
 * read by GetText. A load parses the whole file into a local map first and takes the table's mutex
 * only to swap it in, so readers see either the old language or the new one, not a mixture. A
 * failed load empties the table, which brings back the English texts.
 */
#include "platform/duilib/TranslateManager.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/win/Process.h"

namespace {

struct Table {
  std::mutex m;
  std::wstring language;
  std::unordered_map<std::wstring, std::wstring> texts;
};

Table& TheTable() {
  static Table t;
  return t;
}

// Undoes the escapes of one side of a pair.
std::wstring Unescape(const std::wstring& s) {
  // An unknown escape and a lone backslash at the end stay as written. Each known pair is consumed
  // whole, so two backslashes followed by "n" give a backslash and an "n", not a line break.
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\\' && i + 1 < s.size()) {
      const wchar_t next = s[i + 1];
      if (next == L'n') { out.push_back(L'\n'); ++i; continue; }
      if (next == L'=' || next == L'\\') { out.push_back(next); ++i; continue; }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The index of the first '=' that is not escaped, or npos.
size_t SplitAt(const std::wstring& line) {
  // Splitting has to come before Unescape, which removes the marks that tell the two kinds of '='
  // apart. In "a\=b=c" the result is 4, giving the key "a=b" and the text "c".
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == L'\\') {
      ++i;
      continue;
    }
    if (line[i] == L'=') return i;
  }
  return std::wstring::npos;
}

bool Load(const std::string& path, const std::wstring& language) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Clear locks the table's mutex itself, so it must not be called while that mutex is held.
    CTranslateManager::Clear();
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  std::unordered_map<std::wstring, std::wstring> texts;
  std::istringstream lines(bytes);
  std::string raw;
  while (std::getline(lines, raw)) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    const std::wstring line = CString::FromUtf8(raw).str();
    const size_t eq = SplitAt(line);
    if (eq == std::wstring::npos || eq == 0) continue;
    // A repeated key keeps its last translation, and "Name=" maps to an empty text.
    texts[Unescape(line.substr(0, eq))] = Unescape(line.substr(eq + 1));
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  // The old texts end up in the local map, which is destroyed after the lock is released.
  t.texts.swap(texts);
  t.language = language;
  return true;
}

}  // namespace

bool CTranslateManager::LoadLanguage(LPCTSTR name) {
  const std::wstring language = name ? name : L"";
  if (language.empty() || language.find(L'/') != std::wstring::npos || language.find(L"..") != std::wstring::npos) {
    Clear();
    return false;
  }
  std::filesystem::path folder = std::filesystem::path(orvo::process::ExecutablePath()).parent_path() / "Language";
  return Load((folder / (language + L".txt")).string(), language);
}

bool CTranslateManager::LoadLanguageFile(LPCTSTR path) {
  std::filesystem::path p(path ? path : L"");
  // The language name is the file name without its last extension: "/x/de.txt" gives "de".
  return Load(p.string(), p.stem().wstring());
}

CDuiString CTranslateManager::GetLanguage() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  return CDuiString(t.language);
}

CDuiString CTranslateManager::GetText(LPCTSTR english) {
  const std::wstring key = english ? english : L"";
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.texts.find(key);
  return CDuiString(it == t.texts.end() ? key : it->second);
}

void CTranslateManager::Clear() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.m);
  t.texts.clear();
  t.language.clear();
}
