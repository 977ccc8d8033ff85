#include "core/util/BeneathFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/util/RegularFile.h"

namespace fs = std::filesystem;

namespace {

// A folder of the test's own holding the folder worked in (top/inside)
// and, beside it, what must never be reached from it (top/outside). Each
// test runs with both resolutions: the kernel's, and the walk a kernel
// without openat2 gets.
class BeneathFolderTest : public ::testing::TestWithParam<CBeneathFolder::Resolution> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvo-beneath-XXXXXX").string();
    top_ = ::mkdtemp(pattern.data());
    fs::create_directories(Inside());
    Write(Outside() / "secret", "secret");
    Write(Outside() / "sub" / "secret", "deeper");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  fs::path Inside() const { return top_ / "inside"; }
  fs::path Outside() const { return top_ / "outside"; }
  CBeneathFolder Folder() const { return CBeneathFolder(Inside().string(), GetParam()); }
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // Every entry below top/outside with the text of each file, told without
  // following a link.
  std::map<std::string, std::string> OutsideTree() const {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(Outside()); it != fs::recursive_directory_iterator(); ++it) {
      std::string what = it->is_symlink() ? "link" : it->is_directory() ? "folder" : "file ";
      if (what == "file ") {
        std::ifstream in(it->path(), std::ios::binary);
        what += std::string(std::istreambuf_iterator<char>(in), {});
      }
      entries[it->path().lexically_relative(Outside()).string()] = what;
    }
    return entries;
  }
  static std::string Describe(const fs::path& path) {
    std::error_code ec;
    switch (fs::symlink_status(path, ec).type()) {
      case fs::file_type::not_found: return "nothing";
      case fs::file_type::symlink: return "a link";
      case fs::file_type::directory: return "a folder";
      case fs::file_type::regular: return "a file";
      default: return "something else";
    }
  }

  fs::path top_;
};

// The outcome of one call: 0, or the errno it failed with.
int Outcome(int result) { return result >= 0 ? 0 : errno; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Resolutions, BeneathFolderTest,
                         ::testing::Values(CBeneathFolder::Resolution::kKernel, CBeneathFolder::Resolution::kWalk),
                         [](const auto& info) {
                           return std::string(info.param == CBeneathFolder::Resolution::kKernel ? "Kernel" : "Walk");
                         });

