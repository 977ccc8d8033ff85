#pragma once
// Workbooks laid out by hand, as a crafted file would be: the three parts
// the reader needs (the workbook, its relationships, one sheet) with any
// sheet text, zipped (deflated) through libarchive. A sheet nested some
// hundred thousand levels deep packs into a file of a few kilobytes.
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

}  // namespace workbooktest
