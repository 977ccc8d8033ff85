#include "service/records/RecordImport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/db/ThreadDB.h"
#include "core/util/Md5.h"
#include "core/util/StringUtil.h"
#include "platform/win/Process.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/records/RecordFileReader.h"
#include "service/store/EventMarks.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/records/UploadTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kMac[] = L"AABBCCDDEEFF";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
    // A new database: the marks of stored events are read from it, as in a
    // new process.
    svc::CEventMarks::Instance().Reset();
    folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
                 "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber, PriviteKey) "
                 "VALUES(1, 'P1', 'Ada', 7, '00998877', '1234');");
    fs::create_directories(folder_.Root() / "Upload");
  }
  void TearDown() override {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  std::string Rows(const std::string& columns, const std::string& table = "AccessRecord") {
    return folder_.Query("SELECT group_concat(r, ';') FROM (SELECT " + columns + " AS r FROM " + table +
                         " ORDER BY ID);");
  }
  // An encrypted upload of the JSON text; its MD5 text.
  std::string Upload(const fs::path& path, const std::string& json) {
    const fs::path plain = folder_.Root() / "plain.json";
    std::ofstream(plain, std::ios::binary | std::ios::trunc) << json;
    fs::create_directories(path.parent_path());
    EXPECT_EQ(AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), path.c_str()), 0);
    return GetFileMD5String(CString::FromUtf8(path.string())).ToUtf8();
  }
  static ActivityInfo Activity(int type, const wchar_t* perId, const wchar_t* initiator) {
    ActivityInfo a{};
    a.Type = type;
    a.Response = 0;
    a.AccessMode = 1;
    a.Time = 1719792000;
    SafeWcscpy(a.PerID, 64, perId);
    SafeWcscpy(a.Initiator, 64, initiator);
    SafeWcscpy(a.PicName, 256, L"snap.jpg");
    SafeWcscpy(a.Relay, 32, L"1");
    return a;
  }
  static SyncActivityInfo Sync(const wchar_t* name, const std::string& md5) {
    SyncActivityInfo s{};
    SafeWcscpy(s.FileName, 256, name);
    SafeWcscpy(s.FileMD5, 36, CString::FromUtf8(md5).GetString());
    return s;
  }
  orvo::test::ProgramFolder folder_;
};

}  // namespace

TEST(VerificationModes, SingleEventsAndFilesDiffer) {
  struct Case {
    int type, event, file;
  } cases[] = {{2, 4, 4},   {16, 4, 0},  {3, 2, 2},   {15, 2, 0},    {4, 1, 1},
               {18, 1, 0},  {19, 1, 0},  {5, 32, 0},  {6, 8, 8},     {11, 64, 0},
               {101, 16, 16}, {104, kTemperatureRecord, 0}, {7, kNoRecord, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(EventVerificationMode(c.type), c.event) << c.type;
    EXPECT_EQ(FileVerificationMode(c.type), c.file) << c.type;
  }
}

TEST_F(RecordTest, ReportedEventsFindTheirPerson) {
  ASSERT_EQ(StoreActivity(Activity(16, L"", L"1234"), kMac), 0);      // private key
  ASSERT_EQ(StoreActivity(Activity(3, L"", L"00998877"), kMac), 0);   // card number
  ASSERT_EQ(StoreActivity(Activity(6, L"", L"Ada"), kMac), 0);        // name; UserName is the text
  ASSERT_EQ(StoreActivity(Activity(101, L"P1", L"x"), kMac), 0);      // personnel ID
  ASSERT_EQ(StoreActivity(Activity(4, L"", L"unknown"), kMac), 0);    // no lookup: Initiator kept
  ASSERT_EQ(StoreActivity(Activity(7, L"P1", L""), kMac), 0);         // stores nothing
  EXPECT_EQ(Rows("VerificationMode||','||PersonnelID||','||UserName||','||DepartmentID||','||DeviceMAC"),
            "4,P1,Ada,7,AABBCCDDEEFF;2,P1,Ada,7,AABBCCDDEEFF;8,P1,Ada,7,AABBCCDDEEFF;"
            "16,P1,Ada,7,AABBCCDDEEFF;1,unknown,,0,AABBCCDDEEFF");
  EXPECT_EQ(Rows("Snapshot||','||RelayFlag||','||CreateTime", "AccessRecord WHERE ID = 1"),
            "snap.jpg,1," + folder_.Query("SELECT datetime(1719792000, 'unixepoch', 'localtime');"));
  EXPECT_EQ(Rows("COUNT(*)", "TemperatureRecord"), "0");
  ASSERT_EQ(StoreActivity(Activity(104, L"", L"36.6"), kMac), 0);
  EXPECT_EQ(Rows("Temperature||','||Snapshot||','||DeviceMAC", "TemperatureRecord"), "36.6,snap.jpg,AABBCCDDEEFF");
  EXPECT_EQ(Rows("COUNT(*)"), "5");
  // A store that fails is reported, so the device is not told it was kept.
  folder_.Exec("DROP TABLE AccessRecord;");
  EXPECT_EQ(StoreActivity(Activity(2, L"P1", L""), kMac), -1);
}

TEST_F(RecordTest, UploadNamesStayInsideTheUploadFolder) {
  for (const wchar_t* name : {L"", L".", L"..", L"../x.json", L"a/b.json", L"a\\b.json", L"/etc/passwd", L"x..json",
                              L"C:x.json"})
    EXPECT_FALSE(IsBareFileName(name)) << CString(name).ToUtf8();
  EXPECT_TRUE(IsBareFileName(L"Record-20240701.json"));
  EXPECT_TRUE(GetUploadedFilePath(L"../x.json", kMac).IsEmpty());
  const CString shared = GetUploadedFilePath(L"r.json", kMac);
  EXPECT_EQ(shared.ToUtf8(), (folder_.Root() / "Upload" / "r.json").string());
  fs::create_directories(folder_.Root() / "Upload" / "AABBCCDDEEFF");
  std::ofstream(folder_.Root() / "Upload" / "AABBCCDDEEFF" / "r.json") << "x";
  EXPECT_EQ(GetUploadedFilePath(L"r.json", kMac).ToUtf8(), (folder_.Root() / "Upload" / "AABBCCDDEEFF" / "r.json").string());
}

TEST_F(RecordTest, UploadedRecordFileIsImportedOnceThenRemoved) {
  const fs::path file = folder_.Root() / "Upload" / "rec.json";
  const std::string md5 = Upload(file, R"({"count":2,"Records":[
      {"PerID":"P1","PicName":"a.jpg","Relay":"12","SecurityRelay":"1","Time":"1719792000","Response":0,
       "AccessMode":1,"Type":16},
      {"PerID":"P9","Time":"1719792060","Response":1,"Type":2,"Relay":5}]})");
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", md5), kMac), kUploadImported);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Rows("VerificationMode||','||PersonnelID||','||UserName||','||RelayFlag||','||SecurityRelayFlag||','||Status"),
            "0,P1,Ada,12,1,0;4,P9,,,,1");
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", md5), kMac), kUploadMissing);
  EXPECT_EQ(Rows("COUNT(*)"), "2");
}

