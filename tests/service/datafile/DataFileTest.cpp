// The device user, meta and schedule files written for a small site.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/db/DbUtil.h"
#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "service/datafile/ACInfo.h"
#include "service/datafile/ACMeta.h"
#include "service/datafile/DataFile.h"
#include "tests/service/datafile/SiteFixture.h"

namespace {

using orvo::test::ParseJson;
using orvo::test::ReadFileBytes;

std::string Md5(const std::string& bytes) {
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())))
      .ToUtf8();
}

constexpr char kOnlyUserType[] = "{\r\n   \"UserType\" : 1\r\n}\r\n";

class DataFileTest : public ::testing::Test {
 protected:
  CString Path(const char* name) const { return Utf8ToWString((site_.Root() / name).string()).c_str(); }
  std::string Read(const char* name) const { return ReadFileBytes(site_.Root() / name); }
  Json::Value Json(const char* name) const { return ParseJson(Read(name)); }
  // The user file is written encrypted only; its plain text.
  std::string UserFile() const { return orvo::test::DecryptFileBytes(site_.Root() / "ACInfo-AES.json"); }
  int RequestACID(const wchar_t* acid, const wchar_t* mac = L"A1B2C3D4E5F6", CString* md5 = nullptr) {
    ACIDRequestInfo request{};
    SafeWcscpy(request.ACID, 2048, acid);
    return CACInfoControl::GetInstance()->OnRequestACID(&request, mac, Path("ACInfo-AES.json"), md5);
  }
  std::vector<std::string> PerIDs(const Json::Value& root) const {
    std::vector<std::string> ids;
    for (const auto& user : root["User"]) ids.push_back(user["PerID"].asString());
    return ids;
  }

  orvo::test::SiteFolder site_;
};

TEST_F(DataFileTest, AllRequestWritesEveryAuthorisedUserWithRelaysPerSchedule) {
  ASSERT_EQ(0, RequestACID(L"ALL"));
  const Json::Value root = ParseJson(UserFile());
  EXPECT_EQ(1, root["UserType"].asInt());
  ASSERT_EQ((std::vector<std::string>{"P001", "P002"}), PerIDs(root));

  const Json::Value& alice = root["User"][0];
  EXPECT_EQ(1, alice["ID"].asInt());
  EXPECT_EQ("Alice", alice["Name"].asString());
  EXPECT_EQ("1001", alice["Card"].asString());
  EXPECT_EQ("1111", alice["PriKey"].asString());
  EXPECT_EQ("3", alice["LiftFloorNum"].asString());
  EXPECT_EQ(2, alice["ValTerm"].asInt());
  EXPECT_EQ(1u, alice["WebRelay"].asUInt());
  EXPECT_EQ("tftp://127.0.0.1/DownLoad/Avatar/alice.jpg", alice["FaceUrl"].asString());
  EXPECT_EQ("0123456789abcdef0123456789abcdef", alice["FaceMD5"].asString());
  EXPECT_FALSE(alice.isMember("FPUrl"));
  EXPECT_FALSE(alice.isMember("FPMD5"));
  // An "ALL" answer never carries the mobile credential.
  ASSERT_EQ(1u, alice["MobileAccess"].size());
  EXPECT_EQ("", alice["MobileAccess"][0]["Pin"].asString());
  EXPECT_EQ("", alice["MobileAccess"][0]["Key"].asString());
  // Schedule 1 through Staff (relay A) and Night (relay C, security A+B);
  // schedule 2 through Night only.
  ASSERT_EQ(2u, alice["ScheduleRelay"].size());
  EXPECT_EQ("1", alice["ScheduleRelay"][0]["ScheduleID"].asString());
  EXPECT_EQ("13", alice["ScheduleRelay"][0]["Relay"].asString());
  EXPECT_EQ("12", alice["ScheduleRelay"][0]["SecurityRelay"].asString());
  EXPECT_EQ("2", alice["ScheduleRelay"][1]["ScheduleID"].asString());
  EXPECT_EQ("3", alice["ScheduleRelay"][1]["Relay"].asString());

  const Json::Value& bob = root["User"][1];
  EXPECT_EQ("0", bob["LiftFloorNum"].asString());
  EXPECT_FALSE(bob.isMember("FaceUrl"));
  EXPECT_FALSE(bob.isMember("FaceMD5"));
  EXPECT_EQ("tftp://10.0.0.9/fp/bob.dat", bob["FPUrl"].asString());
  EXPECT_EQ("fedcba9876543210fedcba9876543210", bob["FPMD5"].asString());
  ASSERT_EQ(1u, bob["ScheduleRelay"].size());
  EXPECT_EQ("1", bob["ScheduleRelay"][0]["Relay"].asString());
  EXPECT_EQ("", bob["ScheduleRelay"][0]["SecurityRelay"].asString());
}

