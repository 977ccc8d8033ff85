#pragma once
// Spreadsheet objects in the shape of the automation wrappers the exports
// call: application -> workbooks -> workbook -> worksheets -> worksheet ->
// ranges. They work on an in-memory workbook (platform/excel/ExcelBook.h)
// that SaveAs writes as .xlsx; Workbooks.Add with a file name opens that
// file as a new workbook based on it.
//
// Wrappers share the object they stand for; copies see the same object.
// An empty wrapper (IsNull) stands for a failed call: its members do
// nothing and read empty values.
#include <memory>
#include <string>
#include <vector>

#include "platform/excel/ExcelBook.h"
#include "platform/mfc/CString.h"
#include "platform/win/Types.h"

using orvo::excel::ExcelVariant;

ExcelVariant MakeVariantInt(int value);
ExcelVariant MakeVariantText(const wchar_t* text);
ExcelVariant MakeVariantFromCString(const CString& text);

namespace orvo::excel {
struct ExcelApplicationState;
}

class CExcelRange;
class CExcelWorksheet;

// A row of an area as CExcelRange::GetUsedRows gives it.
struct ExcelRowValues {
  int row = 0;                        // the sheet's row number
  std::vector<ExcelVariant> values;   // the area's columns, from its first
};
class CExcelWorksheets;
class CExcelWorkbook;
class CExcelWorkbooks;

// Border weights and line styles as the automation model numbers them.
constexpr long kExcelContinuous = 1;
constexpr long kExcelHairline = 1;
constexpr long kExcelThin = 2;
constexpr long kExcelMedium = -4138;
constexpr long kExcelThick = 4;

class CExcelApplication {
 public:
  // Starts the application object; only "Excel.Application" is known.
  BOOL CreateDispatch(LPCTSTR progId);
  bool IsNull() const { return !app_; }
  CExcelWorkbooks GetWorkbooks();
  void Quit();
  void ReleaseDispatch() { app_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelApplicationState> app_;
};

class CExcelWorkbooks {
 public:
  CExcelWorkbooks() = default;
  explicit CExcelWorkbooks(std::shared_ptr<orvo::excel::ExcelApplicationState> app) : app_(std::move(app)) {}
  bool IsNull() const { return !app_; }
  // A new workbook with one empty sheet ("Sheet1"), or, when the template
  // is a file name, a new workbook holding that file's sheets (empty
  // wrapper when the file cannot be read).
  CExcelWorkbook Add(const ExcelVariant& templateFile);
  void Close();
  void ReleaseDispatch() { app_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelApplicationState> app_;
};

class CExcelWorkbook {
 public:
  CExcelWorkbook() = default;
  explicit CExcelWorkbook(std::shared_ptr<orvo::excel::ExcelBook> book) : book_(std::move(book)) {}
  bool IsNull() const { return !book_; }
  CExcelWorksheets GetWorksheets();
  // Writes the workbook as .xlsx to the file name; false (and the file as
  // it was) when it cannot be written. ownerOnly: the file gets mode 0600
  // (a workbook that holds secrets).
  bool SaveAs(const ExcelVariant& fileName, bool ownerOnly = false);
  void ReleaseDispatch() { book_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelBook> book_;
};

class CExcelWorksheets {
 public:
  CExcelWorksheets() = default;
  explicit CExcelWorksheets(std::shared_ptr<orvo::excel::ExcelBook> book) : book_(std::move(book)) {}
  bool IsNull() const { return !book_; }
  long GetCount() const;
  // Sheet by its number (from 1).
  CExcelWorksheet GetItem(const ExcelVariant& index);
  void ReleaseDispatch() { book_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelBook> book_;
};

class CExcelWorksheet {
 public:
  CExcelWorksheet() = default;
  explicit CExcelWorksheet(std::shared_ptr<orvo::excel::ExcelSheet> sheet) : sheet_(std::move(sheet)) {}
  bool IsNull() const { return !sheet_; }
  CString GetName() const;
  CExcelRange GetCells();
  CExcelRange GetColumns();
  CExcelRange GetRows();
  // The area between two cell names ("A1", "O1"); an empty second name
  // gives the first cell alone, and "A1:O1" in the first works too.
  CExcelRange GetRange(const ExcelVariant& cell1, const ExcelVariant& cell2);
  // From the first to the last cell that holds a value or a note (A1 alone
  // for an empty sheet).
  CExcelRange GetUsedRange();
  void ReleaseDispatch() { sheet_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelSheet> sheet_;
};

class CExcelInterior {
 public:
  CExcelInterior() = default;
  CExcelInterior(std::shared_ptr<orvo::excel::ExcelSheet> sheet, int r1, int c1, int r2, int c2)
      : sheet_(std::move(sheet)), r1_(r1), c1_(c1), r2_(r2), c2_(c2) {}
  bool IsNull() const { return !sheet_; }
  // A colour as the automation model writes it: red + 256 * green +
  // 65536 * blue (14277081 is light grey 217, 217, 217).
  void SetColor(long long color);
  void ReleaseDispatch() { sheet_.reset(); }

 private:
  std::shared_ptr<orvo::excel::ExcelSheet> sheet_;
  int r1_ = 1, c1_ = 1, r2_ = 1, c2_ = 1;
};

// An area of a sheet, seen as its cells, its columns or its rows.
class CExcelRange {
 public:
  enum class View { Cells, Columns, Rows };

  CExcelRange() = default;
  CExcelRange(std::shared_ptr<orvo::excel::ExcelSheet> sheet, int r1, int c1, int r2, int c2, View view)
      : sheet_(std::move(sheet)), r1_(r1), c1_(c1), r2_(r2), c2_(c2), view_(view) {}
  bool IsNull() const { return !sheet_; }

  // Cell at (row, column) counted from the area's first cell.
  void SetItem(const ExcelVariant& row, const ExcelVariant& column, const ExcelVariant& value);
  ExcelVariant GetItem(const ExcelVariant& row, const ExcelVariant& column) const;
  // The index-th column, row or cell of the area (as the view counts).
  CExcelRange GetItem(const ExcelVariant& index) const;
  CExcelRange GetColumns() const;
  CExcelRange GetRows() const;
  // The area between two cell names, relative to this area's first cell.
  CExcelRange GetRange(const ExcelVariant& cell1, const ExcelVariant& cell2) const;
  long GetCount() const;
  // Every value of the area, row by row.
  std::vector<std::vector<ExcelVariant>> GetValue2() const;
  // The rows of the area that hold a value, from the sheet's row `from` on,
  // at most maxRows of them. Rows without a value are not made, so a
  // sparse area costs what its cells do, not what it spans.
  std::vector<ExcelRowValues> GetUsedRows(int from, size_t maxRows) const;

  void SetNumberFormat(const ExcelVariant& format);
  void SetNumberFormatLocal(const ExcelVariant& format);
  // A note on the area's first cell (replaces an earlier one).
  bool AddComment(const ExcelVariant& text);
  // Column widths from the longest text of each column of the area.
  void AutoFit();
  CExcelInterior GetInterior() const;
  // A border around the area's outer edge.
  void BorderAround(const ExcelVariant& lineStyle, long weight, long colorIndex);
  void ReleaseDispatch() { sheet_.reset(); }

  int FirstRow() const { return r1_; }
  int FirstColumn() const { return c1_; }
  int LastRow() const { return r2_; }
  int LastColumn() const { return c2_; }

 private:
  std::shared_ptr<orvo::excel::ExcelSheet> sheet_;
  int r1_ = 1, c1_ = 1, r2_ = 1, c2_ = 1;
  View view_ = View::Cells;
};
