#pragma once
// The logging library both programs load: a process logger with four level
// operations taking printf-style wide formats (Windows conventions). Each
// line is written to the program's log file (log/<program>.log in the
// program folder, rotated at 10 MiB, 5 files kept) and handed, with a short
// tag, to the delegate the program registered. A log file that cannot be
// written (a full disk) never ends the program nor reaches the caller: its
// lines are counted and dropped, and the file says how many once it can be
// written again (platform/log/LogFile.h).
//
// Log lines start with the function's "Class::Method" name: pass LOG_FUNC
// for "%s:" formats, e.g.
//   GetLogger()->Error(L"%s:SendTcpMsg failed.", LOG_FUNC);
#include <cstdarg>
#include <string>

class ILogDelegate {
 public:
  virtual ~ILogDelegate() = default;
  virtual void OnLogDebug(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogInfo(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogWarn(const wchar_t* tag, const wchar_t* text) = 0;
  virtual void OnLogError(const wchar_t* tag, const wchar_t* text) = 0;
  // Around a batch of lines handed over together by the logger's writer
  // thread, on that thread: what the delegate sends per line may go out
  // together at the end.
  virtual void OnBatchBegin() {}
  virtual void OnBatchEnd() {}
};

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Debug(const wchar_t* format, ...) = 0;
  virtual void Info(const wchar_t* format, ...) = 0;
  virtual void Warn(const wchar_t* format, ...) = 0;
  virtual void Error(const wchar_t* format, ...) = 0;
};

// Returns the process logger. The first call that names a delegate fixes it;
// `reserved` is unused. Every call returns the same logger.
ILog* GetLogInstance(void* reserved, ILogDelegate* delegate);

// From now on every line is handed to a writer thread of the logger's own
// instead of being written on the calling thread: the file and the delegate
// get the lines in the order they were logged, stamped with the time and
// thread they were logged at. A caller waits only while 2 MiB of lines wait.
// Lines are written before a normal exit (FlushLog runs at exit).
void StartLogWriter();
// Returns once every line logged so far is written (at once without a
// writer thread).
void FlushLog();

// The process logger for code below the program's own logging (the window
// toolkit): the same logger, whose lines reach the delegate once the
// program has named it.
ILog* GetProcessLog();

// A gate that the lines logged on one thread pass first while it is set
// there (a thread handling what a peer sent, say): it decides for each line,
// before the line is formatted, whether it is written, and may give a text
// to append to it (how many such lines it left out before). Lines of the
// kind its caller repeats at will are so bounded wherever they are logged.
class ILineGate {
 public:
  virtual ~ILineGate() = default;
  // format identifies the kind of line (the call's format text). True: the
  // line is written, with *suffix appended.
  virtual bool Admit(int level, const wchar_t* format, std::wstring* suffix) = 0;
};
// Sets the calling thread's gate (null: none) and returns the one set before.
ILineGate* SetThreadLineGate(ILineGate* gate);
ILineGate* ThreadLineGate();

namespace orvo::log {
// "Class::Method" from a compiler's full function signature.
std::wstring ShortFunctionName(const char* prettyFunction);
}  // namespace orvo::log

#define LOG_FUNC (orvo::log::ShortFunctionName(__PRETTY_FUNCTION__).c_str())
