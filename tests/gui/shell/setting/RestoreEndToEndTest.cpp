// A restore with the background program running: ORVOServices of the
// program folder serves the live database, the operator restores a backup
// through the dialog, and a simulated device that only the backup knows is
// then served.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/DbBackup.h"
#include "core/util/FileUtil.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/setting/BackUpDlg.h"
#include "tests/gui/shell/ShellTestSupport.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

constexpr char kMac[] = "0a:1b:2c:3d:4e:5f";
constexpr wchar_t kKey[] = L"0A1B2C3D4E5F";

class RestoreEndToEnd : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    folder_.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=1\nLastVersion=1\n[NET_CONN_SETTING]\n"
                                                  "Interface=\nIP=127.0.0.1\n[TFTP_SERVER]\nPort=" +
                                                      std::to_string(tftpPort_) + "\n");
    folder_.WriteFile("config/ModelName.ini", "[ModelName]\n12=ABC-100\n");
    fs::copy_file(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices", folder_.Root() / "ORVOServices");
    main_ = MakeMainWindow();
  }
  void TearDown() override {
    StopServicesProgram(5000);
    main_.reset();
    ShellTest::TearDown();
  }

  // How often the background program has come up, by its log.
  int ServiceStarts() const {
    std::ifstream in(folder_.Root() / "log" / "ORVOServices.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("Initializing succeeded.") != std::string::npos;
    return n;
  }
  bool WaitForServiceStarts(int count) const {
    for (int i = 0; i < 3000; ++i) {
      if (ServiceStarts() >= count) return true;
      orvo::process::SleepMs(10);
    }
    return false;
  }
  std::wstring State() { return std::to_wstring(ScalarInt(std::wstring(L"SELECT State FROM Devices WHERE Mac='") + kKey + L"'")); }

  int tcpPort_ = orvo::test::FreePort(SOCK_STREAM);
  int multicastPort_ = orvo::test::FreePort(SOCK_DGRAM);
  int tftpPort_ = orvo::test::FreePort(SOCK_DGRAM);
  std::unique_ptr<CParentWnd> main_;
};

TEST_F(RestoreEndToEnd, TheBackgroundProgramServesADeviceOnlyTheRestoredBackupKnows) {
  // The backup knows the device; the live database no longer does.
  Exec(std::wstring(L"INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('") + kKey +
       L"', 0, '', '', '')");
  const fs::path backup = folder_.Root() / "backup with the device.db";
  ASSERT_EQ(BackupDatabaseTo(CString::FromUtf8(backup.string()), nullptr), 0);
  Exec(L"DELETE FROM Devices");

  const std::vector<std::string> arguments{"--tcp-port", std::to_string(tcpPort_), "--multicast-port",
                                           std::to_string(multicastPort_)};
  ASSERT_TRUE(StartServicesProgram(arguments));
  ASSERT_TRUE(WaitForServiceStarts(1));

  RestartRecorder restart;
  std::wstring offer;
  AnswerNextModal([&](UIDriver& ui) {
    Headless().AnswerNextFileDialog(backup.wstring());
    ui.Click(kBtnImport);
    AnswerMessageBox(nullptr, kBtnYes);
    AnswerWaitDialog();
    // The desktop program itself is not restarted here.
    AnswerMessageBox(&offer, kBtnCancel);
    ui.Click(kBtnOk);
  });
  ShowBackUpDialog(*main_);
  ASSERT_EQ(offer, L"Database replaced. Restart to avoid system errors.");

  // The background program was started again, as it ran before.
  ASSERT_TRUE(WaitForServiceStarts(2));
  std::vector<std::string> running;
  ASSERT_TRUE(GetServicesProgramArguments(&running));
  EXPECT_EQ(running, arguments);

  orvo::sim::SimDeviceConfig config;
  config.bindIp = "127.0.0.2";
  config.mac = kMac;
  config.servicePort = tcpPort_;
  config.multicastPort = multicastPort_;
  config.tftpPort = tftpPort_;
  orvo::sim::SimDevice device(config);
  ASSERT_EQ(device.Connect(), 0) << device.LastError();
  ASSERT_TRUE(device.WaitForType("RequestStatus", 10000));
  ASSERT_TRUE(device.WaitForType("UpdateConfig", 10000));
  bool online = false;
  for (int i = 0; i < 1000 && !online; ++i) {
    online = State() == L"1";
    if (!online) orvo::process::SleepMs(10);
  }
  EXPECT_TRUE(online);
  EXPECT_TRUE(restart.starts.empty());
}

}  // namespace
}  // namespace shell_test
