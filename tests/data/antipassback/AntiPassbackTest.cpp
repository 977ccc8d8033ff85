/*
 * Checks how the anti-passback store saves, lists, searches and deletes the reader settings of
 * devices, using a database that starts with three devices. The tests write through the manager,
 * then read the settings back through it and the device's Flag with direct SQL, so both the rows
 * and the mark left on the device are seen. Triggers that abort one statement make the database
 * fail partway and show that a list of devices is handled as one transaction. Saves and deletes
 * set Flag, so earlier marks have to be cleared before a later one can be proved.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "data/antipassback/AntiPassbackSetting.h"
#include "data/device/DeviceManager.h"
#include "tests/data/record/StoreTestDatabase.h"

namespace {

class AntiPassbackTest : public StoreTestDatabase {
 protected:
  void SetUp() override {
    StoreTestDatabase::SetUp();
    // The first two names differ only in their last character. If a search for 50% treated the
    // percent sign as a wildcard, it would find both devices instead of device 1 alone. The base
    // SetUp has to run first, since these rows go into the database it prepares.
    Exec(L"INSERT INTO Devices (ID, IP, Mac, LocationName, Flag) VALUES "
         L"(1, '10.0.0.1', 'AA0000000001', 'Front 50%', 0), (2, '10.0.0.2', 'AA0000000002', 'Front 500', 0), "
         L"(3, '10.0.0.3', 'AA0000000003', 'Yard', 0)");
  }

  static DeviceAntiPassbackInfo Device(int id, std::initializer_list<std::pair<const wchar_t*, int>> readers) {
    DeviceAntiPassbackInfo info;
    info.DeviceID = id;
    // Pairs are copied in order and repeats are kept, which lets a test hand the store the same
    // sensor twice.
    for (const auto& [sensor, mode] : readers) {
      AntiPassbackSettingInfo setting;
      setting.SensorType = sensor;
      setting.AccessMode = mode;
      info.Settings.push_back(setting);
    }
    return info;
  }

  // "Sensor=mode" of every row of the device, sorted.
  static std::set<std::wstring> Rows(int deviceID) {
    std::set<std::wstring> rows;
    for (const AntiPassbackSettingInfo& s : CAntiPassbackManager::GetInstance()->GetAntiPassbackSettingByDevice(deviceID).Settings) {
      rows.insert(s.SensorType.str() + L"=" + std::to_wstring(s.AccessMode));
    }
    return rows;
  }

  static int Flag(int deviceID) {
    return ScalarInt(L"SELECT Flag FROM Devices WHERE ID = " + std::to_wstring(deviceID));
  }

  CAntiPassbackManager* manager_ = CAntiPassbackManager::GetInstance();
};

TEST_F(AntiPassbackTest, SaveReplacesTheDeviceRowsAndMarksIt) {
  // The old rows overlap the first case on purpose: WiegandC has to disappear and Internal has to
  // change from 2 to 1, so merely adding the new rows would not pass.
  Exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (1, 'WiegandC', 1), (1, 'Internal', 2)");
  const struct {
    DeviceAntiPassbackInfo device;
    std::set<std::wstring> rows;
  } cases[] = {
      {Device(1, {{L"Internal", 1}, {L"WiegandB", 2}}), {L"Internal=1", L"WiegandB=2"}},
      {Device(1, {{L"WiegandA", 1}, {L"WiegandA", 2}}), {L"WiegandA=2"}},  // the later one wins
      {Device(1, {}), {}},                                                  // removes every row
  };
  // The cases build on each other: the empty list in the last one has to remove the WiegandA=2 row
  // left by the second.
  for (const auto& c : cases) {
    // Without this reset, the Flag set by the previous case would satisfy the check below.
    Exec(L"UPDATE Devices SET Flag = 0");
    EXPECT_TRUE(manager_->SaveAntiPassbackSetting(&c.device));
    EXPECT_EQ(Rows(1), c.rows);
    EXPECT_EQ(Flag(1), 1);
    EXPECT_EQ(Flag(2), 0);
  }
}

TEST_F(AntiPassbackTest, SaveOfSeveralDevicesRollsBackAsOne) {
  Exec(L"INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) VALUES (1, 'WiegandD', 2)");
  // The refused device is the middle one of three, so a save working in list order has already
  // replaced device 1's rows when it fails.
  Exec(L"CREATE TRIGGER refuse_two BEFORE INSERT ON DeviceAntiPassbackSetting WHEN NEW.DeviceID = 2 "
       L"BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(manager_->SaveAntiPassbackSettings(
      {Device(1, {{L"Internal", 1}}), Device(2, {{L"Internal", 1}}), Device(3, {{L"Internal", 2}})}));
  // The old row is back and the new Internal row is gone, so both the removal and the insert for
  // device 1 were undone.
  EXPECT_EQ(Rows(1), (std::set<std::wstring>{L"WiegandD=2"}));
  EXPECT_EQ(Rows(3), std::set<std::wstring>{});
  EXPECT_EQ(Flag(1), 0);
  // SQLite refuses BEGIN inside an open transaction, so this succeeds only if the failed save
  // closed its own. The ROLLBACK then ends the one opened here.
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"ROLLBACK");

  Exec(L"DROP TRIGGER refuse_two");
  EXPECT_TRUE(manager_->SaveAntiPassbackSettings({Device(1, {{L"Internal", 1}}), Device(2, {{L"WiegandB", 2}})}));
  EXPECT_EQ(Rows(1), (std::set<std::wstring>{L"Internal=1"}));
  EXPECT_EQ(Rows(2), (std::set<std::wstring>{L"WiegandB=2"}));
  EXPECT_EQ(Flag(1) + Flag(2) + Flag(3), 2);
}

TEST_F(AntiPassbackTest, PageLineShowsEntryAndExitReaders) {
  // Mode 1 puts a reader under Entry and mode 2 under Exit, while WiegandD with mode 0 shows in
  // neither. WiegandA is displayed as plain Wiegand, but WiegandB and WiegandC keep their letter.
  ASSERT_TRUE(manager_->SaveAntiPassbackSettings(
      {Device(1, {{L"Internal", 1}, {L"WiegandA", 1}, {L"WiegandC", 2}, {L"WiegandD", 0}}), Device(3, {{L"WiegandB", 2}})}));
  // Passing 0, 0 returns both lines here, whereas 1, 1 further down returns a single one.
  const std::list<AntiPassbackListInfo> lines = manager_->GetAntiPassbackList(0, 0, L"");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(manager_->GetAntiPassbackCount(L""), 2);
  for (const AntiPassbackListInfo& line : lines) {
    if (line.DeviceID == 1) {
      EXPECT_EQ(line.LocationName, L"Front 50%");
      EXPECT_EQ(line.IP, L"10.0.0.1");
      EXPECT_EQ(line.MAC, L"AA0000000001");
      EXPECT_TRUE(line.Entry == L"Internal,Wiegand" || line.Entry == L"Wiegand,Internal") << line.Entry.ToUtf8();
      EXPECT_EQ(line.Exit, L"WiegandC");
    } else {
      EXPECT_EQ(line.DeviceID, 3);
      EXPECT_EQ(line.Entry, L"");
      EXPECT_EQ(line.Exit, L"WiegandB");
    }
  }
  EXPECT_EQ(manager_->GetAntiPassbackList(1, 1, L"").size(), 1u);
}

TEST_F(AntiPassbackTest, SearchMatchesLocationIpOrMacLiterally) {
  ASSERT_TRUE(manager_->SaveAntiPassbackSettings(
      {Device(1, {{L"Internal", 1}}), Device(2, {{L"Internal", 1}}), Device(3, {{L"Internal", 1}})}));
  // Lower-case front finds both Front devices, so letter case is ignored. The underscore would
  // match any character if it acted as a wildcard, and the last two texts would alter the SQL if
  // they were pasted into it; all three must find nothing.
  const struct {
    const wchar_t* search;
    std::set<int> devices;
  } cases[] = {
      {L"front", {1, 2}}, {L"50%", {1}}, {L"10.0.0.3", {3}}, {L"0000000002", {2}},
      {L"_", {}},         {L"'", {}},    {L"Yard') OR (1=1", {}},
  };
  for (const auto& c : cases) {
    std::set<int> devices;
    for (const AntiPassbackListInfo& line : manager_->GetAntiPassbackList(0, 0, c.search)) devices.insert(line.DeviceID);
    EXPECT_EQ(devices, c.devices) << CString(c.search).ToUtf8();
    EXPECT_EQ(manager_->GetAntiPassbackCount(c.search), static_cast<int>(c.devices.size())) << CString(c.search).ToUtf8();
  }
}

TEST_F(AntiPassbackTest, DeletesRemoveRowsAndMarkDevices) {
  ASSERT_TRUE(manager_->SaveAntiPassbackSettings(
      {Device(1, {{L"Internal", 1}}), Device(2, {{L"Internal", 1}}), Device(3, {{L"Internal", 1}})}));
  Exec(L"UPDATE Devices SET Flag = 0");

  manager_->DeleteAntiPassbackSetting(3);
  EXPECT_EQ(Rows(3), std::set<std::wstring>{});
  EXPECT_EQ(Flag(3), 1);

  const std::list<int> both{1, 2};
  // A refused delete reaches the caller as an exception, whereas a refused save returns false.
  // Device 1 must keep both its row and its cleared Flag, because the list is deleted as a unit.
  Exec(L"CREATE TRIGGER keep_two BEFORE DELETE ON DeviceAntiPassbackSetting WHEN OLD.DeviceID = 2 "
       L"BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(manager_->DeleteAntiPassbackSettingByVector(&both), CppSQLite3Exception);
  EXPECT_EQ(Rows(1), (std::set<std::wstring>{L"Internal=1"}));
  EXPECT_EQ(Flag(1), 0);
  EXPECT_NO_THROW(Exec(L"BEGIN"));
  Exec(L"ROLLBACK");

  Exec(L"DROP TRIGGER keep_two");
  EXPECT_TRUE(manager_->DeleteAntiPassbackSettingByVector(&both));
  EXPECT_EQ(ScalarInt(L"SELECT COUNT(*) FROM DeviceAntiPassbackSetting"), 0);
  EXPECT_EQ(Flag(1) + Flag(2), 2);
}

}  // namespace

TEST_F(AntiPassbackTest, DevicesWithoutSettingsMoveToTheListAfterASave) {
  Exec(L"UPDATE Devices SET Firmware = 'FW-Yard' WHERE ID = 3");
  CDeviceManager* devices = CDeviceManager::GetInstance();
  // Collects the IDs in a vector, not a set, because the order of the list is part of what is
  // checked.
  auto ids = [&](const wchar_t* search) {
    std::vector<int> out;
    for (const DeviceInfo& d : devices->GetDevicesWithoutAntiPassback(0, 0, search)) out.push_back(d.ID);
    return out;
  };
  EXPECT_EQ(ids(L""), (std::vector<int>{3, 2, 1}));  // newest first
  EXPECT_EQ(devices->GetDevicesWithoutAntiPassbackCount(L""), 3);
  EXPECT_TRUE(manager_->GetAntiPassbackList(0, 0, L"").empty());

  const DeviceAntiPassbackInfo two = Device(2, {{L"Internal", 1}});
  ASSERT_TRUE(manager_->SaveAntiPassbackSetting(&two));
  EXPECT_EQ(ids(L""), (std::vector<int>{3, 1}));
  EXPECT_EQ(manager_->GetAntiPassbackList(0, 0, L"").size(), 1u);

  // The search is literal, and the count searches the columns the list does:
  // a text that matches only the firmware finds nothing in either.
  const struct {
    // Device 2 now has settings and has left this list, so Front finds only device 1.
    const wchar_t* search;
    std::vector<int> ids;
  } cases[] = {{L"50%", {1}}, {L"Front", {1}}, {L"10.0.0.3", {3}}, {L"FW-Yard", {}}, {L"_", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ids(c.search), c.ids) << CString(c.search).ToUtf8();
    EXPECT_EQ(devices->GetDevicesWithoutAntiPassbackCount(c.search), static_cast<int>(c.ids.size()));
  }
  EXPECT_EQ(devices->GetDevicesWithoutAntiPassback(1, 1, L"").size(), 1u);
}
