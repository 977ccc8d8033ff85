#pragma once
// A small site in a temporary program folder: two devices, four persons
// (cards, private keys, a face, a fingerprint, one mobile credential),
// three authority groups with relay masks, two schedules and two holidays.
//
// Device 1 (A1B2C3D4E5F6) carries groups 1 "Staff" (relay A) and 3 "Night"
// (relay C, security relays A and B); device 2 (B1B2C3D4E5F6) carries none.
// Alice (P001) is in Staff and Night, Bob (P002) in Staff, Carol (P003)
// only in Guests (a group of another device), Dave (P004) in no group.
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/db/ThreadDB.h"
#include "platform/win/Process.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/support/LogCapture.h"
#include "tests/service/common/ServiceTestEnv.h"

namespace orvo::test {

constexpr char kSiteSql[] = R"SQL(
INSERT INTO Devices (ID, IP, Mac, Port, State) VALUES (1, '127.0.0.1', 'A1B2C3D4E5F6', 0, 1), (2, '127.0.0.1', 'B1B2C3D4E5F6', 0, 0);
INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, FPUrl, FPMD5, MetaTime, WebRelay, Floor)
  VALUES (1, 'P001', 'Alice', '1001', '1111', 'alice.jpg', '0123456789abcdef0123456789abcdef', '', '', 1700000001, 1, 3),
         (2, 'P002', 'Bob', '1002', '', '', '', 'tftp://10.0.0.9/fp/bob.dat', 'fedcba9876543210fedcba9876543210', 1700000002, 0, 0),
         (3, 'P003', 'Carol', '1003', '', '', '', '', '', 1700000003, 0, 0),
         (4, 'P004', 'Dave', '1004', '', '', '', '', '', 1700000004, 0, 0);
INSERT INTO MobileAccess (UserID, Pin, [Key]) VALUES (1, '123456', 'alice-key'), (3, '654321', 'carol-key');
INSERT INTO Authority (ID, Name) VALUES (1, 'Staff'), (2, 'Guests'), (3, 'Night');
INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (1, 1), (2, 1), (1, 3), (3, 2);
INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag)
  VALUES (1, 1, '1', '0'), (1, 3, '4', '3'), (99, 2, '2', '0');
INSERT OR REPLACE INTO Schedule (ID, Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd)
  VALUES (1, 'Work', 1, '2024-01-01', '2024-12-31', '1111100', '08:00', '18:00'),
         (2, 'Night', 0, '2024-01-01', '', '1111111', '', '');
INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1), (1, 3), (2, 3), (1, 2);
INSERT INTO AccessHoliday (ID, Name, IsRepeatByYear) VALUES (1, 'New Year', 1), (2, 'Shutdown', 0);
INSERT INTO AccessHolidayDate (AccessHolidayID, BeginDate, EndDate) VALUES (1, '2024-01-01', '2024-01-02');
INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (1, 1), (3, 1), (3, 2);
)SQL";

// The program folder holding the site (or another one given as SQL); the
// executable path points into it while the fixture lives.
class SiteFolder : public ProgramFolder {
 public:
  explicit SiteFolder(const std::string& siteSql = kSiteSql) {
    Exec(siteSql);
    orvo::process::SetExecutablePathForTesting((Root() / "ORVOServices").wstring());
    CloseThreadDB();
  }
  ~SiteFolder() {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
};

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plain content of an encrypted data file; "" when it is not one.
inline std::string DecryptFileBytes(const std::filesystem::path& path) {
  const std::string file = ReadFileBytes(path);
  std::string plain;
  if (AesDecryptDataFile(reinterpret_cast<const unsigned char*>(file.data()), file.size(), GetBuiltInAesKey().c_str(),
                         &plain) != 0) {
    return std::string();
  }
  return plain;
}

inline Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  return root;
}

}  // namespace orvo::test
