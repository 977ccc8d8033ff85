#pragma once
// What network input may cost the log. Every line logged on a thread while
// it handles what a peer sent (a connection's bytes, a frame, a datagram,
// the answers to them, a probe of a connection) passes one gate, whatever
// code logs it: the thread holds a CInputScope naming the peer's address
// and, once known, the registered device it speaks for.
//
// A kind of line (its format) is written
//   - for a source that is not a registered device: once a minute per
//     source address, taking from the budget of lines about outside sources
//     (OutsideLogBudget), so that a minute of any flood, from one host or
//     from thousands, writes a bounded part of the log;
//   - for a registered device's connection: once a second per device,
//     taking from a budget of registered devices' lines of its own
//     (kDeviceLogLines a minute), never from the outside one, so a flood of
//     strangers cannot hide them, while a host that stands in for many
//     devices (trust comes from a claim) writes a bounded part of the log
//     however many MACs it claims. A device's status report
//     (kStatusReportLine) is written once a minute per device whatever the
//     budget, so each device that reports is seen.
// The lines left out are counted: the next line of the kind says how many,
// and kinds that went quiet are told with their counts once their period
// ends (LogHeldBack, every second): one line per outside source, one line
// for all registered devices together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/log/LogRate.h"
#include "platform/log/Log.h"

// The line that tells a registered device's status report (the gate knows
// it by this text's address): "<MAC> reported its status from (ip:port)."
inline constexpr wchar_t kStatusReportLine[] = L"%s: %s reported its status from (%s:%d).";

// Registered devices' lines a minute, all devices together (each device's
// status report once a minute comes on top). A site of 10,000 devices so
// has two lines a minute for each beside its reports: room for failures now
// and then and for the frames logged one an address a minute, all of which
// fit up to a few thousand busy devices (beyond, the frames' lines are
// counted). A host claiming any number of registered MACs and sending what
// logs a line per frame writes about 2 MB a minute (lines of about 100
// bytes): with the outside budget's 1 MB and the reports (a line a minute
// per registered device, about 1 MB for 10,000), a minute of any flood
// stays well below a tenth of the log's history (six files of 10 MiB).
constexpr uint64_t kDeviceLogLines = 20000;

class CInputLog {
 public:
  using Clock = std::chrono::steady_clock;
  // The process's gate.
  static CInputLog& Instance();
  // A gate of its own (tests).
  CInputLog() = default;

  // True when a line of the kind (its format) may be written for the
  // source (address, and device when it is a registered device's);
  // *suffix then tells how many of its kind were left out before it.
  bool Admit(const std::wstring& address, const std::wstring& device, const wchar_t* format,
             std::wstring* suffix);
  // The periods: a minute per source and a second per device by default;
  // 0 writes every line, registered devices' beyond their budget too (tests
  // read the lines of every frame).
  void SetSourcePeriod(Clock::duration period);
  // Writes how many lines of kinds that went quiet were left out in periods
  // that have ended: a line per outside source (within their budget), and
  // one line for the registered devices, naming those that lost the most.
  void LogHeldBack();
  void SetClockForTesting(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  // Devices named in the registered devices' count line; the others are
  // told together.
  static constexpr size_t kNamedDevices = 3;

  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
  // Writes the registered devices' count line for the kinds' counts.
  static void TellDevicesHeldBack(const std::vector<std::pair<std::wstring, uint64_t>>& counts);

  // Kinds of lines of sources remembered apart at once: more than a large
  // site's devices each with a few kinds; beyond, new ones share one count.
  static constexpr size_t kSourceKinds = 65536;

  CLogRate sources_{std::chrono::minutes(1), kSourceKinds, &OutsideLogBudget()};
  CLogBudget devicesBudget_{kDeviceLogLines};
  CLogRate devices_{std::chrono::seconds(1), kSourceKinds, &devicesBudget_};
  // Per device, the minute its status report was last written whatever the
  // budget (its counts are devices_'s).
  CLogRate reports_{std::chrono::minutes(1), kSourceKinds};
  std::atomic<bool> everyLine_{false};
  std::function<Clock::time_point()> now_;
};

// The source of what the calling thread handles, for as long as the scope
// lasts: every line logged on the thread meanwhile passes CInputLog (scopes
// nest; the innermost holds).
class CInputScope final : public ILineGate {
 public:
  // address: the peer's address; device: the registered device whose
  // connection it is, or empty.
  explicit CInputScope(const wchar_t* address, const wchar_t* device = nullptr);
  ~CInputScope() override;
  CInputScope(const CInputScope&) = delete;
  CInputScope& operator=(const CInputScope&) = delete;

  // The source is known from now on to be that registered device's
  // connection (its lines are rated per device, within the registered
  // devices' budget).
  void SetDevice(const wchar_t* device);
  // The calling thread's innermost scope, or null.
  static CInputScope* Current();
  const std::wstring& Address() const { return address_; }
  const std::wstring& Device() const { return device_; }

  bool Admit(int level, const wchar_t* format, std::wstring* suffix) override;

 private:
  std::wstring address_;
  std::wstring device_;
  ILineGate* before_;
  CInputScope* previous_;
};
