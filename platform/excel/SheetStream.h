#pragma once
// A workbook of one sheet written row by row straight to its file, for
// exports too large to hold as a workbook model: each row goes out as the
// sheet's XML into a file beside the target as soon as it is added, so the
// memory does not grow with the number of rows; Commit packs the rows with
// the rest of the workbook (libxlsxwriter's formats, column widths and
// notes) into the .xlsx file. Cells take the formats of the workbook
// model (CellStyle): a row's style over its column's over the sheet's; at
// the end every column that holds text gets the width CExcelRange::AutoFit
// would give it. The file appears whole at Commit, or not at all (the
// target stays as it was). The sheet is named "Sheet1".
//
//   CSheetStream sheet;
//   if (!sheet.Open(path, textSheet)) return false;
//   sheet.AddRow({L"Personnel ID", L"Name"}, heading);
//   sheet.AddNote(1, 1, L"Required field");
//   for (const Person& p : persons) sheet.AddRow({p.id, p.name}, cell);
//   return sheet.Commit();
//
// Texts are written as texts (never read as numbers or dates).
#include <memory>
#include <string>
#include <vector>

#include "platform/excel/ExcelBook.h"

namespace orvo::excel {

class CSheetStream {
 public:
  CSheetStream();
  ~CSheetStream();
  CSheetStream(const CSheetStream&) = delete;
  CSheetStream& operator=(const CSheetStream&) = delete;

  // Starts the workbook for the target (a UTF-8 path): its folder must be
  // writable. sheetStyle is the format of every cell of the sheet, also of
  // those no row writes (the number format "@" makes typed values text).
  // An ownerOnly file (for secrets such as PINs) is made with mode 0600.
  bool Open(const std::string& path, const CellStyle& sheetStyle, std::wstring* error = nullptr,
            bool ownerOnly = false);
  // The format of a whole column (from 1), over the sheet's: every cell of
  // the column has it, also those no row writes. Set before the first row;
  // false after it or for a column outside the sheet.
  bool SetColumnStyle(int column, const CellStyle& style);
  // Writes the next row, from row 1 down: texts from column 1 on, each in
  // `style` over its column's and the sheet's format (an empty text in a
  // row or column with a style of its own is a blank cell in that format,
  // otherwise no cell). False when
  // the workbook is not open, the sheet is full (1,048,576 rows) or the
  // write failed; the workbook is then failed and Commit refuses it.
  bool AddRow(const std::vector<std::wstring>& texts, const CellStyle& style);
  // A note (comment) on a cell (row and column from 1), written with the
  // workbook. One note per cell. False (and the workbook failed) when it
  // cannot be stored.
  bool AddNote(int row, int column, const std::wstring& text);
  // Sets the column widths, writes the workbook and puts it in place of the
  // target. False (target unchanged) after any failure.
  bool Commit(std::wstring* error = nullptr);

  int RowCount() const { return rows_; }

 private:
  struct Book;
  bool Fail(std::wstring* error, const std::wstring& text);

  std::unique_ptr<Book> book_;
  CellStyle sheetStyle_;
  std::vector<CellStyle> columnStyles_;  // per column, from column 1 (over the sheet's)
  std::vector<double> widest_;  // per column, from column 1
  int rows_ = 0;
  bool failed_ = false;
  std::wstring failure_;
};

}  // namespace orvo::excel
