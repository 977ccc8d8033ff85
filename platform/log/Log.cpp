#include "platform/log/Log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>

#include "platform/text/Unicode.h"
#include "platform/text/WideFormat.h"
#include "platform/win/Process.h"

namespace {

class Logger final : public ILog {
 public:
  explicit Logger(ILogDelegate* delegate) : delegate_(delegate) {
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
    if (!delegate_) return;
    switch (level) {
      case spdlog::level::debug: delegate_->OnLogDebug(tag_.c_str(), line.c_str()); break;
      case spdlog::level::info: delegate_->OnLogInfo(tag_.c_str(), line.c_str()); break;
      case spdlog::level::warn: delegate_->OnLogWarn(tag_.c_str(), line.c_str()); break;
      default: delegate_->OnLogError(tag_.c_str(), line.c_str()); break;
    }
  }

  ILogDelegate* delegate_;
  std::wstring tag_;
  std::shared_ptr<spdlog::logger> file_;
};

}  // namespace

ILog* GetLogInstance(void* /*reserved*/, ILogDelegate* delegate) {
  static Logger* instance = new Logger(delegate);  // lives for the whole process
  return instance;
}
