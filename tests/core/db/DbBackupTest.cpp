// Backups of the live database while other connections write, and restores
// into it while other connections read: what is refused, and what a restore
// leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/db/DbBackup.h"
#include "tests/core/db/SqliteConnection.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

namespace fs = std::filesystem;

using Connection = orvo::testing::SqliteConnection;

// Fixture for tests that run backups and restores against a real SQLite file in a temporary
// program folder. The helpers craft database files, some sound and some altered. Most tests hand
// such a file to CDatabaseRestore::Open with the release's version, expect it taken or refused
// with a reason, and then look at the live database through connections of their own.
// CopyIntoLiveDatabase needs a successful Open first, and the restore tests check its outcome
// through a connection that was open before it or opened after it.
class DbBackupTest : public ::testing::Test {
 protected:
  fs::path Live() const { return folder_.DbPath(); }
  fs::path Path(const std::string& name) const { return folder_.Root() / name; }
  void WriteFile(const std::string& name, const std::string& text) const { folder_.WriteFile(name, text); }
  // Keeps only the nine permission bits, so the file type does not disturb a comparison. A file
  // that cannot be examined gives 0, which no test mistakes for 0600.
  static unsigned Mode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  // Names in a folder (to see that nothing was left behind).
  static std::set<std::string> Names(const fs::path& folder) {
    // A sorted set makes two listings comparable whatever order the folder is read in. Only the
    // folder itself is listed, not its subfolders, so the files in DB need a call of their own.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  // A database made from the baseline, with its own content.
  fs::path MakeDatabase(const std::string& name, int devices, int version = 1) const {
    const fs::path file = Path(name);
    CString error;
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks can only be used in functions
    // that return void, and this one returns the path.
    EXPECT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(file.string()), orvo::testing::BaselineSchemaFiles(), version,
                                       &error),
              0)
        << error.ToUtf8();
    Connection c(file);
    for (int i = 0; i < devices; ++i) {
      // Starting at 1000 keeps the suffix at four digits, so every Mac has twelve characters: the
      // first device is 0A0000001000, the third 0A0000001002.
      c.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0A000000" +
             std::to_string(1000 + i) + "', 0, '', '', '')");
    }
    return file;
  }

  // This release: the shipped upgrade scripts and settings, and a live
  // database of its version made from the baseline. Answers the version.
  int UseShippedRelease() const {
    const fs::path resources = fs::path(ORVO_SOURCE_DIR) / "resources";
    // copy_file throws when the destination exists, so no script of the same name may have been
    // written into the folder before this call.
    for (const auto& script : fs::directory_iterator(resources / "DB" / "sql"))
      fs::copy_file(script.path(), folder_.Root() / "DB" / "sql" / script.path().filename());
    // Unlike the scripts, the settings file may already be in the folder, hence the overwrite.
    fs::copy_file(resources / "config" / "SystemSetting.ini", folder_.IniPath(), fs::copy_options::overwrite_existing);
    const int release = CSchemaUpgrade::GetReleaseVersion();
    // The live database is made anew below, at the same path. A connection this thread still held
    // from before would otherwise stay tied to the earlier state of that file.
    CloseThreadDB();
    CString error;
    EXPECT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(Live().string()), orvo::testing::BaselineSchemaFiles(),
                                       release, &error),
              0)
        << error.ToUtf8();
    return release;
  }
  // Puts a table of another definition in the place of one, with the
  // table's indexes and triggers made again as far as they still fit.
  static void ReplaceTable(const fs::path& file, const std::string& table, const std::string& create) {
    // Dropping a table also drops its indexes and triggers, so their definitions have to be
    // collected before the DROP.
    std::vector<std::string> dependents;
    sqlite3* db = nullptr;
    // A fatal check leaves only this helper. The calling test goes on, already marked as failed.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text. They come back
    // with the new table, so the NULL entries are left out.
    sqlite3_prepare_v2(db, ("SELECT sql FROM sqlite_master WHERE tbl_name = '" + table +
                            "' AND type IN ('index', 'trigger') AND sql IS NOT NULL").c_str(),
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text is copied at once, because SQLite's pointer is valid only until the next step or
      // the finalize.
      dependents.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    // sqlite3_close refuses with SQLITE_BUSY while a statement is unfinalized, so this comes
    // first.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    Connection c(file);
    ASSERT_TRUE(c.Exec("DROP TABLE " + table + "; " + create)) << create;
    // The results are ignored on purpose: an index or trigger that names a column the new table
    // lacks simply is not made again.
    for (const std::string& sql : dependents) c.Exec(sql);
  }

  // SQL run as a tool other than the programs would run it (without their
  // connection settings): for what a backup may bring that the programs
  // never write, such as a schema entry edited by hand.
  static bool ExecUnguarded(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database. The
    // second call runs only if the open succeeded.
    const bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Runs after a failed open too, since SQLite usually hands out a handle even then, and closing
    // a null one does nothing.
    sqlite3_close_v2(db);
    return ok;
  }

  // GoogleTest builds a new fixture object for each test, so each test gets its own folder and
  // live database and leaves nothing for the next.
  orvo::testing::TempProgramFolder folder_{1};
};

