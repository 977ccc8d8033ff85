// The bytes every device gets, on a site of many varied persons: the plain
// text of each data file, its encrypted copy and the MD5 text stored and
// sent. The figures were recorded from the writers as they were before the
// user file was made by several threads at once; any change to the text,
// the order of its users, the encryption or the hash shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "service/datafile/ACInfo.h"
#include "service/keysend/KeySend.h"
#include "tests/service/datafile/SiteFixture.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::ReadFileBytes;

std::string Md5(const std::string& bytes) {
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())))
      .ToUtf8();
}

constexpr int kPersons = 2000;

// A person's row, varied by its number: names in several scripts (one cut
// at its field, one with a character beyond the basic plane, one with
// quotes, a backslash and a tab, one not valid UTF-8), with and without a
// card (empty or null), a private key, a face, a fingerprint, a mobile
// credential; floors beyond the signed range; empty meta times.
std::string PersonSql(int i) {
  static const char* const kNames[] = {
      "'Person %d'",
      "'Zoë Ångström %d'",
      "'王小明 %d'",
      "'Ölçü \"quoted\" \\ back' || char(9) || '%d'",
      "'Bartholomew-Maximilian Fitzgerald-Worthington %d'",
      "'😀 Smile %d'",
      "'Ивана Петровна Смирнова %d'",
      "CAST(X'41C328' AS TEXT) || '%d'",
  };
  char name[128];
  std::snprintf(name, sizeof name, kNames[i % 8], i);
  const std::string n = std::to_string(i);
  const std::string perId = i % 97 == 0 ? "'Ü-" + n + "'" : "'P" + n + "'";
  const std::string card = i % 11 == 0 ? "NULL" : i % 3 == 0 ? "''" : "'9000" + n + "'";
  const std::string priKey = i % 4 == 0 ? "''" : "'K" + n + "'";
  const std::string avatar = i % 2 == 0 ? "'face" + n + ".jpg', '0123456789abcdef0123456789abcd" + std::to_string(10 + i % 90) + "'"
                                        : "'', ''";
  const std::string fp = i % 5 == 0 ? "'tftp://10.0.0.9/fp/" + n + ".dat', 'fedcba9876543210fedcba98765432" +
                                          std::to_string(10 + i % 90) + "'"
                                    : "'', ''";
  const std::string meta = i % 17 == 0 ? "''" : std::to_string(1700000000 + i);
  const std::string floor = i % 7 == 0 ? "-1" : std::to_string(i % 10);
  return "(" + n + ", " + perId + ", " + name + ", " + card + ", " + priKey + ", " + avatar + ", " + fp + ", " + meta +
         ", " + std::to_string(i % 3) + ", " + floor + ")";
}

