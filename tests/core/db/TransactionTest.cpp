// One transaction of the calling thread and what became of it: every
// failure of its statements is seen, whether the work caught it or not, and
// what the work left to do after its commit runs only once it committed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/db/CppSQLite3.h"
#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/db/Transaction.h"
#include "tests/core/db/SqliteConnection.h"
#include "tests/core/db/TempProgramFolder.h"

namespace {

using orvo::db::AfterCommit;
using orvo::db::AfterRollback;
using orvo::db::RunTransaction;
using orvo::db::TxBegin;
using orvo::db::TxOptions;
using orvo::db::TxOutcome;

int Devices() { return std::stoi(GetThreadDB()->ExecuteQuery(L"SELECT count(*) FROM Devices").GetFieldValue(0)); }

void AddDevice(const std::wstring& mac) {
  GetThreadDB()->ExecuteDML(
      (L"INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('" + mac + L"', 0, '', '', '')")
          .c_str());
}

// A statement that fails (no such table), its failure caught as a store
// catches it.
void CaughtFailure() {
  try {
    GetThreadDB()->ExecuteDML(L"INSERT INTO NoSuchTable VALUES (1)");
  } catch (const CppSQLite3Exception&) {
  }
}

class TransactionTest : public ::testing::Test {
 protected:
  orvo::testing::TempProgramFolder folder_;
  std::vector<std::string> said_;  // what the hooks said, in order
  std::function<void()> Say(const std::string& what) {
    return [this, what] { said_.push_back(what); };
  }
  std::function<void(bool)> SayRollback(const std::string& what) {
    return [this, what](bool busy) { said_.push_back(what + (busy ? " busy" : " failed")); };
  }
};

TEST_F(TransactionTest, TheOutcomeIsSeenWhateverTheWorkCaught) {
  struct Case {
    const char* name;
    std::function<void()> after;  // run after the work's insert
    TxOptions options;
    TxOutcome outcome;
    int devices;  // kept afterwards
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"committed", [] {}, {}, TxOutcome::kCommitted, 1, {"after commit"}},
      {"a failure caught", CaughtFailure, {}, TxOutcome::kFailed, 0, {"rolled back failed"}},
      {"a failure the work accounts for", CaughtFailure, {TxBegin::kDeferred, false}, TxOutcome::kCommitted, 1,
       {"after commit"}},
      {"a failure thrown", [] { GetThreadDB()->ExecuteDML(L"INSERT INTO NoSuchTable VALUES (1)"); }, {},
       TxOutcome::kFailed, 0, {"rolled back failed"}},
  };
  for (const Case& c : cases) {
    GetThreadDB()->ExecuteDML(L"DELETE FROM Devices");
    said_.clear();
    std::wstring error;
    const TxOutcome outcome = RunTransaction(
        [&] {
          AddDevice(L"0A1B2C3D4E01");
          AfterCommit(Say("after commit"));
          AfterRollback(SayRollback("rolled back"));
          c.after();
          EXPECT_TRUE(said_.empty()) << c.name << ": a hook ran before the end";
        },
        c.options, &error);
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(Devices(), c.devices) << c.name;
    EXPECT_EQ(said_, c.said) << c.name;
    if (outcome != TxOutcome::kCommitted) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
    EXPECT_EQ(sqlite3_get_autocommit(GetThreadDB()->Handle()), 1) << c.name << ": a transaction was left open";
  }
}

// Another connection holds the write lock: the write fails as busy, caught
// by the work or not, and nothing of it stays.
TEST_F(TransactionTest, AnotherConnectionsLockIsBusyEvenWhenTheWorkSwallowedIt) {
  orvo::testing::SqliteConnection other(folder_.Root() / "DB" / "ORVO.db");
  ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE; UPDATE Devices SET State = State;"));
  sqlite3_busy_timeout(GetThreadDB()->Handle(), 10);
  for (const bool caught : {true, false}) {
    said_.clear();
    const TxOutcome outcome = RunTransaction([&] {
      AfterRollback(SayRollback("rolled back"));
      try {
        AddDevice(L"0A1B2C3D4E02");
      } catch (const CppSQLite3Exception&) {
        if (!caught) throw;
      }
    });
    EXPECT_EQ(outcome, TxOutcome::kBusy) << caught;
    EXPECT_EQ(said_, std::vector<std::string>{"rolled back busy"}) << caught;
  }
  // Taking the lock first fails at once, before any work.
  bool ran = false;
  EXPECT_EQ(RunTransaction([&] { ran = true; }, {TxBegin::kImmediate}), TxOutcome::kBusy);
  EXPECT_FALSE(ran);
  ASSERT_TRUE(other.Exec("ROLLBACK"));
  EXPECT_EQ(Devices(), 0);
}

