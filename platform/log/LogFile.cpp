/*
 * Gathers formatted log lines in memory and appends them in batches to a file of limited size,
 * keeping numbered older copies. Add puts a line's text in pending_ and its end offset in ends_;
 * Write sends the whole batch to a descriptor that is opened when first needed and kept until a
 * failure or a rotation closes it. Lines that do not reach the file are counted, not kept, and the
 * count is written ahead of the next batch. The functions ending in Locked rely on the caller
 * holding mutex_.
 */
#include "platform/log/LogFile.h"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace orvo::log {

namespace {

constexpr char kPattern[] = "%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v";

spdlog::level::level_enum SpdlogLevel(LogFile::Level level) {
  switch (level) {
    case LogFile::Level::kDebug: return spdlog::level::debug;
    case LogFile::Level::kInfo: return spdlog::level::info;
    case LogFile::Level::kWarn: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

// Writes the bytes until done or refused; how many were written. *error
// is set when not all were.
size_t WriteAll(int fd, const char* data, size_t length, int* error) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    // A short write goes on from where it stopped; a write of 0 bytes ends the loop with EIO, so
    // it cannot spin.
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      *error = n < 0 ? errno : EIO;
      break;
    }
  }
  return done;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

struct LogFile::Formatter {
  spdlog::pattern_formatter pattern{kPattern};
  spdlog::memory_buf_t buffer;
};

LogFile::LogFile(std::string path, size_t maxSize, size_t maxFiles)
    : path_(std::move(path)), maxSize_(maxSize), maxFiles_(maxFiles), formatter_(std::make_unique<Formatter>()) {}

LogFile::~LogFile() {
  std::lock_guard<std::mutex> guard(mutex_);
  WriteLocked();
  CloseLocked();
}

void LogFile::Add(Level level, std::chrono::system_clock::time_point time, size_t thread, std::string_view text) {
  std::lock_guard<std::mutex> guard(mutex_);
  FormatLocked(level, time, thread, text, &pending_);
  // Lines of 40 and 30 bytes leave 40 and 70 here, from which WriteLocked tells how many went out
  // whole.
  ends_.push_back(pending_.size());
}

bool LogFile::Write() {
  std::lock_guard<std::mutex> guard(mutex_);
  return WriteLocked();
}

uint64_t LogFile::Lost() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lost_;
}

void LogFile::FormatLocked(Level level, std::chrono::system_clock::time_point time, size_t thread,
                           std::string_view text, std::string* out) {
  spdlog::details::log_msg msg(time, spdlog::source_loc{}, "orvo", SpdlogLevel(level),
                               spdlog::string_view_t(text.data(), text.size()));
  msg.thread_id = thread;
  formatter_->buffer.clear();
  formatter_->pattern.format(msg, formatter_->buffer);
  out->append(formatter_->buffer.data(), formatter_->buffer.size());
}

bool LogFile::OpenLocked(bool truncate) {
  std::error_code ignored;
  // A failure here shows in the open below, which reports it.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  // Opened for reading too, because the last byte is read back below.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  if (fd < 0) {
    FailLocked(errno);
    return false;
  }
  fd_ = fd;
  struct stat st {};
  size_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
  // A line cut short by an earlier failure (of this process or another)
  // is ended before the next one.
  char last = '\n';
  endsMidLine_ = size_ > 0 && ::pread(fd, &last, 1, static_cast<off_t>(size_ - 1)) == 1 && last != '\n';
  return true;
}

void LogFile::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogFile::FailLocked(int error) {
  // The first cause is kept until a loss notice has been written.
  if (reason_.empty()) reason_ = std::strerror(error);
  CloseLocked();
}

void LogFile::RotateLocked() {
  CloseLocked();
  // From the oldest down, so that no copy overwrites one not yet moved: with maxFiles_ 5, 4
  // becomes 5, and at last the file itself becomes 1.
  for (size_t i = maxFiles_; i > 0; --i) {
    const std::string from = spdlog::sinks::rotating_file_sink_st::calc_filename(path_, i - 1);
    if (!Exists(from)) continue;
    const std::string to = spdlog::sinks::rotating_file_sink_st::calc_filename(path_, i);
    ::unlink(to.c_str());
    // A file that cannot be renamed: the log starts anew all the same, so
    // that it keeps within its size.
    if (::rename(from.c_str(), to.c_str()) != 0) break;
  }
  OpenLocked(true);
}

bool LogFile::WriteLocked() {
  // An earlier loss alone writes nothing; its notice waits for a new line.
  if (ends_.empty()) return true;
  if (fd_ >= 0 || OpenLocked(false)) {
    // A batch is never split: with a limit of 100, 80 bytes and 30 more rotate first, while 130 go
    // whole into an empty file.
    if (size_ > 0 && size_ + pending_.size() > maxSize_) RotateLocked();
  }
  bool written = false;
  if (fd_ < 0) {
    lost_ += ends_.size();
  } else {
    // First the end of a line cut short, then how many lines were lost
    // before these.
    std::string head = endsMidLine_ ? "\n" : "";
    if (lost_ > 0) {
      FormatLocked(Level::kWarn, spdlog::log_clock::now(), spdlog::details::os::thread_id(),
                   "LogFile::Write:" + std::to_string(lost_) +
                       " log line(s) were lost: the log file could not be written (" + reason_ + ").",
                   &head);
    }
    int error = 0;
    const size_t headDone = WriteAll(fd_, head.data(), head.size(), &error);
    size_ += headDone;
    if (headDone < head.size()) {
      lost_ += ends_.size();
    } else {
      // Reset only once the notice is out whole; until then the count carries over.
      lost_ = 0;
      reason_.clear();
      endsMidLine_ = false;
      const size_t done = WriteAll(fd_, pending_.data(), pending_.size(), &error);
      size_ += done;
      // Whole lines reached the file; a line written in part is lost.
      const size_t whole = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), done) - ends_.begin());
      // With ends 40, 70, 100 and 75 bytes done, two lines are whole and one is lost.
      lost_ += ends_.size() - whole;
      written = whole == ends_.size();
    }
    // Closing makes the next batch reopen the file and look again for a cut line.
    if (!written) FailLocked(error);
  }
  // Dropped even after a failure, so that an unwritable file does not make the buffer grow.
  pending_.clear();
  ends_.clear();
  return written;
}

}  // namespace orvo::log
