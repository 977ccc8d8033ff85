// Access events (ReportActivity) from 100 simulated devices, each sending
// as fast as it is answered (64 events unanswered at any time, as a device
// with a backlog keeps them), into ORVOServices: prints the events stored
// per second,
// the raw SQLite insert rate of the same statement and rows, batched in
// transactions, on copies of the database in the same run, and their ratio,
// whose goal is at least 0.3.
// The raw rate is measured just before the flood (on the empty table) and
// just after it (on the table the flood filled), and the ratio taken to
// their mean, so that a change in the machine's load during the run weighs
// on both sides alike.
//
//   bench_events [seconds=30] [devices=100]
#include "bench/common/EventInsertRate.h"
#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "tests/sim/SimFleet.h"

namespace {

constexpr int kBatch = orvo::bench::kEventInsertBatch;  // rows per transaction of the raw rate
constexpr double kRatioGoal = 0.3;
// Events each device keeps unanswered, and the threads the devices run on.
constexpr int kWindow = 64;
constexpr int kSenderThreads = 2;

}  // namespace

int main(int argc, char** argv) {
  using namespace orvo::bench;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  orvo::test::ProgramFolder folder;
  RegisterDevices(folder, count);
  // The person the events name, so that every event's lookup finds one.
  folder.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Bench');"
              "INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Bench', 1);");
  const int rawSeconds = std::min(5, seconds);
  const double rawBefore = RawEventInsertRate(CopyDatabase(folder, "RawBefore.db"), rawSeconds, kBatch);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  orvo::sim::SimFleetConfig config;
  config.count = count;
  config.threads = kSenderThreads;
  config.servicePort = tcpPort;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  for (int waited = 0; waited < 30000; waited += 200) {
    if (QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1") >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("devices: %d, online: %d\n", count, QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1"));
  std::fflush(stdout);

  // Every device keeps kWindow events unanswered: the service always has
  // more waiting than its intake takes.
  const int before = QueryInt(folder, "SELECT COUNT(*) FROM AccessRecord");
  const auto start = Clock::now();
  fleet.StartFlood(kWindow);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  FloodResult flood;
  flood.stored = QueryInt(folder, "SELECT COUNT(*) FROM AccessRecord") - before;
  flood.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fleet.StopEvents();
  const orvo::sim::SimFleetCounts counts = fleet.Counts();
  flood.sent = counts.eventsSent;
  fleet.Stop();
  service.Terminate();

  const double storedRate = flood.stored / flood.seconds;
  const std::string copy = CopyDatabase(folder);
  const double rawAfter = RawEventInsertRate(copy, rawSeconds, kBatch);
  const double rawRate = (rawBefore + rawAfter) / 2;
  // One transaction per row: what a store committing every event alone
  // could reach (the service commits a run of queued events together).
  const double singleRate = RawEventInsertRate(copy, std::min(5, seconds), 1);
  std::printf("events sent: %ld in %.1f s, answered: %ld (stored %ld), stored: %d\n", flood.sent, flood.seconds,
              counts.acked + counts.refused, counts.acked, flood.stored);
  std::printf("events stored per second: %.0f\n", storedRate);
  std::printf("raw SQLite inserts per second (%d per transaction): %.0f (before the flood %.0f, after it %.0f)\n",
              kBatch, rawRate, rawBefore, rawAfter);
  std::printf("raw SQLite inserts per second (one transaction each): %.0f\n", singleRate);
  const double ratio = rawRate > 0 ? storedRate / rawRate : 0.0;
  Goal("event intake", Text("%.3f of the raw batched insert rate (%.0f of %.0f per second)", ratio, storedRate, rawRate),
       Text(">= %.1f", kRatioGoal), ratio >= kRatioGoal);
  return GoalExitCode();
}
