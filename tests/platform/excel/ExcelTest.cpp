// Workbooks written through the spreadsheet wrappers and read back with the
// layer's own reader: values, number formats, fills, borders, widths and
// notes; texts other writers produce (inline and rich strings); crafted
// files the reader refuses before parsing them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/excel/Excel.h"
#include "platform/excel/SheetStream.h"
#include "platform/text/Unicode.h"
#include "tests/support/CraftedWorkbook.h"

namespace fs = std::filesystem;
using orvo::excel::BorderLine;
using orvo::excel::ExcelBook;
using orvo::excel::LoadBook;
using orvo::text::Utf8ToWide;

namespace {

// Each test gets a fresh directory of its own, so files of the same name in different tests can't
// meet. Tests write there, read back through LoadBook or the wrappers, and mostly compare cells of
// the first sheet.
class ExcelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in the buffer it is given, so the pattern has to be a writable
    // string, and dir_ can be set only after the call, when the real name is known.
    std::string pattern = (fs::temp_directory_path() / "orvo-excel-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the directory with whatever the test left in it; gtest runs this after a failed ASSERT
  // in the test body too.
  void TearDown() override { fs::remove_all(dir_); }

  // LoadBook and the wrappers take wide paths. libxlsxwriter, CSheetStream and the
  // crafted-workbook writers take narrow ones, which the tests build from dir_ directly.
  std::wstring Path(const char* name) const { return Utf8ToWide((dir_ / name).string()); }

  // Rows and columns count from 1. A cell that doesn't exist reads as an empty text here, so a
  // test that must tell "no cell" from "empty cell" asks Value() itself and compares with nullptr.
  static std::wstring Text(const ExcelBook& book, int row, int column) {
    const ExcelVariant* v = book.sheets.at(0)->Value(row, column);
    return v ? v->text : L"";
  }

  fs::path dir_;
};

// One pass through the wrappers from application to saved file, then a read with LoadBook that
// sees nothing but the file. What the first half sets, the second half looks up by the same row
// and column.
TEST_F(ExcelTest, WrittenWorkbookReadsBackWithValuesFormatsAndNotes) {
  CExcelApplication app;
  ASSERT_TRUE(app.CreateDispatch(L"Excel.Application"));
  CExcelWorkbooks books = app.GetWorkbooks();
  CExcelWorkbook book = books.Add(MakeVariantText(L""));
  CExcelWorksheet sheet = book.GetWorksheets().GetItem(MakeVariantInt(1));
  ASSERT_FALSE(sheet.IsNull());
  CExcelRange cells = sheet.GetCells();
  // The whole sheet gets the text format first and column 4 its own after it, so (1, 4) must end
  // up with 0.00 while cells elsewhere keep @.
  cells.SetNumberFormatLocal(MakeVariantText(L"@"));
  cells.GetColumns().GetItem(MakeVariantInt(4)).SetNumberFormat(MakeVariantText(L"0.00"));

  // Each text has something a writer or reader easily loses: outer and double blanks, a line break
  // and a tab, characters outside ASCII, a literal that looks like the file format's _xHHHH_
  // escape (decoded, it would read "A literal"), a leading "=" that must not become a formula, and
  // a control character XML can't hold as it is. The last literal is split because the c after
  // \x01 would be taken as a further hex digit.
  const std::wstring texts[] = {L"  two  blanks  ", L"line\nbreak\ttab", L"\u738b\u5c0f\u660e \u00e9", L"_x0041_ literal",
                                L"=SUM(A1)", L"ctrl\x01" L"char"};
  int row = 1;
  // Fills A1 to A6, so texts[r - 1] is the text expected in row r further down.
  for (const std::wstring& t : texts) cells.SetItem(MakeVariantInt(row++), MakeVariantInt(1), MakeVariantText(t.c_str()));
  cells.SetItem(MakeVariantInt(1), MakeVariantInt(2), MakeVariantInt(42));
  // Digits handed over as a text have to stay a text, whereas the 42 above is given as a number
  // and stays one although its cell has the text format.
  cells.SetItem(MakeVariantInt(2), MakeVariantInt(2), MakeVariantText(L"4294967295"));
  cells.SetItem(MakeVariantInt(1), MakeVariantInt(4), MakeVariantInt(7));
  cells.GetRange(MakeVariantText(L"B1"), MakeVariantText(L"B1"))
      .AddComment(MakeVariantText(L"Fill in as follows:\nMale\nFemale (a\uFF5Ez)"));
  // 14277081 is 0xD9D9D9. The three bytes are equal, so the fill expected below is the same
  // whether red or blue comes first in the number. The range is named in one text here and by its
  // two corners in the next line.
  sheet.GetRange(MakeVariantText(L"A1:B2"), MakeVariantText(L"")).GetInterior().SetColor(14277081);
  // Only the outline of the block gets a line: A1 its top and left, B2 its bottom and right. The
  // edge between A1 and A2 stays without one, which the check of a1.bottom relies on.
  sheet.GetRange(MakeVariantText(L"A1"), MakeVariantText(L"B2")).BorderAround(MakeVariantInt(1), kExcelThin, 1);
  // Comes after the cells are filled, since the widths are taken from what the columns hold.
  sheet.GetColumns().AutoFit();
  ASSERT_TRUE(book.SaveAs(MakeVariantText(Path("book.xlsx").c_str())));
  books.Close();
  app.Quit();

  ExcelBook read;
  std::wstring error;
  ASSERT_TRUE(LoadBook(Path("book.xlsx"), &read, &error)) << orvo::text::WideToUtf8(error);
  ASSERT_EQ(read.sheets.size(), 1u);
  const auto& s = *read.sheets[0];
  EXPECT_EQ(s.name, L"Sheet1");
  for (int r = 1; r <= 6; ++r) EXPECT_EQ(Text(read, r, 1), texts[r - 1]) << r;
  EXPECT_EQ(s.Value(1, 2)->kind, ExcelVariant::Kind::Number);
  EXPECT_EQ(Text(read, 1, 2), L"42");
  // The kind is checked besides the text, because a number would give the same digits in Text().
  EXPECT_EQ(s.Value(2, 2)->kind, ExcelVariant::Kind::Text);
  EXPECT_EQ(Text(read, 2, 2), L"4294967295");
  EXPECT_EQ(s.notes.at({1, 2}), L"Fill in as follows:\nMale\nFemale (a\uFF5Ez)");

  EXPECT_EQ(s.EffectiveStyle(1, 1).numberFormat, L"@");
  // No cell was ever written at (500, 9); its format comes from what was set for the sheet as a
  // whole.
  EXPECT_EQ(s.EffectiveStyle(500, 9).numberFormat, L"@");  // empty cells too
  EXPECT_EQ(s.EffectiveStyle(1, 4).numberFormat, L"0.00");
  EXPECT_EQ(s.EffectiveStyle(1, 1).fillRgb, 0xD9D9D9u);
  // Row 3 lies below A1:B2. A cell without a fill has no value at all, which is different from a
  // fill in white or black.
  EXPECT_EQ(s.EffectiveStyle(3, 1).fillRgb, std::nullopt);
  const auto a1 = s.EffectiveStyle(1, 1), b2 = s.EffectiveStyle(2, 2);
  EXPECT_EQ(a1.top, BorderLine::Thin);
  EXPECT_EQ(a1.left, BorderLine::Thin);
  EXPECT_EQ(a1.bottom, BorderLine::None);
  EXPECT_EQ(b2.bottom, BorderLine::Thin);
  EXPECT_EQ(b2.right, BorderLine::Thin);
  // Widths follow the longest text; a wide character counts twice.
  EXPECT_GT(s.columnWidths.at(1), s.columnWidths.at(2));
  // Column 4 holds just the 7, so its width is one character and a margin: anything from 1 to 3
  // passes.
  EXPECT_NEAR(s.columnWidths.at(4), 2.0, 1.0);
}

// Add() with a path loads that file instead of making an empty workbook. The first half writes the
// file, the second opens it through a new application object, and the end tries paths that can't
// be opened.
TEST_F(ExcelTest, AddWithAFileOpensItAsANewWorkbook) {
  {
    // The writing application lives in a block of its own, so it is gone before the file is opened
    // again.
    CExcelApplication app;
    app.CreateDispatch(L"Excel.Application");
    CExcelWorkbook book = app.GetWorkbooks().Add(MakeVariantText(L""));
    CExcelRange cells = book.GetWorksheets().GetItem(MakeVariantInt(1)).GetCells();
    cells.SetItem(MakeVariantInt(2), MakeVariantInt(2), MakeVariantText(L"h1"));
    cells.SetItem(MakeVariantInt(2), MakeVariantInt(3), MakeVariantText(L"h2"));
    // Row 3 stays empty between the headings and this cell, and row 1 and column A are unused, so
    // the used range is B2:C4 and not A1:C4.
    cells.SetItem(MakeVariantInt(4), MakeVariantInt(3), MakeVariantInt(5));
    ASSERT_TRUE(book.SaveAs(MakeVariantText(Path("in.xlsx").c_str())));
  }
  CExcelApplication app;
  app.CreateDispatch(L"Excel.Application");
  CExcelWorkbook book = app.GetWorkbooks().Add(MakeVariantText(Path("in.xlsx").c_str()));
  ASSERT_FALSE(book.IsNull());
  CExcelRange used = book.GetWorksheets().GetItem(MakeVariantInt(1)).GetUsedRange();
  // Rows 2 to 4 make three and columns B to C two; counted from A1 it would be four and three.
  EXPECT_EQ(used.GetRows().GetCount(), 3);
  EXPECT_EQ(used.GetColumns().GetCount(), 2);
  const auto values = used.GetValue2();
  ASSERT_EQ(values.size(), 3u);
  // The values are indexed from 0 within the used range: [0][0] is B2, [1][1] the empty C3 and
  // [2][1] the 5 in C4.
  EXPECT_EQ(values[0][0].text, L"h1");
  EXPECT_TRUE(values[1][1].IsEmpty());
  EXPECT_EQ(values[2][1].text, L"5");

  // A file that isn't there and one that isn't a workbook both give a null workbook, which callers
  // have to test with IsNull().
  EXPECT_TRUE(app.GetWorkbooks().Add(MakeVariantText(Path("missing.xlsx").c_str())).IsNull());
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Add() opens it.
  std::ofstream(dir_ / "junk.xlsx") << "not a workbook";
  EXPECT_TRUE(app.GetWorkbooks().Add(MakeVariantText(Path("junk.xlsx").c_str())).IsNull());
}

TEST_F(ExcelTest, ReaderTakesInlineAndRichStringsOfOtherWriters) {
  // libxlsxwriter's constant-memory mode writes inline strings.
  lxw_workbook_options options = {};
  // In this mode a row is written out once a later one begins, so the cells below have to come in
  // row order.
  options.constant_memory = LXW_TRUE;
  const std::string path = (dir_ / "inline.xlsx").string();
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "People");
  // libxlsxwriter counts rows and columns from 0 and the reader from 1: what is written at (0, 1)
  // is read at (1, 2).
  worksheet_write_string(ws, 0, 0, "Personnel ID", nullptr);
  worksheet_write_string(ws, 0, 1, " spaced\nout ", nullptr);
  // 0.1 has no exact binary form; it must still come back as "0.1" and not with a tail of digits.
  worksheet_write_number(ws, 1, 0, 0.1, nullptr);
  // The file holds a boolean as 1 in a cell marked as boolean; the reader has to give the word
  // TRUE and not the digit.
  worksheet_write_boolean(ws, 1, 1, 1, nullptr);
  // workbook_close writes the file and frees the workbook with its sheets and formats, so wb and
  // ws are used again below only after new ones have been assigned.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  const std::string richPath = (dir_ / "rich.xlsx").string();
  wb = workbook_new(richPath.c_str());
  ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  // A rich string is a list of pieces with a format each, null for the default one, and a null
  // pointer ends the list. The casts are needed because the library's struct holds a plain char*.
  // The reader must join "Ri" and "ch text" into one text.
  lxw_rich_string_tuple first = {bold, const_cast<char*>("Ri")};
  lxw_rich_string_tuple second = {nullptr, const_cast<char*>("ch text")};
  lxw_rich_string_tuple* parts[] = {&first, &second, nullptr};
  worksheet_write_rich_string(ws, 0, 0, parts, nullptr);
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