TEST_F(RecordTest, BadUploadsAreRefusedAndKept) {
  const std::string records = R"({"Records":[{"PerID":"P1","Type":2}]})";
  // Hostile names never reach a file outside Upload/.
  const fs::path outside = folder_.Root() / "secret.json";
  const std::string outsideMd5 = Upload(outside, records);
  for (const wchar_t* name : {L"../secret.json", L"..\\secret.json", L"/tmp/secret.json"})
    EXPECT_EQ(SyncAccessRecordFile(Sync(name, outsideMd5), kMac), kUploadMissing);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(ReadAll(outside).substr(0, 2), std::string("\xAA\xAE"));  // not even decrypted

  // A wrong MD5 text: nothing is read, the file stays.
  const fs::path file = folder_.Root() / "Upload" / "rec.json";
  const std::string md5 = Upload(file, records);
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", std::string(32, '0')), kMac), kUploadMd5Mismatch);
  EXPECT_TRUE(fs::exists(file));

  // A file that is not a record file: reported as failed and kept.
  const fs::path bad = folder_.Root() / "Upload" / "bad.json";
  const std::string badMd5 = Upload(bad, "{not json");
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"bad.json", badMd5), kMac), kUploadImportFailed);
  EXPECT_TRUE(fs::exists(bad));

  // A store failure keeps nothing and keeps the file.
  folder_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::string two = Upload(file, R"({"Records":[{"PerID":"P1","Type":2},{"PerID":"P9","Type":2}]})");
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", two), kMac), kUploadImportFailed);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Rows("COUNT(*)"), "0");
}

// What a device names that is not a regular file of at most an upload's
// size is answered as missing: nothing of it is read or stored, and it is
// left as it is (what a link names too). The same name as an ordinary
// upload is then imported.
TEST_F(RecordTest, OnlyARegularFileWithinTheUploadLimitIsTaken) {
  const std::string records = R"({"Records":[{"PerID":"P1","Type":2}]})";
  const fs::path upload = folder_.Root() / "Upload";
  const fs::path outside = folder_.Root() / "outside" / "rec.json";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside, std::ios::binary) << records;
  for (const auto& c : orvo::test::kNotAnUploads) {
    SCOPED_TRACE(c.what);
    const orvo::test::PlantedUpload planted = orvo::test::PlantNotAnUpload(
        c.kind, upload, "AABBCCDDEEFF", "rec.json", outside, records, GetUploadSizeLimit());
    const std::string before = orvo::test::DescribeEntry(planted.entry);
    EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", planted.md5), kMac), kUploadMissing);
    EXPECT_EQ(orvo::test::DescribeEntry(planted.entry), before);
    if (!planted.kept.empty()) EXPECT_EQ(ReadAll(planted.kept), records);
    EXPECT_EQ(Rows("COUNT(*)"), "0");
    EXPECT_TRUE(!fs::exists(upload / ".import") || fs::is_empty(upload / ".import"));
    fs::remove_all(upload / "AABBCCDDEEFF");
  }
  fs::create_directories(upload / "AABBCCDDEEFF");
  fs::copy_file(outside, upload / "AABBCCDDEEFF" / "rec.json");
  const std::string md5 = GetFileMD5String(CString::FromUtf8(outside.string())).ToUtf8();
  EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", md5), kMac), kUploadImported);
  EXPECT_EQ(Rows("COUNT(*)"), "1");
  EXPECT_FALSE(fs::exists(upload / "AABBCCDDEEFF" / "rec.json"));
}

// The device's folder Upload/<MAC> is replaced by a link to a folder
// outside Upload after its upload's path was chosen (GetUploadedFilePath)
// and before the file is taken: the upload is missing, and the file the
// link reaches is neither read, nor moved, nor removed.
TEST_F(RecordTest, AFolderReplacedByALinkAfterTheUploadWasFoundIsNotGoneThrough) {
  const fs::path own = folder_.Root() / "Upload" / "AABBCCDDEEFF";
  const fs::path elsewhere = folder_.Root() / "elsewhere";
  Upload(own / "rec.json", R"({"Records":[{"PerID":"P1","Type":2}]})");
  const std::string content = ReadAll(own / "rec.json");
  const CString path = GetUploadedFilePath(L"rec.json", kMac);
  ASSERT_EQ(path.ToUtf8(), (own / "rec.json").string());
  fs::rename(own, elsewhere);
  fs::create_symlink(elsewhere, own);

  CRegularFile::Refusal refusal = CRegularFile::Refusal::kNone;
  EXPECT_FALSE(OpenUploadedFile(path, &refusal).IsOpen());
  EXPECT_EQ(refusal, CRegularFile::Refusal::kNotRegular);
  CRecordFileImport import(path, kMac);
  EXPECT_EQ(import.Check(), kUploadMissing);
  EXPECT_EQ(ImportAccessRecordFile(path, kMac), -1);
  EXPECT_EQ(ReadAll(elsewhere / "rec.json"), content);
  EXPECT_EQ(orvo::test::DescribeEntry(own), "a link to " + elsewhere.string());
  EXPECT_EQ(Rows("COUNT(*)"), "0");
  const fs::path aside = folder_.Root() / "Upload" / ".import";
  EXPECT_TRUE(!fs::exists(aside) || fs::is_empty(aside));
}

