// What bounds ORVOServices' worker keeps, end to end, with the service run
// from a temporary program folder, simulated devices and the desktop
// program's link on loopback addresses: an import cut short by a kill keeps
// nothing, an import removes only the file it read, an upload that is no
// regular file keeps nothing waiting, another program's write lock keeps
// none but the writes waiting, and the database's log shrinks again after a
// burst of imports. The tests count what the service did
// (rows stored, files kept, answers received), never how long it took.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "tests/service/common/DeviceSiteTest.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WalLook.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/TempDir.h"

using orvo::sim::SimDevice;
using orvo::sim::SimMessage;
using orvo::test::Link;
using orvo::test::Presser;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

using orvo::test::LogStart;
using orvo::test::WalIndexWord;

// Another program that reads the program folder's database in transactions
// (a page of records refreshed every second, a reporting tool polling), on
// a connection opened as the programs' connections are, until the end of
// the object. Each transaction reads the newest records, so that it holds a
// snapshot throughout, and lasts until the log holds `kept` pages that it
// keeps from being copied (10 s at most). Then it lets go for `gap` at
// least, and comes back as soon as the service has begun to copy what it
// kept back (a copy set out past the last frame one could copy while it
// read) or has started the log afresh, however long the service took to see
// it go (10 s at most): at the moment it could least afford it, and never
// before the service could act. Each pause between two transactions that
// kept their pages is noted: whether the log was started afresh between the
// reader's letting go and its next.
class PollingReader {
 public:
  PollingReader(const std::string& path, uint32_t kept, std::chrono::milliseconds gap)
      : thread_([this, path, kept, gap] { Run(path, kept, gap); }) {}
  ~PollingReader() { Stop(); }
  PollingReader(const PollingReader&) = delete;
  PollingReader& operator=(const PollingReader&) = delete;
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: transactions that read and ended, statements that failed,
  // and the pauses after which the reader read again (each: whether the
  // log was started afresh before the reader let go again).
  long Reads() const { return reads_; }
  long Failures() const { return failures_; }
  const std::vector<bool>& Pauses() const { return pauses_; }

 private:
  void Run(const std::string& path, uint32_t kept, std::chrono::milliseconds gap) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || ApplyConnectionSafety(db) != SQLITE_OK) {
      ++failures_;
      sqlite3_close(db);
      return;
    }
    const std::string wal = path + "-wal";
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID, CreateTime, PersonnelID FROM AccessRecord ORDER BY ID DESC LIMIT 50", -1,
                       &page, nullptr);
    int64_t startAtLastPause = 0;
    bool judged = false;
    while (running_) {
      bool read = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
      int rc = SQLITE_ROW;
      while (read && (rc = sqlite3_step(page)) == SQLITE_ROW) {
      }
      sqlite3_reset(page);
      read = read && rc == SQLITE_DONE;
      const auto began = std::chrono::steady_clock::now();
      bool keeps = false;
      while (running_ && !keeps && std::chrono::steady_clock::now() - began < 10s) {
        keeps = WalIndexWord(db, 4) - std::min(WalIndexWord(db, 4), WalIndexWord(db, 24)) >= kept;
        if (!keeps) std::this_thread::sleep_for(5ms);
      }
      // The copies so far could not go past the reader's snapshot. A pause
      // is judged when the transaction before it kept its pages (not cut
      // short by the end), and so did the one after it.
      const uint32_t attempted = WalIndexWord(db, 32);
      const int64_t start = LogStart(wal);
      if (keeps && judged) pauses_.push_back(start != startAtLastPause);
      judged = keeps;
      startAtLastPause = start;
      read = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && read;
      ++(read ? reads_ : failures_);
      const auto away = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(gap);
      while (running_ && WalIndexWord(db, 32) <= attempted && LogStart(wal) == start &&
             std::chrono::steady_clock::now() - away < 10s) {
        std::this_thread::sleep_for(50us);
      }
    }
    sqlite3_finalize(page);
    sqlite3_close(db);
  }

  std::atomic<bool> running_{true};
  std::atomic<long> reads_{0};
  std::atomic<long> failures_{0};
  std::vector<bool> pauses_;
  std::thread thread_;
};

class WorkerBoundsEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // How long a test waits, while it holds the write lock, for what the
  // service does meanwhile (an answer, a request) before it lets go: far
  // longer than any of them takes, far shorter than the service's own wait
  // for a busy database.
  static constexpr int kHoldWaitMs = 20000;

  // The size of the database's log (0 without one).
  uintmax_t LogSize() const {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(folder_.Root() / "DB" / "ORVO.db-wal", error);
    return error ? 0 : size;
  }
  // Samples the log's size every `every` into *largest until the returned
  // thread ends.
  std::unique_ptr<Presser> WatchLargestLog(std::atomic<uintmax_t>* largest, std::chrono::milliseconds every) const {
    largest->store(LogSize());
    return std::make_unique<Presser>([this, largest, every](const std::atomic<bool>& running) {
      while (running) {
        const uintmax_t size = LogSize();
        if (size > *largest) *largest = size;
        std::this_thread::sleep_for(every);
      }
    });
  }
};

constexpr uintmax_t kMiB = 1024 * 1024;

// The service is killed (SIGKILL) while a device's record file is half
// stored: after the restart, once it serves, none of the rows that import
// stored are left and the file is where the upload put it; the device,
// never answered, names the file again and every record is stored once.
TEST_F(WorkerBoundsEndToEnd, AnImportCutShortByAKillKeepsNothingAndTheFileNamedAgainIsStoredOnce) {
  constexpr long kEvents = 100000;
  std::unique_ptr<SimDevice> device = ServedDevice(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ImportUnderWay());
  service_->Kill();
  ASSERT_EQ(Answers(*device, 42), 0) << "the import ended before the kill";
  const std::string leftByKill = Records();
  device.reset();

  StartService();
  device = Online(0);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(Records(), "0") << "rows stored before the kill: " << leftByKill;
  EXPECT_TRUE(std::filesystem::exists(RecordFilePath(0)));
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 43), 0);
  EXPECT_EQ(AnswerTo(*device, 43, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Records(), std::to_string(kEvents));
  EXPECT_EQ(DistinctPersons(), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

// An earlier run left an import recorded as a kill leaves it (unfinished,
// with rows stored; or done, its receipt kept for the device's answer), and
// a link to a folder outside the program folder was put in the place of
// Upload/.import, of the import's own folder there or of its device's
// folder below that, the folder outside holding a file of the import's
// name. The start takes the import out without going through the link:
// nothing outside is moved into Upload or removed, the link is removed as
// the entry it is, and the rows go (or the receipt stays) as without it.
TEST_F(WorkerBoundsEndToEnd, AnEarlierRunsImportIsTakenOutAtTheStartWithoutGoingThroughALink) {
  const orvo::testing::TempDir outsideFolder("orvo-outside");
  const std::filesystem::path& outside = outsideFolder.Path();
  const std::filesystem::path aside = folder_.Root() / "Upload" / ".import";
  struct Case {
    const char* what;
    std::filesystem::path link;   // where the link to outside is put
    std::filesystem::path holds;  // below outside: the file the import's names reach through it
    bool done;
  };
  const Case cases[] = {
      {"at Upload/.import", aside, "1-1-1/" + Key(0) + "/records.json", false},
      {"at the import's folder", aside / "1-1-1", Key(0) + "/records.json", false},
      {"at the import's folder, the import done", aside / "1-1-1", Key(0) + "/records.json", true},
      {"at the device's folder of the import", aside / "1-1-1" / Key(0), "records.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::filesystem::path& path : {aside, RecordFilePath(0).parent_path(), outside / *c.holds.begin()}) {
      std::filesystem::remove_all(path);
    }
    folder_.Exec(
        "DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice;"
        "INSERT INTO AccessRecord (DeviceMAC, PersonnelID) VALUES ('" + Key(0) + "', 'U1'), ('" + Key(0) + "', 'U2');"
        "INSERT INTO RecordFileImport (ID, DeviceMAC, FileName, FileMD5, Aside, Done) VALUES (7, '" + Key(0) + "', '" +
        Key(0) + "/records.json', '00112233445566778899aabbccddeeff', '1-1-1', " +
        (c.done ? "CAST(strftime('%s', 'now') AS INTEGER)" : "0") + ");"
        "INSERT INTO RecordFileImportSlice (ImportID, FirstID, LastID) SELECT 7, MIN(ID), MAX(ID) FROM AccessRecord;");
    std::filesystem::create_directories((outside / c.holds).parent_path());
    std::ofstream(outside / c.holds, std::ios::binary) << "outside";
    std::filesystem::create_directories(c.link.parent_path());
    std::filesystem::create_symlink(outside, c.link);

    StartService();
    const std::string rows = c.done ? "2" : "0";
    const std::string imports = c.done ? "1" : "0";
    const auto settled = [&] {
      std::error_code error;
      return !std::filesystem::is_symlink(std::filesystem::symlink_status(c.link, error)) && Records() == rows &&
             folder_.Query("SELECT COUNT(*) FROM RecordFileImport") == imports;
    };
    for (int waited = 0; !settled() && waited < ServiceWaitMs(30000); waited += 50) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(settled()) << service_->Output().substr(0, 4096);
    EXPECT_EQ(service_->Terminate(), 0);
    std::ifstream kept(outside / c.holds, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "outside") << "the file outside was removed";
    EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0))) << "the file outside was moved into Upload";
  }
}

