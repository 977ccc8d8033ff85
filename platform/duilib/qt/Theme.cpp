/*
 * Parses the skin's theme XML into font, default, colour and style tables and answers look queries
 * from them. Loading is lazy: ApplyTo and the look queries pass through EnsureLoaded, which parses
 * when loaded_ is false, and SetFile clears that flag. One mutex guards the path, the flag and the
 * tables; it must be recursive because methods that hold it call others that lock it again, as
 * LoadLocked does with GetFile.
 */
#include "platform/duilib/qt/Theme.h"

#include <tinyxml.h>

#include "platform/log/Log.h"
#include "platform/mfc/CString.h"

namespace orvo::ui::qt {

namespace {
// A null pointer, which TinyXML returns for an absent attribute, becomes an empty string, so
// callers need no null check.
std::wstring Wide(const char* utf8) { return CString::FromUtf8(utf8 ? utf8 : "").GetString(); }
}  // namespace

// Scans left to right and stops at the first malformed pair, keeping the pairs read before it. For
// a="1" the equals sign is at 1 and the closing quote at 4, so the value is the one character at 3
// and the scan resumes at 5. A repeated name keeps its last value.
std::map<std::wstring, std::wstring> ParseAttributeList(const std::wstring& list) {
  std::map<std::wstring, std::wstring> out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && iswspace(list[i])) ++i;
    const size_t eq = list.find(L'=', i);
    // The second test keeps the read of list[eq + 1] below within the string.
    if (eq == std::wstring::npos || eq + 1 >= list.size()) break;
    std::wstring name = list.substr(i, eq - i);
    while (!name.empty() && iswspace(name.back())) name.pop_back();
    const wchar_t quote = list[eq + 1];
    if (quote != L'"' && quote != L'\'') break;
    // Looking for the same quote that opened the value lets the other kind stand inside it, as in
    // a="it's".
    const size_t end = list.find(quote, eq + 2);
    if (end == std::wstring::npos) break;
    out[name] = list.substr(eq + 2, end - eq - 2);
    i = end + 1;
  }
  return out;
}

Theme& Theme::Get() {
  static Theme theme;
  return theme;
}

void Theme::SetFile(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> g(m_);
  file_ = path;
  // The old tables stay in place until the next query or Reload replaces them.
  loaded_ = false;
}

std::wstring Theme::GetFile() const {
  std::lock_guard<std::recursive_mutex> g(m_);
  if (!file_.empty()) return file_;
  return (CPaintManagerUI::GetInstancePath() + L"skin/theme.xml").GetString();
}

bool Theme::Reload() {
  std::lock_guard<std::recursive_mutex> g(m_);
  return LoadLocked();
}

void Theme::EnsureLoaded() const {
  std::lock_guard<std::recursive_mutex> g(m_);
  if (!loaded_) LoadLocked();
}

// The caller must hold m_. It is const, with mutable tables, so that const queries can trigger the
// load.
bool Theme::LoadLocked() const {
  // Set before reading, so a file that fails to load is not tried again on each query; the tables
  // then stay empty until SetFile or Reload.
  loaded_ = true;
  fonts_.clear();
  defaults_.clear();
  colors_.clear();
  styles_.clear();
  const std::string path = CString(GetFile().c_str()).ToUtf8();
  TiXmlDocument doc;
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8) || !doc.RootElement()) {
    GetProcessLog()->Warn(L"%s:cannot read the theme %S", LOG_FUNC, path.c_str());
    return false;
  }
  for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string tag = e->Value();
    auto attr = [e](const char* n) { return Wide(e->Attribute(n)); };
    if (tag == "Font") {
      FontDef f;
      f.id = orvo::ui::ParseInt(attr("id").c_str());
      f.name = attr("name");
      f.size = orvo::ui::ParseInt(attr("size").c_str());
      f.bold = orvo::ui::ParseBool(attr("bold").c_str());
      f.underline = orvo::ui::ParseBool(attr("underline").c_str());
      f.italic = orvo::ui::ParseBool(attr("italic").c_str());
      f.isDefault = orvo::ui::ParseBool(attr("default").c_str());
      fonts_.push_back(f);
    } else if (tag == "Default") {
      // Defaults are kept as a list in document order, repeats included, whereas a repeated colour
      // or style name below replaces the earlier entry.
      defaults_.emplace_back(attr("name"), attr("value"));
    } else if (tag == "Color") {
      colors_[attr("name")] = attr("value");
    } else if (tag == "Style") {
      styles_[attr("name")] = ParseAttributeList(attr("value"));
    }
  }
  return true;
}

void Theme::ApplyTo(CPaintManagerUI* manager) {
  if (!manager) return;
  EnsureLoaded();
  // Copy under the theme's lock and hand over without it: the manager takes
  // the toolkit's lock, under which painting reads the theme.
  std::vector<FontDef> fonts;
  decltype(defaults_) defaults;
  {
    std::lock_guard<std::recursive_mutex> g(m_);
    fonts = fonts_;
    defaults = defaults_;
  }
  for (const FontDef& f : fonts) {
    manager->AddFont(f.id, f.name.c_str(), f.size, f.bold, f.underline, f.italic, f.isDefault);
  }
  for (const auto& [name, list] : defaults) manager->AddDefaultAttributeList(name.c_str(), list.c_str());
}

std::wstring Theme::GetColor(const std::wstring& name) const {
  EnsureLoaded();
  std::lock_guard<std::recursive_mutex> g(m_);
  auto it = colors_.find(name);
  return it == colors_.end() ? std::wstring() : it->second;
}

// The search ends at the first style that has the key, even if its value is empty or names an
// unknown colour; both give an empty result and later styles are not asked.
std::wstring Theme::Lookup(const std::vector<std::wstring>& chain, const std::wstring& key) const {
  EnsureLoaded();
  std::lock_guard<std::recursive_mutex> g(m_);
  for (const std::wstring& style : chain) {
    auto s = styles_.find(style);
    if (s == styles_.end()) continue;
    auto v = s->second.find(key);
    if (v == s->second.end()) continue;
    if (!v->second.empty() && v->second[0] == L'@') return GetColor(v->second.substr(1));
    return v->second;
  }
  return {};
}

std::wstring Theme::GetDefaultFamily() const {
  EnsureLoaded();
  std::lock_guard<std::recursive_mutex> g(m_);
  for (const FontDef& f : fonts_) {
    if (f.isDefault) return f.name;
  }
  // Without a font marked default the first font listed serves, and the fixed family covers a
  // theme with no fonts or one that could not be read.
  return fonts_.empty() ? std::wstring(L"Noto Sans") : fonts_.front().name;
}

}  // namespace orvo::ui::qt