// An import's file is replaced, while aside, by a link to a file outside
// Upload: the import ending without storing it (the service stops) removes
// the link as the entry it is; it is neither put in the upload's place nor
// followed.
TEST_F(RecordTest, ALinkFoundAsideAtAnImportsEndIsRemovedNotPutBack) {
  const fs::path file = folder_.Root() / "Upload" / "AABBCCDDEEFF" / "rec.json";
  const std::string md5 = Upload(file, R"({"Records":[{"PerID":"P1","Type":2}]})");
  const fs::path outside = folder_.Root() / "outside.json";
  std::ofstream(outside, std::ios::binary) << "kept";
  CRecordFileImport import(Sync(L"rec.json", md5), kMac);
  ASSERT_EQ(import.Check(), kUploadImported);
  const fs::path aside = import.Path().ToUtf8();
  ASSERT_TRUE(fs::remove(aside));
  fs::create_symlink(outside, aside);
  import.Abandon();
  EXPECT_EQ(orvo::test::DescribeEntry(file), "nothing");
  EXPECT_EQ(orvo::test::DescribeEntry(aside), "nothing");
  EXPECT_EQ(ReadAll(outside), "kept");
  EXPECT_EQ(Rows("COUNT(*)"), "0");
}

namespace {

// A program folder inside a folder of the test's own (top/site/), so that
// whatever is made or changed outside the program folder shows.
class LeftoverTest : public ::testing::Test {
 protected:
  struct TempFolder {
    TempFolder() {
      std::string pattern = "/tmp/orvo-leftovers-XXXXXX";
      path = ::mkdtemp(pattern.data());
      fs::create_directories(path / "site");
    }
    ~TempFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  };
  void SetUp() override {
    orvo::process::SetExecutablePathForTesting((folder_.Root() / "ORVOServices").wstring());
    CloseThreadDB();
    fs::create_directories(Upload());
  }
  void TearDown() override {
    CloseThreadDB();
    orvo::process::SetExecutablePathForTesting(L"");
  }
  fs::path Upload() const { return folder_.Root() / "Upload"; }
  // Every entry below top with the text of each file, told without
  // following links, but those below the Upload folder (and the database
  // and log the program folder's own).
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top_.path); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == Upload() || it->path() == folder_.Root() / "DB" || it->path() == folder_.Root() / "log") {
        it.disable_recursion_pending();
        continue;
      }
      const bool file = !it->is_symlink() && it->is_regular_file();
      entries[it->path().string()] = orvo::test::DescribeEntry(it->path()) + (file ? " " + ReadAll(it->path()) : "");
    }
    return entries;
  }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  TempFolder top_;
  orvo::test::ProgramFolder folder_{top_.path / "site"};
};

}  // namespace

// At the start, what imports left aside is put back without following a
// link: a link in the place of Upload/.import, of a folder of it or of a
// file in one is removed as the entry it is, nothing outside the Upload
// folder is moved, changed or made, and a file left aside beside such a
// link is still put back.
TEST_F(LeftoverTest, LinksLeftAsideAreRemovedAndNeverFollowed) {
  const fs::path outside = top_.path / "outside";
  const fs::path aside = Upload() / ".import";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<fs::path> links;  // each removed as an entry
    bool putBack;                 // good.json, a regular file left aside beside them, is put back
  };
  const Case cases[] = {
      {"a link as Upload/.import",
       [&] {
         Write(outside / "1-1-1" / "AABBCCDDEEFF" / "rec.json", "outside");
         fs::create_symlink(outside, aside);
       },
       {aside},
       false},
      {"a link as a folder of Upload/.import",
       [&] {
         Write(aside / "1-1-1" / "AABBCCDDEEFF" / "good.json", "good");
         Write(outside / "AABBCCDDEEFF" / "rec.json", "outside");
         fs::create_symlink(outside, aside / "1-1-2");
       },
       {aside / "1-1-2"},
       true},
      {"links in a folder of Upload/.import",
       [&] {
         // To a file of the program folder outside Upload, and to one
         // outside the program folder.
         Write(folder_.Root() / "secret" / "rec.json", "secret");
         Write(outside / "other.json", "outside");
         Write(aside / "1-1-3" / "AABBCCDDEEFF" / "good.json", "good");
         fs::create_symlink(folder_.Root() / "secret" / "rec.json", aside / "1-1-3" / "AABBCCDDEEFF" / "rec.json");
         fs::create_symlink(outside / "other.json", aside / "1-1-3" / "other.json");
       },
       {aside / "1-1-3" / "AABBCCDDEEFF" / "rec.json", aside / "1-1-3" / "other.json"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& path : {aside, Upload() / "AABBCCDDEEFF", outside}) fs::remove_all(path);
    c.plant();
    const auto before = Outside();
    CRecordFileImport::PutBackLeftovers();
    EXPECT_EQ(Outside(), before);
    for (const fs::path& link : c.links) EXPECT_EQ(orvo::test::DescribeEntry(link), "nothing") << link;
    EXPECT_EQ(orvo::test::DescribeEntry(Upload() / "AABBCCDDEEFF" / "rec.json"), "nothing");
    EXPECT_EQ(orvo::test::DescribeEntry(Upload() / "other.json"), "nothing");
    EXPECT_EQ(orvo::test::DescribeEntry(Upload() / "AABBCCDDEEFF" / "good.json"),
              c.putBack ? "a file of 4 bytes" : "nothing");
    EXPECT_TRUE(!fs::exists(aside) || fs::is_empty(aside));
  }
}

