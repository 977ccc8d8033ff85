/*
 * Remembers many events in little memory and finds, removes or hands on the latest one equal to a
 * given mark. An event shrinks to its Seq and a 32-bit word; CPackedEvents keeps the words in a
 * ring and the Seqs as runs of consecutive numbers. CRememberedEvents adds flags in the words and
 * counts by time, CKeptEvents adds counts by connection. In both, those counts have to add up to
 * the number of packed events, in the same order, because positions are found by summing them; a
 * removal therefore changes both sides.
 */
#include "service/store/RememberedEvents.h"

#include <algorithm>
#include <iterator>
#include <utility>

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
  // The shift keeps 30 bits and leaves the word's top two clear. Equality is thus Seq plus 30
  // bits: two different events of one Seq agree by chance about once in 2^30.
  return {mark.seq, static_cast<uint32_t>(x >> 34)};
}

// ---- CPackedEvents ----

void CPackedEvents::Resize(size_t capacity) {
  // Lays the ring out afresh from index 0. Word(at) depends on the old head_, so head_ is reset
  // only after the copy; capacity must be at least size_.
  std::vector<uint32_t> words(capacity);
  for (size_t at = 0; at < size_; ++at) words[at] = Word(at);
  words_.swap(words);
  head_ = 0;
}

void CPackedEvents::Reserve(size_t size) {
  if (size <= words_.size()) return;
  size_t capacity = std::max<size_t>(words_.size(), 16);
  while (capacity < size) capacity *= 2;
  Resize(capacity);
}

void CPackedEvents::ShrinkIfSparse() {
  if (size_ == 0) {
    Clear();
  } else if (words_.size() > 64 && size_ * 4 <= words_.size()) {
    // With 30 events in 256 words: 128, then 64, where it stops. Shrinking waits until a quarter
    // or less is used, so a size that wavers does not reallocate each time.
    size_t capacity = words_.size() / 2;
    while (capacity > 64 && size_ * 4 <= capacity) capacity /= 2;
    Resize(capacity);
  }
  if (runs_.capacity() > 2 * (runs_.size() - runsHead_) + 16) {
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(runsHead_));
    runsHead_ = 0;
    runs_.shrink_to_fit();
  }
}

void CPackedEvents::PushBack(int32_t seq, uint32_t word) {
  Reserve(size_ + 1);
  words_[Slot(size_)] = word;
  ++size_;
  // Run {10, 3} followed by Seq 13 becomes {10, 4}; a 15 or a second 12 starts a run. The sum can
  // pass INT32_MAX, hence 64 bits, and the first test keeps a popped run from being extended.
  if (runs_.size() > runsHead_ &&
      static_cast<int64_t>(runs_.back().first) + runs_.back().count == static_cast<int64_t>(seq)) {
    ++runs_.back().count;
  } else {
    runs_.push_back({seq, 1});
  }
}

void CPackedEvents::PopFront(size_t count) {
  count = std::min(count, size_);
  head_ = size_ == count ? 0 : Slot(count);
  size_ -= count;
  while (count > 0) {
    // Taking 2 from run {10, 4} leaves {12, 2}; a run used up is at first only passed over by
    // runsHead_.
    Run& run = runs_[runsHead_];
    const uint32_t gone = static_cast<uint32_t>(std::min<size_t>(count, run.count));
    run.first = static_cast<int32_t>(static_cast<int64_t>(run.first) + gone);
    run.count -= gone;
    count -= gone;
    if (run.count == 0) ++runsHead_;
  }
  if (runsHead_ == runs_.size()) {
    runs_.clear();
    runsHead_ = 0;
  } else if (runsHead_ >= 8 && runsHead_ * 2 >= runs_.size() - runsHead_) {
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(runsHead_));
    runsHead_ = 0;
  }
  ShrinkIfSparse();
}

std::pair<size_t, size_t> CPackedEvents::RunOf(size_t at) const {
  // (Looked for from the latest: those erased are mostly the latest.)
  size_t end = size_;
  size_t run = runs_.size();
  // Needs at < size_. With runs {10, 3} and {20, 2}, at = 3 gives the second run at offset 0, and
  // at = 1 the first at offset 1.
  while (run-- > runsHead_) {
    const size_t start = end - runs_[run].count;
    if (at >= start) return {run, at - start};
    end = start;
  }
  return {runsHead_, at};
}

