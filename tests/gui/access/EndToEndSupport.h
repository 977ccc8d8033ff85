#pragma once
// What the access module's end-to-end tests of saved settings share: the
// real ORVOServices from a temporary program folder (the database as
// shipped, the program's layouts), the desktop program's link connected to
// it (pushes go through it), and one simulated device on a loopback address,
// registered in the database, connected and online.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/db/ThreadDB.h"
#include "tests/gui/access/AccessTestSupport.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace access_test {

class ServiceEndToEnd : public ::testing::Test {
 protected:
  static constexpr int kWaitMs = orvo::test::ServiceWaitMs(20000);

  void SetUp() override {
    namespace fs = std::filesystem;
    // The database as shipped (the program folder's own may have been used).
    fs::copy_file(ORVO_TEST_DB_TEMPLATE, folder_.Root() / "DB" / "ORVO.db", fs::copy_options::overwrite_existing);
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_ACCESS_TEST_DATA}) {
      gui_test::CopyLayouts(source, folder_.Root() / "skin");
    }
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_.Root() / "ORVO").string()));
    CloseThreadDB();
    Headless().Reset();
    Headless().SetModalTimeout(kWaitMs * 2);

    service_ = std::make_unique<orvo::test::ServiceProcess>(folder_, tcpPort_, multicastPort_);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", kWaitMs)) << service_->Output();
    CIPCControl* link = CIPCControl::GetInstance();
    link->SetTargetPort(tcpPort_);
    link->SetRetryIntervalMs(100);
    link->Start();
    ASSERT_TRUE(linktest::WaitUntil([&] { return link->IsConnected(); }, kWaitMs)) << service_->Output();
  }
  void TearDown() override {
    host_.reset();
    CIPCControl::GetInstance()->Stop();
    device_.reset();
    service_.reset();
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u) << "a window the test expected was not shown";
    Headless().Reset();
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }

  // The device registered (with relay A), connected and online; its ID.
  int Online(const std::string& locationName = "Front door") {
    orvo::sim::SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(0);
    config.mac = orvo::sim::SimMac(0);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.tftpPort = folder_.TftpPort();
    key_ = orvo::sim::SimDevice(config).Key();
    folder_.Exec("INSERT INTO Devices (Mac, State, LocationName, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + key_ +
                 "', 0, '" + locationName + "', '', '', '');");
    const std::string id = folder_.Query("SELECT ID FROM Devices WHERE Mac='" + key_ + "'");
    folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (" + id + ", 'RelayTypeA', 'A');");
    device_ = std::make_unique<orvo::sim::SimDevice>(config);
    EXPECT_EQ(device_->Connect(), 0) << device_->LastError();
    EXPECT_TRUE(linktest::WaitUntil([&] { return folder_.Query("SELECT State FROM Devices WHERE ID=" + id) == "1"; },
                                    kWaitMs))
        << service_->Output();
    return std::stoi(id);
  }

  orvo::test::ProgramFolder folder_;
  int tcpPort_ = orvo::test::FreePort(SOCK_STREAM);
  int multicastPort_ = orvo::test::FreePort(SOCK_DGRAM);
  std::unique_ptr<orvo::test::ServiceProcess> service_;
  std::unique_ptr<orvo::sim::SimDevice> device_;
  std::string key_;
  std::unique_ptr<CAccessHostWnd> host_;
};

}  // namespace access_test