// Six authority groups over three devices with varied relay flags (group 5
// has none on device 1, so its members get no schedule there; device 3
// carries one group, a sixth of the persons, spread over all of them);
// every person in one or two groups, some in none; four schedules;
// holidays.
std::string VariedSiteSql() {
  std::string sql =
      "INSERT INTO Devices (ID, IP, Mac, Port, State) VALUES (1, '127.0.0.1', 'A1B2C3D4E5F6', 0, 1), "
      "(2, '127.0.0.1', 'B1B2C3D4E5F6', 0, 0), (3, '127.0.0.1', 'C1B2C3D4E5F6', 0, 0);\n"
      "INSERT INTO Authority (ID, Name) VALUES (1, 'Staff'), (2, 'Guests'), (3, 'Night'), (4, 'Lift'), (5, 'Lobby'), "
      "(6, 'Depot');\n"
      "INSERT INTO DeviceAuthority (DeviceID, AuthorityID, DeviceRelayFlag, DeviceSecurityRelayFlag) VALUES "
      "(1, 1, '1', '0'), (1, 2, '2', '1'), (1, 3, '4', '3'), (1, 4, '9', '2'), (1, 5, '0', '0'), "
      "(2, 2, '8', '0'), (2, 6, '15', '3'), (3, 6, '2', '2');\n"
      "INSERT OR REPLACE INTO Schedule (ID, Name, Type, DateStart, DateEnd, Weekly, TimeStart, TimeEnd) VALUES "
      "(1, 'Work', 1, '2024-01-01', '2024-12-31', '1111100', '08:00', '18:00'), "
      "(2, 'Nacht Ü', 0, '2024-01-01', '', '1111111', '', ''), "
      "(3, 'Weekend', 1, '', '', '0000011', '09:00', '13:00'), "
      "(4, 'Always', 0, '', '', '1111111', '00:00', '23:59');\n"
      "INSERT INTO AuthoritySchedule (ScheduleID, AuthorityID) VALUES (1, 1), (1, 3), (2, 3), (1, 2), (3, 2), (4, 4), "
      "(2, 4), (3, 5), (4, 6), (1, 6);\n"
      "INSERT INTO AccessHoliday (ID, Name, IsRepeatByYear) VALUES (1, 'New Year', 1), (2, 'Betriebsruhe ä', 0), "
      "(3, 'Depot day', 1);\n"
      "INSERT INTO AccessHolidayDate (AccessHolidayID, BeginDate, EndDate) VALUES (1, '2024-01-01', '2024-01-02'), "
      "(2, '2024-08-01', '2024-08-14'), (2, '2024-12-24', '2024-12-31');\n"
      "INSERT INTO AuthorityHoliday (AuthorityID, AccessHolidayID) VALUES (1, 1), (3, 1), (3, 2), (6, 3), (4, 2);\n";
  std::string users =
      "INSERT INTO User (ID, PersonnelID, Name, CardNumber, PriviteKey, Avatar, AvatarMD5, FPUrl, FPMD5, MetaTime, "
      "WebRelay, Floor) VALUES ";
  std::string members = "INSERT INTO UserAuthority (UserID, AuthorityID) VALUES ";
  std::string mobile = "INSERT INTO MobileAccess (UserID, Pin, [Key]) VALUES ";
  for (int i = 1; i <= kPersons; ++i) {
    const std::string n = std::to_string(i);
    users += (i > 1 ? ", " : "") + PersonSql(i);
    if (i % 13 != 0) members += "(" + n + ", " + std::to_string(1 + i % 6) + "), ";
    if (i % 4 == 0 && (i / 4) % 6 != i % 6) members += "(" + n + ", " + std::to_string(1 + (i / 4) % 6) + "), ";
    if (i % 6 == 0) mobile += "(" + n + ", '" + std::to_string(100000 + i) + "', 'key-" + n + "-ü'), ";
  }
  members.resize(members.size() - 2);
  mobile.resize(mobile.size() - 2);
  return sql + users + ";\n" + members + ";\n" + mobile + ";\n";
}

class DataFileBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::to_string(kPersons), site_.Query("select count(*) from User"));
  }

  orvo::test::SiteFolder site_{VariedSiteSql()};
};

