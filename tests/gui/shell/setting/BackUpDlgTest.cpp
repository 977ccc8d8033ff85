// The backup and restore dialog: choosing files, backing up while another
// connection writes, what a restore refuses, what a restore does to the
// live database and the background program, and the restart it offers.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "core/db/DbBackup.h"
#include "core/db/SchemaUpgrade.h"
#include "core/util/FileUtil.h"
#include "data/settings/SystemSetting.h"
#include "gui/shell/framework/ControlNames.h"
#include "gui/shell/common/StoreGuard.h"
#include "gui/shell/framework/MessageBoxDlg.h"
#include "gui/shell/main/MainWnd.h"
#include "gui/shell/setting/BackUpDlg.h"
#include "tests/core/db/SqliteConnection.h"
#include "tests/gui/shell/ShellTestSupport.h"
#include "tests/support/FakeSystemctl.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// A message box's caption and text.
struct Seen {
  std::wstring caption, text;
};
void AnswerBox(Seen* seen, const wchar_t* button = L"btn_ok") {
  AnswerMessageBox(seen ? &seen->text : nullptr, button, seen ? &seen->caption : nullptr);
}

using Connection = orvo::testing::SqliteConnection;

std::string DeviceRow(const std::string& mac) {
  return "INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + mac + "', 0, '', '', '')";
}

class BackUpDlgTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    WriteRelease(1);
    main_ = MakeMainWindow();
  }
  void TearDown() override {
    StopServicesProgram(2000);
    main_.reset();
    ShellTest::TearDown();
  }

  void WriteRelease(int version) const {
    const std::string v = std::to_string(version);
    folder_.WriteFile("config/SystemSetting.ini", "[DB_VERSION]\nNewVersion=" + v + "\nLastVersion=" + v + "\n");
  }
  fs::path Path(const std::string& name) const { return folder_.Root() / name; }
  fs::path Live() const { return folder_.DbPath(); }

  // Shows the dialog through the settings menu's entry (so a restore's
  // restart question follows), answered by `answer`.
  // True when the database was replaced and the program goes on.
  bool Show(std::function<void(UIDriver&)> answer) {
    AnswerNextModal(std::move(answer));
    return ShowBackUpDialog(*main_);
  }
  // The same, for the close code.
  int ShowForCode(std::function<void(UIDriver&)> answer) {
    AnswerNextModal(std::move(answer));
    CBackUpDlg dlg(*main_);
    return dlg.ShowModal();
  }
  static void ChooseRestore(UIDriver& ui, const fs::path& file) {
    Headless().AnswerNextFileDialog(file.wstring());
    ASSERT_TRUE(ui.Click(kBtnImport));
  }
  static void ChooseBackup(UIDriver& ui, const fs::path& file) {
    Headless().AnswerNextFileDialog(file.wstring());
    ASSERT_TRUE(ui.Click(kBtnExport));
  }
  // Restores the file through the dialog: confirms, waits; the result
  // message is kept.
  void Restore(const fs::path& file, Seen* result, int* code) {
    *code = ShowForCode([&](UIDriver& ui) {
      ChooseRestore(ui, file);
      AnswerBox(nullptr, kBtnYes);
      AnswerWaitDialog();
      if (result) AnswerBox(result);
      ui.Click(kBtnOk);
    });
  }
  // A database of this program with its own devices.
  fs::path MakeDatabase(const std::string& name, int devices, int version = 1) const {
    const fs::path file = Path(name);
    CString error;
    EXPECT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(file.string()), orvo::testing::BaselineSchemaFiles(), version,
                                       &error),
              0);
    Connection c(file);
    for (int i = 0; i < devices; ++i) c.Exec(DeviceRow("0A00000000" + std::to_string(10 + i)));
    return file;
  }
  static unsigned Mode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  std::unique_ptr<CParentWnd> main_;
};

