#pragma once
// What the end-to-end tests of a device's traffic with a person at its door
// behind it share: the door (relay A, released by an emergency), the
// person's stored entry, the door's frames (the person's question at an
// exit reader and an emergency alarm), the device's rows by person, and the
// service's lines on the device.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "tests/service/common/WorkerSiteTest.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {

// A person at a device's door: D1 entered an hour ago by a device of no
// row and asks at an exit reader (allowed); the alarm is an emergency,
// which releases every served door.
inline constexpr char kDoorPerson[] = "D1";
inline constexpr char kOtherDevice[] = "0200000000FF";
inline constexpr char kDoorTrace[] = "DOOR1";
inline constexpr int kDoorReaderMode = 2;  // an exit reader
inline constexpr int kDoorAlarmId = 7001;
inline constexpr int kEmergencyCode = 9;
inline constexpr char kDoorAlarmTime[] = "2024-05-01 10:00:00";

class DoorSiteTest : public WorkerSiteTest {
 protected:
  // Device n has a door (relay A); an emergency releases every served door.
  void AddDoor(int n) const {
    folder_.Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'A' FROM Devices "
                 "WHERE Mac = '" + Key(n) + "';"
                 "REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1');");
  }
  // The door's person entered an hour ago by a device of no row: the entry
  // is stored.
  void StoreDoorPersonsEntry() const {
    folder_.Exec("INSERT INTO AccessRecord (DeviceMAC, Status, PersonnelID, CreateTime, AccessMode) VALUES ('" +
                 std::string(kOtherDevice) + "', 0, '" + kDoorPerson +
                 "', datetime('now', 'localtime', '-1 hour'), 1);");
  }
  // The frames of the person at device n's door: the question at its exit
  // reader, then the emergency alarm.
  static std::string DoorFrames(int n, const std::string& person = kDoorPerson) {
    return sim::AntiPassbackRequestFrame(Key(n), kDoorReaderMode, person, kDoorTrace) +
           sim::AlarmFrame(sim::SimMac(n), kDoorAlarmId, kEmergencyCode, "Emergency", kDoorAlarmTime);
  }
  // The device's rows by person (with personChars above 0, people told
  // apart by the first personChars characters of their personnel IDs).
  std::map<std::string, int> Stored(const std::string& key, size_t personChars = 0) const {
    const std::string person =
        personChars > 0 ? "substr(PersonnelID, 1, " + std::to_string(personChars) + ")" : std::string("PersonnelID");
    const std::string list = folder_.Query("SELECT group_concat(p || '=' || n, ',') FROM (SELECT " + person +
                                           " AS p, COUNT(*) AS n FROM AccessRecord WHERE DeviceMAC = '" + key +
                                           "' GROUP BY p)");
    std::map<std::string, int> stored;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
      const size_t at = item.rfind('=');
      if (at != std::string::npos) stored[item.substr(0, at)] = std::atoi(item.c_str() + at + 1);
    }
    return stored;
  }
  // The service's errors and warnings and its lines naming the device (the
  // first `most`).
  std::string Lines(const std::string& key, int most = 200) const {
    std::stringstream all(service_->Output());
    std::string lines;
    int count = 0;
    for (std::string line; std::getline(all, line) && count < most;) {
      if (line.find(key) != std::string::npos || line.rfind("【E】", 0) == 0 || line.rfind("【W】", 0) == 0) {
        lines += line + "\n";
        ++count;
      }
    }
    return lines;
  }
};

}  // namespace orvo::test
