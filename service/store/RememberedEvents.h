#pragma once
// The events a connection received lately, remembered to know their copies
// when the device sends them again, and what a device keeps of its earlier
// connections' events. A connection may remember thousands of events (a
// backlog sent at once, or a device sending without pause), and a site
// thousands of connections and devices, so what each costs counts: an event
// takes 4 bytes (its Time and digest folded to 30 bits, and two bits of its
// holder's), its Seq told by a run of consecutive numbers (a device numbers
// its events one after another: one run holds them all; an event whose Seq
// does not follow the one before begins a run of 8 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "service/store/EventMark.h"

namespace svc {

// An event as remembered: its Seq, and its Time and digest folded to 30
// bits. Two events of one Seq that differ are taken for one another once
// in 2^30 (as two that differ only beside their Seq and Time are, by their
// digest, once in 2^32).
struct RememberedMark {
  int32_t seq = 0;
  uint32_t rest = 0;
  static RememberedMark Of(const EventMark& mark);
  friend bool operator==(const RememberedMark&, const RememberedMark&) = default;
};

// Events in their order, each a word of 32 bits (the low 30 its folded
// Time and digest, the top two its holder's), with their Seqs as runs of
// consecutive numbers: in flat arrays, nothing allocated while empty.
class CPackedEvents {
 public:
  CPackedEvents() = default;
  CPackedEvents(const CPackedEvents&) = default;
  CPackedEvents& operator=(const CPackedEvents&) = default;
  // The one moved from holds none.
  CPackedEvents(CPackedEvents&& other) noexcept { *this = std::move(other); }
  CPackedEvents& operator=(CPackedEvents&& other) noexcept {
    if (this != &other) {
      words_ = std::move(other.words_);
      runs_ = std::move(other.runs_);
      head_ = std::exchange(other.head_, 0);
      size_ = std::exchange(other.size_, 0);
      runsHead_ = std::exchange(other.runsHead_, 0);
      other.words_.clear();
      other.runs_.clear();
    }
    return *this;
  }
  static constexpr uint32_t kRestBits = (1u << 30) - 1;
  static constexpr size_t kNone = SIZE_MAX;
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  uint32_t& Word(size_t at) { return words_[Slot(at)]; }
  uint32_t Word(size_t at) const { return words_[Slot(at)]; }
  void PushBack(int32_t seq, uint32_t word);
  void PopFront(size_t count = 1);
  void Erase(size_t at);
  // The marks placed before position at (at == Size(): after all).
  void Insert(size_t at, const std::vector<RememberedMark>& marks);
  // The latest position in [from, to) of that Seq whose word take(word) is
  // true (kNone: none). A run of consecutive numbers holds a Seq once: the
  // runs are looked at, not each event.
  template <typename Take>
  size_t FindLatest(size_t from, size_t to, int32_t seq, Take take) const;
  // visit(seq, word) for each, oldest first.
  template <typename Visit>
  void ForEach(Visit visit) const;
  // Each word set to change(word).
  template <typename Change>
  void ChangeEach(Change change);
  // Only those for which take(word) is true stay, in their order (take may
  // change the word), in the room they had.
  template <typename Take>
  void Filter(Take take);
  void Clear();

 private:
  struct Run {
    int32_t first = 0;
    uint32_t count = 0;
  };
  // The words are a ring (its size a power of 2) from head_ on.
  size_t Slot(size_t at) const { return (head_ + at) & (words_.size() - 1); }
  void Reserve(size_t size);  // room for size words, in order from slot 0
  void Resize(size_t capacity);
  void ShrinkIfSparse();
  // The run holding position at, and at's place in it.
  std::pair<size_t, size_t> RunOf(size_t at) const;
  void SplitAt(size_t at);  // position at begins a run of its own