TEST_F(BackUpDlgTest, ABackupHoldsEveryCommittedRowAndOnlyItsOwnerMayReadIt) {
  Connection writer(Live());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer.Exec(DeviceRow("0B00000000" + std::to_string(10 + i))));
  ASSERT_TRUE(writer.Exec("BEGIN; " + DeviceRow("0C0000000001")));

  const fs::path target = Path("it's my backup.db");
  std::wstring waitText;
  Seen done;
  EXPECT_EQ(ShowForCode([&](UIDriver& ui) {
              ChooseBackup(ui, target);
              EXPECT_EQ(ui.GetText(kEdtFile), L"it's my backup.db");
              AnswerWaitDialog(&waitText);
              AnswerBox(&done);
              ui.Click(kBtnOk);
            }),
            IDOK);
  ASSERT_TRUE(writer.Exec("COMMIT"));
  const auto requests = Headless().GetFileDialogRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].save);
  EXPECT_EQ(requests[0].title, L"DB File");
  EXPECT_EQ(requests[0].fileName, L"ORVO.db");
  EXPECT_EQ(requests[0].filter, kBackupFilter);
  EXPECT_EQ(waitText, L"Backing up the database, please wait!");
  EXPECT_EQ(done.text, L"Operation completed.");

  EXPECT_EQ(Mode(target), 0600u);
  Connection copy(target);
  EXPECT_EQ(copy.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(copy.Text("SELECT count(*) FROM Devices"), "20");
  EXPECT_EQ(copy.Text("SELECT count(*) FROM Devices WHERE Mac = '0C0000000001'"), "0");
}

TEST_F(BackUpDlgTest, NothingChosenIsSaidAndAFailedBackupToo) {
  Seen seen;
  EXPECT_EQ(ShowForCode([&](UIDriver& ui) {
              AnswerBox(&seen);
              ui.Click(kBtnOk);
              EXPECT_TRUE(IsWindow(ui.GetHWND()));
              ui.Click(kBtnCancel);
            }),
            IDCANCEL);
  EXPECT_EQ(seen.text, L"Please select file.");

  // A folder that does not exist.
  EXPECT_EQ(ShowForCode([&](UIDriver& ui) {
              ChooseBackup(ui, Path("missing/ORVO.db"));
              AnswerWaitDialog();
              AnswerBox(&seen);
              ui.Click(kBtnOk);
            }),
            IDCANCEL);
  EXPECT_EQ(seen.caption, L"Error");
  EXPECT_EQ(seen.text, L"Copy file failed.");
}

TEST_F(BackUpDlgTest, AnExistingDestinationIsAskedAboutAndNoKeepsTheEarlierChoice) {
  const fs::path backup = MakeDatabase("restore me.db", 2);
  const fs::path existing = Path("existing.db");
  folder_.WriteFile("existing.db", "old");
  Seen question, refused;
  EXPECT_EQ(ShowForCode([&](UIDriver& ui) {
              ChooseRestore(ui, backup);
              EXPECT_EQ(ui.GetText(kEdtFile), L"restore me.db");
              // No: the restore choice stays.
              AnswerBox(&question, kBtnNo);
              ChooseBackup(ui, existing);
              EXPECT_EQ(ui.GetText(kEdtFile), L"restore me.db");
              // A cancelled chooser changes nothing either.
              Headless().AnswerNextFileDialog(L"");
              ui.Click(kBtnExport);
              EXPECT_EQ(ui.GetText(kEdtFile), L"restore me.db");
              // So OK restores; declined here.
              AnswerBox(&refused, kBtnNo);
              ui.Click(kBtnOk);
            }),
            IDCANCEL);
  EXPECT_EQ(question.text, L"This file has already existed, are you sure you want to cover it?");
  EXPECT_EQ(refused.caption, L"Error");
  EXPECT_EQ(refused.text, L"Are you sure you want to import it?");
  EXPECT_EQ(fs::file_size(existing), 3u);

  // Yes: the existing file is the destination, and is replaced.
  EXPECT_EQ(ShowForCode([&](UIDriver& ui) {
              AnswerBox(nullptr, kBtnYes);
              ChooseBackup(ui, existing);
              EXPECT_EQ(ui.GetText(kEdtFile), L"existing.db");
              AnswerWaitDialog();
              AnswerBox(nullptr);
              ui.Click(kBtnOk);
            }),
            IDOK);
  EXPECT_EQ(Connection(existing).Text("PRAGMA integrity_check"), "ok");
}

