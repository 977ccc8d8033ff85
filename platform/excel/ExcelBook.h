#pragma once
// The workbook model behind the spreadsheet wrappers: sheets of cells with
// values, number formats, fills, borders, column widths and cell notes,
// saved as .xlsx (SaveBook) and read back from .xlsx (LoadBook).
//
// Rows and columns count from 1 as in a spreadsheet.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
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

// A value for each of a set of columns, kept as runs of neighbouring
// columns: setting a value over a range of columns costs the same for one
// column as for all 16,384, and holds at most two more runs.
template <class T>
class ColumnRanges {
 public:
  struct Run {
    int last;  // the run covers its key, its first column, to last
    T value;
  };
  using Runs = std::map<int, Run>;

  // The value of columns first to last (clamped to 1..kMaxColumns), over
  // what they had.
  void Set(int first, int last, const T& value) {
    if (!Clamp(&first, &last)) return;
    Split(first);
    Split(last + 1);
    runs_.erase(runs_.lower_bound(first), runs_.upper_bound(last));
    auto it = runs_.emplace(first, Run{last, value}).first;
    Merge(it);
  }
  // Calls f(value) on the value of each column of first to last; a column
  // without one gets T() first.
  template <class F>
  void Update(int first, int last, F f) {
    if (!Clamp(&first, &last)) return;
    Split(first);
    Split(last + 1);
    for (int next = first; next <= last;) {
      auto it = runs_.find(next);
      if (it == runs_.end()) {
        auto after = runs_.upper_bound(next);
        const int end = after == runs_.end() || after->first > last ? last : after->first - 1;
        it = runs_.emplace(next, Run{end, T()}).first;
      }
      f(it->second.value);
      next = it->second.last + 1;
    }
    for (auto it = runs_.lower_bound(first); it != runs_.end() && it->first <= last;) it = std::next(Merge(it));
  }
  // The column's value; null when it has none.
  const T* Find(int column) const {
    auto it = runs_.upper_bound(column);
    if (it == runs_.begin()) return nullptr;
    --it;
    return column <= it->second.last ? &it->second.value : nullptr;
  }
  const T& at(int column) const {
    const T* value = Find(column);
    if (!value) throw std::out_of_range("no value for the column");
    return *value;
  }
  bool empty() const { return runs_.empty(); }
  void clear() { runs_.clear(); }
  // The runs, by their first column.
  const Runs& runs() const { return runs_; }
  typename Runs::iterator begin() { return runs_.begin(); }
  typename Runs::iterator end() { return runs_.end(); }
  typename Runs::const_iterator begin() const { return runs_.begin(); }
  typename Runs::const_iterator end() const { return runs_.end(); }

 private:
  static bool Clamp(int* first, int* last) {
    *first = std::max(*first, 1);
    *last = std::min(*last, kMaxColumns);
    return *first <= *last;
  }
  // Makes column a run's first column when a run covers it.
  void Split(int column) {
    auto it = runs_.upper_bound(column);
    if (it == runs_.begin()) return;
    --it;
    if (it->first == column || it->second.last < column) return;
    Run rest{it->second.last, it->second.value};
    it->second.last = column - 1;
    runs_.emplace(column, std::move(rest));
  }
  // Joins the run with its neighbours of the same value; answers the run
  // that now holds its columns.
  typename Runs::iterator Merge(typename Runs::iterator it) {
    if (it != runs_.begin()) {
      auto before = std::prev(it);
      if (before->second.last + 1 == it->first && before->second.value == it->second.value) {
        before->second.last = it->second.last;
        runs_.erase(it);
        it = before;
      }
    }
    auto after = std::next(it);
    if (after != runs_.end() && it->second.last + 1 == after->first && after->second.value == it->second.value) {
      it->second.last = after->second.last;
      runs_.erase(after);
    }
    return it;
  }

  Runs runs_;
};

// The notes (comments) of a sheet, by cell. Sheets may share one set: the
// reader gives every sheet that names the same comments part the set it
// read once. A change gives the sheet a copy of its own first.
class ExcelNotes {
 public:
  using Map = std::map<CellKey, std::wstring>;