TEST_F(DbBackupTest, BackupHoldsEveryCommittedRowWhileAnotherConnectionWrites) {
  // Stays open throughout the test. When the last connection to a WAL database closes, SQLite
  // normally checkpoints and deletes the log, and the commits would no longer be waiting there.
  Connection writer(Live());
  ASSERT_TRUE(writer.Exec("INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Company', 0, 1)"));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(writer.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0B00000000" +
                            std::to_string(10 + i) + "', 0, '', '', '')"));
  }
  // The last commits are still in the write-ahead log, and more rows wait
  // uncommitted in an open transaction.
  ASSERT_GT(fs::file_size(Live().string() + "-wal"), 0u);
  // In WAL mode a reader sees the last commit and is not blocked by an open write transaction, so
  // the backup must succeed now and leave this row out.
  ASSERT_TRUE(writer.Exec("BEGIN; INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES "
                          "('0C0000000001', 0, '', '', '')"));

  // An earlier file at the target, readable by all, is replaced.
  const fs::path target = Path("it's a backup.db");
  // The apostrophe in the name would break any SQL statement that took the path in unescaped. The
  // old content is not a database, so the backup cannot rely on opening what it replaces.
  WriteFile("it's a backup.db", "an older backup");
  ::chmod(target.c_str(), 0644);
  // Taken once the older backup exists, so the target is in both listings and any additional name
  // must be a leftover of the backup.
  const auto before = Names(folder_.Root());
  CString error;
  ASSERT_EQ(BackupDatabaseTo(CString::FromUtf8(target.string()), &error), 0) << error.ToUtf8();
  // Succeeds only if the writer's transaction was still open and the backup did not disturb it.
  // The backup was therefore really made in the middle of it.
  ASSERT_TRUE(writer.Exec("COMMIT"));

  // The earlier file had 0644, so its wider permissions must not carry over to the backup.
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Names(folder_.Root()), before) << "nothing is left beside the backup";
  Connection copy(target, SQLITE_OPEN_READONLY);
  EXPECT_EQ(copy.Text("PRAGMA integrity_check"), "ok");
  // The 50 committed rows, though the live table holds 51 by now.
  EXPECT_EQ(copy.Text("SELECT count(*) FROM Devices"), "50");
  EXPECT_EQ(copy.Text("SELECT Name FROM Department WHERE ID = 1"), "Company");
  EXPECT_EQ(copy.Text("SELECT count(*) FROM Devices WHERE Mac = '0C0000000001'"), "0");
  EXPECT_EQ(copy.Text("PRAGMA user_version"), "1");
}

