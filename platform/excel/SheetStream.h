#pragma once
// A workbook of one sheet written row by row straight to its file, for
// exports too large to hold as a workbook model: libxlsxwriter's
// constant-memory mode keeps only the row being written, so the memory does
// not grow with the number of rows. Cells take the formats of the workbook
// model (CellStyle); at the end every column that holds text gets the width
// CExcelRange::AutoFit would give it. The file appears whole at Commit, or
// not at all (the target stays as it was).
//
//   CSheetStream sheet;
//   if (!sheet.Open(path, textSheet)) return false;
//   sheet.AddRow({L"Personnel ID", L"Name"}, heading);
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
  bool Open(const std::string& path, const CellStyle& sheetStyle, std::wstring* error = nullptr);
  // Writes the next row, from row 1 down: texts from column 1 on, each in
  // `style` over the sheet's format (an empty text with a style of its own
  // is a blank cell in that format). False when the workbook is not open,
  // the sheet is full (1,048,576 rows) or the write failed; the workbook is
  // then failed and Commit refuses it.
  bool AddRow(const std::vector<std::wstring>& texts, const CellStyle& style);
  // Sets the column widths, writes the workbook and puts it in place of the
  // target. False (target unchanged) after any failure.
  bool Commit(std::wstring* error = nullptr);

  int RowCount() const { return rows_; }

 private:
  struct Book;
  bool Fail(std::wstring* error, const std::wstring& text);

  std::unique_ptr<Book> book_;
  CellStyle sheetStyle_;
  std::vector<double> widest_;  // per column, from column 1
  int rows_ = 0;
  bool failed_ = false;
  std::wstring failure_;
};

}  // namespace orvo::excel
