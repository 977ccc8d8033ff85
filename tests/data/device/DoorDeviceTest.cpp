/*
 * Runs the device store's door, relay, input status and person lookups against two known devices.
 * SetUp adds both devices anew for each test and keeps their IDs in lan_ and other_, which go into
 * the SQL text and the expected values. Rows enter through the store's own inserts or through
 * plain SQL, and the store's getters read them back.
 */
#include "tests/data/device/DeviceFixture.h"

namespace {

class DoorDeviceTest : public orvo::testing::DeviceStoreTest {
 protected:
  void SetUp() override {
    // The addresses differ so that a filter on 192.168 matches lan_ and passes over other_.
    lan_ = AddDevice({1, L"192.168.0.10", L"AABBCCDDEE01", L"Lobby", L"1.0", L"M", 0});
    other_ = AddDevice({0, L"10.1.1.1", L"AABBCCDDEE02", L"Yard", L"1.0", L"M", 0});
  }
  int lan_ = 0, other_ = 0;
};

TEST_F(DoorDeviceTest, DoorPageCarriesRelaysInOrderAndInputStatus) {
  const std::vector<DeviceRelayInfo> relays = {{L"RelayTypeA", L"Main"}, {L"RelayTypeB", L"Side"},
                                               {L"RelayTypeSA", L"Siren"}};
  EXPECT_EQ(0, Devices()->InsertDeviceRelays(relays, lan_));
  Exec(L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (" + CString(std::to_wstring(lan_)) +
       L", '0100')");

  const auto doors = Devices()->GetDoorDeviceList(0, 0, L"192.168", 2, L"", false);
  ASSERT_EQ(1u, doors.size());
  const DoorDeviceInfo& door = doors[0];
  EXPECT_EQ(lan_, door.ID);
  EXPECT_EQ(1, door.State);
  EXPECT_EQ(CString(L"Lobby"), door.LocationName);
  EXPECT_EQ(CString(L"AABBCCDDEE01"), door.Mac);
  EXPECT_EQ(CString(L"0100"), door.InputStatus);
  ASSERT_EQ(3u, door.Relays.size());
  for (size_t i = 0; i < relays.size(); ++i) {
    EXPECT_EQ(relays[i].RelayType, door.Relays[i].RelayType);
    EXPECT_EQ(relays[i].RelayName, door.Relays[i].RelayName);
  }

  // other_ comes first although it was added second. Having no relay or status rows gives it empty
  // fields and does not drop it from the list.
  const auto all = Devices()->GetDoorDeviceList(0, 0, L"", 2, L"", false);
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(other_, all[0].ID);
  EXPECT_TRUE(all[0].Relays.empty());
  EXPECT_TRUE(all[0].InputStatus.IsEmpty());
  EXPECT_EQ(1u, Devices()->GetDoorDeviceList(0, 1, L"", 2, L"", true).size());
}

TEST_F(DoorDeviceTest, DevicesByIdsKeepTheOrderOfTheIds) {
  Devices()->InsertDeviceRelays({{L"RelayTypeA", L"Main"}}, other_);
  // 999 belongs to no device and is dropped without leaving a gap, so lan_, third in the request,
  // is found at index 1.
  const auto doors = Devices()->GetDevicesByIDs({other_, 999, lan_});
  ASSERT_EQ(2u, doors.size());
  EXPECT_EQ(other_, doors[0].ID);
  EXPECT_EQ(1u, doors[0].Relays.size());
  EXPECT_EQ(lan_, doors[1].ID);
  EXPECT_TRUE(doors[1].InputStatus.IsEmpty());
}

TEST_F(DoorDeviceTest, GuardsAndDeletes) {
  EXPECT_EQ(-1, Devices()->InsertDeviceRelays({{L"RelayTypeA", L"Main"}}, 0));
  EXPECT_EQ(0, Count(L"SELECT count(*) FROM DeviceRelay"));
  // An empty relay list counts as success, while an empty ID list for the deletes gives -1. An ID
  // without rows, such as 555, gives 0.
  EXPECT_EQ(0, Devices()->InsertDeviceRelays({}, lan_));
  EXPECT_EQ(-1, Devices()->DeleteDeviceRelayByVector({}));
  EXPECT_EQ(-1, Devices()->DeleteDeviceInputStatusByVector({}));
  EXPECT_EQ(0, Devices()->DeleteDeviceRelayByVector({555}));

  Devices()->InsertDeviceRelays({{L"RelayTypeA", L"Main"}}, lan_);
  // With the same relay on both devices, the delete has to go by device ID and not by relay type
  // or name.
  Devices()->InsertDeviceRelays({{L"RelayTypeA", L"Main"}}, other_);
  EXPECT_EQ(0, Devices()->DeleteDeviceRelayByVector({lan_}));
  EXPECT_TRUE(Devices()->GetDeviceRelays(lan_).empty());
  EXPECT_EQ(1u, Devices()->GetDeviceRelays(other_).size());
}

TEST_F(DoorDeviceTest, InputStatusReadsTheLastRow) {
  EXPECT_TRUE(Devices()->GetDeviceInputStatus(0).IsEmpty());
  const CString id(std::to_wstring(lan_));
  Exec(L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (" + id + L", '1000')");
  // The later row wins. The delete below must remove both rows, or '1000' would surface again.
  Exec(L"INSERT INTO DeviceInputStatus (DeviceID, InputStatus) VALUES (" + id + L", '0001')");
  EXPECT_EQ(CString(L"0001"), Devices()->GetDeviceInputStatus(lan_));
  EXPECT_EQ(0, Devices()->DeleteDeviceInputStatusByVector({lan_}));
  EXPECT_TRUE(Devices()->GetDeviceInputStatus(lan_).IsEmpty());
}

TEST_F(DoorDeviceTest, PersonsOfADeviceAreListedOnce) {
  Exec(L"INSERT INTO User (ID, PersonnelID, Name) VALUES (7, 'P7', 'Ann'), (8, 'P8', 'Bob')");
  const CString id(std::to_wstring(lan_));
  Exec(L"INSERT INTO DeviceAuthority (DeviceID, AuthorityID) VALUES (" + id + L", 1), (" + id + L", 2)");
  // User 7 reaches the device through authorities 1 and 2, yet is expected once. User 8 holds 3,
  // which the device lacks.
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (7, 1), (7, 2), (8, 3)");
  EXPECT_EQ((std::vector<int>{7}), Devices()->GetUserIDsOfDevice(lan_));
  EXPECT_TRUE(Devices()->GetUserIDsOfDevice(0).empty());
}

}  // namespace
