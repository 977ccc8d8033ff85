// Small crafted workbooks that repeat one costly thing, read with the
// program's own bounds: 1,000 number formats of 32,000 characters named by
// 200,000 cell formats; 1,000 sheets naming one comments part of about
// 1 MB; a million shared strings of three runs each. Each is read or
// refused; what it costs is timed, and the growth of the process's peak
// memory while it is read is measured.
//
// Goals, for each file: read or refused in < 1 s, the peak growing by
// < 64 MB.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/common/Goal.h"
#include "bench/common/Memory.h"
#include "platform/excel/ExcelBook.h"
#include "platform/text/Unicode.h"
#include "tests/support/CraftedWorkbook.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvo::bench::Goal;
using orvo::bench::Text;

constexpr double kGoalSeconds = 1;
constexpr double kGoalMb = 64;

void Run(const char* name, const fs::path& file, const std::function<bool(const std::string&)>& write) {
  if (!write(file.string())) {
    std::printf("%s: the workbook could not be written\n", name);
    orvo::bench::AnyGoalMissed() = true;
    return;
  }
  double seconds = 0, growthMb = 0;
  {
    orvo::excel::ExcelBook book;
    std::wstring error;
    ::malloc_trim(0);
    const long before = orvo::bench::ResidentKb();
    orvo::bench::RestartPeak();
    const Clock::time_point start = Clock::now();
    const bool read = orvo::excel::LoadBook(orvo::text::Utf8ToWide(file.string()), &book, &error);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    growthMb = static_cast<double>(orvo::bench::PeakKb() - before) / 1024.0;
    std::printf("%s (%.0f kB): %s\n", name, static_cast<double>(fs::file_size(file)) / 1024.0,
                read ? Text("read, %zu sheets", book.sheets.size()).c_str()
                     : ("refused: " + orvo::text::WideToUtf8(error)).c_str());
  }
  Goal(Text("%s", name), Text("%.2f s", seconds), Text("< %.0f s", kGoalSeconds), seconds < kGoalSeconds);
  Goal(Text("%s-memory", name), Text("%.0f MB", growthMb), Text("< %.0f MB", kGoalMb), growthMb < kGoalMb);
  fs::remove(file);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "orvo-bench-workbooks-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  Run("workbook-numfmt", dir / "numfmt.xlsx", workbooktest::LongNumberFormats::Write);
  Run("workbook-shared-comments", dir / "comments.xlsx", workbooktest::SheetsSharingComments::Write);
  Run("workbook-string-runs", dir / "runs.xlsx", workbooktest::ManyRunStrings::Write);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return orvo::bench::GoalExitCode();
}
