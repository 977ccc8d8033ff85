/*
 * Checks the file log where writing goes wrong or a size limit is reached: a file that cannot be
 * written, a write cut off halfway, and the move to a new file. The tests add lines through Info,
 * call Write to put them on disk, then read the result back with Lines. Info uses one fixed time
 * and number, so texts of equal length give lines of equal length, and the tests that reckon in
 * file sizes depend on that.
 */
#include "platform/log/LogFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using orvo::log::LogFile;

namespace {

const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1714557600));

// Read in binary and split at '\n' only. A last piece without a line end still counts as a line,
// so a fragment left by a cut write would show up here.
std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void Info(LogFile& file, const std::string& text) { file.Add(LogFile::Level::kInfo, kTime, 7, text); }

// While it lives, files of this process may not grow past `bytes`: a write
// that would is cut short and the next one refused (EFBIG), as on a disk
// that just filled up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG,
    // which the log can then report. This has to happen before the limit is set.
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the destructor has to restore the old one.
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  sighandler_t oldSignal_ = SIG_DFL;
};

}  // namespace

TEST(LogFile, LinesThatCannotBeWrittenAreCountedAndSaidOnceWhenTheFileCanBeWrittenAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> fail;
    std::function<void(const fs::path& dir)> mend;
    const char* reason;
  };
  // In the first case the file opens but refuses every write. In the second a plain file has the
  // folder's name, so the path cannot even be reached. Removing the obstacle leaves no log file in
  // either case, so Write has to create it.
  const Case cases[] = {
      {"the disk is full",
       [](const fs::path& dir) {
         fs::create_directories(dir / "log");
         fs::create_symlink("/dev/full", dir / "log" / "x.log");
       },
       [](const fs::path& dir) { fs::remove(dir / "log" / "x.log"); }, "No space left on device"},
      {"the log folder cannot be made", [](const fs::path& dir) { std::ofstream(dir / "log") << "in the way"; },
       [](const fs::path& dir) { fs::remove(dir / "log"); }, "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const orvo::testing::TempDir dir("orvo-logfile");
    c.fail(dir.Path());
    LogFile file((dir / "log/x.log").string(), 1 << 20, 3);
    Info(file, "a");
    Info(file, "b");
    Info(file, "c");
    EXPECT_FALSE(file.Write());
    EXPECT_EQ(file.Lost(), 3u);
    // Losses add up over failed writes: three lines from the first, one from this, so the notice
    // must say 4.
    Info(file, "d");
    EXPECT_FALSE(file.Write());
    EXPECT_EQ(file.Lost(), 4u);

    c.mend(dir.Path());
    Info(file, "e");
    EXPECT_TRUE(file.Write());
    EXPECT_EQ(file.Lost(), 0u);
    Info(file, "f");
    EXPECT_TRUE(file.Write());
    // Three lines are the notice, e and f. The second successful write adds no further notice,
    // because the first one set the count back to 0.
    const std::vector<std::string> lines = Lines(dir / "log/x.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" [warning] "), std::string::npos) << lines[0];
    EXPECT_TRUE(EndsWith(lines[0], std::string("LogFile::Write:4 log line(s) were lost: the log file could not be "
                                              "written (") +
                                      c.reason + ")."))
        << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], " [info] [7] e")) << lines[1];
    EXPECT_TRUE(EndsWith(lines[2], " [info] [7] f")) << lines[2];
  }
}

TEST(LogFile, ALineCutShortIsLostAndWhatFollowsStartsOnALineOfItsOwn) {
  const orvo::testing::TempDir dir("orvo-logfile");
  const fs::path path = dir / "x.log";
  LogFile file(path.string(), 1 << 20, 3);
  Info(file, "first");
  ASSERT_TRUE(file.Write());
  const auto line = static_cast<rlim_t>(fs::file_size(path));  // every line below is as long
  {
    // Room for one more line and half of the next.
    const FileSizeLimit limit(line * 2 + line / 2);
    Info(file, "secnd");
    Info(file, "third");
    // The first line is already in the file, so the limit leaves room for one and a half more:
    // "secnd" fits, "third" is cut in half and "forth" is refused. Two lines are lost.
    Info(file, "forth");
    EXPECT_FALSE(file.Write());
    EXPECT_EQ(file.Lost(), 2u);
  }
  Info(file, "fifth");
  EXPECT_TRUE(file.Write());
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(EndsWith(lines[0], " first"));
  EXPECT_TRUE(EndsWith(lines[1], " secnd"));
  EXPECT_EQ(lines[2].size(), line / 2) << "the part of the third line that was written";
  EXPECT_TRUE(EndsWith(lines[3], "2 log line(s) were lost: the log file could not be written (File too large)."))
      << lines[3];
  EXPECT_TRUE(EndsWith(lines[4], " fifth"));
}

TEST(LogFile, ANewFileIsStartedBeforeAWriteWouldPassTheSizeAndTheOldestIsRemoved) {
  const orvo::testing::TempDir dir("orvo-logfile");
  const fs::path path = dir / "x.log";
  {
    // The probe measures the length of a logged line, so the size limit below does not depend on
    // the line format.
    LogFile probe((dir / "probe.log").string(), 1 << 20, 1);
    Info(probe, "line 1");
    ASSERT_TRUE(probe.Write());
  }
  const size_t line = fs::file_size(dir / "probe.log");
  // Two lines fit, a third does not; two old files are kept.
  LogFile file(path.string(), line * 2 + line / 2, 2);
  for (int n = 1; n <= 7; ++n) {
    Info(file, "line " + std::to_string(n));
    ASSERT_TRUE(file.Write());
  }
  const auto last = [](const fs::path& p) {
    std::string words;
    for (const std::string& l : Lines(p)) words += l.substr(l.rfind(' ') + 1);
    return words;
  };
  EXPECT_EQ(last(path), "7");
  EXPECT_EQ(last(dir / "x.1.log"), "56");
  EXPECT_EQ(last(dir / "x.2.log"), "34");
  EXPECT_FALSE(fs::exists(dir / "x.3.log"));
}
