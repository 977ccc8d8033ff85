// Who may read which offered file over TFTP, where uploads go, and when an
// offered file is removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/win/Process.h"
#include "service/tftp/TftpOffers.h"

namespace {

namespace fs = std::filesystem;
using Clock = CTftpOffers::Clock;

constexpr char kMetaName[] = "DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json";
constexpr char kSyncName[] = "DownLoad/Sync/A1B2C3D4E5F6/PersonelData_x_1.dat";

class TftpOffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-offers-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Device A1B2C3D4E5F6 at 10.0.0.5, B1B2C3D4E5F6 at 10.0.0.6 and
    // C1C2C3C4C5C6 at 10.0.0.6 too (two devices behind one address).
    trusted_ = {{L"10.0.0.5", {L"A1B2C3D4E5F6"}}, {L"10.0.0.6", {L"B1B2C3D4E5F6", L"c1c2c3c4c5c6"}}};
    offers_.SetTrustedMacs([this](const std::wstring& ip) {
      const auto found = trusted_.find(ip);
      return found == trusted_.end() ? std::vector<CString>() : found->second;
    });
    offers_.SetClockForTesting([this] { return now_; });
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the file and offers it under its name to the MAC.
  fs::path Offer(const std::string& name, const std::string& mac, const std::string& content = "data") {
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    offers_.Offer(CString::FromUtf8(name), CString::FromUtf8(path.string()), CString::FromUtf8(mac));
    return path;
  }
  // One read by the peer, whole or broken off.
  void Read(const std::string& name, const std::string& peer, bool whole) {
    const int id = ++transfer_;
    offers_.OnReadStart(name, peer, id);
    offers_.OnReadEnd(id, whole);
  }

  fs::path root_;
  std::map<std::wstring, std::vector<CString>> trusted_;
  CTftpOffers offers_;
  Clock::time_point now_ = Clock::now();
  int transfer_ = 0;
};