// An import is stored a slice at a time, each slice committed (others see
// its rows at once); it ends with every event stored and the file removed,
// or, when a slice cannot be stored, with the rows of the slices before it
// taken out again and the file kept.
TEST_F(RecordTest, AnImportIsStoredInSlicesAndTakenOutWholeWhenASliceFails) {
  constexpr int kEvents = 200;
  std::string json = R"({"Records":[)";
  for (int n = 1; n <= kEvents; ++n) {
    json += std::string(n > 1 ? "," : "") + R"({"PerID":"P)" + std::to_string(n) + R"(","Type":2,"Time":"1719792000"})";
  }
  json += "]}";
  struct Case {
    const char* what;
    int refused;     // the event whose insert fails, 0 for none
    bool abandoned;  // given up after its first slice (the service stops)
  };
  for (const Case& c : {Case{"all stored", 0, false}, Case{"one refused late", 150, false},
                        Case{"given up midway", 0, true}}) {
    SCOPED_TRACE(c.what);
    // Each case its own: the receipt of the file an earlier case stored goes.
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice; "
                 "DROP TRIGGER IF EXISTS refuse;");
    if (c.refused > 0) {
      folder_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P" +
                   std::to_string(c.refused) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    const fs::path file = folder_.Root() / "Upload" / "slices.json";
    const std::string md5 = Upload(file, json);
    CRecordFileImport import(Sync(L"slices.json", md5), kMac);
    ASSERT_EQ(import.Check(), kUploadImported);
    // The shortest slices: one look at the clock every few events.
    int steps = 1;
    ASSERT_TRUE(import.Step(std::chrono::nanoseconds(1)));
    const int first = std::stoi(Rows("COUNT(*)"));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, kEvents);
    if (c.abandoned) import.Abandon();
    while (import.Step(std::chrono::nanoseconds(1))) ASSERT_LT(++steps, 1000);
    if (c.refused == 0 && !c.abandoned) {
      EXPECT_EQ(import.Result(), kUploadImported);
      EXPECT_EQ(import.Stored(), static_cast<uint64_t>(kEvents));
      EXPECT_EQ(Rows("COUNT(DISTINCT PersonnelID)"), std::to_string(kEvents));
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(import.Result(), kUploadImportFailed);
      EXPECT_EQ(Rows("COUNT(*)"), "0");
      EXPECT_TRUE(fs::exists(file));
    }
  }
}

namespace {

// A record file of `events` access events whose PerIDs are the prefix and
// a number.
std::string RecordJson(int events, const std::string& prefix = "P") {
  std::string json = R"({"Records":[)";
  for (int n = 1; n <= events; ++n) {
    json += std::string(n > 1 ? "," : "") + R"({"PerID":")" + prefix + std::to_string(n) +
            R"(","Type":2,"Time":"1719792000"})";
  }
  return json + "]}";
}

// What the next start makes of what imports left: every recorded one
// stepped to its end, then the files left aside put back.
void SettleAsTheNextStart() {
  for (const auto& import : CRecordFileImport::Unfinished()) {
    EXPECT_TRUE(import->Recovered());
    int steps = 0;
    while (import->Step(std::chrono::nanoseconds(1))) ASSERT_LT(++steps, 1000);
  }
  CRecordFileImport::PutBackLeftovers();
}

}  // namespace

// Whatever ends the process in an import (a kill, a power cut: the import
// object simply goes), the next start leaves what an orderly stop leaves:
// an import cut short before or in its slices keeps no row and its file is
// back where it was uploaded; one cut short after its last slice keeps its
// rows, its file goes, and the device that never had its answer and names
// the file again is answered as imported, with nothing stored twice.
TEST_F(RecordTest, WhatAnImportLeavesAtAnyEndIsSettledAtTheNextStart) {
  constexpr int kEvents = 200;
  struct Case {
    const char* what;
    int slices;  // slices stored before the end; -1: all of them
    int rows;    // rows kept
    bool fileBack;
  };
  const fs::path file = folder_.Root() / "Upload" / "AABBCCDDEEFF" / "rec.json";
  for (const Case& c : {Case{"before its first slice", 0, 0, true}, Case{"in its middle", 2, 0, true},
                        Case{"after its last slice", -1, kEvents, false}}) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice;");
    const std::string md5 = Upload(file, RecordJson(kEvents));
    {
      CRecordFileImport import(Sync(L"rec.json", md5), kMac);
      ASSERT_EQ(import.Check(), kUploadImported);
      EXPECT_FALSE(fs::exists(file)) << "read from a place of its own";
      for (int n = 0; c.slices < 0 || n < c.slices; ++n) {
        if (!import.Step(std::chrono::nanoseconds(1))) break;
      }
    }
    SettleAsTheNextStart();
    EXPECT_EQ(Rows("COUNT(*)"), std::to_string(c.rows));
    EXPECT_EQ(fs::exists(file), c.fileBack);
    EXPECT_TRUE(!fs::exists(folder_.Root() / "Upload" / ".import") ||
                fs::is_empty(folder_.Root() / "Upload" / ".import"));
    // The device names its file again.
    EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", md5), kMac), kUploadImported);
    EXPECT_EQ(Rows("COUNT(*)"), std::to_string(kEvents));
    EXPECT_EQ(Rows("COUNT(DISTINCT PersonnelID)"), std::to_string(kEvents));
    EXPECT_FALSE(fs::exists(file));
    // Answered once, the import is forgotten: a file named yet again is
    // missing.
    EXPECT_EQ(Rows("COUNT(*)", "RecordFileImport"), "0");
    EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", md5), kMac), kUploadMissing);
  }
}