// Which failures are a lock another connection held (the work may be run
// again once it is let go) and which are failures: the same whether the
// work caught the statement's failure or let it through.
TEST_F(TransactionTest, WhatALockIsWhateverItsCode) {
  struct Case {
    int code;
    bool lock;
  };
  const std::vector<Case> cases = {
      {SQLITE_BUSY, true},        {SQLITE_BUSY_SNAPSHOT, true}, {SQLITE_LOCKED, true},
      {SQLITE_LOCKED_SHAREDCACHE, true}, {SQLITE_PROTOCOL, true}, {SQLITE_ERROR, false},
      {SQLITE_IOERR_WRITE, false}, {SQLITE_FULL, false},        {SQLITE_CORRUPT, false},
      {CPPSQLITE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CppSQLite3Exception::errorCodeAsString(c.code & 0xFF));
    EXPECT_EQ(IsLockFailureCode(c.code), c.lock);
    EXPECT_EQ(IsBusyError(CppSQLite3Exception(c.code, L"")), c.lock);
    for (const bool caught : {true, false}) {
      const TxOutcome outcome = RunTransaction([&] {
        AddDevice(L"0A1B2C3D4E07");
        try {
          ThrowSqliteFailure(c.code, L"met");
        } catch (const CppSQLite3Exception&) {
          if (!caught) throw;
        }
      });
      EXPECT_EQ(outcome, c.lock ? TxOutcome::kBusy : TxOutcome::kFailed) << "caught " << caught;
    }
  }
  EXPECT_EQ(Devices(), 0);
}

// Another program shuts the database's log (it holds the locks of the read
// marks inside the log and the write lock, as the background program does
// for a moment in another program's reader's pause) past SQLite's own
// retries (about 10 s): the read fails with SQLITE_PROTOCOL, which is a
// lock met, not a failure. Nothing is kept, and run again once the log is
// open, the work commits.
TEST_F(TransactionTest, ALogShutPastSQLitesRetriesIsBusy) {
  // A frame of the log that is not copied yet: a reader must read inside it.
  AddDevice(L"0A1B2C3D4E08");
  const std::string shm = (folder_.Root() / "DB" / "ORVO.db-shm").string();
  const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto lock = [&](short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
  };
  // The write lock (byte 120) and read marks 1 to 4 (bytes 124 to 127).
  ASSERT_TRUE(lock(F_WRLCK, 124, 4));
  ASSERT_TRUE(lock(F_WRLCK, 120, 1));
  const auto work = [&] {
    AfterRollback(SayRollback("rolled back"));
    EXPECT_EQ(Devices(), 1);
    AddDevice(L"0A1B2C3D4E09");
  };
  std::wstring error;
  EXPECT_EQ(RunTransaction(work, {}, &error), TxOutcome::kBusy);
  EXPECT_NE(error.find(L"SQLITE_PROTOCOL"), std::wstring::npos) << error;
  EXPECT_EQ(said_, std::vector<std::string>{"rolled back busy"});
  lock(F_UNLCK, 120, 8);
  said_.clear();
  EXPECT_EQ(RunTransaction(work, {}, &error), TxOutcome::kCommitted);
  EXPECT_EQ(Devices(), 2);
  // (Closing a descriptor of the -shm file ends every lock of the process
  // on it, the connection's too: it is closed first.)
  CloseThreadDB();
  ::close(fd);
}

// Inside an open transaction the work is a savepoint: its failure undoes
// its own writes alone, and what it left to do after the commit waits for
// the outer transaction's commit (and goes with its rollback).
TEST_F(TransactionTest, ANestedTransactionsHooksFollowTheOuterOne) {
  const TxOutcome outer = RunTransaction(
      [&] {
        AddDevice(L"0A1B2C3D4E03");
        EXPECT_EQ(RunTransaction([&] {
                    AddDevice(L"0A1B2C3D4E04");
                    AfterCommit(Say("inner kept"));
                  }),
                  TxOutcome::kCommitted);
        EXPECT_EQ(RunTransaction([&] {
                    AddDevice(L"0A1B2C3D4E05");
                    AfterCommit(Say("inner undone"));
                    AfterRollback(SayRollback("inner rolled back"));
                    CaughtFailure();
                  }),
                  TxOutcome::kFailed);
        EXPECT_EQ(said_, std::vector<std::string>{"inner rolled back failed"});
      },
      {TxBegin::kDeferred, false});
  EXPECT_EQ(outer, TxOutcome::kCommitted);
  EXPECT_EQ(said_, (std::vector<std::string>{"inner rolled back failed", "inner kept"}));
  EXPECT_EQ(Devices(), 2);

  said_.clear();
  EXPECT_EQ(RunTransaction([&] {
              RunTransaction([&] {
                AddDevice(L"0A1B2C3D4E06");
                AfterCommit(Say("inner kept"));
                AfterRollback(SayRollback("inner rolled back"));
              });
              CaughtFailure();
            }),
            TxOutcome::kFailed);
  EXPECT_EQ(said_, std::vector<std::string>{"inner rolled back failed"});
  EXPECT_EQ(Devices(), 2);
}

// Outside a transaction what follows a commit runs at once.
TEST_F(TransactionTest, AHookOutsideATransactionRunsAtOnce) {
  AfterCommit(Say("at once"));
  AfterRollback(SayRollback("never"));
  EXPECT_EQ(said_, std::vector<std::string>{"at once"});
}

}  // namespace