TEST_F(DbBackupTest, AFailedBackupLeavesNothing) {
  CString error;
  // The parent folder does not exist. The backup must fail with a message and must not create the
  // folder to help itself.
  EXPECT_EQ(BackupDatabaseTo(CString::FromUtf8(Path("missing/ORVO.db").string()), &error), -1);
  EXPECT_FALSE(error.IsEmpty());
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(DbBackupTest, OnlyASoundDatabaseOfThisProgramIsTakenForARestore) {
  // A real header is these fifteen characters followed by a zero byte. Here the sixteenth is a
  // question mark, so a check of the readable part alone would be fooled.
  WriteFile("text.db", "SQLite format 3? no, just a text file\n");
  // SQLite opens a file of zero bytes as a valid database without tables, so a successful open
  // proves nothing and this one has to be refused for what it lacks.
  WriteFile("empty.db", "");
  const fs::path noAccount = MakeDatabase("no-account.db", 1);
  Connection(noAccount).Exec("DROP TABLE Account");
  const fs::path noDevices = MakeDatabase("no-devices.db", 0);
  Connection(noDevices).Exec("DROP TABLE Devices");
  // Version 8 is above the 7 that Open is given in the loop below, and equal to the 8 it is given
  // at the end.
  const fs::path newer = MakeDatabase("newer.db", 1, 8);
  const fs::path newerAccount = MakeDatabase("newer-account.db", 1, 2);
  // The file's own version, 2, would be acceptable for release 7. The 9 in the Account row is not,
  // so both places count.
  Connection(newerAccount).Exec("INSERT INTO Account (User, Passwd, DBVersion, Language) VALUES ('u', 'p', 9, 'English')");
  const fs::path damaged = MakeDatabase("damaged.db", 200);
  {
    // Garbage over a page of the table's rows.
    std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Lands on the start of the second to last page, with pages of 4096 bytes: in a file of 40
    // pages, at 163840 - 8192 = 155648. The header stays intact, so the file still opens and only
    // a deeper check finds the damage. Opening with in and out together keeps the rest of the
    // file, where out alone would empty it.
    f.seekp(static_cast<std::streamoff>(fs::file_size(damaged) - 4096 * 2));
    const std::string junk(4096, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  Connection live(Live());
  live.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0D0000000001', 0, '', '', '')");
  const auto liveBefore = live.Counts();
  for (const char* name : {"text.db", "empty.db", "missing.db", "no-account.db", "no-devices.db", "newer.db",
                           "newer-account.db", "damaged.db"}) {
    CDatabaseRestore restore;
    CString reason;
    EXPECT_FALSE(restore.Open(CString::FromUtf8(Path(name).string()), 7, &reason)) << name;
    EXPECT_FALSE(reason.IsEmpty()) << name;
    CString error;
    // A refused Open must leave nothing behind that a copy could use, even if the caller ignores
    // the refusal.
    EXPECT_EQ(restore.CopyIntoLiveDatabase(&error), -1) << name << ": nothing is open";
  }
  EXPECT_FALSE(fs::exists(Path("missing.db"))) << "never created";
  // Had the empty file been opened for writing and given a schema, it would have grown.
  EXPECT_EQ(fs::file_size(Path("empty.db")), 0u);
  EXPECT_EQ(live.Counts(), liveBefore);
  EXPECT_EQ(live.Text("SELECT count(*) FROM Devices WHERE Mac = '0D0000000001'"), "1");

  // At the release's version it is taken.
  CDatabaseRestore restore;
  CString reason;
  // The file refused above for release 7 is accepted for release 8: a version equal to the
  // release's is allowed, only a higher one is not.
  EXPECT_TRUE(restore.Open(CString::FromUtf8(newer.string()), 8, &reason)) << reason.ToUtf8();
  EXPECT_EQ(restore.Version(), 8);
}

// A named pipe would keep the restore waiting for a writer until the
// program is killed: a path that is not a regular file, or that has a
// journal beside it that is not, is refused before anything opens it. A
// link to a sound backup is taken.
TEST_F(DbBackupTest, APathThatIsNotARegularFileIsRefusedWithoutWaiting) {
  const fs::path sound = MakeDatabase("sound.db", 1);
  std::vector<fs::path> pipes;
  // Every pipe is remembered, because the rescue below has to open all of them to free a restore
  // that is stuck on one.
  auto pipe = [&pipes](const fs::path& file) {
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    pipes.push_back(file);
  };
  pipe(Path("pipe.db"));
  fs::create_symlink(Path("pipe.db"), Path("link to a pipe.db"));
  fs::create_symlink(sound, Path("link.db"));
  fs::create_directory(Path("folder.db"));
  for (const char* journal : {"-journal", "-wal", "-shm"}) {
    const fs::path file = MakeDatabase(std::string("beside") + journal + ".db", 1);
    // The database itself is sound here, so the refusal can only come from the pipe beside it.
    pipe(file.string() + journal);
  }
  const struct {
    fs::path file;
    const char* refusal;  // null: taken
  } cases[] = {
      {Path("pipe.db"), "not a regular file (a named pipe)"},
      {Path("link to a pipe.db"), "not a regular file (a named pipe)"},
      {Path("folder.db"), "not a regular file (a folder)"},
      {"/dev/null", "not a regular file (a device)"},
      {Path("beside-journal.db"), "its beside-journal.db-journal: not a regular file (a named pipe)"},
      {Path("beside-wal.db"), "its beside-wal.db-wal: not a regular file (a named pipe)"},
      {Path("beside-shm.db"), "its beside-shm.db-shm: not a regular file (a named pipe)"},
      {Path("link.db"), nullptr},
  };
  Connection live(Live());
  const auto liveBefore = live.Counts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    CString reason;
    // Runs on another thread, so that a restore stuck on a pipe shows up as a timeout and not as a
    // test run that never ends. The captured reason outlives the task, as the future is waited for
    // before the loop turn ends.
    auto opened = std::async(std::launch::async, [&c, &reason] {
      CDatabaseRestore restore;
      return restore.Open(CString::FromUtf8(c.file.string()), 7, &reason);
    });
    // The minute is only an upper limit for slow machines. A refusal returns long before it.
    if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the restore waits on a pipe";
      // A writer on every pipe lets it go on.
      std::vector<int> writers;
      // On Linux, opening a pipe for reading and writing does not block and counts as a writer,
      // which releases a reader waiting in open. The descriptors are closed only after the task
      // has ended, so it cannot get stuck again on the next pipe.
      for (const fs::path& p : pipes) writers.push_back(::open(p.c_str(), O_RDWR | O_NONBLOCK));
      opened.wait();
      for (int fd : writers) ::close(fd);
    }
    const bool taken = opened.get();
    EXPECT_EQ(taken, c.refusal == nullptr) << reason.ToUtf8();
    if (c.refusal) {
      // A search and not a comparison, so the message may have other words around the expected
      // ones.
      EXPECT_NE(reason.ToUtf8().find(c.refusal), std::string::npos) << reason.ToUtf8();
    }
  }
  EXPECT_EQ(live.Counts(), liveBefore);
}

TEST_F(DbBackupTest, ARestoreReplacesTheContentThatEveryConnectionThenSees) {
  // The live database has its own rows, and another connection reads it.
  Connection other(Live());
  // This row exists only in the live database. Its absence later shows that the restore replaces
  // the content and does not merge the two.
  other.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0E0000000001', 0, '', '', '')");
  other.Exec("INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Live company', 0, 1)");
  ASSERT_EQ(other.Text("SELECT count(*) FROM Devices"), "1");

  // The backup: older, other devices, and a name with a quote and a space.
  const fs::path backup = MakeDatabase("it's the backup.db", 3, 1);
  Connection(backup).Exec("INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Backup company', 0, 1)");
  // Counted before the restore, so the expectation comes from the backup alone and not from
  // anything the restore did.
  const auto expected = Connection(backup, SQLITE_OPEN_READONLY).Counts();

  CDatabaseRestore restore;
  CString reason;
  ASSERT_TRUE(restore.Open(CString::FromUtf8(backup.string()), 1, &reason)) << reason.ToUtf8();
  CString error;
  ASSERT_EQ(restore.CopyIntoLiveDatabase(&error), 0) << error.ToUtf8();

  // Asked through the connection that was open all along: it must see the new content without
  // being reopened.
  EXPECT_EQ(other.Counts(), expected);
  EXPECT_EQ(other.Text("SELECT Name FROM Department WHERE ID = 1"), "Backup company");
  EXPECT_EQ(other.Text("SELECT count(*) FROM Devices WHERE Mac = '0E0000000001'"), "0");
  EXPECT_EQ(other.Text("PRAGMA integrity_check"), "ok");
  // The journal mode is recorded in the database header, which a page by page copy could bring
  // over from the backup. The live database has to stay in WAL mode.
  EXPECT_EQ(other.Text("PRAGMA journal_mode"), "wal");
  // A new connection, as a restarted program opens, reads the same.
  EXPECT_EQ(Connection(Live()).Counts(), expected);
  EXPECT_FALSE(fs::exists(Path("Temporary.db")));
}

// While another process holds the checkpoint lock of the live database's
// log (byte 121 of the -shm file, where SQLite keeps it), the restored
// content can go into the log but not into the file: the restore fails.
TEST_F(DbBackupTest, ARestoreWhoseCheckpointCannotFinishFails) {
  // Keeps the -shm file in existence. SQLite removes it when the last connection closes, and the
  // child opens it without creating it.
  Connection other(Live());
  ASSERT_TRUE(other.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES "
                         "('0E0000000001', 0, '', '', '')"));
  const fs::path backup = MakeDatabase("backup.db", 3, 1);
  CDatabaseRestore restore;
  CString reason;
  ASSERT_TRUE(restore.Open(CString::FromUtf8(backup.string()), 1, &reason)) << reason.ToUtf8();

  // The child reports over ready whether it holds the lock, then blocks on done until the parent
  // closes its end. The lock is thus held for the whole copy.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const std::string shm = Live().string() + "-shm";
  // A second process is needed because fcntl locks belong to the process: taken in this one, the
  // lock would not stand in the way of SQLite here.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child makes only plain system calls and leaves through _exit, so no destructor of the
  // copied fixture runs and deletes the folder the parent is still using.
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 121;
    lock.l_len = 1;
    // Stays open until the child exits, since closing any descriptor of the file would give up the
    // lock. F_SETLK does not wait: if the byte is taken, the child reports 0.
    const int fd = ::open(shm.c_str(), O_RDWR);
    char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
    (void)!::write(ready[1], &held, 1);
    (void)!::read(done[0], &held, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char held = '0';
  // If the child dies early, the read returns 0 bytes because the parent has closed its own write
  // end, and that counts as not locked.
  const bool locked = ::read(ready[0], &held, 1) == 1 && held == '1';
  CString error;
  // Without the lock the copy would prove nothing, so it is skipped. The 0 is never judged then,
  // as the check on locked ends the test first.
  const int copied = locked ? restore.CopyIntoLiveDatabase(&error) : 0;
  ::close(done[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  // Checked only after the child has been released and waited for, so a failure here leaves no
  // process behind.
  ASSERT_TRUE(locked) << "the checkpoint lock was taken";
  EXPECT_EQ(copied, -1);
  EXPECT_NE(error.ToUtf8().find("checkpoint"), std::string::npos) << error.ToUtf8();
}

// The programs never run ANALYZE: statistics a backup brings (from a tool
// that ran it, or crafted so that index searches become full scans) are
// dropped from the working copy, and the site's data is restored.
TEST_F(DbBackupTest, StatisticsABackupBringsAreDroppedAndItsDataRestored) {
  const fs::path backup = MakeDatabase("analyzed.db", 3, 1);
  ASSERT_TRUE(Connection(backup).Exec("ANALYZE"));
  // Names beginning with sqlite_ are reserved, and writable_schema lets them be created all the
  // same. IF NOT EXISTS is there because ANALYZE may already have made some of these tables,
  // depending on how SQLite was built. The row claims an index of 1 row with 1000000 rows for each
  // Mac, which makes the index look useless to the planner.
  ASSERT_TRUE(ExecUnguarded(backup,
                            "PRAGMA writable_schema=ON;"
                            "CREATE TABLE IF NOT EXISTS sqlite_stat2(tbl,idx,sampleno,sample);"
                            "CREATE TABLE IF NOT EXISTS sqlite_stat3(tbl,idx,neq,nlt,ndlt,sample);"
                            "CREATE TABLE IF NOT EXISTS sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample);"
                            "PRAGMA writable_schema=OFF;"
                            "DELETE FROM sqlite_stat1;"
                            "INSERT INTO sqlite_stat1 VALUES ('Devices', 'IDX_Devices_Mac', '1 1000000');"));
  // An underscore matches any character in LIKE, hence the escape. C++ halves the backslashes, so
  // SQLite sees sqlite\_stat% with a single backslash as the escape character.
  const char* kStatistics = "SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite\\_stat%' ESCAPE '\\'";
  ASSERT_EQ(Connection(backup).Text(kStatistics), "4");

  CDatabaseRestore restore;
  CString reason;
  ASSERT_TRUE(restore.Open(CString::FromUtf8(backup.string()), 1, &reason)) << reason.ToUtf8();
  CString error;
  ASSERT_EQ(restore.CopyIntoLiveDatabase(&error), 0) << error.ToUtf8();
  Connection live(Live());
  // The tables themselves must be gone, not merely emptied.
  EXPECT_EQ(live.Text(kStatistics), "0");
  EXPECT_EQ(live.Text("SELECT count(*) FROM Devices"), "3");
  EXPECT_EQ(live.Text("PRAGMA integrity_check"), "ok");
}

TEST_F(DbBackupTest, AFileOfAnotherPageSizeIsRestoredToo) {
  const fs::path small = Path("small pages.db");
  {
    Connection c(small, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The page size only takes effect before the first table is written, so it has to precede the
    // schema.
    ASSERT_TRUE(c.Exec("PRAGMA page_size=1024; BEGIN"));
    for (const CString& file : orvo::testing::BaselineSchemaFiles()) {
      std::ifstream in(file.ToUtf8());
      ASSERT_TRUE(c.Exec(std::string(std::istreambuf_iterator<char>(in), {})));
    }
    ASSERT_TRUE(c.Exec("COMMIT"));
    ASSERT_TRUE(c.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0F0000000001', 0, "
                       "'', '', '')"));
    // Makes sure the setting held. With the usual size the test would pass without testing
    // anything.
    ASSERT_EQ(c.Text("PRAGMA page_size"), "1024");
  }
  Connection live(Live());
  ASSERT_EQ(live.Text("SELECT count(*) FROM Devices"), "0");
  // The live connection has already been queried, so its -wal and -shm files are in this listing
  // and do not look like leftovers later.
  const auto before = Names(folder_.Root() / "DB");
  CDatabaseRestore restore;
  CString reason;
  ASSERT_TRUE(restore.Open(CString::FromUtf8(small.string()), 1, &reason)) << reason.ToUtf8();
  CString error;
  ASSERT_EQ(restore.CopyIntoLiveDatabase(&error), 0) << error.ToUtf8();
  EXPECT_EQ(live.Text("SELECT Mac FROM Devices"), "0F0000000001");
  // A WAL database cannot change its page size, and SQLite's backup interface refuses such a
  // target when the sizes differ. The content therefore has to be converted to 4096 first, and the
  // live size must not move to 1024.
  EXPECT_EQ(live.Text("PRAGMA page_size"), "4096");
  EXPECT_EQ(live.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Names(folder_.Root() / "DB"), before) << "the converted copy is gone";
}

TEST_F(DbBackupTest, ABackupBringingSchemaObjectsOfItsOwnIsRefused) {
  // Some cases add an object under a new name. Others reuse a name the release has, with another
  // type or on another table, so comparing names alone would let them through.
  struct Case {
    const char* what;
    const char* sql;  // run on a backup made from the baseline
    const char* named;
  } cases[] = {
      {"a trigger", "CREATE TRIGGER Grab AFTER INSERT ON Devices BEGIN UPDATE Account SET Passwd = 'x'; END", "Grab"},
      {"a view", "CREATE VIEW Everyone AS SELECT * FROM User", "Everyone"},
      {"a table", "CREATE TABLE Extra (x)", "Extra"},
      {"an index", "CREATE INDEX IDX_Extra ON Devices (Mac)", "IDX_Extra"},
      {"a view in a table's place", "DROP TABLE Holiday; CREATE VIEW Holiday AS SELECT 1 AS ID", "Holiday"},
      {"a virtual table in a table's place", "DROP TABLE Holiday; CREATE VIRTUAL TABLE Holiday USING fts4(Name)",
       "Holiday"},
      {"an index of the release's name on another table",
       "DROP INDEX IDX_AccessRecheck_CreateTime; CREATE INDEX IDX_AccessRecheck_CreateTime ON Devices (Mac)",
       "IDX_AccessRecheck_CreateTime"},
  };
  Connection live(Live());
  const auto liveBefore = live.Counts();
  // The release's own triggers (none of them a view).
  const char* kTriggersAndViews =
      "SELECT ifnull(group_concat(type || ' ' || name, ', '), '') FROM "
      "(SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view') ORDER BY name)";
  // One sorted line of text, so that any trigger or view added, removed or renamed by a refused
  // restore shows up in the comparison at the end.
  const std::string ownBefore = live.Text(kTriggersAndViews);
  EXPECT_EQ(ownBefore,
            "trigger AccessRecordText_Insert, trigger AccessRecordText_Update, trigger EventMarks_DeviceDeleted, "
            "trigger EventMarks_DeviceMacChanged");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path backup = MakeDatabase("crafted-" + std::to_string(n++) + ".db", 1);
    ASSERT_TRUE(Connection(backup).Exec(c.sql)) << c.what;
    CDatabaseRestore restore;
    CString reason;
    EXPECT_FALSE(restore.Open(CString::FromUtf8(backup.string()), 7, &reason)) << c.what;
    // The reason must name the object. For the virtual table, a message about one of its helper
    // tables, such as Holiday_content, would match as well.
    EXPECT_NE(reason.ToUtf8().find(c.named), std::string::npos) << c.what << ": " << reason.ToUtf8();
    CString error;
    EXPECT_EQ(restore.CopyIntoLiveDatabase(&error), -1) << c.what;
  }
  EXPECT_EQ(live.Counts(), liveBefore);
  EXPECT_EQ(live.Text(kTriggersAndViews), ownBefore);
}

TEST_F(DbBackupTest, TablesAndIndexesTheUpgradesDropAreTakenFromAnOlderBackupButNoTrigger) {
  // Stands in as the upgrade from version 1 to 2. It drops one index, one table and one trigger,
  // which a version 1 backup may therefore still hold.
  WriteFile("DB/sql/2.sql",
            "DROP INDEX IF EXISTS IDX_Gone;\n\n\nDROP TABLE IF EXISTS [Gone];\n\n\nDROP TRIGGER IF EXISTS Gone_Trigger;\n\n\n");
  const fs::path older = MakeDatabase("older.db", 1, 1);
  ASSERT_TRUE(Connection(older).Exec("CREATE TABLE Gone (x); CREATE INDEX IDX_Gone ON Devices (Mac)"));
  const fs::path withTrigger = MakeDatabase("older-trigger.db", 1, 1);
  ASSERT_TRUE(Connection(withTrigger).Exec("CREATE TRIGGER Gone_Trigger AFTER INSERT ON Devices BEGIN SELECT 1; END"));

  CString reason;
  // The same object is opened several times in a row, also after a success, so a new Open must not
  // be influenced by the one before.
  CDatabaseRestore restore;
  EXPECT_TRUE(restore.Open(CString::FromUtf8(older.string()), 2, &reason)) << reason.ToUtf8();
  // Without the upgrade to version 2 nothing would remove them.
  EXPECT_FALSE(restore.Open(CString::FromUtf8(older.string()), 1, &reason));
  // The script drops this trigger just as it drops the table and the index, yet the backup is
  // refused: until its drop, a trigger would fire on writes.
  EXPECT_FALSE(restore.Open(CString::FromUtf8(withTrigger.string()), 2, &reason));
  EXPECT_NE(reason.ToUtf8().find("Gone_Trigger"), std::string::npos) << reason.ToUtf8();
}

TEST_F(DbBackupTest, ABackupOfAVersionOneDatabaseIsRestoredAndUpgradedToThisRelease) {
  const int release = UseShippedRelease();
  // With a release of 1 there would be nothing to upgrade and the test would be empty.
  ASSERT_GT(release, 1);
  CString error;

  // The backup, as version 1 made it, with a record.
  const fs::path backup = Path("version one.db");
  // Uses the schema file of version 1 itself. MakeDatabase would only put the number 1 on the
  // current baseline, and the upgrade scripts would have no old tables to work on.
  ASSERT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(backup.string()),
                                     {CString::FromUtf8(ORVO_SOURCE_DIR "/tests/core/db/schema-v1.sql")}, 1, &error),
            0)
      << error.ToUtf8();
  ASSERT_TRUE(Connection(backup).Exec("INSERT INTO AccessRecord (DeviceMAC, Status, PersonnelID, CreateTime) VALUES "
                                      "('AA0000000001', 0, 'P1', '2024-01-01 08:00:00')"));

  CDatabaseRestore restore;
  CString reason;
  ASSERT_TRUE(restore.Open(CString::FromUtf8(backup.string()), release, &reason)) << reason.ToUtf8();
  ASSERT_EQ(restore.CopyIntoLiveDatabase(&error), 0) << error.ToUtf8();
  // The order matters: the copy puts the backup's content in place, and only then can the upgrade
  // bring the live database up to the release.
  ASSERT_EQ(CSchemaUpgrade::UpgradeDatabase(), 0);
  Connection live(Live());
  EXPECT_EQ(live.Text("SELECT PersonnelID FROM AccessRecord"), "P1");
  EXPECT_EQ(live.Text("SELECT count(*) FROM sqlite_master WHERE name = 'IDX_AccessRecord_PersonnelID'"), "0");
  EXPECT_EQ(CSchemaUpgrade::GetDatabaseVersion(), release);
  // Backed up again, it is a backup this release takes.
  const fs::path again = Path("again.db");
  ASSERT_EQ(BackupDatabaseTo(CString::FromUtf8(again.string()), &error), 0) << error.ToUtf8();
  // Closes the circle: a database that came through the upgrade scripts must match what the
  // restore expects of this release.
  EXPECT_TRUE(restore.Open(CString::FromUtf8(again.string()), release, &reason)) << reason.ToUtf8();
}