// What an earlier run's import left recorded (its rows as a kill leaves
// them: unfinished with rows stored, or done) is settled at the next start
// without going through a link: one put at Upload/.import, at the import's
// own folder there or at its device's folder below that, naming a folder
// outside the program folder that holds a file of the import's name, is
// removed as the entry it is. Nothing outside is moved into Upload,
// changed or removed, and the rows are taken out (an unfinished import) or
// kept (a done one's receipt) as they are without the link.
TEST_F(LeftoverTest, AnEarlierRunsImportIsSettledWithoutGoingThroughALink) {
  const fs::path outside = top_.path / "outside";
  const fs::path aside = Upload() / ".import";
  struct Case {
    const char* what;
    fs::path link;      // where the link to outside is put
    fs::path holds;     // below outside: the file the import's names reach through it
    bool done;
  };
  const Case cases[] = {
      {"Upload/.import, unfinished", aside, "1-1-1/AABBCCDDEEFF/rec.json", false},
      {"Upload/.import, done", aside, "1-1-1/AABBCCDDEEFF/rec.json", true},
      {"the import's folder, unfinished", aside / "1-1-1", "AABBCCDDEEFF/rec.json", false},
      {"the import's folder, done", aside / "1-1-1", "AABBCCDDEEFF/rec.json", true},
      {"the device's folder of the import, unfinished", aside / "1-1-1" / "AABBCCDDEEFF", "rec.json", false},
      {"the device's folder of the import, done", aside / "1-1-1" / "AABBCCDDEEFF", "rec.json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& path : {aside, Upload() / "AABBCCDDEEFF", outside}) fs::remove_all(path);
    folder_.Exec(
        "DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice;"
        "INSERT INTO AccessRecord (DeviceMAC, PersonnelID) VALUES ('AABBCCDDEEFF', 'P1'), ('AABBCCDDEEFF', 'P2');"
        "INSERT INTO RecordFileImport (ID, DeviceMAC, FileName, FileMD5, Aside, Done) VALUES (7, 'AABBCCDDEEFF', "
        "'AABBCCDDEEFF/rec.json', '00112233445566778899aabbccddeeff', '1-1-1', " +
        std::string(c.done ? "CAST(strftime('%s', 'now') AS INTEGER)" : "0") +
        ");"
        "INSERT INTO RecordFileImportSlice (ImportID, FirstID, LastID) SELECT 7, MIN(ID), MAX(ID) FROM AccessRecord;");
    Write(outside / c.holds, "outside");
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(outside, c.link);
    const auto before = Outside();
    SettleAsTheNextStart();
    EXPECT_EQ(Outside(), before);
    EXPECT_EQ(orvo::test::DescribeEntry(Upload() / "AABBCCDDEEFF" / "rec.json"), "nothing");
    EXPECT_EQ(orvo::test::DescribeEntry(c.link), "nothing");
    EXPECT_TRUE(!fs::exists(aside) || fs::is_empty(aside));
    EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM AccessRecord;"), c.done ? "2" : "0");
    EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM RecordFileImport;"), c.done ? "1" : "0");
  }
}

// Whatever a file holds between its records (elements that are no
// records, members that are none of a record's fields, nested arrays), a
// slice looks at the clock once the reader has walked its budget of it: with
// the shortest slices the file takes a step per budget, and the import
// still stores every record once, in order, and removes the file.
TEST_F(RecordTest, AnImportsSliceEndsAfterABudgetOfTheFileWhateverItHolds) {
  constexpr size_t kFill = size_t{1} << 20;
  auto repeat = [](const std::string& unit) {
    std::string fill;
    while (fill.size() < kFill) fill += unit;
    return fill;
  };
  const std::string deep = std::string(990, '[') + std::string(990, ']');
  struct Case {
    const char* what;
    std::string json;
    bool encrypted;
  } cases[] = {
      {"zeros", R"({"Records":[{"PerID":"P1"},)" + repeat("0,") + R"({"PerID":"P2"},{"PerID":"P3"}]})", true},
      {"zeros, plain", R"({"Records":[{"PerID":"P1"},)" + repeat("0,") + R"({"PerID":"P2"},{"PerID":"P3"}]})", false},
      {"deep members", R"({"Records":[{"PerID":"P1"},{"PerID":"P2",)" + repeat("\"x\":" + deep + ",") +
                           R"("Type":2},{"PerID":"P3"}]})", true},
      {"many keys", R"({"Records":[{"PerID":"P1"},{)" + repeat("\"k\":0,") + R"("PerID":"P2"},{"PerID":"P3"}]})", true},
  };
  const fs::path file = folder_.Root() / "Upload" / "AABBCCDDEEFF" / "noise.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM AccessRecord;");
    std::string md5;
    if (c.encrypted) {
      md5 = Upload(file, c.json);
    } else {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.json;
      md5 = GetFileMD5String(CString::FromUtf8(file.string())).ToUtf8();
    }
    CRecordFileImport import(Sync(L"noise.json", md5), kMac);
    ASSERT_EQ(import.Check(), kUploadImported);
    uint64_t steps = 1;
    while (import.Step(std::chrono::nanoseconds(1))) ASSERT_LT(++steps, 10000u);
    EXPECT_GE(steps, kFill / (CRecordFileReader::kWalkBudget + 4));
    EXPECT_EQ(import.Result(), kUploadImported);
    EXPECT_EQ(import.Stored(), 3u);
    EXPECT_EQ(Rows("PersonnelID"), "P1;P2;P3");
    EXPECT_FALSE(fs::exists(file));
  }
}

