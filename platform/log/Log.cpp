#include "platform/log/Log.h"

#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log/LogFile.h"
#include "platform/text/Unicode.h"
#include "platform/text/WideFormat.h"
#include "platform/win/Process.h"

namespace {

// At most this much text (in bytes, with a line's own keep) waits for the
// writer thread; a caller that finds the queue full waits until there is
// room.
constexpr size_t kWriterQueueBytes = 2 << 20;
constexpr size_t kLineKeepBytes = 64;
// After writing a batch the writer lets the next lines gather this long:
// a program logging thousands of lines a second then wakes it a few hundred
// times a second instead of once a line.
constexpr auto kWriterGather = std::chrono::milliseconds(2);

// One line as it was logged; its text, with a terminating zero, lies at
// `offset` in the text buffer that goes with the queue (one buffer for many
// lines, kept from batch to batch, instead of an allocation per line).
struct Line {
  spdlog::level::level_enum level;
  spdlog::log_clock::time_point time;
  size_t thread;
  size_t offset;
  size_t length;
};

orvo::log::LogFile::Level FileLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::debug: return orvo::log::LogFile::Level::kDebug;
    case spdlog::level::info: return orvo::log::LogFile::Level::kInfo;
    case spdlog::level::warn: return orvo::log::LogFile::Level::kWarn;
    default: return orvo::log::LogFile::Level::kError;
  }
}

// The levels a line gate is told, as syslog numbers them.
int GateLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::debug: return 7;
    case spdlog::level::info: return 6;
    case spdlog::level::warn: return 4;
    default: return 3;
  }
}

thread_local ILineGate* threadGate = nullptr;

class Logger final : public ILog {
 public:
  Logger() {
    const std::filesystem::path exe(orvo::text::WideToUtf8(orvo::process::ExecutablePath()));
    std::string name = exe.filename().string();
    if (name.empty()) name = "orvo";
    tag_ = orvo::text::Utf8ToWide(name.substr(0, 15));
    // A file that cannot be written costs its lines, never the program:
    // they still reach the delegate, and the file says how many it lost
    // once it can be written again.
    file_ = std::make_unique<orvo::log::LogFile>((exe.parent_path() / "log" / (name + ".log")).string(),
                                                 10 * 1024 * 1024, 5);
  }

  // The first delegate named is kept.
  void TakeDelegate(ILogDelegate* delegate) {
    ILogDelegate* none = nullptr;
    delegate_.compare_exchange_strong(none, delegate);
  }

  void Debug(const wchar_t* format, ...) override {
    va_list a;
    va_start(a, format);
    Emit(spdlog::level::debug, format, a);
    va_end(a);
  }
  void Info(const wchar_t* format, ...) override {
    va_list a;
    va_start(a, format);
    Emit(spdlog::level::info, format, a);
    va_end(a);
  }
  void Warn(const wchar_t* format, ...) override {
    va_list a;
    va_start(a, format);
    Emit(spdlog::level::warn, format, a);
    va_end(a);
  }
  void Error(const wchar_t* format, ...) override {
    va_list a;
    va_start(a, format);
    Emit(spdlog::level::err, format, a);
    va_end(a);
  }

