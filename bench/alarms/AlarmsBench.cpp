// Alarms from 100 simulated devices, each sending as fast as it can, into
// ORVOServices: prints the alarms stored per second, the raw SQLite insert
// rate of the same statement on a copy of the database in the same run, and
// their ratio.
//
//   bench_alarms [seconds=30] [devices=100]
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

int Count(const orvo::test::ProgramFolder& folder) {
  return std::stoi("0" + folder.Query("SELECT COUNT(*) FROM AlarmLog"));
}

// One autocommitted insert per alarm, as the service stores them, for the
// given time on a copy of the program's database.
double RawInsertRate(const std::string& db, double seconds) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return 0;
  sqlite3_busy_timeout(handle, 60000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle,
                     "INSERT INTO AlarmLog (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES (?, ?, ?, ?, ?);",
                     -1, &stmt, nullptr);
  long rows = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    sqlite3_bind_text(stmt, 1, "Door", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 2, static_cast<int>(rows));
    sqlite3_bind_text(stmt, 3, "020000000001", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 4, "2024-05-01 10:00:00", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 5, 8);
    if (sqlite3_step(stmt) == SQLITE_DONE) ++rows;
    sqlite3_reset(stmt);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return static_cast<double>(rows) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  orvo::test::ProgramFolder folder;
  std::string rows;
  for (int n = 0; n < count; ++n) {
    std::string key = orvo::sim::SimMac(n);
    key.erase(std::remove(key.begin(), key.end(), ':'), key.end());
    rows += std::string(rows.empty() ? "" : ",") + "('" + key + "',0,'','','')";
  }
  folder.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES " + rows + ";");

  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::vector<std::unique_ptr<orvo::sim::SimDevice>> devices;
  for (int n = 0; n < count; ++n) {
    orvo::sim::SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(n);
    config.mac = orvo::sim::SimMac(n);
    config.servicePort = tcpPort;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    auto device = std::make_unique<orvo::sim::SimDevice>(config);
    for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    devices.push_back(std::move(device));
  }
  int online = 0;
  for (int waited = 0; waited < 30000 && online < count; waited += 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    online = std::stoi("0" + folder.Query("SELECT COUNT(*) FROM Devices WHERE State=1"));
  }
  std::printf("devices: %d, online: %d\n", count, online);
  std::fflush(stdout);

  std::atomic<bool> sending{true};
  std::atomic<long> sent{0};
  std::vector<std::thread> senders;
  const int before = Count(folder);
  const auto start = Clock::now();
  for (auto& device : devices) {
    senders.emplace_back([&, d = device.get()] {
      for (int id = 0; sending; ++id) {
        if (d->SendAlarm(id, 8, "Door", "2024-05-01 10:00:00") != 0) break;
        ++sent;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const int stored = Count(folder) - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  for (auto& device : devices) device->Disconnect();
  for (auto& sender : senders) sender.join();
  service.Terminate();

  const double storedRate = stored / wall;
  // The same machine's raw rate, measured on a copy of the database.
  const std::string copy = (folder.Root() / "DB" / "Raw.db").string();
  std::filesystem::copy_file(folder.Db(), copy);
  const double rawRate = RawInsertRate(copy, std::min(10, seconds));
  std::printf("alarms sent: %ld in %.1f s, stored: %d\n", sent.load(), wall, stored);
  std::printf("alarms stored per second: %.0f\n", storedRate);
  std::printf("raw SQLite inserts per second (one autocommit each): %.0f\n", rawRate);
  std::printf("ratio stored / raw: %.2f\n", rawRate > 0 ? storedRate / rawRate : 0.0);
  return 0;
}