  ExcelBook book;
  ASSERT_TRUE(LoadBook(Path("inline.xlsx"), &book));
  EXPECT_EQ(book.sheets[0]->name, L"People");
  EXPECT_EQ(Text(book, 1, 1), L"Personnel ID");
  EXPECT_EQ(Text(book, 1, 2), L" spaced\nout ");
  EXPECT_EQ(Text(book, 2, 1), L"0.1");
  EXPECT_EQ(Text(book, 2, 2), L"TRUE");
  // The same book object is loaded a second time. Text() looks at the first sheet, so this passes
  // only if the sheets of the first load are gone.
  ASSERT_TRUE(LoadBook(Path("rich.xlsx"), &book));
  EXPECT_EQ(Text(book, 1, 1), L"Rich text");
}

// A save that can't succeed returns false and leaves nothing behind, neither a partly written file
// nor a folder made on the way.
TEST_F(ExcelTest, AFailedSaveLeavesNoFile) {
  CExcelApplication app;
  app.CreateDispatch(L"Excel.Application");
  CExcelWorkbook book = app.GetWorkbooks().Add(MakeVariantText(L""));
  book.GetWorksheets().GetItem(MakeVariantInt(1)).GetCells().SetItem(MakeVariantInt(1), MakeVariantInt(1),
                                                                      MakeVariantText(L"x"));
  EXPECT_FALSE(book.SaveAs(MakeVariantText(Path("no/such/folder.xlsx").c_str())));
  EXPECT_FALSE(book.SaveAs(MakeVariantText(L"")));
  // Would also find a directory "no" or a temporary file, not just a finished workbook.
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(app.CreateDispatch(L"Word.Application"));
}

