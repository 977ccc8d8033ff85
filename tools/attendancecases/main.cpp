// orvo-attendance-cases IN.json: evaluates the person-day cases of the file,
// each on a fresh copy of the database shipped beside this program, and
// prints one JSON result line per case (see CaseRunner.h). Exit 0 when all
// ran, 2 for bad input, 1 for any other failure.
#include <iostream>

#include "core/db/ThreadDB.h"
#include "tools/attendancecases/CaseRunner.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvo-attendance-cases IN.json\n";
    return 2;
  }
  const std::string database = GetThreadDBPath().ToUtf8();
  return orvo::attendance::cases::RunCaseFile(argv[1], database, std::cout, std::cerr);
}