// What a caller does below the folder: files opened, looked at, folders
// made, entries moved (a newer entry kept when asked), removed singly or
// with all they hold, and listed.
TEST_P(BeneathFolderTest, NamesBelowTheFolderAreWorkedOnThere) {
  const CBeneathFolder folder = Folder();
  ASSERT_TRUE(folder.IsOpen());
  Write(Inside() / "a" / "file", "12345");

  const int fd = folder.Open("a/file", O_RDONLY);
  ASSERT_GE(fd, 0);
  char text[8] = {};
  EXPECT_EQ(::read(fd, text, sizeof text), 5);
  EXPECT_EQ(std::string(text), "12345");
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(folder.Stat("a/file", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Outcome(folder.Stat("a/none", &st)), ENOENT);
  EXPECT_EQ(Outcome(folder.Stat("a/file/below", &st)), ENOTDIR);
  // A file made new, with the mode asked for (less the umask).
  const int made = folder.Open("a/made", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(made, 0);
  ::close(made);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(folder.Stat("a/made", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
  EXPECT_EQ(Outcome(folder.Open("a/made", O_WRONLY | O_CREAT | O_EXCL, 0640)), EEXIST);
  ASSERT_EQ(folder.Remove("a/made"), 0);

  ASSERT_EQ(folder.MakeFolders("b/c/d"), 0);
  EXPECT_EQ(folder.MakeFolders("b/c"), 0) << "folders that are there already";
  EXPECT_EQ(Describe(Inside() / "b" / "c" / "d"), "a folder");
  EXPECT_EQ(Outcome(folder.MakeFolders("a/file/e")), ENOTDIR);

  ASSERT_EQ(folder.Rename("a/file", "b/c/moved"), 0);
  EXPECT_EQ(Describe(Inside() / "b" / "c" / "moved"), "a file");
  Write(Inside() / "a" / "newer", "newer");
  EXPECT_EQ(Outcome(folder.Rename("b/c/moved", "a/newer", true)), EEXIST);
  EXPECT_EQ(Describe(Inside() / "b" / "c" / "moved"), "a file");
  EXPECT_EQ(folder.Rename("b/c/moved", "a/newer"), 0) << "replaced when not asked to keep it";

  const CBeneathFolder inner = folder.Folder("a");
  ASSERT_TRUE(inner.IsOpen());
  std::vector<std::string> names;
  ASSERT_EQ(inner.List(&names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"newer"});

  EXPECT_EQ(Outcome(folder.Remove("b")), ENOTEMPTY);
  EXPECT_EQ(Outcome(folder.RemoveFolder("a/newer")), ENOTDIR);
  ASSERT_EQ(folder.Remove("a/newer"), 0);
  ASSERT_EQ(folder.Remove("a"), 0) << "an empty folder";
  ASSERT_EQ(folder.RemoveFolder("b/c/d"), 0);
  Write(Inside() / "b" / "c" / "e" / "file", "x");
  ASSERT_EQ(folder.RemoveAll("b"), 0);
  EXPECT_TRUE(fs::is_empty(Inside()));
  EXPECT_EQ(Outcome(folder.Remove("b")), ENOENT);
}

// A name that is not a relative path of ordinary components is refused
// before anything is looked at, by every call.
TEST_P(BeneathFolderTest, NamesThatCouldLeaveTheFolderAreRefused) {
  const CBeneathFolder folder = Folder();
  Write(Inside() / "a" / "file", "x");
  const std::vector<std::string> names = {"",
                                         "/",
                                         (Outside() / "secret").string(),
                                         "..",
                                         "../outside/secret",
                                         "a/../../outside/secret",
                                         "a//file",
                                         "./a/file",
                                         "a/.",
                                         "a/",
                                         std::string("a/file\0x", 8)};
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    struct stat st {};
    EXPECT_EQ(Outcome(folder.Open(name, O_RDONLY)), EINVAL);
    EXPECT_EQ(Outcome(folder.Stat(name, &st)), EINVAL);
    EXPECT_EQ(Outcome(folder.MakeFolders(name)), EINVAL);
    EXPECT_EQ(Outcome(folder.Rename("a/file", name)), EINVAL);
    EXPECT_EQ(Outcome(folder.Rename(name, "a/taken")), EINVAL);
    EXPECT_EQ(Outcome(folder.Remove(name)), EINVAL);
    EXPECT_EQ(Outcome(folder.RemoveFolder(name)), EINVAL);
    EXPECT_EQ(Outcome(folder.RemoveAll(name)), EINVAL);
    EXPECT_EQ(folder.Folder(name).Error(), EINVAL);
  }
  EXPECT_EQ(Describe(Inside() / "a" / "file"), "a file");
  EXPECT_EQ(OutsideTree(), (std::map<std::string, std::string>{
                               {"secret", "file secret"}, {"sub", "folder"}, {"sub/secret", "file deeper"}}));
}

// A link below the folder, whatever it names (a folder or file outside,
// by an absolute or a relative path, or something inside), is never gone
// through: not as the entry named, not as a folder on the way at any
// depth. Each call fails with ELOOP and nothing outside is read, made,
// moved or removed; the link itself can be looked at and removed.
TEST_P(BeneathFolderTest, ALinkIsNeverGoneThroughAtAnyDepth) {
  Write(Inside() / "real" / "file", "mine");
  fs::create_directories(Inside() / "real" / "deeper");
  struct Placement {
    const char* what;
    fs::path link;     // where the link is put, below inside
    fs::path target;   // what it names
    std::string name;  // a name that goes through it
  };
  const Placement placements[] = {
      {"a link to a folder outside", "up", Outside(), "up/secret"},
      {"a relative link to a folder outside", "rel", "../outside", "rel/secret"},
      {"a link one folder down", "real/down", Outside(), "real/down/secret"},
      {"a link two folders down", "real/deeper/down", Outside() / "sub", "real/deeper/down/secret"},
      {"a link to a folder inside", "alias", Inside() / "real", "alias/file"},
      {"a link to a file outside", "real/secret", Outside() / "secret", "real/secret"},
  };
  const auto before = OutsideTree();
  const CBeneathFolder folder = Folder();
  for (const Placement& p : placements) {
    SCOPED_TRACE(p.what);
    fs::create_symlink(p.target, Inside() / p.link);
    const bool linkIsFile = p.link.filename() == "secret";
    struct stat st {};
    EXPECT_EQ(Outcome(folder.Open(p.name, O_RDONLY)), ELOOP);
    EXPECT_EQ(Outcome(folder.Open(p.name, O_WRONLY | O_CREAT | O_TRUNC, 0666)), ELOOP);
    EXPECT_EQ(CRegularFile::Examine(folder, p.name), CRegularFile::Refusal::kNotRegular);
    EXPECT_FALSE(CRegularFile::Open(folder, p.name).IsOpen());
    if (!linkIsFile) {
      EXPECT_EQ(Outcome(folder.Stat(p.name, &st)), ELOOP);
      EXPECT_EQ(Outcome(folder.MakeFolders(p.link.string() + "/made")), ELOOP);
      EXPECT_EQ(Outcome(folder.Rename("real/file", p.link.string() + "/moved")), ELOOP);
      EXPECT_EQ(Outcome(folder.Remove(p.name)), ELOOP);
      EXPECT_EQ(Outcome(folder.RemoveAll(p.name)), ELOOP);
      EXPECT_EQ(folder.Folder(p.link.string()).Error(), ELOOP);
    }
    EXPECT_EQ(Outcome(folder.Rename(p.name, "taken")), linkIsFile ? 0 : ELOOP);
    if (linkIsFile) fs::rename(Inside() / "taken", Inside() / p.link);  // the link moved, as an entry
    // The link itself, as the entry it is.
    ASSERT_EQ(folder.Stat(p.link.string(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(OutsideTree(), before);
  }
  EXPECT_EQ(Describe(Inside() / "real" / "file"), "a file");
  // Removed as entries, singly and with the folders that hold them.
  ASSERT_EQ(folder.Remove("up"), 0);
  ASSERT_EQ(folder.RemoveAll("rel"), 0);
  ASSERT_EQ(folder.RemoveAll("real"), 0);
  ASSERT_EQ(folder.RemoveAll("alias"), 0);
  EXPECT_TRUE(fs::is_empty(Inside()));
  EXPECT_EQ(OutsideTree(), before);
}

// A folder that cannot be opened answers every call with why.
TEST_P(BeneathFolderTest, AFolderThatIsNotThereAnswersEveryCallWithWhy) {
  const CBeneathFolder folder((top_ / "none").string(), GetParam());
  EXPECT_FALSE(folder.IsOpen());
  EXPECT_EQ(folder.Error(), ENOENT);
  struct stat st {};
  EXPECT_EQ(Outcome(folder.Stat("a", &st)), ENOENT);
  EXPECT_EQ(Outcome(folder.MakeFolders("a")), ENOENT);
  EXPECT_EQ(folder.Folder("a").Error(), ENOENT);
  std::vector<std::string> names;
  EXPECT_EQ(Outcome(folder.List(&names)), ENOENT);
  EXPECT_FALSE(fs::exists(top_ / "none"));
}
