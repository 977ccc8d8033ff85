// The case of bench_workload on a slow disk (WorkloadBench.cpp describes it
// and its goal lines): the service's database file written a page every
// few milliseconds, another program's reader keeping the log large.
#include "bench/workload/SlowDiskCases.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "core/db/ConnectionSafety.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"
#include "tests/support/SlowDisk.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

// The log is to be shut this long at the most, another program's
// statements to wait no longer, and a person at a door to be answered this
// soon.
constexpr double kShutGoalSeconds = 0.2;
constexpr double kWaitGoalSeconds = 0.5;
constexpr double kDoorGoalSeconds = 0.5;
constexpr int kDevices = 300;
constexpr int kAsker = kLoadFirst + kDevices;  // asks anti-passback questions
constexpr int kAlarmer = kAsker + 1;           // raises emergency alarms
constexpr double kSlowLoadSeconds = 40;
constexpr double kAskEverySeconds = 1;
constexpr double kAlarmEverySeconds = 4;
constexpr int kDoorWaitMs = 15000;

// How another program's statements of one kind fared: how many ran, how
// many failed (SQLITE_PROTOCOL among them: the log's locks kept past
// SQLite's retries), and the slowest.
class Statements {
 public:
  void Note(double seconds, int rc) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++run_;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) ++failed_;
    if ((rc & 0xFF) == SQLITE_PROTOCOL) ++protocol_;
    slowest_ = std::max(slowest_, seconds);
  }
  std::string Figure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Text("%ld run, %ld failed (%ld of them SQLITE_PROTOCOL), the slowest %.3f s", run_, failed_, protocol_,
                slowest_);
  }
  bool Met(double goalSeconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_ > 0 && failed_ == 0 && slowest_ < goalSeconds;
  }
  bool NoneFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_ > 0 && failed_ == 0;
  }

 private:
  mutable std::mutex mutex_;
  long run_ = 0;
  long failed_ = 0;
  long protocol_ = 0;
  double slowest_ = 0;
};

// Another program on the site's database, each part a connection and a
// thread of its own from construction until Stop: a reader that keeps a
// read transaction open 1 s and lets go for 10 ms, again and again (as
// reader-gaps-count: BEGIN, a count of the Devices rows, held), the wait of
// each BEGIN timed (its first step, where the read begins); short reads
// every 20 ms (the same count), each timed whole; a small write every
// second (BEGIN IMMEDIATE, a row of SystemSetting set, COMMIT), timed whole
// (it waits for the service's own transactions too).
class AnotherProgram {
 public:
  explicit AnotherProgram(const orvo::test::ProgramFolder& folder) : db_(folder.Db()) {
    threads_.emplace_back([this] { Keep(); });
    threads_.emplace_back([this] { Glance(); });
    threads_.emplace_back([this] { Write(); });
  }
  ~AnotherProgram() { Stop(); }
  AnotherProgram(const AnotherProgram&) = delete;
  AnotherProgram& operator=(const AnotherProgram&) = delete;
  void Stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  const Statements& Begins() const { return begins_; }
  const Statements& Glances() const { return glances_; }
  const Statements& Writes() const { return writes_; }