void CPackedEvents::SplitAt(size_t at) {
  if (at >= size_) return;
  const auto [run, offset] = RunOf(at);
  if (offset == 0) return;
  const Run whole = runs_[run];
  runs_[run].count = static_cast<uint32_t>(offset);
  runs_.insert(runs_.begin() + static_cast<long>(run) + 1,
               Run{static_cast<int32_t>(static_cast<int64_t>(whole.first) + static_cast<int64_t>(offset)),
                   whole.count - static_cast<uint32_t>(offset)});
}

void CPackedEvents::Erase(size_t at) {
  if (at >= size_) return;
  // Cutting first makes the event the head of a run, where removing it only changes first and
  // count: taking Seq 12 out of {10, 5} leaves {10, 2} and {13, 2}.
  SplitAt(at);
  const auto [run, offset] = RunOf(at);
  // at begins its run now: the run loses its first.
  if (--runs_[run].count == 0) {
    runs_.erase(runs_.begin() + static_cast<long>(run));
  } else {
    runs_[run].first = static_cast<int32_t>(static_cast<int64_t>(runs_[run].first) + 1);
  }
  for (size_t i = at; i + 1 < size_; ++i) Word(i) = Word(i + 1);
  --size_;
  if (runsHead_ == runs_.size()) {
    runs_.clear();
    runsHead_ = 0;
  }
  ShrinkIfSparse();
}

void CPackedEvents::Insert(size_t at, const std::vector<RememberedMark>& marks) {
  if (marks.empty()) return;
  at = std::min(at, size_);
  Reserve(size_ + marks.size());
  if (at == size_) {
    for (const RememberedMark& mark : marks) PushBack(mark.seq, mark.rest);
    return;
  }
  // New runs can only go between runs, so at has to begin one.
  SplitAt(at);
  const size_t run = RunOf(at).first;
  // The words after at move on by as many.
  const size_t count = marks.size();
  // From the last one down, so that no word is overwritten before it has moved.
  for (size_t i = size_; i-- > at;) words_[Slot(i + count)] = Word(i);
  size_ += count;
  std::vector<Run> added;
  for (size_t i = 0; i < count; ++i) {
    Word(at + i) = marks[i].rest;
    if (!added.empty() &&
        static_cast<int64_t>(added.back().first) + added.back().count == static_cast<int64_t>(marks[i].seq)) {
      ++added.back().count;
    } else {
      added.push_back({marks[i].seq, 1});
    }
  }
  runs_.insert(runs_.begin() + static_cast<long>(run), added.begin(), added.end());
}

void CPackedEvents::Clear() {
  std::vector<uint32_t>().swap(words_);
  std::vector<Run>().swap(runs_);
  head_ = size_ = runsHead_ = 0;
}

// ---- CRememberedEvents ----

void CRememberedEvents::Add(const EventMark& mark, uint32_t at) {
  events_.PushBack(mark.seq, RememberedMark::Of(mark).rest);
  // Events whose at falls in the same span as the latest entry share it, and it keeps their
  // highest at. Entries before head_ are spent and must not be extended.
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
  events_.ChangeEach([](uint32_t word) { return word | kEarlier; });
  lifeHighestSeq_ = INT32_MIN;
}

void CRememberedEvents::ForgetOldest() {
  if ((events_.Word(0) & kGivenUp) != 0) --givenUp_;
  events_.PopFront();
  // ++head_ runs whenever the count reaches zero, even if the erase does not follow.
  if (--seconds_[head_].count == 0 && ++head_ >= 8 && head_ * 2 >= seconds_.size() - head_) {
    seconds_.erase(seconds_.begin(), seconds_.begin() + static_cast<long>(head_));
    head_ = 0;
  }
}