TEST_F(DataFileTest, PerIdRequestSendsOnlyPersonsAuthorisedOnTheDevice) {
  LogCapture log;
  // Carol exists but belongs to no group of this device; Dave to no group;
  // the empty ID and the text after the last ";" are no persons.
  ASSERT_EQ(0, RequestACID(L"P001;P003;;P004;P002;P001;P002"));
  const Json::Value root = ParseJson(UserFile());
  EXPECT_EQ((std::vector<std::string>{"P001", "P002", "P001"}), PerIDs(root));
  EXPECT_EQ("123456", root["User"][0]["MobileAccess"][0]["Pin"].asString());
  EXPECT_EQ("alice-key", root["User"][0]["MobileAccess"][0]["Key"].asString());
  EXPECT_EQ("", root["User"][1]["MobileAccess"][0]["Pin"].asString());
  EXPECT_EQ(2u, root["User"][0]["ScheduleRelay"].size());
  EXPECT_TRUE(log.Contains(L"Personnel P003 is not authorised on device 1, skipped."));
  EXPECT_TRUE(log.Contains(L"Personnel P004 is not authorised on device 1, skipped."));
  EXPECT_EQ(std::string::npos, UserFile().find("carol"));
}

// The devices get the bytes they always got: the decrypted text is the one
// the plain ACInfo.json used to hold, and the file and its MD5 text are the
// ones the file encryption made of it (recorded for this site when the user
// file was still written in plain and then encrypted from disk).
TEST_F(DataFileTest, UserFileKeepsItsBytesAndMd5Text) {
  const struct {
    const wchar_t* acid;
    const char* plainMd5;
    const char* fileMd5;
  } cases[] = {
      {L"ALL", "530b9e6770b0110224bbad589f7f9ae7", "c402ec29540c5beb2f69dd7bdba8bce0"},
      {L"P001;P003;;P004;P002;P001;P002", "1e21b5a9f48ae087aa7b7403bf2f9de7", "785dbb12c109974aed7f805572ee937d"},
  };
  for (const auto& c : cases) {
    CString md5;
    ASSERT_EQ(0, RequestACID(c.acid, L"A1B2C3D4E5F6", &md5));
    EXPECT_EQ(c.plainMd5, Md5(UserFile())) << WStringToUtf8(c.acid);
    EXPECT_EQ(c.fileMd5, Md5(Read("ACInfo-AES.json"))) << WStringToUtf8(c.acid);
    EXPECT_EQ(c.fileMd5, md5.ToUtf8()) << WStringToUtf8(c.acid);
  }
}

// The rows the files are made from read the same through the UTF-8 reader
// as through the wrapper's wide texts, awkward values included.
TEST_F(DataFileTest, Utf8RowsReadAsTheWrapperReads) {
  site_.Exec(
      "CREATE TABLE Probe (ID INTEGER PRIMARY KEY, T, N);"
      "INSERT INTO Probe (T, N) VALUES ('plain', 42), (NULL, NULL), ('', ''), ('abcdefg', ' 7'), "
      "('abcdefgh', '-12x'), ('abcdef\u6771', 99999999999), ('abcde\U0001F600', -99999999999), "
      "(CAST(X'41FF42' AS TEXT), 3.75), (CAST(X'4100424344' AS TEXT), CAST(X'310032' AS TEXT)), "
      "(CAST(X'EDA080' AS TEXT), CAST(X'D9A3' AS TEXT)), (CAST(X'C0AF' AS TEXT), 'x'), "
      "(CAST(X'61E6' AS TEXT), '+5'), ('Zo\u00eb \u6771 \U0001F600', '  2147483648');");
  struct Value {
    std::string small, large;
    int text, number;
  };
  std::vector<Value> utf8, wide;
  ForEachDeviceRow("select T, N from Probe where ID > ? order by ID;", 0, [&](const Utf8Row& row) {
    char small[8], large[32];
    row.Copy(small, 0);
    row.Copy(large, 0);
    utf8.push_back({small, large, row.Int(0), row.Int(1)});
  });
  auto db = GetThreadDB();
  CppSQLite3Statement stmt = db->CompileStatement(L"select T, N from Probe where ID > 0 order by ID;");
  for (CppSQLite3StatementQuery query = stmt.ExecuteQuery(); !query.IsEof(); query.NextRow()) {
    char small[8], large[32];
    CopyUtf8(small, query.GetFieldValue(0));
    CopyUtf8(large, query.GetFieldValue(0));
    wide.push_back({small, large, RowInt(query, 0), RowInt(query, 1)});
  }
  ASSERT_EQ(13u, wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(wide[i].small, utf8[i].small) << i;
    EXPECT_EQ(wide[i].large, utf8[i].large) << i;
    EXPECT_EQ(wide[i].text, utf8[i].text) << i;
    EXPECT_EQ(wide[i].number, utf8[i].number) << i;
  }
  EXPECT_EQ("abcdef", utf8[5].small);  // cut before a character that does not fit
  EXPECT_EQ(INT_MAX, utf8[5].number);
}

