// Simulated devices flooding ORVOServices with access events as fast as it
// lets them, while one more device sends an event a second: prints the
// service's peak memory against the bound of its intake, the quiet device's
// slowest answer and what the flood stored.
//
//   bench_flood [seconds=30] [flooding devices=100]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"

namespace {

// How far a flood may take the service's memory beyond its idle footprint:
// the queued frames (the flooding devices' lane holds 2048 of 4.3 KB,
// 8.6 MiB; the other lane's 512 stay empty here), the log text waiting for and
// being written by the log writer (2 x 2 MiB), one run of 1000 events
// (3 MiB), the worker's page cache (16 MiB) and what the allocator keeps
// of all that; and per connection its buffered bytes, what waits to go out
// to it and its record (45 KiB at most). The slots of the runs of events
// (2048 of about 2.2 KB) are made at the service's start: counted in its
// idle footprint, they are taken off here.
constexpr long kEventSlotsKb = 2048L * 2184 / 1024;
constexpr long kFloodBoundKb = 32 * 1024 - kEventSlotsKb;
constexpr long kConnectionBoundKb = 45;

}  // namespace

int main(int argc, char** argv) {
  using namespace orvo::bench;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  orvo::test::ProgramFolder folder;
  RegisterDevices(folder, count + 1);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int refused = 0;
  auto devices = ConnectDevices(folder, tcpPort, count + 1, 0, &refused);
  std::unique_ptr<orvo::sim::SimDevice> quiet = std::move(devices.back());
  devices.pop_back();
  const pid_t pid = service.Pid();
  const long idleKb = ProcStatusKb(pid, "VmRSS");
  std::printf("flooding devices: %d, online: %d, service idle: %ld kB\n", count,
              QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1"), idleKb);
  std::fflush(stdout);

  // The quiet device: one event a second, each answer timed.
  std::atomic<bool> running{true};
  double slowest = 0;
  double total = 0;
  int answered = 0;
  int unanswered = 0;
  long peakRss = 0;
  std::thread observer([&] {
    for (int seq = 1; running; ++seq) {
      const auto sentAt = Clock::now();
      quiet->SendActivity(4, 1, "Q", "", 1714557600, seq);
      const bool acked = quiet->WaitFor(
          [seq](const orvo::sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
          5000);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count();
      if (acked) {
        slowest = std::max(slowest, ms);
        total += ms;
        ++answered;
      } else {
        ++unanswered;
      }
      peakRss = std::max(peakRss, ProcStatusKb(pid, "VmRSS"));
      std::this_thread::sleep_until(sentAt + std::chrono::seconds(1));
    }
  });
  const FloodResult flood =
      Flood(folder, devices, "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID <> 'Q'", seconds,
            [](orvo::sim::SimDevice& d, int seq) { return d.SendActivity(4, 1, "P1", "", 1714557600, seq); });
  running = false;
  observer.join();
  const long hwm = ProcStatusKb(pid, "VmHWM");
  service.Terminate();

  const long boundKb = idleKb + kFloodBoundKb + kConnectionBoundKb * (count + 1);
  std::printf("events sent: %ld in %.1f s, stored: %d (%.0f per second)\n", flood.sent, flood.seconds, flood.stored,
              flood.stored / flood.seconds);
  std::printf("quiet device: %d events answered, %d not within 5 s, slowest %.0f ms, mean %.0f ms\n", answered,
              unanswered, slowest, answered > 0 ? total / answered : 0.0);
  std::printf("service memory: peak RSS %ld kB (largest seen %ld kB)\n", hwm, peakRss);
  Goal("flood memory", Text("peak RSS %ld kB", hwm),
       Text("<= %ld kB: idle %ld kB + the intake's bound + %ld kB a connection", boundKb, idleKb, kConnectionBoundKb),
       hwm > 0 && hwm <= boundKb);
  Goal("quiet device answered", Text("%d of %d events within 5 s, slowest %.0f ms", answered, answered + unanswered, slowest),
       "every one", answered > 0 && unanswered == 0);
  return GoalExitCode();
}
