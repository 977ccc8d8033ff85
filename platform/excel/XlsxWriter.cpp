// SaveBook: the workbook model written as .xlsx with libxlsxwriter; and
// CSheetStream, one sheet written row by row in constant memory.
#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/excel/ExcelBook.h"
#include "platform/excel/SheetStream.h"
#include "platform/text/Unicode.h"
#include "platform/zip/AtomicFile.h"

namespace orvo::excel {

namespace {

using orvo::text::WideToUtf8;

constexpr double kDefaultWidth = LXW_DEF_COL_WIDTH;

bool IsHex(wchar_t ch) { return (ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'F') || (ch >= L'a' && ch <= L'f'); }

// Spreadsheets read "_xHHHH_" in a text as the character HHHH; a text
// that holds such a sequence literally gets its "_" escaped as "_x005F_".
std::string TextForFile(const std::wstring& text) {
  if (text.find(L"_x") == std::wstring::npos) return WideToUtf8(text);
  std::wstring escaped;
  escaped.reserve(text.size() + 7);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'_' && i + 6 < text.size() && text[i + 1] == L'x' && IsHex(text[i + 2]) && IsHex(text[i + 3]) &&
        IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == L'_') {
      escaped += L"_x005F";
    }
    escaped += text[i];
  }
  return WideToUtf8(escaped);
}

uint8_t BorderOf(BorderLine line) {
  switch (line) {
    case BorderLine::None: return LXW_BORDER_NONE;
    case BorderLine::Hair: return LXW_BORDER_HAIR;
    case BorderLine::Thin: return LXW_BORDER_THIN;
    case BorderLine::Medium: return LXW_BORDER_MEDIUM;
    case BorderLine::Thick: return LXW_BORDER_THICK;
  }
  return LXW_BORDER_NONE;
}

// One libxlsxwriter format per distinct style.
class FormatCache {
 public:
  explicit FormatCache(lxw_workbook* workbook) : workbook_(workbook) {}

  lxw_format* Get(const CellStyle& style) {
    if (style.IsDefault()) return nullptr;
    std::string key = style.numberFormat ? "n" + WideToUtf8(*style.numberFormat) : "-";
    key += '|' + (style.fillRgb ? std::to_string(*style.fillRgb) : std::string("-"));
    key += '|' + std::to_string(static_cast<int>(style.top)) + std::to_string(static_cast<int>(style.bottom)) +
           std::to_string(static_cast<int>(style.left)) + std::to_string(static_cast<int>(style.right));
    auto found = formats_.find(key);
    if (found != formats_.end()) return found->second;
    lxw_format* format = workbook_add_format(workbook_);
    if (style.numberFormat) format_set_num_format(format, WideToUtf8(*style.numberFormat).c_str());
    if (style.fillRgb) {
      format_set_pattern(format, LXW_PATTERN_SOLID);
      format_set_bg_color(format, *style.fillRgb);
    }
    if (style.top != BorderLine::None) format_set_top(format, BorderOf(style.top));
    if (style.bottom != BorderLine::None) format_set_bottom(format, BorderOf(style.bottom));
    if (style.left != BorderLine::None) format_set_left(format, BorderOf(style.left));
    if (style.right != BorderLine::None) format_set_right(format, BorderOf(style.right));
    formats_.emplace(key, format);
    return format;
  }

 private:
  lxw_workbook* workbook_;
  std::map<std::string, lxw_format*> formats_;
};

// Column formats and widths as runs of equal columns (the file format
// does not allow overlapping column ranges).
bool WriteColumns(lxw_worksheet* ws, const ExcelSheet& sheet, FormatCache& formats) {
  std::vector<int> breaks;
  for (const auto& [c, style] : sheet.columnStyles) breaks.push_back(c);
  for (const auto& [c, width] : sheet.columnWidths) breaks.push_back(c);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

  struct Run {
    int first, last;
    CellStyle style;
    double width;
  };
  std::vector<Run> runs;
  auto add = [&](int first, int last, const CellStyle& style, double width) {
    if (first > last) return;
    if (!runs.empty() && runs.back().last + 1 == first && runs.back().style == style && runs.back().width == width) {
      runs.back().last = last;
    } else {
      runs.push_back({first, last, style, width});
    }
  };
  int next = 1;
  for (int c : breaks) {
    add(next, c - 1, sheet.sheetStyle, kDefaultWidth);
    CellStyle style = sheet.sheetStyle;
    auto cs = sheet.columnStyles.find(c);
    if (cs != sheet.columnStyles.end()) style = cs->second.Over(sheet.sheetStyle);
    auto cw = sheet.columnWidths.find(c);
    add(c, c, style, cw == sheet.columnWidths.end() ? kDefaultWidth : cw->second);
    next = c + 1;
  }
  add(next, kMaxColumns, sheet.sheetStyle, kDefaultWidth);
  for (const Run& run : runs) {
    if (run.style.IsDefault() && run.width == kDefaultWidth) continue;
    if (worksheet_set_column(ws, static_cast<lxw_col_t>(run.first - 1), static_cast<lxw_col_t>(run.last - 1),
                             run.width, formats.Get(run.style)) != LXW_NO_ERROR) {
      return false;
    }
  }
  return true;
}

