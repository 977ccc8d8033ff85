/*
 * Implements the spreadsheet wrappers over a shared in-memory workbook. Calls go down from
 * application to workbook to sheet to range, and each wrapper holds a shared pointer to its
 * object, so a change made through one copy shows in the others. Ranges hold 1-based inclusive
 * bounds and read or write the sheet's sparse cell map, which is ordered by row, then column.
 * Formatting creates cells without a value, so code that looks for data has to skip empty ones.
 * Nothing reaches the disk until SaveAs.
 */
#include "platform/excel/Excel.h"

#include <algorithm>
#include <cwchar>

#include "platform/text/Unicode.h"

using orvo::excel::BorderLine;
using orvo::excel::CellStyle;
using orvo::excel::ExcelBook;
using orvo::excel::ExcelSheet;
using orvo::excel::kMaxColumns;
using orvo::excel::kMaxRows;

namespace orvo::excel {
// The open workbooks, shared by the application and its workbooks wrappers. Workbook wrappers own
// their book as well, so a book still held by one survives Quit and Close.
struct ExcelApplicationState {
  std::vector<std::shared_ptr<ExcelBook>> books;
};
}  // namespace orvo::excel

ExcelVariant MakeVariantInt(int value) { return orvo::excel::NumberVariant(value); }

ExcelVariant MakeVariantText(const wchar_t* text) { return orvo::excel::TextVariant(text ? text : L""); }

ExcelVariant MakeVariantFromCString(const CString& text) { return orvo::excel::TextVariant(text.str()); }

namespace {

// An index argument: a number, or a text holding one.
int ToIndex(const ExcelVariant& v) {
  // The fraction is dropped, so 2.9 gives 2. In a text the leading digits count: "12abc" gives 12,
  // and a text without a number gives 0, which is below the first valid index.
  if (v.kind == ExcelVariant::Kind::Number) return static_cast<int>(v.number);
  return static_cast<int>(std::wcstol(v.text.c_str(), nullptr, 10));
}

std::shared_ptr<ExcelSheet> NewSheet(const std::wstring& name) {
  auto sheet = std::make_shared<ExcelSheet>();
  sheet->name = name;
  return sheet;
}

// Calls apply(style) on the format of every cell of the area: the sheet's
// format for the whole sheet, the columns' formats for whole columns, the
// cells' own formats otherwise. Cells below a wider format drop their own
// value of what changed, so the new one shows.
template <class Apply, class Clear>
void ForEachStyle(ExcelSheet& sheet, int r1, int c1, int r2, int c2, Apply apply, Clear clear) {
  // An area that spans all rows is stored as a column or sheet format, so it covers cells that do
  // not exist yet without creating them.
  const bool allRows = r1 == 1 && r2 == kMaxRows;
  const bool allColumns = c1 == 1 && c2 == kMaxColumns;
  if (allRows) {
    if (allColumns) {
      apply(sheet.sheetStyle);
      // Column formats take precedence over the sheet's, so their own value of the changed
      // property must go or it would hide the new one.
      for (auto& [first, run] : sheet.columnStyles) clear(run.value);
    } else {
      sheet.columnStyles.Update(c1, c2, apply);
    }
    for (auto& [key, cell] : sheet.cells) {
      if (key.second >= c1 && key.second <= c2) clear(cell.style);
    }
    return;
  }
  if (allColumns) {  // whole rows: as far as cells are used
    // The last column is taken over the cells of the whole sheet, not just of these rows. On a
    // sheet without cells only the first column is formatted.
    int last = c1;
    for (const auto& [key, cell] : sheet.cells) last = std::max(last, key.second);
    c2 = last;
  }
  for (int r = r1; r <= r2; ++r) {
    // Indexing the map creates missing cells, so a format set on a blank cell is kept for a value
    // written later.
    for (int c = c1; c <= c2; ++c) apply(sheet.cells[{r, c}].style);
  }
}

BorderLine LineOf(long weight) {
  switch (weight) {
    case kExcelHairline: return BorderLine::Hair;
    case kExcelMedium: return BorderLine::Medium;
    case kExcelThick: return BorderLine::Thick;
    default: return BorderLine::Thin;
  }
}

}  // namespace

