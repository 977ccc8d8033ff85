#pragma once
// Bounds how often a kind of log line is written when outside input can
// repeat it at will (refused connections, unknown devices): per key (a
// source address, a user, a MAC) the first line of a period is written and
// the others of that period are only counted. The count is told with the
// key's next written line, or by TakeHeldBack once the period has passed
// without one, so the log says how many lines it left out without growing
// with them.
//
// Every operation costs the same however many keys are remembered: the
// keys are kept in the order their periods began, so those whose period
// has passed are found at the front.
//
// A budget (CLogBudget) bounds the lines of many keys and many kinds
// together: with many sources each one's line a minute still adds up, and
// a log that keeps a few files of history must not lose it to one minute
// of such lines.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Lines a period, shared by the rates that take from it (any thread): once
// a period's lines are taken, the rates count theirs instead of writing
// them.
class CLogBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CLogBudget(uint64_t lines, Clock::duration period = std::chrono::minutes(1))
      : lines_(lines), period_(period) {}
  // True when a line may be written at now (and it is counted).
  bool Take(Clock::time_point now);
  // Changes the lines a period; a new period starts with the next line
  // (tests).
  void SetLines(uint64_t lines);

 private:
  std::mutex mutex_;
  uint64_t lines_;
  Clock::duration period_;
  Clock::time_point start_{};
  bool started_ = false;
  uint64_t taken_ = 0;
};

// The budget of the lines about what hosts on the network send that are
// not the site's registered devices nor the desktop program: every rate
// of such lines takes from it, so that a minute of any flood writes a
// bounded part of the log whatever the number of its sources.
CLogBudget& OutsideLogBudget();
// Its lines a minute.
constexpr uint64_t kOutsideLogLines = 4000;

class CLogRate {
 public:
  using Clock = std::chrono::steady_clock;

  // period: one written line per key and period. maxKeys: keys remembered
  // at once; beyond it the keys whose period has passed are forgotten (their
  // held-back counts go to TakeHeldBack's next answer), and when all are
  // recent the new key shares one overflow key, so memory stays bounded
  // whatever the number of sources. budget: where each written line is also
  // taken from (none: only the period bounds them); a line the budget has
  // no room for is counted like one of the key's period.
  explicit CLogRate(Clock::duration period = std::chrono::minutes(1), size_t maxKeys = 1024,
                    CLogBudget* budget = nullptr);

  // Changes the period from now on (0: every line is written).
  void SetPeriod(Clock::duration period);

  // True when a line for the key may be written at now; heldBack (when
  // given) then holds the number of the key's lines left out before it.
  // False: the line is left out and counted. budgeted: whether the line
  // takes from the rate's budget (false for a line that must be written
  // when its period allows, e.g. about a registered device).
  bool Allow(const std::wstring& key, Clock::time_point now, uint64_t* heldBack = nullptr, bool budgeted = true);
  bool Allow(const std::wstring& key, uint64_t* heldBack = nullptr) { return Allow(key, Clock::now(), heldBack); }

  // The keys whose period has passed with lines left out, and how many
  // each (the counts are then cleared), oldest first: for a line such as
  // "12 more ... in the last minute". The overflow key is named
  // kOverflowKey. With a budget, keys are named while it has room for their
  // lines and the rest are told together under the overflow key; budgeted
  // false: every key is named and the budget is left alone (for a caller
  // that tells them all in one line).
  std::vector<std::pair<std::wstring, uint64_t>> TakeHeldBack(Clock::time_point now, bool budgeted = true);
  std::vector<std::pair<std::wstring, uint64_t>> TakeHeldBack() { return TakeHeldBack(Clock::now()); }

  static constexpr const wchar_t* kOverflowKey = L"(other sources)";

  // The end of a key's written line when lines were left out before it:
  // " (N more <what>)", e.g. " (3 more since the last such line)"; empty
  // when none were.
  static std::wstring HeldBackText(uint64_t heldBack, std::wstring_view what = L"since the last such line");

 private:
  struct Entry {
    std::wstring key;
    Clock::time_point since;  // start of the key's current period
    uint64_t heldBack = 0;
  };
  using Order = std::list<Entry>;
  bool Expired(const Entry& entry, Clock::time_point now) const { return now - entry.since >= period_; }
  // Forgets the keys at the front whose period has passed, until one is
  // recent or room is made for a new key.
  void Forget(Clock::time_point now);
  // Starts a new period of the entry at now (it moves to the back).
  void Restart(Order::iterator entry, Clock::time_point now, uint64_t heldBack);
  // Adds a count to tell with the next TakeHeldBack.
  void Remember(std::wstring key, uint64_t count);

  Clock::duration period_;
  const size_t maxKeys_;
  CLogBudget* budget_;
  std::mutex mutex_;
  Order order_;  // by the start of their periods, oldest first
  std::unordered_map<std::wstring, Order::iterator> keys_;
  // Counts of forgotten keys, told by the next TakeHeldBack (at most
  // maxKeys_ named, the rest under the overflow key).
  std::vector<std::pair<std::wstring, uint64_t>> forgotten_;
  uint64_t forgottenOthers_ = 0;
};