  std::vector<uint32_t> words_;
  size_t head_ = 0;
  size_t size_ = 0;
  std::vector<Run> runs_;  // from runsHead_ on (those before are gone)
  size_t runsHead_ = 0;
};

template <typename Take>
size_t CPackedEvents::FindLatest(size_t from, size_t to, int32_t seq, Take take) const {
  size_t end = size_;
  for (size_t run = runs_.size(); run-- > runsHead_ && end > from;) {
    const size_t start = end - runs_[run].count;
    const int64_t offset = static_cast<int64_t>(seq) - runs_[run].first;
    if (offset >= 0 && offset < static_cast<int64_t>(runs_[run].count)) {
      const size_t at = start + static_cast<size_t>(offset);
      if (at >= from && at < to && take(Word(at))) return at;
    }
    end = start;
  }
  return kNone;
}

template <typename Visit>
void CPackedEvents::ForEach(Visit visit) const {
  size_t at = 0;
  for (size_t run = runsHead_; run < runs_.size(); ++run) {
    for (uint32_t i = 0; i < runs_[run].count; ++i, ++at) {
      visit(static_cast<int32_t>(static_cast<int64_t>(runs_[run].first) + i), Word(at));
    }
  }
}

template <typename Change>
void CPackedEvents::ChangeEach(Change change) {
  for (size_t at = 0; at < size_; ++at) Word(at) = change(Word(at));
}

template <typename Take>
void CPackedEvents::Filter(Take take) {
  std::vector<Run> runs;
  size_t to = 0;
  size_t at = 0;
  for (size_t run = runsHead_; run < runs_.size(); ++run) {
    for (uint32_t i = 0; i < runs_[run].count; ++i, ++at) {
      uint32_t word = Word(at);
      if (!take(word)) continue;
      Word(to++) = word;
      const int64_t seq = static_cast<int64_t>(runs_[run].first) + i;
      if (!runs.empty() && static_cast<int64_t>(runs.back().first) + runs.back().count == seq) {
        ++runs.back().count;
      } else {
        runs.push_back({static_cast<int32_t>(seq), 1});
      }
    }
  }
  size_ = to;
  runs_.swap(runs);
  runsHead_ = 0;
  ShrinkIfSparse();
}
// The events a connection received lately, oldest first, with when they
// came kept once for all those of a span of seconds; of each, whether its
// mark was given up and whether it came before the device counted from 1
// again.
class CRememberedEvents {
 public:
  // Remembers an event that came at second `at` of the steady clock (never
  // before the one remembered last). The events of each span of kSpan
  // seconds are kept with the latest one's second.
  static constexpr uint32_t kSpan = 4;
  void Add(const EventMark& mark, uint32_t at);
  size_t Size() const { return events_.Size(); }
  bool Empty() const { return events_.Empty(); }
  // The second the oldest one came (at most kSpan - 1 later: never
  // earlier); forgetting it.
  uint32_t OldestAt() const { return seconds_[head_].at; }
  void ForgetOldest();
  // Whether an event equal to it is remembered (of the device's earlier
  // life: one given up, or any unless the event continues the new count).
  bool Holds(const EventMark& mark) const;
  // The latest event equal to it: forgotten; taken as given up. false: none
  // (or, for GiveUp, that one was given up already).
  bool ForgetLatest(const EventMark& mark);
  bool GiveUpLatest(const EventMark& mark);
  // How many are given up; none is any more; each given up, oldest first.
  size_t GivenUp() const { return givenUp_; }
  void ClearGivenUp();
  // The given-up ones, in the room they had (its spare part given back),
  // all others forgotten: as Clear. Many connections of a flood end at
  // once: their events are not copied.
  CPackedEvents TakeGivenUp();
  template <typename Visit>
  void ForEachGivenUp(Visit visit) const {
    events_.ForEach([&](int32_t seq, uint32_t word) {
      if ((word & kGivenUp) != 0) visit(RememberedMark{seq, word & CPackedEvents::kRestBits});
    });
  }
  // The highest Seq among those remembered since the last Clear (at least:
  // those forgotten since count): an event numbered above it is none of them.
  int32_t HighestSeq() const { return highestSeq_; }
  // The device counts from 1 again (it restarted, and sent again what it
  // held from before): those remembered so far are of its earlier life. Its
  // new events may equal them, whose answers it had, so an event that
  // continues the new count (numbered one above its highest) is not taken
  // for one of them; any other equal event still is (on one connection a
  // device counts back once, at its restart: one numbered elsewhere is
  // sent again on its answer's timeout, its answer late on a slow link), as
  // are those whose marks were given up (or are, later: their answers may
  // never have reached it); all stay to be given up, forgotten and aged as
  // before. The highest Seq of its life counts from the next one on.
  void BeginLife();
  int32_t LifeHighestSeq() const { return lifeHighestSeq_; }
  void Clear();