// ---- application and workbooks

BOOL CExcelApplication::CreateDispatch(LPCTSTR progId) {
  // The comparison is exact, case included. On failure app_ keeps what it held before.
  if (!progId || std::wcscmp(progId, L"Excel.Application") != 0) return FALSE;
  app_ = std::make_shared<orvo::excel::ExcelApplicationState>();
  return TRUE;
}

CExcelWorkbooks CExcelApplication::GetWorkbooks() { return CExcelWorkbooks(app_); }

void CExcelApplication::Quit() {
  if (app_) app_->books.clear();
}

CExcelWorkbook CExcelWorkbooks::Add(const ExcelVariant& templateFile) {
  if (!app_) return CExcelWorkbook();
  auto book = std::make_shared<ExcelBook>();
  if (templateFile.text.empty()) {
    // An empty template name gives the blank workbook; a name that fails to load, or a file
    // without sheets, adds nothing to the list and returns an empty wrapper.
    book->sheets.push_back(NewSheet(L"Sheet1"));
  } else if (!orvo::excel::LoadBook(templateFile.text, book.get()) || book->sheets.empty()) {
    return CExcelWorkbook();
  }
  app_->books.push_back(book);
  return CExcelWorkbook(book);
}

void CExcelWorkbooks::Close() {
  if (app_) app_->books.clear();
}

CExcelWorksheets CExcelWorkbook::GetWorksheets() { return CExcelWorksheets(book_); }

bool CExcelWorkbook::SaveAs(const ExcelVariant& fileName, bool ownerOnly) {
  if (!book_ || fileName.text.empty()) return false;
  return orvo::excel::SaveBook(*book_, orvo::text::WideToUtf8(fileName.text), nullptr, ownerOnly);
}

long CExcelWorksheets::GetCount() const { return book_ ? static_cast<long>(book_->sheets.size()) : 0; }

CExcelWorksheet CExcelWorksheets::GetItem(const ExcelVariant& index) {
  const int i = ToIndex(index);
  // Numbers start at 1 while the vector starts at 0, so item 1 is sheets[0]. Numbers outside the
  // workbook give an empty wrapper.
  if (!book_ || i < 1 || i > static_cast<int>(book_->sheets.size())) return CExcelWorksheet();
  return CExcelWorksheet(book_->sheets[static_cast<size_t>(i - 1)]);
}

// ---- worksheet

CString CExcelWorksheet::GetName() const { return sheet_ ? CString(sheet_->name) : CString(); }

CExcelRange CExcelWorksheet::GetCells() {
  return CExcelRange(sheet_, 1, 1, kMaxRows, kMaxColumns, CExcelRange::View::Cells);
}

CExcelRange CExcelWorksheet::GetColumns() {
  return CExcelRange(sheet_, 1, 1, kMaxRows, kMaxColumns, CExcelRange::View::Columns);
}

CExcelRange CExcelWorksheet::GetRows() {
  return CExcelRange(sheet_, 1, 1, kMaxRows, kMaxColumns, CExcelRange::View::Rows);
}

CExcelRange CExcelWorksheet::GetRange(const ExcelVariant& cell1, const ExcelVariant& cell2) {
  return GetCells().GetRange(cell1, cell2);
}

CExcelRange CExcelWorksheet::GetUsedRange() {
  if (!sheet_) return CExcelRange();
  // The bounds start inside out so that the first key taken sets all four. Rows count from 1, so
  // r2 still being 0 afterwards means that nothing was found.
  int r1 = kMaxRows, c1 = kMaxColumns, r2 = 0, c2 = 0;
  auto take = [&](const orvo::excel::CellKey& key) {
    r1 = std::min(r1, key.first);
    r2 = std::max(r2, key.first);
    c1 = std::min(c1, key.second);
    c2 = std::max(c2, key.second);
  };
  for (const auto& [key, cell] : sheet_->cells) {
    // Cells that carry only a format do not widen the used range.
    if (!cell.value.IsEmpty()) take(key);
  }
  for (const auto& [key, note] : sheet_->notes) take(key);
  if (r2 == 0) r1 = c1 = r2 = c2 = 1;
  return CExcelRange(sheet_, r1, c1, r2, c2, CExcelRange::View::Cells);
}