// While a device's record file is imported a new upload is put in its
// place (written under another name and renamed over it, as the upload
// server does): the end of the first import leaves the new file, which the
// device names next and which is stored whole too.
TEST_F(WorkerBoundsEndToEnd, AnImportRemovesOnlyTheFileItRead) {
  constexpr long kEvents = 100000;
  constexpr long kNewEvents = 2000;
  std::unique_ptr<SimDevice> device = ServedDevice(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ImportUnderWay());

  const std::filesystem::path part = RecordFilePath(0).string() + ".part";
  const std::string newMd5 = WriteRecordFile(part, kNewEvents, "Q");
  ASSERT_FALSE(newMd5.empty());
  std::filesystem::rename(part, RecordFilePath(0));
  ASSERT_EQ(Answers(*device, 42), 0) << "the import ended before the new file came";

  ASSERT_EQ(AnswerTo(*device, 42, ServiceWaitMs(120000)), "0");
  ASSERT_EQ(device->SendSyncActivity("records.json", newMd5, 43), 0);
  EXPECT_EQ(AnswerTo(*device, 43, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID LIKE 'Q%'"),
            std::to_string(kNewEvents));
  EXPECT_EQ(Records(), std::to_string(kEvents + kNewEvents));
  EXPECT_EQ(DistinctPersons(), std::to_string(kEvents + kNewEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

// A device's connection is reset while its record file is imported, so the
// answer never reaches it: the import goes on and is stored. The device
// comes back, uploads the same file again and names it: it is answered 0,
// the file goes unread and no record is stored twice. The receipt is kept
// for its time whether or not the device read the answer: named once more,
// the file (gone now) is answered 0 again and nothing is stored.
TEST_F(WorkerBoundsEndToEnd, AFileUploadedAgainAfterItsAnswerWasLostIsNotStoredTwice) {
  constexpr long kEvents = 100000;
  std::unique_ptr<SimDevice> device = ServedDevice(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ImportUnderWay());
  ASSERT_EQ(device->SendAndEnd("", SimDevice::End::kReset), 0);
  ASSERT_EQ(Answers(*device, 42), 0) << "the import ended before the reset";
  device.reset();
  // Stored whole all the same.
  for (int waited = 0; Records() != std::to_string(kEvents) && waited < ServiceWaitMs(120000); waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(Records(), std::to_string(kEvents));

  device = Online(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(PutRecordFile(0, kEvents), md5);
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 43), 0);
  EXPECT_EQ(AnswerTo(*device, 43, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Records(), std::to_string(kEvents));
  EXPECT_EQ(DistinctPersons(), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 44), 0);
  EXPECT_EQ(AnswerTo(*device, 44, ServiceWaitMs(60000)), "0");
  EXPECT_EQ(Records(), std::to_string(kEvents));
}

// Two devices name record files: a large one first and, once its import is
// under way, a small one. The imports take turns: the small file is stored
// and answered while the large one is still being stored, then the large
// one is done too, every record of both once.
TEST_F(WorkerBoundsEndToEnd, AFileOfFewRecordsIsNotHeldBehindALargeImport) {
  constexpr long kLarge = 100000;
  constexpr long kSmall = 2000;
  Register(0);
  Register(1);
  StartService();
  std::unique_ptr<SimDevice> large = Online(0);
  std::unique_ptr<SimDevice> small = Online(1);
  ASSERT_FALSE(HasFailure());
  NameRecordFile(*large, 0, kLarge, 42);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ImportUnderWay());
  const std::string md5 = PutRecordFile(1, kSmall, "S");
  ASSERT_FALSE(md5.empty());
  ASSERT_EQ(small->SendSyncActivity("records.json", md5, 43), 0);
  EXPECT_EQ(AnswerTo(*small, 43, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Answers(*large, 42), 0) << "the small file waited for the large one";
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID LIKE 'S%'"), std::to_string(kSmall));
  EXPECT_EQ(AnswerTo(*large, 42, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Records(), std::to_string(kLarge + kSmall));
  EXPECT_EQ(DistinctPersons(), std::to_string(kLarge + kSmall));
}

// A device names its record file and ends its sending at once (a
// half-close): the import is done and answered on that connection, as the
// other frames it sent before its end are.
TEST_F(WorkerBoundsEndToEnd, AnImportAskedOnAHalfClosedConnectionIsAnswered) {
  constexpr long kEvents = 2000;
  std::unique_ptr<SimDevice> device = ServedDevice(0);
  ASSERT_FALSE(HasFailure());
  const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(device->SendAndEnd("", SimDevice::End::kHalfClose), 0);
  EXPECT_EQ(AnswerTo(*device, 42, ServiceWaitMs(60000)), "0");
  EXPECT_EQ(Records(), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

// The processor time a process has used so far, in clock ticks.
long ProcessorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name (which ends with the last ')').
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int n = 3; fields >> field; ++n) {
    if (n == 14) utime = std::atol(field.c_str());
    if (n == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// An import an earlier run left unfinished cannot be taken out at the start
// for another reason than a busy database (here a trigger refuses the
// deletion, as a full disk would): the service serves all the same, and
// tries again now and then without keeping a processor busy; once the
// deletion can be done, the rows are taken out.
TEST_F(WorkerBoundsEndToEnd, AnUndoThatFailsForAnotherReasonThanABusyDatabaseIsTriedAgainNowAndThen) {
  Register(0);
  folder_.Exec(
      "INSERT INTO AccessRecord (DeviceMAC, PersonnelID) VALUES ('" + Key(0) + "', 'U1'), ('" + Key(0) + "', 'U2');"
      "INSERT INTO RecordFileImport (ID, DeviceMAC, FileName, FileMD5, Aside, Done) VALUES (7, '" + Key(0) +
      "', 'records.json', '', '', 0);"
      "INSERT INTO RecordFileImportSlice (ImportID, FirstID, LastID) SELECT 7, MIN(ID), MAX(ID) FROM AccessRecord;"
      "CREATE TRIGGER RefuseDeletion BEFORE DELETE ON AccessRecord BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Ask(ServiceWaitMs(10000)));
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const long before = ProcessorTicks(service_->Pid());
  std::this_thread::sleep_for(3s);
  const long used = ProcessorTicks(service_->Pid()) - before;
  EXPECT_LT(used, ticksPerSecond) << "the service kept a processor busy trying again";
  EXPECT_EQ(Records(), "2");
  ASSERT_TRUE(link.Ask(ServiceWaitMs(10000)));
  ASSERT_EQ(device->SendActivity(4, 1, "", "", 1714557600, 1), 0);
  EXPECT_EQ(AnswerTo(*device, 1, ServiceWaitMs(10000)), "0");

  folder_.Exec("DROP TRIGGER RefuseDeletion;");
  for (int waited = 0; Records() != "1" && waited < ServiceWaitMs(30000); waited += 50) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Records(), "1") << "the rows of the earlier run's import were not taken out";
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM RecordFileImport"), "0");
}

// Devices name uploads that are no regular files: one a link to /dev/zero
// (a read of it never ends), another a named pipe (an open of it waits for
// a writer), each in a SyncActivity and a SyncMobileAccess. Each is
// answered as missing and left as it is, a third device's record file is
// still answered and stored whole, and the service ends at SIGTERM.
TEST_F(WorkerBoundsEndToEnd, UploadsThatAreNoRegularFilesAreAnsweredMissingAndKeepNothingWaiting) {
  constexpr long kEvents = 100;
  for (int n = 0; n < 3; ++n) Register(n);
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < 3; ++n) devices.push_back(Online(n));
  ASSERT_FALSE(HasFailure());
  const std::filesystem::path zero = RecordFilePath(0);
  const std::filesystem::path pipe = RecordFilePath(1);
  std::filesystem::create_directories(zero.parent_path());
  std::filesystem::create_directories(pipe.parent_path());
  std::filesystem::create_symlink("/dev/zero", zero);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string md5 = PutRecordFile(2, kEvents);
  ASSERT_FALSE(md5.empty());

  const std::string anyMd5(32, '0');
  for (int n = 0; n < 2; ++n) {
    ASSERT_EQ(devices[n]->SendSyncActivity("records.json", anyMd5, 1), 0);
    ASSERT_EQ(devices[n]->SendSyncMobileAccess("records.json", anyMd5, "2"), 0);
  }
  ASSERT_EQ(devices[2]->SendSyncActivity("records.json", md5, 1), 0);
  EXPECT_EQ(AnswerTo(*devices[2], 1, ServiceWaitMs(30000)), "0");
  EXPECT_EQ(Records(), std::to_string(kEvents));
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n == 0 ? "a link to /dev/zero" : "a named pipe");
    EXPECT_EQ(AnswerTo(*devices[n], 1, ServiceWaitMs(30000)), "2");
    EXPECT_EQ(AnswerTo(*devices[n], 2, ServiceWaitMs(30000)), "1");
  }
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink(zero, error), "/dev/zero");
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(pipe, error)));
  devices.clear();
  EXPECT_EQ(service_->Terminate(), 0) << "the service did not end at SIGTERM";
}

// Another program holds the database's write lock while the service serves
// a device and the desktop program: the device's event waits for it, while
// the desktop program is answered and a new device is asked for its status.
// Once the lock is let go the event is stored once and answered, and the
// new device goes online and has its event stored.
TEST_F(WorkerBoundsEndToEnd, AnotherProgramsWriteLockKeepsOnlyTheWritesWaiting) {
  Register(0);
  Register(1);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Ask(ServiceWaitMs(60000)));

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  ASSERT_EQ(device->SendActivity(4, 1, "", "", 1714557600, 1), 0);
  // The event cannot be stored while the lock is held; meanwhile the
  // service has met the lock.
  EXPECT_EQ(AnswerTo(*device, 1, 1000), "(none)");
  const bool linkAnswered = link.Ask(ServiceWaitMs(kHoldWaitMs));
  SimDevice newcomer(Device(1));
  ASSERT_EQ(newcomer.Connect(), 0) << newcomer.LastError();
  const bool newcomerAsked = newcomer.WaitForType("RequestStatus", ServiceWaitMs(kHoldWaitMs));
  const int answersWhileHeld = Answers(*device, 1);
  lock.Release();

  EXPECT_TRUE(linkAnswered) << "the desktop program was not answered while the lock was held";
  EXPECT_TRUE(newcomerAsked) << "the new device was not asked for its status while the lock was held";
  EXPECT_EQ(answersWhileHeld, 0);
  EXPECT_EQ(AnswerTo(*device, 1, ServiceWaitMs(60000)), "0");
  EXPECT_EQ(Records(), "1");
  ASSERT_TRUE(WaitForColumn(1, "State", "1", 60000));
  ASSERT_EQ(newcomer.SendActivity(4, 1, "", "", 1714557600, 2), 0);
  EXPECT_EQ(AnswerTo(newcomer, 2, ServiceWaitMs(60000)), "0");
  EXPECT_EQ(Records(), "2");
  EXPECT_EQ(Answers(*device, 1), 1);
}

// The lock is held from before the service starts, and rows of registered
// devices are online as an earlier run left them: the service starts and
// answers the desktop program while the lock is held; once it is let go
// the rows of the earlier run are offline, a device that connected
// meanwhile is online and its event is stored and answered.
TEST_F(WorkerBoundsEndToEnd, AServiceStartedUnderAnotherProgramsWriteLockServesAndCatchesUpAfterIt) {
  Register(0);
  Register(1);
  Register(2);
  folder_.Exec("UPDATE Devices SET State = 1 WHERE Mac IN ('" + Key(0) + "', '" + Key(1) + "');");
  ASSERT_EQ(Column(0, "State"), "1");

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  StartService();
  SimDevice newcomer(Device(2));
  ASSERT_EQ(newcomer.Connect(), 0) << newcomer.LastError();
  const bool newcomerAsked = newcomer.WaitForType("RequestStatus", ServiceWaitMs(kHoldWaitMs));
  Link link(tcpPort_);  // meanwhile the device's status report reaches the service
  ASSERT_TRUE(link.Open());
  const bool linkAnswered = link.Ask(ServiceWaitMs(kHoldWaitMs));
  lock.Release();

  EXPECT_TRUE(newcomerAsked) << "the new device was not asked for its status while the lock was held";
  EXPECT_TRUE(linkAnswered) << "the desktop program was not answered while the lock was held";
  EXPECT_TRUE(WaitForColumn(0, "State", "0", 60000));
  EXPECT_TRUE(WaitForColumn(1, "State", "0", 60000));
  ASSERT_TRUE(WaitForColumn(2, "State", "1", 60000));
  ASSERT_EQ(newcomer.SendActivity(4, 1, "", "", 1714557600, 5), 0);
  EXPECT_EQ(AnswerTo(newcomer, 5, ServiceWaitMs(60000)), "0");
  EXPECT_EQ(Records(), "1");
}

// A device's record file is being imported when another program takes the
// write lock: the import waits for it and goes on afterwards, so every
// record is stored once and the device answered 0 (not told the import
// failed), while the desktop program is answered during the hold.
TEST_F(WorkerBoundsEndToEnd, AnImportThatMeetsAnotherProgramsWriteLockPausesAndEndsWhole) {
  constexpr long kEvents = 100000;
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  const std::string md5 = PutRecordFile(0, kEvents);
  ASSERT_FALSE(md5.empty());
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 42), 0);
  ASSERT_TRUE(ImportUnderWay());

  WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
  ASSERT_TRUE(lock.Held());
  ASSERT_EQ(Answers(*device, 42), 0) << "the import ended before the lock was taken";
  const bool linkAnswered = link.Ask(ServiceWaitMs(kHoldWaitMs));
  // The import meets the lock again and again meanwhile.
  std::this_thread::sleep_for(1s);
  const int answersWhileHeld = Answers(*device, 42);
  lock.Release();

  EXPECT_TRUE(linkAnswered) << "the desktop program was not answered while the lock was held";
  EXPECT_EQ(answersWhileHeld, 0);
  EXPECT_EQ(AnswerTo(*device, 42, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Answers(*device, 42), 1);
  EXPECT_EQ(Records(), std::to_string(kEvents));
  EXPECT_EQ(DistinctPersons(), std::to_string(kEvents));
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

// Devices name record files all at once: while they are imported the
// database's log stays bounded, and once they are answered and nothing
// writes it shrinks again. (A log that only grows while the imports' commits
// come back to back reaches about 40 MB with these 50,000 records: the
// bound holds such a log too, which then keeps its size.)
TEST_F(WorkerBoundsEndToEnd, TheDatabaseLogStaysBoundedWhileFilesAreImportedAndShrinksAfterwards) {
  constexpr int kDevices = 10;
  constexpr long kEvents = 5000;
  for (int n = 0; n < kDevices; ++n) Register(n);
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::string> md5s;
  for (int n = 0; n < kDevices; ++n) {
    devices.push_back(Online(n));
    md5s.push_back(PutRecordFile(n, kEvents, "D" + std::to_string(n) + "-"));
    ASSERT_FALSE(md5s.back().empty());
  }
  ASSERT_FALSE(HasFailure());

  std::atomic<uintmax_t> largest{0};
  auto sampler = WatchLargestLog(&largest, 50ms);
  for (int n = 0; n < kDevices; ++n) ASSERT_EQ(devices[n]->SendSyncActivity("records.json", md5s[n], 100 + n), 0);
  for (int n = 0; n < kDevices; ++n) {
    EXPECT_EQ(AnswerTo(*devices[n], 100 + n, ServiceWaitMs(180000)), "0") << "device " << n;
  }
  sampler.reset();
  largest = std::max(largest.load(), LogSize());
  EXPECT_EQ(Records(), std::to_string(kDevices * kEvents));
  EXPECT_LT(largest.load(), 64 * kMiB);

  uintmax_t size = LogSize();
  for (int waited = 0; size >= 8 * kMiB && waited < ServiceWaitMs(60000); waited += 100) {
    std::this_thread::sleep_for(100ms);
    size = LogSize();
  }
  EXPECT_LT(size, 8 * kMiB) << "largest while importing: " << largest.load();
}

// Another program reads in transactions of a second or so (until it keeps
// 8 MiB of the log from being copied), letting go for 10 ms at least between
// two and coming back as soon as the service begins to copy what it kept,
// while devices send 2,000 events a second: after each of its pauses the
// log is started afresh before the reader lets go again (a reader that came
// back while the copy was under way would keep the log until it let go
// again, and the log would grow by all that is written meanwhile), and every
// event is stored once (sent again when it was not answered, as devices
// do). How soon the service sees a pause of 10 ms, and so
// how large the log grows, depends on how busy the machine is: that is the
// benchmark's goal (bench_workload reader-gaps).
TEST_F(WorkerBoundsEndToEnd, TheDatabaseLogStaysBoundedWhileAnotherProgramReadsInShortTransactions) {
  constexpr int kSenders = 8;
  constexpr auto kSending = 25s;
  constexpr uint32_t kKeptPages = 2048;
  for (int n = 0; n < kSenders; ++n) Register(n);
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kSenders; ++n) devices.push_back(Online(n));
  ASSERT_FALSE(HasFailure());

  std::atomic<uintmax_t> largest{0};
  auto sampler = WatchLargestLog(&largest, 20ms);
  PollingReader reader(folder_.Db(), kKeptPages, 10ms);
  // Each device sends an event every 4 ms, each of its own person.
  std::vector<std::atomic<long>> sent(kSenders);
  std::vector<std::unique_ptr<Presser>> senders;
  for (int n = 0; n < kSenders; ++n) {
    senders.push_back(std::make_unique<Presser>([d = devices[n].get(), n, &sent](const std::atomic<bool>& running) {
      const std::string person = "E" + std::to_string(n) + "-";
      for (int seq = 1; running; ++seq) {
        if (d->SendActivity(4, 1, person + std::to_string(seq), "", 1714557600, seq) != 0) break;
        ++sent[n];
        if (seq % 256 == 0) d->ClearReceived();
        std::this_thread::sleep_for(4ms);
      }
    }));
  }
  std::this_thread::sleep_for(kSending);
  senders.clear();
  reader.Stop();
  sampler.reset();

  long events = 0;
  for (const auto& count : sent) events += count;
  std::string rows = Records();
  // An event the service could not hold of its device's connection (while
  // the worker was held up, on a busy machine) was dropped unanswered: once
  // nothing more is stored, each device sends again, as devices do, what
  // was not stored.
  for (int round = 0; round < 10; ++round) {
    for (int waited = 0; rows != std::to_string(events) && waited < ServiceWaitMs(60000); waited += 100) {
      const std::string before = rows;
      std::this_thread::sleep_for(100ms);
      rows = Records();
      if (rows != before) waited = 0;
      if (waited >= ServiceWaitMs(2000)) break;
    }
    if (rows == std::to_string(events)) break;
    for (int n = 0; n < kSenders; ++n) {
      const std::string person = "E" + std::to_string(n) + "-";
      std::set<std::string> stored;
      std::istringstream list(
          folder_.Query("SELECT group_concat(PersonnelID, ' ') FROM AccessRecord WHERE PersonnelID LIKE '" + person +
                        "%'"));
      for (std::string id; list >> id;) stored.insert(id);
      for (long seq = 1; seq <= sent[n]; ++seq) {
        if (stored.count(person + std::to_string(seq)) > 0) continue;
        ASSERT_EQ(devices[n]->SendActivity(4, 1, person + std::to_string(seq), "", 1714557600, static_cast<int>(seq)),
                  0);
      }
    }
  }
  EXPECT_EQ(rows, std::to_string(events));
  EXPECT_EQ(DistinctPersons(), std::to_string(events));
  EXPECT_EQ(reader.Failures(), 0);
  const std::vector<bool>& pauses = reader.Pauses();
  ASSERT_GE(pauses.size(), 2u) << reader.Reads() << " reads";
  for (size_t p = 0; p < pauses.size(); ++p) {
    EXPECT_TRUE(pauses[p]) << "pause " << p << " of " << pauses.size() << ": the log was not started afresh; largest "
                           << largest.load() / kMiB << " MiB";
  }
}

