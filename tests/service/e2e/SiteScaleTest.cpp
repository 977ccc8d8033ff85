// ORVOServices with many devices at once (the device fleet, one descriptor
// a device), killed in the middle of a flood of events, and short of
// descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

using orvo::sim::DeviceKey;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimFleet;
using orvo::sim::SimFleetConfig;
using orvo::sim::SimMac;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using namespace std::chrono_literals;

namespace {

class SiteScale : public ::testing::Test {
 protected:
  // Registers devices first .. first+count-1 of the simulator.
  void RegisterDevices(int first, int count) const {
    std::string rows;
    for (int n = first; n < first + count; ++n) {
      rows += std::string(rows.empty() ? "" : ",") + "('" + DeviceKey(SimMac(n)) + "',0,'','','')";
    }
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES " + rows + ";");
  }
  int Count(const std::string& sql) const { return std::atoi(folder_.Query(sql).c_str()); }
  int Online() const { return Count("SELECT COUNT(*) FROM Devices WHERE State=1"); }
  bool WaitForOnline(int count, std::chrono::milliseconds timeout) const {
    // As much longer in an instrumented build as the other waits.
    for (auto waited = 0ms; waited < timeout * orvo::test::kInstrumentedSlowdown; waited += 100ms) {
      if (Online() >= count) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  SimDeviceConfig Device(int n) const {
    SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(n);
    config.mac = SimMac(n);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    return config;
  }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
};

TEST_F(SiteScale, ManyDevicesComeOnlineAtOnceAndEveryEventIsStoredOnceAndAnswered) {
  constexpr int kDevices = 500;
  RegisterDevices(0, kDevices);
  ServiceProcess service(folder_, tcpPort_, multicastPort_, false);
  SimFleetConfig config;
  config.count = kDevices;
  config.threads = 2;
  config.servicePort = tcpPort_;
  SimFleet fleet(config);
  fleet.Start();
  ASSERT_TRUE(WaitForOnline(kDevices, 60s)) << Online() << " online, " << fleet.FirstError();

  // Five events a second from every device for three seconds.
  fleet.StartEvents(200);
  std::this_thread::sleep_for(3s);
  fleet.StopEvents();
  for (int waited = 0; waited < 300; ++waited) {
    const auto counts = fleet.Counts();
    if (counts.acked + counts.refused >= counts.eventsSent) break;
    std::this_thread::sleep_for(100ms);
  }
  const auto counts = fleet.Counts();
  fleet.Stop();
  EXPECT_GT(counts.eventsSent, kDevices * 10);
  EXPECT_EQ(counts.acked, counts.eventsSent);
  EXPECT_EQ(counts.refused + counts.duplicates + counts.strays + counts.closed + counts.gaveUp, 0);
  // Each device's events stored once each.
  const std::vector<long> sent = fleet.SentPerDevice();
  std::map<std::string, long> stored;
  for (int n = 0; n < kDevices; ++n) {
    stored[DeviceKey(SimMac(n))] =
        Count("SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + DeviceKey(SimMac(n)) + "'");
  }
  for (int n = 0; n < kDevices; ++n) EXPECT_EQ(stored[DeviceKey(SimMac(n))], sent[n]) << "device " << n;
  EXPECT_EQ(service.Terminate(), 0);
}

TEST_F(SiteScale, NothingAnsweredAsStoredIsLostWhenTheServiceIsKilledInAFlood) {
  constexpr int kDevices = 4;
  RegisterDevices(0, kDevices);
  ServiceProcess service(folder_, tcpPort_, multicastPort_, false);
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kDevices; ++n) {
    devices.push_back(std::make_unique<SimDevice>(Device(n)));
    for (int attempt = 0; attempt < 100 && devices.back()->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(devices.back()->IsConnected());
  }
  ASSERT_TRUE(WaitForOnline(kDevices, 10s));

  // Every device floods, each event naming its number; the service is
  // killed while they do.
  std::atomic<bool> flooding{true};
  std::vector<std::thread> senders;
  for (auto& device : devices) {
    senders.emplace_back([&, d = device.get()] {
      for (int seq = 1; flooding; ++seq) {
        if (d->SendActivity(4, 1, std::to_string(seq), "", 1714557600, seq) != 0) break;
      }
    });
  }
  const auto anyAnswered = [&] {
    for (auto& device : devices) {
      if (device->Count([](const SimMessage& m) { return m.type == "Ack"; }) > 200) return true;
    }
    return false;
  };
  for (int waited = 0; waited < 200 && !anyAnswered(); ++waited) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  service.Kill();
  flooding = false;
  for (auto& device : devices) device->Disconnect();
  for (auto& sender : senders) sender.join();

  // Every event a device saw answered "0" is in the database; the database
  // is whole.
  EXPECT_EQ(folder_.Query("PRAGMA integrity_check"), "ok");
  int answered = 0;
  for (int n = 0; n < kDevices; ++n) {
    std::set<std::string> stored;
    const std::string key = DeviceKey(SimMac(n));
    const int rows = Count("SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" + key + "'");
    const std::string all = folder_.Query("SELECT group_concat(PersonnelID, ' ') FROM AccessRecord WHERE DeviceMAC='" +
                                          key + "'");
    for (size_t at = 0; at < all.size();) {
      const size_t end = std::min(all.find(' ', at), all.size());
      stored.insert(all.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(stored.size(), static_cast<size_t>(rows)) << "an event stored twice";
    for (const SimMessage& m : devices[n]->Received()) {
      if (m.type != "Ack" || m.Param("Result") != "0") continue;
      ++answered;
      EXPECT_TRUE(stored.count(m.Param("MsgSeq"))) << "device " << n << ", event " << m.Param("MsgSeq");
    }
  }
  EXPECT_GT(answered, 200);
}

TEST_F(SiteScale, HowManyDevicesCanStayConnectedIsSaidOnceAndWarnedOnlyWhenTooFewForTheSite) {
  // Enough descriptors for the registered devices: one line of information.
  RegisterDevices(0, 10);
  ServiceProcess service(folder_, tcpPort_, multicastPort_, true, 64 + 30);
  ASSERT_TRUE(service.WaitForLine("Initializing succeeded.", orvo::test::ServiceWaitMs(10000))) << service.Output();
  EXPECT_EQ(service.CountLines("ORVOServices can keep up to 30 devices connected at once."), 1) << service.Output();
  EXPECT_EQ(service.CountLines("devices connected at once"), 1) << service.Output();
  EXPECT_EQ(service.CountLines("raise the open-files limit"), 0) << service.Output();
}

TEST_F(SiteScale, ConnectionsBeyondTheDescriptorLimitWaitAndAreTakenOnceOthersLeave) {
  // A limit far below what the server is meant to hold: it says so, holds
  // as many as the limit allows with descriptors to spare for its own
  // files, and takes the devices that wait once others have gone.
  constexpr int kDevices = 60;
  RegisterDevices(0, kDevices);
  ServiceProcess service(folder_, tcpPort_, multicastPort_, true, 64 + 30);
  ASSERT_TRUE(service.WaitForLine("Initializing succeeded.", orvo::test::ServiceWaitMs(10000))) << service.Output();
  EXPECT_EQ(service.CountLines("ORVOServices can keep up to 30 devices connected at once, fewer than the 60 registered: "
                               "raise the open-files limit"),
            1)
      << service.Output();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kDevices; ++n) {
    devices.push_back(std::make_unique<SimDevice>(Device(n)));
    ASSERT_EQ(devices.back()->Connect(), 0) << n;  // waits in the backlog when not taken
  }
  ASSERT_TRUE(
      service.WaitForLine("30 connections are held, as many as this process can", orvo::test::ServiceWaitMs(10000)))
      << Online() << " online";
  EXPECT_TRUE(WaitForOnline(30, 10s));
  const int held = Online();
  EXPECT_EQ(held, 30);
  EXPECT_EQ(service.CountLines("accept failed."), 0);

  // The devices that were taken leave; those that waited come online (the
  // first as soon as the first has left, so the taken ones are picked
  // before any leaves).
  std::vector<SimDevice*> taken;
  for (auto& device : devices) {
    if (!device->Received().empty()) taken.push_back(device.get());
  }
  const int gone = static_cast<int>(taken.size());
  for (SimDevice* device : taken) device->Disconnect();
  EXPECT_EQ(gone, 30);
  int answered = 0;
  for (auto& device : devices) {
    if (device->IsConnected() && device->WaitForType("RequestStatus", 20000)) ++answered;
  }
  EXPECT_EQ(answered, kDevices - gone);
  EXPECT_TRUE(WaitForOnline(kDevices - gone, 20s)) << Online() << " online";
  EXPECT_EQ(service.Terminate(), 0);
}

}  // namespace
