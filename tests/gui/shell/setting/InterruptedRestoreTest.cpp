// A restore that does not end: the desktop program's restore is killed
// (SIGKILL) at each of its steps, and the program ORVO is then started
// again in the same program folder. Whenever the kill came, that start
// leaves the database sound (the old content or the backup's), the
// background program running again as it ran (never two of them), the
// watchdog unit asked to start again, "LastVersion" repaired, no scratch
// file and no note of the restore, and a log line that says so.
//
// The restore runs in a child process (this test again, told by an
// environment variable where and when to end), so the kill is a real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/FileUtil.h"
#include "gui/shell/setting/RestoreRun.h"
#include "platform/win/Process.h"
#include "platform/win/Profile.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tests/gui/shell/app/ProgramProcess.h"
#include "tests/support/ChildTestRun.h"
#include "tests/support/FakeSystemctl.h"
#include "tools/servermanage/ServerControl.h"

namespace {

namespace fs = std::filesystem;
using shell_process::InstallProgram;
using shell_process::ProgramProcess;
using shell_process::ReadAll;

constexpr char kChildVariable[] = "ORVO_TEST_RESTORE_KILLED_AT";

// ---- in the child: the restore, killed at a step

// SQLite's file layer with the writes to the live database's log counted:
// once armed, the process ends (SIGKILL) at the chosen write, in the
// middle of the transaction that replaces the database.
std::atomic<int> g_walWritesLeft{-1};
sqlite3_vfs* g_baseVfs = nullptr;
sqlite3_vfs g_killingVfs;

struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool liveLog;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file)->real; }

int CountedWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  if (reinterpret_cast<CountedFile*>(file)->liveLog && g_walWritesLeft.load() >= 0 && g_walWritesLeft-- == 0) {
    ::raise(SIGKILL);
  }
  return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}

const sqlite3_io_methods g_countedMethods = {
    3,
    [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); },
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), d, n, o); },
    CountedWrite,
    [](sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); },
    [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); },
    [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
    [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
    [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); },
    [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
    [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
    },
    [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); },
    [](sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return Real(f)->pMethods->xFetch(Real(f), o, n, out); },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); },
};

int CountedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* counted = reinterpret_cast<CountedFile*>(file);
  counted->base.pMethods = nullptr;
  counted->real = reinterpret_cast<sqlite3_file*>(counted + 1);
  const std::string path = name ? name : "";
  counted->liveLog = path.size() >= 11 && path.compare(path.size() - 11, 11, "ORVO.db-wal") == 0;
  const int rc = g_baseVfs->xOpen(g_baseVfs, name, counted->real, flags, outFlags);
  if (counted->real->pMethods) counted->base.pMethods = &g_countedMethods;
  return rc;
}

void InstallKillingVfs() {
  g_baseVfs = sqlite3_vfs_find(nullptr);
  g_killingVfs = *g_baseVfs;
  g_killingVfs.zName = "orvo-test-killing";
  g_killingVfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_baseVfs->szOsFile;
  g_killingVfs.xOpen = CountedOpen;
  sqlite3_vfs_register(&g_killingVfs, 1);
}

// The kill points, by name.
struct KillPoint {
  const char* name;
  RestoreStep step;
  bool duringReplacement;  // armed at the step, killed at a later write
  bool replaced;           // the backup's content is in when it comes
};
constexpr KillPoint kKillPoints[] = {
    {"before anything is stopped", RestoreStep::kNoteWritten, false, false},
    {"between the stop and the replacement", RestoreStep::kBackgroundProgramStopped, false, false},
    {"during the replacement", RestoreStep::kReplacing, true, false},
    {"after the replacement, before the restart", RestoreStep::kReplaced, false, true},
    {"after the restart, before the note goes", RestoreStep::kStartedAgain, false, true},
};

// Runs the restore of <backup> in <folder>, to be killed at the point:
// "<index>|<folder>|<backup>".
[[noreturn]] void RestoreUntilKilled(const std::string& what) {
  const size_t first = what.find('|');
  const size_t second = what.find('|', first + 1);
  const KillPoint& point = kKillPoints[std::stoi(what.substr(0, first))];
  const fs::path folder = what.substr(first + 1, second - first - 1);
  const fs::path backup = what.substr(second + 1);
  InstallKillingVfs();
  orvo::process::SetExecutablePathForTesting((folder / "ORVO").wstring());
  SetRestoreHooksForTesting({[&point](RestoreStep step) {
    if (step != point.step) return;
    // A few frames of the replacing transaction reach the log first.
    if (point.duringReplacement) {
      g_walWritesLeft = 8;
    } else {
      ::raise(SIGKILL);
    }
  }});
  RestoreDatabaseFromFile(CString::FromUtf8(backup.string()));
  std::fprintf(stderr, "the restore ended without being killed\n");
  std::_Exit(3);
}

// ---- in the test

