// SaveBook: the workbook model written as .xlsx with libxlsxwriter; and
// CSheetStream, one sheet written row by row in constant memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
  // The columns where a format or a width run starts or ends.
  std::vector<int> breaks = {1};
  for (const auto& [first, run] : sheet.columnStyles) breaks.insert(breaks.end(), {first, run.last + 1});
  for (const auto& [first, run] : sheet.columnWidths) breaks.insert(breaks.end(), {first, run.last + 1});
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
  for (size_t i = 0; i < breaks.size() && breaks[i] <= kMaxColumns; ++i) {
    const int first = breaks[i];
    const int last = i + 1 < breaks.size() ? std::min(breaks[i + 1] - 1, kMaxColumns) : kMaxColumns;
    const CellStyle* style = sheet.columnStyles.Find(first);
    const double* width = sheet.columnWidths.Find(first);
    add(first, last, style ? style->Over(sheet.sheetStyle) : sheet.sheetStyle, width ? *width : kDefaultWidth);
  }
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
//
// The rows are written as the sheet's XML into an unnamed file of the
// target's folder as they come. libxlsxwriter makes the rest of the
// workbook (formats, column widths, notes) with a sheet of no cells; Commit
// then puts the rows into that sheet inside the package, compressed on the
// way (a light deflate: the rows are many and repetitive).

namespace {

// The deflate level of the rows: the fastest of zlib's levels on sheet XML,
// a file a quarter larger than the default level makes.
constexpr zip_uint32_t kRowsDeflateLevel = 2;
// Rows' XML held before it goes to the file.
constexpr size_t kRowsBuffer = 1 << 20;
const char* const kSheetEntry = "xl/worksheets/sheet1.xml";

bool IsXmlSpace(wchar_t ch) { return ch == L' ' || (ch >= L'\t' && ch <= L'\r'); }

// Appends a text as the content of an XML element, as spreadsheets read it:
// "&", "<" and ">" as entities, control characters (other than tab and line
// feed) as "_xHHHH_", and a "_xHHHH_" of the text itself with its "_"
// escaped as "_x005F_".
void AppendCellText(std::string& out, const std::wstring& text) {
  size_t run = 0;  // start of the characters not yet appended
  auto flush = [&](size_t end) {
    if (end > run) orvo::text::AppendWideToUtf8(out, std::wstring_view(text).substr(run, end - run));
    run = end + 1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t ch = text[i];
    if (ch == L'&') {
      flush(i);
      out += "&amp;";
    } else if (ch == L'<') {
      flush(i);
      out += "&lt;";
    } else if (ch == L'>') {
      flush(i);
      out += "&gt;";
    } else if (ch < 0x20 && ch != L'\t' && ch != L'\n') {
      flush(i);
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "_x%04X_", static_cast<unsigned>(ch));
      out += escaped;
    } else if (ch == L'_' && i + 6 < text.size() && text[i + 1] == L'x' && IsHex(text[i + 2]) &&
               IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == L'_') {
      flush(i);
      out += "_x005F_";
    }
  }
  flush(text.size());
}

