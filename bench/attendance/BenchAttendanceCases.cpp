// The case runner on 10,000 generated person-days of every kind (the cases
// of the suite's comparison of both paths, tests/attendance/GeneratedCases.h):
// the program run once through the stores' own per-row reads and once with
// --bulk, each timed from start to exit with its peak memory (sampled while
// it runs). Goals: each
// run under 30 s; its memory bounded whatever the file's size (the file is
// read as a stream); both runs print the same lines.
//
// Usage: bench_attendance_cases [cases]   (default 10000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/Goal.h"
#include "tests/attendance/CaseRunnerFolder.h"
#include "tests/attendance/GeneratedCases.h"

extern char** environ;

namespace {

using orvo::bench::Goal;
using orvo::bench::Text;

struct Run {
  bool ok = false;
  double seconds = 0;
  long peakKb = 0;
  std::string out;
};

// Runs the case runner (a copy beside the database as shipped) on the file
// (with --bulk when asked), its output into `outFile`.
Run RunCases(const std::string& file, bool bulk, const std::string& outFile) {
  Run run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string& program = orvo::test::CaseRunner();
  std::vector<std::string> args{program};
  if (bulk) args.push_back("--bulk");
  args.push_back(file);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // The peak of the program's own memory (its VmHWM), read while it runs.
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return run;
    std::ifstream process("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(process, line);) {
      if (line.rfind("VmHWM:", 0) == 0) run.peakKb = std::max(run.peakKb, std::atol(line.c_str() + 6));
    }
    usleep(2000);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(outFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.out = text.str();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  std::string folder = (std::filesystem::temp_directory_path() / "orvo-bench-cases-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::string file = folder + "/cases.json";
  {
    std::ofstream out(file, std::ios::binary);
    out << generated_cases::CaseFileMaker(20240301).Make(cases);
  }
  const double fileMb = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
  std::printf("%d generated cases, %.1f MB\n", cases, fileMb);

  const Run perRow = RunCases(file, false, folder + "/per-row.txt");
  const Run bulk = RunCases(file, true, folder + "/bulk.txt");
  int status = 0;
  for (const auto& [what, run] : {std::pair<const char*, const Run&>{"per-row reads", perRow}, {"bulk reads", bulk}}) {
    const size_t lines = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
    std::printf("%-14s %7.2f s, peak memory %5.1f MB, %zu result lines%s\n", what, run.seconds,
                static_cast<double>(run.peakKb) / 1024.0, lines, run.ok ? "" : " (FAILED)");
    if (!run.ok || lines != static_cast<size_t>(cases)) status = 1;
    Goal(Text("runner, %d cases, %s", cases, what), Text("%.1f s", run.seconds), "< 30 s", run.ok && run.seconds < 30);
    Goal(Text("runner's peak memory, %s", what), Text("%.1f MB for a %.1f MB file", run.peakKb / 1024.0, fileMb),
         "< 64 MB", run.ok && run.peakKb < 64 * 1024);
  }
  Goal("result lines of both paths", perRow.out == bulk.out ? "identical" : "different", "identical",
       perRow.ok && bulk.ok && perRow.out == bulk.out);

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status != 0 ? status : orvo::bench::GoalExitCode();
}
