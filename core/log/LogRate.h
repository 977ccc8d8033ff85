#pragma once
// Bounds how often a kind of log line is written when outside input can
// repeat it at will (refused connections, unknown devices): per key (a
// source address, a user, a MAC) the first line of a period is written and
// the others of that period are only counted. The count is told with the
// key's next written line, or by TakeHeldBack once the period has passed
// without one, so the log says how many lines it left out without growing
// with them.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CLogRate {
 public:
  using Clock = std::chrono::steady_clock;

  // period: one written line per key and period. maxKeys: keys remembered
  // at once; beyond it the keys whose period has passed are forgotten (their
  // held-back counts go to TakeHeldBack's next answer), and when all are
  // recent the new key shares one overflow key, so memory stays bounded
  // whatever the number of sources.
  explicit CLogRate(Clock::duration period = std::chrono::minutes(1), size_t maxKeys = 1024);

  // Changes the period from now on (0: every line is written).
  void SetPeriod(Clock::duration period);

  // True when a line for the key may be written at now; heldBack (when
  // given) then holds the number of the key's lines left out before it.
  // False: the line is left out and counted.
  bool Allow(const std::wstring& key, Clock::time_point now, uint64_t* heldBack = nullptr);
  bool Allow(const std::wstring& key, uint64_t* heldBack = nullptr) { return Allow(key, Clock::now(), heldBack); }

  // The keys whose period has passed with lines left out, and how many
  // each (the counts are then cleared): for a line such as "12 more ... in
  // the last minute". The overflow key is named kOverflowKey.
  std::vector<std::pair<std::wstring, uint64_t>> TakeHeldBack(Clock::time_point now);
  std::vector<std::pair<std::wstring, uint64_t>> TakeHeldBack() { return TakeHeldBack(Clock::now()); }

  static constexpr const wchar_t* kOverflowKey = L"(other sources)";

  // The end of a key's written line when lines were left out before it:
  // " (N more <what>)", e.g. " (3 more since the last such line)"; empty
  // when none were.
  static std::wstring HeldBackText(uint64_t heldBack, std::wstring_view what = L"since the last such line");

 private:
  struct Entry {
    Clock::time_point since;  // start of the key's current period
    uint64_t heldBack = 0;
  };
  void Forget(Clock::time_point now);

  Clock::duration period_;
  const size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::wstring, Entry> keys_;
  // Counts of forgotten keys, told by the next TakeHeldBack.
  std::vector<std::pair<std::wstring, uint64_t>> forgotten_;
};