// CSheetStream writes a sheet row by row, without the wrappers. This test follows a small one from
// Open through AddRow to Commit and checks how the sheet's style, a row's style and empty texts
// come out in the reader.
TEST_F(ExcelTest, StreamedSheetReadsBackLikeTheModel) {
  orvo::excel::CellStyle text;
  text.numberFormat = L"@";
  orvo::excel::CellStyle heading;
  heading.fillRgb = 0xD9D9D9;
  heading.bottom = BorderLine::Thin;
  {
    orvo::excel::CSheetStream sheet;
    // The style given to Open holds for the whole sheet, cells never written included; the check
    // of (40, 40) below depends on it.
    ASSERT_TRUE(sheet.Open((dir_ / "stream.xlsx").string(), text));
    ASSERT_TRUE(sheet.AddRow({L"ID", L"Name", L"Note"}, heading));
    ASSERT_TRUE(sheet.AddRow({L"00123", L"A longer name", L""}, {}));
    // The first text has an _xHHHH_ sequence in its middle, which must survive as written. The
    // last is two wide characters, which count as four for the column's width.
    ASSERT_TRUE(sheet.AddRow({L"x_x0041_y", L"", L"\u7ad9\u53f0"}, heading));
    EXPECT_EQ(sheet.RowCount(), 3);
    EXPECT_FALSE(fs::exists(dir_ / "stream.xlsx")) << "nothing in place before the commit";
    // The file gets its name only here; until then the target doesn't exist.
    ASSERT_TRUE(sheet.Commit());
  }
  ExcelBook book;
  ASSERT_TRUE(LoadBook(Path("stream.xlsx"), &book));
  const auto& sheet = *book.sheets.at(0);
  EXPECT_EQ(Text(book, 1, 2), L"Name");
  EXPECT_EQ(Text(book, 2, 1), L"00123");
  EXPECT_EQ(Text(book, 3, 1), L"x_x0041_y");
  EXPECT_EQ(sheet.Value(2, 3), nullptr) << "an empty text without a style of its own is no cell";
  // A row's style and the sheet's are both in force: row 1 shows the heading's fill and line.
  EXPECT_EQ(sheet.EffectiveStyle(1, 3).fillRgb.value_or(0), 0xD9D9D9u);
  EXPECT_EQ(sheet.EffectiveStyle(1, 3).bottom, BorderLine::Thin);
  EXPECT_EQ(sheet.EffectiveStyle(3, 2).fillRgb.value_or(0), 0xD9D9D9u) << "a blank cell keeps its row's style";
  // Row 2 was added with an empty style, so the fill of its neighbours must not carry over to it.
  EXPECT_FALSE(sheet.EffectiveStyle(2, 1).fillRgb.has_value());
  // (2, 1) is a written cell without a style of its own and (40, 40) lies outside the data; both
  // fall back to the sheet's format.
  for (auto [r, c] : {std::pair{2, 1}, std::pair{40, 40}}) EXPECT_EQ(sheet.EffectiveStyle(r, c).numberFormat.value_or(L""), L"@");
  // Widths as AutoFit gives them: the widest text plus a margin.
  // (the file format adds a fraction of a character for the cell margins)
  EXPECT_NEAR(sheet.columnWidths.at(2), orvo::excel::FittedWidth(13), 1.0);
  // Column 3 is four wide by "Note" and again by the two wide characters, 2 x 2. Column 2, above,
  // is 13 wide by "A longer name".
  EXPECT_NEAR(sheet.columnWidths.at(3), orvo::excel::FittedWidth(4), 1.0);
}

