// Access events (ReportActivity) from 100 simulated devices, each sending
// as fast as it can, into ORVOServices: prints the events stored per second,
// the raw SQLite insert rate of the same statement, batched in transactions,
// on a copy of the database in the same run, and their ratio.
//
//   bench_events [seconds=30] [devices=100]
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
constexpr int kBatch = 1000;  // rows per transaction of the raw rate

int Count(const orvo::test::ProgramFolder& folder) {
  return std::stoi("0" + folder.Query("SELECT COUNT(*) FROM AccessRecord"));
}

// The service's insert of an access record, batch rows per transaction,
// for the given time on a copy of the program's database.
double RawInsertRate(const std::string& db, double seconds, int batch) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return 0;
  sqlite3_busy_timeout(handle, 60000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle,
                     "INSERT INTO AccessRecord (DeviceMAC, Status, AccessMode, RelayFlag, SecurityRelayFlag, "
                     "UserName, PersonnelID, DepartmentID, VerificationMode, Snapshot, CreateTime) VALUES (?, ?, ?, "
                     "?, ?, ?, ?, ?, ?, ?, datetime(1714557600, 'unixepoch', 'localtime'));",
                     -1, &stmt, nullptr);
  long rows = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < batch; ++i) {
      sqlite3_bind_text(stmt, 1, "020000000001", -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 2, 1);
      sqlite3_bind_int(stmt, 3, 0);
      sqlite3_bind_text(stmt, 4, "1", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, "", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 6, "Bench", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 7, "P1", -1, SQLITE_STATIC);
      sqlite3_bind_int(stmt, 8, 1);
      sqlite3_bind_int(stmt, 9, 1);
      sqlite3_bind_text(stmt, 10, "", -1, SQLITE_STATIC);
      if (sqlite3_step(stmt) == SQLITE_DONE) ++rows;
      sqlite3_reset(stmt);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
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
  // The person the events name, so that every event's lookup finds one.
  folder.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Bench');"
              "INSERT INTO User (PersonnelID, Name, DepartmentID) VALUES ('P1', 'Bench', 1);");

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
      for (int seq = 1; sending; ++seq) {
        if (d->SendActivity(4, 1, "P1", "", 1714557600, seq) != 0) break;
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
  const std::string copy = (folder.Root() / "DB" / "Raw.db").string();
  std::filesystem::copy_file(folder.Db(), copy);
  const double rawRate = RawInsertRate(copy, std::min(10, seconds), kBatch);
  // One transaction per row: what a store committing every event alone
  // could reach (the service commits a run of queued events together).
  const double singleRate = RawInsertRate(copy, std::min(5, seconds), 1);
  std::printf("events sent: %ld in %.1f s, stored: %d\n", sent.load(), wall, stored);
  std::printf("events stored per second: %.0f\n", storedRate);
  std::printf("raw SQLite inserts per second (%d per transaction): %.0f\n", kBatch, rawRate);
  std::printf("raw SQLite inserts per second (one transaction each): %.0f\n", singleRate);
  std::printf("ratio stored / raw: %.3f (goal: at least 0.20)\n", rawRate > 0 ? storedRate / rawRate : 0.0);
  return 0;
}
