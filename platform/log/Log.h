#pragma once
// The logging library both programs load: a process logger with four level
// operations taking printf-style wide formats (Windows conventions). Each
// line is written to the program's log file (log/<program>.log in the
// program folder, rotated at 10 MiB, 5 files kept) and handed, with a short
// tag, to the delegate the program registered.
#include <cstdarg>

class ILogDelegate {
 public:
  virtual ~ILogDelegate() = default;
  virtual void OnLogDebug(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogInfo(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogWarn(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogError(const wchar_t* tag, const wchar_t* text) = 0;
};

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Debug(const wchar_t* format, ...) = 0;
  virtual void Info(const wchar_t* format, ...) = 0;
  virtual void Warn(const wchar_t* format, ...) = 0;
  virtual void Error(const wchar_t* format, ...) = 0;
};

// Returns the process logger. The first call fixes the delegate (which may
// be null); `reserved` is unused. Later calls return the same logger.
ILog* GetLogInstance(void* reserved, ILogDelegate* delegate);