// The other way to format a streamed sheet: column by column and not as a whole, with notes, and
// with enough rows that the writer can't hold them until the end.
TEST_F(ExcelTest, StreamedSheetWithColumnFormatsNotesAndManyRows) {
  orvo::excel::CellStyle text;
  text.numberFormat = L"@";
  orvo::excel::CellStyle fill;
  fill.fillRgb = 0xFFEEDD;
  const std::vector<std::wstring> awkward = {L"a & b <c> d", L"ctrl\x01" L"char", L" lead and trail\t", L"_x0041_",
                                             L"\u738b\u5c0f\u660e"};
  // Far more rows than the writer holds before it writes them out.
  constexpr int kRows = 30000;
  {
    orvo::excel::CSheetStream sheet;
    ASSERT_TRUE(sheet.Open((dir_ / "columns.xlsx").string(), {}, nullptr, true));
    // Columns 1 and 3 become text columns and column 2 stays plain; the checks at the end compare
    // the two kinds.
    ASSERT_TRUE(sheet.SetColumnStyle(1, text));
    ASSERT_TRUE(sheet.SetColumnStyle(3, text));
    ASSERT_TRUE(sheet.AddRow({L"ID", L"Kind", L"Note"}, {}));
    EXPECT_FALSE(sheet.SetColumnStyle(2, text)) << "column formats come before the rows";
    // Notes may be added after the row they belong to and with rows still to come, unlike column
    // formats.
    ASSERT_TRUE(sheet.AddNote(1, 1, L"Required field\nof 23 characters"));
    ASSERT_TRUE(sheet.AddNote(1, 3, L"Free text"));
    for (int r = 2; r <= kRows; ++r) {
      // Rows 2 to 6 take the awkward texts in turn, row 4 for instance awkward[2]; from row 7 on
      // the third column is an empty text.
      const std::wstring note = r - 2 < static_cast<int>(awkward.size()) ? awkward[r - 2] : L"";
      // Only the last row has a style of its own, so it alone shows how a row's style and a
      // column's combine.
      ASSERT_TRUE(sheet.AddRow({std::to_wstring(r), L"", note}, r == kRows ? fill : orvo::excel::CellStyle{}));
    }
    ASSERT_TRUE(sheet.Commit());
  }
  // The finished file may be read and written by its owner and nobody else, that is mode 0600. The
  // mask leaves out file type and other bits.
  EXPECT_EQ(fs::status(dir_ / "columns.xlsx").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ExcelBook book;
  ASSERT_TRUE(LoadBook(Path("columns.xlsx"), &book));
  const auto& sheet = *book.sheets.at(0);
  EXPECT_EQ(sheet.name, L"Sheet1");
  for (size_t i = 0; i < awkward.size(); ++i) EXPECT_EQ(Text(book, static_cast<int>(i) + 2, 3), awkward[i]) << i;
  // One row at the start, one well inside and the last, so rows written out early and late are
  // both looked at.
  for (int r : {2, 9999, kRows}) EXPECT_EQ(Text(book, r, 1), std::to_wstring(r));
  EXPECT_EQ(sheet.Value(kRows + 1, 1), nullptr);
  // Cells and whole columns in their column's format; the other column in
  // the default one, its empty texts no cells.
  for (int r : {1, 2, kRows, kRows + 5}) {
    EXPECT_EQ(sheet.EffectiveStyle(r, 1).numberFormat.value_or(L""), L"@") << r;
    EXPECT_EQ(sheet.EffectiveStyle(r, 3).numberFormat.value_or(L""), L"@") << r;
    EXPECT_FALSE(sheet.EffectiveStyle(r, 2).numberFormat.has_value()) << r;
  }
  // Both this cell and (100, 3) were given an empty text; what differs is that column 2 has no
  // format.
  EXPECT_EQ(sheet.Value(3, 2), nullptr);
  EXPECT_NE(sheet.Value(100, 3), nullptr) << "an empty text in a formatted column is a blank cell";
  EXPECT_EQ(sheet.EffectiveStyle(kRows, 2).fillRgb.value_or(0), 0xFFEEDDu) << "the row's own style over the column's";
  // Styles combine property by property: the last row sets only a fill, so its cell in column 1
  // keeps the number format of the column.
  EXPECT_EQ(sheet.EffectiveStyle(kRows, 1).numberFormat.value_or(L""), L"@");
  ASSERT_EQ(sheet.notes.size(), 2u);
  EXPECT_EQ(sheet.notes.at({1, 1}), L"Required field\nof 23 characters");
  EXPECT_EQ(sheet.notes.at({1, 3}), L"Free text");
}

// A stream works beside its target until Commit. Dropped before that, or failed in Open, it must
// leave an existing file unchanged and no file of its own.
TEST_F(ExcelTest, AnUncommittedOrFailedStreamLeavesTheTargetAsItWas) {
  std::ofstream(dir_ / "old.xlsx") << "old";
  {
    orvo::excel::CSheetStream sheet;
    ASSERT_TRUE(sheet.Open((dir_ / "old.xlsx").string(), {}));
    ASSERT_TRUE(sheet.AddRow({L"new"}, {}));
  }  // never committed
  // This stream never opens, and the calls after it must return false and not touch the disk.
  orvo::excel::CSheetStream sheet;
  std::wstring error;
  EXPECT_FALSE(sheet.Open((dir_ / "no/such/folder.xlsx").string(), {}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(sheet.AddRow({L"x"}, {}));
  EXPECT_FALSE(sheet.Commit());
  std::ifstream in(dir_ / "old.xlsx");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "old");
  // One entry means that old.xlsx is alone: no leftover of the first stream, and no folder or file
  // made by the second, which still exists at this point.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

// Each case is a workbook with one part over a bound, or just at it, and the error must name that
// part. A bound is checked on the unpacked part, since packed these files are tiny.
TEST_F(ExcelTest, PartsNestedTooDeepOrTooLargeAreRefusedBeforeTheyAreParsed) {
  using orvo::excel::kMaxPartDepth;
  using workbooktest::Nested;
  using workbooktest::Row;
  using workbooktest::Sheet;
  const std::string ok = Row(1, {"ok"});
  // Small size bounds for the cases of size (the real ones are tens of
  // MiB); the depth bound is the real one.
  orvo::excel::BookLimits small;
  // A sheet with one padding has a little over 2,000 bytes and passes; with two it has over 4,000
  // and is refused for itself.
  small.partBytes = 3000;
  // Two padded sheets stay under 6,000 bytes together. The padding of three alone makes 3 x 2,007
  // = 6,021, so the third sheet is the one refused.
  small.bookBytes = 6000;
  const std::string padding = "<!--" + std::string(2000, ' ') + "-->";
  // Three sheets of their own parts, each within the bound of a part and
  // all three over that of the parts together.
  std::string sheets, rels;
  // Sheet and relationship are tied by the same id, rId1 to rId3. The list below adds only sheets
  // 2 and 3, as sheet 1 is the sheet text of the case itself.
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  const std::vector<archivetest::Entry> threeSheets = {
      {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>"},
      {"xl/worksheets/sheet2.xml", Sheet(ok + padding)},
      {"xl/worksheets/sheet3.xml", Sheet(ok + padding)}};

  struct Case {
    const char* file;
    std::string sheet;
    std::vector<archivetest::Entry> extra;
    const char* part;  // the part the error names; null: the file is read
  };
  // The two cases around the depth bound differ by one level. The document type is refused
  // although its part is small and flat.
  const Case cases[] = {
      {"deep.xlsx", Sheet(Nested(200000)), {}, "xl/worksheets/sheet1.xml"},
      {"deep-strings.xlsx", Sheet(ok), {{"xl/sharedStrings.xml", "<sst>" + Nested(200000) + "</sst>"}},
       "xl/sharedStrings.xml"},
      // worksheet and sheetData are the first two levels.
      {"at-the-bound.xlsx", Sheet(ok + Nested(kMaxPartDepth - 2)), {}, nullptr},
      {"over-the-bound.xlsx", Sheet(ok + Nested(kMaxPartDepth - 1)), {}, "xl/worksheets/sheet1.xml"},
      {"doctype.xlsx", "<!DOCTYPE worksheet [<!ENTITY e \"x\">]>" + Sheet(ok), {}, "xl/worksheets/sheet1.xml"},
      {"large.xlsx", Sheet(ok + padding + padding), {}, "xl/worksheets/sheet1.xml"},
      {"large-together.xlsx", Sheet(ok + padding), threeSheets, "xl/worksheets/sheet3.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(workbooktest::WriteWorkbook((dir_ / c.file).string(), c.sheet, c.extra));
    ExcelBook book;
    std::wstring error;
    // The small bounds hold for all the cases, so one that is to be read has to fit in 3,000 bytes
    // a part as well.
    const bool read = LoadBook(Path(c.file), &book, &error, small);
    if (!c.part) {
      ASSERT_TRUE(read) << orvo::text::WideToUtf8(error);
      EXPECT_EQ(Text(book, 1, 1), L"ok");
      continue;
    }
    EXPECT_FALSE(read);
    // rfind with position 0 looks at the start of the text only, so this asks whether the error
    // begins with the part's name.
    EXPECT_EQ(orvo::text::WideToUtf8(error).rfind(c.part, 0), 0u) << orvo::text::WideToUtf8(error);
  }
  EXPECT_LT(fs::file_size(dir_ / "deep.xlsx"), 8192u) << "the crafted file is small";
  // With the program's own bounds, and through the wrappers as the import
  // opens a file: no workbook.
  ExcelBook book;
  // Under the small bounds 200,000 levels are too many bytes as well. With the default ones, which
  // allow tens of MiB, it is the depth that refuses the file.
  EXPECT_FALSE(LoadBook(Path("deep.xlsx"), &book));
  // The same file that was refused above is read here, which shows that the bound on the total was
  // the reason and nothing in its content.
  EXPECT_TRUE(LoadBook(Path("large-together.xlsx"), &book));
  CExcelApplication app;
  app.CreateDispatch(L"Excel.Application");
  EXPECT_TRUE(app.GetWorkbooks().Add(MakeVariantText(Path("deep.xlsx").c_str())).IsNull());
}

// Files whose declared ranges are far larger than what they hold: the
// reader's work follows the cells the file has, and a file over the
// budget of cells or bytes is refused, whatever it declares.
TEST_F(ExcelTest, CraftedSheetsAreReadByWhatTheyHoldOrRefused) {
  using workbooktest::Row;
  using workbooktest::Sheet;
  // Cell formats are named by position: style 1 is the second xf, with number format 49 (the
  // built-in @) and fill 2, the FFEEDD one.
  const std::string styles =
      "<styleSheet><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill/>"
      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFEEDD\"/></patternFill></fill></fills>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"49\" fillId=\"2\"/></cellXfs></styleSheet>";
  // These relationships name styles.xml besides the sheet and the shared strings, so that the
  // reader finds it. Their types end like the real ones but are otherwise shortened.
  const std::vector<archivetest::Entry> withStyles = {
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml", styles}};
  // Reserves first because the results get long: the column ranges alone are 36 bytes x 100,000,
  // or 3.6 MB.
  auto repeat = [](const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  const std::string allColumns = "<col min=\"1\" max=\"16384\" style=\"1\"/>";
  // Exactly the longest text a cell may have; too-long.xlsx adds one more blank to it and must be
  // refused.
  const std::string longText(orvo::excel::kMaxCellText, ' ');
  const std::string longString = "<sst><si><t>" + std::string(30000, 'x') + "</t></si></sst>";
  orvo::excel::BookLimits small;
  // 4 MiB. The shared string has 30,000 characters: 200 copies make 6 million and are over it even
  // at one byte a character, while 20 copies fit.
  small.memory = 4 << 20;
  orvo::excel::BookLimits fewCells;
  // Used for column-widths.xlsx, which has a single cell but 1,000 columns of their own width:
  // those count against the budget of cells too.
  fewCells.cells = 500;
  // Two formats of 32,000 characters, given to columns in turn.
  const std::wstring zeros(32000, L'0'), hashes(32000, L'#');
  const std::vector<archivetest::Entry> longFormats = {
      withStyles[0],
      {"xl/styles.xml", "<styleSheet><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"" +
                            std::string(32000, '0') + "\"/><numFmt numFmtId=\"165\" formatCode=\"" +
                            std::string(32000, '#') +
                            "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
                            "<xf numFmtId=\"165\"/></cellXfs></styleSheet>"}};
  // A sheet whose first columns each have a <col> of their own.
  auto eachColumn = [](int columns, const std::function<std::string(int)>& attributes) {
    std::string cols;
    for (int c = 1; c <= columns; ++c) {
      cols += "<col min=\"" + std::to_string(c) + "\" max=\"" + std::to_string(c) + "\" " + attributes(c) + "/>";
    }
    return "<worksheet><cols>" + cols + "</cols><sheetData>" + Row(1, {"a"}) + "</sheetData></worksheet>";
  };
  // Odd columns get the "#" format and even ones the "0" format. Neighbours always differ, so no
  // two columns can be joined into one run.
  auto inTurn = [](int c) { return std::string(c % 2 ? "style=\"2\"" : "style=\"1\""); };

  // A case has either a refusal or a check. One without a refusal must have a check, as the loop
  // calls it without asking whether it is set. Empty limits stand for the program's own.
  struct Case {
    const char* file;
    std::string sheet;
    std::vector<archivetest::Entry> extra;
    orvo::excel::BookLimits limits;
    const wchar_t* refusal;  // in the error; null: the file is read
    std::function<void(const orvo::excel::ExcelSheet&)> check;
  };
  const Case cases[] = {
      // 100,000 column ranges over every column (16,384 map entries each
      // for a reader that expands them): one range, formatted to the end.
      {"all-columns.xlsx", "<worksheet><cols>" + repeat(allColumns, 100000) + "</cols><sheetData>" +
                               Row(1, {"a"}) + "</sheetData></worksheet>",
       withStyles, {}, nullptr,
       [](const orvo::excel::ExcelSheet& s) {
         // The ranges all cover the same columns with the same style, so each one leaves the
         // single run as it was.
         EXPECT_EQ(s.columnStyles.runs().size(), 1u);
         // Row 7 has no cells, so the fill comes from the column. The first FF of FFFFEEDD is the
         // alpha byte, which the reader drops.
         EXPECT_EQ(s.EffectiveStyle(7, orvo::excel::kMaxColumns).fillRgb.value_or(0), 0xFFEEDDu);
         EXPECT_EQ(s.Value(1, 1)->text, L"a");
       }},
      // Rows and cells far apart are not filled in.
      {"sparse.xlsx", Sheet(Row(1, {"first"}) + "<row r=\"1048576\"><c r=\"XFD1048576\"><v>9</v></c></row>"),
       {}, {}, nullptr,
       [](const orvo::excel::ExcelSheet& s) {
         // The range from A1 to XFD1048576 spans 2^34 cells, about 17 billion; two are stored.
         EXPECT_EQ(s.cells.size(), 2u);
         EXPECT_EQ(s.Value(1048576, 16384)->text, L"9");
       }},
      // A sheet declaring more cells than a workbook may have, in a few
      // kilobytes, is refused before any is made; so is one over a smaller
      // budget.
      {"many-cells.xlsx", Sheet("<row>" + repeat("<c s=\"1\"/>", orvo::excel::kMaxBookCells + 1) + "</row>"),
       withStyles, {}, L"more cells", nullptr},
      // Blanks are kept as they are, up to the longest text of a cell.
      {"blanks.xlsx", Sheet("<row><c t=\"inlineStr\"><is><t>" + longText + "</t></is></c><c t=\"inlineStr\"><is><t> a\r\n\tb  </t></is></c></row>"),
       {}, {}, nullptr,
       [&](const orvo::excel::ExcelSheet& s) {
         EXPECT_EQ(s.Value(1, 1)->text, std::wstring(longText.begin(), longText.end()));
         // The carriage return and line feed become one line feed, as XML asks; the tab and the
         // outer blanks stay.
         EXPECT_EQ(s.Value(1, 2)->text, L" a\n\tb  ");
       }},
      {"too-long.xlsx", Sheet("<row><c t=\"inlineStr\"><is><t>" + longText + " </t></is></c></row>"), {}, {},
       L"too long", nullptr},
      // One long shared string copied into every cell that names it.
      {"copied.xlsx", Sheet("<row>" + repeat("<c t=\"s\"><v>0</v></c>", 200) + "</row>"),
       {{"xl/sharedStrings.xml", longString}}, small, L"more data", nullptr},
      {"copied-within.xlsx", Sheet("<row>" + repeat("<c t=\"s\"><v>0</v></c>", 20) + "</row>"),
       {{"xl/sharedStrings.xml", longString}}, small, nullptr,
       [](const orvo::excel::ExcelSheet& s) { EXPECT_EQ(s.Value(1, 20)->text.size(), 30000u); }},
      // Formula cells are read by the result the file holds; an error
      // result or none is no value. References and CDATA are decoded.
      {"formulas.xlsx",
       Sheet("<row><c><f>1+1</f><v>2</v></c><c t=\"str\"><f>A1&amp;\"x\"</f><v>2x</v></c><c><f>A1</f></c>"
             "<c t=\"str\"><f>A1</f><v></v></c><c t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
             "<c t=\"inlineStr\"><is><t>&lt;&#x41;&#66;&amp;<![CDATA[<&>]]></t></is></c></row>"),
       {}, {}, nullptr,
       [](const orvo::excel::ExcelSheet& s) {
         // The formula's text, 1+1, is passed over and the stored result 2 taken, with the kind it
         // has in the file.
         EXPECT_EQ(s.Value(1, 1)->kind, ExcelVariant::Kind::Number);
         EXPECT_EQ(s.Value(1, 1)->text, L"2");
         EXPECT_EQ(s.Value(1, 2)->text, L"2x");
         // In order: a formula without a result, one with an empty result, and an error.
         for (int c : {3, 4, 5}) EXPECT_EQ(s.Value(1, c), nullptr) << c;
         // Made of &lt;, the references &#x41; (A) and &#66; (B), &amp; and the CDATA text <&>,
         // which is taken literally.
         EXPECT_EQ(s.Value(1, 6)->text, L"<AB&<&>");
       }},
      {"mismatched.xlsx", Sheet("<row><c><v>1</v></c></rov>"), {}, {}, L"not well formed", nullptr},
      // A text of 80 kB as written (references and line ends all along it)
      // is decoded in pieces: nothing is lost or doubled where they meet.
      {"long-decoded.xlsx",
       Sheet("<row><c t=\"inlineStr\"><is><t>" + repeat("&#x41;b\r\nc", 8000) + "</t></is></c></row>"), {}, {},
       nullptr,
       [&](const orvo::excel::ExcelSheet& s) {
         // Every 10 bytes as written decode to the 4 characters "Ab", line feed and "c", so 80,000
         // bytes give 32,000 characters.
         std::wstring expected;
         for (int i = 0; i < 8000; ++i) expected += L"Ab\nc";
         EXPECT_EQ(s.Value(1, 1)->text, expected);
       }},
      // Each of 8,192 columns its own run of a long format, a gigabyte of
      // copies: each run is counted.
      {"column-formats.xlsx", eachColumn(8192, inTurn), longFormats, {}, L"more data", nullptr},
      {"column-formats-within.xlsx", eachColumn(16, inTurn), longFormats, small, nullptr,
       [&](const orvo::excel::ExcelSheet& s) {
         // 16 runs of 32,000 characters are about 2 MB at four bytes each, within the 4 MiB of
         // this case.
         EXPECT_EQ(s.columnStyles.runs().size(), 16u);
         EXPECT_EQ(s.EffectiveStyle(1, 1).numberFormat, hashes);
         EXPECT_EQ(s.EffectiveStyle(9, 16).numberFormat, zeros);
         // Column 17 has no col element of its own and must not take over the format of column 16.
         EXPECT_EQ(s.EffectiveStyle(1, 17).numberFormat, std::nullopt);
       }},
      {"column-widths.xlsx",
       eachColumn(1000, [](int c) { return std::string(c % 2 ? "width=\"9\"" : "width=\"20\"") + " customWidth=\"1\""; }),
       {}, fewCells, L"more cells", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(workbooktest::WriteWorkbook((dir_ / c.file).string(), c.sheet, c.extra));
    // At most 64 KiB on disk, although some of these unpack to megabytes; the size of the file
    // says nothing about the work it asks for.
    EXPECT_LT(fs::file_size(dir_ / c.file), 64u << 10) << "the crafted file is small";
    ExcelBook book;
    std::wstring error;
    const bool read = LoadBook(Path(c.file), &book, &error, c.limits);
    if (c.refusal) {
      EXPECT_FALSE(read);
      // The error must have the reason in it and, by the next check, begin with a part's path, so
      // a case refused for another reason fails here.
      EXPECT_NE(error.find(c.refusal), std::wstring::npos) << orvo::text::WideToUtf8(error);
      EXPECT_EQ(error.rfind(L"xl/", 0), 0u) << "the part is named";
      continue;
    }
    ASSERT_TRUE(read) << orvo::text::WideToUtf8(error);
    c.check(*book.sheets.at(0));
  }
  // Through the wrappers, the sparse sheet's rows come as they are.
  CExcelApplication app;
  // Reads sparse.xlsx, which the loop above has written, so this has to stay after it.
  app.CreateDispatch(L"Excel.Application");
  CExcelRange used = app.GetWorkbooks().Add(MakeVariantText(Path("sparse.xlsx").c_str())).GetWorksheets()
                         .GetItem(MakeVariantInt(1)).GetUsedRange();
  EXPECT_EQ(used.GetRows().GetCount(), 1048576);
  // Takes a first row and the largest number of rows to give. Rows without cells are skipped and
  // don't count, so both rows come although a million lie between them.
  const std::vector<ExcelRowValues> rows = used.GetUsedRows(1, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row, 1);
  EXPECT_EQ(rows[0].values.at(0).text, L"first");
  EXPECT_EQ(rows[1].row, 1048576);
  // A row that is given is filled up to the width of the range, so its only value, in XFD, is the
  // last of 16,384.
  EXPECT_EQ(rows[1].values.size(), 16384u);
  EXPECT_EQ(rows[1].values.back().text, L"9");
  // From row 2 on only the last row is left; in the next line the limit of one row cuts the list
  // after the first.
  EXPECT_EQ(used.GetUsedRows(2, 10).size(), 1u);
  EXPECT_EQ(used.GetUsedRows(1, 1).size(), 1u);
}

// Small files that repeat one costly thing, each read within a budget far
// smaller than a copy for each use would take: a number format is kept once
// however many cell formats name it, a comments part once however many
// sheets name it (they share its notes until one is changed), and a shared
// string costs its text however many runs it was written in. (What they
// cost in time and memory is benchmarked.)
TEST_F(ExcelTest, WhatAWorkbookRepeatsIsKeptOnce) {
  using workbooktest::LongNumberFormats;
  using workbooktest::ManyRunStrings;
  using workbooktest::SheetsSharingComments;
  orvo::excel::BookLimits tight;
  // 16 MiB, the budget for all three files; it is what makes a copy for each use fail.
  tight.memory = 16 << 20;
  // Each case brings its own writer. The check gets a book it may change, which the shared
  // comments need to show that a changed note parts from the others.
  struct Case {
    const char* file;
    std::function<bool(const std::string&)> write;
    std::function<void(ExcelBook&)> check;
  };
  const Case cases[] = {
      {"number-formats.xlsx", LongNumberFormats::Write,
       [](ExcelBook& book) {
         const auto& s = *book.sheets.at(0);
         // Gives the number format expected for a cell format, widened character by character,
         // which is enough for ASCII.
         auto code = [](int cellFormat) {
           const std::string code = LongNumberFormats::Code(LongNumberFormats::FormatOf(cellFormat));
           return std::wstring(code.begin(), code.end());
         };
         EXPECT_EQ(s.EffectiveStyle(1, 1).numberFormat, code(1));
         EXPECT_EQ(s.EffectiveStyle(1, 2).numberFormat, code(LongNumberFormats::kCellFormats - 1));
         // Makes sure the two formats compared above differ; if they were equal, a mix-up between
         // them would go unnoticed.
         EXPECT_NE(code(1), code(LongNumberFormats::kCellFormats - 1));
         EXPECT_EQ(s.EffectiveStyle(2, 1).numberFormat, std::nullopt);
       }},
      {"shared-comments.xlsx", SheetsSharingComments::Write,
       [](ExcelBook& book) {
         ASSERT_EQ(book.sheets.size(), static_cast<size_t>(SheetsSharingComments::kSheets));
         const auto& first = *book.sheets.front();
         for (const auto& sheet : book.sheets) {
           ASSERT_EQ(sheet->notes.size(), static_cast<size_t>(SheetsSharingComments::kNotes)) << sheet->name;
           EXPECT_TRUE(sheet->notes.SharedWith(first.notes)) << sheet->name;
           // The sheets share their notes but not their cells: each holds "s" followed by its own
           // name without the first character.
           EXPECT_EQ(sheet->Value(1, 1)->text, L"s" + sheet->name.substr(1));
         }
         const std::string note = SheetsSharingComments::Note(7);
         EXPECT_EQ(first.notes.at({7, 1}), std::wstring(note.begin(), note.end()));
         // A note changed on one sheet is that sheet's alone.
         auto& second = *book.sheets.at(1);
         // Writing through the non-const operator gives this sheet a set of its own first. The
         // first sheet keeps the old note, and the third still shares with the first.
         second.notes[{7, 1}] = L"changed";
         EXPECT_EQ(second.notes.at({7, 1}), L"changed");
         EXPECT_EQ(first.notes.at({7, 1}), std::wstring(note.begin(), note.end()));
         EXPECT_FALSE(second.notes.SharedWith(first.notes));
         EXPECT_TRUE(book.sheets.at(2)->notes.SharedWith(first.notes));
       }},
      {"string-runs.xlsx", ManyRunStrings::Write,
       [](ExcelBook& book) { EXPECT_EQ(book.sheets.at(0)->Value(1, 1)->text, L"abc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(c.write((dir_ / c.file).string()));
    EXPECT_LT(fs::file_size(dir_ / c.file), 1u << 20) << "the crafted file is small";
    ExcelBook book;
    std::wstring error;
    ASSERT_TRUE(LoadBook(Path(c.file), &book, &error, tight)) << orvo::text::WideToUtf8(error);
    c.check(book);
  }

  // A sheet naming two comments parts (one of them twice) has the notes of
  // both, in a set of its own.
  auto comments = [](const std::string& cell, const std::string& text) {
    // A comments part with a single note, just enough for the reader to take the cell's name and
    // the text.
    return "<comments><commentList><comment ref=\"" + cell + "\"><text><t>" + text +
           "</t></text></comment></commentList></comments>";
  };
  // rId1 names the part relative to the sheet's folder and rId3 from the root of the package. Both
  // lead to xl/comments1.xml, so its note must count once.
  ASSERT_TRUE(workbooktest::WriteWorkbook(
      (dir_ / "two-comments.xlsx").string(), workbooktest::Sheet(workbooktest::Row(1, {"a"})),
      {{"xl/worksheets/_rels/sheet1.xml.rels",
        "<Relationships>" + workbooktest::Relationship("rId1", workbooktest::kCommentsType, "../comments1.xml") +
            workbooktest::Relationship("rId2", workbooktest::kCommentsType, "../comments2.xml") +
            workbooktest::Relationship("rId3", workbooktest::kCommentsType, "/xl/comments1.xml") +
            "</Relationships>"},
       {"xl/comments1.xml", comments("A1", "first")},
       {"xl/comments2.xml", comments("C3", "second")}}));
  ExcelBook book;
  std::wstring error;
  ASSERT_TRUE(LoadBook(Path("two-comments.xlsx"), &book, &error)) << orvo::text::WideToUtf8(error);
  const auto& notes = book.sheets.at(0)->notes;
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.at({1, 1}), L"first");
  // C3 is row 3, column 3: the keys are row and column, both from 1.
  EXPECT_EQ(notes.at({3, 3}), L"second");
}

// ColumnRanges keeps values for runs of columns. A later Set wins over an earlier one, splits the
// runs it cuts into and joins neighbours of equal value.
TEST(ExcelColumnRanges, RangesOverlapSplitAndJoin) {
  orvo::excel::ColumnRanges<int> columns;
  columns.Set(1, orvo::excel::kMaxColumns, 1);
  // Splits the one run into three: 1 to 4, 5 to 10 and 11 to the last column.
  columns.Set(5, 10, 2);
  columns.Set(0, 2, 3);                 // clamped to column 1
  columns.Set(20, 99999, 4);            // and to the last column
  columns.Set(30, 10, 9);               // an empty range changes nothing
  // Looks at both sides of each border between runs, and at the columns just outside the sheet,
  // which have no value.
  const struct {
    int column;
    int value;  // 0: none
  } kCases[] = {{1, 3}, {2, 3}, {3, 1}, {4, 1}, {5, 2}, {10, 2}, {11, 1}, {19, 1}, {20, 4}, {16384, 4}, {0, 0}, {16385, 0}};
  for (const auto& c : kCases) {
    const int* value = columns.Find(c.column);
    EXPECT_EQ(value ? *value : 0, c.value) << c.column;
  }
  // The runs are 1-2, 3-4, 5-10, 11-19 and 20-16384.
  EXPECT_EQ(columns.runs().size(), 5u);
  // Where Find gives a null pointer, at throws.
  EXPECT_THROW(columns.at(0), std::out_of_range);
  // Setting the middle back joins the runs around it.
  columns.Set(5, 10, 1);
  // Columns 3-4, 5-10 and 11-19 now all hold 1 and become one run, between 1-2 and 20-16384.
  EXPECT_EQ(columns.runs().size(), 3u);
  // Update reaches every column of the range, those without a value too.
  orvo::excel::ColumnRanges<int> sparse;
  sparse.Set(3, 4, 5);
  // A column without a value starts from 0 here: 1-2 and 5-6 become 1, while 3-4 go from 5 to 6.
  // That makes the three runs counted below.
  sparse.Update(1, 6, [](int& v) { v += 1; });
  EXPECT_EQ(sparse.at(1), 1);
  EXPECT_EQ(sparse.at(3), 6);
  EXPECT_EQ(sparse.at(6), 1);
  EXPECT_EQ(sparse.Find(7), nullptr);
  EXPECT_EQ(sparse.runs().size(), 3u);
}

// CheckPartMarkup looks at the text of a part before a parser does and also bounds its depth. It
// is no full check: plain text passes, while a document type is refused though XML allows it.
TEST(ExcelPartMarkup, WhatMayGoToTheParser) {
  // An element closed in its own tag adds no level, so <a><b/><c /></a> fits a depth of 1. Tags
  // inside comments, CDATA and a quoted ">" don't count either. Most refusals use a depth of 5, so
  // that depth can't be their reason.
  const struct {
    const char* xml;
    int maxDepth;
    bool taken;
  } cases[] = {
      {"<a><b></b></a>", 2, true},
      {"<a><b></b></a>", 1, false},
      {"<a><b/><c /></a>", 1, true},
      {"<?xml version=\"1.0\"?><a x='1' y = \"2>3/>\"/>", 1, true},
      {"<a><!-- <b><c> --><![CDATA[<d><e>]]></a>", 1, true},
      {"<a\n  xmlns:x=\"u\"\n  x:y='v'\n>text &amp; more > less</a >", 1, true},
      {"plain text", 1, true},
      {"<a x=\"<b>\"></a>", 5, false},
      {"<a x=1></a>", 5, false},
      {"<a x=\"1\"y=\"2\"></a>", 5, false},
      {"<a x=\"1></a>", 5, false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a/>", 5, false},
      {"</a>", 5, false},
      {"<a></a></a>", 5, false},
      {"<a><!-- open", 5, false},
      {"<a><![CDATA[ open", 5, false},
      {"<?pi a>b?><a/>", 5, false},
      {"<1a/>", 5, false},
      {"<a", 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(orvo::excel::CheckPartMarkup(c.xml, c.maxDepth), c.taken) << c.xml;
}

// Cell names both ways: a name parsed to row and column, and the column turned back into its
// letters.
TEST(ExcelCellNames, ParseAndName) {
  struct Case {
    // Letters count in base 26 from A = 1: AA is 26 + 1 = 27 and XFD is 24 x 676 + 6 x 26 + 4 =
    // 16,384, the last column. Dollar signs are passed over.
    const wchar_t* name;
    int row, column;
  } good[] = {{L"A1", 1, 1}, {L"O1", 1, 15}, {L"$B$12", 12, 2}, {L"AA3", 3, 27}, {L"XFD1048576", 1048576, 16384}};
  for (const Case& c : good) {
    int r = 0, col = 0;
    ASSERT_TRUE(orvo::excel::ParseCellName(c.name, &r, &col)) << c.name;
    EXPECT_EQ(r, c.row);
    EXPECT_EQ(col, c.column);
    std::wstring letters;
    // Keeps just the letters, "B" of "$B$12", as ColumnName gives a column without dollar signs or
    // a row.
    for (const wchar_t* p = c.name; *p; ++p) {
      if (*p >= L'A' && *p <= L'Z') letters += *p;
    }
    EXPECT_EQ(orvo::excel::ColumnName(col), letters);
  }
  // No name, the parts in the wrong order, row 0, no row, one column and one row past the last,
  // and a range where a single cell is wanted.
  for (const wchar_t* bad : {L"", L"1A", L"A0", L"A", L"XFE1", L"A1048577", L"A1:B2"}) {
    int r, col;
    EXPECT_FALSE(orvo::excel::ParseCellName(bad, &r, &col)) << bad;
  }
}

}  // namespace
