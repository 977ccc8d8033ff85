// Which devices the Devices table shows online across the service's stops
// and starts, end to end: ORVOServices from a temporary program folder,
// simulated devices on loopback addresses, the table read directly.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimAddress;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMac;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;
using namespace std::chrono_literals;

namespace {

constexpr char kMarkFailed[] = "the devices could not be marked offline";
// A LastConnection no run of the service writes.
constexpr char kLongAgo[] = "2001-02-03 04:05:06";

// The local time as the service writes LastConnection.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A site: a program folder with registered devices, its service and the
// simulated devices, on ports that stay the same from one run of the
// service to the next.
class Site {
 public:
  explicit Site(int devices) {
    for (int n = 0; n < devices; ++n) {
      folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + Key(n) +
                   "', 0, '', '', '');");
      SimDeviceConfig config;
      config.bindIp = SimAddress(n);
      config.mac = SimMac(n);
      config.servicePort = tcpPort_;
      config.multicastPort = multicastPort_;
      config.uploadServer = "tftp://127.0.0.1/Upload";
      devices_.push_back(std::make_unique<SimDevice>(config));
    }
  }

  const ProgramFolder& Folder() const { return folder_; }
  ServiceProcess& Service() { return *service_; }
  SimDevice& Device(int n) { return *devices_[n]; }
  static std::string Key(int n) { return orvo::sim::DeviceKey(SimMac(n)); }

  // A new run of the service (the last one must have ended).
  void Launch() { service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_); }
  bool Started() { return service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(20000)); }
  // Device n connects (again, after the service closed its connection).
  int Connect(int n) {
    devices_[n]->Disconnect();
    return devices_[n]->Connect();
  }

  std::string Column(int n, const std::string& column) const {
    return folder_.Query("SELECT " + column + " FROM Devices WHERE Mac='" + Key(n) + "'");
  }
  bool WaitForColumn(int n, const std::string& column, const std::string& value) const {
    for (int waited = 0; waited < ServiceWaitMs(10000); waited += 50) {
      if (Column(n, column) == value) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  std::vector<std::unique_ptr<SimDevice>> devices_;
};

// Another program's connection that holds the database's write lock while
// it lives (from Hold to Release).
class WriteLock {
 public:
  explicit WriteLock(const std::string& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
  }
  ~WriteLock() {
    Release();
    sqlite3_close(db_);
  }
  bool Hold() { return sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK; }
  void Release() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Three devices online; the service ends, in order or killed, and starts
// again while they are away: before any connects, all three are offline
// (an orderly stop marked them, with the time; a start clears what a kill
// left, each LastConnection kept). The one that comes back goes online,
// the others stay offline.
TEST(DeviceStatesEndToEnd, OnlyTheRunningServicesConnectionsKeepDevicesOnlineWhateverEndedTheRunBefore) {
  struct Case {
    const char* what;
    bool orderly;
  };
  for (const Case& c : {Case{"stopped in order", true}, Case{"killed", false}}) {
    SCOPED_TRACE(c.what);
    Site site(3);
    site.Launch();
    ASSERT_TRUE(site.Started()) << site.Service().Output();
    for (int n = 0; n < 3; ++n) ASSERT_EQ(site.Connect(n), 0) << site.Device(n).LastError();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(site.WaitForColumn(n, "State", "1")) << site.Service().Output();
    // (The service writes LastConnection again only when a device reports
    // or goes.)
    site.Folder().Exec(std::string("UPDATE Devices SET LastConnection='") + kLongAgo + "';");

    const std::string beforeEnd = LocalTimeText();
    if (c.orderly) {
      ASSERT_EQ(site.Service().Terminate(), 0) << site.Service().Output();
    } else {
      site.Service().Kill();
    }
    std::vector<std::string> lastSeen;
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      lastSeen.push_back(site.Column(n, "LastConnection"));
      if (c.orderly) {
        EXPECT_EQ(site.Column(n, "State"), "0");
        EXPECT_GE(lastSeen[n], beforeEnd);
      } else {
        EXPECT_EQ(site.Column(n, "State"), "1") << "a killed service writes nothing";
        EXPECT_EQ(lastSeen[n], kLongAgo);
      }
    }

    site.Launch();
    ASSERT_TRUE(site.Started()) << site.Service().Output();
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(site.Column(n, "State"), "0");
      EXPECT_EQ(site.Column(n, "LastConnection"), lastSeen[n]);
    }
    ASSERT_EQ(site.Connect(0), 0) << site.Device(0).LastError();
    EXPECT_TRUE(site.WaitForColumn(0, "State", "1")) << site.Service().Output();
    EXPECT_GE(site.Column(0, "LastConnection"), beforeEnd);
    for (int n = 1; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(site.Column(n, "State"), "0");
      EXPECT_EQ(site.Column(n, "LastConnection"), lastSeen[n]);
    }
    EXPECT_EQ(site.Service().Terminate(), 0);
  }
}

