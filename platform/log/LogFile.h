#pragma once
// A program's log file: "2024-05-01 12:00:00.000 [info] [1234] text" lines,
// rotated when a write would take it past its size (name.log -> name.1.log
// -> ... name.<files>.log, the oldest removed; the lines of one write stay
// in one file).
//
// A write that fails (a full disk, a folder that cannot be made, a file
// that cannot be opened) never ends the program and is never reported to
// the caller of the log: the lines that did not reach the file are counted and
// dropped, the file is closed, and the next write opens it again. The first
// line written once that works says how many lines were lost. A line only
// partly written counts as lost, and what follows starts on a line of its
// own.
//
// Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::log {

class LogFile {
 public:
  enum class Level { kDebug, kInfo, kWarn, kError };

  // Nothing is opened before the first Write.
  LogFile(std::string path, size_t maxSize, size_t maxFiles);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Keeps the line, stamped with its time and thread, for the next Write.
  void Add(Level level, std::chrono::system_clock::time_point time, size_t thread, std::string_view text);
  // Writes the lines kept so far; false when not all of them reached the
  // file (those are counted as lost).
  bool Write();
  // Lines lost since the file last said so.
  uint64_t Lost() const;

 private:
  struct Formatter;

  bool OpenLocked(bool truncate);
  void CloseLocked();
  // Closes the file after a failed write or open; the lines kept are lost.
  void FailLocked(int error);
  void RotateLocked();
  bool WriteLocked();
  // Appends the formatted line to `out`.
  void FormatLocked(Level level, std::chrono::system_clock::time_point time, size_t thread, std::string_view text,
                    std::string* out);

  const std::string path_;
  const size_t maxSize_;
  const size_t maxFiles_;
  mutable std::mutex mutex_;
  std::unique_ptr<Formatter> formatter_;
  int fd_ = -1;
  size_t size_ = 0;            // the open file's length
  bool endsMidLine_ = false;   // the open file's last line has no end (a write was cut short)
  std::string pending_;        // formatted lines not written yet
  std::vector<size_t> ends_;   // where each of them ends in pending_
  uint64_t lost_ = 0;
  std::string reason_;         // why the first of the lost lines was lost
};

}  // namespace orvo::log
