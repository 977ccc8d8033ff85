#pragma once
// The background program's log as a benchmark sees it: how many bytes its
// log files grew (followed across rotations) and whether a line is there.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::bench {

// How many bytes the service has written to its log files: the growth of
// log/ORVOServices.log, followed across rotations (the file renamed to
// ORVOServices.1.log and a new one begun), polled every 10 ms.
class LogMeter {
 public:
  explicit LogMeter(const std::filesystem::path& folder)
      : file_(folder / "log" / "ORVOServices.log"), rotated_(folder / "log" / "ORVOServices.1.log") {
    Poll();
    thread_ = std::thread([this] {
      while (running_) {
        Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~LogMeter() {
    running_ = false;
    thread_.join();
  }
  LogMeter(const LogMeter&) = delete;
  LogMeter& operator=(const LogMeter&) = delete;
  uint64_t Written() {
    Poll();
    return written_;
  }

 private:
  void Poll() {
    std::lock_guard<std::mutex> guard(mutex_);
    struct stat now {};
    if (::stat(file_.c_str(), &now) != 0) return;
    if (inode_ != 0 && now.st_ino != inode_) {
      // Rotated since the last look: the rest of the old file, then the new.
      struct stat old {};
      if (::stat(rotated_.c_str(), &old) == 0 && static_cast<uint64_t>(old.st_size) > size_) {
        written_ += static_cast<uint64_t>(old.st_size) - size_;
      }
      size_ = 0;
    }
    inode_ = now.st_ino;
    if (static_cast<uint64_t>(now.st_size) > size_) written_ += static_cast<uint64_t>(now.st_size) - size_;
    size_ = static_cast<uint64_t>(now.st_size);
  }

  const std::filesystem::path file_;
  const std::filesystem::path rotated_;
  std::mutex mutex_;
  ino_t inode_ = 0;
  uint64_t size_ = 0;
  uint64_t written_ = 0;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// True when a file of the service's log (log/ORVOServices*.log) holds the
// text.
inline bool LogHolds(const std::filesystem::path& folder, const std::string& text) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "log", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ORVOServices", 0) != 0 || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace orvo::bench
