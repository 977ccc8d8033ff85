// The person import of a large site: a workbook of 10,000 rows (every
// column filled; a private key, a card and a six-digit code on each row)
// read and written into a fresh register of 20 departments; the same file
// again (nothing changes); the file with every name changed (every row an
// update).
//
// Goal: importing a workbook of 10,000 persons takes < 10 s.
//
// Usage: bench_personnel_import [rows]   (default 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/Goal.h"
#include "core/db/ThreadDB.h"
#include "gui/shell/personnel/PersonnelImport.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "platform/win/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvo::excel::TextVariant;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each cell is computed from i alone, so two calls with the same row count give workbooks that
// differ only in the name column. The third run relies on this: nothing but the name can make a
// row count as changed.
bool WriteWorkbook(const fs::path& path, int rows, const wchar_t* namePrefix) {
  orvo::excel::ExcelBook book;
  auto sheet = std::make_shared<orvo::excel::ExcelSheet>();
  sheet->name = L"Sheet1";
  // Cells are keyed by row and column counted from 1, while the header array counts from 0, hence
  // c + 1.
  for (int c = 0; c < 15; ++c) sheet->cells[{1, c + 1}].value = TextVariant(kPersonnelWorkbookHeaders[c]);
  for (int i = 0; i < rows; ++i) {
    // Row 1 holds the headers, so person 0 goes to row 2.
    const int r = i + 2;
    wchar_t text[64];
    // The value is taken as a wstring made at the call, so the text buffer can be reused for the
    // next column.
    auto put = [&](int column, const std::wstring& value) { sheet->cells[{r, column}].value = TextVariant(value); };
    std::swprintf(text, 64, L"E%06d", i);
    put(1, text);
    put(2, std::wstring(namePrefix) + std::to_wstring(i));
    // Gives Department 0 to Department 19, the names that main inserts; the two must stay in step.
    put(3, L"Department " + std::to_wstring(i % 20));
    put(4, i % 2 ? L"Male" : L"Female");
    put(5, L"person" + std::to_wstring(i) + L"@example.com");
    put(6, L"+49 30 " + std::to_wstring(100000 + i));
    put(7, L"ID Card");
    put(8, L"X-" + std::to_wstring(i));
    put(9, L"2020-01-01");
    put(10, L"1990-05-06");
    std::swprintf(text, 64, L"%07d", i);
    put(11, text);
    put(12, L"C" + std::to_wstring(900000 + i));
    // Starting at 100000 gives a different code on each row, six digits long up to 900,000 rows.
    std::swprintf(text, 64, L"%06d", 100000 + i);
    put(13, text);
    put(14, std::to_wstring(i % 51));
    put(15, std::to_wstring(i % 129));
  }
  book.sheets.push_back(sheet);
  return orvo::excel::SaveBook(book, path.string());
}

constexpr double kGoalSeconds = 10;

void Run(const char* what, const fs::path& file, int rows) {
  const Clock::time_point start = Clock::now();
  const PersonnelImportResult r = ImportPersonnelWorkbook(CString::FromUtf8(file.string()));
  // The clock stops before the summary is formatted and printed, so the figure covers the import
  // call alone.
  const double s = Seconds(Clock::now() - start);
  std::printf("%s: %.2f s (%ls)\n", what, s, FormatImportSummary(r).GetString());
  using orvo::bench::Text;
  orvo::bench::Goal(Text("person import of %d rows, %s", rows, what), Text("%.2f s", s), Text("< %.0f s", kGoalSeconds),
                    s < kGoalSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  std::string pattern = (fs::temp_directory_path() / "orvo-bench-import-XXXXXX").string();
  // mkdtemp writes the real folder name over the X characters, so pattern can be used as the path
  // from here on.
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  fs::create_directories(dir / "DB");
  fs::copy_file(ORVO_BENCH_DB_TEMPLATE, dir / "DB" / "ORVO.db");
  // The database copy lies in DB beside this pretended executable, so the path is set before the
  // first GetThreadDB call.
  orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((dir / "ORVO").string()));
  auto db = GetThreadDB();
  // The fixed ID 1 is what the 20 departments below name as their parent.
  db->ExecuteDML(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 0)");
  for (int d = 0; d < 20; ++d)
    db->ExecuteDML((L"INSERT INTO Department (Name, ParmentID, LeafNode) VALUES ('Department " + std::to_wstring(d) +
                    L"', 1, 1)")
                       .c_str());

  const Clock::time_point start = Clock::now();
  if (!WriteWorkbook(dir / "persons.xlsx", rows, L"Person ") || !WriteWorkbook(dir / "renamed.xlsx", rows, L"Renamed "))
    return 1;
  std::printf("workbooks of %d rows written in %.2f s\n", rows, Seconds(Clock::now() - start));
  // The order of the three runs matters: the first fills the register, and the other two find
  // those persons in it.
  Run("into an empty register (every row inserted)", dir / "persons.xlsx", rows);
  Run("the same file again (nothing changes)", dir / "persons.xlsx", rows);
  Run("every name changed (every row updated)", dir / "renamed.xlsx", rows);

  CloseThreadDB();
  orvo::process::SetExecutablePathForTesting(L"");
  std::error_code ec;
  // With an error code the call does not throw, so a failed clean-up leaves the exit code to the
  // goals.
  fs::remove_all(dir, ec);
  return orvo::bench::GoalExitCode();
}
