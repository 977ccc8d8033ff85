// The TFTP transfer lists and the notices of personnel and fingerprint
// transfers to the desktop program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/win/Process.h"
#include "service/tftp/TftpServerControl.h"

namespace {

// One call of the notifier, copied by value so that it can still be checked after the transfer
// itself has left the control's lists.
struct Notice {
  uint32_t id;
  TftpTransferInfo info;
};

// The control is one instance for the whole process, so its lists and its notifier carry over from
// one case to the next. SetUp and TearDown therefore hand it over with this fixture's notifier in
// place and, afterwards, with none and with both lists emptied.
class TftpServerControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds this fixture's address, so it must not stay in the control longer than the
    // fixture lives. It locks because the case with the real server gets its notices from outside
    // the test's thread.
    control_->SetNotifier([this](uint32_t id, const TftpTransferInfo& info) {
      std::lock_guard<std::mutex> guard(mutex_);
      notices_.push_back({id, info});
    });
  }
  void TearDown() override {
    // Taken away first, so that nothing done to the control from here on can reach a fixture about
    // to be destroyed.
    control_->SetNotifier(nullptr);
    // Leave no transfer behind for the next case.
    for (int download : {0, 1}) {
      for (const auto& info : download ? control_->GetDownloadList() : control_->GetUploadList()) {
        // A transfer is found by its peer, its number and its direction together. The peer is kept
        // as wide text in the record and has to go back to UTF-8 for this call.
        control_->FinishTransfer(orvo::text::WideToUtf8(GetRecordText(info.PeerIP)).c_str(), info.TransferID,
                                 download);
      }
    }
  }

  // For polling while notices may still be arriving; the cases that call the control directly read
  // the vector without the lock.
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return notices_.size();
  }

  CTftpServerControl* control_ = CTftpServerControl::GetInstance();
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

TEST_F(TftpServerControlTest, PersonnelAndFingerprintTransfersAreReportedAtStartAndEnd) {
  const struct {
    const char* name;
    bool download;
    uint32_t id;
  } cases[] = {
      {"Upload/A1B2C3D4E5F6/PersonelData_20240101.dat", false, MSG_S2C_FILE_UPLOAD_NOTIFY},
      {"DownLoad/FP/FingerPrint_7.dat", true, MSG_S2C_FILE_DOWNLOAD_NOTIFY},
  };
  // Each case gets a number of its own, 10 and then 11, so a record left over from the first
  // cannot pass for one of the second.
  int number = 10;
  for (const auto& c : cases) {
    notices_.clear();
    if (c.download) {
      control_->OnDownloadStart(c.name, "10.0.0.5", number);
      EXPECT_EQ(1u, control_->GetDownloadList().size());
      // The end is given no name: the record is found by peer and number, and the name checked in
      // the second notice below can only come from what was kept at the start.
      control_->OnDownloadEnd(nullptr, "10.0.0.5", number);
    } else {
      control_->OnUploadStart(c.name, "10.0.0.5", number);
      EXPECT_EQ(1u, control_->GetUploadList().size());
      control_->OnUploadEnd(nullptr, "10.0.0.5", number);
    }
    // Checked right after the calls with no wait, so both notices must be delivered before the end
    // call returns. It also guards the indexing below.
    ASSERT_EQ(2u, notices_.size()) << c.name;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(c.id, notices_[i].id);
      EXPECT_EQ(number, notices_[i].info.TransferID);
      EXPECT_EQ(L"10.0.0.5", GetRecordText(notices_[i].info.PeerIP));
      EXPECT_EQ(orvo::text::Utf8ToWide(c.name), GetRecordText(notices_[i].info.FileName));
    }
    // Active tells the two notices of a transfer apart, as the id is the same for both: 1 at the
    // start, 0 at the end.
    EXPECT_EQ(1, notices_[0].info.Active);
    EXPECT_EQ(0, notices_[1].info.Active);
    EXPECT_TRUE(control_->GetDownloadList().empty());
    EXPECT_TRUE(control_->GetUploadList().empty());
    ++number;
  }
}

// The name is a personnel one, so the start is reported as usual; what differs is that a failure
// drops the record silently, where a normal end would send a second notice with Active 0.
TEST_F(TftpServerControlTest, ADownloadThatBrokeOffLeavesTheListWithoutAnEndNotice) {
  control_->OnDownloadStart("DownLoad/Sync/A1B2C3D4E5F6/PersonelData_x_1.dat", "10.0.0.5", 3);
  control_->OnDownloadFailed(nullptr, "10.0.0.5", 3);
  ASSERT_EQ(1u, notices_.size());
  EXPECT_EQ(1, notices_[0].info.Active);
  EXPECT_TRUE(control_->GetDownloadList().empty());
}

