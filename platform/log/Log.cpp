#include "platform/log/Log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "platform/text/Unicode.h"
#include "platform/text/WideFormat.h"
#include "platform/win/Process.h"

namespace {

class Logger final : public ILog {
 public:
  Logger() {
    const std::filesystem::path exe(orvo::text::WideToUtf8(orvo::process::ExecutablePath()));
    std::string name = exe.filename().string();
    if (name.empty()) name = "orvo";
    tag_ = orvo::text::Utf8ToWide(name.substr(0, 15));
    try {
      const auto dir = exe.parent_path() / "log";
      std::filesystem::create_directories(dir);
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((dir / (name + ".log")).string(),
                                                                          10 * 1024 * 1024, 5);
      file_ = std::make_shared<spdlog::logger>("orvo", sink);
      file_->set_level(spdlog::level::trace);
      file_->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] [%t] %v");
      file_->flush_on(spdlog::level::info);
    } catch (const std::exception&) {
      file_.reset();  // no file output; lines still reach the delegate
    }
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

 private:
  void Emit(spdlog::level::level_enum level, const wchar_t* format, va_list args) {
    const std::wstring line = orvo::text::VFormatWide(format, args);
    if (file_) file_->log(level, orvo::text::WideToUtf8(line));
    ILogDelegate* delegate = delegate_;
    if (!delegate) return;
    switch (level) {
      case spdlog::level::debug: delegate->OnLogDebug(tag_.c_str(), line.c_str()); break;
      case spdlog::level::info: delegate->OnLogInfo(tag_.c_str(), line.c_str()); break;
      case spdlog::level::warn: delegate->OnLogWarn(tag_.c_str(), line.c_str()); break;
      default: delegate->OnLogError(tag_.c_str(), line.c_str()); break;
    }
  }

  std::atomic<ILogDelegate*> delegate_{nullptr};
  std::wstring tag_;
  std::shared_ptr<spdlog::logger> file_;
};

}  // namespace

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
  static Logger* instance = new Logger();  // lives for the whole process
  if (delegate != nullptr) instance->TakeDelegate(delegate);
  return instance;
}

ILog* GetProcessLog() { return GetLogInstance(nullptr, nullptr); }