// A database the service cannot write at its start (held by another
// program's write, or refusing the write) is logged and the service serves
// the devices; at its stop the same is logged and it ends in order.
TEST(DeviceStatesEndToEnd, ADatabaseThatCannotBeWrittenIsLoggedAndTheServiceStartsServesAndStopsInOrder) {
  struct Case {
    const char* what;
    bool busy;  // else every change of Devices is refused
  };
  for (const Case& c : {Case{"busy", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.what);
    Site site(2);
    // Device 0 was left online by an earlier run.
    site.Folder().Exec("UPDATE Devices SET State=1 WHERE Mac='" + Site::Key(0) + "';");
    WriteLock lock(site.Folder().Db());
    if (c.busy) {
      ASSERT_TRUE(lock.Hold());
    } else {
      site.Folder().Exec("CREATE TRIGGER KeepDevices BEFORE UPDATE ON Devices BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    }

    site.Launch();
    ASSERT_TRUE(site.Service().WaitForLine(kMarkFailed, ServiceWaitMs(30000))) << site.Service().Output();
    lock.Release();
    ASSERT_TRUE(site.Started()) << site.Service().Output();
    ASSERT_EQ(site.Connect(1), 0) << site.Device(1).LastError();
    EXPECT_TRUE(site.Device(1).WaitForType("RequestStatus", ServiceWaitMs(5000))) << site.Service().Output();
    if (c.busy) {
      EXPECT_TRUE(site.WaitForColumn(1, "State", "1")) << site.Service().Output();
      ASSERT_TRUE(lock.Hold());
    }

    EXPECT_EQ(site.Service().Terminate(), 0) << site.Service().Output();
    EXPECT_EQ(site.Service().CountLines(kMarkFailed), 2) << site.Service().Output();
    EXPECT_EQ(site.Service().CountLines("ORVOServices stopped."), 1) << site.Service().Output();
    lock.Release();
  }
}

// Another program holds the database for longer than the service's start
// waits for it: the rows an earlier run left online are cleared once it
// lets go, while a device that connected meanwhile stays online.
TEST(DeviceStatesEndToEnd, RowsLeftOnlineAreClearedOnceABusyDatabaseLetsGoAndDevicesServedMeanwhileStay) {
  Site site(3);
  // Devices 0 and 1 were left online by an earlier run.
  site.Folder().Exec("UPDATE Devices SET State=1 WHERE Mac IN ('" + Site::Key(0) + "','" + Site::Key(1) + "');");
  WriteLock lock(site.Folder().Db());
  ASSERT_TRUE(lock.Hold());
  site.Launch();
  ASSERT_TRUE(site.Service().WaitForLine(kMarkFailed, ServiceWaitMs(30000))) << site.Service().Output();
  ASSERT_TRUE(site.Started()) << site.Service().Output();
  // Held for 15 s in all; device 1 comes back meanwhile (its report waits
  // for the database).
  ASSERT_EQ(site.Connect(1), 0) << site.Device(1).LastError();
  std::this_thread::sleep_for(15s);
  lock.Release();

  EXPECT_TRUE(site.WaitForColumn(1, "State", "1")) << site.Service().Output();
  EXPECT_TRUE(site.WaitForColumn(0, "State", "0")) << site.Service().Output();
  // Only the rows of the earlier run were cleared.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(site.Column(1, "State"), "1");
  EXPECT_EQ(site.Column(2, "State"), "0");
  EXPECT_EQ(site.Service().Terminate(), 0);
}

}  // namespace
