// LoadBook: .xlsx files (a zip of XML parts) read into the workbook model
// with libzip. Each part is read as a stream of elements and texts; only
// what the model keeps stays in memory, within the budget of BookLimits.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "platform/zip/ZipArchive.h"

namespace orvo::excel {

namespace {

using orvo::text::Utf8ToWide;

// ASCII letters and digits (not the locale's: every byte from 0x80 is taken
// as part of a name anyway).
bool IsNameStart(unsigned char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool CheckPartMarkup(const std::string& xml, int maxDepth) {
  const size_t n = xml.size();
  auto at = [&](size_t i, const char* text) { return xml.compare(i, std::strlen(text), text) == 0; };
  auto skipSpace = [&](size_t i) {
    while (i < n && IsSpace(static_cast<unsigned char>(xml[i]))) ++i;
    return i;
  };
  auto skipName = [&](size_t i) {
    if (i >= n || !IsNameStart(static_cast<unsigned char>(xml[i]))) return std::string::npos;
    while (i < n && IsNameChar(static_cast<unsigned char>(xml[i]))) ++i;
    return i;
  };
  int depth = 0;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // The character after '<' tells the kind of markup: the texts are
    // compared only for the rare kinds, not for each element.
    const char next = i + 1 < n ? xml[i + 1] : '\0';
    if (next == '!' && (at(i, "<!--") || at(i, "<![CDATA["))) {
      const bool comment = at(i, "<!--");
      const size_t end = xml.find(comment ? "-->" : "]]>", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
    } else if (next == '?') {
      // The parser ends these at their first '>', which must close them.
      const size_t end = xml.find('>', i + 2);
      if (end == std::string::npos || xml[end - 1] != '?' || end < i + 3) return false;
      i = end + 1;
    } else if (next == '!') {
      return false;  // a document type declaration: no workbook part has one
    } else if (next == '/') {
      const size_t end = skipSpace(skipName(i + 2));
      if (end >= n || xml[end] != '>' || --depth < 0) return false;
      i = end + 1;
    } else {
      size_t p = skipName(i + 1);
      for (;;) {
        if (p == std::string::npos) return false;
        const size_t afterName = p;
        p = skipSpace(p);
        if (p >= n) return false;
        if (xml[p] == '>') {
          if (++depth > maxDepth) return false;
          i = p + 1;
          break;
        }
        if (xml[p] == '/') {
          if (p + 1 >= n || xml[p + 1] != '>') return false;
          i = p + 2;
          break;
        }
        // An attribute, name="value" or name='value', after white space.
        if (p == afterName) return false;
        p = skipSpace(skipName(p));
        if (p >= n || xml[p] != '=') return false;
        p = skipSpace(p + 1);
        if (p >= n || (xml[p] != '"' && xml[p] != '\'')) return false;
        const size_t close = xml.find(xml[p], p + 1);
        if (close == std::string::npos || std::find(xml.begin() + p + 1, xml.begin() + close, '<') != xml.begin() + close)
          return false;
        p = close + 1;
      }
    }
  }
  return true;
}

namespace {

// "_xHHHH_" stands for the character HHHH in spreadsheet texts.
std::wstring DecodeEscapes(const std::wstring& text) {
  if (text.find(L"_x") == std::wstring::npos) return text;
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'_' && i + 6 < text.size() && text[i + 1] == L'x' && text[i + 6] == L'_') {
      bool hex = true;
      unsigned value = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
        const wchar_t ch = text[k];
        unsigned digit;
        if (ch >= L'0' && ch <= L'9') digit = ch - L'0';
        else if (ch >= L'A' && ch <= L'F') digit = ch - L'A' + 10;
        else if (ch >= L'a' && ch <= L'f') digit = ch - L'a' + 10;
        else { hex = false; break; }
        value = value * 16 + digit;
      }
      if (hex) {
        out += static_cast<wchar_t>(value);
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}


// A relationship target as a part name: relative to the source's folder,
// or from the package root when it starts with "/".
std::string ResolveTarget(const std::string& folder, const std::string& target) {
  std::vector<std::string> parts;
  std::string path = target.empty() || target[0] != '/' ? folder + target : target.substr(1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}


bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int ToInt(const std::string& text) {
  return static_cast<int>(std::clamp(std::strtol(text.c_str(), nullptr, 10), long{INT_MIN}, long{INT_MAX}));
}

const wchar_t* BuiltInFormat(int id) {
  switch (id) {
    case 0: return L"General";
    case 1: return L"0";
    case 2: return L"0.00";
    case 3: return L"#,##0";
    case 4: return L"#,##0.00";
    case 9: return L"0%";
    case 10: return L"0.00%";
    case 11: return L"0.00E+00";
    case 14: return L"mm-dd-yy";
    case 15: return L"d-mmm-yy";
    case 16: return L"d-mmm";
    case 17: return L"mmm-yy";
    case 18: return L"h:mm AM/PM";
    case 19: return L"h:mm:ss AM/PM";
    case 20: return L"h:mm";
    case 21: return L"h:mm:ss";
    case 22: return L"m/d/yy h:mm";
    case 49: return L"@";
    default: return nullptr;
  }
}

BorderLine LineOf(const std::string& style) {
  if (style.empty() || style == "none") return BorderLine::None;
  if (style == "hair") return BorderLine::Hair;
  if (style == "medium" || style == "mediumDashed" || style == "mediumDashDot" || style == "mediumDashDotDot") {
    return BorderLine::Medium;
  }
  if (style == "thick" || style == "double") return BorderLine::Thick;
  return BorderLine::Thin;
}

// ---- a part as a stream

// The local names (without a namespace prefix) of the open elements, the
// root first.
using ElementPath = std::vector<std::string_view>;

struct XmlAttribute {
  std::string_view name;  // as written, with its prefix
  std::string value;      // decoded
  std::string_view raw;   // as written, in the part (references not decoded)
};
using XmlAttributes = std::vector<XmlAttribute>;

// What a part's reader does with the stream. Each call may answer false to
// stop the reading (having said why).
class PartHandler {
 public:
  virtual ~PartHandler() = default;
  // An element starts; the path ends with it.
  virtual bool Start(const ElementPath& path, const XmlAttributes& attributes) = 0;
  // It ends; the path still ends with it.
  virtual bool End(const ElementPath&) { return true; }
  // Whether the text directly inside the path's last element is wanted;
  // asked after each start and end.
  virtual bool WantsText(const ElementPath&) const { return false; }
  // A piece of that text (a long text comes in several pieces).
  virtual bool Text(std::string_view) { return true; }
  // Looks at the whole part before it is read; false refuses it.
  virtual bool Precheck(std::string_view) { return true; }
};

std::string_view LocalName(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void AppendCodePoint(unsigned long cp, std::string* out) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the entity or character reference at raw[i] ('&') into out and
// answers the index after it; an '&' that starts none is taken as it is.
size_t DecodeReference(std::string_view raw, size_t i, std::string* out) {
  const size_t semicolon = raw.find(';', i + 1);
  if (semicolon != std::string_view::npos && semicolon - i <= 12) {
    const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    static const std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, ch] : kNamed) {
      if (name == entity) {
        *out += ch;
        return semicolon + 1;
      }
    }
    if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      bool ok = !digits.empty();
      for (char ch : digits) {
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      if (ok) {
        AppendCodePoint(cp, out);
        return semicolon + 1;
      }
    }
  }
  *out += '&';
  return i + 1;
}

// Text as an XML parser gives it: references decoded (not in CDATA), line
// ends made "\n", nothing else changed (white space is kept as it is).
// Calls flush with the decoded text in pieces of about 64 KiB.
template <class Flush>
bool DecodeText(std::string_view raw, bool references, std::string* piece, Flush flush) {
  constexpr size_t kPiece = size_t{64} << 10;
  piece->clear();
  for (size_t i = 0; i < raw.size();) {
    const char ch = raw[i];
    if (ch == '\r') {
      *piece += '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
    } else if (ch == '&' && references) {
      i = DecodeReference(raw, i, piece);
    } else {
      // The characters up to the next line end or reference go in at once.
      const size_t limit = std::min(raw.size(), i + (kPiece - piece->size()));
      size_t end = i + 1;
      while (end < limit && raw[end] != '\r' && (raw[end] != '&' || !references)) ++end;
      piece->append(raw.data() + i, end - i);
      i = end;
    }
    if (piece->size() >= kPiece) {
      if (!flush(std::string_view(*piece))) return false;
      piece->clear();
    }
  }
  return piece->empty() || flush(std::string_view(*piece));
}

enum class ScanEnd { kDone, kStopped, kMalformed };

// Reads a part whose markup CheckPartMarkup took: one root element, each
// end tag naming the element it ends.
ScanEnd ScanPart(std::string_view xml, PartHandler* handler) {
  const size_t n = xml.size();
  auto at = [&](size_t i, std::string_view text) { return xml.compare(i, text.size(), text) == 0; };
  auto skipSpace = [&](size_t i) {
    while (i < n && IsSpace(static_cast<unsigned char>(xml[i]))) ++i;
    return i;
  };
  auto nameEnd = [&](size_t i) {
    while (i < n && !IsSpace(static_cast<unsigned char>(xml[i])) && xml[i] != '>' && xml[i] != '/' && xml[i] != '=')
      ++i;
    return i;
  };
  std::vector<std::string_view> names;  // the open elements as written
  ElementPath path;
  XmlAttributes attributes;
  std::string piece;
  bool rootSeen = false;
  bool wanted = false;  // the current element's text goes to the handler
  auto text = [&](std::string_view raw, bool references) {
    return DecodeText(raw, references, &piece, [&](std::string_view p) { return handler->Text(p); });
  };
  size_t i = 0;
  while (i < n) {
    const size_t open = xml.find('<', i);
    const size_t runEnd = open == std::string_view::npos ? n : open;
    if (wanted && runEnd > i && !text(xml.substr(i, runEnd - i), true)) return ScanEnd::kStopped;
    if (open == std::string_view::npos) break;
    i = open;
    const char next = i + 1 < n ? xml[i + 1] : '\0';
    if (next == '!' && at(i, "<!--")) {
      const size_t end = xml.find("-->", i + 4);
      if (end == std::string_view::npos) return ScanEnd::kMalformed;
      i = end + 3;
    } else if (next == '!' && at(i, "<![CDATA[")) {
      const size_t end = xml.find("]]>", i + 9);
      if (end == std::string_view::npos) return ScanEnd::kMalformed;
      if (wanted && !text(xml.substr(i + 9, end - i - 9), false)) return ScanEnd::kStopped;
      i = end + 3;
    } else if (next == '?') {
      const size_t end = xml.find('>', i + 2);
      if (end == std::string_view::npos) return ScanEnd::kMalformed;
      i = end + 1;
    } else if (next == '!') {
      return ScanEnd::kMalformed;
    } else if (next == '/') {
      const size_t end = nameEnd(i + 2);
      const std::string_view name = xml.substr(i + 2, end - i - 2);
      const size_t close = skipSpace(end);
      if (close >= n || xml[close] != '>' || names.empty() || names.back() != name) return ScanEnd::kMalformed;
      if (!handler->End(path)) return ScanEnd::kStopped;
      names.pop_back();
      path.pop_back();
      wanted = !path.empty() && handler->WantsText(path);
      i = close + 1;
    } else {
      size_t p = nameEnd(i + 1);
      const std::string_view name = xml.substr(i + 1, p - i - 1);
      if (name.empty() || (path.empty() && rootSeen)) return ScanEnd::kMalformed;
      attributes.clear();
      bool empty = false;
      for (;;) {
        p = skipSpace(p);
        if (p >= n) return ScanEnd::kMalformed;
        if (xml[p] == '>') {
          ++p;
          break;
        }
        if (xml[p] == '/') {
          if (p + 1 >= n || xml[p + 1] != '>') return ScanEnd::kMalformed;
          empty = true;
          p += 2;
          break;
        }
        const size_t attributeEnd = nameEnd(p);
        XmlAttribute attribute{xml.substr(p, attributeEnd - p), std::string(), std::string_view()};
        p = skipSpace(attributeEnd);
        if (attribute.name.empty() || p >= n || xml[p] != '=') return ScanEnd::kMalformed;
        p = skipSpace(p + 1);
        if (p >= n || (xml[p] != '"' && xml[p] != '\'')) return ScanEnd::kMalformed;
        const size_t valueEnd = xml.find(xml[p], p + 1);
        if (valueEnd == std::string_view::npos) return ScanEnd::kMalformed;
        attribute.raw = xml.substr(p + 1, valueEnd - p - 1);
        DecodeText(xml.substr(p + 1, valueEnd - p - 1), true, &piece, [&](std::string_view v) {
          attribute.value += v;
          return true;
        });
        attributes.push_back(std::move(attribute));
        p = valueEnd + 1;
      }
      names.push_back(name);
      path.push_back(LocalName(name));
      rootSeen = true;
      if (!handler->Start(path, attributes)) return ScanEnd::kStopped;
      if (empty) {
        if (!handler->End(path)) return ScanEnd::kStopped;
        names.pop_back();
        path.pop_back();
      }
      wanted = !path.empty() && handler->WantsText(path);
      i = p;
    }
  }
  return rootSeen && names.empty() ? ScanEnd::kDone : ScanEnd::kMalformed;
}

// How many elements of this local name the markup holds.
size_t CountElements(std::string_view xml, std::string_view local) {
  size_t count = 0;
  for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
    size_t end = i + 1;
    while (end < xml.size() && !IsSpace(static_cast<unsigned char>(xml[end])) && xml[end] != '>' && xml[end] != '/')
      ++end;
    if (LocalName(xml.substr(i + 1, end - i - 1)) == local) ++count;
  }
  return count;
}

// The path below the root is exactly these local names.
bool Below(const ElementPath& path, std::initializer_list<std::string_view> names) {
  if (path.size() != names.size() + 1) return false;
  size_t i = 1;
  for (std::string_view name : names)
    if (path[i++] != name) return false;
  return true;
}

const XmlAttribute* FindXmlAttribute(const XmlAttributes& attributes, std::string_view name) {
  for (const XmlAttribute& a : attributes)
    if (a.name == name) return &a;
  return nullptr;
}

const std::string* FindAttribute(const XmlAttributes& attributes, std::string_view name) {
  const XmlAttribute* a = FindXmlAttribute(attributes, name);
  return a ? &a->value : nullptr;
}

std::string Attribute(const XmlAttributes& attributes, std::string_view name) {
  const std::string* value = FindAttribute(attributes, name);
  return value ? *value : std::string();
}

// An attribute that carries a namespace prefix ("r:id").
std::string PrefixedAttribute(const XmlAttributes& attributes, std::string_view local) {
  for (const XmlAttribute& a : attributes) {
    const size_t colon = a.name.find(':');
    if (colon != std::string_view::npos && a.name.substr(colon + 1) == local) return a.value;
  }
  return std::string();
}

// ---- what the file may cost

// Why a part of the file was not taken (empty while all is well), and what
// the parts still to read may cost: bytes unpacked, cells and bytes kept.
struct ReadProblem {
  explicit ReadProblem(const BookLimits& bounds)
      : limits(bounds), bytesLeft(bounds.bookBytes), cellsLeft(bounds.cells), memoryLeft(bounds.memory) {}
  const BookLimits& limits;
  std::wstring text;
  size_t bytesLeft;
  size_t cellsLeft;
  size_t memoryLeft;
  bool Set(const std::string& part, const wchar_t* why) {
    if (text.empty()) text = Utf8ToWide(part) + L": " + why;
    return false;
  }
  // One more item kept, taking that many bytes.
  bool Charge(const std::string& part, size_t bytes) {
    if (cellsLeft == 0) return Set(part, L"more cells than a workbook may have");
    if (bytes > memoryLeft) return Set(part, L"more data than a workbook may have");
    --cellsLeft;
    memoryLeft -= bytes;
    return true;
  }
};

// What kept items take, as the budget counts them: a map or list node's
// links and the allocator's header, and the heap of a text beyond the
// string's own buffer.
constexpr size_t kNodeBytes = 48;
size_t WideHeapBytes(size_t length) { return length < 4 ? 0 : (length + 1) * sizeof(wchar_t) + 16; }
size_t HeapBytes(const std::wstring& text) { return WideHeapBytes(text.size()); }
size_t HeapBytes(const std::string& text) { return text.size() < 16 ? 0 : text.size() + 17; }

// A text longer than a cell may hold is refused; its raw form (UTF-8, with
// "_xHHHH_" escapes) is cut off once it is surely that long.
constexpr size_t kMaxRawText = 8 * kMaxCellText;

// Collects the text of the elements a reader asks for (one after another
// into one text), within kMaxRawText.
class TextCollector {
 public:
  // Takes the text directly inside the element at this depth of the path.
  void Begin(size_t depth) { depth_ = depth; }
  void Clear() {
    depth_ = 0;
    text_.clear();
  }
  bool Active(const ElementPath& path) const { return depth_ && path.size() == depth_; }
  bool Collecting() const { return depth_ != 0; }
  // Ends the collection when its element ends.
  void EndAt(const ElementPath& path) {
    if (Active(path)) depth_ = 0;
  }
  bool Append(std::string_view piece) {
    if (text_.size() + piece.size() > kMaxRawText) return false;
    text_ += piece;
    return true;
  }
  std::string& text() { return text_; }

 private:
  size_t depth_ = 0;
  std::string text_;
};

// A text of the file as the model keeps it, or false when it is longer than
// a cell may hold.
bool TakeText(std::string_view raw, std::wstring* text) {
  *text = DecodeEscapes(Utf8ToWide(raw));
  return text->size() <= kMaxCellText;
}

// ---- the parts

// Reads a part and hands it to the handler. A part the file does not have
// gives false and leaves *problem alone (the callers decide whether it may
// be missing); one that is too large (alone or with the parts read before
// it), nested too deep or not well formed, or that the handler refused,
// gives false and says so in *problem. With `kept` the part's text is read
// into it and stays there (the handler may keep views of it).
bool ReadPart(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries, const std::string& name,
              PartHandler* handler, ReadProblem* problem, std::string* kept = nullptr) {
  if (!entries.count(name)) return false;
  std::string own;
  std::string& data = kept ? *kept : own;
  if (!zip.ReadEntry(name, &data, std::min(problem->limits.partBytes, problem->bytesLeft)))
    return problem->Set(name, L"too large or unreadable");
  problem->bytesLeft -= data.size();
  if (!CheckPartMarkup(data, problem->limits.depth)) return problem->Set(name, L"nested too deep or not well formed");
  if (!handler->Precheck(data)) return false;
  switch (ScanPart(data, handler)) {
    case ScanEnd::kDone: return true;
    case ScanEnd::kStopped: return problem->Set(name, L"not taken");
    case ScanEnd::kMalformed: break;
  }
  return problem->Set(name, L"not well formed");
}

// The texts of a part's items (shared strings, notes, inline strings): the
// <t> of the item, or the <t> of each of its runs (<r>) in turn; phonetic
// runs are left out.
class ItemText {
 public:
  // Call from Start with the path below the item's element (the item is at
  // itemDepth): starts taking a <t> of the item or of one of its runs.
  void Start(const ElementPath& path, size_t itemDepth) {
    const size_t below = path.size() - itemDepth;
    if ((below == 1 && path.back() == "t") || (below == 2 && path[itemDepth] == "r" && path.back() == "t"))
      text_.Begin(path.size());
  }
  void End(const ElementPath& path) { text_.EndAt(path); }
  bool Wants(const ElementPath& path) const { return text_.Active(path); }
  bool Append(std::string_view piece) { return text_.Append(piece); }
  // The item's text, and the collector cleared for the next item; false
  // when it is longer than a cell may hold.
  bool Take(std::wstring* text) {
    const bool ok = TakeText(text_.text(), text);
    text_.Clear();
    return ok;
  }
  // The item's text as the file has it (UTF-8, escapes not decoded).
  const std::string& Raw() { return text_.text(); }
  void Clear() { text_.Clear(); }

 private:
  TextCollector text_;
};

// Relationship id -> (type, part name) of a part's .rels file.
using Relationships = std::map<std::string, std::pair<std::string, std::string>>;

class RelationshipsReader : public PartHandler {
 public:
  RelationshipsReader(std::string part, std::string folder, ReadProblem* problem)
      : part_(std::move(part)), folder_(std::move(folder)), problem_(problem) {}
  bool Start(const ElementPath& path, const XmlAttributes& a) override {
    if (!Below(path, {"Relationship"}) || Attribute(a, "TargetMode") == "External") return true;
    std::string id = Attribute(a, "Id");
    std::pair<std::string, std::string> rel{Attribute(a, "Type"), ResolveTarget(folder_, Attribute(a, "Target"))};
    if (!problem_->Charge(part_, sizeof(Relationships::value_type) + kNodeBytes + HeapBytes(id) +
                                     HeapBytes(rel.first) + HeapBytes(rel.second)))
      return false;
    rels[std::move(id)] = std::move(rel);
    return true;
  }
  Relationships rels;

 private:
  std::string part_, folder_;
  ReadProblem* problem_;
};

Relationships ReadRelationships(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries,
                                const std::string& part, ReadProblem* problem) {
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  const std::string relsPart = folder + "_rels/" + name + ".rels";
  RelationshipsReader reader(relsPart, folder, problem);
  if (!ReadPart(zip, entries, relsPart, &reader, problem)) return {};
  return std::move(reader.rels);
}

// The text a number format's code has in the file (an attribute's value as
// written) as a cell keeps it.
std::wstring FormatCodeText(std::string_view raw) {
  std::string decoded, piece;
  DecodeText(raw, true, &piece, [&decoded](std::string_view p) {
    decoded += p;
    return true;
  });
  std::wstring text;
  TakeText(decoded, &text);
  return text;
}

// The cell formats of the styles part, by their index: fill, borders and
// number format. A number format's text is kept once, where the styles
// part has it (the part's text is kept while the sheets are read): a cell
// format names it by index, and the text is made for each cell or column
// that takes the format, when it is charged to the budget.
class CellFormats {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t size() const { return formats_.size(); }
  // The index a style attribute names; kNone when it names none.
  size_t Find(const std::string& index) const {
    if (index.empty()) return kNone;
    const size_t i = static_cast<size_t>(ToInt(index));
    return i < formats_.size() ? i : kNone;
  }
  bool IsDefault(size_t i) const {
    const Format& f = formats_[i];
    return f.custom < 0 && f.builtIn == 0 && !f.fillRgb && f.top == BorderLine::None &&
           f.bottom == BorderLine::None && f.left == BorderLine::None && f.right == BorderLine::None;
  }
  // What the format's number format text takes in a cell or column.
  size_t TextBytes(size_t i) const {
    const Format& f = formats_[i];
    if (f.custom >= 0) return WideHeapBytes(numberFormats_[static_cast<size_t>(f.custom)].length);
    return f.builtIn ? WideHeapBytes(std::wcslen(BuiltInFormat(f.builtIn))) : 0;
  }
  CellStyle Style(size_t i) const {
    const Format& f = formats_[i];
    CellStyle s;
    s.fillRgb = f.fillRgb;
    s.top = f.top;
    s.bottom = f.bottom;
    s.left = f.left;
    s.right = f.right;
    if (f.custom >= 0) s.numberFormat = FormatCodeText(numberFormats_[static_cast<size_t>(f.custom)].code);
    else if (f.builtIn) s.numberFormat = BuiltInFormat(f.builtIn);
    return s;
  }

 private:
  friend class StylesReader;
  struct NumberFormat {
    std::string_view code;  // as the styles part has it
    size_t length;          // of its text as a cell keeps it
  };
  struct Format {
    std::optional<uint32_t> fillRgb;
    BorderLine top = BorderLine::None, bottom = BorderLine::None, left = BorderLine::None, right = BorderLine::None;
    int32_t custom = -1;  // index into numberFormats_, or -1
    int16_t builtIn = 0;  // the id of a built-in number format, or 0
  };
  std::vector<NumberFormat> numberFormats_;
  std::vector<Format> formats_;
};

// Reads the cell formats of the styles part. The part's text must stay
// while the formats are used: the number formats are views of it.
class StylesReader : public PartHandler {
 public:
  StylesReader(std::string part, ReadProblem* problem) : part_(std::move(part)), problem_(problem) {}

  bool Start(const ElementPath& path, const XmlAttributes& a) override {
    if (Below(path, {"numFmts", "numFmt"})) {
      const XmlAttribute* code = FindXmlAttribute(a, "formatCode");
      std::wstring text;
      if (!TakeText(code ? std::string_view(code->value) : std::string_view(), &text))
        return problem_->Set(part_, L"a format too long");
      if (!problem_->Charge(part_, sizeof(CellFormats::NumberFormat) + sizeof(std::pair<const int, size_t>) +
                                       kNodeBytes))
        return false;
      numberFormats_[ToInt(Attribute(a, "numFmtId"))] = formats.numberFormats_.size();
      formats.numberFormats_.push_back({code ? code->raw : std::string_view(), text.size()});
    } else if (Below(path, {"fills", "fill"})) {
      fill_ = Fill();
    } else if (Below(path, {"fills", "fill", "patternFill"}) && !fill_.pattern) {
      fill_.pattern = true;
      fill_.solid = Attribute(a, "patternType") == "solid";
    } else if (Below(path, {"fills", "fill", "patternFill", "fgColor"}) && !fill_.colour) {
      fill_.colour = true;
      fill_.rgb = Attribute(a, "rgb");
    } else if (Below(path, {"borders", "border"})) {
      border_ = CellStyle();
      edges_ = 0;
    } else if (path.size() == 4 && path[1] == "borders" && path[2] == "border") {
      static const std::pair<std::string_view, BorderLine CellStyle::*> kEdges[] = {
          {"left", &CellStyle::left}, {"right", &CellStyle::right}, {"top", &CellStyle::top},
          {"bottom", &CellStyle::bottom}};
      for (size_t e = 0; e < 4; ++e) {
        if (path[3] != kEdges[e].first || (edges_ & (1u << e))) continue;
        edges_ |= 1u << e;
        border_.*kEdges[e].second = LineOf(Attribute(a, "style"));
      }
    } else if (Below(path, {"cellXfs", "xf"})) {
      CellFormats::Format f;
      const int numFmtId = ToInt(Attribute(a, "numFmtId"));
      auto custom = numberFormats_.find(numFmtId);
      if (custom != numberFormats_.end()) {
        f.custom = static_cast<int32_t>(custom->second);
      } else if (numFmtId != 0 && BuiltInFormat(numFmtId)) {
        f.builtIn = static_cast<int16_t>(numFmtId);
      }
      const size_t fill = static_cast<size_t>(ToInt(Attribute(a, "fillId")));
      if (fill < fills_.size()) f.fillRgb = fills_[fill];
      const size_t border = static_cast<size_t>(ToInt(Attribute(a, "borderId")));
      if (border < borders_.size()) {
        f.top = borders_[border].top;
        f.bottom = borders_[border].bottom;
        f.left = borders_[border].left;
        f.right = borders_[border].right;
      }
      if (!problem_->Charge(part_, sizeof(CellFormats::Format))) return false;
      formats.formats_.push_back(f);
    }
    return true;
  }
  bool End(const ElementPath& path) override {
    if (Below(path, {"fills", "fill"})) {
      if (!problem_->Charge(part_, sizeof(std::optional<uint32_t>))) return false;
      if (fill_.solid && fill_.rgb.size() >= 6)
        fills_.push_back(static_cast<uint32_t>(std::strtoul(fill_.rgb.substr(fill_.rgb.size() - 6).c_str(), nullptr, 16)));
      else
        fills_.push_back(std::nullopt);
    } else if (Below(path, {"borders", "border"})) {
      if (!problem_->Charge(part_, sizeof(CellStyle))) return false;
      borders_.push_back(border_);
    }
    return true;
  }

  CellFormats formats;

 private:
  struct Fill {
    bool pattern = false, colour = false, solid = false;
    std::string rgb;
  };
  std::string part_;
  ReadProblem* problem_;
  std::map<int, size_t> numberFormats_;  // numFmtId -> index into formats.numberFormats_
  std::vector<std::optional<uint32_t>> fills_;
  std::vector<CellStyle> borders_;
  Fill fill_;
  CellStyle border_;
  unsigned edges_ = 0;
};

// The shared strings, one after another in one text as the file has them
// (UTF-8, "_xHHHH_" escapes not yet decoded), each found by where it ends:
// a string costs its bytes and one index, however many runs it was written
// in. A cell that names one gets the string's text as it keeps it.
class SharedStrings {
 public:
  size_t size() const { return ends_.size(); }
  std::wstring Text(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    std::wstring text;
    TakeText(std::string_view(texts_).substr(begin, ends_[i] - begin), &text);
    return text;
  }

 private:
  friend class SharedStringsReader;
  std::string texts_;
  // In blocks: no copy of all of them while they grow.
  std::deque<uint32_t> ends_;
};

class SharedStringsReader : public PartHandler {
 public:
  SharedStringsReader(std::string part, ReadProblem* problem) : part_(std::move(part)), problem_(problem) {}
  bool Start(const ElementPath& path, const XmlAttributes&) override {
    if (path.size() > 2 && path[1] == "si") item_.Start(path, 2);
    return true;
  }
  bool End(const ElementPath& path) override {
    item_.End(path);
    if (!Below(path, {"si"})) return true;
    const std::string& raw = item_.Raw();
    // Each character takes a byte or more of the raw text: only a longer
    // one than a cell holds is converted to know its length.
    std::wstring text;
    if (raw.size() > kMaxCellText && !TakeText(raw, &text)) return problem_->Set(part_, L"a text too long");
    if (strings.texts_.size() + raw.size() > UINT32_MAX)
      return problem_->Set(part_, L"more data than a workbook may have");
    if (!problem_->Charge(part_, sizeof(uint32_t) + raw.size())) return false;
    strings.texts_ += raw;
    strings.ends_.push_back(static_cast<uint32_t>(strings.texts_.size()));
    item_.Clear();
    return true;
  }
  bool WantsText(const ElementPath& path) const override { return item_.Wants(path); }
  bool Text(std::string_view piece) override {
    return item_.Append(piece) || problem_->Set(part_, L"a text too long");
  }

  SharedStrings strings;

 private:
  std::string part_;
  ReadProblem* problem_;
  ItemText item_;
};

ExcelVariant NumberFromText(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return TextVariant(Utf8ToWide(text));
  return NumberVariant(value);
}

// What a cell of this value takes in the sheet's map, its format's text
// taking formatBytes.
size_t CellBytes(const ExcelVariant& value, size_t formatBytes) {
  return sizeof(std::pair<const CellKey, ExcelCell>) + kNodeBytes + HeapBytes(value.text) + formatBytes;
}

// A sheet: its column formats and widths (as ranges of columns), the cells
// that hold a value or a format of their own (rows and cells the file
// leaves out are not made), and nothing else.
class SheetReader : public PartHandler {
 public:
  SheetReader(std::string part, const SharedStrings& strings, const CellFormats& formats, ExcelSheet* sheet,
              ReadProblem* problem)
      : part_(std::move(part)), strings_(strings), formats_(formats), sheet_(sheet), problem_(problem) {}

  bool Start(const ElementPath& path, const XmlAttributes& a) override {
    if (path.size() == 3 && path[1] == "cols" && path[2] == "col") return Column(a);
    if (path.size() < 3 || path[1] != "sheetData") return true;
    if (path.size() == 3) {
      if (path[2] == "row") {
        const std::string r = Attribute(a, "r");
        row_ = r.empty() ? nextRow_ : std::clamp(ToInt(r), 0, kMaxRows + 1);
        nextRow_ = std::min(row_ + 1, kMaxRows + 1);
        nextColumn_ = 1;
      }
      return true;
    }
    if (path[2] != "row") return true;
    if (path.size() == 4) {
      if (path[3] == "c") StartCell(a);
      return true;
    }
    if (!inCell_ || path[3] != "c") return true;
    if (path.size() == 5 && path[4] == "v" && !valueSeen_) {
      valueSeen_ = true;
      value_.Begin(path.size());
    } else if (path.size() > 5 && path[4] == "is") {
      inline_.Start(path, 5);
    }
    return true;
  }
  bool End(const ElementPath& path) override {
    value_.EndAt(path);
    inline_.End(path);
    if (inCell_ && path.size() == 4 && path[3] == "c" && path[2] == "row" && path[1] == "sheetData") {
      inCell_ = false;
      return EndCell();
    }
    return true;
  }
  bool WantsText(const ElementPath& path) const override { return value_.Active(path) || inline_.Wants(path); }
  // A sheet that declares more cells than the budget has left is refused
  // before any is made.
  bool Precheck(std::string_view xml) override {
    return CountElements(xml, "c") <= problem_->cellsLeft || problem_->Set(part_, L"more cells than a workbook may have");
  }
  bool Text(std::string_view piece) override {
    return (value_.Collecting() ? value_.Append(piece) : inline_.Append(piece)) ||
           problem_->Set(part_, L"a text too long");
  }
  // Puts the column formats read into the sheet, each run charged before
  // any is copied; false when the budget has no room for them.
  bool TakeColumnStyles() {
    for (const auto& [first, run] : styleRuns_) {
      if (!problem_->Charge(part_, sizeof(ColumnRanges<CellStyle>::Runs::value_type) + kNodeBytes +
                                       formats_.TextBytes(run.value)))
        return false;
    }
    for (const auto& [first, run] : styleRuns_) sheet_->columnStyles.Set(first, run.last, formats_.Style(run.value));
    styleRuns_.clear();
    return true;
  }

 private:
  // A column run of the sheet counts as one item and as what its node and
  // value take. The style runs hold the style's index while the sheet is
  // read (a run over a format of 32,767 characters would otherwise copy it
  // each time); TakeColumnStyles charges and copies them once at the end.
  bool Column(const XmlAttributes& a) {
    const int first = ToInt(Attribute(a, "min")), last = ToInt(Attribute(a, "max"));
    const size_t style = formats_.Find(Attribute(a, "style"));
    if (style != CellFormats::kNone && !formats_.IsDefault(style)) styleRuns_.Set(first, last, style);
    const std::string width = Attribute(a, "width");
    if (!width.empty() && Attribute(a, "customWidth") == "1") {
      sheet_->columnWidths.Set(first, last, std::strtod(width.c_str(), nullptr));
      // The most runs the widths have had are paid for.
      for (; widthRunsCharged_ < sheet_->columnWidths.runs().size(); ++widthRunsCharged_) {
        if (!problem_->Charge(part_, sizeof(ColumnRanges<double>::Runs::value_type) + kNodeBytes)) return false;
      }
    }
    return true;
  }
  void StartCell(const XmlAttributes& a) {
    inCell_ = true;
    valueSeen_ = false;
    value_.Clear();
    inline_.Clear();
    cellRow_ = row_;
    column_ = nextColumn_;
    const std::string ref = Attribute(a, "r");
    cellOk_ = ref.empty() || ParseCellName(Utf8ToWide(ref), &cellRow_, &column_);
    if (cellOk_) nextColumn_ = std::min(column_ + 1, kMaxColumns + 1);
    cellOk_ = cellOk_ && cellRow_ >= 1 && cellRow_ <= kMaxRows && column_ >= 1 && column_ <= kMaxColumns;
    type_ = Attribute(a, "t");
    style_ = formats_.Find(Attribute(a, "s"));
  }
  bool EndCell() {
    if (!cellOk_) return true;
    const std::string& raw = value_.text();
    ExcelVariant value;
    std::wstring text;
    if (type_ == "s") {
      const size_t index = static_cast<size_t>(ToInt(raw));
      if (!raw.empty() && index < strings_.size()) value = TextVariant(strings_.Text(index));
    } else if (type_ == "inlineStr") {
      if (!inline_.Take(&text)) return problem_->Set(part_, L"a text too long");
      value = TextVariant(std::move(text));
    } else if (type_ == "str") {
      if (!TakeText(raw, &text)) return problem_->Set(part_, L"a text too long");
      value = TextVariant(std::move(text));
    } else if (type_ == "e") {
      // An error value ("#REF!", "#N/A", ...) holds no value.
    } else if (type_ == "b") {
      value.kind = ExcelVariant::Kind::Boolean;
      value.number = raw == "1" ? 1 : 0;
      value.text = raw == "1" ? L"TRUE" : L"FALSE";
    } else if (!raw.empty()) {
      value = NumberFromText(raw);
    }
    if (value.kind == ExcelVariant::Kind::Text && value.text.empty()) value = ExcelVariant();
    // A cell without a value matters only for a format of its own.
    const bool styled = style_ != CellFormats::kNone && !formats_.IsDefault(style_);
    if (value.IsEmpty() && !styled) return true;
    if (!problem_->Charge(part_, CellBytes(value, styled ? formats_.TextBytes(style_) : 0))) return false;
    ExcelCell cell;
    cell.value = std::move(value);
    if (styled) cell.style = formats_.Style(style_);
    sheet_->cells[{cellRow_, column_}] = std::move(cell);
    return true;
  }

  std::string part_;
  const SharedStrings& strings_;
  const CellFormats& formats_;
  ExcelSheet* sheet_;
  ReadProblem* problem_;
  int nextRow_ = 1, row_ = 1, nextColumn_ = 1;
  // The cell being read.
  bool inCell_ = false, cellOk_ = false, valueSeen_ = false;
  int cellRow_ = 1, column_ = 1;
  std::string type_;
  size_t style_ = CellFormats::kNone;
  TextCollector value_;
  ItemText inline_;
  // The whole columns' formats as indexes into formats_.
  ColumnRanges<size_t> styleRuns_;
  size_t widthRunsCharged_ = 0;
};

// The notes of a comments part.
class CommentsReader : public PartHandler {
 public:
  CommentsReader(std::string part, ReadProblem* problem) : part_(std::move(part)), problem_(problem) {}
  bool Start(const ElementPath& path, const XmlAttributes& a) override {
    if (Below(path, {"commentList", "comment"})) {
      refOk_ = ParseCellName(Utf8ToWide(Attribute(a, "ref")), &row_, &column_);
      textSeen_ = false;
      item_.Clear();
    } else if (path.size() > 4 && path[1] == "commentList" && path[2] == "comment" && path[3] == "text" &&
               !textSeen_) {
      item_.Start(path, 4);  // the comment's first <text>
    }
    return true;
  }
  bool End(const ElementPath& path) override {
    item_.End(path);
    if (Below(path, {"commentList", "comment", "text"})) textSeen_ = true;
    if (!Below(path, {"commentList", "comment"})) return true;
    std::wstring text;
    if (!item_.Take(&text)) return problem_->Set(part_, L"a text too long");
    if (!refOk_) return true;
    if (!problem_->Charge(part_, sizeof(std::pair<const CellKey, std::wstring>) + kNodeBytes + HeapBytes(text)))
      return false;
    notes[{row_, column_}] = std::move(text);
    return true;
  }
  bool WantsText(const ElementPath& path) const override { return item_.Wants(path); }
  bool Text(std::string_view piece) override {
    return item_.Append(piece) || problem_->Set(part_, L"a text too long");
  }

  ExcelNotes::Map notes;

 private:
  std::string part_;
  ReadProblem* problem_;
  ItemText item_;
  bool refOk_ = false, textSeen_ = false;
  int row_ = 1, column_ = 1;
};

// The sheets the workbook part lists, in order: name and relationship id.
class WorkbookReader : public PartHandler {
 public:
  WorkbookReader(std::string part, ReadProblem* problem) : part_(std::move(part)), problem_(problem) {}
  bool Start(const ElementPath& path, const XmlAttributes& a) override {
    if (!Below(path, {"sheets", "sheet"})) return true;
    std::pair<std::string, std::string> sheet{Attribute(a, "name"), PrefixedAttribute(a, "id")};
    if (!problem_->Charge(part_, sizeof(sheet) + HeapBytes(sheet.first) + HeapBytes(sheet.second))) return false;
    sheets.push_back(std::move(sheet));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> sheets;

 private:
  std::string part_;
  ReadProblem* problem_;
};

// The notes of the comments parts read so far, by part name: a part that
// many sheets name is read and charged once, and those sheets share its
// notes.
using CommentsRead = std::map<std::string, ExcelNotes>;

bool ReadSheet(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries, const std::string& part,
               const SharedStrings& strings, const CellFormats& formats, ExcelSheet* sheet, CommentsRead* comments,
               ReadProblem* problem) {
  SheetReader reader(part, strings, formats, sheet, problem);
  if (!ReadPart(zip, entries, part, &reader, problem) || !reader.TakeColumnStyles()) return false;
  // Notes: the comments parts the sheet's relationships name (a part the
  // file does not have gives none).
  std::vector<std::pair<std::string, const ExcelNotes*>> named;
  for (const auto& [id, rel] : ReadRelationships(zip, entries, part, problem)) {
    if (!EndsWith(rel.first, "/comments")) continue;
    auto read = comments->find(rel.second);
    if (read == comments->end()) {
      CommentsReader notes(rel.second, problem);
      ReadPart(zip, entries, rel.second, &notes, problem);
      if (!problem->text.empty()) return false;
      read = comments->emplace(rel.second, ExcelNotes(std::move(notes.notes))).first;
    }
    if (std::none_of(named.begin(), named.end(), [&](const auto& n) { return n.first == rel.second; }))
      named.emplace_back(rel.second, &read->second);
  }
  if (!problem->text.empty()) return false;
  if (named.size() == 1) {
    sheet->notes = *named[0].second;
  } else if (named.size() > 1) {
    // A sheet of several comments parts: their notes copied into a set of
    // its own, each charged again.
    ExcelNotes::Map merged;
    for (const auto& [name, notes] : named) {
      for (const auto& [key, text] : *notes) {
        if (!problem->Charge(name, sizeof(std::pair<const CellKey, std::wstring>) + kNodeBytes + HeapBytes(text)))
          return false;
        merged[key] = text;
      }
    }
    sheet->notes = ExcelNotes(std::move(merged));
  }
  return true;
}

}  // namespace

bool LoadBook(const std::wstring& path, ExcelBook* book, std::wstring* error, const BookLimits& limits) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return false;
  };
  orvo::zip::CZipReader zip;
  if (!zip.Open(path)) return fail(L"not a zip file: " + path);
  const std::vector<std::string> names = zip.EntryNames();
  const std::set<std::string> entries(names.begin(), names.end());

