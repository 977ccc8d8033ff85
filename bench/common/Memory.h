#pragma once
// The process's memory as /proc/self/status tells it, for goals on how much
// a piece of work makes the process grow: restart the peak, do the work,
// then compare the peak with the size before.
//
//   const long before = orvo::bench::ResidentKb();
//   orvo::bench::RestartPeak();
//   Export();
//   const double growthMb = (orvo::bench::PeakKb() - before) / 1024.0;
#include <cstdlib>
#include <fstream>
#include <string>

namespace orvo::bench {

// A "<key>  <n> kB" line of /proc/self/status; -1 when absent.
inline long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// The resident size now, and the largest since the start or RestartPeak.
inline long ResidentKb() { return StatusKb("VmRSS"); }
inline long PeakKb() { return StatusKb("VmHWM"); }

// Restarts the peak from the current resident size.
inline void RestartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvo::bench
