#pragma once
// The workbook model behind the spreadsheet wrappers: sheets of cells with
// values, number formats, fills, borders, column widths and cell notes,
// saved as .xlsx (SaveBook) and read back from .xlsx (LoadBook).
//
// Rows and columns count from 1 as in a spreadsheet.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::excel {

constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Longest text a cell or a note holds.
constexpr size_t kMaxCellText = 32767;

// A cell value. Numbers carry their text form as well ("4294967295").
struct ExcelVariant {
  enum class Kind { Empty, Number, Text, Boolean };
  Kind kind = Kind::Empty;
  double number = 0;
  std::wstring text;

  bool IsEmpty() const { return kind == Kind::Empty; }
  // The value as text: the text, a number's text form, "TRUE"/"FALSE".
  const std::wstring& ToText() const { return text; }
};

ExcelVariant NumberVariant(double value);
ExcelVariant TextVariant(std::wstring text);

// Border line styles of a cell edge.
enum class BorderLine : uint8_t { None = 0, Hair, Thin, Medium, Thick };

// A format; unset parts come from the column, then from the sheet.
struct CellStyle {
  std::optional<std::wstring> numberFormat;  // "@", "0.00", "General" ...
  std::optional<uint32_t> fillRgb;           // solid fill, 0xRRGGBB
  BorderLine top = BorderLine::None;
  BorderLine bottom = BorderLine::None;
  BorderLine left = BorderLine::None;
  BorderLine right = BorderLine::None;

  bool HasBorder() const {
    return top != BorderLine::None || bottom != BorderLine::None || left != BorderLine::None ||
           right != BorderLine::None;
  }
  bool IsDefault() const { return !numberFormat && !fillRgb && !HasBorder(); }
  // This style with the unset parts taken from under.
  CellStyle Over(const CellStyle& under) const;
  bool operator==(const CellStyle&) const = default;
};

struct ExcelCell {
  ExcelVariant value;
  CellStyle style;
};

using CellKey = std::pair<int, int>;  // row, column

struct ExcelSheet {
  std::wstring name;
  std::map<CellKey, ExcelCell> cells;      // row by row
  std::map<CellKey, std::wstring> notes;   // cell notes (comments)
  CellStyle sheetStyle;                    // of every cell
  std::map<int, CellStyle> columnStyles;   // of whole columns
  std::map<int, double> columnWidths;      // in characters

  // The cell's format as shown: its own over its column's over the sheet's.
  CellStyle EffectiveStyle(int row, int column) const;
  const ExcelVariant* Value(int row, int column) const;
};

struct ExcelBook {
  std::vector<std::shared_ptr<ExcelSheet>> sheets;
};

// Display width of a text in character units (wide East Asian characters
// count twice); the widest line of a multi-line text.
double TextWidth(const std::wstring& text);
// The column width AutoFit gives a column whose widest text is that wide.
double FittedWidth(double textWidth);

// "A1" -> (1, 1), "$O$12" -> (12, 15); false for anything else.
bool ParseCellName(const std::wstring& name, int* row, int* column);
std::wstring ColumnName(int column);  // 1 -> "A", 27 -> "AA"

// Writes the book as .xlsx (whole or not at all: a temporary file beside
// the target replaces it only when complete). The path is UTF-8. An
// ownerOnly file (for secrets such as PINs) is made with mode 0600.
bool SaveBook(const ExcelBook& book, const std::string& path, std::wstring* error = nullptr, bool ownerOnly = false);
// Bounds of the reader. Each part is unpacked whole and parsed into a tree,
// so the sizes bound the memory a file can take (a fully filled register
// of 55,000 persons has a sheet part of about 53 MB); the parser descends
// once per nesting level, so a few kilobytes nested some hundred thousand
// levels deep would overflow its stack.
inline constexpr size_t kMaxPartBytes = size_t{64} << 20;
inline constexpr size_t kMaxBookBytes = size_t{128} << 20;
inline constexpr int kMaxPartDepth = 256;

struct BookLimits {
  size_t partBytes = kMaxPartBytes;  // one part unpacked
  size_t bookBytes = kMaxBookBytes;  // the parts read, together
  int depth = kMaxPartDepth;         // element nesting of a part
};

// Reads an .xlsx file: values (shared, inline and formula-result texts,
// numbers, booleans), number formats, fills, borders, column widths and
// notes of every sheet. A file with a part over a bound of limits, or with
// a part that CheckPartMarkup refuses, is not read (false, the part named
// at the start of *error).
bool LoadBook(const std::wstring& path, ExcelBook* book, std::wstring* error = nullptr,
              const BookLimits& limits = {});

// True when the markup of a part may go to the parser: elements (with
// name="value" or name='value' attributes), text, comments, CDATA
// sections and processing instructions, no document type declaration, no
// end tag without its start, and no element nested deeper than maxDepth.
bool CheckPartMarkup(const std::string& xml, int maxDepth);

}  // namespace orvo::excel
