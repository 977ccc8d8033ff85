// An uploaded record file imported by the real ORVOServices, run from a
// temporary program folder with a simulated device and the desktop
// program's link on loopback addresses. The test counts what the service
// did (rows stored, answers received), never how long it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::test::Link;
using orvo::test::ServiceWaitMs;
using namespace std::chrono_literals;

namespace {

class RecordImportEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // A record file whose records R1 .. R<records> stand apart, a megabyte of
  // elements that are no records (zeros) between any two, encrypted as a
  // device uploads it, put where device 0's upload lands: its MD5 text.
  std::string PutSparseRecordFile(int records) const {
    AesDataFileBuilder file(GetBuiltInAesKey().c_str());
    std::string zeros;
    while (zeros.size() < (size_t{1} << 20)) zeros += "0,";
    bool appended = true;
    for (int n = 1; n <= records; ++n) {
      const std::string record = std::string(n == 1 ? "{\"Records\":[" : zeros) + "{\"PerID\":\"R" +
                                 std::to_string(n) + "\",\"Type\":4,\"Time\":\"1714557600\"}" +
                                 (n < records ? "," : "]}");
      appended = appended && file.Append(record.data(), record.size());
    }
    if (!appended || !file.Finish()) return "";
    std::filesystem::create_directories(RecordFilePath(0).parent_path());
    std::ofstream out(RecordFilePath(0), std::ios::binary);
    for (const std::string_view piece : file.Pieces()) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return out.good() ? file.Md5Text() : "";
  }
};

// A device's record file holds few records far apart: the worker walks the
// file between them a budget at a time and serves the desktop program
// between its slices, so each request waits while a few records are
// stored. (A slice that looked at the clock only between records stored 16
// while a request waited, walking 16 MB of the file.) The import ends with
// every record stored once, in order, and the device answered.
TEST_F(RecordImportEndToEnd, TheDesktopProgramIsAnsweredWhileAFileOfFewRecordsFarApartIsStored) {
  constexpr int kRecords = 36;
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Online(0);
  ASSERT_FALSE(HasFailure());
  Link link(tcpPort_);
  ASSERT_TRUE(link.Open());
  const std::string md5 = PutSparseRecordFile(kRecords);
  ASSERT_FALSE(md5.empty());
  ASSERT_EQ(device->SendSyncActivity("records.json", md5, 42), 0);
  // The import's first slice is stored.
  for (int waited = 0; LastEvent() == 0 && waited < ServiceWaitMs(60000); waited += 2) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(LastEvent(), 0) << "the import's answer: " << AnswerTo(*device, 42, 0);

  long most = 0;
  int asked = 0;
  while (Answers(*device, 42) == 0 && LastEvent() < kRecords) {
    const long before = LastEvent();
    ASSERT_TRUE(link.Ask(ServiceWaitMs(60000)));
    most = std::max(most, LastEvent() - before);
    ++asked;
  }
  EXPECT_GT(asked, 0);
  EXPECT_LT(most, 16) << "records stored while one request waited, at most";
  EXPECT_EQ(AnswerTo(*device, 42, ServiceWaitMs(120000)), "0");
  EXPECT_EQ(Answers(*device, 42), 1);
  std::string order;
  for (int n = 1; n <= kRecords; ++n) order += (n > 1 ? ";R" : "R") + std::to_string(n);
  EXPECT_EQ(folder_.Query("SELECT group_concat(PersonnelID, ';') FROM (SELECT PersonnelID FROM AccessRecord ORDER BY ID)"),
            order);
  EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
}

}  // namespace