size_t CRememberedEvents::FindLatest(const RememberedMark& mark, bool copies) const {
  // ForgetLatest and ForgetOldest do not lower highestSeq_, so it can give a quick no but not a
  // yes.
  if (mark.seq > highestSeq_) return CPackedEvents::kNone;
  // An event of the device's new count is the one after the highest of it.
  const bool continues = static_cast<int64_t>(mark.seq) == static_cast<int64_t>(lifeHighestSeq_) + 1;
  // With copies, an event of an earlier life is passed over if the mark's Seq is the next one due
  // in this life and the event was not given up. After new events up to Seq 4, a 5 is new even if
  // an older 5 looks the same, while an older 9 is still recognised.
  return events_.FindLatest(0, events_.Size(), mark.seq, [&](uint32_t word) {
    return (word & CPackedEvents::kRestBits) == mark.rest &&
           (!copies || (word & kEarlier) == 0 || (word & kGivenUp) != 0 || !continues);
  });
}

bool CRememberedEvents::Holds(const EventMark& mark) const {
  return FindLatest(RememberedMark::Of(mark), true) != CPackedEvents::kNone;
}

bool CRememberedEvents::ForgetLatest(const EventMark& mark) {
  const size_t found = FindLatest(RememberedMark::Of(mark), false);
  if (found == CPackedEvents::kNone) return false;
  // Its second's run: found counting back from the latest.
  size_t after = events_.Size() - 1 - found;
  // With counts 4 and 3 and found = 2, after is 4: past the 3 of the last entry, at 1 in the one
  // before.
  auto run = seconds_.rbegin();
  while (after >= run->count) {
    after -= run->count;
    ++run;
  }
  if (--run->count == 0) {
    // (Never one before head_: the runs from it on hold every event.)
    seconds_.erase(std::next(run).base());
  }
  if ((events_.Word(found) & kGivenUp) != 0) --givenUp_;
  events_.Erase(found);
  return true;
}

bool CRememberedEvents::GiveUpLatest(const EventMark& mark) {
  const size_t found = FindLatest(RememberedMark::Of(mark), false);
  if (found == CPackedEvents::kNone || (events_.Word(found) & kGivenUp) != 0) return false;
  events_.Word(found) |= kGivenUp;
  ++givenUp_;
  return true;
}

void CRememberedEvents::ClearGivenUp() {
  if (givenUp_ == 0) return;
  events_.ChangeEach([](uint32_t word) { return word & ~kGivenUp; });
  givenUp_ = 0;
}

CPackedEvents CRememberedEvents::TakeGivenUp() {
  events_.Filter([](uint32_t& word) {
    if ((word & kGivenUp) == 0) return false;
    // The flags are cleared because CKeptEvents compares the whole word with a bare rest.
    word &= CPackedEvents::kRestBits;
    return true;
  });
  CPackedEvents given = std::move(events_);
  Clear();
  return given;
}

void CRememberedEvents::Clear() {
  events_.Clear();
  std::vector<Second>().swap(seconds_);
  head_ = 0;
  givenUp_ = 0;
  highestSeq_ = INT32_MIN;
  lifeHighestSeq_ = INT32_MIN;
}

// ---- CKeptEvents ----

std::pair<size_t, size_t> CKeptEvents::Find(uint64_t connection) const {
  // Connections end about in their order: looked for from the latest.
  size_t run = runs_.size();
  // runs_ ascends by connection. With 3 holding 4 events and 7 holding 2, both 7 and 5 give run 1
  // at offset 4, so callers must compare the connection; 9 gives the end, run 2 at offset 6.
  size_t offset = events_.Size();
  while (run > 0 && runs_[run - 1].connection >= connection) {
    --run;
    offset -= runs_[run].count;
  }
  return {run, offset};
}

void CKeptEvents::Keep(uint64_t connection, std::vector<RememberedMark> marks, bool beforeThose) {
  if (marks.empty()) return;
  for (const RememberedMark& mark : marks) highestSeq_ = std::max(highestSeq_, mark.seq);
  auto [run, offset] = Find(connection);
  if (run < runs_.size() && runs_[run].connection == connection) {
    // Read before the count is raised, so the new marks land just behind those the connection
    // already holds.
    if (!beforeThose) offset += runs_[run].count;
    runs_[run].count += marks.size();
  } else {
    runs_.insert(runs_.begin() + static_cast<long>(run), Run{connection, marks.size()});
  }
  events_.Insert(offset, marks);
}