TEST_F(TftpServerControlTest, OtherTransfersAreListedButNeverReported) {
  control_->OnDownloadStart("DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", "10.0.0.5", 1);
  control_->OnDownloadStart("DownLoad/ACMeta/A1B2C3D4E5F6/Schedule-AES.json", "10.0.0.5", 2);
  // Ignored: numbers not above 0, a null peer, an end never started.
  EXPECT_EQ(-1, control_->AddTransfer("10.0.0.5", 0, 1, L"x"));
  EXPECT_EQ(-1, control_->AddTransfer("10.0.0.5", -3, 1, L"x"));
  EXPECT_EQ(-1, control_->AddTransfer(nullptr, 4, 1, L"x"));
  // Finishing returns 0 even when nothing matches, so the return value does not show whether a
  // record was removed; the list size checked below does.
  EXPECT_EQ(0, control_->FinishTransfer("10.0.0.5", 99, 1));
  EXPECT_EQ(0, control_->FinishTransfer("10.0.0.6", 1, 1));
  ASSERT_EQ(2u, control_->GetDownloadList().size());
  // Finished independently; the other keeps its place.
  control_->OnDownloadEnd(nullptr, "10.0.0.5", 1);
  const auto left = control_->GetDownloadList();
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(2, left[0].TransferID);
  EXPECT_EQ(1, left[0].Active);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TftpServerControlTest, NameOf127CharactersOrMoreIsStoredEmptyAndNotReported) {
  // The prefix has 20 characters and the padding 107, which makes exactly 127, the shortest length
  // that is no longer kept. The prefix alone would make it a personnel upload, so the missing
  // notice comes from the length.
  const std::string name = "Upload/PersonelData_" + std::string(107, 'a');
  ASSERT_EQ(127u, name.size());
  control_->OnUploadStart(name.c_str(), "10.0.0.5", 5);
  // The transfer is still listed under its peer and number, so it can be finished like the others;
  // only its name is lost, and it is emptied, not cut short.
  ASSERT_EQ(1u, control_->GetUploadList().size());
  EXPECT_EQ(L"", GetRecordText(control_->GetUploadList()[0].FileName));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TftpServerControlTest, RealTransfersReachTheControlThroughTheServer) {
  char pattern[] = "/tmp/orvo-tftpctl-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  std::filesystem::create_directories(root / "DownLoad");
  std::ofstream(root / "DownLoad/PersonelData_1.dat") << "people";
  TftpServerOptions options;
  options.root = root.string();
  // Port 0 lets the system pick a free port, which is why the address below is built from Port()
  // after the start.
  options.port = 0;
  auto server = CreateTftpServer(options);
  // Set before the start, so that no transfer can run without the control hearing of it.
  server->SetDelegate(control_);
  ASSERT_EQ(0, server->Start());
  // The client's own limit of 15 seconds is shorter than the 20 given to the process, so a stuck
  // transfer normally ends with curl's exit code.
  const auto result = orvo::process::RunAndWait(
      {"curl", "-sS", "--max-time", "15", "-o", (root / "out").string(),
       "tftp://127.0.0.1:" + std::to_string(server->Port()) + "/DownLoad/PersonelData_1.dat"},
      std::chrono::seconds(20));
  EXPECT_EQ(0, result.exitCode);
  // The client can exit as soon as it has the last block, before the server has reported the end.
  // The wait is at most 200 times 10 ms, two seconds, and stops early at the second notice.
  for (int i = 0; i < 200 && Count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->Stop();
  std::filesystem::remove_all(root);
  ASSERT_EQ(2u, notices_.size());
  EXPECT_EQ(MSG_S2C_FILE_DOWNLOAD_NOTIFY, notices_[0].id);
  // The server chooses the number itself, so the test can only require that start and end carry
  // the same one.
  EXPECT_EQ(notices_[0].info.TransferID, notices_[1].info.TransferID);
  EXPECT_EQ(L"127.0.0.1", GetRecordText(notices_[1].info.PeerIP));
  EXPECT_EQ(0, notices_[1].info.Active);
}

// The decision rests on the name alone: none of these files exists here, and no peer is passed, so
// this says nothing about which device may read a file.
TEST(TftpOfferedFiles, OnlyTheAnnouncedCopiesThePhotosAndTheTimeZoneFileAreRead) {
  const struct {
    const char* name;
    bool offered;
  } cases[] = {
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", true},
      {"download/acmeta/a1b2c3d4e5f6/SCHEDULE-aes.JSON", true},
      {"DownLoad/Config/A1B2C3D4E5F6/Config-AES.cfg", true},
      {"DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo-AES.json", true},
      {"DownLoad/TimeZone/TimeZone.xml", true},
      {"DownLoad/Avatar/alice.jpg", true},
      {"DownLoad/Sync/A1B2C3D4E5F6/PersonelData_1.dat", true},
      // The plain data files, in any spelling.
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta.json", false},
      {"DownLoad/ACMeta/A1B2C3D4E5F6/Schedule.json", false},
      {"download/config/a1b2c3d4e5f6/config.cfg", false},
      {"DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo.json", false},
      // A copy in another device's place or out of its folder.
      {"DownLoad/ACMeta/A1B2C3D4E5F6/Config-AES.cfg", false},
      {"DownLoad/ACMeta/A1B2C3D4E5/ACMeta-AES.json", false},
      {"DownLoad/ACMeta/ACMeta-AES.json", false},
      {"DownLoad/ACMeta/A1B2C3D4E5F6/x/ACMeta-AES.json", false},
      {"DownLoad/Avatar/../ACInfo/A1B2C3D4E5F6/ACInfo.json", false},
      {"DownLoad/TimeZone/Other.xml", false},
      {"Upload/A1B2C3D4E5F6/PersonelData_1.dat", false},
      {"DownLoad/other.txt", false},
  };
  // Letter case makes no difference, but the folder layout does: a device folder of 10 characters
  // instead of 12, one folder too many or a step up with ".." is refused, even where the path
  // begins like that of a photo.
  for (const auto& c : cases) EXPECT_EQ(CTftpServerControl::IsOfferedFile(c.name), c.offered) << c.name;
}

}  // namespace