TEST_F(DataFileBytesTest, UserFilesKeepTheirBytesAndMd5Texts) {
  std::string list;
  for (int i = 1; i <= kPersons; i += 7) list += (i % 97 == 0 ? "Ü-" : "P") + std::to_string(i) + ";";
  list += "P1;nobody;;P2";
  const struct {
    const wchar_t* mac;
    std::wstring acid;
    const char* plainMd5;
    const char* fileMd5;
  } cases[] = {
      {L"A1B2C3D4E5F6", L"ALL", "43847112156a548b29ecb4a913846779", "926639f6d1c46d1e16aa965c65b17f23"},
      {L"B1B2C3D4E5F6", L"ALL", "b0e1983037261b47e18381f46887d66d", "e3479e4a2d8eec8cdf8b1dae06e3a3e3"},
      {L"A1B2C3D4E5F6", Utf8ToWString(list), "36fbe46691db1ee98b4ae6f7733645b6", "6c4143213995fcfd440da0a064912c4f"},
      {L"C1B2C3D4E5F6", L"ALL", "336e4b70f0c534461ef5e7dbd36d579a", "019055affc448f14a8b9386a444b98e2"},
  };
  const fs::path file = site_.Root() / "ACInfo-AES.json";
  for (const auto& c : cases) {
    ACIDRequestInfo request{};
    SafeWcscpy(request.ACID, 2048, c.acid.c_str());
    CString md5;
    ASSERT_EQ(0, CACInfoControl::GetInstance()->OnRequestACID(
                     &request, c.mac, Utf8ToWString(file.string()).c_str(), &md5));
    const std::string plain = orvo::test::DecryptFileBytes(file);
    EXPECT_EQ(c.plainMd5, Md5(plain)) << WStringToUtf8(c.mac);
    EXPECT_EQ(c.fileMd5, Md5(ReadFileBytes(file))) << WStringToUtf8(c.mac);
    EXPECT_EQ(c.fileMd5, md5.ToUtf8()) << WStringToUtf8(c.mac);
  }
}

TEST_F(DataFileBytesTest, KeySendFilesKeepTheirBytesAndMd5Texts) {
  CKeyControl* job = CKeyControl::GetInstance();
  job->SetSender([](const ServiceDeviceInfo&, const uint8_t*, int, const CKeyControl::Sent& sent) { sent(0, 0); });
  job->SetConfigBuilder([](int, std::string* text) {
    *text = "Config.DoorSetting.RELAY.NameA=Tür\n";
    return true;
  });
  for (const wchar_t* mac : {L"A1B2C3D4E5F6", L"C1B2C3D4E5F6"}) {
    KeySendInfo info{};
    SafeWcscpy(info.Mac, 20, mac);
    ASSERT_EQ(0, job->AddKeySend(&info));
    ASSERT_EQ(0, job->CheckKeySend());
  }
  job->SetSender(nullptr);
  job->SetConfigBuilder(nullptr);
  const struct {
    const char* mac;
    int device;
    const char* plain;
    const char* copy;
    const char* column;
    const char* plainMd5;
    const char* copyMd5;
  } files[] = {
      {"A1B2C3D4E5F6", 1, "ACMeta.json", "ACMeta-AES.json", "ACMetaMD5", "7a1c7050bb82d08423306221385d9c79",
       "ab1f408c3af9480bebbaafc42b7cde0e"},
      {"A1B2C3D4E5F6", 1, "Schedule.json", "Schedule-AES.json", "ScheduleMD5", "8703fd0de19ede0eee3d4c826ddcff47",
       "b7a36574c91a6555766c31842f54350a"},
      {"C1B2C3D4E5F6", 3, "ACMeta.json", "ACMeta-AES.json", "ACMetaMD5", "58e0d8cc90a9f8079c5e25d680fc0b2f",
       "42044085d64a6dd425cfee63a97cc6a3"},
      {"C1B2C3D4E5F6", 3, "Schedule.json", "Schedule-AES.json", "ScheduleMD5", "ccf450decb961c86d0c2728380cdba18",
       "d5160349d99cb9846aa0aabc009e4044"},
  };
  for (const auto& f : files) {
    const fs::path folder = site_.Root() / "DownLoad/ACMeta" / f.mac;
    EXPECT_EQ(f.plainMd5, Md5(ReadFileBytes(folder / f.plain))) << f.mac << " " << f.plain;
    EXPECT_EQ(f.copyMd5, Md5(ReadFileBytes(folder / f.copy))) << f.mac << " " << f.copy;
    EXPECT_EQ(f.copyMd5, site_.Query(std::string("select ") + f.column + " from Devices where ID=" +
                                     std::to_string(f.device)))
        << f.mac << " " << f.column;
  }
}

}  // namespace
