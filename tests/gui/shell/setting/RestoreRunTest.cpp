// What the desktop program's start does about a restore that did not end:
// only the restore's own scratch files go, the background program starts
// again with exactly the arguments it had (never a second copy), and a
// note that is not whole starts nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/FileUtil.h"
#include "gui/shell/setting/RestoreRun.h"
#include "tests/core/db/TempProgramFolder.h"
#include "tools/servermanage/ServerControl.h"

namespace {

namespace fs = std::filesystem;

class RestoreRunTest : public ::testing::Test {
 protected:
  void TearDown() override { StopServicesProgram(2000); }

  fs::path Db() const { return folder_.Root() / "DB"; }
  void Touch(const fs::path& file) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "data";
  }
  // A background program that takes any arguments and runs until stopped:
  // a shell that waits on a FIFO nobody writes to. It starts no process of
  // its own, so stopping it leaves nothing running.
  void InstallStandIn() const {
    fs::copy_file("/bin/sh", folder_.Root() / "ORVOServices");
    ASSERT_EQ(::mkfifo((folder_.Root() / "never").c_str(), 0600), 0);
  }
  std::vector<std::string> StandInArguments(const std::vector<std::string>& extra) const {
    const std::string wait = "exec 3<>'" + (folder_.Root() / "never").string() + "'; read -r line <&3";
    std::vector<std::string> arguments{"-c", wait, "ORVOServices"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  orvo::testing::TempProgramFolder folder_;
};

TEST_F(RestoreRunTest, AtAStartOnlyTheRestoresOwnScratchFilesAreRemoved) {
  const fs::path scratch = Db() / ".restore";
  const fs::path outside = folder_.Root() / "outside";
  Touch(outside / "ORVO.db.Zz99Zz");
  struct Case {
    fs::path path;
    bool removed;
  } cases[] = {
      {scratch / "ORVO.db.Ab12Cd", true},
      {scratch / "ORVO.db.Ab12Cd-wal", true},
      {scratch / "ORVO.db.Ab12Cd-shm", true},
      {scratch / "ORVO.db.xY0aQ9-journal", true},
      {scratch / "ORVO.db.Ab12C", false},         // too short
      {scratch / "ORVO.db.Ab12Cd.bak", false},    // more behind it
      {scratch / "ORVO.db.Ab-2Cd", false},        // not letters and digits
      {scratch / "Other.db.Ab12Cd", false},       // another name
      {Db() / "ORVO.db.backup", false},           // the operator's, beside the database
      {Db() / "ORVO.db.240115", false},
  };
  for (const Case& c : cases) Touch(c.path);
  // Of that name, but not a file of the program's: a link and a folder.
  fs::create_symlink(outside / "ORVO.db.Zz99Zz", scratch / "ORVO.db.Li1ked");
  fs::create_directories(scratch / "ORVO.db.Fo1der");

  FinishInterruptedRestore();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_symlink(scratch / "ORVO.db.Li1ked"));
  EXPECT_TRUE(fs::exists(outside / "ORVO.db.Zz99Zz"));
  EXPECT_TRUE(fs::is_directory(scratch / "ORVO.db.Fo1der"));

  // A scratch folder that is a link leads nowhere.
  fs::remove_all(scratch);
  fs::create_directory_symlink(outside, scratch);
  FinishInterruptedRestore();
  EXPECT_TRUE(fs::exists(outside / "ORVO.db.Zz99Zz"));
}

TEST_F(RestoreRunTest, TheBackgroundProgramStartsAgainWithItsOwnArgumentsAndOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(InstallStandIn());
  const std::vector<std::string> arguments =
      StandInArguments({"--tcp-port", "8502", "100% sure", "two\nlines", " leading blank", "", "Grüße"});
  RestoreNote note;
  note.servicesRan = true;
  note.servicesArguments = arguments;
  ASSERT_TRUE(WriteRestoreNote(note));

  FinishInterruptedRestore();
  std::vector<std::string> running;
  ASSERT_TRUE(GetServicesProgramArguments(&running));
  EXPECT_EQ(running, arguments);
  EXPECT_FALSE(fs::exists(GetRestoreNotePath().ToUtf8()));

  // The same note again (the start itself ended before it went): the copy
  // that runs is left alone.
  const std::vector<pid_t> before = FindServerProcesses(L"ORVOServices");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(WriteRestoreNote(note));
  FinishInterruptedRestore();
  EXPECT_EQ(FindServerProcesses(L"ORVOServices"), before);
  EXPECT_FALSE(fs::exists(GetRestoreNotePath().ToUtf8()));
}

TEST_F(RestoreRunTest, ANoteThatIsNotWholeStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallStandIn());
  RestoreNote note;
  note.servicesRan = true;
  note.servicesArguments = StandInArguments({});
  ASSERT_TRUE(WriteRestoreNote(note));
  // Its last line lost.
  const std::string path = GetRestoreNotePath().ToUtf8();
  const auto size = fs::file_size(path);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - 4)), 0);

  FinishInterruptedRestore();
  EXPECT_TRUE(FindServerProcesses(L"ORVOServices").empty());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
