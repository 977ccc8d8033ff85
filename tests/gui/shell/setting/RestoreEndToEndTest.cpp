// A restore with the background program running: ORVOServices of the
// program folder serves the live database, the operator restores a backup
// through the dialog, and a simulated device that only the backup knows is
// then served; the database on disk, read by another program, is the
// backup, with both programs working on it afterwards, whether or not the
// desktop program restarts.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // How often the background program has waited for the database.
  int ServiceWaits() const {
    std::ifstream in(folder_.Root() / "log" / "ORVOServices.log");
    int n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.find("waiting until the desktop program has upgraded the database.") != std::string::npos;
    return n;
  }
  bool WaitForServiceWaits(int count) const {
    for (int i = 0; i < 3000; ++i) {
      if (ServiceWaits() >= count) return true;
      orvo::process::SleepMs(10);
    }
    return false;
  }
  // The processes running the folder's ORVOServices.
  std::vector<int> ServicePids() const {
    std::vector<int> pids;
    const fs::path exe = fs::weakly_canonical(folder_.Root() / "ORVOServices");
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      if (fs::read_symlink(entry.path() / "exe", ec) == exe && !ec) pids.push_back(std::stoi(name));
    }
    return pids;
  }
  // The descriptors a process holds on the database and its journals; with
  // `deleted`, only those on files no longer in the folder.
  int DatabaseDescriptors(int pid, bool deleted = false) const {
    const std::string db = (folder_.Root() / "DB" / "ORVO.db").string();
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code link;
      const std::string target = fs::read_symlink(entry.path(), link).string();
      if (link || target.rfind(db, 0) != 0) continue;
      if (!deleted || target.find(" (deleted)") != std::string::npos) ++count;
    }
    return count;
  }
  // What another program reads from the database file now.
  std::string ReadByAnotherProgram(const std::string& sql) const {
    const auto run = orvo::process::RunAndCapture(
        {"sqlite3", "-readonly", (folder_.Root() / "DB" / "ORVO.db").string(), sql}, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    std::string out = run.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  static std::string Persons() { return "SELECT ifnull(group_concat(PersonnelID, ','), '') FROM (SELECT PersonnelID FROM User ORDER BY PersonnelID)"; }
  static void AddPerson(const std::wstring& id) {
    Exec(L"INSERT INTO User (PersonnelID, Name) VALUES ('" + id + L"', 'Person " + id + L"')");
  }
  // Restores the file through the dialog and declines the restart; the
  // restart question's text (or the failure's) is answered.
  std::wstring RestoreAndDecline(const fs::path& backup) {
    std::wstring offer;
    AnswerNextModal([&](UIDriver& ui) {
      Headless().AnswerNextFileDialog(backup.wstring());
      ui.Click(kBtnImport);
      AnswerMessageBox(nullptr, kBtnYes);
      AnswerWaitDialog();
      AnswerMessageBox(&offer, kBtnCancel);
      ui.Click(kBtnOk);
    });
    ShowBackUpDialog(*main_);
    return offer;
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
  // The desktop program itself is not restarted here.
  ASSERT_EQ(RestoreAndDecline(backup), L"Database replaced. Restart to avoid system errors.");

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

// A thread of the program's own with a connection of its own, as the
// link client and the workers have: it runs what it is given.
class DatabaseThread {
 public:
  DatabaseThread() : thread_([this] { Run(); }) {}
  ~DatabaseThread() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void Do(std::function<void()> job) {
    std::unique_lock<std::mutex> guard(lock_);
    job_ = std::move(job);
    ready_.notify_one();
    done_.wait(guard, [this] { return !job_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
      ready_.wait(guard, [this] { return stop_ || job_; });
      if (stop_) return;
      job_();
      job_ = nullptr;
      done_.notify_one();
    }
  }
  std::mutex lock_;
  std::condition_variable ready_, done_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

TEST_F(RestoreEndToEnd, WithBothProgramsRunningTheDatabaseOnDiskIsTheBackupAndEveryoneWorksOnIt) {
  const std::vector<std::string> arguments{"--tcp-port", std::to_string(tcpPort_), "--multicast-port",
                                           std::to_string(multicastPort_)};
  ASSERT_TRUE(StartServicesProgram(arguments));
  ASSERT_TRUE(WaitForServiceStarts(1));
  DatabaseThread worker;
  worker.Do([] { AddPerson(L"P1"); });
  const fs::path backup = folder_.Root() / "backup.db";
  ASSERT_EQ(BackupDatabaseTo(CString::FromUtf8(backup.string()), nullptr), 0);
  // A person added after the backup.
  AddPerson(L"P2");
  ASSERT_EQ(ReadByAnotherProgram(Persons()), "P1,P2");
  // Something of this program opened and closed the database's files (as
  // its file dialogs once did to read their types): that gives up every
  // lock the program holds on them.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const int fd = ::open((folder_.Root() / "DB" / ("ORVO.db" + std::string(suffix))).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }

  // Once the background program has been stopped, it is started again (as
  // the watchdog unit or the start tool would): it waits without the
  // database until the restore is over.
  int startedMeanwhile = 0;
  int descriptorsWhileWaiting = -1;
  SetRestoreHooksForTesting({[&](RestoreStep step) {
    if (step != RestoreStep::kBackgroundProgramStopped) return;
    ASSERT_TRUE(ServicePids().empty());
    ASSERT_TRUE(StartServicesProgram(arguments));
    ASSERT_TRUE(WaitForServiceWaits(1));
    const std::vector<int> pids = ServicePids();
    ASSERT_EQ(pids.size(), 1u);
    startedMeanwhile = pids[0];
    descriptorsWhileWaiting = DatabaseDescriptors(startedMeanwhile);
  }});
  RestartRecorder restart;
  EXPECT_EQ(RestoreAndDecline(backup), L"Database replaced. Restart to avoid system errors.");
  SetRestoreHooksForTesting({});
  ASSERT_NE(startedMeanwhile, 0);
  EXPECT_EQ(descriptorsWhileWaiting, 0);

  // The file on disk is the backup; the one started meanwhile runs on it,
  // and no second one was started.
  EXPECT_EQ(ReadByAnotherProgram(Persons()), "P1");
  ASSERT_TRUE(WaitForServiceStarts(2));
  EXPECT_EQ(ServicePids(), std::vector<int>{startedMeanwhile});
  EXPECT_EQ(DatabaseDescriptors(::getpid(), /*deleted=*/true), 0);
  EXPECT_EQ(DatabaseDescriptors(startedMeanwhile, /*deleted=*/true), 0);

  // Declined: the program works on the restored file. What its threads
  // write now is in the file, and stays there once the background program
  // (the other holder of the database) has ended.
  AddPerson(L"P3");
  worker.Do([] { AddPerson(L"P4"); });
  EXPECT_EQ(ReadByAnotherProgram(Persons()), "P1,P3,P4");
  StopServicesProgram(5000);
  EXPECT_EQ(ReadByAnotherProgram(Persons()), "P1,P3,P4");
  EXPECT_EQ(DatabaseDescriptors(::getpid(), /*deleted=*/true), 0);

  // The same file again.
  EXPECT_EQ(RestoreAndDecline(backup), L"Database replaced. Restart to avoid system errors.");
  EXPECT_EQ(ReadByAnotherProgram(Persons()), "P1");
  worker.Do([] { EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1); });
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM User"), 1);
  EXPECT_TRUE(restart.starts.empty());
}

}  // namespace
}  // namespace shell_test
