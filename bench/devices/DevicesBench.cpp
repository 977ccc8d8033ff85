// 1,000 simulated devices connected to ORVOServices at once and
// heart-beating: prints the service's memory and CPU use and every dropped
// connection.
//
//   bench_devices [seconds=60] [devices=1000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/SiteBench.h"

namespace {

using orvo::bench::Clock;

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  orvo::bench::RaiseOpenFileLimit();

  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, count);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto connectStart = Clock::now();
  int refused = 0;
  auto devices = orvo::bench::ConnectDevices(folder, tcpPort, count, 6000, &refused);
  const int online = orvo::bench::QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1");
  const double connectSeconds = std::chrono::duration<double>(Clock::now() - connectStart).count();
  std::printf("devices: %d, connected: %d, online after %.1f s: %d\n", count, count - refused, connectSeconds, online);
  std::fflush(stdout);

  const pid_t pid = service.Pid();
  const double cpuStart = CpuSeconds(pid);
  const auto runStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - runStart).count();
  const double cpu = CpuSeconds(pid) - cpuStart;

  int dropped = 0;
  int probed = 0;
  for (const auto& device : devices) {
    if (!device->IsConnected() || device->ServiceClosed()) {
      ++dropped;
      std::printf("dropped: %s %s\n", device->Config().bindIp.c_str(), device->Config().mac.c_str());
    }
    probed += device->ProbeCount() > 0 ? 1 : 0;
  }
  const int stillOnline = std::stoi("0" + folder.Query("SELECT COUNT(*) FROM Devices WHERE State=1"));
  std::printf("heart-beating for %.0f s: probed devices %d, online rows %d, dropped %d\n", wall, probed, stillOnline,
              dropped);
  std::printf("service CPU: %.2f s (%.1f%% of one core), memory: RSS%s, peak%s\n", cpu, 100.0 * cpu / wall,
              orvo::bench::ProcStatus(pid, "VmRSS").c_str(),
              orvo::bench::ProcStatus(pid, "VmHWM").c_str());
  for (auto& device : devices) device->Stop();
  const int exitCode = service.Terminate();
  std::printf("service exit code: %d\n", exitCode);
  return dropped == 0 && refused == 0 ? 0 : 1;
}
