// A site of 10,000 devices on one ORVOServices: the simulated devices (a
// fleet of one descriptor each, driven by a few threads) connect at once;
// once all are online each sends one access event a second. Goals: all
// online within 60 s of the first connect, every event stored once and
// acknowledged, and meanwhile the service under one core and under 200 MB.
//
//   bench_devices [seconds=30] [devices=10000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "tests/sim/SimFleet.h"

namespace {

using orvo::bench::Clock;
using orvo::bench::CpuSeconds;
using orvo::bench::Goal;
using orvo::bench::Text;

constexpr double kOnlineGoalSeconds = 60;
constexpr double kCpuGoalCores = 1.0;
constexpr long kMemoryGoalKb = 200 * 1024;
// How long the devices' answers may take to come in once the events stop.
constexpr int kAnswerWaitSeconds = 30;
// Descriptors the benchmark needs besides one per device.
constexpr rlim_t kOwnDescriptors = 200;

// The rows of a query on the folder's database, each as its column texts;
// throws with SQLite's message when it cannot be read.
std::vector<std::vector<std::string>> Rows(const orvo::test::ProgramFolder& folder, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(folder.Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("cannot open the database: " + why);
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::vector<std::string>> rows;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(stmt)) != SQLITE_ROW) break;
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  const std::string why = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error("query failed (" + why + "): " + sql);
  return rows;
}

long Count(const orvo::test::ProgramFolder& folder, const std::string& sql) {
  const auto rows = Rows(folder, sql);
  return rows.empty() || rows[0].empty() ? 0 : std::stol(rows[0][0]);
}

// Waits until the service takes connections on its port (at most 20 s).
bool WaitForListener(int port) {
  for (int waited = 0; waited < 20000; waited += 100) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // From an address no device uses, so that the service sees no device.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.255.255.254", &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int Run(int seconds, int count) {
  // One descriptor per device here, as many in the service (its child).
  orvo::bench::RaiseOpenFileLimit();
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < static_cast<rlim_t>(count) + kOwnDescriptors) {
    std::printf("bench_devices: %d devices need about %ld descriptors; this process may open %ld.\n", count,
                static_cast<long>(count + kOwnDescriptors), static_cast<long>(files.rlim_cur));
    return 2;
  }

  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, count);
  // The person the events name, so that every event's lookup finds one.
  folder.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Bench');"
              "INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Bench', 1);");
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  if (!WaitForListener(tcpPort)) throw std::runtime_error("the service does not listen on its port");
  const pid_t pid = service.Pid();

  orvo::sim::SimFleetConfig config;
  config.count = count;
  config.servicePort = tcpPort;
  // The devices' threads look for what the service sent every millisecond
  // rather than being woken for it: over loopback the service's sends would
  // pay for waking them, a cost real devices on a network never put on it.
  config.pollMs = 1;
  orvo::sim::SimFleet fleet(config);
  const auto connectStart = Clock::now();
  fleet.Start();
  long online = 0;
  double onlineSeconds = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    online = Count(folder, "SELECT COUNT(*) FROM Devices WHERE State=1");
    onlineSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
    if (online >= count || onlineSeconds > kOnlineGoalSeconds) break;
  }
  const auto connected = fleet.Counts();
  std::printf("devices: %d, connected: %ld, gave up: %ld, online after %.1f s: %ld\n", count, connected.connected,
              connected.gaveUp, onlineSeconds, online);
  if (!fleet.FirstError().empty()) std::printf("first socket error: %s\n", fleet.FirstError().c_str());
  std::fflush(stdout);

  // One event a second from every device; the service's CPU and memory
  // meanwhile.
  const double cpuStart = CpuSeconds(pid);
  const auto runStart = Clock::now();
  fleet.StartEvents(1000);
  long largestRssKb = 0;
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    largestRssKb = std::max(largestRssKb, orvo::bench::ProcStatusKb(pid, "VmRSS"));
  }
  fleet.StopEvents();
  const double wall = std::chrono::duration<double>(Clock::now() - runStart).count();
  const double cores = (CpuSeconds(pid) - cpuStart) / wall;
  const long peakKb = orvo::bench::ProcStatusKb(pid, "VmHWM");

  // Every answer, then every row.
  for (int waited = 0; waited < kAnswerWaitSeconds * 10; ++waited) {
    const auto c = fleet.Counts();
    if (c.acked + c.refused >= c.eventsSent) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto counts = fleet.Counts();
  fleet.Stop();
  const std::vector<long> sent = fleet.SentPerDevice();
  std::map<std::string, long> stored;
  for (const auto& row : Rows(folder, "SELECT DeviceMAC, COUNT(*) FROM AccessRecord GROUP BY DeviceMAC")) {
    stored[row[0]] = std::stol(row[1]);
  }
  long storedTotal = 0;
  int mismatched = 0;  // devices whose rows differ from the events they sent
  for (int n = 0; n < count; ++n) {
    const auto found = stored.find(orvo::sim::DeviceKey(orvo::sim::SimMac(n)));
    const long rows = found == stored.end() ? 0 : found->second;
    storedTotal += rows;
    if (rows != sent[static_cast<size_t>(n)]) ++mismatched;
  }
  std::printf("events for %.0f s: sent %ld, stored %ld, acknowledged %ld, refused %ld, answered twice %ld, "
              "answers naming no event %ld, devices whose rows differ %d\n",
              wall, counts.eventsSent, storedTotal, counts.acked, counts.refused, counts.duplicates, counts.strays,
              mismatched);
  std::printf("connections closed by the service: %ld, probes received: %ld\n", counts.closed, counts.probes);
  std::printf("service: %.2f of one core, memory: peak RSS %ld kB (largest seen while the events ran %ld kB)\n",
              cores, peakKb, largestRssKb);
  const int exitCode = service.Terminate();
  std::printf("service exit code: %d\n", exitCode);

  Goal("devices online", Text("%ld of %d in %.1f s", online, count, onlineSeconds),
       Text("all within %.0f s of the first connect", kOnlineGoalSeconds),
       online == count && onlineSeconds <= kOnlineGoalSeconds);
  Goal("events stored once and acknowledged",
       Text("%ld sent, %ld stored, %ld acknowledged", counts.eventsSent, storedTotal, counts.acked),
       "every one, once",
       counts.eventsSent > 0 && storedTotal == counts.eventsSent && mismatched == 0 &&
           counts.acked == counts.eventsSent && counts.duplicates == 0 && counts.strays == 0);
  Goal("service CPU", Text("%.2f of one core", cores), Text("< %.0f core", kCpuGoalCores), cores < kCpuGoalCores);
  Goal("service memory", Text("%.0f MB", peakKb / 1024.0), Text("< %ld MB", kMemoryGoalKb / 1024),
       peakKb > 0 && peakKb < kMemoryGoalKb);
  return orvo::bench::GoalExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
  try {
    return Run(seconds, count);
  } catch (const std::exception& e) {
    std::printf("bench_devices: %s\n", e.what());
    return 2;
  }
}
