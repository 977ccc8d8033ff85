// The process logger on a log file that cannot be written: every test here
// runs in a process of its own (the logger is made once per process, in the
// program folder the test names).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/Log.h"
#include "platform/win/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class CountingDelegate : public ILogDelegate {
 public:
  void OnLogDebug(const wchar_t*, const wchar_t*) override { ++lines; }
  void OnLogInfo(const wchar_t*, const wchar_t*) override { ++lines; }
  void OnLogWarn(const wchar_t*, const wchar_t*) override { ++lines; }
  void OnLogError(const wchar_t*, const wchar_t*) override { ++lines; }
  std::atomic<int> lines{0};
};

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(ProcessLog, LoggingFlushingAndTheWriterThreadLiveThroughAFullDiskAndTheFileIsWrittenAgainAfterIt) {
  const orvo::testing::TempDir dir("orvo-processlog");
  orvo::process::SetExecutablePathForTesting((dir / "Program").wstring());
  fs::create_directories(dir / "log");
  const fs::path logFile = dir / "log" / "Program.log";
  fs::create_symlink("/dev/full", logFile);  // every write: "No space left on device"

  static CountingDelegate delegate;  // the logger keeps it for the process's life
  ILog* log = GetLogInstance(nullptr, &delegate);
  // On the calling thread, then on the writer thread.
  log->Info(L"before the writer %d", 1);
  log->Debug(L"before the writer %d", 2);
  StartLogWriter();
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLines; ++n) log->Error(L"full disk %d %d", t, n);
    });
  }
  for (auto& thread : threads) thread.join();
  FlushLog();
  EXPECT_EQ(delegate.lines, 2 + kThreads * kLines) << "the lines still reach the delegate";

  // Room again.
  fs::remove(logFile);
  log->Info(L"after the full disk");
  FlushLog();
  const std::vector<std::string> lines = Lines(logFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("LogFile::Write:1002 log line(s) were lost: the log file could not be written (No space left "
                          "on device)."),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[info]"), std::string::npos);
  EXPECT_NE(lines[1].find("after the full disk"), std::string::npos);
  orvo::process::SetExecutablePathForTesting(L"");
}
