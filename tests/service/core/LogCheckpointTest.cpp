#include "service/core/LogCheckpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/db/CppSQLite3.h"
#include "core/db/LongReads.h"
#include "core/db/ThreadDB.h"
#include "tests/service/common/ServiceStoreTest.h"
#include "tests/service/common/WalLook.h"
#include "tests/support/SlowVfs.h"

using namespace std::chrono_literals;

namespace {

class LogCheckpointTest : public orvo::test::ServiceStoreTest {
 protected:
  uintmax_t LogSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(folder_.Db() + "-wal", ec);
    return ec ? 0 : size;
  }
  int64_t LogStart() const { return orvo::test::LogStart(folder_.Db() + "-wal"); }
};

using orvo::test::WalIndexWord;

// The last frame of the log a copy set out to copy.
uint32_t CopyAttemptedTo(sqlite3* db) { return WalIndexWord(db, 32); }
// The frames of the log not yet copied into the database file.
uint32_t FramesNotCopied(sqlite3* db) {
  const uint32_t logged = WalIndexWord(db, 4);
  const uint32_t copied = WalIndexWord(db, 24);
  return logged > copied ? logged - copied : 0;
}

// The frames of the log in all.
uint32_t FramesLogged(sqlite3* db) { return WalIndexWord(db, 4); }
// The last frame copied into the database file.
uint32_t FramesCopied(sqlite3* db) { return WalIndexWord(db, 24); }

// Whether the database's log is shut: the write lock (byte 120 of its -shm
// file) and read marks 1 to 4 (bytes 124 to 127) held exclusively. A look
// through a descriptor of the -shm file that stays open for the life of the
// process (closing it would end the locks this process's connections hold
// on the file); any thread.
bool LogShut(const std::string& db) {
  static std::mutex mutex;
  static auto* files = new std::map<std::string, int>();
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = files->find(db);
    if (found == files->end()) found = files->emplace(db, ::open((db + "-shm").c_str(), O_RDWR | O_CLOEXEC)).first;
    fd = found->second;
  }
  if (fd < 0) return false;
  for (const off_t byte : {120, 124, 125, 126, 127}) {
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_WRLCK) return false;
  }
  return true;
}

// Whether frame n (from 1) of the log file is the last of a commit (its
// header names the database's size after the commit; 0 for the others).
bool IsCommitFrame(const std::string& wal, uint32_t n) {
  std::ifstream in(wal, std::ios::binary);
  unsigned char header[32];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  const uint32_t pageSize = (uint32_t{header[8]} << 24) | (uint32_t{header[9]} << 16) | (uint32_t{header[10]} << 8) |
                            header[11];
  unsigned char frame[24];
  in.seekg(32 + static_cast<std::streamoff>(n - 1) * (24 + pageSize));
  if (!in.read(reinterpret_cast<char*>(frame), sizeof frame)) return false;
  return (frame[4] | frame[5] | frame[6] | frame[7]) != 0;
}

// Another program that reads the database when told: a child process (this
// test binary again, running the reader below) taking one byte a command
// from a pipe and answering each with one byte ('k' done, 'f' failed):
// 'b' begins a read transaction (BEGIN and a count), 'e' ends it, 'q' ends
// the program.
constexpr char kReaderVariable[] = "ORVO_LOG_CHECKPOINT_TEST_READER";
constexpr int kReaderCommands = 100;
constexpr int kReaderAnswers = 101;