// ---- interior

void CExcelInterior::SetColor(long long color) {
  if (!sheet_) return;
  // Swaps the red and blue bytes: the argument has red lowest, the stored value has it highest.
  // Pure red, 255, becomes 0xFF0000, and green stays in the middle.
  const uint32_t rgb = static_cast<uint32_t>(((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF));
  ForEachStyle(
      *sheet_, r1_, c1_, r2_, c2_, [rgb](CellStyle& s) { s.fillRgb = rgb; }, [](CellStyle& s) { s.fillRgb.reset(); });
}

// ---- range

void CExcelRange::SetItem(const ExcelVariant& row, const ExcelVariant& column, const ExcelVariant& value) {
  if (!sheet_) return;
  // Both the area's start and the argument count from 1, hence the minus one: row 2 of an area
  // that starts at row 3 is sheet row 4.
  const int r = r1_ + ToIndex(row) - 1;
  const int c = c1_ + ToIndex(column) - 1;
  // The limit is the sheet, not the area, so a cell beyond the area's edge can be written.
  if (r < 1 || r > kMaxRows || c < 1 || c > kMaxColumns) return;
  ExcelVariant stored = value;
  if (stored.kind == ExcelVariant::Kind::Text && stored.text.size() > orvo::excel::kMaxCellText) {
    stored.text.resize(orvo::excel::kMaxCellText);
  }
  // An empty text is stored as no value, so clearing a cell this way also takes it out of the used
  // range. The cell's format is left alone.
  if (stored.kind == ExcelVariant::Kind::Text && stored.text.empty()) stored.kind = ExcelVariant::Kind::Empty;
  sheet_->cells[{r, c}].value = std::move(stored);
}

ExcelVariant CExcelRange::GetItem(const ExcelVariant& row, const ExcelVariant& column) const {
  if (!sheet_) return {};
  const ExcelVariant* v = sheet_->Value(r1_ + ToIndex(row) - 1, c1_ + ToIndex(column) - 1);
  return v ? *v : ExcelVariant();
}

// The index counts from 1 in the units of the view, and the result is always seen as cells. As
// with SetItem, it may lie past the area's end as long as it is on the sheet.
CExcelRange CExcelRange::GetItem(const ExcelVariant& index) const {
  const int i = ToIndex(index);
  if (!sheet_ || i < 1) return CExcelRange();
  switch (view_) {
    case View::Columns:
      if (c1_ + i - 1 > kMaxColumns) return CExcelRange();
      // The column keeps the area's full height, so formatting one taken from GetColumns of a
      // sheet is stored as a column format.
      return CExcelRange(sheet_, r1_, c1_ + i - 1, r2_, c1_ + i - 1, View::Cells);
    case View::Rows:
      if (r1_ + i - 1 > kMaxRows) return CExcelRange();
      return CExcelRange(sheet_, r1_ + i - 1, c1_, r1_ + i - 1, c2_, View::Cells);
    case View::Cells: {
      const int width = c2_ - c1_ + 1;
      // Cells are counted along each row, then down. In B2:D5, three columns wide, index 5 gives
      // row 2 + 4 / 3 = 3 and column 2 + 4 % 3 = 3, which is C3.
      const int r = r1_ + (i - 1) / width;
      const int c = c1_ + (i - 1) % width;
      if (r > kMaxRows) return CExcelRange();
      return CExcelRange(sheet_, r, c, r, c, View::Cells);
    }
  }
  return CExcelRange();
}

CExcelRange CExcelRange::GetColumns() const { return CExcelRange(sheet_, r1_, c1_, r2_, c2_, View::Columns); }

CExcelRange CExcelRange::GetRows() const { return CExcelRange(sheet_, r1_, c1_, r2_, c2_, View::Rows); }

CExcelRange CExcelRange::GetRange(const ExcelVariant& cell1, const ExcelVariant& cell2) const {
  if (!sheet_) return CExcelRange();
  std::wstring first = cell1.text, second = cell2.text;
  const size_t colon = first.find(L':');
  // A colon in the first name replaces whatever the second argument holds.
  if (colon != std::wstring::npos) {
    second = first.substr(colon + 1);
    first.resize(colon);
  }
  if (second.empty()) second = first;
  int ra, ca, rb, cb;
  if (!orvo::excel::ParseCellName(first, &ra, &ca) || !orvo::excel::ParseCellName(second, &rb, &cb)) {
    return CExcelRange();
  }
  // The names are offsets from this area's first cell: "B2" within an area that starts at C3 is
  // D4. Taking the minimum and maximum lets the two corners come in either order.
  const int r1 = r1_ + std::min(ra, rb) - 1, r2 = r1_ + std::max(ra, rb) - 1;
  const int c1 = c1_ + std::min(ca, cb) - 1, c2 = c1_ + std::max(ca, cb) - 1;
  if (r2 > kMaxRows || c2 > kMaxColumns) return CExcelRange();
  return CExcelRange(sheet_, r1, c1, r2, c2, View::Cells);
}

long CExcelRange::GetCount() const {
  if (!sheet_) return 0;
  const long rows = r2_ - r1_ + 1, columns = c2_ - c1_ + 1;
  switch (view_) {
    case View::Columns: return columns;
    case View::Rows: return rows;
    case View::Cells: return rows * columns;
  }
  return 0;
}

std::vector<std::vector<ExcelVariant>> CExcelRange::GetValue2() const {
  std::vector<std::vector<ExcelVariant>> values;
  if (!sheet_) return values;
  // Whole rows or columns stop at the last used cell.
  int r2 = r2_, c2 = c2_;
  // Touching the sheet's last row or column trims both directions, so a whole sheet with data down
  // to C10 gives 10 rows of 3. The search starts from the area's first cell, so at least one row
  // and column remain.
  if (r2_ == kMaxRows || c2_ == kMaxColumns) {
    int lastRow = r1_, lastColumn = c1_;
    for (const auto& [key, cell] : sheet_->cells) {
      if (cell.value.IsEmpty()) continue;
      lastRow = std::max(lastRow, key.first);
      lastColumn = std::max(lastColumn, key.second);
    }
    r2 = std::min(r2, lastRow);
    c2 = std::min(c2, lastColumn);
  }
  values.assign(static_cast<size_t>(r2 - r1_ + 1), std::vector<ExcelVariant>(static_cast<size_t>(c2 - c1_ + 1)));
  // Columns count from 1, so {r1_, 0} sorts before the first cell of the row. Cells missing from
  // the map keep the empty value assigned above.
  for (auto it = sheet_->cells.lower_bound({r1_, 0}); it != sheet_->cells.end() && it->first.first <= r2; ++it) {
    const auto [r, c] = it->first;
    if (c < c1_ || c > c2) continue;
    values[static_cast<size_t>(r - r1_)][static_cast<size_t>(c - c1_)] = it->second.value;
  }
  return values;
}

std::vector<ExcelRowValues> CExcelRange::GetUsedRows(int from, size_t maxRows) const {
  std::vector<ExcelRowValues> rows;
  if (!sheet_ || maxRows == 0) return rows;
  const size_t width = static_cast<size_t>(c2_ - c1_ + 1);
  // A start above the area begins at its first row. The loop relies on the map's order: the cells
  // of a row come together, so a change of row number means a new entry.
  for (auto it = sheet_->cells.lower_bound({std::max(from, r1_), 0}); it != sheet_->cells.end(); ++it) {
    const auto [r, c] = it->first;
    if (r > r2_) break;
    if (c < c1_ || c > c2_ || it->second.value.IsEmpty()) continue;
    if (rows.empty() || rows.back().row != r) {
      // The limit is tested when a further row would begin, so the last row returned is complete.
      // A caller can go on from that row's number plus one.
      if (rows.size() == maxRows) break;
      rows.push_back({r, std::vector<ExcelVariant>(width)});
    }
    rows.back().values[static_cast<size_t>(c - c1_)] = it->second.value;
  }
  return rows;
}

void CExcelRange::SetNumberFormat(const ExcelVariant& format) {
  if (!sheet_) return;
  const std::wstring code = format.text;
  // The lambda may refer to the local code because ForEachStyle applies it before returning. The
  // second lambda resets the cells' or columns' own format where a wider one now holds the value.
  ForEachStyle(
      *sheet_, r1_, c1_, r2_, c2_, [&code](CellStyle& s) { s.numberFormat = code; },
      [](CellStyle& s) { s.numberFormat.reset(); });
}

// The format code is taken as it is, with no conversion from local notation.
void CExcelRange::SetNumberFormatLocal(const ExcelVariant& format) { SetNumberFormat(format); }

bool CExcelRange::AddComment(const ExcelVariant& text) {
  if (!sheet_) return false;
  std::wstring note = text.text;
  // Notes are cut to the same length as cell texts. They are kept apart from the cells, so a note
  // can sit on a cell that has no entry in the cell map.
  if (note.size() > orvo::excel::kMaxCellText) note.resize(orvo::excel::kMaxCellText);
  sheet_->notes[{r1_, c1_}] = std::move(note);
  return true;
}

void CExcelRange::AutoFit() {
  if (!sheet_) return;
  // Holds an entry just for columns with a value inside the area, so the other columns keep their
  // width.
  std::map<int, double> widest;
  for (const auto& [key, cell] : sheet_->cells) {
    if (key.second < c1_ || key.second > c2_ || key.first < r1_ || key.first > r2_) continue;
    if (cell.value.IsEmpty()) continue;
    double& w = widest[key.second];
    w = std::max(w, orvo::excel::TextWidth(cell.value.text));
  }
  for (const auto& [column, width] : widest) sheet_->columnWidths.Set(column, column, orvo::excel::FittedWidth(width));
}

CExcelInterior CExcelRange::GetInterior() const {
  if (!sheet_) return CExcelInterior();
  return CExcelInterior(sheet_, r1_, c1_, r2_, c2_);
}

// The line style and colour index are ignored; the weight alone picks the line.
void CExcelRange::BorderAround(const ExcelVariant& /*lineStyle*/, long weight, long /*colorIndex*/) {
  if (!sheet_) return;
  const BorderLine line = LineOf(weight);
  // Whole rows or columns are bordered as far as cells are used.
  int r2 = r2_, c2 = c2_;
  if (r2_ == kMaxRows || c2_ == kMaxColumns) {
    int lastRow = r1_, lastColumn = c1_;
    for (const auto& [key, cell] : sheet_->cells) {
      // Cells without a value count here, unlike in GetValue2, so a border reaches as far as
      // formatted cells do.
      lastRow = std::max(lastRow, key.first);
      lastColumn = std::max(lastColumn, key.second);
    }
    r2 = std::min(r2, lastRow);
    c2 = std::min(c2, lastColumn);
  }
  for (int c = c1_; c <= c2; ++c) {
    // Each pass sets one side and leaves the cell's other sides as they were. Corner cells get two
    // sides, and a single-cell area gets all four on the same cell.
    sheet_->cells[{r1_, c}].style.top = line;
    sheet_->cells[{r2, c}].style.bottom = line;
  }
  for (int r = r1_; r <= r2; ++r) {
    sheet_->cells[{r, c1_}].style.left = line;
    sheet_->cells[{r, c2}].style.right = line;
  }
}