TEST_F(DataFileTest, AcidListsEndWithASemicolon) {
  const struct {
    const wchar_t* text;
    std::vector<CString> ids;
  } cases[] = {
      {L"A;B;", {L"A", L"B"}},
      {L"A;B", {L"A"}},
      {L"A;;B;", {L"A", L"", L"B"}},
      {L"A", {}},
      {L"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ids, SplitACIDList(c.text)) << WStringToUtf8(c.text);
}

TEST_F(DataFileTest, UnknownDeviceWritesNothing) {
  LogCapture log;
  EXPECT_EQ(-1, RequestACID(L"ALL", L"FFFFFFFFFFFF"));
  EXPECT_FALSE(std::filesystem::exists(site_.Root() / "ACInfo-AES.json"));
  EXPECT_TRUE(log.Contains(L"CACInfoControl::OnRequestACID:GetDeviceSettingByMac failed."));
  EXPECT_EQ(-1, CACInfoControl::GetInstance()->OnRequestACID(nullptr, L"A1B2C3D4E5F6", Path("ACInfo-AES.json")));
}

TEST_F(DataFileTest, DeviceWithoutGroupsGetsFilesWithTheUserTypeOnly) {
  EXPECT_EQ(0, RequestACID(L"ALL", L"B1B2C3D4E5F6"));
  EXPECT_EQ(0, CACMetaManager::GetInstance()->BuildACMetaFile(2, Path("ACMeta.json")));
  EXPECT_EQ(0, CACMetaManager::GetInstance()->BuildScheduleFile(2, Path("Schedule.json")));
  EXPECT_EQ(kOnlyUserType, UserFile());
  for (const char* name : {"ACMeta.json", "Schedule.json"}) EXPECT_EQ(kOnlyUserType, Read(name)) << name;
}

TEST_F(DataFileTest, MetaFileListsEachUserOnceInTheWritersLayout) {
  ASSERT_EQ(0, CACMetaManager::GetInstance()->BuildACMetaFile(1, Path("ACMeta.json")));
  // Alice is in two groups of the device and still listed once.
  EXPECT_EQ(
      "{\r\n"
      "   \"User\" : [\r\n"
      "      {\r\n"
      "         \"Meta\" : \"1700000001\",\r\n"
      "         \"PerID\" : \"P001\"\r\n"
      "      },\r\n"
      "      {\r\n"
      "         \"Meta\" : \"1700000002\",\r\n"
      "         \"PerID\" : \"P002\"\r\n"
      "      }\r\n"
      "   ],\r\n"
      "   \"UserType\" : 1\r\n"
      "}\r\n",
      Read("ACMeta.json"));
}

TEST_F(DataFileTest, ScheduleFileHoldsTheDevicesSchedulesAndHolidays) {
  ASSERT_EQ(0, CACMetaManager::GetInstance()->BuildScheduleFile(1, Path("Schedule.json")));
  const Json::Value root = Json("Schedule.json");
  ASSERT_EQ(2u, root["Schedule"].size());
  const Json::Value& work = root["Schedule"][0];
  EXPECT_EQ(1u, work["ID"].asUInt());
  EXPECT_EQ(1u, work["Type"].asUInt());
  EXPECT_EQ("2024-01-01-2024-12-31", work["Date"].asString());
  EXPECT_EQ("08:00-18:00", work["Daily"].asString());
  EXPECT_EQ("1111100", work["Weekly"].asString());
  EXPECT_EQ("Work", work["Name"].asString());
  // Only one end of the range set: no range.
  EXPECT_EQ("", root["Schedule"][1]["Date"].asString());
  EXPECT_EQ("", root["Schedule"][1]["Daily"].asString());
  // New Year belongs to two of the device's groups and is listed twice;
  // Shutdown has no dates and therefore no DateSlot.
  ASSERT_EQ(3u, root["Holiday"].size());
  EXPECT_EQ("New Year", root["Holiday"][0]["Name"].asString());
  EXPECT_EQ(1, root["Holiday"][0]["RepeatByYear"].asInt());
  EXPECT_EQ("2024-01-01", root["Holiday"][0]["DateSlot"][0]["Begin"].asString());
  EXPECT_EQ("2024-01-02", root["Holiday"][0]["DateSlot"][0]["End"].asString());
  EXPECT_EQ("New Year", root["Holiday"][1]["Name"].asString());
  EXPECT_EQ("Shutdown", root["Holiday"][2]["Name"].asString());
  EXPECT_EQ(0, root["Holiday"][2]["RepeatByYear"].asInt());
  EXPECT_FALSE(root["Holiday"][2].isMember("DateSlot"));
  EXPECT_FALSE(root["Holiday"][0].isMember("ID"));
}

TEST_F(DataFileTest, FilesAreWhole64BitJsonWithCrLfLinesOnly) {
  ASSERT_EQ(0, RequestACID(L"ALL"));
  const std::string text = UserFile();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_NE(0xEF, static_cast<unsigned char>(text[0]));  // no byte-order mark
  // Keys in sorted order within a user object.
  EXPECT_LT(text.find("\"Card\""), text.find("\"FaceMD5\""));
  EXPECT_LT(text.find("\"ScheduleRelay\""), text.find("\"ValTerm\""));
  // No temporary file and no plain copy is left beside it.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(site_.Root())) {
    if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::vector<std::string>{"ACInfo-AES.json"}, files);
}

// A large copy's MD5 text is taken as it is encrypted when the text is
// expected to be as long as the copy it replaces (or as the last copy of
// its kind); whether or not it is, the MD5 text and the bytes are those of
// the file made.
TEST_F(DataFileTest, LargeCopyHasTheMd5TextOfItsBytesWhateverItsFormerLength) {
  const struct {
    const char* file;
    size_t length;
    char fill;
    const char* former;  // bytes the file holds before, or null for none
  } cases[] = {
      {"first.json", 300000, 'a', nullptr},          // nothing to go by
      {"first.json", 300000, 'b', nullptr},          // as long as the former copy, other bytes
      {"first.json", 300017, 'c', nullptr},          // longer than the former copy
      {"second.json", 300017, 'd', nullptr},         // as long as the last copy made
      {"third.json", 250003, 'e', nullptr},          // shorter than the last copy made
      {"fourth.json", 250003, 'f', "not a header"},  // a former file that is no copy
      {"fifth.json", 250003, 'g', "\xAA\xAE\x00\x01\x00\x03\xD0\x93\x00\x00\x00\x00\x00\x00\x00\x00"},
  };
  for (const auto& c : cases) {
    const std::string name = c.file;
    if (c.former != nullptr) {
      std::ofstream(site_.Root() / name, std::ios::binary)
          .write(c.former, name == "fifth.json" ? 16 : static_cast<std::streamsize>(std::strlen(c.former)));
    }
    std::string text(c.length, c.fill);
    for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('0' + i % 10);
    DataFileWriter writer(CString(), Path(c.file), L"DataFileTest::LargeCopy");
    ASSERT_TRUE(writer.IsOpen());
    for (size_t at = 0; at < text.size(); at += 70000) writer.WritePiece(text.substr(at, 70000));
    CString md5;
    ASSERT_EQ(0, writer.Commit(&md5)) << name << " " << c.fill;
    const std::string bytes = Read(c.file);
    EXPECT_EQ(Md5(bytes), md5.ToUtf8()) << name << " " << c.fill;
    EXPECT_EQ(text, orvo::test::DecryptFileBytes(site_.Root() / name).substr(0, text.size())) << name << " " << c.fill;
  }
}

TEST_F(DataFileTest, UnwritablePathIsReported) {
  LogCapture log;
  site_.WriteFile("blocker", "x");
  EXPECT_EQ(-1, CACInfo::GetInstance()->CreateACInfoFile(Path("blocker/ACInfo-AES.json"), {}));
  EXPECT_TRUE(log.Contains(L"CACInfo::CreateACInfoFile:Open failed."));
  EXPECT_EQ(-1, CACMeta::GetInstance()->CreateACMetaFile(Path("blocker/ACMeta.json"), {}));
  EXPECT_TRUE(log.Contains(L"CACMeta::CreateACMetaFile:Open failed."));
  EXPECT_EQ("x", Read("blocker"));
}

}  // namespace