  void StartWriter() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (writing_) return;
    writing_ = true;
    std::thread([this] { WriterProc(); }).detach();
    std::atexit([] { FlushLog(); });
  }

  void Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!writing_ || std::this_thread::get_id() == writerId_) return;
    const uint64_t wanted = queuedCount_;
    ++flushWaiters_;
    if (writerIdle_) {
      writerIdle_ = false;
      work_.notify_one();
    }
    gather_.notify_one();
    written_.wait(lock, [&] { return writtenCount_ >= wanted; });
    --flushWaiters_;
  }

 private:
  void Emit(spdlog::level::level_enum level, const wchar_t* format, va_list args) {
    std::wstring suffix;
    if (ILineGate* gate = ThreadLineGate(); gate != nullptr && !gate->Admit(GateLevel(level), format, &suffix)) {
      return;
    }
    const auto time = spdlog::log_clock::now();
    const size_t thread = spdlog::details::os::thread_id();
    std::wstring text = orvo::text::VFormatWide(format, args);
    text += suffix;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!writing_) {
      lock.unlock();
      Write(level, time, thread, text);
      file_->Write();
      return;
    }
    // The writer's own lines (its delegate may log) never wait for room.
    if (std::this_thread::get_id() != writerId_ && queuedBytes_ >= kWriterQueueBytes) {
      ++roomWaiters_;
      gather_.notify_one();
      room_.wait(lock, [&] { return queuedBytes_ < kWriterQueueBytes; });
      --roomWaiters_;
    }
    queuedBytes_ += kLineKeepBytes + text.size() * sizeof(wchar_t);
    queue_.push_back(Line{level, time, thread, queueText_.size(), text.size()});
    queueText_.append(text.data(), text.size() + 1);  // with its zero
    ++queuedCount_;
    // Only a writer that waits for lines is woken; a busy one finds them.
    if (writerIdle_) {
      writerIdle_ = false;
      work_.notify_one();
    }
  }

  void WriterProc() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      writerId_ = std::this_thread::get_id();
    }
    std::vector<Line> batch;
    std::wstring batchText;
    for (;;) {
      bool full = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queue_.empty()) {
          writerIdle_ = true;
          work_.wait(lock, [&] { return !queue_.empty(); });
          writerIdle_ = false;
        }
        batch.swap(queue_);
        batchText.swap(queueText_);
        full = roomWaiters_ > 0;
        queuedBytes_ = 0;
      }
      if (full) room_.notify_all();
      ILogDelegate* delegate = delegate_;
      if (delegate) delegate->OnBatchBegin();
      for (const Line& line : batch) {
        Write(line.level, line.time, line.thread, std::wstring_view(batchText.data() + line.offset, line.length));
      }
      if (delegate) delegate->OnBatchEnd();
      file_->Write();
      bool flushing = false;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        writtenCount_ += batch.size();
        flushing = flushWaiters_ > 0;
      }
      if (flushing) written_.notify_all();
      batch.clear();
      batchText.clear();
      // Unless someone waits for the lines to be written or for room.
      std::unique_lock<std::mutex> lock(mutex_);
      if (flushWaiters_ == 0 && roomWaiters_ == 0) {
        gather_.wait_for(lock, kWriterGather, [&] { return flushWaiters_ > 0 || roomWaiters_ > 0; });
      }
    }
  }

  // The line for the file (with the time and thread it was logged at; the
  // caller writes it) and to the delegate.
  // `text` is followed by a terminating zero.
  void Write(spdlog::level::level_enum level, spdlog::log_clock::time_point time, size_t thread,
             std::wstring_view text) {
    {
      thread_local std::string utf8;  // kept from line to line
      utf8.clear();
      orvo::text::AppendWideToUtf8(utf8, text);
      file_->Add(FileLevel(level), time, thread, utf8);
    }
    ILogDelegate* delegate = delegate_;
    if (!delegate) return;
    switch (level) {
      case spdlog::level::debug: delegate->OnLogDebug(tag_.c_str(), text.data()); break;
      case spdlog::level::info: delegate->OnLogInfo(tag_.c_str(), text.data()); break;
      case spdlog::level::warn: delegate->OnLogWarn(tag_.c_str(), text.data()); break;
      default: delegate->OnLogError(tag_.c_str(), text.data()); break;
    }
  }

  std::atomic<ILogDelegate*> delegate_{nullptr};
  std::wstring tag_;
  std::unique_ptr<orvo::log::LogFile> file_;

  // The writer thread, once started.
  std::mutex mutex_;
  std::condition_variable work_;     // a line waits
  std::condition_variable room_;     // the queue has room
  std::condition_variable written_;  // a batch was written
  std::condition_variable gather_;   // the writer need not wait for more lines
  bool writerIdle_ = false;          // the writer waits for a line (work_)
  int roomWaiters_ = 0;              // callers waiting for room (room_)
  int flushWaiters_ = 0;             // callers of Flush (written_)
  bool writing_ = false;
  std::thread::id writerId_;
  std::vector<Line> queue_;
  std::wstring queueText_;  // the texts of queue_'s lines
  size_t queuedBytes_ = 0;
  uint64_t queuedCount_ = 0;
  uint64_t writtenCount_ = 0;
};

Logger* Instance() {
  static Logger* instance = new Logger();  // lives for the whole process
  return instance;
}

}  // namespace

ILineGate* SetThreadLineGate(ILineGate* gate) {
  ILineGate* before = threadGate;
  threadGate = gate;
  return before;
}

ILineGate* ThreadLineGate() { return threadGate; }

namespace orvo::log {

std::wstring ShortFunctionName(const char* pretty) {
  // "int Foo::Bar::Baz(int, char) const" -> "Bar::Baz" (the class and the
  // method; namespaces and templates are dropped).
  std::string s(pretty ? pretty : "");
  const size_t paren = s.find('(');
  if (paren != std::string::npos) s.resize(paren);
  // Drop the return type: everything up to the last blank outside <>.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    if (s[i] == '>') --depth;
    if (s[i] == ' ' && depth == 0) start = i + 1;
  }
  s = s.substr(start);
  // Remove template arguments.
  std::string plain;
  depth = 0;
  for (char c : s) {
    if (c == '<') {
      ++depth;
      continue;
    }
    if (c == '>') {
      --depth;
      continue;
    }
    if (depth == 0) plain.push_back(c);
  }
  const size_t last = plain.rfind("::");
  if (last != std::string::npos && last > 0) {
    const size_t prev = plain.rfind("::", last - 1);
    if (prev != std::string::npos) plain = plain.substr(prev + 2);
  }
  return orvo::text::Utf8ToWide(plain);
}

}  // namespace orvo::log

ILog* GetLogInstance(void* /*reserved*/, ILogDelegate* delegate) {
  Logger* instance = Instance();
  if (delegate != nullptr) instance->TakeDelegate(delegate);
  return instance;
}

void StartLogWriter() { Instance()->StartWriter(); }

void FlushLog() { Instance()->Flush(); }

ILog* GetProcessLog() { return GetLogInstance(nullptr, nullptr); }
