// ORVOServices from a temporary program folder holding a small site, with
// a simulated device on 127.0.0.2 that fetches its data files and uploads
// its records over the service's TFTP server.
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/util/Md5.h"
#include "platform/tftp/TftpServer.h"
#include "platform/win/Process.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/datafile/SiteFixture.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimFile;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ParseJson;
using orvo::test::ProgramFolder;
using orvo::test::ReadFileBytes;
using orvo::test::ServiceProcess;

namespace fs = std::filesystem;

namespace {

constexpr char kMac[] = "a1:b2:c3:d4:e5:f6";  // device 1 of the site
constexpr char kKey[] = "A1B2C3D4E5F6";
constexpr int kWaitMs = orvo::test::ServiceWaitMs(10000);

std::string Md5(const std::string& data) {
  return MD5DigestToString(CalcMD5(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())))
      .ToUtf8();
}

std::vector<std::string> PerIDs(const Json::Value& root) {
  std::vector<std::string> ids;
  for (const auto& user : root["User"]) ids.push_back(user["PerID"].asString());
  return ids;
}

class FilesEndToEnd : public ::testing::Test {
 protected:
  // The site, its persons in a department (the person lookups of the
  // records take only persons with one).
  void SetUp() override {
    folder_.Exec(orvo::test::kSiteSql);
    folder_.Exec("INSERT OR IGNORE INTO Department (ID, Name) VALUES (1, 'Head office'); UPDATE User SET DepartmentID=1;");
  }
  // The server renames an upload into place once its last block is in.
  static bool WaitForFile(const fs::path& path) {
    for (int waited = 0; waited < kWaitMs; waited += 20) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The lines of every device frame are written (the service writes those
  // of one frame per source address and minute): the tests read what the
  // handling of a device's later messages says.
  void StartService() {
    service_ = std::make_unique<ServiceProcess>(folder_, tcpPort_, multicastPort_, true, 0,
                                                std::vector<std::string>{"--log-period-ms", "0"});
    ASSERT_TRUE(service_->WaitForLine("Initializing succeeded.", kWaitMs)) << service_->Output();
  }
  // Starts the service and brings the device online (status report, upload
  // server set, report again). fetch: the device fetches its KeySend files.
  void ConnectDevice(const std::string& acMetaMD5 = "", bool fetch = true) {
    StartService();
    SimDeviceConfig config;
    config.fetchKeySend = fetch;
    config.bindIp = "127.0.0.2";
    config.mac = kMac;
    config.servicePort = tcpPort_;
    config.multicastPort = multicastPort_;
    config.tftpPort = folder_.TftpPort();
    config.acMetaMD5 = acMetaMD5;
    device_ = std::make_unique<SimDevice>(config);
    ASSERT_EQ(0, device_->Connect()) << device_->LastError();
    ASSERT_TRUE(WaitForColumn("IP", "127.0.0.2")) << service_->Output();
  }
  std::string Column(const std::string& column) const {
    return folder_.Query("SELECT " + column + " FROM Devices WHERE Mac='" + kKey + "'");
  }
  bool WaitForColumn(const std::string& column, const std::string& value) const {
    for (int waited = 0; waited < kWaitMs; waited += 50) {
      if (Column(column) == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The device's Ack for the message with that sequence text.
  bool WaitForAck(const std::string& seq, SimMessage* ack) {
    const auto match = [&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == seq; };
    if (!device_->WaitFor(match, kWaitMs)) return false;
    for (const auto& m : device_->Received()) {
      if (match(m)) *ack = m;
    }
    return true;
  }
  int KeySendCount() {
    return device_->Count([](const SimMessage& m) { return m.type == "KeySend"; });
  }
  // An encrypted record file as a device uploads it.
  std::string RecordFile(const std::string& json) {
    const fs::path plain = folder_.Root() / "plain.json";
    const fs::path encrypted = folder_.Root() / "encrypted.json";
    folder_.WriteFile("plain.json", json);
    EXPECT_EQ(0, AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), encrypted.c_str()));
    const std::string data = ReadFileBytes(encrypted);
    fs::remove(plain);
    fs::remove(encrypted);
    return data;
  }

  ProgramFolder folder_;
  int tcpPort_ = FreePort(SOCK_STREAM);
  int multicastPort_ = FreePort(SOCK_DGRAM);
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<SimDevice> device_;
};

TEST_F(FilesEndToEnd, StaleMd5QueuesTheDeviceWhichFetchesAndDecryptsItsFiles) {
  ConnectDevice("stale");
  ASSERT_TRUE(service_->WaitForLine("Need update key to 127.0.0.2", kWaitMs)) << service_->Output();
  for (const char* member : {"ACMetaUrl", "ScheduleUrl", "ConfigUrl"}) {
    ASSERT_TRUE(device_->WaitForFetched(member, kWaitMs)) << member << " " << device_->LastTftpError() << "\n"
                                                          << service_->Output();
  }
  const auto files = device_->Fetched();
  for (const auto& [member, file] : files) {
    EXPECT_TRUE(file.md5Matches) << member;
    EXPECT_NE(file.raw, file.plain) << member << " travels encrypted";
    EXPECT_FALSE(file.plain.empty()) << member;
  }
  EXPECT_EQ("tftp://127.0.0.1/DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", files.at("ACMetaUrl").url);
  EXPECT_EQ(files.at("ACMetaUrl").md5, Column("ACMetaMD5"));
  EXPECT_EQ(files.at("ScheduleUrl").md5, Column("ScheduleMD5"));
  EXPECT_EQ(files.at("ConfigUrl").md5, Column("ConfigMD5"));
  // Read whole by their device, the copies are gone.
  for (const char* copy : {"ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", "ACMeta/A1B2C3D4E5F6/Schedule-AES.json",
                           "Config/A1B2C3D4E5F6/Config-AES.cfg"}) {
    for (int waited = 0; waited < kWaitMs && fs::exists(folder_.Root() / "DownLoad" / copy); waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(folder_.Root() / "DownLoad" / copy)) << copy;
  }

  // Alice is in two of the device's groups and listed once; Carol's group
  // belongs to another device and Dave has none.
  EXPECT_EQ((std::vector<std::string>{"P001", "P002"}), PerIDs(ParseJson(files.at("ACMetaUrl").plain)));
  const Json::Value schedule = ParseJson(files.at("ScheduleUrl").plain);
  EXPECT_EQ("Work", schedule["Schedule"][0]["Name"].asString());
  EXPECT_EQ("08:00-18:00", schedule["Schedule"][0]["Daily"].asString());
  EXPECT_EQ("New Year", schedule["Holiday"][0]["Name"].asString());
  EXPECT_EQ("2024-01-01", schedule["Holiday"][0]["DateSlot"][0]["Begin"].asString());

  // With the files taken, the next report matches and queues nothing.
  const int sent = KeySendCount();
  ASSERT_EQ(0, device_->SendReportStatus());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(sent, KeySendCount());
}

TEST_F(FilesEndToEnd, PlainDataFilesAreNeverServedTheCopiesOnlyToTheirDeviceAndRemovedOnceRead) {
  ConnectDevice("stale", false);
  ASSERT_TRUE(device_->WaitForType("KeySend", kWaitMs)) << service_->Output();
  ASSERT_EQ(0, device_->SendRequestACID("ALL", 0));
  ASSERT_TRUE(device_->WaitFor([](const SimMessage& m) { return m.type == "KeySend" && !m.Param("ACInfoUrl").empty(); },
                               kWaitMs))
      << service_->Output();
  const fs::path out = folder_.Root() / "fetched";
  // curl reads from 127.0.0.1: an address without a trusted device.
  const auto fetchElsewhere = [&](const std::string& name) {
    fs::remove(out);
    const std::string url = "tftp://127.0.0.1:" + std::to_string(folder_.TftpPort()) + "/" + name;
    return orvo::process::RunAndWait({"curl", "-sS", "--max-time", "15", "-o", out.string(), url},
                                     std::chrono::seconds(20))
        .exitCode;
  };
  const std::string key = kKey;
  const struct {
    const char* plain;  // below DownLoad/, beside its copy
    const char* copy;
  } files[] = {
      {"ACMeta/", "ACMeta-AES.json"}, {"ACMeta/", "Schedule-AES.json"},
      {"Config/", "Config-AES.cfg"},  {"ACInfo/", "ACInfo-AES.json"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.copy);
    const std::string folder = std::string("DownLoad/") + f.plain + key + "/";
    const fs::path copy = folder_.Root() / "DownLoad" / (std::string(f.plain) + key) / f.copy;
    std::string plainName = f.copy;
    plainName.erase(plainName.find("-AES"), 4);
    std::string data;
    // The user file is never on disk in plain.
    EXPECT_EQ(plainName != "ACInfo.json",
              fs::exists(folder_.Root() / "DownLoad" / (std::string(f.plain) + key) / plainName))
        << plainName;
    // The plain file, in any spelling, not even to the device.
    EXPECT_EQ(-1, device_->TftpGet(folder + plainName, &data));
    std::string lower = folder + plainName;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(-1, device_->TftpGet(lower, &data));
    // The copy: not to another address, to the device once.
    EXPECT_NE(0, fetchElsewhere(folder + f.copy));
    EXPECT_FALSE(fs::exists(out));
    const std::string expected = ReadFileBytes(copy);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(0, device_->TftpGet(folder + f.copy, &data)) << device_->LastTftpError();
    EXPECT_EQ(expected, data);
    for (int waited = 0; waited < kWaitMs && fs::exists(copy); waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(fs::exists(copy)) << "removed once read whole";
    EXPECT_EQ(-1, device_->TftpGet(folder + f.copy, &data));
  }
  EXPECT_TRUE(service_->WaitForLine("read of a file that is not offered refused:", kWaitMs));
}

// Files and folders below the folder, links not followed: path (relative)
// and mode.
std::vector<std::pair<std::string, unsigned>> TreeModes(const fs::path& folder) {
  std::vector<std::pair<std::string, unsigned>> modes;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;  // gone meanwhile
    modes.emplace_back(fs::relative(it->path(), folder).string(), st.st_mode & 07777);
  }
  return modes;
}

TEST_F(FilesEndToEnd, AnEarlierBuildsDownloadTreeBecomesOnePrivateTreeWithoutPlainUserFiles) {
  // An earlier build's "Download" and another spelling beside the
  // "DownLoad" of the photos, all readable to others; a plain user file
  // (cards, keys) where that build wrote it and one a level higher.
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* path;
    const char* content;
    int age;  // seconds before now
  } files[] = {
      {"Download/ACInfo/A1B2C3D4E5F6/ACInfo.json", "{\"User\" : [{\"Card\" : \"1001\"}]}", 0},
      {"Download/A1B2C3D4E5F6/ACInfo.json", "{\"User\" : [{\"Card\" : \"1001\"}]}", 0},
      {"Download/Avatar/old.jpg", "moved", 0},
      {"download/Avatar/lower.jpg", "moved too", 0},
      {"Download/Avatar/both.jpg", "older", 100},
      {"DownLoad/Avatar/both.jpg", "newer", 0},
      {"Download/Avatar/fresh.jpg", "fresher", 0},
      {"DownLoad/Avatar/fresh.jpg", "stale", 100},
      {"DownLoad/Avatar/alice.jpg", "photo", 0},
  };
  for (const auto& f : files) {
    fs::create_directories((folder_.Root() / f.path).parent_path());
    folder_.WriteFile(f.path, f.content);
    fs::last_write_time(folder_.Root() / f.path, now - std::chrono::seconds(f.age));
  }
  for (const char* top : {"Download", "download", "DownLoad"}) {
    for (fs::recursive_directory_iterator it(folder_.Root() / top), end; it != end; ++it) {
      fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(folder_.Root() / top, fs::perms(0755));
  }

  ConnectDevice("stale", false);
  ASSERT_TRUE(device_->WaitForType("KeySend", kWaitMs)) << service_->Output();
  // One tree, as the programs and the devices spell it.
  std::vector<std::string> spellings;
  for (const auto& entry : fs::directory_iterator(folder_.Root())) {
    std::string lower = entry.path().filename().string();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "download") spellings.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(spellings, std::vector<std::string>{"DownLoad"});
  const fs::path tree = folder_.Root() / "DownLoad";
  const struct {
    const char* path;
    const char* content;
  } kept[] = {
      {"Avatar/old.jpg", "moved"},   {"Avatar/lower.jpg", "moved too"}, {"Avatar/both.jpg", "newer"},
      {"Avatar/fresh.jpg", "fresher"}, {"Avatar/alice.jpg", "photo"},
  };
  for (const auto& k : kept) EXPECT_EQ(ReadFileBytes(tree / k.path), k.content) << k.path;
  // No plain user file anywhere, and everything its owner's alone.
  for (const auto& [path, mode] : TreeModes(tree)) {
    EXPECT_NE(fs::path(path).filename(), "ACInfo.json") << path;
    EXPECT_EQ(mode, fs::is_directory(tree / path) ? 0700u : 0600u) << path;
  }
  EXPECT_TRUE(service_->WaitForLine("plain user files (ACInfo.json) left by an earlier release removed.", kWaitMs));

  // The device still reads its files, in any letter case.
  const std::string expected = ReadFileBytes(tree / "ACMeta" / kKey / "ACMeta-AES.json");
  ASSERT_FALSE(expected.empty());
  std::string data;
  ASSERT_EQ(0, device_->TftpGet(std::string("download/acmeta/") + kKey + "/acmeta-aes.json", &data))
      << device_->LastTftpError();
  EXPECT_EQ(expected, data);
}

TEST_F(FilesEndToEnd, RequestAcidSendsAllOrTheListedPersonsAuthorisedOnTheDevice) {
  // A plain user file an older release left behind is gone at start; none
  // is written.
  const fs::path userFolder = folder_.Root() / "DownLoad" / "ACInfo" / kKey;
  fs::create_directories(userFolder);
  folder_.WriteFile("DownLoad/ACInfo/" + std::string(kKey) + "/ACInfo.json", "{\"User\" : []}");
  ASSERT_TRUE(fs::exists(userFolder / "ACInfo.json"));
  ConnectDevice();
  ASSERT_EQ(0, device_->SendRequestACID("ALL", 0));
  ASSERT_TRUE(device_->WaitForFetched("ACInfoUrl", kWaitMs)) << device_->LastTftpError() << service_->Output();
  SimFile all = device_->Fetched().at("ACInfoUrl");
  EXPECT_EQ("tftp://127.0.0.1/DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo-AES.json", all.url);
  EXPECT_TRUE(all.md5Matches);
  EXPECT_EQ(all.md5, Column("ACInfoMD5"));
  const Json::Value everyone = ParseJson(all.plain);
  EXPECT_EQ((std::vector<std::string>{"P001", "P002"}), PerIDs(everyone));
  EXPECT_EQ("1001", everyone["User"][0]["Card"].asString());
  EXPECT_EQ("1111", everyone["User"][0]["PriKey"].asString());
  EXPECT_EQ("tftp://127.0.0.1/DownLoad/Avatar/alice.jpg", everyone["User"][0]["FaceUrl"].asString());
  EXPECT_EQ("13", everyone["User"][0]["ScheduleRelay"][0]["Relay"].asString());

  ASSERT_EQ(0, device_->SendRequestACID("P001;P003;", 2));
  ASSERT_TRUE(device_->WaitForFetched("ACInfoUrl", kWaitMs, 2)) << device_->LastTftpError();
  const SimFile listed = device_->Fetched().at("ACInfoUrl");
  EXPECT_EQ((std::vector<std::string>{"P001"}), PerIDs(ParseJson(listed.plain)));
  EXPECT_EQ(std::string::npos, listed.plain.find("Carol"));
  EXPECT_EQ(listed.md5, Column("ACInfoMD5"));
  EXPECT_TRUE(service_->WaitForLine("Personnel P003 is not authorised on device 1, skipped.", kWaitMs));
  EXPECT_FALSE(fs::exists(userFolder / "ACInfo.json"));
}

TEST_F(FilesEndToEnd, UploadsAreStoredUnderTheDevicesUploadFolderOnly) {
  ConnectDevice();
  const std::string data(1500, 'x');
  ASSERT_EQ(0, device_->TftpPut(std::string("Upload/") + kKey + "/PersonelData_1.dat", data))
      << device_->LastTftpError();
  ASSERT_TRUE(WaitForFile(folder_.Root() / "Upload" / kKey / "PersonelData_1.dat"));
  EXPECT_EQ(data, ReadFileBytes(folder_.Root() / "Upload" / kKey / "PersonelData_1.dat"));
  for (const char* name : {"Upload/../evil.dat", "/tmp/evil.dat", "DB/evil.dat"}) {
    EXPECT_EQ(-1, device_->TftpPut(name, "evil")) << name;
    EXPECT_NE(std::string::npos, device_->LastTftpError().find("TFTP error 2")) << name;
  }
  EXPECT_FALSE(fs::exists(folder_.Root() / "evil.dat"));
  EXPECT_FALSE(fs::exists(folder_.Root() / "DB" / "evil.dat"));
}

TEST_F(FilesEndToEnd, ReportedEventsAreStoredBeforeTheyAreAcknowledged) {
  ConnectDevice();
  const int time = 1700000000;
  // Type, PerID, Initiator: what the store must hold once the Ack is there.
  const struct {
    int type;
    const char* perId;
    const char* initiator;
    const char* expected;  // PersonnelID|UserName|VerificationMode
  } cases[] = {
      {16, "", "1111", "P001|Alice|4"},  // private key
      {3, "", "1002", "P002|Bob|2"},     // card
      {4, "P002", "", "P002|Bob|1"},     // fingerprint by personnel ID
      {6, "", "Carol", "P003|Carol|8"},  // face, by name
      {101, "P001", "", "P001|Alice|16"},
  };
  int seq = 100;
  for (const auto& c : cases) {
    ++seq;
    ASSERT_EQ(0, device_->SendActivity(c.type, 1, c.perId, c.initiator, time, seq));
    SimMessage ack;
    ASSERT_TRUE(WaitForAck(std::to_string(seq), &ack)) << service_->Output();
    EXPECT_EQ("0", ack.Param("Result")) << c.type;
    EXPECT_EQ(c.expected, folder_.Query("SELECT PersonnelID || '|' || UserName || '|' || VerificationMode FROM "
                                        "AccessRecord WHERE DeviceMAC='A1B2C3D4E5F6' ORDER BY ID DESC LIMIT 1"))
        << c.type;
  }
  EXPECT_EQ("1|0|1", folder_.Query("SELECT Status || '|' || AccessMode || '|' || RelayFlag FROM AccessRecord LIMIT 1"));

  // A temperature reading goes to its own table; an unknown type is
  // acknowledged and stores nothing.
  ASSERT_EQ(0, device_->SendActivity(104, 0, "", "36.5", time, 200));
  ASSERT_EQ(0, device_->SendActivity(7, 0, "P001", "", time, 201));
  SimMessage ack;
  ASSERT_TRUE(WaitForAck("200", &ack));
  EXPECT_EQ("0", ack.Param("Result"));
  ASSERT_TRUE(WaitForAck("201", &ack));
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_EQ("36.5|A1B2C3D4E5F6", folder_.Query("SELECT Temperature || '|' || DeviceMAC FROM TemperatureRecord"));
  EXPECT_EQ("5", folder_.Query("SELECT COUNT(*) FROM AccessRecord"));
}

TEST_F(FilesEndToEnd, UploadedRecordFileIsImportedOnceAndHostileNamesAreRefused) {
  ConnectDevice();
  const std::string file = RecordFile(
      R"({"Records":[{"PerID":"P001","Type":16,"Response":1,"AccessMode":0,"Time":"1700000000","Relay":"1"},)"
      R"({"PerID":"P002","Type":4,"Response":0,"AccessMode":1,"Time":"1700000060","Relay":"2"}]})");
  const std::string name = "records-1.json";
  ASSERT_EQ(0, device_->TftpPut(std::string("Upload/") + kKey + "/" + name, file)) << device_->LastTftpError();
  const fs::path uploaded = folder_.Root() / "Upload" / kKey / name;
  ASSERT_TRUE(WaitForFile(uploaded));

  // A wrong MD5 keeps the file and stores nothing.
  SimMessage ack;
  ASSERT_EQ(0, device_->SendSyncActivity(name, std::string(32, '0'), 1));
  ASSERT_TRUE(WaitForAck("1", &ack)) << service_->Output();
  EXPECT_EQ("1", ack.Param("Result"));
  EXPECT_TRUE(fs::exists(uploaded));

  ASSERT_EQ(0, device_->SendSyncActivity(name, Md5(file), 2));
  ASSERT_TRUE(WaitForAck("2", &ack));
  EXPECT_EQ("0", ack.Param("Result"));
  // A file's Type 16 stores VerificationMode 0 (a single report stores 4).
  EXPECT_EQ("P001|0|1,P002|1|0", folder_.Query("SELECT group_concat(PersonnelID || '|' || VerificationMode || '|' || "
                                                "Status, ',') FROM (SELECT * FROM AccessRecord ORDER BY ID)"));
  EXPECT_FALSE(fs::exists(uploaded));

  // Named again (as by a device that never read its answer): the import's
  // receipt answers it, nothing is stored twice.
  ASSERT_EQ(0, device_->SendSyncActivity(name, Md5(file), 3));
  ASSERT_TRUE(WaitForAck("3", &ack));
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_EQ("2", folder_.Query("SELECT COUNT(*) FROM AccessRecord"));

  // Names that reach out of Upload/ are refused and touch nothing there.
  folder_.WriteFile("victim.json", R"({"Records":[{"PerID":"P004","Type":4}]})");
  const std::string database = ReadFileBytes(folder_.Db());
  int seq = 10;
  for (const std::string& hostile : std::vector<std::string>{"../victim.json", "../../victim.json", "../DB/ORVO.db",
                                                            "/etc/passwd",
                                                            "..\\victim.json"}) {
    ++seq;
    ASSERT_EQ(0, device_->SendSyncActivity(hostile, Md5(ReadFileBytes(folder_.Root() / "victim.json")), seq));
    ASSERT_TRUE(WaitForAck(std::to_string(seq), &ack)) << hostile;
    EXPECT_EQ("2", ack.Param("Result")) << hostile;
  }
  EXPECT_TRUE(fs::exists(folder_.Root() / "victim.json"));
  EXPECT_TRUE(fs::exists(folder_.Db()));
  EXPECT_EQ("2", folder_.Query("SELECT COUNT(*) FROM AccessRecord"));
  EXPECT_TRUE(service_->WaitForLine("refused upload name from A1B2C3D4E5F6", kWaitMs));
}

TEST_F(FilesEndToEnd, MobileAccessReportsAndFilesSetThePairingStatus) {
  ConnectDevice();
  SimMessage ack;
  ASSERT_EQ(0, device_->SendReportMobileAccess(1, "123456", "m1"));
  ASSERT_TRUE(WaitForAck("m1", &ack)) << service_->Output();
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_EQ("success", ack.Param("Info"));
  EXPECT_EQ("1", folder_.Query("SELECT Status FROM MobileAccess WHERE Pin='123456'"));
  ASSERT_EQ(0, device_->SendReportMobileAccess(1, "999999", "m2"));
  ASSERT_TRUE(WaitForAck("m2", &ack));
  EXPECT_EQ("1", ack.Param("Result"));
  EXPECT_EQ("pin is not exist.", ack.Param("Info"));

  const std::string file = RecordFile(R"({"MobileAccess":[{"Pin":"123456","Status":0},{"Pin":"654321","Status":1}]})");
  ASSERT_EQ(0, device_->TftpPut(std::string("Upload/") + kKey + "/mobile.json", file)) << device_->LastTftpError();
  ASSERT_TRUE(WaitForFile(folder_.Root() / "Upload" / kKey / "mobile.json"));
  ASSERT_EQ(0, device_->SendSyncMobileAccess("mobile.json", std::string(32, '0'), "m3"));
  ASSERT_TRUE(WaitForAck("m3", &ack));
  EXPECT_EQ("2", ack.Param("Result"));
  ASSERT_EQ(0, device_->SendSyncMobileAccess("../mobile.json", Md5(file), "m4"));
  ASSERT_TRUE(WaitForAck("m4", &ack));
  EXPECT_EQ("1", ack.Param("Result"));
  ASSERT_EQ(0, device_->SendSyncMobileAccess("mobile.json", Md5(file), "m5"));
  ASSERT_TRUE(WaitForAck("m5", &ack));
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_FALSE(fs::exists(folder_.Root() / "Upload" / kKey / "mobile.json")) << "its decrypted copy is removed";
  // The statuses are applied right after the Ack.
  const auto statuses = [&] {
    return folder_.Query("SELECT group_concat(Status, ',') FROM (SELECT Status FROM MobileAccess ORDER BY Pin)");
  };
  for (int waited = 0; waited < kWaitMs && statuses() != "0,1"; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ("0,1", statuses());
}

TEST_F(FilesEndToEnd, ServiceStartsWhenTheTftpPortIsTaken) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(folder_.TftpPort()));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  StartService();
  EXPECT_GE(service_->CountLines("cannot bind UDP port " + std::to_string(folder_.TftpPort())), 1)
      << service_->Output();
  ::close(fd);
}

TEST_F(FilesEndToEnd, UnderTheSitesEncryptionSettingPlainMessagesOfRegisteredDevicesAreRefused) {
  folder_.WriteFile("config/SystemSetting.ini",
                    ReadFileBytes(folder_.Root() / "config/SystemSetting.ini") + "[DEVICE_PROTOCOL]\nEncryptMode=2\n");
  StartService();
  SimDeviceConfig config;
  config.bindIp = "127.0.0.2";
  config.mac = kMac;
  config.servicePort = tcpPort_;
  config.multicastPort = multicastPort_;
  config.tftpPort = folder_.TftpPort();
  // A plain status report naming the registered device is not believed.
  device_ = std::make_unique<SimDevice>(config);
  ASSERT_EQ(0, device_->Connect()) << device_->LastError();
  ASSERT_TRUE(service_->WaitForLine("plain status report of A1B2C3D4E5F6 from (127.0.0.2:", kWaitMs))
      << service_->Output();
  ASSERT_EQ(0, device_->SendActivity(4, 1, "P001", "", 1700000000, 1));
  EXPECT_TRUE(service_->WaitForLine("is not a registered device, message 0x124 dropped.", kWaitMs));
  EXPECT_NE("127.0.0.2", Column("IP"));
  device_->Disconnect();

  // Encrypted, it is; a plain message of it is then refused, an encrypted
  // one handled.
  config.statusEncryptMode = 2;
  device_ = std::make_unique<SimDevice>(config);
  ASSERT_EQ(0, device_->Connect()) << device_->LastError();
  ASSERT_TRUE(WaitForColumn("IP", "127.0.0.2")) << service_->Output();
  ASSERT_EQ(0, device_->SendActivity(4, 1, "P001", "", 1700000000, 2));
  EXPECT_TRUE(service_->WaitForLine("plain message 0x124 of A1B2C3D4E5F6 from (127.0.0.2:", kWaitMs))
      << service_->Output();
  ASSERT_EQ(0, device_->SendEncryptedMessage(0x124, "ReportActivity",
                                             {{"Type", "4"}, {"PerID", "P002"}, {"Relay", "1"}, {"Response", "1"},
                                              {"Seq", "3"}, {"Time", "1700000060"}, {"AccessMode", "0"}}));
  SimMessage ack;
  ASSERT_TRUE(WaitForAck("3", &ack)) << service_->Output();
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_EQ(0, device_->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "2"; }));
  EXPECT_EQ("P002", folder_.Query("SELECT group_concat(PersonnelID) FROM AccessRecord"));
}

