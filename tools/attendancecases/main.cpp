// orvo-attendance-cases [--bulk] IN.json: evaluates the person-day cases of
// the file on a private copy of the database shipped beside this program and
// prints one JSON result line per case (see CaseRunner.h). Exit 0 when all
// ran, 2 for bad input, 1 for any other failure.
#include <cstring>
#include <iostream>
#include <string>

#include "core/db/ThreadDB.h"
#include "tools/attendancecases/CaseRunner.h"

namespace {

constexpr const char* kUsage =
    "usage: orvo-attendance-cases [--bulk] IN.json\n"
    "Evaluates each person-day case of IN.json, as of a moment after all its dates, and prints one JSON\n"
    "result line per case.\n"
    "  --bulk   read and evaluate each case's row through the bulk reads of the daily and monthly reports\n"
    "           (without it: through the stores' own per-row reads)\n"
    "  --help   show this text\n"
    "Exit status: 0 when every case ran, 2 for input that is no well-formed case file, 1 for any other failure.\n";

}  // namespace

int main(int argc, char** argv) {
  using orvo::attendance::cases::CasePath;
  CasePath how = CasePath::kPerRow;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--bulk") == 0) {
      how = CasePath::kBulk;
    } else if (argv[i][0] == '-' || file) {
      std::cerr << kUsage;
      return 2;
    } else {
      file = argv[i];
    }
  }
  if (!file) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string database = GetThreadDBPath().ToUtf8();
  return orvo::attendance::cases::RunCaseFile(file, database, how, std::cout, std::cerr);
}