 private:
  // The holder's two bits of an event's word.
  static constexpr uint32_t kEarlier = 1u << 30;  // of the device's life before it counted from 1 again
  static constexpr uint32_t kGivenUp = 1u << 31;
  struct Second {
    uint32_t at = 0;
    uint32_t count = 0;
  };
  // The position of the latest one equal to the mark (kNone: none); with
  // copies only, of the earlier life only one given up or, unless the mark
  // continues the new count, any.
  size_t FindLatest(const RememberedMark& mark, bool copies) const;

  CPackedEvents events_;
  // Runs of events_ by span (the latest one's second), in its order, from
  // seconds_[head_] on (those before are gone: dropped together once they
  // are as many as half of those left).
  std::vector<Second> seconds_;
  size_t head_ = 0;
  size_t givenUp_ = 0;
  int32_t highestSeq_ = INT32_MIN;
  int32_t lifeHighestSeq_ = INT32_MIN;
};

// What a device keeps of its earlier connections' events (those whose
// marks were given up, for their copies sent on its later connections): by
// connection, the oldest first, each connection's in the order received; 4
// bytes an event as a connection remembers them and 16 a connection, in
// flat arrays (a device may keep thousands, and many devices at once).
class CKeptEvents {
 public:
  struct Of {
    uint64_t connection = 0;
    RememberedMark mark;
  };
  bool Empty() const { return events_.Empty(); }
  size_t Size() const { return events_.Size(); }
  // The highest Seq among them (at least: those forgotten since the last
  // Clear count; INT32_MIN: none): an event numbered above it is none of
  // them.
  int32_t HighestSeq() const { return highestSeq_; }
  // Keeps events of a connection, at its place among the connections: after
  // those kept of it already, or before them (taken back).
  void Keep(uint64_t connection, std::vector<RememberedMark> marks, bool beforeThose = false);
  // The same, after all those kept of it; taken over whole when none is
  // kept.
  void Keep(uint64_t connection, CPackedEvents events);
  bool Holds(const EventMark& mark) const;
  // The latest one of the connection equal to it forgotten (false: none).
  bool ForgetLatest(uint64_t connection, const EventMark& mark);
  // The latest one equal to it, of whichever connection, forgotten and
  // told (false: none).
  bool TakeLatest(const EventMark& mark, Of* taken);
  // Forgets those of which forget(connection, mark) is true, appending them
  // to `removed` in their order.
  template <typename Forget>
  void ForgetIf(Forget forget, std::vector<Of>* removed);
  // The oldest go until at most `most` are kept.
  void Bound(size_t most);
  void Clear();

 private:
  struct Run {
    uint64_t connection = 0;
    size_t count = 0;
  };
  // The run of the connection (or where it goes) and the offset of its
  // first event.
  std::pair<size_t, size_t> Find(uint64_t connection) const;
  // The latest one of the run (its first at offset) equal to it forgotten,
  // and told when asked (false: none).
  bool TakeFrom(size_t run, size_t offset, const RememberedMark& mark, Of* taken);
  void Drop();  // frees what is no longer needed

  CPackedEvents events_;
  std::vector<Run> runs_;
  int32_t highestSeq_ = INT32_MIN;
};

template <typename Forget>
void CKeptEvents::ForgetIf(Forget forget, std::vector<Of>* removed) {
  // Seqs by position, then those left packed afresh in their order.
  std::vector<int32_t> seqs;
  seqs.reserve(events_.Size());
  events_.ForEach([&](int32_t seq, uint32_t) { seqs.push_back(seq); });
  CPackedEvents left;
  size_t at = 0;
  size_t runs = 0;
  highestSeq_ = INT32_MIN;
  for (const Run& run : runs_) {
    size_t kept = 0;
    for (size_t i = 0; i < run.count; ++i, ++at) {
      const RememberedMark mark{seqs[at], events_.Word(at)};
      if (forget(run.connection, mark)) {
        removed->push_back({run.connection, mark});
      } else {
        highestSeq_ = std::max(highestSeq_, mark.seq);
        left.PushBack(mark.seq, mark.rest);
        ++kept;
      }
    }
    if (kept != 0) runs_[runs++] = {run.connection, kept};
  }
  events_ = std::move(left);
  runs_.resize(runs);
  Drop();
}

}  // namespace svc