// A done import keeps its record (the receipt of the file's name and MD5
// text): the same file named again is answered stored and nothing is stored
// twice, whether it is gone or uploaded again (then it goes unread); another
// file under that name is read as any upload. Receipts go after their time,
// or beyond a device's newest few.
TEST_F(RecordTest, AReceiptAnswersTheSameFileAgainUntilItExpires) {
  const fs::path file = folder_.Root() / "Upload" / "AABBCCDDEEFF" / "r.json";
  const auto importWhole = [&](const std::string& md5) {
    CRecordFileImport import(Sync(L"r.json", md5), kMac);
    const int status = import.Check();
    int steps = 0;
    while (status == kUploadImported && import.Step(std::chrono::hours(1))) ++steps;
    return status == kUploadImported ? import.Result() : status;
  };
  const std::string first = Upload(file, RecordJson(3));
  ASSERT_EQ(importWhole(first), kUploadImported);
  EXPECT_EQ(Rows("COUNT(*)"), "3");
  EXPECT_FALSE(fs::exists(file));
  // Gone, and uploaded again: answered stored, nothing stored again, the
  // upload removed unread.
  EXPECT_EQ(importWhole(first), kUploadImported);
  ASSERT_EQ(Upload(file, RecordJson(3)), first);
  EXPECT_EQ(importWhole(first), kUploadImported);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Rows("COUNT(*)"), "3");
  // Another file under the name: named as the first, its MD5 text differs
  // (kept); named as itself, it is stored.
  const std::string second = Upload(file, RecordJson(2, "Q"));
  EXPECT_EQ(importWhole(first), kUploadMd5Mismatch);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(importWhole(second), kUploadImported);
  EXPECT_EQ(Rows("COUNT(*)"), "5");
  // A device keeps its newest receipts, each for its time.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(CRecordFileImport::ExpireReceipts(now, 3600, 1), 1);
  EXPECT_EQ(importWhole(first), kUploadMissing);
  EXPECT_EQ(importWhole(second), kUploadImported);
  EXPECT_EQ(CRecordFileImport::ExpireReceipts(now + 7200, 3600, 1), 1);
  EXPECT_EQ(importWhole(second), kUploadMissing);
  EXPECT_EQ(Rows("COUNT(*)"), "5");
  EXPECT_EQ(folder_.Query("SELECT COUNT(*) FROM RecordFileImportSlice"), "0");
}

// A device uploads its file again under the same name while the first is
// imported (the upload server puts it in place by rename): the new file
// stays where it landed, unread, whether the import ends stored or fails;
// the file read goes either way.
TEST_F(RecordTest, AFileUploadedAgainDuringItsImportWaitsWhereItLanded) {
  const fs::path file = folder_.Root() / "Upload" / "AABBCCDDEEFF" / "rec.json";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the import fails" : "the import ends stored");
    // Each case its own: the receipt of the file an earlier case stored goes.
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice; "
                 "DROP TRIGGER IF EXISTS refuse;");
    if (fails) {
      folder_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P150' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    const std::string first = Upload(file, RecordJson(200));
    CRecordFileImport import(Sync(L"rec.json", first), kMac);
    ASSERT_EQ(import.Check(), kUploadImported);
    ASSERT_TRUE(import.Step(std::chrono::nanoseconds(1)));
    const std::string again = Upload(file, RecordJson(10, "Q"));
    int steps = 0;
    while (import.Step(std::chrono::nanoseconds(1))) ASSERT_LT(++steps, 1000);
    EXPECT_EQ(import.Result(), fails ? kUploadImportFailed : kUploadImported);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(GetFileMD5String(CString::FromUtf8(file.string())).ToUtf8(), again);
    EXPECT_EQ(Rows("COUNT(*)"), fails ? "0" : "200");
    folder_.Exec("DROP TRIGGER IF EXISTS refuse;");
    EXPECT_EQ(SyncAccessRecordFile(Sync(L"rec.json", again), kMac), kUploadImported);
    EXPECT_EQ(Rows("COUNT(*)"), fails ? "10" : "210");
  }
}

namespace {

// What a batch answered: each event's result and how many rows another
// connection could see when that event was acknowledged.
struct Answer {
  size_t index;
  int result;
  std::string visible;  // access rows|temperature rows
};

class ActivityBatchTest : public RecordTest {
 protected:
  // Stores the events as one batch on the thread's connection; counts its
  // commits (a hook returning true refuses the commit).
  std::vector<Answer> Store(const std::vector<ActivityInfo>& activities, bool refuseCommit = false,
                            const wchar_t* mac = kMac) {
    std::vector<ActivityEvent> events;
    for (const ActivityInfo& a : activities) events.push_back({a, CString(mac)});
    struct Hook {
      int commits = 0;
      bool refuse = false;
    } hook{0, refuseCommit};
    sqlite3_commit_hook(
        GetThreadDB()->Handle(),
        [](void* data) {
          auto* h = static_cast<Hook*>(data);
          ++h->commits;
          return h->refuse ? 1 : 0;
        },
        &hook);
    std::vector<Answer> answers;
    StoreActivities(events, [&](size_t i, int result) {
      answers.push_back({i, result, Rows("COUNT(*)") + "|" + Rows("COUNT(*)", "TemperatureRecord")});
    });
    sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
    commits_ = hook.commits;
    return answers;
  }
  // The same event a moment later (its device's next Seq): another event.
  static ActivityInfo Later(ActivityInfo a) {
    ++a.Seq;
    ++a.Time;
    return a;
  }
  static std::vector<int> Results(const std::vector<Answer>& answers) {
    std::vector<int> results;
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].index, i) << "acknowledged in arrival order";
      results.push_back(answers[i].result);
    }
    return results;
  }
  int commits_ = 0;
};

}  // namespace

TEST_F(ActivityBatchTest, EventsAreCommittedTogetherAndAcknowledgedAfterTheCommit) {
  // One event is refused by the database; it is answered "not stored"
  // while the others are kept.
  folder_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto answers = Store({Activity(4, L"P1", L""), Activity(104, L"", L"36.6"), Activity(7, L"P1", L""),
                              Activity(2, L"P9", L""), Activity(16, L"", L"1234"), Later(Activity(4, L"P1", L""))});
  EXPECT_EQ(commits_, 1);
  EXPECT_EQ(Results(answers), (std::vector<int>{0, 0, 0, -1, 0, 0}));
  for (const Answer& a : answers) EXPECT_EQ(a.visible, "3|1") << "every row is committed before the first answer";
  EXPECT_EQ(Rows("PersonnelID||','||UserName||','||VerificationMode"), "P1,Ada,1;P1,Ada,4;P1,Ada,1");
}

