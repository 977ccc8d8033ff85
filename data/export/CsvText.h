#pragma once
// Building the lines of the CSV exports. Every field is written so that a
// spreadsheet reads it back as one field with the same text:
// - a field that holds a comma, a double quote or a line break is put in
//   double quotes, and a double quote inside is doubled;
// - a value read from the database that starts with "=", "+", "-" or "@"
//   gets a leading apostrophe, so that a spreadsheet shows it as text and
//   does not run it as a formula (plain numbers such as "-3.5" excepted).
// Lines have no length limit.
#include <string>

#include "platform/mfc/CString.h"
#include "platform/zip/AtomicFile.h"

namespace orvo::csv {

enum class Quote { AsNeeded, Always };

// One line, field by field.
class CCsvLine {
 public:
  // A value read from the database (guarded against formulas).
  CCsvLine& Data(const CString& value, Quote quote = Quote::AsNeeded);
  // A text of the program (a title, a translated name, a placeholder).
  CCsvLine& Text(const CString& value, Quote quote = Quote::AsNeeded);
  const std::wstring& str() const { return text_; }

 private:
  void Append(std::wstring value, Quote quote);

  std::wstring text_;
  bool first_ = true;
};

// A file of lines: the UTF-8 byte-order mark, the header line, and each
// row with "\r\n" in front (no line end after the last row). The target
// is replaced only when the whole file was written.
class CCsvFile {
 public:
  explicit CCsvFile(const CString& path) : path_(path) {}
  CCsvFile(const CCsvFile&) = delete;
  CCsvFile& operator=(const CCsvFile&) = delete;

  // False when the file cannot be created.
  bool Open();
  void Header(const CCsvLine& line);
  void Row(const CCsvLine& line);
  // False when anything could not be written; the target then stays as it
  // was.
  bool Commit();

 private:
  void Flush();

  CString path_;
  orvo::file::CAtomicFile file_;
  bool ok_ = false;
  std::string buffer_;
};

}  // namespace orvo::csv
