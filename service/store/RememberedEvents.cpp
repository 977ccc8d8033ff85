#include "service/store/RememberedEvents.h"

#include <algorithm>
#include <iterator>

namespace svc {

RememberedMark RememberedMark::Of(const EventMark& mark) {
  // Time and digest mixed (a bijection of the 64 bits), the top 30 bits
  // kept: events that differ in either are told apart alike.
  uint64_t x = (static_cast<uint64_t>(static_cast<uint32_t>(mark.time)) << 32) | mark.digest;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return {mark.seq, static_cast<uint32_t>(x >> 34)};
}

void CRememberedEvents::Add(const EventMark& mark, uint32_t at) {
  const RememberedMark remembered = RememberedMark::Of(mark);
  Event event;
  event.seq = remembered.seq;
  event.rest = remembered.rest;
  events_.push_back(event);
  if (seconds_.size() == head_ || seconds_.back().at / kSpan != at / kSpan) {
    seconds_.push_back({at, 1});
  } else {
    seconds_.back().at = std::max(seconds_.back().at, at);
    ++seconds_.back().count;
  }
  highestSeq_ = std::max(highestSeq_, mark.seq);
  lifeHighestSeq_ = std::max(lifeHighestSeq_, mark.seq);
}

void CRememberedEvents::BeginLife() {
  for (Event& event : events_) event.earlier = 1;
  lifeHighestSeq_ = INT32_MIN;
}

void CRememberedEvents::ForgetOldest() {
  if (events_.front().givenUp != 0) --givenUp_;
  events_.pop_front();
  if (--seconds_[head_].count == 0 && ++head_ >= 8 && head_ * 2 >= seconds_.size() - head_) {
    seconds_.erase(seconds_.begin(), seconds_.begin() + static_cast<long>(head_));
    head_ = 0;
  }
}

template <typename Events>
auto CRememberedEvents::FindLatest(Events& events, int32_t highestSeq, const RememberedMark& mark, bool copies) {
  if (mark.seq > highestSeq) return events.rend();
  return std::find_if(events.rbegin(), events.rend(), [&](const Event& event) {
    return event.seq == mark.seq && event.rest == mark.rest && (!copies || event.earlier == 0 || event.givenUp != 0);
  });
}

bool CRememberedEvents::Holds(const EventMark& mark) const {
  return FindLatest(events_, highestSeq_, RememberedMark::Of(mark), true) != events_.rend();
}

bool CRememberedEvents::ForgetLatest(const EventMark& mark) {
  const auto found = FindLatest(events_, highestSeq_, RememberedMark::Of(mark), false);
  if (found == events_.rend()) return false;
  // Its second's run: found counting back from the latest.
  size_t after = static_cast<size_t>(found - events_.rbegin());
  auto run = seconds_.rbegin();
  while (after >= run->count) {
    after -= run->count;
    ++run;
  }
  if (--run->count == 0) {
    // (Never one before head_: the runs from it on hold every event.)
    seconds_.erase(std::next(run).base());
  }
  if (found->givenUp != 0) --givenUp_;
  events_.erase(std::next(found).base());
  return true;
}

bool CRememberedEvents::GiveUpLatest(const EventMark& mark) {
  const auto found = FindLatest(events_, highestSeq_, RememberedMark::Of(mark), false);
  if (found == events_.rend() || found->givenUp != 0) return false;
  found->givenUp = 1;
  ++givenUp_;
  return true;
}

void CRememberedEvents::ClearGivenUp() {
  if (givenUp_ == 0) return;
  for (Event& event : events_) event.givenUp = 0;
  givenUp_ = 0;
}

void CRememberedEvents::Clear() {
  events_.clear();
  std::vector<Second>().swap(seconds_);
  head_ = 0;
  givenUp_ = 0;
  highestSeq_ = INT32_MIN;
  lifeHighestSeq_ = INT32_MIN;
}

std::pair<size_t, size_t> CKeptEvents::Find(uint64_t connection) const {
  // Connections end about in their order: looked for from the latest.
  size_t run = runs_.size();
  size_t offset = marks_.size();
  while (run > 0 && runs_[run - 1].connection >= connection) {
    --run;
    offset -= runs_[run].count;
  }
  return {run, offset};
}

void CKeptEvents::Keep(uint64_t connection, std::vector<RememberedMark> marks, bool beforeThose) {
  if (marks.empty()) return;
  for (const RememberedMark& mark : marks) highestSeq_ = std::max(highestSeq_, mark.seq);
  if (marks_.empty()) {
    // The first kept: taken over, not copied.
    runs_.assign(1, Run{connection, marks.size()});
    marks_ = std::move(marks);
    return;
  }
  auto [run, offset] = Find(connection);
  if (run < runs_.size() && runs_[run].connection == connection) {
    if (!beforeThose) offset += runs_[run].count;
    runs_[run].count += marks.size();
  } else {
    runs_.insert(runs_.begin() + static_cast<long>(run), Run{connection, marks.size()});
  }
  marks_.insert(marks_.begin() + static_cast<long>(offset), marks.begin(), marks.end());
}

bool CKeptEvents::Holds(const EventMark& mark) const {
  if (mark.seq > highestSeq_) return false;
  const RememberedMark remembered = RememberedMark::Of(mark);
  return std::find(marks_.begin(), marks_.end(), remembered) != marks_.end();
}

bool CKeptEvents::TakeFrom(size_t run, size_t offset, const RememberedMark& mark, Of* taken) {
  for (size_t at = offset + runs_[run].count; at-- > offset;) {
    if (marks_[at] != mark) continue;
    if (taken != nullptr) *taken = {runs_[run].connection, marks_[at]};
    marks_.erase(marks_.begin() + static_cast<long>(at));
    if (--runs_[run].count == 0) runs_.erase(runs_.begin() + static_cast<long>(run));
    Drop();
    return true;
  }
  return false;
}

bool CKeptEvents::ForgetLatest(uint64_t connection, const EventMark& mark) {
  const auto [run, offset] = Find(connection);
  if (run == runs_.size() || runs_[run].connection != connection) return false;
  return TakeFrom(run, offset, RememberedMark::Of(mark), nullptr);
}

bool CKeptEvents::TakeLatest(const EventMark& mark, Of* taken) {
  if (mark.seq > highestSeq_) return false;
  const RememberedMark remembered = RememberedMark::Of(mark);
  size_t offset = marks_.size();
  for (size_t run = runs_.size(); run-- > 0;) {
    offset -= runs_[run].count;
    if (TakeFrom(run, offset, remembered, taken)) return true;
  }
  return false;
}

void CKeptEvents::Bound(size_t most) {
  if (marks_.size() <= most) return;
  size_t drop = marks_.size() - most;
  marks_.erase(marks_.begin(), marks_.begin() + static_cast<long>(drop));
  size_t runs = 0;
  while (runs < runs_.size() && drop >= runs_[runs].count) drop -= runs_[runs++].count;
  if (runs < runs_.size()) runs_[runs].count -= drop;
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(runs));
  Drop();
}

void CKeptEvents::Drop() {
  if (marks_.empty()) {
    Clear();
  } else if (marks_.capacity() > 2 * marks_.size() + 64) {
    marks_.shrink_to_fit();
    runs_.shrink_to_fit();
  }
}

void CKeptEvents::Clear() {
  std::vector<RememberedMark>().swap(marks_);
  std::vector<Run>().swap(runs_);
  highestSeq_ = INT32_MIN;
}

}  // namespace svc
