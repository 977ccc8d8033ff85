#pragma once
// The events a connection received lately, remembered to know their copies
// when the device sends them again: oldest first, each in 8 bytes (its Seq,
// and its Time and digest folded to 31 bits, and whether its mark was given
// up), with the second each came kept once for all those of one second. A
// connection may remember thousands of events (a backlog sent at once, or a
// device sending without pause), so what each costs counts.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "service/store/EventMark.h"

namespace svc {

// An event as remembered: its Seq, and its Time and digest folded to 31
// bits. Two events of one Seq that differ are taken for one another once
// in 2^31 (as two that differ only beside their Seq and Time are, by their
// digest, once in 2^32).
struct RememberedMark {
  int32_t seq = 0;
  uint32_t rest = 0;
  static RememberedMark Of(const EventMark& mark);
  friend bool operator==(const RememberedMark&, const RememberedMark&) = default;
};

class CRememberedEvents {
 public:
  // Remembers an event that came at second `at` of the steady clock (never
  // before the one remembered last, where they age by it).
  void Add(const EventMark& mark, uint32_t at);
  void Add(const RememberedMark& mark, uint32_t at, bool givenUp);
  size_t Size() const { return events_.size(); }
  // Forgets, in place, those of which `forget` is true; `removed` (if not
  // null) has them appended, oldest first. Given-up ones are told as such.
  template <typename Forget>
  void ForgetIf(Forget forget, std::vector<RememberedMark>* removed = nullptr);
  // Keeps only those given up (what a device keeps of a connection that
  // ended), in place.
  void KeepGivenUpOnly() {
    ForgetIf([](const RememberedMark&, bool givenUp) { return !givenUp; });
  }
  bool Empty() const { return events_.empty(); }
  // The oldest one's second; forgetting it.
  uint32_t OldestAt() const { return seconds_[head_].at; }
  void ForgetOldest();
  // Whether an event equal to it is remembered.
  bool Holds(const EventMark& mark) const;
  // The latest event equal to it: forgotten; taken as given up. false: none
  // (or, for GiveUp, that one was given up already).
  bool ForgetLatest(const EventMark& mark);
  bool GiveUpLatest(const EventMark& mark);
  // How many are given up; none is any more; each given up, oldest first.
  size_t GivenUp() const { return givenUp_; }
  void ClearGivenUp();
  template <typename Visit>
  void ForEachGivenUp(Visit visit) const {
    for (const Event& event : events_) {
      if (event.givenUp != 0) visit(RememberedMark{event.seq, event.rest});
    }
  }
  // The highest Seq among those remembered since the last Clear (at least:
  // those forgotten since count): an event numbered above it is none of them.
  int32_t HighestSeq() const { return highestSeq_; }
  void Clear();

 private:
  struct Event {
    int32_t seq = 0;
    uint32_t rest : 31 = 0;
    uint32_t givenUp : 1 = 0;
  };
  struct Second {
    uint32_t at = 0;
    uint32_t count = 0;
  };
  // The latest one equal to the mark (events_.rend(): none).
  std::deque<Event>::reverse_iterator FindLatest(const RememberedMark& mark);

  std::deque<Event> events_;
  // Runs of events_ by second, in its order, from seconds_[head_] on (those
  // before are gone: dropped together now and then).
  std::vector<Second> seconds_;
  size_t head_ = 0;
  size_t givenUp_ = 0;
  int32_t highestSeq_ = INT32_MIN;
};

template <typename Forget>
void CRememberedEvents::ForgetIf(Forget forget, std::vector<RememberedMark>* removed) {
  // The events walked with their seconds' runs: each run keeps its count of
  // those left, and runs left empty go.
  auto keep = events_.begin();
  auto event = events_.begin();
  size_t runs = head_;
  for (size_t run = head_; run < seconds_.size(); ++run) {
    uint32_t left = 0;
    for (uint32_t i = 0; i < seconds_[run].count; ++i, ++event) {
      const RememberedMark mark{event->seq, event->rest};
      if (forget(mark, event->givenUp != 0)) {
        if (event->givenUp != 0) --givenUp_;
        if (removed != nullptr) removed->push_back(mark);
      } else {
        *keep++ = *event;
        ++left;
      }
    }
    if (left != 0) seconds_[runs++] = {seconds_[run].at, left};
  }
  events_.erase(keep, events_.end());
  seconds_.resize(runs);
}

}  // namespace svc
