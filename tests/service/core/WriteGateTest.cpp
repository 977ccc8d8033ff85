#include "service/core/WriteGate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "service/net/InputLog.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace {

class WriteGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
  }
  void TearDown() override {
    if (other_ != nullptr) sqlite3_close(other_);
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  // Another connection takes the database's write lock and keeps it.
  void Lock() {
    ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &other_), SQLITE_OK);
    ApplyConnectionSafety(other_);
    ASSERT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE; UPDATE Devices SET State = State;", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  void Unlock() { ASSERT_EQ(sqlite3_exec(other_, "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK); }
  static void Insert(int alarm) {
    GetThreadDB()->ExecuteDML(
        (L"INSERT INTO AlarmLog (AlarmID, DeviceMAC) VALUES (" + std::to_wstring(alarm) + L", 'AABBCCDDEEFF')").c_str());
  }
  orvo::test::ProgramFolder folder_;
  sqlite3* other_ = nullptr;
};

// While another connection keeps the write lock, a write that meets it gives
// up (it waits briefly, not the connection's minute) and the gate stays
// closed a moment; the writes wait in their order, later ones behind the
// first without being tried, and are all done, in order, once the lock is
// let go and the gate opens.
TEST_F(WriteGateTest, WritesThatMeetAnotherConnectionsLockWaitInOrderUntilItIsLetGo) {
  CWriteGate gate;
  gate.Attach(*GetThreadDB());
  CDeferredWrites writes(&gate);
  std::vector<int> done;
  const auto write = [&](int n) {
    writes.Run(L"test", [&done, n] {
      Insert(n);
      done.push_back(n);
    });
  };
  write(1);  // no lock: done at once
  EXPECT_EQ(writes.Waiting(), 0u);
  Lock();
  const uint64_t met = gate.BusyMet();
  write(2);
  EXPECT_EQ(gate.BusyMet(), met + 1);
  EXPECT_EQ(writes.Absorbed(), 1u) << "the write that met the lock waits: that is mended";
  EXPECT_TRUE(gate.Closed());
  write(3);
  EXPECT_EQ(gate.BusyMet(), met + 1) << "a write behind a waiting one is not tried";
  EXPECT_EQ(writes.Waiting(), 2u);
  EXPECT_FALSE(writes.Retry());
  // Once the gate opens the first waiting write meets the lock again.
  while (gate.Closed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(writes.Retry());
  EXPECT_EQ(writes.Waiting(), 2u);
  Unlock();
  while (gate.Closed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(writes.Retry());
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(folder_.Query("SELECT group_concat(AlarmID) FROM (SELECT AlarmID FROM AlarmLog ORDER BY ID)"), "1,2,3");
}

// A write that waits is tried again within the input scope it was asked in:
// its lines (a failure's) pass the input gate as its source's, not straight
// to the log.
TEST_F(WriteGateTest, AWaitingWriteIsTriedAgainAsItsSourcesWrite) {
  CWriteGate gate;
  gate.Attach(*GetThreadDB());
  CDeferredWrites writes(&gate);
  std::vector<std::wstring> scopes;
  Lock();
  {
    const CInputScope source(L"127.0.0.9", L"AABBCCDDEEFF");
    writes.Run(L"test", [&] {
      const CInputScope* scope = CInputScope::Current();
      scopes.push_back(scope == nullptr ? L"none" : scope->Address() + L"/" + scope->Device());
      Insert(1);
    });
  }
  Unlock();
  while (gate.Closed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(CInputScope::Current(), nullptr);
  EXPECT_TRUE(writes.Retry());
  EXPECT_EQ(scopes, (std::vector<std::wstring>{L"127.0.0.9/AABBCCDDEEFF", L"127.0.0.9/AABBCCDDEEFF"}));
  EXPECT_EQ(CInputScope::Current(), nullptr);
}

// Another thread may close the gate for a while (a checkpoint): a statement
// that meets a lock then gives up at once; Resume opens it again.
TEST_F(WriteGateTest, APauseClosesTheGateUntilResumed) {
  CWriteGate gate;
  gate.Attach(*GetThreadDB());
  gate.Pause(std::chrono::hours(1));
  EXPECT_TRUE(gate.Closed());
  Lock();
  const uint64_t met = gate.BusyMet();
  EXPECT_THROW(Insert(1), CppSQLite3Exception);
  EXPECT_EQ(gate.BusyMet(), met + 1);
  Unlock();
  gate.Resume();
  EXPECT_FALSE(gate.Closed());
  Insert(2);
  EXPECT_EQ(folder_.Query("SELECT group_concat(AlarmID) FROM AlarmLog"), "2");
}

}  // namespace
