// ORVOServices with its whole program folder (database, data files, logs)
// on a small disk of the test's own that the test fills up and empties
// again, a simulated device reporting events meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/Md5.h"
#include "platform/win/Process.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/sim/SimDevice.h"
#include "tests/support/SmallDisk.h"

using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;
using orvo::sim::SimMessage;
using orvo::test::FreePort;
using orvo::test::ProgramFolder;
using orvo::test::ServiceProcess;
using orvo::test::ServiceWaitMs;

namespace {

namespace fs = std::filesystem;

constexpr char kMac[] = "0a:1b:2c:3d:4e:70";
constexpr char kKey[] = "0A1B2C3D4E70";
// Room for the program (copied into its program folder), the database, the
// data files the service writes at start and its log.
size_t DiskBytes() { return fs::file_size(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices") + (8u << 20); }

// Fills the file system of `folder` to the last byte with a file of that
// name; false when the disk never said it was full.
bool FillDisk(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string chunk(1 << 16, 'x');
  bool full = false;
  // Large pieces first, then single bytes for what the last page leaves.
  for (size_t piece : {chunk.size(), size_t{1}}) {
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), piece);
      if (n < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
  }
  ::close(fd);
  return full;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Alive(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// The Result of the device's Ack for event `seq`, waiting at most timeoutMs
// for it; "" when none came.
std::string AckResult(SimDevice& device, int seq, int timeoutMs) {
  const std::string want = std::to_string(seq);
  const auto isAck = [&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == want; };
  if (!device.WaitFor(isAck, timeoutMs)) return "";
  for (const SimMessage& m : device.Received()) {
    if (isAck(m)) return m.Param("Result");
  }
  return "";
}

// True in the child that runs the test on a small disk of its own. In the
// test's first run it runs the test again in such a child and checks its
// result (false); *why then says why no small disk could be made here, when
// none could.
bool OnSmallDisk(std::string* why) {
  if (!orvo::test::SmallDiskFolder().empty()) return true;
  const orvo::test::SmallDiskRun run = orvo::test::RunTestOnSmallDisk(DiskBytes());
  if (!run.ran) {
    *why = run.why;
    return false;
  }
  EXPECT_EQ(run.exitCode, 0) << "the test failed on its small disk (its output is above)";
  return false;
}

// ORVOServices on the program folder, every frame's lines written (so that
// a full disk costs some), and the registered device connected and online.
void Serve(const ProgramFolder& folder, std::unique_ptr<ServiceProcess>* service, std::unique_ptr<SimDevice>* device) {
  // The simulated device reads the device keys from the same folder as the
  // service (and makes nothing outside it).
  orvo::process::SetExecutablePathForTesting((folder.Root() / "ORVOServices").wstring());
  folder.Exec(std::string("INSERT INTO Devices (Mac, State, ACMetaMD5, ScheduleMD5, ConfigMD5) VALUES ('") + kKey +
              "', 0, '', '', '');");
  const int tcpPort = FreePort(SOCK_STREAM);
  *service = std::make_unique<ServiceProcess>(folder, tcpPort, FreePort(SOCK_DGRAM), true, 0,
                                              std::vector<std::string>{"--log-period-ms", "0"});
  ASSERT_TRUE((*service)->WaitForLine("Initializing succeeded.", ServiceWaitMs(10000))) << (*service)->Output();
  SimDeviceConfig config;
  config.bindIp = "127.0.0.2";
  config.mac = kMac;
  config.servicePort = tcpPort;
  config.uploadServer = "tftp://127.0.0.1/Upload";
  *device = std::make_unique<SimDevice>(config);
  ASSERT_EQ((*device)->Connect(), 0) << (*device)->LastError();
  const std::string state = std::string("SELECT State FROM Devices WHERE Mac='") + kKey + "'";
  for (int waited = 0; waited < ServiceWaitMs(10000) && folder.Query(state) != "1"; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(folder.Query(state), "1") << (*service)->Output();
}

TEST(FullDisk, TheServiceLivesThroughAFullDiskRefusesWhatItCannotStoreAndStoresAgainOnceThereIsRoom) {
  std::string why;
  if (!OnSmallDisk(&why)) {
    if (!why.empty()) GTEST_SKIP() << "no small disk of the test's own can be mounted here: " << why;
    return;
  }
  const ProgramFolder folder(orvo::test::SmallDiskFolder());
  std::unique_ptr<ServiceProcess> served;
  std::unique_ptr<SimDevice> connected;
  Serve(folder, &served, &connected);
  ASSERT_FALSE(HasFailure());
  ServiceProcess& service = *served;
  SimDevice& device = *connected;

  // Every event the service answered, by its sequence number.
  std::map<int, std::string> answers;
  int seq = 0;
  const auto report = [&] {
    ++seq;
    EXPECT_EQ(device.SendActivity(4, 1, std::to_string(seq), "", 1714557600, seq), 0);
    answers[seq] = AckResult(device, seq, ServiceWaitMs(5000));
    return answers[seq];
  };
  ASSERT_EQ(report(), "0") << service.Output();

  // The disk full, the log file's and the database's room included.
  const fs::path filler = folder.Root() / "filler";
  ASSERT_TRUE(FillDisk(filler));
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string result = report();
    ASSERT_TRUE(Alive(service.Pid())) << "the service ended on a full disk\n" << service.Output();
    EXPECT_NE(result, "") << "event " << seq << " was not answered\n" << service.Output();
    refused += result == "1" ? 1 : 0;
  }
  EXPECT_GT(refused, 0) << "nothing was refused on a full disk";

  // Room again: the events are stored once more, the refused ones sent
  // again, as a device does with an event it has not seen acknowledged.
  fs::remove(filler);
  for (auto& [number, result] : answers) {
    if (result == "0") continue;
    ASSERT_EQ(device.SendActivity(4, 1, std::to_string(number), "", 1714557600, number), 0);
    const std::string want = std::to_string(number);
    EXPECT_TRUE(device.WaitFor(
        [&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == want && m.Param("Result") == "0"; },
        ServiceWaitMs(5000)))
        << "event " << number << " sent again\n"
        << service.Output();
    result = "0";
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(report(), "0") << service.Output();
  ASSERT_TRUE(Alive(service.Pid())) << service.Output();

  // Every acknowledged event is in the database, each once.
  for (const auto& [number, result] : answers) {
    if (result != "0") continue;
    EXPECT_EQ(folder.Query("SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID='" + std::to_string(number) + "'"),
              "1")
        << "event " << number;
  }
  // The log says how many of its lines the full disk cost, and goes on.
  const std::string log = ReadFile(folder.Root() / "log" / "ORVOServices.log");
  EXPECT_NE(log.find("log line(s) were lost: the log file could not be written (No space left on device)."), std::string::npos) << log;
  EXPECT_EQ(service.Terminate(), 0);
  EXPECT_NE(ReadFile(folder.Root() / "log" / "ORVOServices.log").find("ORVOServices stopped."), std::string::npos);
}

// Mobile-access uses and uploads come while the disk is full: a device is
// told "stored" (Result 0) only when what it sent is in the database, and an
// upload that was not stored stays in its folder for the device's next
// naming.
TEST(FullDisk, AMobileAccessUseOrUploadIsToldStoredOnlyWhenItsStatusesAreStored) {
  std::string why;
  if (!OnSmallDisk(&why)) {
    if (!why.empty()) GTEST_SKIP() << "no small disk of the test's own can be mounted here: " << why;
    return;
  }
  constexpr int kUses = 10;
  constexpr int kUploads = 4;
  const ProgramFolder folder(orvo::test::SmallDiskFolder());
  // Credentials 100 .. 100 + kUses - 1 for the uses, two for each upload
  // after them; every status 0.
  const auto pin = [](int n) { return std::to_string(100000 + n); };
  for (int n = 0; n < kUses + 2 * kUploads; ++n) {
    folder.Exec("INSERT INTO MobileAccess (UserID, Pin, Status) VALUES (" + std::to_string(n + 1) + ", '" + pin(n) +
                "', 0);");
  }
  // The uploads are in place before the disk fills: each sets its two
  // credentials to 3.
  const fs::path uploads = folder.Root() / "Upload" / kKey;
  fs::create_directories(uploads);
  std::vector<std::string> md5s;
  for (int u = 0; u < kUploads; ++u) {
    const fs::path plain = folder.Root() / "plain.json";
    std::ofstream(plain) << R"({"MobileAccess":[{"Pin":")" << pin(kUses + 2 * u) << R"(","Status":3},{"Pin":")"
                         << pin(kUses + 2 * u + 1) << R"(","Status":3}]})";
    const fs::path file = uploads / ("mobile-" + std::to_string(u) + ".json");
    ASSERT_EQ(AesEncryptFile(plain.c_str(), GetBuiltInAesKey().c_str(), file.c_str()), 0);
    fs::remove(plain);
    md5s.push_back(GetFileMD5String(CString::FromUtf8(file.string())).ToUtf8());
  }
  std::unique_ptr<ServiceProcess> served;
  std::unique_ptr<SimDevice> connected;
  Serve(folder, &served, &connected);
  ASSERT_FALSE(HasFailure());
  ServiceProcess& service = *served;
  SimDevice& device = *connected;