TEST_F(ActivityBatchTest, NothingIsAcknowledgedAsStoredWhenTheTransactionIsLost) {
  // The commit itself fails: nothing of the batch is kept, every event is
  // answered "not stored", and the connection is usable afterwards.
  auto answers = Store({Activity(4, L"P1", L""), Activity(104, L"", L"36.6")}, true);
  EXPECT_EQ(Results(answers), (std::vector<int>{-1, -1}));
  EXPECT_EQ(Rows("COUNT(*)") + "|" + Rows("COUNT(*)", "TemperatureRecord"), "0|0");
  answers = Store({Activity(4, L"P1", L"")});
  EXPECT_EQ(Results(answers), (std::vector<int>{0}));
  EXPECT_EQ(Rows("COUNT(*)"), "1");

  // A failure that ends the whole transaction takes the events stored
  // before it along; the events after it are stored in a new one.
  folder_.Exec("DELETE FROM AccessRecord;"
               "CREATE TRIGGER lose BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
               "BEGIN SELECT RAISE(ROLLBACK, 'lost'); END;");
  answers = Store({Later(Activity(4, L"P1", L"")), Activity(4, L"P9", L""), Activity(16, L"", L"1234")});
  EXPECT_EQ(Results(answers), (std::vector<int>{-1, -1, 0}));
  EXPECT_EQ(Rows("PersonnelID||','||VerificationMode"), "P1,4");
}

// The worker builds a transaction's answers while its commit is written,
// from the results the events have before it, and sends them only when the
// results kept are those: so the results told before a commit equal the
// results kept only when every event they say stored is in the database.
TEST_F(ActivityBatchTest, TheResultsToldBeforeACommitAreKeptOnlyWhenItIsKept) {
  struct Case {
    const char* name;
    bool refuseCommit;
    const char* trigger;  // made before the batch
    std::vector<int> kept;
    bool told;  // the results told before the last commit are those kept
    const char* rows;
  };
  const Case cases[] = {
      {"kept", false, nullptr, {0, 0, 0}, true, "3"},
      {"its commit refused", true, nullptr, {-1, -1, -1}, false, "0"},
      {"one event's row refused", false,
       "CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       {0, -1, 0}, true, "2"},
      // The failure ends the transaction: the rest goes in another.
      {"the first transaction lost", false,
       "CREATE TRIGGER lose BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
       "BEGIN SELECT RAISE(ROLLBACK, 'lost'); END;",
       {-1, -1, 0}, true, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_.Exec("DELETE FROM AccessRecord; DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS lose;");
    if (c.trigger != nullptr) folder_.Exec(c.trigger);
    // Three events of the device's own, new in every case (a case's events
    // are not copies of an earlier case's).
    std::vector<ActivityEvent> events;
    for (const wchar_t* person : {L"P1", L"P9", L"P1"}) {
      ActivityInfo a = Activity(4, person, L"");
      a.Seq = static_cast<int>(&c - cases) * 10 + static_cast<int>(events.size()) + 1;
      a.Time += a.Seq;
      events.push_back({a, CString(kMac)});
    }
    bool refuse = c.refuseCommit;
    sqlite3_commit_hook(
        GetThreadDB()->Handle(), [](void* data) { return *static_cast<bool*>(data) ? 1 : 0; }, &refuse);
    std::vector<std::vector<int>> told;
    const std::vector<int> kept = StoreActivities(
        [&](size_t i, const ActivityEvent** event) {
          if (i >= events.size()) return false;
          *event = &events[i];
          return true;
        },
        nullptr, {}, [&](const std::vector<int>& results) { told.push_back(results); });
    sqlite3_commit_hook(GetThreadDB()->Handle(), nullptr, nullptr);
    EXPECT_EQ(kept, c.kept);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back() == kept, c.told);
    EXPECT_EQ(Rows("COUNT(*)"), c.rows);
  }
  folder_.Exec("DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS lose;");
}

TEST_F(ActivityBatchTest, ABatchStoredInsideAnOpenTransactionIsPartOfIt) {
  // The worker runs a frame's handling in a transaction of its own: events
  // stored by it are kept or dropped with it, as one of its writes.
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    GetThreadDB()->ExecuteDML(L"BEGIN");
    const auto answers = Store({Activity(4, L"P1", L""), Activity(104, L"", L"36.6")});
    EXPECT_EQ(Results(answers), (std::vector<int>{0, 0}));
    GetThreadDB()->ExecuteDML(CString::FromUtf8(end).GetString());
  }
  EXPECT_EQ(Rows("COUNT(*)") + "|" + Rows("COUNT(*)", "TemperatureRecord"), "1|1");
}