// An unnamed file in a folder (gone when closed); -1 when it cannot be made.
int UnnamedFile(const std::string& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = dir + "/.rows-XXXXXX";
  fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

bool WriteFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The sheet's XML for libzip: the part before the rows, the rows' file and
// the part after them, read in turn.
struct SheetSource {
  std::string head;
  int rowsFd = -1;
  zip_uint64_t rowsSize = 0;
  std::string tail;
  time_t mtime = 0;
  zip_uint64_t at = 0;  // read position in the whole
  zip_error_t error;

  zip_uint64_t Size() const { return head.size() + rowsSize + tail.size(); }

  zip_int64_t Read(char* data, zip_uint64_t length) {
    zip_uint64_t done = 0;
    while (done < length && at < Size()) {
      const zip_uint64_t want = length - done;
      if (at < head.size()) {
        const zip_uint64_t n = std::min<zip_uint64_t>(want, head.size() - at);
        std::memcpy(data + done, head.data() + at, n);
        done += n;
        at += n;
      } else if (at < head.size() + rowsSize) {
        const zip_uint64_t offset = at - head.size();
        const zip_uint64_t n = std::min<zip_uint64_t>(want, rowsSize - offset);
        const ssize_t got = ::pread(rowsFd, data + done, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          zip_error_set(&error, ZIP_ER_READ, got < 0 ? errno : EIO);
          return -1;
        }
        done += static_cast<zip_uint64_t>(got);
        at += static_cast<zip_uint64_t>(got);
      } else {
        const zip_uint64_t offset = at - head.size() - rowsSize;
        const zip_uint64_t n = std::min<zip_uint64_t>(want, tail.size() - offset);
        std::memcpy(data + done, tail.data() + offset, n);
        done += n;
        at += n;
      }
    }
    return static_cast<zip_int64_t>(done);
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<SheetSource*>(user);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->at = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return self->Read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self->Size();
        st->mtime = self->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// Reads a whole (small) entry of an open archive.
bool ReadEntry(zip_t* archive, zip_uint64_t index, std::string* data) {
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return false;
  data->resize(st.size);
  const zip_int64_t n = zip_fread(file, data->data(), st.size);
  zip_fclose(file);
  return n == static_cast<zip_int64_t>(st.size);
}

// Puts the rows into the sheet of the package libxlsxwriter wrote at
// `path` (a sheet of no cells), with the used range as its dimension. False with the reason when the package cannot be changed.
bool PutRowsIntoPackage(const std::string& path, int rowsFd, zip_uint64_t rowsSize, const std::string& dimension,
                        std::wstring* reason) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), 0, &code);
  if (!archive) {
    *reason = L"cannot open the workbook to put its rows in";
    return false;
  }
  auto fail = [&](const wchar_t* text) {
    zip_discard(archive);
    *reason = text;
    return false;
  };
  const zip_int64_t index = zip_name_locate(archive, kSheetEntry, 0);
  zip_stat_t st;
  auto source = std::make_unique<SheetSource>();
  std::string sheet;
  if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !ReadEntry(archive, static_cast<zip_uint64_t>(index), &sheet)) {
    return fail(L"the workbook has no sheet to put its rows in");
  }
  // The sheet's data: empty, or rows without cells (those libxlsxwriter
  // writes for the notes), which the rows replace.
  size_t from = sheet.find("<sheetData/>");
  size_t to = from == std::string::npos ? std::string::npos : from + std::strlen("<sheetData/>");
  if (from == std::string::npos) {
    from = sheet.find("<sheetData>");
    to = sheet.find("</sheetData>");
    if (from == std::string::npos || to == std::string::npos || to < from) {
      return fail(L"the workbook's sheet has no place for its rows");
    }
    to += std::strlen("</sheetData>");
    if (sheet.find("<c ", from) < to) return fail(L"the workbook's sheet has cells of its own");
  }
  source->head = sheet.substr(0, from) + "<sheetData>";
  source->tail = "</sheetData>" + sheet.substr(to);
  const size_t ref = source->head.find("<dimension ref=\"");
  if (ref != std::string::npos) {
    const size_t from = ref + std::strlen("<dimension ref=\"");
    const size_t to = source->head.find('"', from);
    if (to != std::string::npos) source->head.replace(from, to - from, dimension);
  }
  source->rowsFd = rowsFd;
  source->rowsSize = rowsSize;
  source->mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
  zip_error_init(&source->error);
  zip_source_t* zs = zip_source_function(archive, &SheetSource::Callback, source.get());
  if (!zs) return fail(L"cannot hand the rows to the workbook");
  // A new entry in place of the old one: libzip keeps the compression of a
  // replaced entry's method at its default (the slowest) level.
  if (zip_delete(archive, static_cast<zip_uint64_t>(index)) != 0) {
    zip_source_free(zs);
    return fail(L"cannot hand the rows to the workbook");
  }
  const zip_int64_t added = zip_file_add(archive, kSheetEntry, zs, ZIP_FL_ENC_UTF_8);
  if (added < 0) {
    zip_source_free(zs);
    return fail(L"cannot hand the rows to the workbook");
  }
  if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, kRowsDeflateLevel) != 0) {
    return fail(L"cannot compress the rows");
  }
  if (zip_close(archive) != 0) {
    *reason = orvo::text::Utf8ToWide(zip_strerror(archive));
    zip_discard(archive);
    zip_error_fini(&source->error);
    return false;
  }
  zip_error_fini(&source->error);
  return true;
}

}  // namespace

struct CSheetStream::Book {
  orvo::file::CAtomicFile file;
  // The rest of the workbook: a sheet of no cells with the formats, column
  // widths and notes.
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::unique_ptr<FormatCache> formats;
  // The rows' XML: written to rowsFd, the last part waiting in buffer.
  int rowsFd = -1;
  zip_uint64_t rowsSize = 0;
  std::string buffer;
  std::vector<std::string> columnNames;  // "A", "B" ... as far as used
  // The formats of the columns for rows of rowStyle, kept from row to row
  // while the style stays the same: per column the cell's "s" attribute (0
  // for the default format) and whether an empty text there is a blank cell.
  bool rowFormatsMade = false;
  CellStyle rowStyle;
  std::vector<int32_t> rowFormats;
  std::vector<char> rowBlanks;
  // The used range: first and last row and column with a cell (0: none).
  int firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;

  ~Book() {
    // An unfinished workbook is still closed (which frees it); the atomic
    // file then drops what was written.
    if (workbook) workbook_close(workbook);
    if (rowsFd >= 0) ::close(rowsFd);
  }