// The number after "name:" in /proc/<pid>/status, or -1.
int ProcStatus(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoi(line.substr(name.size() + 1));
  }
  return -1;
}

int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

// Sends raw TFTP requests from one loopback address and counts the answers.
class RequestFlood {
 public:
  explicit RequestFlood(const std::string& fromIp, int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromIp.c_str(), &self.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    server_.sin_family = AF_INET;
    server_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server_.sin_addr);
  }
  ~RequestFlood() { ::close(fd_); }
  void Send(int opcode, const std::string& name) {
    std::string packet{0, static_cast<char>(opcode)};
    packet += name + '\0' + "octet" + '\0';
    ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
  }
  // The answers that came until none came for waitMs: their opcodes.
  std::vector<int> Answers(int waitMs) {
    std::vector<int> opcodes;
    for (;;) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, waitMs) <= 0) return opcodes;
      char buffer[600];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got >= 2) opcodes.push_back((static_cast<uint8_t>(buffer[0]) << 8) | static_cast<uint8_t>(buffer[1]));
    }
  }

 private:
  int fd_ = -1;
  sockaddr_in server_{};
};

TEST_F(FilesEndToEnd, ATftpFloodIsHeldInBoundsWhileTheDeviceIsServed) {
  // The service runs with 1,024 descriptors, as on a site.
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low{1024, std::min<rlim_t>(1024, saved.rlim_max)};
  ::setrlimit(RLIMIT_NOFILE, &low);
  ConnectDevice("stale", false);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(device_->WaitForType("KeySend", kWaitMs)) << service_->Output();
  const pid_t pid = service_->Pid();
  const int threadsBefore = ProcStatus(pid, "Threads");

  // 3,000 uploads from the device's own address that never send data, and
  // reads of its file from 40 other addresses.
  const std::string copy = std::string("DownLoad/ACMeta/") + kKey + "/ACMeta-AES.json";
  RequestFlood own("127.0.0.2", folder_.TftpPort());
  std::vector<std::unique_ptr<RequestFlood>> strangers;
  for (int n = 0; n < 40; ++n) {
    strangers.push_back(std::make_unique<RequestFlood>("127.0.1." + std::to_string(n + 1), folder_.TftpPort()));
  }
  int peakThreads = 0;
  int peakDescriptors = 0;
  for (int i = 0; i < 3000; ++i) {
    own.Send(2, std::string("Upload/") + kKey + "/flood-" + std::to_string(i) + ".dat");
    strangers[static_cast<size_t>(i % 40)]->Send(1, copy);
    if (i % 100 == 0) {
      peakThreads = std::max(peakThreads, ProcStatus(pid, "Threads"));
      peakDescriptors = std::max(peakDescriptors, OpenDescriptors(pid));
    }
  }
  // Meanwhile the device's events are stored and answered.
  ASSERT_EQ(0, device_->SendActivity(4, 1, "P001", "", 1700000000, 77));
  SimMessage ack;
  ASSERT_TRUE(WaitForAck("77", &ack)) << service_->Output();
  EXPECT_EQ("0", ack.Param("Result"));
  EXPECT_EQ("1", folder_.Query("SELECT COUNT(*) FROM AccessRecord"));
  for (int i = 0; i < 20; ++i) {
    peakThreads = std::max(peakThreads, ProcStatus(pid, "Threads"));
    peakDescriptors = std::max(peakDescriptors, OpenDescriptors(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(peakThreads, threadsBefore + kTftpDefaultMaxTransfers) << "threads before: " << threadsBefore;
  EXPECT_LT(peakDescriptors, 512);
  // The strangers are told no, with a small error packet, and not all of
  // them: an address over its rate gets no answer.
  size_t answered = 0;
  for (auto& stranger : strangers) {
    for (int opcode : stranger->Answers(200)) {
      EXPECT_EQ(5, opcode);
      ++answered;
    }
  }
  EXPECT_GT(answered, 0u);
  const std::vector<int> ownAnswers = own.Answers(200);
  EXPECT_LT(ownAnswers.size(), 3000u);
  // The log goes on, the flood's refusals in it counted, not line by line.
  EXPECT_TRUE(service_->WaitForLine("over the rate limit dropped.", kWaitMs)) << service_->Output();
  EXPECT_LT(service_->CountLines("TftpServer::Listen:"), 200);

  // Once the held uploads have given up (2 s a try), the device uploads as
  // before.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000 * (kTftpDefaultRetries + 1)));
  int put = -1;
  for (int tries = 0; tries < 20 && put != 0; ++tries) {
    put = device_->TftpPut(std::string("Upload/") + kKey + "/after.dat", "after");
    if (put != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(0, put) << device_->LastTftpError();
  EXPECT_TRUE(WaitForFile(folder_.Root() / "Upload" / kKey / "after.dat"));
  EXPECT_EQ(0, ::kill(pid, 0)) << "still running";
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(folder_.Root() / "Upload" / kKey)) leftovers += entry.path().filename() != "after.dat";
  EXPECT_EQ(0u, leftovers) << "nothing left of the held uploads";
}

}  // namespace
