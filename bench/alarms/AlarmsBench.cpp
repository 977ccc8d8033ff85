// Alarms from 100 simulated devices, each sending as fast as it can, into
// ORVOServices: prints the alarms stored per second, the raw SQLite insert
// rate of the same statement on a copy of the database in the same run, and
// their ratio.
//
//   bench_alarms [seconds=30] [devices=100]
#include "bench/common/SiteBench.h"

int main(int argc, char** argv) {
  using namespace orvo::bench;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  orvo::test::ProgramFolder folder;
  RegisterDevices(folder, count);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int refused = 0;
  auto devices = ConnectDevices(folder, tcpPort, count, 0, &refused);
  std::printf("devices: %d, online: %d\n", count, QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1"));
  std::fflush(stdout);

  const FloodResult flood = Flood(folder, devices, "SELECT COUNT(*) FROM AlarmLog", seconds,
                                  [](orvo::sim::SimDevice& d, int id) { return d.SendAlarm(id, 8, "Door", "2024-05-01 10:00:00"); });
  service.Terminate();

  // The same machine's raw rate: one autocommitted insert per alarm, as the
  // service stores them, on a copy of the database.
  const double storedRate = flood.stored / flood.seconds;
  const double rawRate = RawInsertRate(
      CopyDatabase(folder), "INSERT INTO AlarmLog (Type, AlarmID, DeviceMAC, AlarmTime, AlarmCode) VALUES (?, ?, ?, ?, ?);",
      std::min(10, seconds), 1, [](sqlite3_stmt* stmt, long row) {
        sqlite3_bind_text(stmt, 1, "Door", -1, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 2, static_cast<int>(row));
        sqlite3_bind_text(stmt, 3, "020000000001", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "2024-05-01 10:00:00", -1, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 5, 8);
      });
  std::printf("alarms sent: %ld in %.1f s, stored: %d\n", flood.sent, flood.seconds, flood.stored);
  std::printf("alarms stored per second: %.0f\n", storedRate);
  std::printf("raw SQLite inserts per second (one autocommit each): %.0f\n", rawRate);
  std::printf("ratio stored / raw: %.2f\n", rawRate > 0 ? storedRate / rawRate : 0.0);
  return 0;
}
