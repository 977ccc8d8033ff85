#pragma once
// The process logger and the local log channel.
//
// Every line goes through GetLogger() (the logging library's four level
// operations, printf-style wide formats). The library hands each line to
// CLogDelegate, which echoes it into the program's log window when one is
// set and printing is on, and sends it as one UDP datagram (LogPacket) from
// a loopback port to 127.0.0.1:<target port> (106 unless the setting
// [LOG_CHANNEL] TargetPort of config/SystemSetting.ini says otherwise),
// where a log viewer may listen.
//
// Log lines start with the function's "Class::Method" name (LOG_FUNC of
// platform/log), e.g.
//   GetLogger()->Error(L"%s:SendTcpMsg failed.", LOG_FUNC);
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/log/Log.h"

ILog* GetLogger();

// Levels as in syslog.
enum LogLevel : uint16_t { kLogDebug = 7, kLogInfo = 6, kLogWarn = 4, kLogError = 3 };

// First and last source port tried by the log sockets, and the default
// target port of the datagrams.
constexpr int kLogFirstPort = 122;
constexpr int kLogLastPort = 137;
constexpr int kLogTargetPort = 106;
// A log window holding more characters than this is cleared before it takes
// the next line.
constexpr int kLogWindowMaxText = 8192;
// How long datagrams are not sent after the target port refused one.
constexpr int kLogQuietMs = 1000;

// Abstract transport.
class CCommBase {
 public:
  virtual ~CCommBase() = default;
  virtual int Open() = 0;
  virtual int Recv() = 0;
  virtual int Send(const void* data, int length) = 0;
  virtual int Close() = 0;
};

// Loopback UDP socket that sends datagrams to 127.0.0.1:targetPort. While
// nobody listens there (the system reports the port unreachable), nothing
// is sent for kLogQuietMs: the datagrams would be dropped all the same, and
// each refused one costs the system an error message of its own.
class CCommUdp : public CCommBase {
 public:
  explicit CCommUdp(int targetPort = kLogTargetPort) : targetPort_(targetPort) {}
  ~CCommUdp() override;
  CCommUdp(const CCommUdp&) = delete;
  CCommUdp& operator=(const CCommUdp&) = delete;

  // Binds the first free port of 122..137; when none is free, a port the
  // system chooses (the channel still works; BoundPort() tells which).
  // A socket that cannot be created at all ends the process.
  int Open() override;
  int Recv() override { return 0; }
  int Send(const void* data, int length) override;
  // Each packet as one datagram, with as few system calls as the system
  // allows: the packets lie one after the other in `bytes`, `ends` tells
  // where each ends. The number of packets sent.
  int SendMany(const std::string& bytes, const std::vector<size_t>& ends);
  int Close() override;

  int BoundPort() const { return boundPort_; }
  bool UsedFallbackPort() const { return fallback_; }
  void SetTargetPort(int port);

 private:
  // Connects the socket to the target, so that the system tells when the
  // target refuses a datagram.
  void ConnectTarget();
  // True while datagrams are not sent (the target refused one lately).
  bool Quiet();
  void StartQuiet();

  int socket_ = -1;
  int targetPort_;
  std::atomic<int64_t> quietUntilMs_{0};  // steady clock
  int boundPort_ = 0;
  bool fallback_ = false;
};

// The window a log line may be echoed into (the background program's log
// console). Implementations marshal to their own thread; one that queues the
// lines answers 0 for its length and applies them with
// CLogDelegate::AppendLine on its own thread.
class ILogWindow {
 public:
  virtual ~ILogWindow() = default;
  virtual bool IsAlive() = 0;
  virtual int GetTextLength() = 0;
  virtual void ClearText() = 0;
  // Puts the caret at the end, inserts the text there and scrolls to the
  // bottom-left.
  virtual void AppendAtEnd(const std::wstring& text) = 0;
};

class CLogDelegate : public ILogDelegate {
 public:
  // The process's delegate, made (and its socket opened) on first use.
  static CLogDelegate* GetInstance();

  explicit CLogDelegate(int targetPort);
  CLogDelegate(const CLogDelegate&) = delete;
  CLogDelegate& operator=(const CLogDelegate&) = delete;

  void OnLogDebug(const wchar_t* tag, const wchar_t* text) override { Output(kLogDebug, tag, text); }
  void OnLogInfo(const wchar_t* tag, const wchar_t* text) override { Output(kLogInfo, tag, text); }
  void OnLogWarn(const wchar_t* tag, const wchar_t* text) override { Output(kLogWarn, tag, text); }
  void OnLogError(const wchar_t* tag, const wchar_t* text) override { Output(kLogError, tag, text); }

  void SetLogWindow(ILogWindow* window) { window_ = window; }
  void SetPrintEnabled(bool enabled) { print_ = enabled; }
  bool IsPrintEnabled() const { return print_; }

  void Output(int level, const wchar_t* tag, const wchar_t* text);
  void PrintToWindow(int level, const wchar_t* text);
  // Adds one echoed line ("\r\n", level mark, text) to the window, which
  // is cleared first when it holds more than kLogWindowMaxText characters.
  // A window that takes lines on another thread applies them with this.
  static void AppendLine(ILogWindow* window, const std::wstring& line);
  void SendLogPacket(int level, const wchar_t* tag, const wchar_t* text);
  static const wchar_t* GetLevelTag(int level);

  // The datagrams of a batch of lines from the logger's writer thread go
  // out together at its end.
  void OnBatchBegin() override;
  void OnBatchEnd() override;

  const CCommUdp& Socket() const { return udp_; }

 private:
  std::atomic<ILogWindow*> window_{nullptr};
  std::atomic<bool> print_{false};
  CCommUdp udp_;
};

// Builds the bytes of one LogPacket: 0xBE 0xBF, level (16-bit LE), the tag in
// 16 UTF-16 units (empty when it has 16 or more), then the text's UTF-16
// units without terminator (empty when it has 4096 or more).
std::string BuildLogPacket(int level, const wchar_t* tag, const wchar_t* text);

// The channel's second socket, opened by each program's start-up; it sends
// nothing. It binds the next free port after the lines' socket (that of
// CLogDelegate), which Open makes first when no line was logged yet.
class CCommControl {
 public:
  static CCommControl* GetInstance();
  int Open();
  CCommUdp& Socket() { return udp_; }

 private:
  CCommControl();
  CCommUdp udp_;
};

// The target port of the log datagrams: the setting, or 106.
int LogTargetPortSetting();
