#pragma once
// What the background program's benchmarks share: a program folder with
// registered devices, the real ORVOServices, simulated devices connected to
// it, a flood of messages from every device, and the raw SQLite insert rate
// of the same machine to compare with.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench {

using Clock = std::chrono::steady_clock;

// Seconds since start.
inline double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// A duration in seconds.
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Registers devices first..first+count-1 of the simulator in the folder's
// database.
inline void RegisterDeviceRange(const orvo::test::ProgramFolder& folder, int first, int count) {
  std::string rows;
  for (int n = first; n < first + count; ++n) {
    rows += std::string(rows.empty() ? "" : ",") + "('" + orvo::sim::DeviceKey(orvo::sim::SimMac(n)) + "',0,'','','')";
  }
  if (!rows.empty()) {
    folder.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES " + rows + ";");
  }
}

// Registers devices 0..count-1 of the simulator in the folder's database.
inline void RegisterDevices(const orvo::test::ProgramFolder& folder, int count) {
  RegisterDeviceRange(folder, 0, count);
}

// Lets this process open as many files as it may (a socket per device).
inline void RaiseOpenFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

inline int QueryInt(const orvo::test::ProgramFolder& folder, const std::string& sql) {
  return std::atoi(folder.Query(sql).c_str());
}

// Connects simulated devices 0..count-1 to the service (each tries for
// up to 5 s) and waits up to 30 s until the connected ones are online.
// `refused` counts the devices that could not connect.
inline std::vector<std::unique_ptr<orvo::sim::SimDevice>> ConnectDevices(const orvo::test::ProgramFolder& folder,
                                                                        int tcpPort, int count, int heartBeatMs,
                                                                        int* refused) {
  std::vector<std::unique_ptr<orvo::sim::SimDevice>> devices;
  *refused = 0;
  for (int n = 0; n < count; ++n) {
    orvo::sim::SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(n);
    config.mac = orvo::sim::SimMac(n);
    config.servicePort = tcpPort;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    config.heartBeatIntervalMs = heartBeatMs;
    auto device = std::make_unique<orvo::sim::SimDevice>(config);
    for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!device->IsConnected()) ++*refused;
    devices.push_back(std::move(device));
  }
  for (int waited = 0; waited < 30000; waited += 200) {
    if (QueryInt(folder, "SELECT COUNT(*) FROM Devices WHERE State=1") >= count - *refused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return devices;
}

struct FloodResult {
  long sent = 0;
  int stored = 0;
  double seconds = 0;
};

// Sends the device's event number seq (an accepted card of the personnel
// ID) and waits up to timeoutMs for its answer: the seconds it took, or -1.
inline double TimedEvent(orvo::sim::SimDevice& device, int seq, const std::string& personnelId,
                         int timeoutMs = 5000) {
  const auto sentAt = Clock::now();
  device.SendActivity(4, 1, personnelId, "", 1714557600, seq);
  const std::string want = std::to_string(seq);
  const bool answered = device.WaitFor(
      [&](const orvo::sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == want; }, timeoutMs);
  device.ClearReceived();
  return answered ? std::chrono::duration<double>(Clock::now() - sentAt).count() : -1;
}

// Every device sends as fast as it can for the given time (send returns
// non-zero to stop); `stored` is the growth of the count the query gives.
inline FloodResult Flood(const orvo::test::ProgramFolder& folder,
                         std::vector<std::unique_ptr<orvo::sim::SimDevice>>& devices, const std::string& countSql,
                         int seconds, const std::function<int(orvo::sim::SimDevice&, int)>& send) {
  std::atomic<bool> sending{true};
  std::atomic<long> sent{0};
  std::vector<std::thread> senders;
  const int before = QueryInt(folder, countSql);
  const auto start = Clock::now();
  for (auto& device : devices) {
    senders.emplace_back([&, d = device.get()] {
      for (int i = 1; sending; ++i) {
        if (send(*d, i) != 0) break;
        ++sent;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  FloodResult result;
  result.stored = QueryInt(folder, countSql) - before;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  for (auto& device : devices) device->Disconnect();
  for (auto& sender : senders) sender.join();
  result.sent = sent.load();
  return result;
}

// Rows per second of one prepared insert on a database file for the given
// time, `batch` rows per transaction (1: every row commits alone). `bind`
// binds the row's values.
inline double RawInsertRate(const std::string& db, const char* sql, double seconds, int batch,
                            const std::function<void(sqlite3_stmt*, long)>& bind) {
  sqlite3* handle = nullptr;
  if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return 0;
  sqlite3_busy_timeout(handle, 60000);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
  long rows = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    if (batch > 1) sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < batch; ++i) {
      bind(stmt, rows);
      if (sqlite3_step(stmt) == SQLITE_DONE) ++rows;
      sqlite3_reset(stmt);
    }
    if (batch > 1) sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return static_cast<double>(rows) / elapsed;
}

// A field of /proc/<pid>/status ("VmRSS", "VmHWM", ...) as it stands there
// (" 12345 kB"), or "?".
inline std::string ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
  }
  return "?";
}

// The same in KiB (0 when it cannot be read).
inline long ProcStatusKb(pid_t pid, const std::string& key) { return std::atol(ProcStatus(pid, key).c_str()); }

// User and system CPU seconds of a process; throws when it is gone.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) {
    throw std::runtime_error("the service (pid " + std::to_string(pid) + ") is gone");
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A copy of the folder's database next to it, for the raw rate.
inline std::string CopyDatabase(const orvo::test::ProgramFolder& folder, const std::string& name = "Raw.db") {
  const std::string copy = (folder.Root() / "DB" / name).string();
  std::filesystem::copy_file(folder.Db(), copy);
  return copy;
}

}  // namespace orvo::bench
