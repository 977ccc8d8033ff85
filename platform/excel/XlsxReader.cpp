// LoadBook: .xlsx files (a zip of XML parts) read into the workbook model
// with libzip and TinyXML.
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "platform/zip/ZipArchive.h"

namespace orvo::excel {

namespace {

using orvo::text::Utf8ToWide;

// TinyXML folds runs of white space in element text into one blank and
// drops text that is only white space. Cell texts must come back exactly,
// so the white space of each text run (outside tags) that holds something
// else, or that is the whole content of a <t> element, is turned into
// character references first, which the parser decodes without folding.
// Line ends are normalised as an XML parser does.
std::string ProtectWhiteSpace(const std::string& xml) {
  std::string out;
  out.reserve(xml.size() + xml.size() / 8);
  size_t i = 0;
  bool lastTagIsTextStart = false;
  while (i < xml.size()) {
    if (xml[i] == '<') {
      // Copy the tag, minding quoted attribute values.
      const size_t start = i;
      char quote = 0;
      for (; i < xml.size(); ++i) {
        const char ch = xml[i];
        if (quote) {
          if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
          quote = ch;
        } else if (ch == '>') {
          ++i;
          break;
        }
      }
      const std::string tag = xml.substr(start, i - start);
      size_t nameEnd = 1;
      while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '>' &&
             tag[nameEnd] != '/') {
        ++nameEnd;
      }
      const std::string name = tag.substr(1, nameEnd - 1);
      lastTagIsTextStart = tag.size() > 2 && tag[tag.size() - 2] != '/' &&
                           (name == "t" || (name.size() > 2 && name.compare(name.size() - 2, 2, ":t") == 0));
      out += tag;
      continue;
    }
    const size_t end = std::min(xml.find('<', i), xml.size());
    const std::string run = xml.substr(i, end - i);
    i = end;
    const bool blank = run.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank && !lastTagIsTextStart) {
      out += run;
      continue;
    }
    for (size_t k = 0; k < run.size(); ++k) {
      char ch = run[k];
      if (ch == '\r') {
        if (k + 1 < run.size() && run[k + 1] == '\n') continue;
        ch = '\n';
      }
      switch (ch) {
        case ' ': out += "&#32;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        default: out += ch;
      }
    }
  }
  return out;
}

bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || std::isdigit(c) || c == '-' || c == '.'; }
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
    if (at(i, "<!--") || at(i, "<![CDATA[")) {
      const bool comment = at(i, "<!--");
      const size_t end = xml.find(comment ? "-->" : "]]>", i + 4);
      if (end == std::string::npos) return false;
      i = end + 3;
    } else if (at(i, "<?")) {
      // The parser ends these at their first '>', which must close them.
      const size_t end = xml.find('>', i + 2);
      if (end == std::string::npos || xml[end - 1] != '?' || end < i + 3) return false;
      i = end + 1;
    } else if (at(i, "<!")) {
      return false;  // a document type declaration: no workbook part has one
    } else if (at(i, "</")) {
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

// Why a part of the file was not taken (empty while all is well), and how
// many bytes the parts still to read may have together.
struct ReadProblem {
  explicit ReadProblem(const BookLimits& bounds) : limits(bounds), bytesLeft(bounds.bookBytes) {}
  const BookLimits& limits;
  std::wstring text;
  size_t bytesLeft;
  bool Set(const std::string& part, const wchar_t* why) {
    if (text.empty()) text = Utf8ToWide(part) + L": " + why;
    return false;
  }
};

// Reads and parses a part. A part the file does not have gives false and
// leaves *problem alone (the callers decide whether it may be missing);
// one that is too large (alone or with the parts read before it), nested
// too deep or not well formed gives false and says so in *problem.
bool ParsePart(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries, const std::string& name,
               TiXmlDocument* doc, ReadProblem* problem) {
  if (!entries.count(name)) return false;
  std::string data;
  if (!zip.ReadEntry(name, &data, std::min(problem->limits.partBytes, problem->bytesLeft)))
    return problem->Set(name, L"too large or unreadable");
  problem->bytesLeft -= data.size();
  const std::string text = ProtectWhiteSpace(data);
  data.clear();
  data.shrink_to_fit();
  if (!CheckPartMarkup(text, problem->limits.depth)) return problem->Set(name, L"nested too deep or not well formed");
  doc->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc->Error() || !doc->RootElement()) return problem->Set(name, L"not well formed");
  return true;
}