class OtherProgramsReader {
 public:
  explicit OtherProgramsReader(const std::string& db) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {0};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    std::string program = self;
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(kReaderVariable) + "=" + db);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), filter.data(), nullptr};
    int commands[2];
    int answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) return;
    if (::pipe2(answers, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return;
    }
    // The child's ends are moved above the numbers they take in the child
    // (a process that ran many tests holds many descriptors): dup2 onto a
    // descriptor's own number would leave it closed at the exec, and one
    // end placed would replace the other.
    for (int* end : {&commands[0], &answers[1]}) {
      const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, kReaderAnswers + 1);
      ::close(*end);
      *end = moved;
    }
    if (commands[0] < 0 || answers[1] < 0) {
      for (const int end : {commands[0], commands[1], answers[0], answers[1]}) {
        if (end >= 0) ::close(end);
      }
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // System calls only until the exec.
      ::dup2(commands[0], kReaderCommands);
      ::dup2(answers[1], kReaderAnswers);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~OtherProgramsReader() {
    if (pid_ <= 0) return;
    Tell('q');
    ::close(commands_);
    ::close(answers_);
    ::waitpid(pid_, nullptr, 0);
  }
  // Sends the command and waits for its answer: true when it was done.
  bool Tell(char command) {
    char answer = 0;
    return pid_ > 0 && ::write(commands_, &command, 1) == 1 && ::read(answers_, &answer, 1) == 1 && answer == 'k';
  }

  // The child's side: serves the commands until 'q' or the pipe's end.
  static void Serve(const char* db) {
    sqlite3* connection = nullptr;
    if (sqlite3_open(db, &connection) != SQLITE_OK || ApplyConnectionSafety(connection) != SQLITE_OK) return;
    sqlite3_busy_timeout(connection, 10000);
    for (char command = 0; ::read(kReaderCommands, &command, 1) == 1 && command != 'q';) {
      bool done = false;
      if (command == 'b') {
        done = sqlite3_exec(connection, "BEGIN; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
      } else if (command == 'e') {
        done = sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      const char answer = done ? 'k' : 'f';
      if (::write(kReaderAnswers, &answer, 1) != 1) break;
    }
    sqlite3_close(connection);
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// This process builds data files back to back on three threads, each read
// holding its snapshot 60 ms and the next beginning as one ends, 20 ms
// apart: there is always a read that began before the last commit and
// lasts more than the checkpoint may hold the write lock, so a log emptied
// only when the readers happen to let go keeps growing by all that is
// written (about 25 MiB a second here) and is never started afresh. The
// checkpoint asks the long reads for a moment: the log is started afresh
// again and again while about 30 MiB is written (how large it grows
// meanwhile depends on the machine's load, and is the benchmarks' goal).
TEST_F(LogCheckpointTest, ThisProcesssLongReadsBackToBackLeaveTheLogAMomentToBeEmptied) {
  // The log is written in WAL mode from the first connection on.
  GetThreadDB()->ExecuteDML(L"CREATE TABLE Filler (ID INTEGER PRIMARY KEY, Text TEXT)");
  CLogCheckpoint checkpoint;
  checkpoint.Start(folder_.Db());
  std::atomic<bool> running{true};
  std::atomic<long> commits{0};
  std::thread writer([&] {
    auto db = GetThreadDB();
    while (running) {
      db->ExecuteDML(L"BEGIN");
      db->ExecuteDML(
          L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
          L"INSERT INTO Filler (Text) SELECT hex(randomblob(512)) FROM n");
      db->ExecuteDML(L"COMMIT");
      ++commits;
      std::this_thread::sleep_for(2ms);
    }
    CloseThreadDB();
  });
  constexpr int kReaders = 3;
  constexpr auto kHold = 60ms;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      auto db = GetThreadDB();
      auto next = start + r * (kHold / kReaders);
      std::this_thread::sleep_until(next);
      while (running) {
        {
          orvo::db::LongRead turn;
          sqlite3_stmt* stmt = nullptr;
          ASSERT_EQ(sqlite3_prepare_v2(db->Handle(), "SELECT ID FROM Filler", -1, &stmt, nullptr), SQLITE_OK);
          sqlite3_step(stmt);
          // The phase is kept: the read lets go as the next one's slot comes.
          next += kHold;
          std::this_thread::sleep_until(next);
          sqlite3_finalize(stmt);
        }
        ++reads;
      }
      CloseThreadDB();
    });
  }
  // Each commit writes 48 rows of 1 KiB: 600 of them about 30 MiB.
  constexpr long kCommits = 600;
  std::set<int64_t> starts;
  uintmax_t largest = 0;
  while (commits < kCommits && std::chrono::steady_clock::now() - start < 60s) {
    largest = std::max(largest, LogSize());
    if (const int64_t logStart = LogStart(); logStart >= 0) starts.insert(logStart);
    std::this_thread::sleep_for(2ms);
  }
  running = false;
  writer.join();
  for (auto& reader : readers) reader.join();
  checkpoint.Stop();
  EXPECT_GE(commits.load(), kCommits);
  EXPECT_GT(reads.load(), 3 * 20);
  EXPECT_GE(starts.size(), 3u) << "the largest log: " << largest << " bytes";
}

// Another program reads while this process writes about 25 MiB a second
// (as the worker writes: its commits copy nothing); the reader lets go once
// it keeps more than 16 MiB of the log uncopied and begins again as soon as
// a copy of what it kept back has begun. However long that copy
// takes, the reader must not find part of the log uncopied when it begins:
// it would keep the log from being started afresh until it ends, and the
// log would grow by all that is written meanwhile. So the log is started
// afresh while the reader reads again, pause after pause.
TEST_F(LogCheckpointTest, AnotherProgramsReaderThatBeginsAgainDuringTheCopyLetsTheLogBeStartedAfresh) {
  if (const char* db = std::getenv(kReaderVariable)) {
    // The reader's own process.
    OtherProgramsReader::Serve(db);
    return;
  }
  GetThreadDB()->ExecuteDML(L"CREATE TABLE Filler (ID INTEGER PRIMARY KEY, Text TEXT)");
  OtherProgramsReader reader(folder_.Db());
  ASSERT_TRUE(reader.Tell('b'));
  CLogCheckpoint checkpoint;
  checkpoint.Start(folder_.Db());
  std::atomic<bool> running{true};
  std::thread writer([&] {
    auto db = GetThreadDB();
    db->ExecuteQuery(L"PRAGMA wal_autocheckpoint=0");
    db->ExecuteQuery(L"PRAGMA journal_size_limit=4194304");
    while (running) {
      db->ExecuteDML(L"BEGIN");
      db->ExecuteDML(
          L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
          L"INSERT INTO Filler (Text) SELECT hex(randomblob(512)) FROM n");
      db->ExecuteDML(L"COMMIT");
      std::this_thread::sleep_for(2ms);
    }
    CloseThreadDB();
  });
  sqlite3* look = nullptr;
  ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &look), SQLITE_OK);
  sqlite3_exec(look, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  constexpr int kPauses = 3;
  for (int pause = 0; pause < kPauses; ++pause) {
    SCOPED_TRACE(pause);
    // The reader keeps more than 16 MiB of the log (4,096 pages) uncopied.
    constexpr uint32_t kKept = 4096;
    const auto kept = std::chrono::steady_clock::now();
    while (FramesNotCopied(look) < kKept && std::chrono::steady_clock::now() - kept < 60s) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(FramesNotCopied(look), kKept);
    // While it reads, nothing written after it began can be copied.
    const uint32_t attempted = CopyAttemptedTo(look);
    const int64_t start = LogStart();
    ASSERT_TRUE(reader.Tell('e'));
    const auto away = std::chrono::steady_clock::now();
    while (CopyAttemptedTo(look) <= attempted && std::chrono::steady_clock::now() - away < 60s) {
      std::this_thread::sleep_for(50us);
    }
    ASSERT_GT(CopyAttemptedTo(look), attempted) << "no copy began after the reader let go";
    ASSERT_TRUE(reader.Tell('b'));
    const auto back = std::chrono::steady_clock::now();
    while (LogStart() == start && std::chrono::steady_clock::now() - back < 10s) std::this_thread::sleep_for(1ms);
    EXPECT_NE(LogStart(), start) << "the log was not started afresh while the reader read again";
  }
  ASSERT_TRUE(reader.Tell('e'));
  sqlite3_close(look);
  running = false;
  writer.join();
  checkpoint.Stop();
}

