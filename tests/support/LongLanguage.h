#pragma once
// A made-up language whose words are longer than the English ones, as many
// real languages' are: each word of a text gets its first two fifths again
// ("Import" reads "Importimp", "Total:" reads "Totaltot:"), about 40 % more.
// Tests and renders load it to see that no text of a window is cut.
#include <cstring>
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

// The text in the long language; placeholders ("%d", "%s") stay as they
// are.
inline std::wstring LengthenText(const std::wstring& english) {
  std::wstring out;
  size_t i = 0;
  while (i < english.size()) {
    if (!std::iswalpha(english[i]) || (i > 0 && english[i - 1] == L'%')) {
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

// The language file (UTF-8, the toolkit's format) that translates every
// text attribute of the layouts in skinDir into the long language.
inline std::string LongLanguageFile(const std::filesystem::path& skinDir) {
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
  // text="..." of the elements, and text=&quot;...&quot; inside the
  // attribute lists of tree nodes.
  const std::regex attribute(R"re((?:^|[\s'"])text=(?:"([^"]*)"|&quot;(.*?)&quot;))re");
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
  std::wstring file = L"# Every text of the layouts, about 40 % longer\n";
  for (const std::wstring& text : texts) file += escapeSide(text) + L"=" + escapeSide(LengthenText(text)) + L"\n";
  return WStringToUtf8(file);
}

// The visible labels, buttons and options under root whose translated
// one-line text needs more room than the control gives it (texts that end
// in an ellipsis by design left out).
inline std::vector<CControlUI*> CutTextControls(CControlUI* root) {
  std::vector<CControlUI*> cut;
  if (!root) return cut;
  root->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        // Combo items live in the drop-down.
        if (c->GetParent() && c->GetParent()->GetInterface(L"Combo")) return nullptr;
        auto* label = static_cast<CLabelUI*>(c->GetInterface(L"Label"));
        if (!label || !c->IsVisible() || !c->IsAutoTransText() || label->IsMultiLine() || label->IsEndEllipsis()) return nullptr;
        if (c->GetInterface(L"Edit") || c->GetInterface(L"ListItem") || !c->GetManager()) return nullptr;
        const CDuiString text = c->GetDisplayText();
        if (text.IsEmpty()) return nullptr;
        const RECT rc = c->GetPos();
        const RECT pad = label->GetTextPadding();
        const int room = (rc.right - rc.left) - pad.left - pad.right;
        if (c->GetManager()->GetTextExtent(text, label->GetFont()).cx > room)
          static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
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
