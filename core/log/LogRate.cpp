/*
 * Limits log lines by a shared budget and a period per key, and keeps the counts of those left out
 * until a caller collects them. Allow finds or makes the key's entry, then asks the budget;
 * TakeHeldBack drains expired entries along with the counts Forget saved. The map points into the
 * list, so both change together under the rate's lock, which is held while the budget takes its
 * own.
 */
#include "core/log/LogRate.h"

bool CLogBudget::Take(Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  // A clock set back (tests) starts a new period too.
  if (!started_ || now < start_ || now - start_ >= period_) {
    // Periods start at a line, not on a fixed grid: with one minute begun at 0 s, a line at 90 s
    // opens a period lasting until 150 s.
    started_ = true;
    start_ = now;
    taken_ = 0;
  }
  if (taken_ >= lines_) return false;
  ++taken_;
  return true;
}

void CLogBudget::SetLines(uint64_t lines) {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_ = lines;
  started_ = false;
}

CLogBudget& OutsideLogBudget() {
  // Not deleted, so code that logs during static destruction can still use it.
  static CLogBudget* budget = new CLogBudget(kOutsideLogLines);
  return *budget;
}

CLogRate::CLogRate(Clock::duration period, size_t maxKeys, CLogBudget* budget)
    : period_(period), maxKeys_(maxKeys < 1 ? 1 : maxKeys), budget_(budget) {}

void CLogRate::SetPeriod(Clock::duration period) {
  std::lock_guard<std::mutex> guard(mutex_);
  period_ = period;
}

void CLogRate::Remember(std::wstring key, uint64_t count) {
  if (count == 0) return;
  if (forgotten_.size() < maxKeys_) {
    forgotten_.emplace_back(std::move(key), count);
  } else {
    forgottenOthers_ += count;
  }
}

void CLogRate::Forget(Clock::time_point now) {
  while (keys_.size() >= maxKeys_ && !order_.empty() && Expired(order_.front(), now)) {
    Entry& oldest = order_.front();
    // Erased before the key is moved out and before pop_front frees the node the map points to.
    keys_.erase(oldest.key);
    Remember(std::move(oldest.key), oldest.heldBack);
    order_.pop_front();
  }
}

void CLogRate::Restart(Order::iterator entry, Clock::time_point now, uint64_t heldBack) {
  entry->since = now;
  entry->heldBack = heldBack;
  // splice relinks the node without copying it, so the iterator kept in keys_ stays valid.
  order_.splice(order_.end(), order_, entry);
}

bool CLogRate::Allow(const std::wstring& key, Clock::time_point now, uint64_t* heldBack, bool budgeted) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (heldBack != nullptr) *heldBack = 0;
  auto found = keys_.find(key);
  if (found == keys_.end()) {
    if (keys_.size() >= maxKeys_) Forget(now);
    // The overflow entry may itself exceed the limit: with maxKeys_ 2 and two recent keys, it
    // becomes the third.
    const std::wstring& name = keys_.size() < maxKeys_ ? key : std::wstring(kOverflowKey);
    found = keys_.find(name);
    if (found == keys_.end()) {
      order_.push_back(Entry{name, now, 0});
      found = keys_.emplace(name, std::prev(order_.end())).first;
      if (budgeted && budget_ != nullptr && !budget_->Take(now)) {
        // The entry stays though nothing was written, so the key remains silent for its whole
        // period even if the budget renews sooner.
        found->second->heldBack = 1;
        return false;
      }
      return true;
    }
  }
  const Order::iterator entry = found->second;
  if (!Expired(*entry, now)) {
    ++entry->heldBack;
    return false;
  }
  // The key's period has passed: a line may be written, when the budget
  // has room for it; else this one starts a period counted with the rest.
  if (budgeted && budget_ != nullptr && !budget_->Take(now)) {
    Restart(entry, now, entry->heldBack + 1);
    return false;
  }
  if (heldBack != nullptr) *heldBack = entry->heldBack;
  Restart(entry, now, 0);
  return true;
}

std::wstring CLogRate::HeldBackText(uint64_t heldBack, std::wstring_view what) {
  if (heldBack == 0) return {};
  std::wstring text = L" (" + std::to_wstring(heldBack) + L" more ";
  text += what;
  text += L")";
  return text;
}

std::vector<std::pair<std::wstring, uint64_t>> CLogRate::TakeHeldBack(Clock::time_point now, bool budgeted) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::pair<std::wstring, uint64_t>> counts;
  counts.swap(forgotten_);
  uint64_t others = forgottenOthers_;
  forgottenOthers_ = 0;
  // A key whose period has passed is forgotten with its count told: its
  // next line starts a new period as a new key would.
  while (!order_.empty() && Expired(order_.front(), now)) {
    Entry& oldest = order_.front();
    keys_.erase(oldest.key);
    if (oldest.heldBack > 0) {
      if (oldest.key == kOverflowKey) {
        others += oldest.heldBack;
      } else {
        counts.emplace_back(std::move(oldest.key), oldest.heldBack);
      }
    }
    order_.pop_front();
  }
  std::vector<std::pair<std::wstring, uint64_t>> told;
  told.reserve(counts.size() + 1);
  for (auto& [key, count] : counts) {
    // Take comes last, so skipped keys use no budget. With counts 4, 2 and 5 and room for one
    // line, the first is named and the others are told as 7.
    if (key != kOverflowKey && (!budgeted || budget_ == nullptr || budget_->Take(now))) {
      told.emplace_back(std::move(key), count);
    } else {
      others += count;
    }
  }
  if (others > 0) told.emplace_back(kOverflowKey, others);
  return told;
}