  ExcelNotes() = default;
  explicit ExcelNotes(Map notes) : map_(std::make_shared<Map>(std::move(notes))) {}

  // The cell's note (made empty when it has none), in the sheet's own set.
  std::wstring& operator[](const CellKey& key) { return Own()[key]; }
  const std::wstring& at(const CellKey& key) const { return Get().at(key); }
  size_t size() const { return map_ ? map_->size() : 0; }
  bool empty() const { return size() == 0; }
  Map::const_iterator begin() const { return Get().begin(); }
  Map::const_iterator end() const { return Get().end(); }
  // Whether both are the one set (not equal copies).
  bool SharedWith(const ExcelNotes& other) const { return map_ && map_ == other.map_; }

 private:
  const Map& Get() const {
    static const Map kNone;
    return map_ ? *map_ : kNone;
  }
  Map& Own() {
    if (!map_) map_ = std::make_shared<Map>();
    else if (map_.use_count() > 1) map_ = std::make_shared<Map>(*map_);
    return *map_;
  }

  std::shared_ptr<Map> map_;  // null: no notes
};

struct ExcelSheet {
  std::wstring name;
  std::map<CellKey, ExcelCell> cells;      // row by row
  ExcelNotes notes;                        // cell notes (comments)
  CellStyle sheetStyle;                    // of every cell
  ColumnRanges<CellStyle> columnStyles;    // of whole columns
  ColumnRanges<double> columnWidths;       // in characters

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
// Bounds of the reader. Each part is unpacked whole and read as a stream
// (no tree of it is built), so a part costs its size while it is read (the
// styles part while the sheets are read too: the number formats' texts
// stay where it has them); the workbook model it fills is bounded by a
// budget of cells and of bytes: every cell, note, shared string, format,
// relationship and run of column formats or widths kept counts as one cell
// and as the bytes it takes (its texts included), and a sheet that
// declares more cells than are left is refused before it is read. What a
// file repeats is kept once: a number
// format named by many cell formats, a comments part named by many sheets
// (read once, its notes shared by those sheets), the shared strings (one
// text after another, a string costing its bytes however many runs it was
// written in). So a few kilobytes of file that declare millions of cells,
// or one long text copied into every cell or every column, are refused
// before they take the memory. A register of 55,000 persons with every
// column filled has about 1.3 million cells and shared strings, which take
// about 170 MB (about 200 MB at the peak of its reading).
inline constexpr size_t kMaxPartBytes = size_t{64} << 20;
inline constexpr size_t kMaxBookBytes = size_t{128} << 20;
inline constexpr int kMaxPartDepth = 256;
inline constexpr size_t kMaxBookCells = 2000000;
inline constexpr size_t kMaxBookMemory = size_t{512} << 20;

struct BookLimits {
  size_t partBytes = kMaxPartBytes;  // one part unpacked
  size_t bookBytes = kMaxBookBytes;  // the parts read, together
  int depth = kMaxPartDepth;         // element nesting of a part
  size_t cells = kMaxBookCells;      // cells and other items kept
  size_t memory = kMaxBookMemory;    // bytes of what is kept
};

// Reads an .xlsx file: values (shared, inline and formula-result texts,
// numbers, booleans; an error value is an empty cell), number formats,
// fills, borders, column widths and notes of every sheet. A file with a
// part over a bound of limits, a part that CheckPartMarkup refuses or that
// is not well formed, a text longer than kMaxCellText, or more cells or
// bytes than the budget of limits, is not read (false, the part named at
// the start of *error).
bool LoadBook(const std::wstring& path, ExcelBook* book, std::wstring* error = nullptr,
              const BookLimits& limits = {});

// True when the markup of a part may go to the parser: elements (with
// name="value" or name='value' attributes), text, comments, CDATA
// sections and processing instructions, no document type declaration, no
// end tag without its start, and no element nested deeper than maxDepth.
bool CheckPartMarkup(const std::string& xml, int maxDepth);

}  // namespace orvo::excel
