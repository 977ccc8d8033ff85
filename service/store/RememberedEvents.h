#pragma once
// The events a connection received lately, remembered to know their copies
// when the device sends them again: oldest first, each in 8 bytes (its Seq,
// and its Time and digest folded to 30 bits, whether its mark was given up,
// and whether it came before the device counted from 1 again), with when they came kept once for all those of a span of seconds. A
// connection may remember thousands of events (a backlog sent at once, or a
// device sending without pause), and a site thousands of connections, so
// what each costs counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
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

class CRememberedEvents {
 public:
  // Remembers an event that came at second `at` of the steady clock (never
  // before the one remembered last). The events of each span of kSpan
  // seconds are kept with the latest one's second.
  static constexpr uint32_t kSpan = 4;
  void Add(const EventMark& mark, uint32_t at);
  size_t Size() const { return events_.size(); }
  bool Empty() const { return events_.empty(); }
  // The second the oldest one came (at most kSpan - 1 later: never
  // earlier); forgetting it.
  uint32_t OldestAt() const { return seconds_[head_].at; }
  void ForgetOldest();
  // Whether an event equal to it is remembered (of the device's earlier
  // life, only one given up).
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
  // The device counts from 1 again (it restarted, and sent again what it
  // held from before): those remembered so far are of its earlier life. Its
  // new events may equal them, whose answers it had, so they are no longer
  // taken for copies; but those whose marks were given up (or are, later)
  // still are (their answers may never have reached it), and all stay to be
  // given up, forgotten and aged as before. The highest Seq of its life
  // counts from the next one on.
  void BeginLife();
  int32_t LifeHighestSeq() const { return lifeHighestSeq_; }
  void Clear();

 private:
  struct Event {
    int32_t seq = 0;
    uint32_t rest : 30 = 0;
    uint32_t earlier : 1 = 0;  // of the device's life before it counted from 1 again
    uint32_t givenUp : 1 = 0;
  };
  struct Second {
    uint32_t at = 0;
    uint32_t count = 0;
  };
  // The latest one equal to the mark (events.rend(): none); with copies
  // only, of the earlier life only one given up.
  template <typename Events>
  static auto FindLatest(Events& events, int32_t highestSeq, const RememberedMark& mark, bool copies);

  std::deque<Event> events_;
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
// connection, the oldest first, each connection's in the order received; 8
// bytes an event and 16 a connection, in two flat arrays (a device may keep
// thousands, and many devices at once).
class CKeptEvents {
 public:
  struct Of {
    uint64_t connection = 0;
    RememberedMark mark;
  };
  bool Empty() const { return marks_.empty(); }
  size_t Size() const { return marks_.size(); }
  // The highest Seq among them (at least: those forgotten since the last
  // Clear count; INT32_MIN: none): an event numbered above it is none of
  // them.
  int32_t HighestSeq() const { return highestSeq_; }
  // Keeps events of a connection, at its place among the connections: after
  // those kept of it already, or before them (taken back).
  void Keep(uint64_t connection, std::vector<RememberedMark> marks, bool beforeThose = false);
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

  std::vector<RememberedMark> marks_;
  std::vector<Run> runs_;
  int32_t highestSeq_ = INT32_MIN;
};

template <typename Forget>
void CKeptEvents::ForgetIf(Forget forget, std::vector<Of>* removed) {
  size_t keep = 0;
  size_t at = 0;
  size_t runs = 0;
  highestSeq_ = INT32_MIN;
  for (const Run& run : runs_) {
    size_t left = 0;
    for (size_t i = 0; i < run.count; ++i, ++at) {
      if (forget(run.connection, marks_[at])) {
        removed->push_back({run.connection, marks_[at]});
      } else {
        highestSeq_ = std::max(highestSeq_, marks_[at].seq);
        marks_[keep++] = marks_[at];
        ++left;
      }
    }
    if (left != 0) runs_[runs++] = {run.connection, left};
  }
  marks_.resize(keep);
  runs_.resize(runs);
  Drop();
}

}  // namespace svc