  // A part the file has but that cannot be taken (too large, nested too
  // deep, not well formed, over the budget) makes the whole file unreadable.
  ReadProblem problem(limits);
  const std::string workbookPart = "xl/workbook.xml";
  WorkbookReader workbook(workbookPart, &problem);
  if (!ReadPart(zip, entries, workbookPart, &workbook, &problem))
    return fail(problem.text.empty() ? L"no workbook part" : problem.text);
  const Relationships rels = ReadRelationships(zip, entries, workbookPart, &problem);
  std::string sharedStringsPart, stylesPart;
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.first, "/sharedStrings")) sharedStringsPart = rel.second;
    if (EndsWith(rel.first, "/styles")) stylesPart = rel.second;
  }
  SharedStringsReader strings(sharedStringsPart, &problem);
  if (!sharedStringsPart.empty()) ReadPart(zip, entries, sharedStringsPart, &strings, &problem);
  // The styles part's text stays until the sheets are read: the cell
  // formats' number formats are read from it.
  std::string stylesText;
  StylesReader styles(stylesPart, &problem);
  if (!stylesPart.empty()) ReadPart(zip, entries, stylesPart, &styles, &problem, &stylesText);
  if (!problem.text.empty()) return fail(problem.text);

  ExcelBook loaded;
  std::set<std::string> sheetParts;
  CommentsRead comments;
  for (const auto& [name, id] : workbook.sheets) {
    auto rel = rels.find(id);
    // Each sheet has a part of its own: one part named by many sheets
    // would be read again for each.
    if (rel == rels.end() || !sheetParts.insert(rel->second.second).second) return fail(L"unreadable sheet in " + path);
    auto sheet = std::make_shared<ExcelSheet>();
    sheet->name = Utf8ToWide(name);
    if (!ReadSheet(zip, entries, rel->second.second, strings.strings, styles.formats, sheet.get(), &comments,
                   &problem)) {
      return fail(problem.text.empty() ? L"unreadable sheet in " + path : problem.text);
    }
    loaded.sheets.push_back(std::move(sheet));
  }
  if (loaded.sheets.empty()) return fail(L"unreadable sheet in " + path);
  *book = std::move(loaded);
  return true;
}

}  // namespace orvo::excel
