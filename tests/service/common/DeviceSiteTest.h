#pragma once
// What the end-to-end tests of the background program with simulated
// devices share: a temporary program folder, ORVOServices started on it,
// registered devices and their simulated counterparts on loopback
// addresses, and a thread that presses on while a test runs.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {

// A thread that runs body until the object ends (also when an assertion
// ends the test early).
class Presser {
 public:
  explicit Presser(std::function<void(const std::atomic<bool>& running)> body)
      : thread_([this, body = std::move(body)] { body(running_); }) {}
  ~Presser() { Stop(); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class DeviceSiteTest : public ::testing::Test {
 protected:
  // fileLimit above 0: the service may open that many files at most.
  void StartService(const std::vector<std::string>& options = {}, int fileLimit = 0) {
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_, true, fileLimit, options);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << service_->Output();
  }
  static std::string Key(int n) { return sim::DeviceKey(sim::SimMac(n)); }
  void Register(int n) const {
    folder_.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + Key(n) +
                 "', 0, '', '', '');");
  }
  // Simulated device n, which reports the service's upload address at once.
  sim::SimDeviceConfig Device(int n) const {
    sim::SimDeviceConfig config;
    config.bindIp = sim::SimAddress(n);
    config.mac = sim::SimMac(n);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.uploadServer = "tftp://127.0.0.1/Upload";
    config.tftpPort = folder_.TftpPort();
    return config;
  }
  std::string Column(int n, const std::string& column) const {
    return folder_.Query("SELECT " + column + " FROM Devices WHERE Mac='" + Key(n) + "'");
  }
  bool WaitForColumn(int n, const std::string& column, const std::string& value, int timeoutMs = 5000) const {
    for (int waited = 0; waited < ServiceWaitMs(timeoutMs); waited += 50) {
      if (Column(n, column) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The device's event seq is answered (within timeoutMs).
  static bool Acknowledged(sim::SimDevice& device, int seq, int timeoutMs = 5000) {
    return device.WaitFor(
        [seq](const sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
        ServiceWaitMs(timeoutMs));
  }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace orvo::test
