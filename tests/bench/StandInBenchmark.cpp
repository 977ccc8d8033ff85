// A stand-in benchmark for the test of scripts/lib/run-benchmarks. What it
// does is in its file name, bench_<what>:
//   meets         meets its goal and says its working folder
//   misses        meets one goal and misses another
//   fails         meets a goal, then its set-up fails (exit 1)
//   missesthenfails  misses a goal, then fails (exit 1)
//   crashes       meets a goal, then aborts (SIGABRT)
//   ends3         ends with the missed-goal code without a missed goal
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/common/Goal.h"

int main(int, char** argv) {
  using orvo::bench::Goal;
  const char* slash = std::strrchr(argv[0], '/');
  const std::string what = std::string(slash ? slash + 1 : argv[0]).substr(std::strlen("bench_"));
  if (what == "meets") {
    char folder[4096] = {0};
    std::printf("working folder: %s\n", ::getcwd(folder, sizeof folder) ? folder : "?");
    Goal("page load", "41.2 ms", "< 50 ms", true);
  } else if (what == "misses") {
    Goal("page load", "41.2 ms", "< 50 ms", true);
    Goal("device files", "0.277 s", "< 0.2 s", false);
  } else if (what == "fails") {
    Goal("page load", "41.2 ms", "< 50 ms", true);
    std::fprintf(stderr, "bench_fails: the database could not be made\n");
    return 1;
  } else if (what == "missesthenfails") {
    Goal("face", "112.9 ms", "< 100 ms", false);
    return 1;
  } else if (what == "crashes") {
    Goal("page load", "41.2 ms", "< 50 ms", true);
    std::fflush(stdout);
    std::abort();
  } else if (what == "ends3") {
    return orvo::bench::kGoalMissedExitCode;
  }
  return orvo::bench::GoalExitCode();
}