TEST_F(TftpOffersTest, AFileIsReadOnlyFromTheAddressOfATrustedDeviceItWasOfferedTo) {
  Offer(kMetaName, "a1b2c3d4e5f6");
  Offer(kSyncName, "B1B2C3D4E5F6");
  const struct {
    const char* name;
    const char* peer;
    bool allowed;
  } cases[] = {
      {kMetaName, "10.0.0.5", true},
      {"download/acmeta/a1b2c3d4e5f6/acmeta-aes.JSON", "10.0.0.5", true},  // the server ignores case
      {kMetaName, "10.0.0.6", false},                                      // another trusted device
      {kMetaName, "10.0.0.9", false},                                      // no trusted device there
      {kSyncName, "10.0.0.6", true},
      {kSyncName, "10.0.0.5", false},                                      // the source is not a destination
      {"DownLoad/Config/A1B2C3D4E5F6/Config-AES.cfg", "10.0.0.5", false},  // never offered
      // The shared files: any trusted device, nobody else.
      {"DownLoad/Avatar/alice.jpg", "10.0.0.6", true},
      {"DownLoad/TimeZone/TimeZone.xml", "10.0.0.5", true},
      {"DownLoad/Avatar/alice.jpg", "10.0.0.9", false},
      {"DownLoad/TimeZone/TimeZone.xml", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offers_.MayRead(c.name, c.peer), c.allowed) << c.name << " from " << c.peer;
  // The trust ends with the connection: the address reads nothing more.
  trusted_.erase(L"10.0.0.5");
  EXPECT_FALSE(offers_.MayRead(kMetaName, "10.0.0.5"));
}

TEST_F(TftpOffersTest, UploadsGoIntoTheUploadFolderOfTheTrustedDeviceAtThatAddress) {
  const struct {
    const char* name;
    const char* peer;
    const char* target;
  } cases[] = {
      {"Upload/A1B2C3D4E5F6/PersonelData_1.dat", "10.0.0.5", "Upload/A1B2C3D4E5F6/PersonelData_1.dat"},
      {"upload/a1b2c3d4e5f6/r.json", "10.0.0.5", "Upload/A1B2C3D4E5F6/r.json"},
      {"Upload/records-1.json", "10.0.0.5", "Upload/A1B2C3D4E5F6/records-1.json"},  // a bare name: its folder
      {"Upload/C1C2C3C4C5C6/r.json", "10.0.0.6", "Upload/C1C2C3C4C5C6/r.json"},
      {"Upload/records-1.json", "10.0.0.6", ""},         // two devices there: whose folder?
      {"Upload/B1B2C3D4E5F6/r.json", "10.0.0.5", ""},    // another device's folder
      {"Upload/A1B2C3D4E5F6/r.json", "10.0.0.9", ""},    // not trusted
      {"Upload/A1B2C3D4E5F6/x/r.json", "10.0.0.5", ""},  // deeper than one folder
      {"DownLoad/A1B2C3D4E5F6/r.json", "10.0.0.5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(offers_.UploadTarget(c.name, c.peer), c.target) << c.name << " " << c.peer;
}

TEST_F(TftpOffersTest, AFileIsRemovedOnceEveryDeviceItWasOfferedToHasReadItWhole) {
  const fs::path meta = Offer(kMetaName, "A1B2C3D4E5F6");
  Read(kMetaName, "10.0.0.5", false);
  EXPECT_TRUE(fs::exists(meta)) << "a broken-off read leaves it";
  Read(kMetaName, "10.0.0.6", true);
  EXPECT_TRUE(fs::exists(meta)) << "read by a device it was not offered to";
  Read(kMetaName, "10.0.0.5", true);
  EXPECT_FALSE(fs::exists(meta));
  EXPECT_FALSE(offers_.MayRead(kMetaName, "10.0.0.5"));

  // Handed over to two devices: it stays until both have read it.
  const fs::path copy = Offer(kSyncName, "B1B2C3D4E5F6");
  Offer(kSyncName, "A1B2C3D4E5F6");
  Read(kSyncName, "10.0.0.6", true);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(offers_.MayRead(kSyncName, "10.0.0.6")) << "read once, as offered";
  Read(kSyncName, "10.0.0.5", true);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(offers_.OfferCount(), 0);
}

TEST_F(TftpOffersTest, AFileOfferedOrReplacedWhileItIsReadStaysForTheNewRead) {
  // Offered again while the first read runs: the device must read it again.
  const fs::path meta = Offer(kMetaName, "A1B2C3D4E5F6");
  offers_.OnReadStart(kMetaName, "10.0.0.5", 1);
  now_ += std::chrono::seconds(1);
  Offer(kMetaName, "A1B2C3D4E5F6", "newer");
  offers_.OnReadEnd(1, true);
  EXPECT_TRUE(fs::exists(meta));
  EXPECT_TRUE(offers_.MayRead(kMetaName, "10.0.0.5"));

  // Replaced on disk before its new offer: the new file is not removed.
  offers_.OnReadStart(kMetaName, "10.0.0.5", 2);
  const fs::path replacement = root_ / "replacement";
  std::ofstream(replacement, std::ios::binary) << "newest";
  fs::rename(replacement, meta);
  offers_.OnReadEnd(2, true);
  EXPECT_TRUE(fs::exists(meta));
}

TEST_F(TftpOffersTest, AFileNotReadInTimeIsRemoved) {
  const fs::path meta = Offer(kMetaName, "A1B2C3D4E5F6");
  now_ += kTftpOfferLifetime - std::chrono::seconds(1);
  const fs::path copy = Offer(kSyncName, "B1B2C3D4E5F6");
  offers_.Expire();
  EXPECT_TRUE(fs::exists(meta));
  now_ += std::chrono::seconds(1);
  offers_.Expire();
  EXPECT_FALSE(fs::exists(meta));
  EXPECT_TRUE(fs::exists(copy)) << "offered later";
  EXPECT_FALSE(offers_.MayRead(kMetaName, "10.0.0.5"));
  now_ += kTftpOfferLifetime;
  offers_.Expire();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(offers_.OfferCount(), 0);
}

TEST_F(TftpOffersTest, FilesOfTheOfferedKindsLeftByAnEarlierRunAreRemovedTheRestStays) {
  orvo::process::SetExecutablePathForTesting((root_ / "ORVOServices").wstring());
  const struct {
    const char* file;
    bool removed;
  } cases[] = {
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta-AES.json", true},
      {"DownLoad/ACMeta/A1B2C3D4E5F6/Schedule-AES.json", true},
      {"DownLoad/Config/A1B2C3D4E5F6/Config-AES.cfg", true},
      {"DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo-AES.json", true},
      {"DownLoad/Sync/A1B2C3D4E5F6/PersonelData_x_1.dat", true},
      // The plain user file of an earlier release, wherever it lies.
      {"DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo.json", true},
      {"DownLoad/A1B2C3D4E5F6/acinfo.JSON", true},
      {"DownLoad/Avatar/alice.jpg", false},
      {"DownLoad/TimeZone/TimeZone.xml", false},
      {"DownLoad/ACMeta/A1B2C3D4E5F6/notes.txt", false},
      // The plain files the key send writes each time.
      {"DownLoad/ACMeta/A1B2C3D4E5F6/ACMeta.json", false},
      {"DownLoad/Config/A1B2C3D4E5F6/Config.cfg", false},
  };
  for (const auto& c : cases) {
    fs::create_directories((root_ / c.file).parent_path());
    std::ofstream(root_ / c.file) << "x";
  }
  // A link named like the user file is left, and so is what it points to.
  std::ofstream(root_ / "elsewhere.json") << "not in the tree";
  fs::create_symlink(root_ / "elsewhere.json", root_ / "DownLoad/Avatar/ACInfo.json");
  EXPECT_EQ(RemoveOfferedLeftovers(), 7);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere.json"));
  orvo::process::SetExecutablePathForTesting(L"");
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(root_ / c.file), c.removed) << c.file;
}

TEST_F(TftpOffersTest, AHandOverIsOfferedBeforeItsCopyIsPlacedSoAnotherDevicesReadCannotTakeIt) {
  orvo::process::SetExecutablePathForTesting((root_ / "ORVOServices").wstring());
  CTftpOffers* offers = CTftpOffers::GetInstance();
  offers->SetTrustedMacs([this](const std::wstring& ip) {
    const auto found = trusted_.find(ip);
    return found == trusted_.end() ? std::vector<CString>() : found->second;
  });
  const std::string name = "DownLoad/Sync/D1D2D3D4D5D6/PersonelData_x_1.dat";
  const fs::path copy = root_ / name;
  const auto place = [&] {
    fs::create_directories(copy.parent_path());
    std::ofstream(copy, std::ios::binary) << "people";
    return true;
  };
  // Handed over to device A, which starts reading it.
  ASSERT_EQ(0, OfferHandOverFile(L"D1D2D3D4D5D6", L"PersonelData_x_1.dat", L"A1B2C3D4E5F6", place));
  offers->OnReadStart(name, "10.0.0.5", 1);
  // Handed over to device B: the copy is found whole, and A's read ends
  // right then. The copy stays for B.
  ASSERT_EQ(0, OfferHandOverFile(L"D1D2D3D4D5D6", L"PersonelData_x_1.dat", L"B1B2C3D4E5F6", [&] {
    const bool whole = fs::exists(copy);
    offers->OnReadEnd(1, true);
    return whole;
  }));
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(offers->MayRead(name, "10.0.0.6"));
  EXPECT_FALSE(offers->MayRead(name, "10.0.0.5")) << "read once, as offered";
  // Once B has read it too, it goes.
  offers->OnReadStart(name, "10.0.0.6", 2);
  offers->OnReadEnd(2, true);
  EXPECT_FALSE(fs::exists(copy));
  // A copy that cannot be placed is reported.
  EXPECT_EQ(-1, OfferHandOverFile(L"D1D2D3D4D5D6", L"PersonelData_x_1.dat", L"B1B2C3D4E5F6", [] { return false; }));
  offers->SetTrustedMacs(nullptr);
  orvo::process::SetExecutablePathForTesting(L"");
}

}  // namespace