void CKeptEvents::Keep(uint64_t connection, CPackedEvents events) {
  if (events.Empty()) return;
  if (!events_.Empty()) {
    std::vector<RememberedMark> marks;
    marks.reserve(events.Size());
    events.ForEach([&](int32_t seq, uint32_t word) { marks.push_back({seq, word}); });
    events.Clear();
    Keep(connection, std::move(marks));
    return;
  }
  events.ForEach([&](int32_t seq, uint32_t) { highestSeq_ = std::max(highestSeq_, seq); });
  runs_.assign(1, Run{connection, events.Size()});
  events_ = std::move(events);
}

bool CKeptEvents::Holds(const EventMark& mark) const {
  if (mark.seq > highestSeq_) return false;
  const RememberedMark remembered = RememberedMark::Of(mark);
  return events_.FindLatest(0, events_.Size(), remembered.seq,
                            [&](uint32_t word) { return word == remembered.rest; }) != CPackedEvents::kNone;
}

bool CKeptEvents::TakeFrom(size_t run, size_t offset, const RememberedMark& mark, Of* taken) {
  const size_t at = events_.FindLatest(offset, offset + runs_[run].count, mark.seq,
                                       [&](uint32_t word) { return word == mark.rest; });
  if (at == CPackedEvents::kNone) return false;
  // Filled in before the run may be erased; Drop comes last as it may clear everything.
  if (taken != nullptr) *taken = {runs_[run].connection, mark};
  events_.Erase(at);
  if (--runs_[run].count == 0) runs_.erase(runs_.begin() + static_cast<long>(run));
  Drop();
  return true;
}

bool CKeptEvents::ForgetLatest(uint64_t connection, const EventMark& mark) {
  const auto [run, offset] = Find(connection);
  if (run == runs_.size() || runs_[run].connection != connection) return false;
  return TakeFrom(run, offset, RememberedMark::Of(mark), nullptr);
}

bool CKeptEvents::TakeLatest(const EventMark& mark, Of* taken) {
  if (mark.seq > highestSeq_) return false;
  const RememberedMark remembered = RememberedMark::Of(mark);
  // The latest equal one of all is the latest of the latest connection
  // holding one: looked for once, then its connection's run found.
  const size_t at = events_.FindLatest(0, events_.Size(), remembered.seq,
                                       [&](uint32_t word) { return word == remembered.rest; });
  if (at == CPackedEvents::kNone) return false;
  size_t offset = events_.Size();
  size_t run = runs_.size();
  // With counts 4 and 2 and at = 3, offset goes 6, 4, 0 and run ends at 0.
  do {
    offset -= runs_[--run].count;
  } while (at < offset);
  if (taken != nullptr) *taken = {runs_[run].connection, remembered};
  events_.Erase(at);
  if (--runs_[run].count == 0) runs_.erase(runs_.begin() + static_cast<long>(run));
  Drop();
  return true;
}

void CKeptEvents::Bound(size_t most) {
  if (events_.Size() <= most) return;
  size_t drop = events_.Size() - most;
  // The front holds the lowest connections. With counts 4 and 2 and most = 1, 5 events go: the
  // first run whole, then 1 of the second.
  events_.PopFront(drop);
  size_t runs = 0;
  while (runs < runs_.size() && drop >= runs_[runs].count) drop -= runs_[runs++].count;
  if (runs < runs_.size()) runs_[runs].count -= drop;
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(runs));
  Drop();
}

void CKeptEvents::Drop() {
  if (events_.Empty()) {
    // Once empty, highestSeq_ starts over too; until then removals leave it as an upper bound.
    Clear();
  } else if (runs_.capacity() > 2 * runs_.size() + 16) {
    runs_.shrink_to_fit();
  }
}

void CKeptEvents::Clear() {
  events_.Clear();
  std::vector<Run>().swap(runs_);
  highestSeq_ = INT32_MIN;
}

}  // namespace svc
