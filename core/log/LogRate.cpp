#include "core/log/LogRate.h"

CLogRate::CLogRate(Clock::duration period, size_t maxKeys) : period_(period), maxKeys_(maxKeys < 1 ? 1 : maxKeys) {}

void CLogRate::SetPeriod(Clock::duration period) {
  std::lock_guard<std::mutex> guard(mutex_);
  period_ = period;
}

void CLogRate::Forget(Clock::time_point now) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (now - it->second.since < period_) {
      ++it;
      continue;
    }
    if (it->second.heldBack > 0 && forgotten_.size() < maxKeys_) forgotten_.emplace_back(it->first, it->second.heldBack);
    it = keys_.erase(it);
  }
}

bool CLogRate::Allow(const std::wstring& key, Clock::time_point now, uint64_t* heldBack) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (heldBack != nullptr) *heldBack = 0;
  auto found = keys_.find(key);
  if (found == keys_.end()) {
    if (keys_.size() >= maxKeys_) Forget(now);
    const std::wstring& name = keys_.size() < maxKeys_ ? key : std::wstring(kOverflowKey);
    found = keys_.find(name);
    if (found == keys_.end()) {
      keys_.emplace(name, Entry{now, 0});
      return true;
    }
  }
  Entry& entry = found->second;
  if (now - entry.since < period_) {
    ++entry.heldBack;
    return false;
  }
  if (heldBack != nullptr) *heldBack = entry.heldBack;
  entry = Entry{now, 0};
  return true;
}

std::wstring CLogRate::HeldBackText(uint64_t heldBack, std::wstring_view what) {
  if (heldBack == 0) return {};
  std::wstring text = L" (" + std::to_wstring(heldBack) + L" more ";
  text += what;
  text += L")";
  return text;
}

std::vector<std::pair<std::wstring, uint64_t>> CLogRate::TakeHeldBack(Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::pair<std::wstring, uint64_t>> told;
  told.swap(forgotten_);
  for (auto& [key, entry] : keys_) {
    if (entry.heldBack == 0 || now - entry.since < period_) continue;
    told.emplace_back(key, entry.heldBack);
    entry.heldBack = 0;
  }
  return told;
}
