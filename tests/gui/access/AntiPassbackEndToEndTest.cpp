// Anti-passback end to end: the real ORVOServices from a temporary program
// folder, a simulated device on a loopback address, the rule dialogs
// headless in this process. Rules saved in the add dialog and pushed reach
// the device's configuration file, and the service answers the device's
// anti-passback requests, made with the modes of that file, from each
// person's last passage. Only what the operator, the device and the
// database see is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/access/AntipassbackDlg.h"
#include "gui/shell/common/OwnSubtree.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/device/DevicePush.h"
#include "tests/gui/access/AccessTestSupport.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace access_test {
namespace {

namespace fs = std::filesystem;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;

constexpr int kWaitMs = 20000;
constexpr int kAntiPassbackAnswer = 0x95;

class AntiPassbackEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(ORVO_TEST_DB_TEMPLATE, folder_.Root() / "DB" / "ORVO.db", fs::copy_options::overwrite_existing);
    for (const char* source : {ORVO_SKIN_SOURCE, ORVO_ACCESS_TEST_DATA}) {
      gui_test::CopyLayouts(source, folder_.Root() / "skin");
    }
    orvo::process::SetExecutablePathForTesting(orvo::text::Utf8ToWide((folder_.Root() / "ORVO").string()));
    ReleaseThreadDBForTesting();
    Headless().Reset();
    Headless().SetModalTimeout(kWaitMs * 2);
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_);
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", kWaitMs)) << service_->Output();
    // The push goes through the desktop program's link.
    CIPCControl* link = CIPCControl::GetInstance();
    link->SetTargetPort(tcpPort_);
    link->SetRetryIntervalMs(100);
    link->Start();
    ASSERT_TRUE(linktest::WaitUntil([&] { return link->IsConnected(); }, kWaitMs)) << service_->Output();
  }
  void TearDown() override {
    CIPCControl::GetInstance()->Stop();
    device_.reset();
    service_.reset();
    EXPECT_EQ(Headless().ModalTimeouts(), 0) << "a modal loop waited in vain";
    EXPECT_EQ(Headless().PendingModalAnswers(), 0u) << "a window the test expected was not shown";
    Headless().Reset();
    ReleaseThreadDBForTesting();
    orvo::process::SetExecutablePathForTesting(L"");
  }

  // The device registered, connected and online; its ID.
  int Online() {
    SimDeviceConfig config;
    config.bindIp = orvo::sim::SimAddress(0);
    config.mac = orvo::sim::SimMac(0);
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.tftpPort = folder_.TftpPort();
    key_ = SimDevice(config).Key();
    folder_.Exec("INSERT INTO Devices (Mac, State, LocationName, Flag, ConfigMD5) VALUES ('" + key_ +
                 "', 0, 'Turnstile', 0, '');");
    const std::string id = folder_.Query("SELECT ID FROM Devices WHERE Mac='" + key_ + "'");
    device_ = std::make_unique<SimDevice>(config);
    EXPECT_EQ(device_->Connect(), 0) << device_->LastError();
    EXPECT_TRUE(linktest::WaitUntil([&] { return folder_.Query("SELECT State FROM Devices WHERE ID=" + id) == "1"; },
                                    kWaitMs))
        << service_->Output();
    return std::stoi(id);
  }
  // The service's answer to a request of the device ("0" allowed, "1"
  // refused; "" without an answer).
  std::string Answer(const std::string& reader, const std::string& person) {
    const std::string trace = "T" + std::to_string(++requests_);
    if (device_->SendAntiPassbackRequest(reader, person, trace) != 0) return "";
    const auto isAnswer = [&](const SimMessage& m) { return m.id == kAntiPassbackAnswer && m.Param("TraceID") == trace; };
    if (!device_->WaitFor(isAnswer, kWaitMs)) return "";
    const auto received = device_->Received();
    return std::find_if(received.begin(), received.end(), isAnswer)->Param("Result");
  }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<SimDevice> device_;
  std::string key_;
  int requests_ = 0;
};

TEST_F(AntiPassbackEndToEnd, SavedRulesReachTheDeviceAndDecideItsRequests) {
  const int device = Online();
  // P-IN last went in; P-OUT last went out; P-NEW never passed.
  folder_.Exec(
      "INSERT INTO AccessRecord (PersonnelID, UserName, Status, AccessMode, CreateTime) VALUES "
      "('P-IN', 'a', 0, 1, '2026-01-05 08:00:00'), ('P-OUT', 'b', 0, 1, '2026-01-05 08:00:00'),"
      "('P-OUT', 'b', 0, 2, '2026-01-05 17:00:00');");

  // The operator gives the device an internal entry reader and an exit
  // reader on Wiegand input A.
  CAddAntipassbackDlg dialog(nullptr);
  AnswerNextModal([&](UIDriver& dlg) {
    auto rows = RowItemsOf<CAntipassbackItem>(dlg.FindAs<CListUI>(kAntipassbackListDevice, L"List"));
    ASSERT_EQ(rows.size(), 1u);
    rows[0]->GetCheckBox()->Activate();
    dlg.FindAs<CComboUI>(kComboInternal, L"Combo")->SelectItem(0);
    auto* rowA = dlg.FindAs<CContainerUI>(kWiegandRows[0], L"Container");
    static_cast<CComboUI*>(rowA->FindSubControl(kComboWiegand)->GetInterface(L"Combo"))->SelectItem(1);
    EXPECT_TRUE(dlg.Click(kBtnOk));
  });
  ASSERT_EQ(dialog.ShowModal(), 1);
  EXPECT_EQ(folder_.Query("SELECT Flag FROM Devices WHERE ID=" + std::to_string(device)), "1");

  // The push sends the device its configuration file.
  const DeviceSendCounts counts = PushPendingChanges({{device, CString::FromUtf8(key_)}});
  EXPECT_EQ(counts.sent, 1);
  ASSERT_TRUE(device_->WaitForFetched("ConfigUrl", kWaitMs)) << service_->Output();
  EXPECT_EQ(device_->AntiPassbackMode("Internal"), 1) << device_->Fetched()["ConfigUrl"].plain;
  EXPECT_EQ(device_->AntiPassbackMode("Wiegand"), 2);
  EXPECT_EQ(device_->AntiPassbackMode("WiegandB"), 0);

  // The device asks with each reader's mode; the service answers from the
  // person's last passage.
  EXPECT_EQ(Answer("Internal", "P-NEW"), "0");
  EXPECT_EQ(Answer("Wiegand", "P-NEW"), "1") << "out without having come in";
  EXPECT_EQ(Answer("Internal", "P-IN"), "1") << "in twice";
  EXPECT_EQ(Answer("Wiegand", "P-IN"), "0");
  EXPECT_EQ(Answer("Internal", "P-OUT"), "0");
  EXPECT_EQ(Answer("Wiegand", "P-OUT"), "1");
  // A reader without a rule passes everyone.
  EXPECT_EQ(Answer("WiegandB", "P-IN"), "0");
}

}  // namespace
}  // namespace access_test