 private:
  sqlite3* Open() const {
    sqlite3* db = nullptr;
    sqlite3_open(db_.c_str(), &db);
    ApplyConnectionSafety(db);
    sqlite3_busy_timeout(db, 10000);
    return db;
  }
  // BEGIN, the statement stepped once, reset, COMMIT: the step's result.
  static int Read(sqlite3* db, sqlite3_stmt* count) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const int rc = sqlite3_step(count);
    sqlite3_reset(count);
    return rc;
  }
  void Keep() {
    sqlite3* db = Open();
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Devices", -1, &count, nullptr);
    while (!stop_) {
      const auto began = Clock::now();
      const int rc = Read(db, count);
      begins_.Note(Since(began), rc);
      while (!stop_ && Since(began) < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  void Glance() {
    sqlite3* db = Open();
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Devices", -1, &count, nullptr);
    while (!stop_) {
      const auto began = Clock::now();
      const int rc = Read(db, count);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      glances_.Note(Since(began), rc);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
  void Write() {
    sqlite3* db = Open();
    for (long n = 0; !stop_; ++n) {
      const auto began = Clock::now();
      int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        const std::string sql =
            "REPLACE INTO SystemSetting (Key, Value) VALUES ('BenchOtherProgram', '" + std::to_string(n) + "')";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) rc = sqlite3_extended_errcode(db);
        if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      } else {
        rc = sqlite3_extended_errcode(db);
      }
      writes_.Note(Since(began), rc);
      for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_close(db);
  }

  const std::string db_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  Statements begins_;
  Statements glances_;
  Statements writes_;
};

// What the people at the doors got: each anti-passback question's answer,
// and each emergency alarm's keep-open command to the asking device (-1:
// none within kDoorWaitMs).
struct DoorTimes {
  std::mutex mutex;
  std::vector<double> answers;
  std::vector<double> keepOpen;
  void Add(std::vector<double>& to, double seconds) {
    std::lock_guard<std::mutex> lock(mutex);
    to.push_back(seconds);
  }
};

// The goal line of a door's waits: the slowest (every one answered).
void DoorGoal(const std::string& name, const std::vector<double>& waits) {
  const long missing = std::count(waits.begin(), waits.end(), -1.0);
  const double slowest = waits.empty() ? -1 : *std::max_element(waits.begin(), waits.end());
  std::vector<double> sorted = waits;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? -1 : sorted[sorted.size() / 2];
  Goal(name, Text("slowest %.3f s, median %.3f s of %zu, %ld not answered within %d s", slowest, median, waits.size(),
                  missing, kDoorWaitMs / 1000),
       Text("< %.1f s", kDoorGoalSeconds), !waits.empty() && missing == 0 && slowest < kDoorGoalSeconds);
}

// What the service's log says of its shuts of the database's log: how
// often, how often only part was copied, and the longest.
struct Shuts {
  long count = 0;
  long part = 0;
  double longest = -1;
};
Shuts ShutsLogged(const fs::path& root) {
  Shuts shuts;
  const std::regex summary(R"(log was shut (\d+) times in .* (\d+) of them copying only part of it; the longest ([0-9.]+) s)");
  const std::regex single(R"(log was shut ([0-9.]+) s for another program's reader)");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root / "log", error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("ORVOServices", 0) != 0 || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, summary)) {
        shuts.count += std::stol(match[1]);
        shuts.part += std::stol(match[2]);
        shuts.longest = std::max(shuts.longest, std::stod(match[3]));
      } else if (std::regex_search(line, match, single)) {
        shuts.longest = std::max(shuts.longest, std::stod(match[1]));
      }
    }
  }
  return shuts;
}

}  // namespace

