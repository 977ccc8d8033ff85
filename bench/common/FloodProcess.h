#pragma once
// Floods (orvo::sim::SimFlood) run by child processes: each child is the
// benchmark's own executable started again with "--flood" and the flood's
// settings, so that its connections count against the child's open-files
// limit, not the benchmark's (one process holds 20,000 at most here, fewer
// than some floods make). A child runs until it is told to stop (SIGTERM)
// and then prints what its connections did.
//
// The benchmark's main begins with
//   if (orvo::bench::RunFloodIfAsked(argc, argv)) return 0;
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/SimFlood.h"

extern char** environ;

namespace orvo::bench {

// Runs the flood the arguments ask for ("--flood first addresses perAddress
// port claimMac|- cycleMs holdMs threads") until SIGTERM; false when they
// ask for none.
inline bool RunFloodIfAsked(int argc, char** argv) {
  if (argc != 10 || std::strcmp(argv[1], "--flood") != 0) return false;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the flood's threads inherit it
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  orvo::sim::SimFloodConfig config;
  config.first = std::atoi(argv[2]);
  config.addresses = std::atoi(argv[3]);
  config.perAddress = std::atoi(argv[4]);
  config.servicePort = std::atoi(argv[5]);
  config.claimMac = std::strcmp(argv[6], "-") == 0 ? "" : argv[6];
  config.cycleMs = std::atoi(argv[7]);
  config.holdMs = std::atoi(argv[8]);
  config.threads = std::atoi(argv[9]);
  orvo::sim::SimFlood flood(config);
  flood.Start();
  int signal = 0;
  sigwait(&stop, &signal);
  const orvo::sim::SimFloodCounts counts = flood.Counts();
  flood.Stop();
  std::printf("flood of %d addresses x %d from %s: %ld connections made, %ld closed by the service, %ld not made\n",
              config.addresses, config.perAddress, argv[2], counts.made, counts.closed, counts.failed);
  std::fflush(stdout);
  return true;
}

// A flood in a child process, stopped when the object ends.
class FloodProcess {
 public:
  explicit FloodProcess(const orvo::sim::SimFloodConfig& config)
      : FloodProcess(std::vector<std::string>{"--flood", std::to_string(config.first),
                                              std::to_string(config.addresses), std::to_string(config.perAddress),
                                              std::to_string(config.servicePort),
                                              config.claimMac.empty() ? "-" : config.claimMac,
                                              std::to_string(config.cycleMs), std::to_string(config.holdMs),
                                              std::to_string(config.threads)}) {}
  // This executable started again with these arguments (a flood of another
  // kind, which its main runs when asked as RunFloodIfAsked does).
  explicit FloodProcess(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/proc/self/exe"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~FloodProcess() { Stop(); }
  FloodProcess(const FloodProcess&) = delete;
  FloodProcess& operator=(const FloodProcess&) = delete;
  bool Running() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace orvo::bench