// Events whose person costs a read of every person (keypad codes nobody
// has, on a site whose codes have no index, as before version 6) are
// committed a few at a time: the desktop program's request is answered
// while a bounded number of them is stored, not behind a transaction of
// hundreds.
TEST_F(WorkerBoundsEndToEnd, CostlyEventsAreCommittedAFewAtATimeWhileTheDesktopProgramIsAnswered) {
  constexpr int kDevices = 40;
  for (int n = 0; n < kDevices; ++n) Register(n);
  folder_.Exec(
      "DROP INDEX IF EXISTS IDX_User_PriviteKey;"
      "INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Site');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
      "INSERT INTO User (PersonnelID, Name, DepartmentID, PriviteKey) SELECT 'P' || i, 'Person ' || i, 1, 'K' || i "
      "FROM n;");
  StartService();
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 0; n < kDevices; ++n) {
    devices.push_back(Online(n));
    ASSERT_FALSE(HasFailure());
  }
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  std::vector<std::unique_ptr<Presser>> pressers;
  for (int n = 0; n < kDevices; ++n) {
    // A code of its own for every event: no lookup finds another's answer.
    pressers.push_back(std::make_unique<Presser>([d = devices[n].get(), n](const std::atomic<bool>& running) {
      const std::string code = "X" + std::to_string(n) + "-";
      for (int seq = 1; running && d->SendActivity(16, 0, "", code + std::to_string(seq), 1714557600, seq) == 0;
           ++seq) {
        if (seq % 256 == 0) d->ClearReceived();
      }
    }));
  }
  for (int waited = 0; LastEvent() < 500 && waited < ServiceWaitMs(120000); waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(LastEvent(), 500);
  // A transaction of all the events queued (a thousand at most) would be
  // stored while one request waits.
  constexpr long kBound = 200;
  for (int ask = 0; ask < 5; ++ask) {
    SCOPED_TRACE(ask);
    const long before = LastEvent();
    ASSERT_TRUE(link.Ask(ServiceWaitMs(60000)));
    EXPECT_LT(LastEvent() - before, kBound);
    std::this_thread::sleep_for(100ms);
  }
  // A send blocked until the service reads on ends with its connection.
  for (auto& device : devices) device->Disconnect();
  pressers.clear();
}

}  // namespace