  const std::string& ColumnName(size_t column) {  // from 0
    while (columnNames.size() <= column) {
      columnNames.push_back(WideToUtf8(orvo::excel::ColumnName(static_cast<int>(columnNames.size()) + 1)));
    }
    return columnNames[column];
  }

  bool Flush() {
    if (buffer.empty()) return true;
    if (!WriteFully(rowsFd, buffer.data(), buffer.size())) return false;
    rowsSize += buffer.size();
    buffer.clear();
    return true;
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

bool CSheetStream::Open(const std::string& path, const CellStyle& sheetStyle, std::wstring* error, bool ownerOnly) {
  book_.reset();
  rows_ = 0;
  widest_.clear();
  columnStyles_.clear();
  failed_ = false;
  failure_.clear();
  sheetStyle_ = sheetStyle;
  auto book = std::make_unique<Book>();
  if (!book->file.Open(path, ownerOnly ? 0600 : 0666)) return Fail(error, L"cannot create " + orvo::text::Utf8ToWide(path));
  // The rows wait in the target's own folder (not in the system's
  // temporary folder, which may be memory).
  book->rowsFd = UnnamedFile(std::filesystem::path(book->file.TempPath()).parent_path().string());
  if (book->rowsFd < 0) return Fail(error, L"cannot create a file for the rows beside " + orvo::text::Utf8ToWide(path));
  book->buffer.reserve(kRowsBuffer + 64 * 1024);
  lxw_workbook_options options = {};
  options.constant_memory = LXW_FALSE;  // its sheet holds no cells
  book->workbook = workbook_new_opt(book->file.TempPath().c_str(), &options);
  if (!book->workbook) return Fail(error, L"cannot start the workbook");
  book->sheet = workbook_add_worksheet(book->workbook, nullptr);
  if (!book->sheet) return Fail(error, L"cannot add the sheet");
  book->formats = std::make_unique<FormatCache>(book->workbook);
  book_ = std::move(book);
  return true;
}

bool CSheetStream::SetColumnStyle(int column, const CellStyle& style) {
  if (!book_ || failed_ || rows_ > 0 || column < 1 || column > kMaxColumns) return false;
  if (columnStyles_.size() < static_cast<size_t>(column)) columnStyles_.resize(static_cast<size_t>(column));
  columnStyles_[static_cast<size_t>(column - 1)] = style;
  book_->rowFormatsMade = false;
  return true;
}

bool CSheetStream::AddRow(const std::vector<std::wstring>& texts, const CellStyle& style) {
  if (!book_ || failed_) return Fail(nullptr, L"the workbook is not open");
  if (rows_ >= kMaxRows) return Fail(nullptr, L"the sheet holds no more rows");
  if (texts.size() > static_cast<size_t>(kMaxColumns)) return Fail(nullptr, L"a row has too many cells");
  Book& book = *book_;
  if (!book.rowFormatsMade || !(book.rowStyle == style) || book.rowFormats.size() < texts.size()) {
    // One format per column: the row's style over the column's over the sheet's.
    const size_t columns = std::max(texts.size(), book.rowFormats.size());
    book.rowFormats.assign(columns, 0);
    book.rowBlanks.assign(columns, 0);
    for (size_t c = 0; c < columns; ++c) {
      const CellStyle* column = c < columnStyles_.size() ? &columnStyles_[c] : nullptr;
      const CellStyle under = column ? column->Over(sheetStyle_) : sheetStyle_;
      lxw_format* format = book.formats->Get(style.Over(under));
      book.rowFormats[c] = format ? lxw_format_get_xf_index(format) : 0;
      book.rowBlanks[c] = format && (!style.IsDefault() || (column && !column->IsDefault()));
    }
    book.rowStyle = style;
    book.rowFormatsMade = true;
  }
  if (widest_.size() < texts.size()) widest_.resize(texts.size(), 0.0);

  const int row = rows_ + 1;
  const std::string rowNumber = std::to_string(row);
  std::string& out = book.buffer;
  const size_t rowStart = out.size();
  out += "<row r=\"";
  out += rowNumber;
  out += "\">";
  int firstCell = 0, lastCell = 0;
  for (size_t c = 0; c < texts.size(); ++c) {
    const bool empty = texts[c].empty();
    if (empty && !book.rowBlanks[c]) continue;
    out += "<c r=\"";
    out += book.ColumnName(c);
    out += rowNumber;
    out += '"';
    if (book.rowFormats[c] != 0) {
      out += " s=\"";
      out += std::to_string(book.rowFormats[c]);
      out += '"';
    }
    if (empty) {
      out += "/>";
    } else {
      std::wstring cut;
      const std::wstring& text =
          texts[c].size() > kMaxCellText ? (cut = texts[c].substr(0, kMaxCellText)) : texts[c];
      out += " t=\"inlineStr\"><is><t";
      if (IsXmlSpace(text.front()) || IsXmlSpace(text.back())) out += " xml:space=\"preserve\"";
      out += '>';
      AppendCellText(out, text);
      out += "</t></is></c>";
      widest_[c] = std::max(widest_[c], TextWidth(text));
    }
    if (firstCell == 0) firstCell = static_cast<int>(c) + 1;
    lastCell = static_cast<int>(c) + 1;
  }
  if (firstCell == 0) {
    out.resize(rowStart);  // a row without cells is left out
  } else {
    out += "</row>";
    if (book.firstRow == 0) book.firstRow = row;
    book.lastRow = row;
    book.firstColumn = book.firstColumn == 0 ? firstCell : std::min(book.firstColumn, firstCell);
    book.lastColumn = std::max(book.lastColumn, lastCell);
  }
  ++rows_;
  if (out.size() >= kRowsBuffer && !book.Flush()) {
    return Fail(nullptr, L"cannot write the rows: " + orvo::text::Utf8ToWide(std::strerror(errno)));
  }
  return true;
}

bool CSheetStream::AddNote(int row, int column, const std::wstring& text) {
  if (!book_ || failed_) return Fail(nullptr, L"the workbook is not open");
  if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns) return Fail(nullptr, L"a note outside the sheet");
  const std::wstring note = text.size() > kMaxCellText ? text.substr(0, kMaxCellText) : text;
  const lxw_error err = worksheet_write_comment(book_->sheet, static_cast<lxw_row_t>(row - 1),
                                                static_cast<lxw_col_t>(column - 1), WideToUtf8(note).c_str());
  if (err != LXW_NO_ERROR) return Fail(nullptr, orvo::text::Utf8ToWide(lxw_strerror(err)));
  return true;
}

bool CSheetStream::Commit(std::wstring* error) {
  if (!book_) return Fail(error, failure_.empty() ? L"the workbook is not open" : failure_);
  if (failed_) {
    book_.reset();
    return Fail(error, failure_);
  }
  Book& book = *book_;
  auto fail = [&](const std::wstring& text) {
    book_.reset();
    return Fail(error, text);
  };
  if (!book.Flush()) return fail(L"cannot write the rows: " + orvo::text::Utf8ToWide(std::strerror(errno)));
  // Every column of the sheet in its format; those with text as wide as
  // their widest text.
  lxw_format* sheetFormat = book.formats->Get(sheetStyle_);
  const lxw_col_t columns = static_cast<lxw_col_t>(std::max(widest_.size(), columnStyles_.size()));
  for (lxw_col_t c = 0; c < columns; ++c) {
    const double width = c < widest_.size() && widest_[c] > 0 ? FittedWidth(widest_[c]) : kDefaultWidth;
    lxw_format* format =
        c < columnStyles_.size() ? book.formats->Get(columnStyles_[c].Over(sheetStyle_)) : sheetFormat;
    if (worksheet_set_column(book.sheet, c, c, width, format) != LXW_NO_ERROR) {
      return fail(L"cannot set the column widths");
    }
  }
  if (sheetFormat && columns < static_cast<lxw_col_t>(kMaxColumns)) {
    if (worksheet_set_column(book.sheet, columns, static_cast<lxw_col_t>(kMaxColumns - 1), kDefaultWidth,
                             sheetFormat) != LXW_NO_ERROR) {
      return fail(L"cannot format the sheet");
    }
  }
  const lxw_error closed = workbook_close(book.workbook);
  book.workbook = nullptr;
  if (closed != LXW_NO_ERROR) return fail(orvo::text::Utf8ToWide(lxw_strerror(closed)));
  if (book.rowsSize > 0) {
    // The package is written anew with the rows; it keeps the mode it was
    // made with.
    struct stat made {};
    if (::stat(book.file.TempPath().c_str(), &made) != 0) return fail(L"cannot read the workbook's mode");
    const std::string dimension =
        WideToUtf8(orvo::excel::ColumnName(book.firstColumn) + std::to_wstring(book.firstRow) + L":" +
                   orvo::excel::ColumnName(book.lastColumn) + std::to_wstring(book.lastRow));
    std::wstring reason;
    if (!PutRowsIntoPackage(book.file.TempPath(), book.rowsFd, book.rowsSize, dimension, &reason)) {
      return fail(reason);
    }
    if (::chmod(book.file.TempPath().c_str(), made.st_mode & 07777) != 0) return fail(L"cannot set the workbook's mode");
  }
  const bool committed = book.file.Commit();
  book_.reset();
  if (!committed) return Fail(error, L"cannot replace the target file");
  return true;
}

}  // namespace orvo::excel