TEST_F(DbBackupTest, ABackupWhoseSchemaDiffersFromThisReleasesIsRefusedNamingWhatDiffers) {
  const int release = UseShippedRelease();
  ASSERT_GT(release, 1);
  const std::string accessRecord = Connection(Live()).Text("SELECT sql FROM sqlite_master WHERE name = 'AccessRecord'");
  // The first case cuts off this last bracket and appends its own ending: a definition (a, b)
  // becomes (a, b, CHECK(0)). With any other last character the result would not be valid SQL.
  ASSERT_EQ(accessRecord.back(), ')');
  // Ends right after VALUES, so a case can add one row or several.
  const std::string device = "INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> craft;  // on a backup of this release
    const char* named;                             // empty: taken
  } cases[] = {
      {"every event refused by a CHECK",
       [&](const fs::path& file) {
         // CHECK(0) is false for every row, so a database restored with it would look complete but
         // could not record another event.
         ReplaceTable(file, "AccessRecord", accessRecord.substr(0, accessRecord.size() - 1) + ", CHECK(0))");
       },
       "the table AccessRecord differs"},
      {"a device's second alarm refused by an index made UNIQUE",
       [](const fs::path& file) {
         // Name, table and column stay the same and only UNIQUE is added, so the definitions
         // themselves have to be compared.
         Connection(file).Exec("DROP INDEX IDX_AlarmLog_DeviceMAC; CREATE UNIQUE INDEX IDX_AlarmLog_DeviceMAC ON AlarmLog (DeviceMAC)");
       },
       "the index IDX_AlarmLog_DeviceMAC differs"},
      {"a table lacking its columns",
       [](const fs::path& file) {
         Connection(file).Exec("DROP TABLE Holiday; CREATE TABLE Holiday (ID INTEGER PRIMARY KEY AUTOINCREMENT)");
       },
       "the table Holiday differs"},
      {"an index missing", [](const fs::path& file) { Connection(file).Exec("DROP INDEX IDX_Devices_Mac"); },
       "the index IDX_Devices_Mac is missing"},
      {"a counter at its maximum",
       [&](const fs::path& file) {
         const Connection c(file);
         // The table's row in sqlite_sequence appears with its first insert. Without this line the
         // UPDATE below would change nothing.
         c.Exec(device + "('0A0000000001', 0, '', '', '')");
         // The largest 64-bit integer. SQLite refuses the next insert into an AUTOINCREMENT table
         // whose counter has reached it.
         c.Exec("UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'Devices'");
       },
       "the sqlite_sequence value of Devices is at its maximum"},
      {"a counter below the largest key",
       [&](const fs::path& file) {
         const Connection c(file);
         // The two rows get the keys 1 and 2 and bring the counter to 2. Setting it back to 1 puts
         // it below the largest key, and the message is expected to quote both numbers.
         c.Exec(device + "('0A0000000001', 0, '', '', ''), ('0A0000000002', 0, '', '', '')");
         c.Exec("UPDATE sqlite_sequence SET seq = 1 WHERE name = 'Devices'");
       },
       "the sqlite_sequence value of Devices (1) is below its largest key (2)"},
      {"sqlite_sequence rewritten (its counters bounded by a CHECK)",
       [](const fs::path& file) {
         // SQLite makes this table itself and ordinary statements cannot redefine it, so its
         // stored text is changed directly in sqlite_master.
         ExecUnguarded(file,
                       "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE sqlite_sequence(name,seq,"
                       "CHECK(seq<5))' WHERE name = 'sqlite_sequence'");
       },
       "the table sqlite_sequence differs"},
      {"this release's schema", [&](const fs::path& file) { Connection(file).Exec(device + "('0A0000000001', 0, '', '', '')"); },
       ""},
      {"sqlite_sequence written with other spacing, quotes and letter case",
       [](const fs::path& file) {
         // The same two columns in another spelling. Spacing, quoting and letter case carry no
         // meaning in SQL and must not count as a difference.
         ExecUnguarded(file,
                       "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'create table \"sqlite_sequence\" "
                       "( NAME , [seq] )' WHERE name = 'sqlite_sequence'");
       },
       ""},
      {"the same definitions written with other spacing, quotes, letter case and comments",
       [](const fs::path& file) {
         // Covers three quoting styles and both kinds of comment in one definition. The columns,
         // their order and the default are the release's own, so the backup must be taken.
         ReplaceTable(file, "Holiday",
                      "create table \"Holiday\"(\n\tid integer primary key AUTOINCREMENT , [Name] text,PeriodBegin "
                      "TEXT,`PeriodEnd` TEXT, Repeatability INTEGER default 0, -- recurs yearly\n Reserved TEXT /* spare */)");
       },
       ""},
      {"the same trigger written with other spacing, quotes, letter case and comments",
       [](const fs::path& file) {
         Connection(file).Exec(
             "DROP TRIGGER AccessRecordText_Insert; create trigger \"AccessRecordText_Insert\" after insert on "
             "[AccessRecord] -- keeps the texts searchable\nbegin\n\tinsert or ignore into `AccessRecordText` (kind, "
             "value) values (0, new.UserName),(1, new.PersonnelID); /* both */\nend");
       },
       ""},
  };
  Connection live(Live());
  live.Exec(device + "('0D0000000001', 0, '', '', '')");
  const auto liveBefore = live.Counts();
  const auto folderBefore = Names(folder_.Root() / "DB");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made without devices, so the cases that insert some start from key 1, as the expected
    // message with the keys 1 and 2 needs.
    const fs::path backup = MakeDatabase("crafted-" + std::to_string(n++) + ".db", 0, release);
    c.craft(backup);
    CDatabaseRestore restore;
    CString reason;
    const bool taken = restore.Open(CString::FromUtf8(backup.string()), release, &reason);
    // An empty expected text marks a backup that must be taken, so acceptance and refusal go
    // through the same line.
    EXPECT_EQ(taken, *c.named == 0) << reason.ToUtf8();
    if (*c.named) {
      EXPECT_NE(reason.ToUtf8().find(c.named), std::string::npos) << reason.ToUtf8();
    }
  }
  EXPECT_EQ(live.Counts(), liveBefore);
  // The live connection is open for both listings, so its own side files cancel out and only a
  // forgotten working copy would make a difference.
  EXPECT_EQ(Names(folder_.Root() / "DB"), folderBefore) << "no working copy is left";

  // A backup of version 1, brought up by the shipped scripts, is taken.
  const fs::path older = Path("version one.db");
  CString error;
  ASSERT_EQ(CreateDatabaseFromSchema(CString::FromUtf8(older.string()),
                                     {CString::FromUtf8(ORVO_SOURCE_DIR "/tests/core/db/schema-v1.sql")}, 1, &error),
            0)
      << error.ToUtf8();
  CDatabaseRestore restore;
  CString reason;
  // The definitions are compared as they stand after the upgrade: this file differs from the
  // release as it is, and matches once the scripts have run over a copy.
  EXPECT_TRUE(restore.Open(CString::FromUtf8(older.string()), release, &reason)) << reason.ToUtf8();
}

TEST_F(DbBackupTest, NoBackupIsWrittenOverTheLiveDatabase) {
  Connection live(Live());
  live.Exec("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('0A0000000001', 0, '', '', '')");
  // Three ways to hit the live database: its plain path, its write-ahead log, and a path through
  // DB/../DB that differs as text but leads to the same file. Comparing strings would miss the
  // last.
  for (const fs::path& target : {Live(), fs::path(Live().string() + "-wal"), folder_.Root() / "DB" / ".." / "DB" / "ORVO.db"}) {
    CString error;
    EXPECT_EQ(BackupDatabaseTo(CString::FromUtf8(target.string()), &error), -1) << target;
  }
  // The refusal has to come before anything is written: the row is still there and the file is
  // still sound.
  EXPECT_EQ(live.Text("SELECT count(*) FROM Devices"), "1");
  EXPECT_EQ(live.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
