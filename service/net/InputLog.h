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
//   - for a registered device's connection: once a second per device, never
//     from that budget, so a flood of others cannot hide it, while a host
//     that stands in for a device (trust comes from a claim) still writes at
//     most a line of a kind a second.
// The lines left out are counted: the next line of the kind says how many,
// and a kind that goes quiet is told with its count once its period ends
// (LogHeldBack, every second), by source.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/log/LogRate.h"
#include "platform/log/Log.h"

class CInputLog {
 public:
  using Clock = std::chrono::steady_clock;
  static CInputLog& Instance();

  // True when a line of the kind (its format) may be written for the
  // source (address, and device when it is a registered device's);
  // *suffix then tells how many of its kind were left out before it.
  bool Admit(const std::wstring& address, const std::wstring& device, const wchar_t* format,
             std::wstring* suffix);
  // The periods: a minute per source and a second per device by default;
  // 0 writes every line (tests read the lines of every frame).
  void SetSourcePeriod(Clock::duration period);
  // Writes, per source, how many lines of kinds that went quiet were left
  // out in periods that have ended.
  void LogHeldBack();
  void SetClockForTesting(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  CInputLog() = default;
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  CLogRate sources_{std::chrono::minutes(1), kSourceKinds, &OutsideLogBudget()};
  CLogRate devices_{std::chrono::seconds(1), kSourceKinds};
  std::function<Clock::time_point()> now_;
  // Kinds of lines of sources remembered apart at once: more than a large
  // site's devices each with a few kinds; beyond, new ones share one count.
  static constexpr size_t kSourceKinds = 65536;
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
  // connection (its lines are rated per device, outside the budget).
  void SetDevice(const wchar_t* device);
  // The calling thread's innermost scope, or null.
  static CInputScope* Current();

  bool Admit(int level, const wchar_t* format, std::wstring* suffix) override;

 private:
  std::wstring address_;
  std::wstring device_;
  ILineGate* before_;
  CInputScope* previous_;
};
