#pragma once
// One way for every benchmark to state a goal: a line of its own,
//   goal <name>: <figure> (<goal>) met
//   goal <name>: <figure> (<goal>) missed
// which scripts/bench gathers at the end of a run, and an exit status of
// its own (kGoalMissedExitCode) when any goal of the process was missed, so
// that the script tells a missed goal from a benchmark that failed.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace orvo::bench {

// Whether a goal of this process has been missed so far.
inline bool& AnyGoalMissed() {
  static bool missed = false;
  return missed;
}

// Prints the goal line and remembers a miss. `figure` and `goal` are the
// texts shown, e.g. Goal("page load", "41.2 ms", "< 50 ms", ms < 50).
inline bool Goal(const std::string& name, const std::string& figure, const std::string& goal, bool met) {
  std::printf("goal %s: %s (%s) %s\n", name.c_str(), figure.c_str(), goal.c_str(), met ? "met" : "missed");
  std::fflush(stdout);
  if (!met) AnyGoalMissed() = true;
  return met;
}

// printf-style text for the figure and goal arguments of Goal.
inline std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Text(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// What a benchmark ends with when it ran through and missed a goal; a
// benchmark that fails otherwise ends with another non-zero code (1 for a
// set-up that failed). scripts/lib/run-benchmarks knows this value.
inline constexpr int kGoalMissedExitCode = 3;

// The exit status of a benchmark's main once it ran through: 0, or
// kGoalMissedExitCode when a goal was missed.
inline int GoalExitCode() { return AnyGoalMissed() ? kGoalMissedExitCode : 0; }

}  // namespace orvo::bench
