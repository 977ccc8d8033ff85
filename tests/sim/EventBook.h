#pragma once
// What a door controller keeps of its access events: it numbers and dates
// each event as its firmware does, keeps every event it has not seen
// answered, and hands those out again, in the order it made them, to be sent
// before its new ones (after a reset, a reconnect or a restart) or, on the
// same connection, once an answer is late.
//
// Numbering: on from the last Seq across restarts, or from 1 after each
// restart. Clock: set (every event a second after the one before, across
// restarts too), none (Time 0 on every event), started from the same value
// at each power-up, or set right (every event dated by the wall clock when
// it is made).
#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"

namespace orvo::sim {

enum class SimClock { kSet, kNone, kFromPowerUp, kWall };
enum class SimNumbering { kCountsOn, kFromOne };

// One access event as its device made it.
struct SimEvent {
  int id = 0;          // the n-th event its device made (0 on), whatever its Seq
  int seq = 0;
  int time = 0;
  std::string person;  // PerID (empty for an event that names its person by card)
  std::string card;    // Initiator: the card a person showed
  int accessMode = 0;  // the reader's anti-passback mode (1 entry, 2 exit; 0 none)

  // Equal as the protocol carries it: every field the frame holds.
  bool SameAs(const SimEvent& other) const {
    return seq == other.seq && time == other.time && person == other.person && card == other.card &&
           accessMode == other.accessMode;
  }
  // Its ReportActivity frame: a person named by personnel ID (Type 4), or a
  // card shown (Type 3).
  std::string Frame() const {
    SimParams params = card.empty() ? ActivityParams(4, 1, person, "", time, seq) : ActivityParams(3, 0, "", card, time, seq);
    for (auto& [name, value] : params) {
      if (name == "AccessMode") value = std::to_string(accessMode);
    }
    return SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY, MessageBody("ReportActivity", params), 1);
  }
};

class EventBook {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kClockStart = 1714557600;

  EventBook(SimClock clock, SimNumbering numbering, int clockStart = kClockStart)
      : clock_(clock), numbering_(numbering), clockStart_(clockStart) {}

  // A new event: the next Seq and the clock's time, kept until answered.
  SimEvent Make(std::string person, std::string card = "", int accessMode = 0) {
    SimEvent event;
    event.id = static_cast<int>(made_.size());
    event.seq = ++seq_;
    ++sincePowerUp_;
    switch (clock_) {
      case SimClock::kSet: event.time = clockStart_ + event.id + 1; break;
      case SimClock::kNone: event.time = 0; break;
      case SimClock::kFromPowerUp: event.time = clockStart_ + sincePowerUp_; break;
      case SimClock::kWall: event.time = static_cast<int>(std::time(nullptr)); break;
    }
    event.person = std::move(person);
    event.card = std::move(card);
    event.accessMode = accessMode;
    made_.push_back(event);
    kept_.push_back({event, Clock::time_point{}});
    return event;
  }
  // A power cycle: the events not seen answered are kept; the numbering
  // starts from 1 again or counts on, the clock starts again from its
  // power-up value where it has no set time.
  void Restart() {
    if (numbering_ == SimNumbering::kFromOne) seq_ = 0;
    sincePowerUp_ = 0;
  }
  // The copy of the event just written (for the timeout of its answer).
  void Sent(const SimEvent& event) {
    for (Kept& kept : kept_) {
      if (kept.event.id == event.id) kept.sentAt = Clock::now();
    }
  }
  // An answer read for Seq seq: the oldest event of that Seq not seen
  // answered is answered. False when none was waiting (the answer to a copy
  // sent again whose first answer was read already).
  bool Answer(int seq) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->event.seq == seq) {
        kept_.erase(it);
        return true;
      }
    }
    return false;
  }
  // The events not seen answered, in the order they were made.
  std::vector<SimEvent> Unanswered() const {
    std::vector<SimEvent> events;
    for (const Kept& kept : kept_) events.push_back(kept.event);
    return events;
  }
  bool AllAnswered() const { return kept_.empty(); }
  // The events written at least `after` ago whose answers have not been
  // read, in their order; each taken as written again now (a device that
  // resends on the same connection when an answer is late).
  std::vector<SimEvent> Overdue(std::chrono::milliseconds after) {
    std::vector<SimEvent> due;
    const Clock::time_point now = Clock::now();
    for (Kept& kept : kept_) {
      if (kept.sentAt != Clock::time_point{} && now - kept.sentAt >= after) {
        due.push_back(kept.event);
        kept.sentAt = now;
      }
    }
    return due;
  }
  // Every event made, in order.
  const std::vector<SimEvent>& Made() const { return made_; }

 private:
  struct Kept {
    SimEvent event;
    Clock::time_point sentAt;  // the last copy written (none yet: never)
  };

  SimClock clock_;
  SimNumbering numbering_;
  int clockStart_;
  int seq_ = 0;
  int sincePowerUp_ = 0;
  std::vector<SimEvent> made_;
  std::vector<Kept> kept_;
};

}  // namespace orvo::sim
