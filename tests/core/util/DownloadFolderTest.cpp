// A program folder with the download tree in more than one spelling (an
// earlier build wrote "Download"): at the service's start it becomes the
// one "DownLoad" tree.
#include "core/util/DownloadFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/Process.h"

namespace fs = std::filesystem;

namespace {

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-download-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    orvo::process::SetExecutablePathForTesting((root_ / "ORVOServices").wstring());
  }
  void TearDown() override {
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A file of that content, modified `age` seconds before `now_`; with a
  // trailing "/", a folder.
  void Make(const std::string& relative, const std::string& content = "", int age = 0) {
    const fs::path path = root_ / relative;
    if (relative.back() == '/') {
      fs::create_directories(path);
      return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, now_ - std::chrono::seconds(age));
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The entries of the program folder that spell the download folder.
  std::vector<std::string> Spellings() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      std::string lower = entry.path().filename().string();
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "download") names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path root_;
  fs::file_time_type now_ = fs::file_time_type::clock::now();
};

TEST_F(DownloadFolderTest, EveryOtherSpellingIsMergedIntoDownLoadTheNewerFileKept) {
  const struct {
    const char* path;
    const char* content;
    int age;
  } before[] = {
      {"DownLoad/Avatar/alice.jpg", "alice", 0},
      {"Download/Avatar/old.jpg", "old", 0},                  // only in the other spelling
      {"Download/Sync/A1B2C3D4E5F6/PersonelData_1.dat", "p", 0},  // a folder only there
      {"Download/Avatar/both.jpg", "older", 100},
      {"DownLoad/Avatar/both.jpg", "newer", 0},
      {"Download/Avatar/fresh.jpg", "fresher", 0},
      {"DownLoad/Avatar/fresh.jpg", "stale", 100},
      {"Download/Avatar/tie.jpg", "theirs", 50},
      {"DownLoad/Avatar/tie.jpg", "ours", 50},
      {"Download/TimeZone", "a file", 0},  // a folder of that name in DownLoad
      {"DownLoad/TimeZone/TimeZone.xml", "<TimeZone/>", 0},
      {"DOWNLOAD/Avatar/upper.jpg", "upper", 0},
  };
  for (const auto& b : before) Make(b.path, b.content, b.age);
  // A link is moved as the link; what it points to is not touched.
  Make("elsewhere.jpg", "not in the tree");
  fs::create_symlink(root_ / "elsewhere.jpg", root_ / "Download/Avatar/link.jpg");

  const orvo::files::MergeResult result = orvo::files::MergeDownloadFolderSpellings();

  EXPECT_EQ(Spellings(), std::vector<std::string>{"DownLoad"});
  const struct {
    const char* path;
    const char* content;
  } after[] = {
      {"DownLoad/Avatar/alice.jpg", "alice"},
      {"DownLoad/Avatar/old.jpg", "old"},
      {"DownLoad/Sync/A1B2C3D4E5F6/PersonelData_1.dat", "p"},
      {"DownLoad/Avatar/both.jpg", "newer"},
      {"DownLoad/Avatar/fresh.jpg", "fresher"},
      {"DownLoad/Avatar/tie.jpg", "ours"},
      {"DownLoad/TimeZone/TimeZone.xml", "<TimeZone/>"},
      {"DownLoad/Avatar/upper.jpg", "upper"},
      {"elsewhere.jpg", "not in the tree"},
  };
  for (const auto& a : after) EXPECT_EQ(Read(a.path), a.content) << a.path;
  EXPECT_TRUE(fs::is_symlink(root_ / "DownLoad/Avatar/link.jpg"));
  EXPECT_EQ(fs::read_symlink(root_ / "DownLoad/Avatar/link.jpg"), root_ / "elsewhere.jpg");
  EXPECT_EQ(result.moved, 4);     // old.jpg, Sync, upper.jpg, link.jpg
  EXPECT_EQ(result.replaced, 1);  // fresh.jpg
  EXPECT_EQ(result.dropped, 3);   // both.jpg, tie.jpg, the TimeZone file
  EXPECT_EQ(result.left, 0);
  // Once merged, nothing is left to do.
  const orvo::files::MergeResult again = orvo::files::MergeDownloadFolderSpellings();
  EXPECT_EQ(again.moved + again.replaced + again.dropped + again.left, 0);
}

TEST_F(DownloadFolderTest, WithoutDownLoadTheOtherSpellingBecomesIt) {
  Make("Download/ACInfo/A1B2C3D4E5F6/ACInfo-AES.json", "copy");
  EXPECT_EQ(orvo::files::MergeDownloadFolderSpellings().moved, 1);
  EXPECT_EQ(Spellings(), std::vector<std::string>{"DownLoad"});
  EXPECT_EQ(Read("DownLoad/ACInfo/A1B2C3D4E5F6/ACInfo-AES.json"), "copy");
}

TEST_F(DownloadFolderTest, ADownLoadThatIsALinkIsNotMergedInto) {
  Make("Download/Avatar/old.jpg", "old");
  const fs::path outside = root_ / "outside";
  Make("outside/");
  fs::create_directory_symlink(outside, root_ / "DownLoad");
  EXPECT_EQ(orvo::files::MergeDownloadFolderSpellings().left, 1);
  EXPECT_EQ(Read("Download/Avatar/old.jpg"), "old");
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
