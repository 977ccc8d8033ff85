// The case runner as a program: a case file in, one result line per case
// out; bad input refused with a message and exit 2.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program on the file; stderr is collected through a file.
ProgramRun RunCases(const std::string& file) {
  const std::filesystem::path errors =
      std::filesystem::temp_directory_path() / ("orvo-cases-err-" + std::to_string(::getpid()));
  const std::string command = std::string("'") + ORVO_CASE_RUNNER + "' '" + file + "' 2>'" + errors.string() + "'";
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  std::filesystem::remove(errors);
  return run;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CaseRunner, EvaluatesEachCaseOnItsOwnWorld) {
  const ProgramRun run = RunCases(ORVO_CASES_DIR "/reads.json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, ReadFile(ORVO_CASES_DIR "/reads.expected"));
}

TEST(CaseRunner, RefusesBadInput) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("orvo-cases-" + std::to_string(::getpid()) + ".json");
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{\"cases\": [", "not JSON"},
      {"{\"rows\": []}", "file.cases: missing"},
      {"{\"cases\": {}}", "file.cases: an array is expected"},
      {"{\"cases\": [{\"row\": {\"PerID\": 7}}]}", "cases[0].row.PerID: a text is expected"},
      {"{\"cases\": [{\"timetable\": {\"StartWork\": \"09:00\"}}]}", "cases[0].timetable.StartWork: unknown key"},
      {"{\"cases\": [{}, {\"world\": {\"leaves\": [{\"Type\": \"sick\"}]}}]}",
       "cases[1].world.leaves[0].Type: a whole number is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file) << c.text;
    const ProgramRun run = RunCases(file.string());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");  // nothing is evaluated
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  std::filesystem::remove(file);
  const ProgramRun missing = RunCases(file.string());
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

}  // namespace