TEST_F(BackUpDlgTest, OnlyASoundDatabaseOfThisProgramIsRestored) {
  folder_.WriteFile("text.db", "just some text, not a database\n");
  folder_.WriteFile("empty.db", "");
  const fs::path noAccount = MakeDatabase("no account.db", 1);
  Connection(noAccount).Exec("DROP TABLE Account");
  MakeDatabase("newer.db", 1, 2);
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Live', 0, 1)");
  Connection live(Live());
  ASSERT_TRUE(live.Exec(DeviceRow("0D0000000001")));
  const auto before = live.Counts();

  for (const char* name : {"text.db", "empty.db", "no account.db", "newer.db"}) {
    SCOPED_TRACE(name);
    Seen result;
    int code = 0;
    Restore(Path(name), &result, &code);
    EXPECT_EQ(code, IDCANCEL);
    EXPECT_EQ(result.caption, L"Error");
    EXPECT_EQ(result.text, L"Incorrect database.");
    EXPECT_EQ(live.Counts(), before);
  }
  EXPECT_EQ(fs::file_size(Path("empty.db")), 0u);
  EXPECT_EQ(live.Text("SELECT Name FROM Department WHERE ID = 1"), "Live");
}

TEST_F(BackUpDlgTest, ARestoreReplacesTheContentRestartsTheBackgroundProgramAndOffersTheRestart) {
  // The backup: devices and a department of its own.
  const fs::path backup = MakeDatabase("it's the backup.db", 3);
  Connection(backup).Exec("INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Backup', 0, 1)");
  const auto expected = Connection(backup).Counts();
  // The live database has other rows, and other connections are open.
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Live', 0, 1)");
  Connection live(Live());
  ASSERT_TRUE(live.Exec(DeviceRow("0E0000000001")));

  // The background program of this folder (a stand-in) runs with arguments.
  fs::copy_file("/bin/sleep", Path("ORVOServices"));
  const pid_t service = ::fork();
  if (service == 0) {
    const std::string exe = Path("ORVOServices").string();
    ::execl(exe.c_str(), exe.c_str(), "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < 500 && !GetServicesProgramArguments(&arguments); ++i) orvo::process::SleepMs(10);
  ASSERT_EQ(arguments, std::vector<std::string>{"1000"});

  RestartRecorder restart;
  Seen offer;
  bool dialogGone = false;
  const bool goesOn = Show([&](UIDriver& ui) {
    ChooseRestore(ui, backup);
    AnswerBox(nullptr, kBtnYes);
    AnswerWaitDialog();
    // The restart question comes once the dialog has closed.
    const HWND dialog = ui.GetHWND();
    AnswerNextModal([&, dialog](UIDriver& box) {
      dialogGone = !IsWindow(dialog);
      offer = Seen{box.GetText(kLabelTitle).str(), box.GetText(kLabelMsg).str()};
      gui_test::PressMessageBoxButton(box, kBtnOk);
    });
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(live.Counts(), expected);
  EXPECT_EQ(live.Text("SELECT Name FROM Department WHERE ID = 1"), "Backup");
  EXPECT_EQ(live.Text("PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(fs::exists(Path("Temporary.db")));
  // The running copy was ended, and a new one runs as it did.
  // (The stop reaps a child of ours itself.)
  ::waitpid(service, nullptr, WNOHANG);
  EXPECT_NE(::kill(service, 0), 0);
  arguments.clear();
  EXPECT_TRUE(GetServicesProgramArguments(&arguments));
  EXPECT_EQ(arguments, std::vector<std::string>{"1000"});

  EXPECT_TRUE(dialogGone);
  EXPECT_EQ(offer.caption, L"Confirmation");
  EXPECT_EQ(offer.text, L"Database replaced. Restart to avoid system errors.");
  ASSERT_EQ(restart.starts.size(), 1u);
  EXPECT_EQ(restart.exitCodes, std::vector<int>{1});
  EXPECT_FALSE(goesOn) << "the program restarts";
  EXPECT_EQ(GetPropW(*main_, kMainWindowProp), nullptr);
}

TEST_F(BackUpDlgTest, AnOlderBackupIsUpgradedAndAForeignMailPasswordIsToBeEnteredAgain) {
  // A backup taken at version 1 on another computer: its mail password was
  // encrypted under that computer's key.
  SmtpInfo info;
  info.UserName = L"doors@example.org";
  info.Password = L"mail secret";
  ASSERT_TRUE(CSystemSettingManager::GetInstance()->SetSmtpInfo(info));
  const fs::path backup = Path("foreign.db");
  ASSERT_EQ(BackupDatabaseTo(CString::FromUtf8(backup.string()), nullptr), 0);
  fs::remove(folder_.Root() / "config" / "SettingKey.bin");
  info.Password = L"";
  ASSERT_TRUE(CSystemSettingManager::GetInstance()->SetSmtpInfo(info));

  // This release is at version 2.
  WriteRelease(2);
  folder_.WriteFile("DB/sql/2.sql", "CREATE TABLE Upgraded (x int);\n");

  RestartRecorder restart;
  Seen offer;
  Show([&](UIDriver& ui) {
    ChooseRestore(ui, backup);
    AnswerBox(nullptr, kBtnYes);
    AnswerWaitDialog();
    AnswerBox(&offer, kBtnCancel);
    ui.Click(kBtnOk);
  });
  EXPECT_EQ(offer.text, L"Database replaced. Restart to avoid system errors.\nPlease enter the mail password again.");
  // Declined: the program goes on, still the program.
  EXPECT_TRUE(restart.starts.empty());
  EXPECT_NE(GetPropW(*main_, kMainWindowProp), nullptr);
  EXPECT_EQ(CSchemaUpgrade::GetDatabaseVersion(), 2);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM sqlite_master WHERE name = 'Upgraded'"), 1);
  SmtpInfo restored;
  ASSERT_TRUE(CSystemSettingManager::GetInstance()->GetSmtpInfo(&restored));
  EXPECT_EQ(restored.UserName, L"doors@example.org");
  EXPECT_EQ(restored.Password, L"");
}

TEST_F(BackUpDlgTest, NoWindowReadsOnItsOwnFromTheRestoreUntilTheRestartQuestionIsAnswered) {
  const fs::path backup = MakeDatabase("backup.db", 2);
  const fs::path text = Path("notes.db");
  folder_.WriteFile("notes.db", "not a database");
  struct Case {
    const char* what;
    fs::path file;
    bool restored;
  } cases[] = {{"refused", text, false}, {"restored", backup, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartRecorder restart;
    bool pausedAtTheQuestion = false;
    const bool goesOn = Show([&](UIDriver& ui) {
      ChooseRestore(ui, c.file);
      AnswerBox(nullptr, kBtnYes);
      AnswerWaitDialog();
      AnswerNextModal([&](UIDriver& box) {
        pausedAtTheQuestion = ArePeriodicReadsPaused();
        gui_test::PressMessageBoxButton(box, c.restored ? kBtnCancel : kBtnOk);
      });
      ui.Click(kBtnOk);
    });
    // The restart question, or the refusal, was the box that came; the
    // reads go on once it is answered (here: the restart declined).
    EXPECT_EQ(pausedAtTheQuestion, c.restored);
    EXPECT_FALSE(ArePeriodicReadsPaused());
    EXPECT_TRUE(restart.starts.empty());
    // A restored database without the restart: the main window's page is
    // to read it again.
    EXPECT_EQ(goesOn, c.restored);
  }
}

TEST_F(BackUpDlgTest, WhileTheDatabaseIsReplacedTheBackgroundProgramIsHeldOffAndAFailureReleasesIt) {
  const fs::path backup = MakeDatabase("backup.db", 3);
  struct Case {
    const char* what;
    bool connectionStaysBusy;
    const wchar_t* result;
    int devices;
  } cases[] = {
      {"restored", false, L"Database replaced. Restart to avoid system errors.", 3},
      {"a connection of the program stays in use", true, L"Copy file failed.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec(L"DELETE FROM Devices");
    // Another thread of the program reads, for as long as it is let.
    std::promise<void> open, release;
    std::thread reader;
    if (c.connectionStaysBusy) {
      reader = std::thread([&] {
        CppSQLite3Query rows = GetThreadDB()->ExecuteQuery(L"SELECT * FROM sqlite_master");
        open.set_value();
        release.get_future().wait();
      });
      open.get_future().wait();
    }
    std::wstring lastVersionDuring;
    SetRestoreHooksForTesting({[&](RestoreStep step) {
                                 if (step == RestoreStep::kBackgroundProgramStopped) {
                                   lastVersionDuring = CSchemaUpgrade::ReadLastVersionText().str();
                                 }
                               },
                               std::chrono::milliseconds(300)});
    RestartRecorder restart;
    Seen result;
    Show([&](UIDriver& ui) {
      ChooseRestore(ui, backup);
      AnswerBox(nullptr, kBtnYes);
      AnswerWaitDialog();
      // The restart declined, or the failure taken note of.
      AnswerBox(&result, c.connectionStaysBusy ? kBtnOk : kBtnCancel);
      ui.Click(kBtnOk);
    });
    SetRestoreHooksForTesting({});
    if (reader.joinable()) {
      release.set_value();
      reader.join();
    }
    // A background program started meanwhile would have waited; it may go
    // on now, with the database as it then was.
    EXPECT_EQ(lastVersionDuring, L"-1");
    EXPECT_EQ(CSchemaUpgrade::ReadLastVersionText(), L"1");
    EXPECT_EQ(result.text, c.result);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices"), c.devices);
  }
}

// The watchdog unit, when it runs, is stopped for the restore and started
// again after it; one that cannot be stopped leaves the database alone.
class BackUpWatchDogTest : public BackUpDlgTest {
 protected:
  void SetUp() override {
    BackUpDlgTest::SetUp();
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (systemctl_.Folder().string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    BackUpDlgTest::TearDown();
  }
  // The start and stop requests systemctl was given, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    for (const std::string& call : systemctl_.Calls()) {
      if (call != orvo::testing::kWatchDogShowCall) requests.push_back(call);
    }
    return requests;
  }

  orvo::testing::FakeSystemctl systemctl_{folder_.Root() / "bin", /*followRequests=*/true};
  std::string savedPath_;
};

TEST_F(BackUpWatchDogTest, ARunningWatchDogIsStoppedForTheRestoreAndStartedAgain) {
  const fs::path backup = MakeDatabase("backup.db", 3);
  const std::string stop = "stop --no-block --no-ask-password ORVOWatchDog.service";
  const std::string start = "start --no-block --no-ask-password ORVOWatchDog.service";
  const struct {
    const char* state;
    std::vector<std::string> requests;
  } cases[] = {
      {"active", {stop, start}},
      {"activating", {stop, start}},  // about to start its program again
      {"inactive", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Exec(L"DELETE FROM Devices");
    systemctl_.SetUnit("loaded", c.state);
    systemctl_.ClearCalls();
    int code = 0;
    Restore(backup, nullptr, &code);
    EXPECT_EQ(code, IDOK);
    EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices"), 3);
    EXPECT_EQ(Requests(), c.requests);
  }
}

TEST_F(BackUpWatchDogTest, AWatchDogThatCannotBeStoppedLeavesTheDatabaseAsItWas) {
  const fs::path backup = MakeDatabase("backup.db", 3);
  systemctl_.SetUnit("loaded", "active");
  systemctl_.RefuseRequests("Failed to stop ORVOWatchDog.service: Interactive authentication required.\n");
  Seen result;
  int code = 0;
  Restore(backup, &result, &code);
  EXPECT_EQ(code, IDCANCEL);
  EXPECT_EQ(result.caption, L"Error");
  EXPECT_EQ(result.text, kWatchDogNotStoppedText);
  EXPECT_EQ(ScalarInt(L"SELECT count(*) FROM Devices"), 0);
  EXPECT_FALSE(ArePeriodicReadsPaused());
}

}  // namespace
}  // namespace shell_test