// 300 registered devices send an event a second and a record file of
// 200,000 records is imported, the service's database file written a page
// every pageMicroseconds, while another program reads as AnotherProgram
// does; a device asks an anti-passback question every second and another
// raises an emergency alarm every 4 s.
void SlowDisk(long pageMicroseconds) {
  const std::string name = Text("slow-disk-%gms", pageMicroseconds / 1000.0);
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices + 2);
  // The asking and alarming devices have a door each, an emergency alarm
  // opens every door, and the asking device's own reader is an entry reader.
  site.Folder().Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'Door' FROM "
                     "Devices WHERE Mac IN ('" +
                     Key(kAsker) + "', '" + Key(kAlarmer) +
                     "');"
                     "REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1'), "
                     "('AlwaysOpen', '0'), ('LockDown', '0');"
                     "INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, "
                     "'Internal', 1 FROM Devices WHERE Mac='" +
                     Key(kAsker) + "';");
  const RecordFile file = WriteRecordFile(site, kUploader, "AccessRecord-slow.json", "S", 200000, 0);
  if (file.md5.empty()) return Fail(name, "the record file could not be made");
  site.SetEnvironment(orvo::test::SlowDiskEnvironment({site.Folder().Db()}, pageMicroseconds));
  if (!site.Start(name)) return;
  std::printf("%s: the service's database file is written a page every %.1f ms (its log as fast as the disk "
              "writes)\n",
              name.c_str(), pageMicroseconds / 1000.0);
  DesktopLink link(site.Port());
  if (link.Open(20) < 0) return Fail(name, "the desktop link was not answered");
  auto uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  SimDeviceConfig askerConfig = site.Config(kAsker);
  askerConfig.tftpPort = site.Folder().TftpPort();
  // Its report names a configuration file the service's row does not know,
  // so that the service sends it its files and it fetches them.
  askerConfig.configMD5 = "2123456789abcdef0123456789abcdef";
  SimDevice asker(askerConfig);
  for (int attempt = 0; attempt < 50 && asker.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto alarmer = site.Connect(kAlarmer, name);
  if (!alarmer) return;
  if (!asker.WaitForFetched("ConfigUrl", 60000) || asker.AntiPassbackMode("Internal") != 1) {
    return Fail(name, "the asking device did not get its anti-passback rule");
  }
  orvo::sim::SimFleetConfig config = FleetConfig(site, kLoadFirst, kDevices);
  config.trackEvents = true;
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  WaitFleetOnline(site, name, kLoadFirst, kDevices);
  WalSampler wal(site.Folder());
  link.StartAsking(2);
  fleet.StartRandomEvents(1000);
  AnotherProgram other(site.Folder());
  uploader->ClearReceived();
  uploader->SendSyncActivity(file.name, file.md5, 1);
  const auto begin = Clock::now();
  std::atomic<bool> running{true};
  DoorTimes doors;
  std::thread asking([&] {
    for (int n = 0; running; ++n) {
      const std::string trace = "SLOW-" + std::to_string(n);
      const auto asked = Clock::now();
      if (asker.SendAntiPassbackRequest("Internal", "P1", trace) != 0) {
        doors.Add(doors.answers, -1);
      } else {
        const bool answered = asker.WaitFor(
            [&](const SimMessage& m) {
              return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
            },
            kDoorWaitMs);
        doors.Add(doors.answers, answered ? Since(asked) : -1);
      }
      std::this_thread::sleep_until(After(asked, kAskEverySeconds));
    }
  });
  std::thread alarming([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int n = 0; running; ++n) {
      const auto isKeepOpen = [](const SimMessage& m) { return m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN; };
      const int before = asker.Count(isKeepOpen);
      const auto raised = Clock::now();
      char time[32];
      std::snprintf(time, sizeof time, "2024-05-01 10:%02d:%02d", n / 60, n % 60);
      alarmer->SendAlarm(9400 + n, 9, "Door", time);
      double seconds = -1;
      while (Since(raised) * 1000 < kDoorWaitMs) {
        if (asker.Count(isKeepOpen) > before) {
          seconds = Since(raised);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      doors.Add(doors.keepOpen, seconds);
      std::this_thread::sleep_until(After(raised, kAlarmEverySeconds));
    }
  });
  while (Since(begin) < kSlowLoadSeconds && site.Alive()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  running = false;
  asking.join();
  alarming.join();
  other.Stop();
  const uint64_t walAtEnd = wal.Size();
  wal.Stop();
  fleet.StopEvents();
  link.StopAsking();
  Answered(site, fleet);
  fleet.Stop();
  const bool alive = site.Alive();
  const long stored = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID BETWEEN "
                                              "'S0000000' AND 'S9999999'");
  // The service says what its shuts came to when it stops.
  const double stop = site.Terminate();
  if (!alive) return Fail(name, "the service was gone");
  std::printf("%s: the service stopped %.2f s after SIGTERM; %ld of the file's %ld records stored in %.0f s\n",
              name.c_str(), stop, stored, file.records, kSlowLoadSeconds);
  std::printf("%s: wal largest %.1f MiB (%.1f MiB at the load's end)\n", name.c_str(),
              std::max(wal.Largest(), walAtEnd) / 1048576.0, walAtEnd / 1048576.0);
  std::vector<double> events;
  long unanswered = 0;
  for (const orvo::sim::SimFleetEvent& event : fleet.Events()) {
    if (event.seconds < 0) {
      ++unanswered;
    } else {
      events.push_back(event.seconds);
    }
  }
  std::sort(events.begin(), events.end());
  std::printf("%s: the devices' events: median %.3f s, slowest %.3f s of %zu answered, %ld not answered; the "
              "desktop link %s\n",
              name.c_str(), events.empty() ? -1 : events[events.size() / 2], events.empty() ? -1 : events.back(),
              events.size(), unanswered, link.Figure().c_str());
  const Shuts shuts = ShutsLogged(site.Folder().Root());
  Goal(name + " longest shut",
       shuts.count == 0 ? std::string("the log was never shut")
                        : Text("%.3f s, the log shut %ld times, %ld of them copying only part of it", shuts.longest,
                               shuts.count, shuts.part),
       Text("< %.1f s", kShutGoalSeconds), shuts.count > 0 && shuts.longest < kShutGoalSeconds);
  Goal(name + " other program's reader",
       "its BEGINs: " + other.Begins().Figure(), Text("none failed, each < %.1f s", kWaitGoalSeconds),
       other.Begins().Met(kWaitGoalSeconds));
  Goal(name + " other program's reads", other.Glances().Figure(), Text("none failed, each < %.1f s", kWaitGoalSeconds),
       other.Glances().Met(kWaitGoalSeconds));
  Goal(name + " other program's writes", other.Writes().Figure(), "none failed", other.Writes().NoneFailed());
  std::lock_guard<std::mutex> lock(doors.mutex);
  DoorGoal(name + " anti-passback answer", doors.answers);
  DoorGoal(name + " keep-open command", doors.keepOpen);
}

}  // namespace orvo::bench::workload
