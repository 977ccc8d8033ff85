#pragma once
// A made-up language whose words are longer than the English ones, as many
// real languages' are: each word of a text gets its first two fifths again
// ("Import" reads "Importimp", "Total:" reads "Totaltot:"), about 40 % more.
// Tests and renders load it to see that no text of a window is cut.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/StringUtil.h"
#include "platform/duilib/UIlib.h"

namespace orvo::testing {

// The text in the long language; placeholders ("%d", "%ls", "%02d", "$1$")
// stay as they are.
inline std::wstring LengthenText(const std::wstring& english) {
  std::wstring out;
  size_t i = 0;
  while (i < english.size()) {
    if (english[i] == L'%' && i + 1 < english.size()) {
      // A format's field: flags, width, precision, size and its letter.
      out.push_back(english[i++]);
      while (i < english.size() && std::wcschr(L"-+#0123456789.*", english[i])) out.push_back(english[i++]);
      while (i < english.size() && std::wcschr(L"lhLqjztI", english[i])) out.push_back(english[i++]);
      if (i < english.size() && std::iswalpha(english[i])) out.push_back(english[i++]);
      continue;
    }
    if (!std::iswalpha(english[i])) {
      out.push_back(english[i++]);
      continue;
    }
    size_t end = i;
    while (end < english.size() && std::iswalpha(english[end])) ++end;
    const std::wstring word = english.substr(i, end - i);
    out += word;
    for (size_t k = 0; k < (word.size() * 2 + 4) / 5; ++k) out.push_back(static_cast<wchar_t>(std::towlower(word[k])));
    i = end;
  }
  return out;
}

// The wide string literals of the C++ files under dir (literals written
// one after another read as one text), escapes resolved: the texts the
// code shows.
inline void CollectSourceTexts(const std::filesystem::path& dir, std::set<std::wstring>* texts) {
  static const std::regex literal(R"re(L"((?:[^"\\\n]|\\.)*)"(\s*L"((?:[^"\\\n]|\\.)*)")*)re");
  static const std::regex piece(R"re(L"((?:[^"\\\n]|\\.)*)")re");
  auto unescape = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out.push_back(s[i]);
        continue;
      }
      const char c = s[++i];
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
    }
    return out;
  };
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string code = ss.str();
    for (std::sregex_iterator it(code.begin(), code.end(), literal), end; it != end; ++it) {
      const std::string whole = it->str();
      std::string text;
      for (std::sregex_iterator p(whole.begin(), whole.end(), piece), pend; p != pend; ++p) text += unescape((*p)[1].str());
      if (std::any_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        texts->insert(Utf8ToWString(text));
    }
  }
}

// The folders of the program's code whose literals are shown texts, under
// the source root.
inline std::vector<std::filesystem::path> ProgramSourceDirs(const std::filesystem::path& root) {
  return {root / "gui", root / "data", root / "attendance"};
}

// The language file (UTF-8, the toolkit's format) that translates every
// text attribute of the layouts in skinDir, and every text literal of the
// C++ files under sourceDirs, into the long language.
inline std::string LongLanguageFile(const std::filesystem::path& skinDir,
                                    const std::vector<std::filesystem::path>& sourceDirs = {}) {
  auto unescapeXml = [](std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
      for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    }
    return s;
  };
  auto escapeSide = [](const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
      if (c == L'\\') out += L"\\\\";
      else if (c == L'=') out += L"\\=";
      else if (c == L'\n') out += L"\\n";
      else out.push_back(c);
    }
    return out;
  };
  std::set<std::wstring> texts;
  // text="..." (and the count forms, textformat="...") of the elements,
  // and text=&quot;...&quot; inside the attribute lists of tree nodes.
  const std::regex attribute(R"re((?:^|[\s'"])(?:text|textformat)=(?:"([^"]*)"|&quot;(.*?)&quot;))re");
  for (const auto& entry : std::filesystem::directory_iterator(skinDir)) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string xml = ss.str();
    for (std::sregex_iterator it(xml.begin(), xml.end(), attribute), end; it != end; ++it) {
      const std::string raw = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      const std::wstring text = Utf8ToWString(unescapeXml(raw));
      if (!text.empty()) texts.insert(text);
    }
  }
  for (const auto& dir : sourceDirs) CollectSourceTexts(dir, &texts);
  std::wstring file = L"# Every text of the layouts, about 40 % longer\n";
  for (const std::wstring& text : texts) file += escapeSide(text) + L"=" + escapeSide(LengthenText(text)) + L"\n";
  return WStringToUtf8(file);
}

// How many lines a multi-line text takes in a width, words wrapped as the
// painter wraps them (at spaces and line breaks).
inline int WrappedLines(CPaintManagerUI* pm, const CDuiString& text, int font, int width) {
  int lines = 0;
  std::wstringstream paragraphs(text.str());
  std::wstring paragraph;
  while (std::getline(paragraphs, paragraph, L'\n')) {
    ++lines;
    std::wstring line;
    std::wstringstream words(paragraph);
    std::wstring word;
    while (words >> word) {
      const std::wstring longer = line.empty() ? word : line + L" " + word;
      if (!line.empty() && pm->GetTextExtent(longer.c_str(), font).cx > width) {
        ++lines;
        line = word;
      } else {
        line = longer;
      }
    }
  }
  return lines;
}

// The visible labels, buttons and options under root whose translated text
// does not show whole: a one-line text wider than its control (texts that
// end in an ellipsis by design left out), a multi-line text that wraps to
// more lines than the control is high, or a control that reaches past the
// side of a container that holds it.
inline std::vector<CControlUI*> CutTextControls(CControlUI* root) {
  std::vector<CControlUI*> cut;
  if (!root) return cut;
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        // Combo items live in the drop-down.
        if (c->GetParent() && c->GetParent()->GetInterface(L"Combo")) return nullptr;
        auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
        if (!label || !c->IsVisible() || !c->IsAutoTransText()) return nullptr;
        if (c->GetInterface(L"Edit") || c->GetInterface(L"ListItem") || !c->GetManager()) return nullptr;
        const CDuiString text = c->GetDisplayText();
        if (text.IsEmpty()) return nullptr;
        const RECT rc = c->GetPos();
        const RECT pad = label->GetTextPadding();
        const int room = (rc.right - rc.left) - pad.left - pad.right;
        CPaintManagerUI* pm = c->GetManager();
        bool whole = true;
        if (label->IsMultiLine()) {
          const int lineHeight = pm->GetTextExtent(L"Xg", label->GetFont()).cy;
          whole = WrappedLines(pm, text, label->GetFont(), room) * lineHeight <= (rc.bottom - rc.top) - pad.top - pad.bottom;
        } else if (!label->IsEndEllipsis()) {
          whole = pm->GetTextExtent(text, label->GetFont()).cx <= room;
        }
        for (CControlUI* holder = c->GetParent(); whole && holder; holder = holder->GetParent()) {
          const RECT outer = holder->GetPos();
          whole = rc.left >= outer.left && rc.right <= outer.right;
        }
        if (!whole) static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
        return nullptr;
      },
      &cut, UIFIND_VISIBLE | UIFIND_ME_FIRST);
  return cut;
}

// "name: text" of a control (the text alone for a control without a name).
inline std::wstring DescribeText(CControlUI* c) {
  const CDuiString name = c->GetName();
  return name.IsEmpty() ? c->GetDisplayText().str() : name.str() + L": " + c->GetDisplayText().str();
}

}  // namespace orvo::testing