// A program folder with ORVO, its database as shipped, a stand-in for the
// background program and a fake systemctl first on the search path.
class Site {
 public:
  Site() {
    InstallProgram(Root());
    // The background program: a stand-in that runs until it is stopped.
    fs::copy_file("/bin/sleep", Root() / "ORVOServices");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (systemctl_.Folder().string() + ":" + savedPath_).c_str(), 1);
  }
  ~Site() {
    StopServicesProgram(2000);
    ::setenv("PATH", savedPath_.c_str(), 1);
  }

  fs::path Root() const { return folder_.Root(); }
  fs::path IniPath() const { return folder_.IniPath(); }
  // The release's version, as shipped.
  std::string NewVersion() const {
    return CString(orvo::profile::ReadString(IniPath().wstring(), L"DB_VERSION", L"NewVersion")).ToUtf8();
  }
  std::string Log() const { return ReadAll(Root() / "log" / "ORVO.log"); }
  bool LogHolds(const std::string& text, int limitMs = 60000) const {
    for (int waited = 0; waited < limitMs; waited += 20) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static std::string Query(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          handle, sql.c_str(),
          [](void* text, int, char** values, char**) {
            *static_cast<std::string*>(text) = values[0] ? values[0] : "";
            return 0;
          },
          &out, nullptr);
    }
    sqlite3_close(handle);
    return out;
  }
  static void Exec(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
  }
  // The live database as shipped, and a backup of it that holds devices.
  fs::path PrepareDatabases() const {
    fs::copy_file(ORVO_SHIPPED_DB, Root() / "DB" / "ORVO.db", fs::copy_options::overwrite_existing);
    for (const char* journal : {"-wal", "-shm"}) fs::remove(Root() / "DB" / ("ORVO.db" + std::string(journal)));
    const fs::path backup = Root() / "backup.db";
    fs::copy_file(ORVO_SHIPPED_DB, backup, fs::copy_options::overwrite_existing);
    std::string rows;
    for (int i = 0; i < 300; ++i) {
      rows += "INSERT INTO Devices (Mac, State, LocationName, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0A00000" +
              std::to_string(10000 + i) + "', 1, '" + std::string(200, 'x') + "', '', '', '');";
    }
    Exec(backup, "BEGIN;" + rows + "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
    return backup;
  }
  // The start and stop requests systemctl was given, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    for (const std::string& call : systemctl_.Calls()) {
      if (call != orvo::testing::kWatchDogShowCall) requests.push_back(call);
    }
    return requests;
  }
  orvo::testing::FakeSystemctl& Systemctl() { return systemctl_; }

 private:
  orvo::testing::TempProgramFolder folder_{1, /*createDatabase=*/false};
  orvo::testing::FakeSystemctl systemctl_{folder_.Root() / "bin", /*followRequests=*/true};
  std::string savedPath_;
};

TEST(InterruptedRestoreTest, KilledAtAnyStepTheNextStartRunsEverythingAgainAndLeavesNothingBehind) {
  // In the child: the restore, until it is killed.
  if (const char* what = std::getenv(kChildVariable)) RestoreUntilKilled(what);

  Site site;
  const std::string start = "start --no-block --no-ask-password ORVOWatchDog.service";
  const std::string stop = "stop --no-block --no-ask-password ORVOWatchDog.service";
  const std::vector<std::string> arguments{"1000"};
  int finishes = 0;
  for (size_t i = 0; i < std::size(kKillPoints); ++i) {
    const KillPoint& point = kKillPoints[i];
    SCOPED_TRACE(point.name);
    const fs::path backup = site.PrepareDatabases();
    site.Systemctl().SetUnit("loaded", "active");
    site.Systemctl().ClearCalls();
    ASSERT_TRUE(StartServicesProgram(arguments));
    std::vector<std::string> running;
    for (int n = 0; n < 500 && !GetServicesProgramArguments(&running); ++n) orvo::process::SleepMs(10);
    ASSERT_EQ(running, arguments);

    const orvo::test::ChildTestRun killed = orvo::test::RunCurrentTestInChild(
        kChildVariable, std::to_string(i) + "|" + site.Root().string() + "|" + backup.string(), [] { return 0; }, {});
    ASSERT_TRUE(killed.ran) << killed.why;
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL);
    // What the next start acts on is there.
    EXPECT_TRUE(fs::exists(GetRestoreNotePath().ToUtf8()));

    ProgramProcess program(site.Root(), "next-start");
    ASSERT_TRUE(site.LogHolds("RunDesktopProgram:The login window waits for the operator.")) << program.Stderr();
    ::kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitExit(60000), 0);
    fs::remove(site.Root() / "log" / "ORVO.log.moved");
    fs::rename(site.Root() / "log" / "ORVO.log", site.Root() / "log" / "ORVO.log.moved");
    const std::string log = ReadAll(site.Root() / "log" / "ORVO.log.moved");

    // The background program runs again as it did, once.
    running.clear();
    EXPECT_TRUE(GetServicesProgramArguments(&running));
    EXPECT_EQ(running, arguments);
    EXPECT_EQ(FindServerProcesses(L"ORVOServices").size(), 1u);
    // The unit was asked to start again (after its stop, when that came).
    const std::vector<std::string> requests = site.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), start);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), stop), point.step == RestoreStep::kNoteWritten ? 0 : 1);
    // The database is sound: the old one, or the backup's content.
    const fs::path live = site.Root() / "DB" / "ORVO.db";
    EXPECT_EQ(Site::Query(live, "PRAGMA integrity_check"), "ok");
    const std::string devices = Site::Query(live, "SELECT count(*) FROM Devices");
    if (point.duringReplacement) {
      EXPECT_TRUE(devices == "0" || devices == "300") << devices;
    } else {
      EXPECT_EQ(devices, point.replaced ? "300" : "0");
    }
    // Nothing of the restore is left, and the background program's wait is
    // over.
    EXPECT_FALSE(fs::exists(GetRestoreNotePath().ToUtf8()));
    EXPECT_TRUE(!fs::exists(site.Root() / "DB" / ".restore") || fs::is_empty(site.Root() / "DB" / ".restore"));
    EXPECT_EQ(ReadAll(site.IniPath()).find("LastVersion=" + site.NewVersion() + "\n") != std::string::npos, true)
        << ReadAll(site.IniPath());
    EXPECT_NE(log.find("FinishInterruptedRestore:A restore that did not end was finished"), std::string::npos) << log;
    ++finishes;
    StopServicesProgram(2000);
  }
  EXPECT_EQ(finishes, static_cast<int>(std::size(kKillPoints)));
}

}  // namespace
