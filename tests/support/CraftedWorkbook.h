#pragma once
// Workbooks laid out by hand, as a crafted file would be: the three parts
// the reader needs (the workbook, its relationships, one sheet) with any
// sheet text, zipped (deflated) through libarchive. A sheet nested some
// hundred thousand levels deep packs into a file of a few kilobytes.
// Below them, three small workbooks whose parts repeat what a reader that
// copies it for each use pays for many times over.
#include <string>
#include <vector>

#include "tests/support/ArchiveWriter.h"

namespace workbooktest {

// `levels` nested elements around `inner`.
inline std::string Nested(int levels, const std::string& inner = "") {
  std::string text;
  text.reserve(static_cast<size_t>(levels) * 7 + inner.size());
  for (int i = 0; i < levels; ++i) text += "<a>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// A sheet part whose sheetData holds `rows` (row elements, or anything).
inline std::string Sheet(const std::string& rows) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
         rows + "</sheetData></worksheet>";
}

// A row of inline texts in columns A, B, ...
inline std::string Row(int row, const std::vector<std::string>& texts) {
  std::string xml = "<row r=\"" + std::to_string(row) + "\">";
  for (size_t c = 0; c < texts.size(); ++c) {
    xml += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(row) +
           "\" t=\"inlineStr\"><is><t>" + texts[c] + "</t></is></c>";
  }
  return xml + "</row>";
}

// Writes the workbook; `extra` entries are added (or replace a part of the
// same name).
inline bool WriteWorkbook(const std::string& path, const std::string& sheet,
                          const std::vector<archivetest::Entry>& extra = {}) {
  std::vector<archivetest::Entry> entries = {
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
  };
  for (const archivetest::Entry& e : extra) {
    bool replaced = false;
    for (archivetest::Entry& own : entries) {
      if (own.name == e.name) {
        own = e;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(e);
  }
  return archivetest::WriteArchive(path, entries, archivetest::Format::kZip);
}

// ---- small files, costly to a reader that copies what they repeat

inline const char kStylesType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline const char kCommentsType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline const char kWorksheetType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

inline std::string Relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// About 80 kB: 1,000 number formats of 32,000 characters (ids from 164)
// named in turn by 200,000 cell formats. A1 takes cell format 1, B1 the
// last one.
struct LongNumberFormats {
  static constexpr int kFormats = 1000;
  static constexpr int kFormatLength = 32000;
  static constexpr int kCellFormats = 200000;
  // The code of number format 164 + i.
  static std::string Code(int i) {
    const std::string number = std::to_string(i);
    return number + std::string(kFormatLength - number.size(), '0');
  }
  // The number format cell format x names.
  static int FormatOf(int x) { return x % kFormats; }
  static bool Write(const std::string& path) {
    std::string styles = "<styleSheet><numFmts count=\"" + std::to_string(kFormats) + "\">";
    for (int i = 0; i < kFormats; ++i)
      styles += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"" + Code(i) + "\"/>";
    styles += "</numFmts><cellXfs count=\"" + std::to_string(kCellFormats) + "\">";
    for (int x = 0; x < kCellFormats; ++x) styles += "<xf numFmtId=\"" + std::to_string(164 + FormatOf(x)) + "\"/>";
    styles += "</cellXfs></styleSheet>";
    const std::string cells = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"" +
                              std::to_string(kCellFormats - 1) + "\"><v>2</v></c></row>";
    return WriteWorkbook(path, Sheet(cells),
                         {{"xl/_rels/workbook.xml.rels",
                           "<Relationships>" + Relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                               Relationship("rId2", kStylesType, "styles.xml") + "</Relationships>"},
                          {"xl/styles.xml", styles}});
  }
};

// About 770 kB: 1,000 sheets, each with a part and relationships of its
// own, whose relationships all name one comments part of about 1 MB.
struct SheetsSharingComments {
  static constexpr int kSheets = 1000;
  static constexpr int kNotes = 16000;
  // The note of row r, column A.
  static std::string Note(int r) { return "note " + std::to_string(r); }
  static bool Write(const std::string& path) {
    std::string sheets, rels;
    std::vector<archivetest::Entry> extra;
    for (int n = 1; n <= kSheets; ++n) {
      const std::string id = std::to_string(n);
      sheets += "<sheet name=\"S" + id + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
      rels += Relationship("rId" + id, kWorksheetType, "worksheets/sheet" + id + ".xml");
      extra.push_back({"xl/worksheets/sheet" + id + ".xml", Sheet(Row(1, {"s" + id}))});
      extra.push_back({"xl/worksheets/_rels/sheet" + id + ".xml.rels",
                       "<Relationships>" + Relationship("rId1", kCommentsType, "../comments1.xml") +
                           "</Relationships>"});
    }
    std::string comments = "<comments><authors><author>a</author></authors><commentList>";
    for (int r = 1; r <= kNotes; ++r) {
      comments += "<comment ref=\"A" + std::to_string(r) + "\" authorId=\"0\"><text><t>" + Note(r) +
                  "</t></text></comment>";
    }
    comments += "</commentList></comments>";
    extra.push_back({"xl/comments1.xml", comments});
    extra.push_back({"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>"});
    extra.push_back({"xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>"});
    return WriteWorkbook(path, Sheet(Row(1, {"s1"})), extra);
  }
};

// About 155 kB: a million shared strings of three runs each ("a", "b",
// "c": the string "abc"); A1 takes the last one.
struct ManyRunStrings {
  static constexpr int kStrings = 1000000;
  static bool Write(const std::string& path) {
    std::string strings = "<sst count=\"" + std::to_string(kStrings) + "\">";
    const std::string item = "<si><r><t>a</t></r><r><t>b</t></r><r><t>c</t></r></si>";
    strings.reserve(strings.size() + item.size() * kStrings + 8);
    for (int i = 0; i < kStrings; ++i) strings += item;
    strings += "</sst>";
    return WriteWorkbook(path,
                         Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(kStrings - 1) +
                               "</v></c></row>"),
                         {{"xl/sharedStrings.xml", strings}});
  }
};

}  // namespace workbooktest