bool WriteSheet(lxw_worksheet* ws, const ExcelSheet& sheet, FormatCache& formats) {
  if (!WriteColumns(ws, sheet, formats)) return false;
  for (const auto& [key, cell] : sheet.cells) {
    const lxw_row_t row = static_cast<lxw_row_t>(key.first - 1);
    const lxw_col_t col = static_cast<lxw_col_t>(key.second - 1);
    lxw_format* format = formats.Get(sheet.EffectiveStyle(key.first, key.second));
    lxw_error err = LXW_NO_ERROR;
    switch (cell.value.kind) {
      case ExcelVariant::Kind::Empty:
        // A cell without a value matters only for its own format.
        if (!cell.style.IsDefault()) err = worksheet_write_blank(ws, row, col, format);
        break;
      case ExcelVariant::Kind::Number:
        err = worksheet_write_number(ws, row, col, cell.value.number, format);
        break;
      case ExcelVariant::Kind::Boolean:
        err = worksheet_write_boolean(ws, row, col, cell.value.number != 0, format);
        break;
      case ExcelVariant::Kind::Text:
        err = worksheet_write_string(ws, row, col, TextForFile(cell.value.text).c_str(), format);
        break;
    }
    if (err != LXW_NO_ERROR) return false;
  }
  for (const auto& [key, note] : sheet.notes) {
    if (worksheet_write_comment(ws, static_cast<lxw_row_t>(key.first - 1), static_cast<lxw_col_t>(key.second - 1),
                                WideToUtf8(note).c_str()) != LXW_NO_ERROR) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool SaveBook(const ExcelBook& book, const std::string& path, std::wstring* error, bool ownerOnly) {
  auto fail = [error](const std::wstring& text) {
    if (error) *error = text;
    return false;
  };
  if (book.sheets.empty()) return fail(L"a workbook needs a sheet");
  orvo::file::CAtomicFile file;
  if (!file.Open(path, ownerOnly ? 0600 : 0666)) return fail(L"cannot create " + orvo::text::Utf8ToWide(path));

  lxw_workbook_options options = {};
  options.constant_memory = LXW_FALSE;
  lxw_workbook* workbook = workbook_new_opt(file.TempPath().c_str(), &options);
  if (!workbook) return fail(L"cannot start the workbook");
  FormatCache formats(workbook);
  bool ok = true;
  for (const auto& sheet : book.sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(workbook, sheet->name.empty() ? nullptr : WideToUtf8(sheet->name).c_str());
    if (!ws || !WriteSheet(ws, *sheet, formats)) {
      ok = false;
      break;
    }
  }
  // workbook_close frees the workbook whatever happens; an unfinished one
  // is still written to the temporary file, which is then discarded.
  const lxw_error closed = workbook_close(workbook);
  if (!ok) return fail(L"cannot write the sheets");
  if (closed != LXW_NO_ERROR) return fail(orvo::text::Utf8ToWide(lxw_strerror(closed)));
  if (!file.Commit()) return fail(L"cannot replace " + orvo::text::Utf8ToWide(path));
  return true;
}

// ------------------------------------------------------------ CSheetStream

struct CSheetStream::Book {
  orvo::file::CAtomicFile file;
  std::string tmpdir;  // libxlsxwriter keeps the pointer
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::unique_ptr<FormatCache> formats;

  ~Book() {
    // An unfinished workbook is still closed (which frees it); the atomic
    // file then drops what was written.
    if (workbook) workbook_close(workbook);
  }
};

CSheetStream::CSheetStream() = default;

CSheetStream::~CSheetStream() = default;

bool CSheetStream::Fail(std::wstring* error, const std::wstring& text) {
  failed_ = true;
  if (failure_.empty()) failure_ = text;
  if (error) *error = failure_;
  return false;
}

bool CSheetStream::Open(const std::string& path, const CellStyle& sheetStyle, std::wstring* error) {
  book_.reset();
  rows_ = 0;
  widest_.clear();
  failed_ = false;
  failure_.clear();
  sheetStyle_ = sheetStyle;
  auto book = std::make_unique<Book>();
  if (!book->file.Open(path)) return Fail(error, L"cannot create " + orvo::text::Utf8ToWide(path));
  // The rows wait in a temporary file of the target's own folder (not in
  // the system's, which may be memory).
  book->tmpdir = std::filesystem::path(book->file.TempPath()).parent_path().string();
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = book->tmpdir.empty() ? nullptr : book->tmpdir.data();
  book->workbook = workbook_new_opt(book->file.TempPath().c_str(), &options);
  if (!book->workbook) return Fail(error, L"cannot start the workbook");
  book->sheet = workbook_add_worksheet(book->workbook, nullptr);
  if (!book->sheet) return Fail(error, L"cannot add the sheet");
  book->formats = std::make_unique<FormatCache>(book->workbook);
  book_ = std::move(book);
  return true;
}

bool CSheetStream::AddRow(const std::vector<std::wstring>& texts, const CellStyle& style) {
  if (!book_ || failed_) return Fail(nullptr, L"the workbook is not open");
  if (rows_ >= kMaxRows) return Fail(nullptr, L"the sheet holds no more rows");
  const lxw_row_t row = static_cast<lxw_row_t>(rows_);
  lxw_format* format = book_->formats->Get(style.Over(sheetStyle_));
  const bool ownFormat = !style.IsDefault();
  if (texts.size() > static_cast<size_t>(kMaxColumns)) return Fail(nullptr, L"a row has too many cells");
  if (widest_.size() < texts.size()) widest_.resize(texts.size(), 0.0);
  for (size_t c = 0; c < texts.size(); ++c) {
    const lxw_col_t col = static_cast<lxw_col_t>(c);
    lxw_error err = LXW_NO_ERROR;
    if (texts[c].empty()) {
      if (ownFormat) err = worksheet_write_blank(book_->sheet, row, col, format);
    } else {
      const std::wstring& text =
          texts[c].size() > kMaxCellText ? texts[c].substr(0, kMaxCellText) : texts[c];
      err = worksheet_write_string(book_->sheet, row, col, TextForFile(text).c_str(), format);
      widest_[c] = std::max(widest_[c], TextWidth(text));
    }
    if (err != LXW_NO_ERROR) return Fail(nullptr, orvo::text::Utf8ToWide(lxw_strerror(err)));
  }
  ++rows_;
  return true;
}

bool CSheetStream::Commit(std::wstring* error) {
  if (!book_) return Fail(error, failure_.empty() ? L"the workbook is not open" : failure_);
  if (failed_) {
    book_.reset();
    return Fail(error, failure_);
  }
  // Every column of the sheet in its format; those with text as wide as
  // their widest text.
  lxw_format* sheetFormat = book_->formats->Get(sheetStyle_);
  const lxw_col_t columns = static_cast<lxw_col_t>(widest_.size());
  for (lxw_col_t c = 0; c < columns; ++c) {
    const double width = widest_[c] > 0 ? FittedWidth(widest_[c]) : kDefaultWidth;
    if (worksheet_set_column(book_->sheet, c, c, width, sheetFormat) != LXW_NO_ERROR) {
      book_.reset();
      return Fail(error, L"cannot set the column widths");
    }
  }
  if (sheetFormat && columns < static_cast<lxw_col_t>(kMaxColumns)) {
    if (worksheet_set_column(book_->sheet, columns, static_cast<lxw_col_t>(kMaxColumns - 1), kDefaultWidth,
                             sheetFormat) != LXW_NO_ERROR) {
      book_.reset();
      return Fail(error, L"cannot format the sheet");
    }
  }
  const lxw_error closed = workbook_close(book_->workbook);
  book_->workbook = nullptr;
  if (closed != LXW_NO_ERROR) {
    book_.reset();
    return Fail(error, orvo::text::Utf8ToWide(lxw_strerror(closed)));
  }
  const bool committed = book_->file.Commit();
  book_.reset();
  if (!committed) return Fail(error, L"cannot replace the target file");
  return true;
}

}  // namespace orvo::excel