  const fs::path filler = folder.Root() / "filler";
  ASSERT_TRUE(FillDisk(filler));
  // The answer to a message by its sequence text ("" when none came).
  const auto answer = [&](const std::string& seq) {
    const auto isAck = [&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == seq; };
    if (!device.WaitFor(isAck, ServiceWaitMs(3000))) return std::string();
    for (const SimMessage& m : device.Received()) {
      if (isAck(m)) return m.Param("Result");
    }
    return std::string();
  };
  std::vector<std::string> useAnswers;
  for (int n = 0; n < kUses; ++n) {
    ASSERT_EQ(device.SendReportMobileAccess(5, pin(n), "u" + std::to_string(n)), 0);
    useAnswers.push_back(answer("u" + std::to_string(n)));
  }
  std::vector<std::string> uploadAnswers;
  for (int u = 0; u < kUploads; ++u) {
    ASSERT_EQ(device.SendSyncMobileAccess("mobile-" + std::to_string(u) + ".json", md5s[u], "s" + std::to_string(u)),
              0);
    uploadAnswers.push_back(answer("s" + std::to_string(u)));
  }
  ASSERT_TRUE(Alive(service.Pid())) << "the service ended on a full disk\n" << service.Output();
  fs::remove(filler);
  EXPECT_EQ(service.Terminate(), 0);

  const auto status = [&](int n) { return folder.Query("SELECT Status FROM MobileAccess WHERE Pin='" + pin(n) + "'"); };
  for (int n = 0; n < kUses; ++n) {
    if (useAnswers[n] == "0") EXPECT_EQ(status(n), "5") << "use " << n << " was told stored and is not";
  }
  for (int u = 0; u < kUploads; ++u) {
    const bool kept = fs::exists(uploads / ("mobile-" + std::to_string(u) + ".json"));
    if (uploadAnswers[u] == "0") {
      EXPECT_EQ(status(kUses + 2 * u) + status(kUses + 2 * u + 1), "33") << "upload " << u << " was told stored";
      EXPECT_FALSE(kept) << "upload " << u;
    } else {
      EXPECT_TRUE(kept) << "upload " << u << " went without its statuses stored";
    }
  }
}

}  // namespace
