// scripts/lib/run-benchmarks on stand-in benchmarks (StandInBenchmark.cpp,
// copied under the names that choose what each does): every benchmark
// runs from the program folder; a benchmark that only missed goals is
// listed with its missed goals, never among the failed ones; a crash, a
// failed set-up or an odd exit code is a failure; the script ends with 1
// on either, with 0 when every goal was met.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/Process.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The lines after the line that starts with `header`, up to the next line
// that starts a section ("==") or a note ("("); empty without the header.
std::vector<std::string> Section(const std::string& output, const std::string& header) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && (line.rfind("==", 0) == 0 || line.rfind("(", 0) == 0)) break;
    if (inside) lines.push_back(line);
    if (line.rfind(header, 0) == 0) inside = true;
  }
  return lines;
}

TEST(RunBenchmarks, MissedGoalsAndFailedBenchmarksAreListedApart) {
  orvo::testing::TempDir dir("orvo-run-benchmarks");
  const fs::path folder = dir / "bin";
  fs::create_directories(folder);
  const struct {
    const char* name;
    std::vector<std::string> benchmarks;
    int exitCode;
    std::vector<std::string> missed;
    std::vector<std::string> failed;
  } cases[] = {
      {"every goal met", {"meets"}, 0, {}, {}},
      {"a missed goal only",
       {"meets", "misses"},
       1,
       {"bench_misses: goal device files: 0.277 s (< 0.2 s) missed"},
       {}},
      {"failures beside missed goals",
       {"fails", "crashes", "ends3", "missesthenfails", "misses", "meets"},
       1,
       {"bench_missesthenfails: goal face: 112.9 ms (< 100 ms) missed",
        "bench_misses: goal device files: 0.277 s (< 0.2 s) missed"},
       {"bench_fails (exit 1)", "bench_crashes (killed by SIGABRT)", "bench_ends3 (exit 3)",
        "bench_missesthenfails (exit 1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{ORVO_RUN_BENCHMARKS, folder.string()};
    for (const std::string& what : c.benchmarks) {
      const fs::path copy = dir / ("bench_" + what);
      fs::copy_file(ORVO_STAND_IN_BENCHMARK, copy, fs::copy_options::overwrite_existing);
      argv.push_back(copy.string());
    }
    const auto run = orvo::process::RunAndCapture(argv, std::chrono::seconds(120));
    ASSERT_TRUE(run.started);
    const std::string& out = run.output;
    EXPECT_EQ(run.exitCode, c.exitCode) << out << run.errors;
    // Every one ran, from the program folder.
    for (const std::string& what : c.benchmarks) EXPECT_NE(out.find("== bench_" + what + "\n"), std::string::npos) << what;
    EXPECT_NE(out.find("working folder: " + fs::canonical(folder).string() + "\n"), std::string::npos) << out;
    EXPECT_EQ(Section(out, "== missed goals: "), c.missed) << out;
    EXPECT_EQ(Section(out, "== benchmarks that failed: "), c.failed) << out;
    EXPECT_EQ(out.find("(The goals hold on an otherwise idle machine;") != std::string::npos, !c.missed.empty()) << out;
    EXPECT_EQ(out.find("== every goal met") != std::string::npos, c.exitCode == 0) << out;
  }
  // A folder that is not there is a usage error.
  const auto run = orvo::process::RunAndCapture({ORVO_RUN_BENCHMARKS, (dir / "missing").string()}, std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("usage: "), std::string::npos) << run.errors;
}

}  // namespace