// A disk that writes a page of the database file in 2 ms: what another
// program's reader kept back (about 1,500 pages) takes some 3 s to copy, but
// the log is shut only for a moment in each of the reader's pauses: each
// copy stops at a commit it gets to in its time (a read mark held there),
// the rest is copied while the reader reads and in its next pauses. The
// reader begins again each time (a log shut for the whole copy would keep
// it waiting, past SQLite's retries on a slower disk), every commit is
// there, and once all is copied the log is started afresh. No sync of the
// database file or its log runs while the log is shut (a sync writes out
// the disk's cache, which can take long while other programs write, and no
// sync can be cut), and what was copied into the database file is synced
// before the log can be started afresh over it.
TEST_F(LogCheckpointTest, OnASlowDiskEachShutCopiesUpToACommitAndTheRestFollows) {
  if (const char* db = std::getenv(kReaderVariable)) {
    OtherProgramsReader::Serve(db);
    return;
  }
  GetThreadDB()->ExecuteDML(L"CREATE TABLE Filler (ID INTEGER PRIMARY KEY, Text TEXT)");
  // Connections opened from now on write the database file slowly.
  orvo::test::SlowDatabaseWrites slow;
  // Their syncs: those that ran while the log was shut, and the pages
  // written into the database file before its last sync began.
  std::atomic<int> syncedShut{0};
  std::atomic<long> pagesSynced{0};
  slow.OnSync([&](bool database) {
    if (LogShut(folder_.Db())) ++syncedShut;
    if (database) pagesSynced = slow.PagesWritten();
  });
  OtherProgramsReader reader(folder_.Db());
  ASSERT_TRUE(reader.Tell('b'));
  CLogCheckpoint checkpoint;
  checkpoint.Start(folder_.Db());
  // The writer writes until the reader keeps the log large, then once more
  // at the end.
  constexpr uint32_t kKept = 1500;
  std::atomic<long> rows{0};
  sqlite3* look = nullptr;
  ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &look), SQLITE_OK);
  sqlite3_exec(look, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  const auto write = [&](int count) {
    auto db = GetThreadDB();
    db->ExecuteQuery(L"PRAGMA wal_autocheckpoint=0");
    db->ExecuteDML(L"BEGIN");
    db->ExecuteDML((L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_wstring(count) + L") INSERT INTO Filler (Text) SELECT hex(randomblob(512)) FROM n")
                       .c_str());
    db->ExecuteDML(L"COMMIT");
    rows += count;
  };
  std::thread writer([&] {
    while (FramesNotCopied(look) < kKept) {
      write(48);
      std::this_thread::sleep_for(2ms);
    }
    CloseThreadDB();
  });
  writer.join();
  ASSERT_GE(FramesNotCopied(look), kKept);
  slow.SetPageDelay(2ms);
  const std::string wal = folder_.Db() + "-wal";
  const int64_t start = LogStart();
  // The reader reads 300 ms and lets go for 10 ms, again and again.
  int stoppedAtCommits = 0;
  bool allCopied = false;
  const auto began = std::chrono::steady_clock::now();
  for (int pause = 0; !allCopied && std::chrono::steady_clock::now() - began < 120s; ++pause) {
    SCOPED_TRACE(pause);
    const bool wasAllCopied = FramesCopied(look) >= FramesLogged(look);
    ASSERT_TRUE(reader.Tell('e'));
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(reader.Tell('b')) << "the reader could not begin";
    const uint32_t copied = FramesCopied(look);
    if (copied > 0 && copied < FramesLogged(look)) {
      ++stoppedAtCommits;
      EXPECT_TRUE(IsCommitFrame(wal, copied)) << "the copy stopped at frame " << copied << ", inside a commit";
    }
    // Nothing is written now: a reader that begins once everything was
    // copied reads the database file alone.
    allCopied = wasAllCopied;
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(allCopied) << "the log was not copied whole";
  EXPECT_GT(stoppedAtCommits, 0) << "no copy stopped before the log's end";
  // The next write starts the log afresh while the reader reads.
  const long copiedPages = slow.PagesWritten();
  std::thread last([&] {
    write(1);
    CloseThreadDB();
  });
  last.join();
  EXPECT_NE(LogStart(), start) << "the log was not started afresh";
  EXPECT_EQ(syncedShut.load(), 0) << "a sync ran while the log was shut";
  EXPECT_GE(pagesSynced.load(), copiedPages) << "the log was started afresh over pages of the database file not synced";
  ASSERT_TRUE(reader.Tell('e'));
  checkpoint.Stop();
  sqlite3_close(look);
  auto db = GetThreadDB();
  EXPECT_STREQ(db->ExecuteQuery(L"PRAGMA integrity_check").GetFieldValue(0), L"ok");
  EXPECT_EQ(std::stol(db->ExecuteQuery(L"SELECT COUNT(*) FROM Filler").GetFieldValue(0)), rows.load());
}

// The background program's side, killed at will: a child process (this
// test binary again) that writes commits of 48 rows of 1 KiB every 20 ms and
// keeps the log with a checkpoint of its own, on a disk that writes a page
// of the database file in 1 ms, until it is killed (a minute at most).
constexpr char kServiceVariable[] = "ORVO_LOG_CHECKPOINT_TEST_SERVICE";

class ServiceSide {
 public:
  explicit ServiceSide(const std::string& db) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {0};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return;
    std::string program = self;
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back(std::string(kServiceVariable) + "=" + db);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }
  ~ServiceSide() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The child's side.
  static void Run(const char* db) {
    // The connections of this process open the parent's database.
    orvo::process::SetExecutablePathForTesting(
        (std::filesystem::path(db).parent_path().parent_path() / "ORVOServices").wstring());
    CloseThreadDB();
    orvo::test::SlowDatabaseWrites slow;
    slow.SetPageDelay(1ms);
    CLogCheckpoint checkpoint;
    checkpoint.Start(db);
    auto connection = GetThreadDB();
    connection->ExecuteQuery(L"PRAGMA wal_autocheckpoint=0");
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 60s) {
      try {
        connection->ExecuteDML(L"BEGIN IMMEDIATE");
        connection->ExecuteDML(
            L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
            L"INSERT INTO Filler (Text) SELECT hex(randomblob(512)) FROM n");
        connection->ExecuteDML(L"COMMIT");
      } catch (const CppSQLite3Exception&) {
        try {
          connection->ExecuteDML(L"ROLLBACK");
        } catch (const CppSQLite3Exception&) {
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ::_exit(0);
  }

 private:
  pid_t pid_ = -1;
};

// The background program is killed while it holds the log shut, and while
// it copies part of it (its read mark held) between another program's
// reads; started again, it goes on. Another program reads throughout: each
// read begins (none meets SQLITE_PROTOCOL), sees whole commits (48 rows
// each, numbered without a gap) and never fewer than before; at the end the
// database is whole and, copied into its file entirely, still holds every
// commit.
TEST_F(LogCheckpointTest, TheDatabaseStaysWholeWhenTheServiceIsKilledWhileItShutsOrCopiesPartOfTheLog) {
  if (const char* db = std::getenv(kServiceVariable)) {
    ServiceSide::Run(db);
    return;
  }
  GetThreadDB()->ExecuteDML(L"CREATE TABLE Filler (ID INTEGER PRIMARY KEY, Text TEXT)");
  CloseThreadDB();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &reader), SQLITE_OK);
  sqlite3_busy_timeout(reader, 10000);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT COUNT(*), IFNULL(MAX(ID), 0) FROM Filler", -1, &count, nullptr),
            SQLITE_OK);
  // A descriptor of the -shm file of the test's own, to look at the locks
  // (kept open until the reader's connection is closed: closing it would end
  // the connection's locks on the file).
  const int shm = ::open((folder_.Db() + "-shm").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(shm, 0);
  const auto heldExclusively = [&](off_t byte) {
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(shm, F_OFD_GETLK, &range) == 0 && range.l_type == F_WRLCK;
  };
  // The log shut: the write lock (byte 120) and read marks 1 to 4 (bytes
  // 124 to 127) held exclusively.
  const auto shut = [&] {
    for (const off_t byte : {120, 124, 125, 126, 127}) {
      if (!heldExclusively(byte)) return false;
    }
    return true;
  };
  long seen = 0;
  const auto read = [&](std::chrono::milliseconds hold) {
    EXPECT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    const int rc = sqlite3_step(count);
    EXPECT_EQ(rc, SQLITE_ROW) << sqlite3_errmsg(reader);
    if (rc == SQLITE_ROW) {
      const long rows = sqlite3_column_int64(count, 0);
      EXPECT_EQ(rows, sqlite3_column_int64(count, 1)) << "a gap in the rows";
      EXPECT_EQ(rows % 48, 0) << "part of a commit";
      EXPECT_GE(rows, seen) << "committed rows are gone";
      seen = std::max(seen, rows);
    }
    sqlite3_reset(count);
    std::this_thread::sleep_for(hold);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    std::this_thread::sleep_for(10ms);
  };
  constexpr int kRounds = 6;
  int killedShut = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ServiceSide service(folder_.Db());
    // The log grows large while the reader reads (the service copies what
    // it can in its pauses); then, in a pause, the service is killed as soon
    // as it shuts the log (even rounds) or at once (odd rounds: it may be
    // copying part of the log, its read mark held, or be writing).
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - began < 2s) read(300ms);
    if (round % 2 == 0) {
      const auto pause = std::chrono::steady_clock::now();
      while (!shut() && std::chrono::steady_clock::now() - pause < 5s) std::this_thread::sleep_for(50us);
      if (shut()) ++killedShut;
    }
    service.Kill();
    read(0ms);
  }
  EXPECT_GT(killedShut, 0) << "the service was never seen holding the log shut";
  EXPECT_GT(seen, 0);
  sqlite3_finalize(count);
  char* error = nullptr;
  int busy = -1;
  ASSERT_EQ(sqlite3_exec(
                reader, "PRAGMA wal_checkpoint(TRUNCATE)",
                [](void* out, int, char** values, char**) {
                  *static_cast<int*>(out) = std::atoi(values[0]);
                  return 0;
                },
                &busy, &error),
            SQLITE_OK)
      << (error != nullptr ? error : "");
  EXPECT_EQ(busy, 0);
  sqlite3_close(reader);
  ::close(shm);
  auto db = GetThreadDB();
  EXPECT_STREQ(db->ExecuteQuery(L"PRAGMA integrity_check").GetFieldValue(0), L"ok");
  EXPECT_GE(std::stol(db->ExecuteQuery(L"SELECT COUNT(*) FROM Filler").GetFieldValue(0)), seen);
}

}  // namespace
