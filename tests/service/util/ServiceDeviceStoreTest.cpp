/*
 * Runs the device store against a SQLite database in a folder made for the test, and compares what
 * its calls return with what the tables then hold. Writes go through the store and are mostly read
 * back with plain SQL through the folder, so a wrong write cannot be hidden by an equally wrong
 * read. The program path and the thread's connection outlive a test object, so each test sets them
 * up afresh and clears them again at its end.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "core/db/CppSQLite3.h"
#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "service/store/ServiceDevice.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace {

class ServiceDeviceStore : public ::testing::Test {
 protected:
  // The path comes first and the old connection is dropped next, so the store's next call works on
  // this test's database and not on one left open by an earlier test.
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
    // Rows 1, 2 and 4 are online at different addresses; row 3 is offline, with no MAC. Row 2 has
    // no relays, and LastConnection is left out, so it starts as NULL.
    folder_.Exec(
        "INSERT INTO Devices (ID, Mac, State, IP, Port, Firmware, ACMetaMD5, ScheduleMD5, ConfigMD5, LocationName) "
        "VALUES (1, 'AABBCCDDEEFF', 1, '127.0.0.2', 4000, '12.1', 'm1', 's1', 'c1', 'Gate'),"
        "(2, 'AABBCCDDEE00', 1, '127.0.0.3', 4001, '', '', '', '', ''),"
        "(3, '', 0, '', 0, '', '', '', '', ''),"
        "(4, 'AABBCCDDEE01', 1, '127.0.0.4', 4002, '', '', '', '', '');"
        "INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) VALUES (1, 'RelayTypeA', 'Front'),"
        "(1, 'RelayTypeSB', 'Safe'), (4, 'RelayTypeB', 'Back');");
  }
  // gtest calls this before it destroys the fixture, so the connection is closed while folder_
  // still exists.
  void TearDown() override {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  // One shared instance, not owned here: it stays the same object from test to test.
  svc::CDevice* store_ = svc::CDevice::GetInstance();
  orvo::test::ProgramFolder folder_;
};

TEST_F(ServiceDeviceStore, ReadsARowByMacAndLeavesTheRecordAloneWithoutOne) {
  ServiceDeviceInfo info{};
  ASSERT_EQ(store_->GetDeviceByMac(L"AABBCCDDEEFF", &info), 0);
  EXPECT_EQ(info.ID, 1);
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(info.Port, 4000);
  EXPECT_STREQ(info.IP, L"127.0.0.2");
  EXPECT_STREQ(info.Firmware, L"12.1");
  EXPECT_STREQ(info.ACMetaMD5, L"m1");
  EXPECT_STREQ(info.ScheduleMD5, L"s1");
  EXPECT_STREQ(info.ConfigMD5, L"c1");
  EXPECT_STREQ(info.LocationName, L"Gate");

  ServiceDeviceInfo none{};
  // The record starts zeroed, so the zero ID and empty IP below show that a miss returns -1
  // without filling in anything.
  EXPECT_EQ(store_->GetDeviceByMac(L"000000000000", &none), -1);
  EXPECT_EQ(none.ID, 0);
  EXPECT_EQ(none.IP[0], 0);
  EXPECT_EQ(store_->GetDeviceByMac(L"AABBCCDDEEFF", nullptr), -1);
  // A MAC is only ever data.
  EXPECT_EQ(store_->GetDeviceByMac(L"x' OR '1'='1", &none), -1);
}

TEST_F(ServiceDeviceStore, UpdatesDeviceInfoStateAndMD5s) {
  ServiceDeviceInfo info{};
  // The MAC picks the row to change, here row 2; the other fields are the new values.
  wcscpy(info.Mac, L"AABBCCDDEE00");
  wcscpy(info.Model, L"ABC-100");
  wcscpy(info.Firmware, L"12.2");
  wcscpy(info.LastConnection, L"2024-03-05 07:08:09");
  wcscpy(info.IP, L"127.0.0.9");
  info.State = 1;
  info.Port = 5555;
  info.NodeappVersion = 3;
  EXPECT_EQ(store_->UpdateDeviceInfo(&info), 0);
  // In SQL, joining with NULL gives NULL, so this match also proves that none of the five columns
  // was left NULL.
  EXPECT_EQ(folder_.Query("SELECT Model||','||Firmware||','||NodeappVersion||','||IP||','||Port FROM Devices WHERE ID=2"),
            "ABC-100,12.2,3,127.0.0.9,5555");
  // A MAC without a row gives -1, as a null record does, so a caller can tell that nothing was
  // stored.
  wcscpy(info.Mac, L"NOTSTORED");
  EXPECT_EQ(store_->UpdateDeviceInfo(&info), -1);
  EXPECT_EQ(store_->UpdateDeviceInfo(nullptr), -1);

  EXPECT_EQ(store_->UpdateStateByMac(L"AABBCCDDEEFF", 0, nullptr), 0);
  // A null time leaves LastConnection untouched. It is still NULL here, and IFNULL keeps that from
  // turning the whole joined text into NULL.
  EXPECT_EQ(folder_.Query("SELECT State||','||IFNULL(LastConnection,'-') FROM Devices WHERE ID=1"), "0,-");
  EXPECT_EQ(store_->UpdateStateByAddress(L"127.0.0.4", 4002, 0, L"2024-01-01 00:00:00"), 0);
  EXPECT_EQ(folder_.Query("SELECT State||','||LastConnection FROM Devices WHERE ID=4"), "0,2024-01-01 00:00:00");

  // The quote would end an SQL text literal if it were pasted into the statement; it has to come
  // back unchanged.
  EXPECT_EQ(store_->UpdateACMetaMD5(L"AABBCCDDEEFF", L"a'b"), 0);
  EXPECT_EQ(store_->UpdateScheduleMD5(L"AABBCCDDEEFF", L"s2"), 0);
  EXPECT_EQ(store_->UpdateACInfoMD5(L"AABBCCDDEEFF", L"i2"), 0);
  EXPECT_EQ(store_->UpdateConfigMD5(L"AABBCCDDEEFF", L"c2"), 0);
  EXPECT_EQ(folder_.Query("SELECT ACMetaMD5||','||ScheduleMD5||','||ACInfoMD5||','||ConfigMD5 FROM Devices WHERE ID=1"),
            "a'b,s2,i2,c2");
}

TEST_F(ServiceDeviceStore, ManyAddressesGoOfflineTogetherOrNotAtAll) {
  // Rows of two addresses go offline; an address without a row changes
  // nothing; the other rows stay as they were.
  EXPECT_EQ(store_->UpdateStatesByAddress({{L"127.0.0.2", 4000}, {L"127.0.0.9", 1}, {L"127.0.0.4", 4002}}, 0,
                                          L"2024-01-01 00:00:00"),
            0);
  // Row 2 shares no full address with the list and stays online with no time; row 3 was offline
  // already and gets no time either.
  EXPECT_EQ(folder_.Query("SELECT group_concat(ID||':'||State||':'||IFNULL(LastConnection,'-'), ' ') FROM Devices"),
            "1:0:2024-01-01 00:00:00 2:1:- 3:0:- 4:0:2024-01-01 00:00:00");
  EXPECT_EQ(store_->UpdateStatesByAddress({}, 0, nullptr), 0);

  // A failure on one address keeps every row as it was and is reported.
  folder_.Exec("UPDATE Devices SET State=1 WHERE ID IN (1, 4);"
               "CREATE TRIGGER refuse BEFORE UPDATE ON Devices WHEN NEW.ID = 4 BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // Row 1 matches first and row 4 then fails in the trigger. ABORT undoes only the statement that
  // failed, so if the addresses are written one by one, row 1 returns to 1 only through a rollback
  // of the whole list.
  EXPECT_THROW(store_->UpdateStatesByAddress({{L"127.0.0.2", 4000}, {L"127.0.0.4", 4002}}, 0, nullptr),
               CppSQLite3Exception);
  EXPECT_EQ(folder_.Query("SELECT group_concat(State, '') FROM Devices WHERE ID IN (1, 4)"), "11");
  // The connection is usable afterwards.
  EXPECT_EQ(store_->UpdateStatesByAddress({{L"127.0.0.2", 4000}}, 0, nullptr), 0);
  // The trigger is still in place but fires only for ID 4, so this update of row 1 can pass.
  EXPECT_EQ(folder_.Query("SELECT State FROM Devices WHERE ID=1"), "0");
}

TEST_F(ServiceDeviceStore, EveryOnlineDeviceGoesOfflineWhenTheDatabaseCanBeWrittenInTime) {
  using namespace std::chrono_literals;
  const std::string rows = "SELECT group_concat(ID||':'||State||':'||LastConnection, ' ') FROM Devices";
  // Each row needs a time here: a NULL one would make the row's text NULL, and group_concat would
  // silently skip that row.
  folder_.Exec("UPDATE Devices SET LastConnection='2024-01-01 00:00:00';");
  // Without a time each row keeps when it was last seen.
  EXPECT_EQ(store_->SetAllOffline(nullptr, 1s), 3);
  EXPECT_EQ(folder_.Query(rows),
            "1:0:2024-01-01 00:00:00 2:0:2024-01-01 00:00:00 3:0:2024-01-01 00:00:00 4:0:2024-01-01 00:00:00");
  // With one, only the rows that were online get it.
  folder_.Exec("UPDATE Devices SET State=1 WHERE ID IN (1, 4);");
  // The result counts the rows that changed: rows 1 and 4 were online, so 2, while the first call
  // found rows 1, 2 and 4 and returned 3.
  EXPECT_EQ(store_->SetAllOffline(L"2024-05-06 07:08:09", 1s), 2);
  EXPECT_EQ(folder_.Query(rows),
            "1:0:2024-05-06 07:08:09 2:0:2024-01-01 00:00:00 3:0:2024-01-01 00:00:00 4:0:2024-05-06 07:08:09");

  // Another program holds the write lock: the write is given up once its
  // wait is over, or as soon as giveUp says so, and changes nothing.
  folder_.Exec("UPDATE Devices SET State=1 WHERE ID=1;");
  sqlite3* other = nullptr;
  // SQLite locks belong to a connection, not to a thread, so a second handle on the same file can
  // block the store from within this one thread.
  ASSERT_EQ(sqlite3_open(folder_.Db().c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once instead of at the first write. Reads stay possible,
  // which the State query below relies on.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(store_->SetAllOffline(nullptr, 50ms), -1);
  int asked = 0;
  // The callback says no twice and yes the third time. The count of 3 shows that it is asked
  // repeatedly and not again after a yes; the 60 seconds are only there to be cut short.
  EXPECT_EQ(store_->SetAllOffline(nullptr, 60s, [&] { return ++asked == 3; }), -1);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(folder_.Query("SELECT State FROM Devices WHERE ID=1"), "1");
  // The thread's connection waits for its own time again: a write lock let
  // go a moment later is waited for.
  EXPECT_EQ(GetThreadDB()->BusyTimeout(), kDefaultBusyTimeoutMs);
  // The update below starts while the lock is held and succeeds only by waiting about 300 ms. The
  // main thread leaves the handle alone until the join, and closes it only after that.
  std::thread release([other] {
    std::this_thread::sleep_for(300ms);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(store_->UpdateStateByMac(L"AABBCCDDEEFF", 0, nullptr), 0);
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(folder_.Query("SELECT State FROM Devices WHERE ID=1"), "0");
}

TEST_F(ServiceDeviceStore, RelaysDevicesByStateAndMacs) {
  const auto relays = store_->GetDeviceRelays(1);
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays[0].RelayType, L"RelayTypeA");
  EXPECT_EQ(relays[0].RelayName, L"Front");
  EXPECT_EQ(relays[0].Mac, L"AABBCCDDEEFF");
  EXPECT_EQ(relays[1].RelayType, L"RelayTypeSB");

  const auto online = store_->GetDevicesByState(1);
  // There is one relay list for each online device. Row 2 has no relays but keeps its place as an
  // empty list, so the positions still follow the devices.
  ASSERT_EQ(online.size(), 3u);
  EXPECT_EQ(online[0].size(), 2u);
  EXPECT_TRUE(online[1].empty());
  EXPECT_EQ(online[2].size(), 1u);

  const auto macs = store_->GetAllMacs();
  // Row 3, with its empty MAC, is not listed. Copying into a vector lets the comparison work
  // whatever container is returned.
  EXPECT_EQ(std::vector<CString>(macs.begin(), macs.end()),
            (std::vector<CString>{L"AABBCCDDEEFF", L"AABBCCDDEE00", L"AABBCCDDEE01"}));
}

TEST_F(ServiceDeviceStore, InputStatusIsInsertedOnceThenUpdated) {
  InputStatusInfo status{};
  status.DeviceID = 1;
  wcscpy(status.Input, L"0101");
  EXPECT_EQ(store_->UpdateInputStatus(&status), 0);
  wcscpy(status.Input, L"1111");
  EXPECT_EQ(store_->UpdateInputStatus(&status), 0);
  // A count of 1 after two calls shows that the second one changed the existing row instead of
  // adding another.
  EXPECT_EQ(folder_.Query("SELECT COUNT(*)||','||MAX(InputStatus) FROM DeviceInputStatus WHERE DeviceID=1"), "1,1111");
  EXPECT_EQ(store_->UpdateInputStatus(nullptr), -1);
}

}  // namespace
