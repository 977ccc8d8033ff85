#include "service/core/WriteGate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/db/ConnectionSafety.h"
#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "tests/service/common/ServiceStoreTest.h"

namespace {

class WriteGateTest : public orvo::test::ServiceStoreTest {
 protected:
  void TearDown() override {
    if (other_ != nullptr) sqlite3_close(other_);
    ServiceStoreTest::TearDown();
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
  sqlite3* other_ = nullptr;
};

// While another connection keeps the write lock, a write that meets it gives
// up after a brief wait (not the connection's minute) and the gate closes;
// from then on a statement that meets the lock fails at once, and a look for
// the lock (Probe) keeps the gate closed while it is held and opens it as
// soon as it is let go, without waiting.
TEST_F(WriteGateTest, AWriteThatMeetsAnotherConnectionsLockClosesTheGateUntilALookFindsTheDatabaseFree) {
  CWriteGate gate;
  auto db = GetThreadDB();
  gate.Attach(*db);
  Insert(1);  // no lock: done at once
  EXPECT_FALSE(gate.Closed());
  Lock();
  const uint64_t met = gate.BusyMet();
  const auto waited = [&](int alarm) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(Insert(alarm), CppSQLite3Exception);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_LT(waited(2), std::chrono::seconds(5)) << "the wait is the gate's, not the connection's";
  EXPECT_TRUE(gate.Closed());
  EXPECT_EQ(gate.BusyMet(), met + 1);
  EXPECT_LT(waited(3), CWriteGate::kBusyWait) << "a closed gate does not wait";
  EXPECT_EQ(gate.BusyMet(), met + 2);
  // Looks while the lock is held leave it closed, each a try that does not
  // wait; looks closer together than kProbeEvery do not even try.
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(CWriteGate::kProbeEvery);
    EXPECT_FALSE(gate.Probe(*db));
    EXPECT_TRUE(gate.Closed());
  }
  Unlock();
  while (std::chrono::steady_clock::now() < gate.NextProbe()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_TRUE(gate.Probe(*db));
  EXPECT_FALSE(gate.Closed());
  Insert(4);
  EXPECT_EQ(folder_.Query("SELECT group_concat(AlarmID) FROM (SELECT AlarmID FROM AlarmLog ORDER BY ID)"), "1,4");
}

// A lock failure the busy handler is never asked about (an outdated
// snapshot, SQLITE_LOCKED) closes the gate as a wait that ran out does, and
// a look opens it again.
TEST_F(WriteGateTest, ALockFailureWithoutAWaitClosesTheGateToo) {
  CWriteGate gate;
  auto db = GetThreadDB();
  gate.Attach(*db);
  gate.MetBusy();
  EXPECT_TRUE(gate.Closed());
  while (std::chrono::steady_clock::now() < gate.NextProbe()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_TRUE(gate.Probe(*db));
  EXPECT_FALSE(gate.Closed());
}

// The service's own checkpoint takes the write lock for a moment: a
// statement that meets it while it does waits for it and goes on, the gate
// stays open; the same lock while the checkpoint says it holds none closes
// the gate.
TEST_F(WriteGateTest, TheServicesOwnCheckpointIsWaitedForWithoutClosingTheGate) {
  CWriteGate gate;
  bool own = false;
  int asked = 0;
  // The lock is let go once the statement has waited for it longer than it
  // waits for another program's (a millisecond a try).
  const int letGoAt = static_cast<int>(CWriteGate::kBusyWait.count()) * 3;
  gate.SetOwnLock([&] {
    if (own && other_ != nullptr && ++asked == letGoAt) Unlock();
    return own;
  });
  auto db = GetThreadDB();
  gate.Attach(*db);
  own = true;
  Lock();
  Insert(1);
  EXPECT_GE(asked, letGoAt);
  EXPECT_FALSE(gate.Closed());
  own = false;
  ASSERT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE; UPDATE Devices SET State = State;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_THROW(Insert(2), CppSQLite3Exception);
  EXPECT_TRUE(gate.Closed());
  Unlock();
  EXPECT_EQ(folder_.Query("SELECT group_concat(AlarmID) FROM AlarmLog"), "1");
}

}  // namespace
