#include "core/util/RegularFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvo-regular-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    return folder_ / name;
  }
  fs::path folder_;
};

}  // namespace

// Only a regular file within the limit is opened: a link is refused
// whatever it names, a named pipe without waiting for a writer, and
// nothing else of the kind is opened either.
TEST_F(RegularFileTest, OnlyARegularFileWithinTheLimitIsOpened) {
  const fs::path file = Write("file", "12345");
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(file, folder_ / "link");
  fs::create_symlink("/dev/zero", folder_ / "zero");
  fs::create_directory(folder_ / "folder");
  using R = CRegularFile::Refusal;
  struct Case {
    fs::path path;
    uint64_t limit;
    R expected;
  } cases[] = {
      {file, 5, R::kNone},
      {file, 4, R::kTooLarge},
      {folder_ / "link", 5, R::kNotRegular},
      {folder_ / "zero", 5, R::kNotRegular},
      {folder_ / "pipe", 5, R::kNotRegular},
      {folder_ / "folder", 5, R::kNotRegular},
      {"/dev/null", 5, R::kNotRegular},
      {folder_ / "none", 5, R::kMissing},
      {folder_ / "file" / "below", 5, R::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " within " + std::to_string(c.limit));
    EXPECT_EQ(CRegularFile::Examine(c.path, c.limit), c.expected);
    R refusal = R::kUnreadable;
    const CRegularFile opened = CRegularFile::Open(c.path, c.limit, &refusal);
    EXPECT_EQ(refusal, c.expected);
    EXPECT_EQ(opened.IsOpen(), c.expected == R::kNone);
    if (opened.IsOpen()) {
      EXPECT_EQ(opened.Size(), 5u);
      char text[8] = {};
      EXPECT_EQ(::pread(opened.Descriptor(), text, sizeof text, 0), 5);
      EXPECT_EQ(std::string(text), "12345");
    }
  }
}

// IsEntry tells whether a path still names the file opened: not once
// another file took its name, nor through a link to it.
TEST_F(RegularFileTest, AnEntryIsTheOpenedFileOnlyWhileItNamesIt) {
  const fs::path file = Write("file", "first");
  const CRegularFile opened = CRegularFile::Open(file);
  ASSERT_TRUE(opened.IsOpen());
  EXPECT_TRUE(opened.IsEntry(file));
  fs::create_symlink(file, folder_ / "link");
  EXPECT_FALSE(opened.IsEntry(folder_ / "link"));
  fs::rename(file, folder_ / "moved");
  EXPECT_TRUE(opened.IsEntry(folder_ / "moved"));
  Write("file", "second");
  EXPECT_FALSE(opened.IsEntry(file));
  const int copy = opened.Duplicate();
  ASSERT_GE(copy, 0);
  char text[8] = {};
  EXPECT_EQ(::pread(copy, text, sizeof text, 0), 5);
  EXPECT_EQ(std::string(text), "first");
  ::close(copy);
}
