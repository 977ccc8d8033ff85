#pragma once
// The case runner (orvo-attendance-cases) as the tests and benchmarks run it:
// a copy in a program folder of its own, beside a copy of the database as
// shipped. The program starts from the database beside itself; the one of
// the build's program folder is changed by running the programs there.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#ifndef ORVO_CASE_RUNNER
#error "ORVO_CASE_RUNNER must name the built case runner"
#endif
#ifndef ORVO_SHIPPED_DB
#error "ORVO_SHIPPED_DB must name the database as shipped"
#endif

namespace orvo::test {

class CaseRunnerFolder {
 public:
  CaseRunnerFolder() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "orvo-case-runner-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the case runner");
    root_ = pattern;
    fs::create_directories(root_ / "DB");
    fs::copy_file(ORVO_SHIPPED_DB, root_ / "DB" / "ORVO.db");
    fs::copy_file(ORVO_CASE_RUNNER, root_ / "orvo-attendance-cases");
    program_ = (root_ / "orvo-attendance-cases").string();
  }
  ~CaseRunnerFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  CaseRunnerFolder(const CaseRunnerFolder&) = delete;
  CaseRunnerFolder& operator=(const CaseRunnerFolder&) = delete;

  const std::string& Program() const { return program_; }

 private:
  std::filesystem::path root_;
  std::string program_;
};

// The case runner of this process: copied on first use, removed when the
// process ends.
inline const std::string& CaseRunner() {
  static const CaseRunnerFolder folder;
  return folder.Program();
}

}  // namespace orvo::test