// Element name without its namespace prefix.
std::string LocalName(const TiXmlElement* e) {
  const std::string name = e->ValueStr();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

template <class F>
void ForChildren(const TiXmlElement* parent, const char* local, F f) {
  if (!parent) return;
  for (const TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (LocalName(e) == local) f(e);
  }
}

const TiXmlElement* Child(const TiXmlElement* parent, const char* local) {
  const TiXmlElement* found = nullptr;
  ForChildren(parent, local, [&](const TiXmlElement* e) {
    if (!found) found = e;
  });
  return found;
}

std::string Attribute(const TiXmlElement* e, const char* name) {
  const char* value = e ? e->Attribute(name) : nullptr;
  return value ? value : "";
}

// An attribute that may carry a namespace prefix ("r:id").
std::string PrefixedAttribute(const TiXmlElement* e, const char* local) {
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    std::string name = a->Name();
    const size_t colon = name.find(':');
    if (colon != std::string::npos && name.substr(colon + 1) == local) return a->Value();
  }
  return "";
}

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

// The text of a string item: its <t>, or the <t> of each run in turn
// (phonetic runs left out).
std::wstring ItemText(const TiXmlElement* item) {
  std::string utf8;
  auto take = [&utf8](const TiXmlElement* t) {
    if (t && t->GetText()) utf8 += t->GetText();
  };
  take(Child(item, "t"));
  ForChildren(item, "r", [&](const TiXmlElement* run) { take(Child(run, "t")); });
  return DecodeEscapes(Utf8ToWide(utf8));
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

// Relationship id -> (type, part name) of a part's .rels file.
std::map<std::string, std::pair<std::string, std::string>> ReadRelationships(const orvo::zip::CZipReader& zip,
                                                                             const std::set<std::string>& entries,
                                                                             const std::string& part,
                                                                             ReadProblem* problem) {
  std::map<std::string, std::pair<std::string, std::string>> rels;
  const size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  TiXmlDocument doc;
  if (!ParsePart(zip, entries, folder + "_rels/" + name + ".rels", &doc, problem)) return rels;
  ForChildren(doc.RootElement(), "Relationship", [&](const TiXmlElement* r) {
    if (Attribute(r, "TargetMode") == "External") return;
    rels[Attribute(r, "Id")] = {Attribute(r, "Type"), ResolveTarget(folder, Attribute(r, "Target"))};
  });
  return rels;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int ToInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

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

// The cell formats of the styles part, by their index.
std::vector<CellStyle> ReadStyles(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries,
                                  const std::string& part, ReadProblem* problem) {
  std::vector<CellStyle> styles;
  TiXmlDocument doc;
  if (part.empty() || !ParsePart(zip, entries, part, &doc, problem)) return styles;
  const TiXmlElement* root = doc.RootElement();
  std::map<int, std::wstring> numberFormats;
  ForChildren(Child(root, "numFmts"), "numFmt", [&](const TiXmlElement* f) {
    numberFormats[ToInt(Attribute(f, "numFmtId"))] = Utf8ToWide(Attribute(f, "formatCode"));
  });
  std::vector<std::optional<uint32_t>> fills;
  ForChildren(Child(root, "fills"), "fill", [&](const TiXmlElement* f) {
    const TiXmlElement* pattern = Child(f, "patternFill");
    const std::string rgb = Attribute(Child(pattern, "fgColor"), "rgb");
    if (Attribute(pattern, "patternType") == "solid" && rgb.size() >= 6) {
      fills.push_back(static_cast<uint32_t>(std::strtoul(rgb.substr(rgb.size() - 6).c_str(), nullptr, 16)));
    } else {
      fills.push_back(std::nullopt);
    }
  });
  std::vector<CellStyle> borders;
  ForChildren(Child(root, "borders"), "border", [&](const TiXmlElement* b) {
    CellStyle s;
    s.left = LineOf(Attribute(Child(b, "left"), "style"));
    s.right = LineOf(Attribute(Child(b, "right"), "style"));
    s.top = LineOf(Attribute(Child(b, "top"), "style"));
    s.bottom = LineOf(Attribute(Child(b, "bottom"), "style"));
    borders.push_back(s);
  });
  ForChildren(Child(root, "cellXfs"), "xf", [&](const TiXmlElement* xf) {
    CellStyle s;
    const int numFmtId = ToInt(Attribute(xf, "numFmtId"));
    auto custom = numberFormats.find(numFmtId);
    if (custom != numberFormats.end()) {
      s.numberFormat = custom->second;
    } else if (numFmtId != 0 && BuiltInFormat(numFmtId)) {
      s.numberFormat = BuiltInFormat(numFmtId);
    }
    const size_t fill = static_cast<size_t>(ToInt(Attribute(xf, "fillId")));
    if (fill < fills.size()) s.fillRgb = fills[fill];
    const size_t border = static_cast<size_t>(ToInt(Attribute(xf, "borderId")));
    if (border < borders.size()) {
      s.top = borders[border].top;
      s.bottom = borders[border].bottom;
      s.left = borders[border].left;
      s.right = borders[border].right;
    }
    styles.push_back(s);
  });
  return styles;
}

std::vector<std::wstring> ReadSharedStrings(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries,
                                            const std::string& part, ReadProblem* problem) {
  std::vector<std::wstring> strings;
  TiXmlDocument doc;
  if (part.empty() || !ParsePart(zip, entries, part, &doc, problem)) return strings;
  ForChildren(doc.RootElement(), "si", [&](const TiXmlElement* si) { strings.push_back(ItemText(si)); });
  return strings;
}

ExcelVariant NumberFromText(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') return TextVariant(Utf8ToWide(text));
  return NumberVariant(value);
}

const CellStyle* StyleAt(const std::vector<CellStyle>& styles, const std::string& index) {
  if (index.empty()) return nullptr;
  const size_t i = static_cast<size_t>(ToInt(index));
  return i < styles.size() ? &styles[i] : nullptr;
}

bool ReadSheet(const orvo::zip::CZipReader& zip, const std::set<std::string>& entries, const std::string& part,
               const std::vector<std::wstring>& strings, const std::vector<CellStyle>& styles, ExcelSheet* sheet,
               ReadProblem* problem) {
  TiXmlDocument doc;
  if (!ParsePart(zip, entries, part, &doc, problem)) return false;
  const TiXmlElement* root = doc.RootElement();

  ForChildren(Child(root, "cols"), "col", [&](const TiXmlElement* col) {
    const int first = ToInt(Attribute(col, "min")), last = ToInt(Attribute(col, "max"));
    const std::string width = Attribute(col, "width");
    const CellStyle* style = StyleAt(styles, Attribute(col, "style"));
    for (int c = std::max(first, 1); c <= std::min(last, kMaxColumns); ++c) {
      if (style && !style->IsDefault()) sheet->columnStyles[c] = *style;
      if (!width.empty() && Attribute(col, "customWidth") == "1") sheet->columnWidths[c] = std::strtod(width.c_str(), nullptr);
    }
  });

  int nextRow = 1;
  ForChildren(Child(root, "sheetData"), "row", [&](const TiXmlElement* rowElement) {
    const std::string rowText = Attribute(rowElement, "r");
    const int row = rowText.empty() ? nextRow : ToInt(rowText);
    nextRow = row + 1;
    int nextColumn = 1;
    ForChildren(rowElement, "c", [&](const TiXmlElement* c) {
      int r = row, column = nextColumn;
      const std::string ref = Attribute(c, "r");
      if (!ref.empty() && !ParseCellName(Utf8ToWide(ref), &r, &column)) return;
      nextColumn = column + 1;
      if (r < 1 || r > kMaxRows || column < 1 || column > kMaxColumns) return;
      const std::string type = Attribute(c, "t");
      const TiXmlElement* v = Child(c, "v");
      const std::string raw = v && v->GetText() ? v->GetText() : "";
      ExcelVariant value;
      if (type == "s") {
        const size_t index = static_cast<size_t>(ToInt(raw));
        if (!raw.empty() && index < strings.size()) value = TextVariant(strings[index]);
      } else if (type == "inlineStr") {
        value = TextVariant(ItemText(Child(c, "is")));
      } else if (type == "str" || type == "e") {
        value = TextVariant(DecodeEscapes(Utf8ToWide(raw)));
      } else if (type == "b") {
        value.kind = ExcelVariant::Kind::Boolean;
        value.number = raw == "1" ? 1 : 0;
        value.text = raw == "1" ? L"TRUE" : L"FALSE";
      } else if (!raw.empty()) {
        value = NumberFromText(raw);
      }
      if (value.kind == ExcelVariant::Kind::Text && value.text.empty()) value = ExcelVariant();
      const CellStyle* style = StyleAt(styles, Attribute(c, "s"));
      if (value.IsEmpty() && !style) return;
      ExcelCell& cell = sheet->cells[{r, column}];
      cell.value = std::move(value);
      if (style) cell.style = *style;
    });
  });

  // Notes: the comments part the sheet's relationships name.
  for (const auto& [id, rel] : ReadRelationships(zip, entries, part, problem)) {
    if (!EndsWith(rel.first, "/comments")) continue;
    TiXmlDocument comments;
    if (!ParsePart(zip, entries, rel.second, &comments, problem)) continue;
    ForChildren(Child(comments.RootElement(), "commentList"), "comment", [&](const TiXmlElement* comment) {
      int r, column;
      if (ParseCellName(Utf8ToWide(Attribute(comment, "ref")), &r, &column)) {
        sheet->notes[{r, column}] = ItemText(Child(comment, "text"));
      }
    });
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
  // deep, not well formed) makes the whole file unreadable.
  ReadProblem problem(limits);
  const std::string workbookPart = "xl/workbook.xml";
  TiXmlDocument workbook;
  if (!ParsePart(zip, entries, workbookPart, &workbook, &problem))
    return fail(problem.text.empty() ? L"no workbook part" : problem.text);
  const auto rels = ReadRelationships(zip, entries, workbookPart, &problem);
  std::string sharedStringsPart, stylesPart;
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.first, "/sharedStrings")) sharedStringsPart = rel.second;
    if (EndsWith(rel.first, "/styles")) stylesPart = rel.second;
  }
  const std::vector<std::wstring> strings = ReadSharedStrings(zip, entries, sharedStringsPart, &problem);
  const std::vector<CellStyle> styles = ReadStyles(zip, entries, stylesPart, &problem);
  if (!problem.text.empty()) return fail(problem.text);

  ExcelBook loaded;
  bool ok = true;
  std::set<std::string> sheetParts;
  ForChildren(Child(workbook.RootElement(), "sheets"), "sheet", [&](const TiXmlElement* s) {
    if (!ok) return;
    auto rel = rels.find(PrefixedAttribute(s, "id"));
    // Each sheet has a part of its own: one part named by many sheets
    // would be read again for each.
    if (rel == rels.end() || !sheetParts.insert(rel->second.second).second) {
      ok = false;
      return;
    }
    auto sheet = std::make_shared<ExcelSheet>();
    sheet->name = Utf8ToWide(Attribute(s, "name"));
    if (!ReadSheet(zip, entries, rel->second.second, strings, styles, sheet.get(), &problem)) {
      ok = false;
      return;
    }
    loaded.sheets.push_back(std::move(sheet));
  });
  if (!problem.text.empty()) return fail(problem.text);
  if (!ok || loaded.sheets.empty()) return fail(L"unreadable sheet in " + path);
  *book = std::move(loaded);
  return true;
}

}  // namespace orvo::excel