// A device sends an event again when its answer was lost (the service ended
// or the connection broke between the commit and the answer): an event
// equal to a stored one whose answer is not known to have reached the
// device (here none is: the events come from no connection) is answered as
// stored and not stored twice, however many there are. The marks hold
// exactly the events the database holds.
TEST_F(ActivityBatchTest, AnEventItsDeviceSendsAgainIsAnsweredAsStoredAndStoredOnce) {
  constexpr int kBacklog = 1000;
  // The device's event of that Seq (at the time given, by default the
  // same for all).
  const auto event = [](int seq, int time = 1719792000) {
    ActivityInfo a = Activity(4, L"P1", L"");
    a.Seq = seq;
    a.Time = time;
    return a;
  };
  const auto changed = [&](const std::function<void(ActivityInfo&)>& change) {
    ActivityInfo a = event(1);
    change(a);
    return a;
  };
  ActivityInfo temperature = Activity(104, L"", L"36.6");
  temperature.Seq = 2;
  ActivityInfo refused = event(3);  // refused by the database where the case says so
  SafeWcscpy(refused.PerID, 64, L"P9");
  ActivityInfo lost = event(4);  // ends the whole transaction where the case says so
  SafeWcscpy(lost.PerID, 64, L"P8");
  std::vector<ActivityInfo> backlog;  // a device's backlog of kBacklog events
  for (int seq = 1; seq <= kBacklog; ++seq) backlog.push_back(event(seq));
  const std::vector<int> backlogResults(backlog.size(), 0);

  enum class End { kCommit, kCommitRefused, kCallerRollsBack, kCallerCommits };
  struct Batch {
    std::vector<ActivityInfo> events;
    std::vector<int> results;
    End end = End::kCommit;
    bool newProcess = false;  // the marks are read from the table again first
    const wchar_t* mac = kMac;
    const char* triggers = "";  // made before the batch, dropped after it
  };
  const char* const refuseP9 =
      "CREATE TRIGGER refuse BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P9' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  const char* const loseP8 =
      "CREATE TRIGGER lose BEFORE INSERT ON AccessRecord WHEN NEW.PersonnelID = 'P8' "
      "BEGIN SELECT RAISE(ROLLBACK, 'lost'); END;";
  const char* const refuseMarks =
      "CREATE TRIGGER refuse BEFORE INSERT ON EventMarks BEGIN SELECT RAISE(ABORT, 'refused'); END;";
  struct Case {
    const char* what;
    std::vector<Batch> batches;
    std::string rows;  // access rows|temperature rows
  } cases[] = {
      {"the same events again", {{{event(1), temperature}, {0, 0}}, {{temperature, event(1)}, {0, 0}}}, "1|1"},
      {"the same Seq at another time", {{{event(1)}, {0}}, {{event(1, 1719792001)}, {0}}}, "2|0"},
      {"the same Seq and time, each other content",
       {{{event(1)}, {0}},
        {{changed([](ActivityInfo& a) { a.Type = 2; }), changed([](ActivityInfo& a) { a.Response = 1; }),
          changed([](ActivityInfo& a) { a.AccessMode = 2; }),
          changed([](ActivityInfo& a) { SafeWcscpy(a.PerID, 64, L"P2"); }),
          changed([](ActivityInfo& a) { SafeWcscpy(a.Initiator, 64, L"x"); }),
          changed([](ActivityInfo& a) { SafeWcscpy(a.Relay, 32, L"2"); }),
          changed([](ActivityInfo& a) { SafeWcscpy(a.SecurityRelay, 32, L"1"); }),
          changed([](ActivityInfo& a) { SafeWcscpy(a.PicName, 256, L"other.jpg"); })},
         {0, 0, 0, 0, 0, 0, 0, 0}}},
       "9|0"},
      {"sent again within the same batch", {{{event(1), event(2), event(1), event(2)}, {0, 0, 0, 0}}}, "2|0"},
      {"another device's event alike", {{{event(1)}, {0}}, {{event(1)}, {0}, End::kCommit, false, L"AABBCCDDEE00"}},
       "2|0"},
      // However many: the first and the last of a backlog alike.
      {"a backlog sent again",
       {{backlog, backlogResults}, {{event(kBacklog), event(1)}, {0, 0}}, {backlog, backlogResults}},
       std::to_string(kBacklog) + "|0"},
      {"a backlog sent again, read by a new process",
       {{backlog, backlogResults}, {{event(kBacklog)}, {0}, End::kCommit, true}, {{event(1)}, {0}}},
       std::to_string(kBacklog) + "|0"},
      {"a transaction whose commit failed",
       {{{event(1)}, {-1}, End::kCommitRefused}, {{event(1)}, {0}}, {{event(1)}, {0}}}, "1|0"},
      {"a transaction a failure ended midway",
       {{{event(1), lost}, {-1, -1}, End::kCommit, false, kMac, loseP8}, {{event(1)}, {0}}, {{event(1)}, {0}}},
       "1|0"},
      {"an event whose row was refused (its savepoint undone)",
       {{{event(1), refused, event(2)}, {0, -1, 0}, End::kCommit, false, kMac, refuseP9},
        {{refused}, {0}},
        {{refused}, {0}}},
       "3|0"},
      // No event is kept without its mark.
      {"a mark that could not be written",
       {{{event(1), temperature}, {-1, -1}, End::kCommit, false, kMac, refuseMarks},
        {{event(1)}, {0}},
        {{event(1)}, {0}}},
       "1|0"},
      {"a new process",
       {{{event(1)}, {0}},
        {{event(2)}, {0}, End::kCommit, true},
        {{event(1), event(2)}, {0, 0}, End::kCommit, true}},
       "2|0"},
      {"inside a caller's transaction that is rolled back, then committed",
       {{{event(1)}, {0}, End::kCallerRollsBack}, {{event(1)}, {0}, End::kCallerCommits}, {{event(1)}, {0}}},
       "1|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM TemperatureRecord; DELETE FROM EventMarks;");
    svc::CEventMarks::Instance().Reset();
    for (size_t b = 0; b < c.batches.size(); ++b) {
      SCOPED_TRACE("batch " + std::to_string(b));
      const Batch& batch = c.batches[b];
      if (batch.newProcess) svc::CEventMarks::Instance().Reset();
      folder_.Exec(batch.triggers);
      const bool caller = batch.end == End::kCallerRollsBack || batch.end == End::kCallerCommits;
      if (caller) GetThreadDB()->ExecuteDML(L"BEGIN");
      EXPECT_EQ(Results(Store(batch.events, batch.end == End::kCommitRefused, batch.mac)), batch.results);
      if (caller) GetThreadDB()->ExecuteDML(batch.end == End::kCallerCommits ? L"COMMIT" : L"ROLLBACK");
      folder_.Exec("DROP TRIGGER IF EXISTS refuse; DROP TRIGGER IF EXISTS lose;");
    }
    EXPECT_EQ(Rows("COUNT(*)") + "|" + Rows("COUNT(*)", "TemperatureRecord"), c.rows);
  }
}
