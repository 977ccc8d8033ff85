// ORVOServices stopped in order (SIGTERM) while a device's record file is
// being imported, run from a temporary program folder with a simulated
// device on a loopback address, the database free or another program
// holding its write lock through the stop. The tests look at what the
// service did (whether it ended, rows stored, files kept, answers
// received), never at how long it took.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

class StopEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // Waits until no row of the import is left and its file is back where the
  // upload put it.
  bool TakenOut() const {
    for (int waited = 0; waited < ServiceWaitMs(30000); waited += 20) {
      if (Records() == "0" && std::filesystem::exists(RecordFilePath(0))) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// The service is stopped while a device's record file is half stored. With
// the database free the stop takes the import's rows out and puts its file
// back itself. While another program holds the write lock (and goes on
// holding it) the stop still ends the service, leaving the import as a kill
// leaves it. Either way, once the service has started again none of the
// rows are left and the file is where the upload put it; the device, never
// answered, names the file again and every record is stored once.
TEST_F(StopEndToEnd, AnImportCutShortByAStopKeepsNothingAndIsStoredOnceWhenNamedAgainWhateverTheLock) {
  constexpr long kEvents = 100000;
  const struct {
    const char* what;
    bool locked;
  } cases[] = {{"the database free", false}, {"another program holding the write lock", true}};
  Register(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.Exec("DELETE FROM AccessRecord; DELETE FROM RecordFileImport; DELETE FROM RecordFileImportSlice;");
    StartService();
    std::unique_ptr<SimDevice> device = Online(0);
    ASSERT_FALSE(HasFailure());
    const std::string md5 = NameRecordFile(*device, 0, kEvents, 42);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ImportUnderWay());
    std::optional<WriteLock> lock;
    if (c.locked) {
      lock.emplace(folder_.Db(), ServiceWaitMs(30000));
      ASSERT_TRUE(lock->Held());
    }
    // The lock is held until the service has ended (or the wait for its end
    // has run out and it was killed).
    EXPECT_EQ(service_->Terminate(), 0) << "the stop did not end the service";
    ASSERT_EQ(Answers(*device, 42), 0) << "the import ended before the stop";
    if (c.locked) {
      EXPECT_NE(Records(), "0") << "the lock did not keep the stop from taking the rows out";
      lock.reset();
    } else {
      EXPECT_EQ(Records(), "0") << "the stop left rows of the import";
      EXPECT_TRUE(std::filesystem::exists(RecordFilePath(0))) << "the stop did not put the file back";
    }
    device.reset();

    StartService();
    device = Online(0);
    EXPECT_TRUE(TakenOut()) << Records() << " rows left";
    ASSERT_EQ(device->SendSyncActivity("records.json", md5, 43), 0);
    EXPECT_EQ(AnswerTo(*device, 43, ServiceWaitMs(120000)), "0");
    EXPECT_EQ(Records(), std::to_string(kEvents));
    EXPECT_EQ(DistinctPersons(), std::to_string(kEvents));
    EXPECT_FALSE(std::filesystem::exists(RecordFilePath(0)));
    EXPECT_EQ(service_->Terminate(), 0);
  }
}

}  // namespace
