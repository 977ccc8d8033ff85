// A program folder left readable to others by an earlier run or release:
// its private folders and files are narrowed to their owner at start,
// links and what lies outside them are not touched.
#include "core/util/PrivateFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/Process.h"

namespace fs = std::filesystem;

namespace {

// Every test works in a fresh folder under /tmp, and the program's executable path is pointed into
// it. TightenProgramFolder takes no argument, so this path is what steers it to the test folder
// instead of the one the test binary runs from.
class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvo-private-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    // The second test never creates a file of this name, so only the folder it would lie in
    // counts.
    orvo::process::SetExecutablePathForTesting((root_ / "ORVO").wstring());
  }
  void TearDown() override {
    orvo::process::SetExecutablePathForTesting(L"");
    std::error_code ec;
    // With an error_code these calls do not throw, and a missing path is no error: just one test
    // creates outside_.
    fs::remove_all(root_, ec);
    fs::remove_all(outside_, ec);
  }
  // A file (or, with a trailing "/", a folder) of the given mode.
  void Make(const std::string& relative, mode_t mode) {
    const fs::path path = root_ / relative;
    if (relative.back() == '/') {
      fs::create_directories(path);
    } else {
      // A parent made here has the default mode until its own row sets it. In the table below
      // config/ is created by a key file's row and gets its 0755 later.
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "data";
    }
    // The umask does not filter chmod as it filters the mode of a new file, so the entry has
    // exactly the mode asked for. It comes after the writing, so that 0444 is possible too.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << relative;
  }
  // Looks at the entry itself, not at what a link names. A missing entry gives 0, which no row
  // expects, so it fails the comparison.
  static unsigned Mode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  fs::path root_;
  // Lies beside root_, not below it, and carries the process id so that test processes running
  // side by side do not share it.
  fs::path outside_ = fs::temp_directory_path() / ("orvo-private-outside-" + std::to_string(::getpid()));
};

// Narrowing takes bits away and adds none: each changed row ends as its old mode & 0700, so 0640
// becomes 0600 and 0444 becomes 0400.
TEST_F(PrivateFilesTest, PrivateFoldersAndSecretsAreNarrowedToTheirOwnerAndNothingElse) {
  const struct {
    const char* path;
    mode_t before;
    mode_t after;
  } kCases[] = {
      {"DB/", 0755, 0700},
      {"DB/ORVO.db", 0644, 0600},
      {"DB/ORVO.db-wal", 0664, 0600},
      {"DB/ORVO.db-shm", 0666, 0600},
      {"DB/sql/", 0755, 0700},
      {"DB/sql/2.sql", 0644, 0600},
      {"DownLoad/", 0777, 0700},
      {"DownLoad/Avatar/", 0755, 0700},
      {"DownLoad/Avatar/a1.jpg", 0644, 0600},
      {"DownLoad/ACInfo/", 0755, 0700},
      {"DownLoad/ACInfo/0A1B2C3D4E5F/", 0710, 0700},
      {"DownLoad/ACInfo/0A1B2C3D4E5F/ACInfo-AES.json", 0640, 0600},
      {"Upload/", 0755, 0700},
      {"Upload/0A1B2C3D4E5F/", 0700, 0700},
      {"Upload/0A1B2C3D4E5F/log.txt", 0604, 0600},
      {"Temp/", 0755, 0700},
      {"Temp/import-x/", 0750, 0700},
      {"log/", 0755, 0700},
      {"log/ORVO.log", 0644, 0600},
      {"log/ORVOServices.1.log", 0644, 0600},
      {"DB/private.db", 0600, 0600},        // already private
      {"DB/readonly.db", 0444, 0400},       // the owner's bits stay
      {"FacePicture_Crop.png", 0644, 0600},
      {"config/SettingKey.bin", 0644, 0600},
      {"config/DeviceKeys.ini", 0644, 0600},
      // Not personal data: as they were.
      {"config/", 0755, 0755},
      {"config/SystemSetting.ini", 0644, 0644},
      {"skin/", 0755, 0755},
      {"skin/main.xml", 0644, 0644},
      {"ORVO", 0755, 0755},
  };
  for (const auto& c : kCases) Make(c.path, c.before);
  // A link in a private folder to a file outside: neither is changed.
  fs::create_directories(outside_);
  ::chmod(outside_.c_str(), 0755);
  std::ofstream(outside_ / "elsewhere.txt") << "not ours";
  ::chmod((outside_ / "elsewhere.txt").c_str(), 0644);
  // Both links sit in folders that are walked. A chmod that followed the first would narrow
  // elsewhere.txt, and a walk through the second would reach it and its folder.
  fs::create_symlink(outside_ / "elsewhere.txt", root_ / "DownLoad" / "link.jpg");
  fs::create_directory_symlink(outside_, root_ / "Temp" / "linked-folder");

  const orvo::files::TightenResult result = orvo::files::TightenProgramFolder();
  for (const auto& c : kCases) EXPECT_EQ(Mode(root_ / c.path), c.after) << c.path;
  EXPECT_EQ(Mode(outside_ / "elsewhere.txt"), 0644u);
  EXPECT_EQ(Mode(outside_), 0755u) << "the folder behind a link";
  // 23 of the 30 rows change. Links, rows that were already right and the 0755 of root_ itself
  // must not be counted, or the totals differ.
  int narrowed = 0;
  for (const auto& c : kCases) narrowed += c.before != c.after;
  EXPECT_EQ(result.changed, narrowed);
  EXPECT_EQ(result.left, 0);
  EXPECT_EQ(orvo::files::TightenProgramFolder().changed, 0) << "nothing left to change";
}

// Root could change the mode of theirs.db, so its unchanged 0644 shows that the owner is compared,
// not that a call failed. The two changes are DB/ and ORVO.db.
TEST_F(PrivateFilesTest, WhatBelongsToAnotherUserIsLeftAndCounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  Make("DB/", 0755);
  Make("DB/ORVO.db", 0644);
  Make("DB/theirs.db", 0644);
  ASSERT_EQ(::chown((root_ / "DB" / "theirs.db").c_str(), 4242, 4242), 0);
  const orvo::files::TightenResult result = orvo::files::TightenProgramFolder();
  EXPECT_EQ(Mode(root_ / "DB" / "ORVO.db"), 0600u);
  EXPECT_EQ(Mode(root_ / "DB" / "theirs.db"), 0644u);
  EXPECT_EQ(result.changed, 2);
  EXPECT_EQ(result.left, 1);
}

// Starting from 022, new entries would be 0755 and 0644. With the owner-only mask, 0777 and 0666
// come out as 0700 and 0600. The mask belongs to the whole process, so the old one is put back
// before the checks.
TEST(OwnerOnlyModes, NewFilesAndFoldersAreTheOwnersAlone) {
  const mode_t before = ::umask(022);
  orvo::files::UseOwnerOnlyModes();
  char pattern[] = "/tmp/orvo-umask-XXXXXX";
  // mkdtemp makes its folder 0700 under either mask, so only the entries created below it tell
  // anything.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "DownLoad" / "Avatar");
  std::ofstream(dir / "DownLoad" / "Avatar" / "a.jpg") << "x";
  struct stat folder {}, file {};
  ::stat((dir / "DownLoad").c_str(), &folder);
  ::stat((dir / "DownLoad" / "Avatar" / "a.jpg").c_str(), &file);
  ::umask(before);
  fs::remove_all(dir);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

}  // namespace
