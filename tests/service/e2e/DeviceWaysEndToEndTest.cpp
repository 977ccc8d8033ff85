// Whatever a device does on its connection, through the real service: each
// of its events stored once and none lost, every one answered "0" in the
// end, what the service keeps of its answers bounded once the device has
// read them, and a person at a door answered from everything the service
// holds.
//
// A device may pace its events one at a time or in bursts and backlogs;
// read its answers at once, late, or not for a while; keep one connection
// with heartbeats, use one connection per event, be reset at any byte or
// come back from another address; sit behind a slow link; have a set clock,
// none, or one that starts again at each power-up; count its events on or
// from 1 after a restart; send again what it has not seen answered on its
// next connection, or also on the same one once an answer is late; be
// deleted and registered again, or have another device take its address;
// and all of it while another program holds the database or not. The rows
// below mix these ways; each row runs its own service. Behind its traffic
// the device asks at its door (an anti-passback question and an emergency
// alarm): the question is answered rightly, the alarm stored and its door
// released, none of it waiting for the traffic ahead of it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/DoorSiteTest.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/DeviceLink.h"
#include "tests/sim/EventBook.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceLink;
using sim::EventBook;
using sim::SimClock;
using sim::SimDevice;
using sim::SimEvent;
using sim::SimMessage;
using sim::SimNumbering;
using Clock = std::chrono::steady_clock;

// ---- How a device behaves ----

// One at a time, each once the one before is answered; a burst; or spaced,
// each a few hundred milliseconds after the one before whatever it read.
enum class Pace { kOneByOne, kBurst, kSpaced };
// Reads every answer as it comes; begins reading a while after its events
// are written; reads nothing for a while from its first event on (busy,
// stuck) while its heartbeat timer still sends; or the same for longer than
// the service remembers a connection's events by their age alone. Only the
// first connection of each life reads late or is stuck; later ones read at
// once.
enum class Reading { kAtOnce, kLate, kStuck, kStuckLong };
// One connection kept, with heartbeats; a connection for each event (connect,
// send, read the answer, close); one reset in the middle of a frame two
// thirds into the device's events; one reset once its events are written,
// before any answer is read (where it would begin reading), with
// heartbeats or without (a device without a heartbeat timer); or reset in
// the middle of a frame and every later connection from another address.
enum class Connection { kLong, kShort, kResetMidFrame, kResetUnread, kSilentResetUnread, kMoved };
// A fast LAN, or a slow link: a 4 KiB receive buffer read a little at a
// time, so that answers wait on the service's side.
enum class LinkSpeed { kFast, kSlow };
// What is not seen answered is sent again on the next connection; or also on
// the same one once its answer is late, or only once it is later than the
// service remembers a connection's events by their age alone.
enum class Resend { kOnReconnect, kAlsoOnTimeout, kAlsoOnLongTimeout };
// Another program holds the database while the device makes its first
// events, or nobody does.
enum class Lock { kFree, kHeld };
// What comes between the device's two lives (rows with two):
// - kRestartAnswered: it restarts once every answer was read;
// - kRestartUnevenLives: the same, every second life two events shorter;
// - kRestartUnanswered: it restarts where its connection was reset, its
//   unanswered events kept;
// - kReRegistered: once every answer was read it is deleted, registered
//   again and restarts;
// - kReplaced: where its connection was reset it goes away, another device
//   takes its address and makes the same events, and it comes back from
//   another address.
enum class Between { kNothing, kRestartAnswered, kRestartUnevenLives, kRestartUnanswered, kReRegistered, kReplaced };
// What a row looks at besides:
// - kNoDrops: an idle service took the whole backlog on its one connection;
// - kDropsInOrder: frames were dropped under the lock, in the order sent, and
//   the connection closed;
// - kServiceRestart: the service restarts halfway (on short connections the
//   device's marks are looked at every few events, as in every such row).
// kStuckTakenAsRead: a device whose answers look read while it read none
// (a reader stuck longer than the service waits while its heartbeat timer
// sends, or one that sends each event a while after the one before without
// reading): the protocol cannot tell it from a reader, so the answers it
// never read are taken as had, and the events it sends again on a new
// connection are stored again: none lost, none stored more than twice.
enum class Extra { kNone, kNoDrops, kDropsInOrder, kServiceRestart, kStuckTakenAsRead };
// Where a person comes to the device's door (it sends an anti-passback
// question, then an emergency alarm), right behind the device's traffic,
// in the same write:
// - kFirstWrite: its first connection's opening write (its status report and
//   its burst);
// - kSecondWrite, kThirdWrite: the opening write of its second or third
//   connection (its status report, what it sends again, and its burst where
//   the connection begins a life), where the connections before it end
//   unread or cut in the middle of a frame, so that nothing behind their
//   traffic could be read;
// - kBehindLastEvent: the write of its last event (on a short connection,
//   the connection's opening write).
enum class Door { kFirstWrite, kSecondWrite, kThirdWrite, kBehindLastEvent };

struct Row {
  const char* name;
  int events;  // made in each life
  int lives;
  Pace pace;
  Reading reading;
  Connection connection;
  LinkSpeed link;
  SimClock clock;
  SimNumbering numbering;
  Resend resend;
  Lock lock;
  Between between;
  bool samePeople;  // each life's events name the same people in the same order
  Extra extra;
  Door door;
};

// A row is shown by its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

constexpr int kHeartBeatMs = 500;
// A late reader begins reading this long after its events are written.
constexpr int kLateMs = 1000;
// Long enough for several heartbeats, and beyond any time after which the
// service might take a busy device's answers as read.
constexpr int kStuckMs = 3000;
// A reader stuck for long: beyond the 30 s for which the service remembers
// a connection's events by their age alone; the events it has not seen
// answered are sent again on the same connection before it reads.
constexpr int kStuckLongMs = 40000;
constexpr int kLongAnswerTimeoutMs = 32000;
// Spaced events: this long after the one before.
constexpr int kSpacedMs = 250;
// When a device that resends on the same connection takes an answer as late;
// a device on short connections gives up its connection then.
constexpr int kAnswerTimeoutMs = 1500;
// A device that hears nothing for this long while it waits for answers gives
// up its connection and connects again.
constexpr int kPatienceMs = 10000;
// How long another program holds the database.
constexpr int kLockMs = 2500;
// The slow link: a 4 KiB receive buffer, read 1 KiB at a time every 10 ms.
constexpr int kSlowBuffer = 4096;
constexpr size_t kSlowRead = 1024;
constexpr int kSlowEveryMs = 10;
// A device's marks once it has read its answers and sent after them.
constexpr int kFewMarks = 4;
// A backlog at least this long ahead of the door, which the service can
// store, is answered after the door.
constexpr int kBacklogAhead = 200;
// Behind one at least this long, ahead of most of it: the service reads on
// to the door while it stores a connection's events a few hundred at a time.
constexpr int kLongBacklogAhead = 2000;
// How long the service's replies to the door are waited for at most, and
// how long another program's lock is held on past its time for a door
// asked under it that has not had them (less than a device's patience).
constexpr int kDoorGuardMs = 10000;
constexpr int kDoorHoldMs = 5000;

using enum Pace;
using enum Reading;
using enum Connection;
using enum LinkSpeed;
using enum Resend;
using enum Lock;
using enum Between;
using enum Extra;
using enum Door;
constexpr SimClock kSet = SimClock::kSet;
constexpr SimClock kNoClock = SimClock::kNone;
constexpr SimClock kPowerUp = SimClock::kFromPowerUp;
constexpr SimNumbering kOn = SimNumbering::kCountsOn;
constexpr SimNumbering kFromOne = SimNumbering::kFromOne;

const Row kRows[] = {
    // name, events, lives, pace, reading, connection, link, clock, numbering, resend, lock, between, same people,
    // extra, door
    {"OneByOneOnALongConnection", 30, 1, kOneByOne, kAtOnce, kLong, kFast, kSet, kOn, kOnReconnect, kFree, kNothing,
     false, kNone, kBehindLastEvent},
    // A backlog beyond what the service reads ahead of one connection, reset
    // before any answer was read and sent again whole on a new connection.
    {"BacklogResetBeforeReadingIsResentWhole", 200, 1, kBurst, kLate, kResetUnread, kFast, kSet, kOn, kOnReconnect,
     kFree, kNothing, false, kNone, kSecondWrite},
    {"BacklogOf5000ToAnIdleService", 5000, 1, kBurst, kAtOnce, kLong, kFast, kSet, kOn, kOnReconnect, kFree, kNothing,
     false, kNoDrops, kFirstWrite},
    {"SlowLinkReadingLateWithHeartbeats", 300, 1, kBurst, kLate, kLong, kSlow, kSet, kOn, kOnReconnect, kFree, kNothing,
     false, kNone, kFirstWrite},
    {"StuckReaderResendsLateAnswersOnTheSameConnection", 150, 1, kBurst, kStuck, kLong, kFast, kNoClock, kOn,
     kAlsoOnTimeout, kFree, kNothing, false, kNone, kFirstWrite},
    {"SlowLinkStuckReaderResendsOnTheSameConnection", 200, 1, kBurst, kStuck, kLong, kSlow, kPowerUp, kOn,
     kAlsoOnTimeout, kFree, kNothing, false, kNone, kFirstWrite},
    // Its heartbeats go while the answers wait unread; then it is reset and
    // sends everything again on a new connection.
    {"StuckReaderResetBeforeReadingResendsOnANewConnection", 150, 1, kBurst, kStuck, kResetUnread, kFast, kSet, kOn,
     kOnReconnect, kFree, kNothing, false, kStuckTakenAsRead, kSecondWrite},
    // It sends its events one at a time without reading their answers, so
    // that each answer looks read by the event after it; then it is reset
    // and sends them all again on a new connection. Without heartbeats
    // nothing follows its last answer there: that one's mark stays.
    {"SpacedEventsUnreadThenResetWithHeartbeats", 5, 1, kSpaced, kStuck, kResetUnread, kFast, kSet, kOn, kOnReconnect,
     kFree, kNothing, false, kStuckTakenAsRead, kSecondWrite},
    {"SpacedEventsUnreadThenResetWithoutHeartbeats", 4, 1, kSpaced, kStuck, kSilentResetUnread, kFast, kNoClock, kOn,
     kOnReconnect, kFree, kNothing, false, kStuckTakenAsRead, kSecondWrite},
    // Stuck for 40 s with its heartbeats going, it sends its whole burst
    // again on the same connection after 32 s.
    {"StuckReaderResendsAfter32sOnTheSameConnection", 200, 1, kBurst, kStuckLong, kLong, kFast, kSet, kOn,
     kAlsoOnLongTimeout, kFree, kNothing, false, kNone, kFirstWrite},
    // New events equal to old ones: all stored but at most the one equal to
    // the last answered before the restart ended the connection.
    {"ClocklessRestartCountingFromOneMakesEqualEvents", 8, 2, kOneByOne, kAtOnce, kLong, kFast, kNoClock, kFromOne,
     kOnReconnect, kFree, kRestartAnswered, true, kNone, kBehindLastEvent},
    {"ShortConnectionsClocklessRestartCountingFromOne", 20, 2, kOneByOne, kAtOnce, kShort, kFast, kNoClock, kFromOne,
     kOnReconnect, kFree, kRestartAnswered, true, kNone, kBehindLastEvent},
    // Lives of 5, 3 and 5 events naming the same people: the third life's
    // last two are new, whatever the first life left.
    {"ShortConnectionsClocklessLivesOfDifferentLengths", 5, 3, kOneByOne, kAtOnce, kShort, kFast, kNoClock, kFromOne,
     kOnReconnect, kFree, kRestartUnevenLives, true, kNone, kBehindLastEvent},
    // Forty restarts, each after one event: its marks stay few.
    {"ShortConnectionsRestartAfterEachEventCountingFromOne", 1, 40, kOneByOne, kAtOnce, kShort, kFast, kSet, kFromOne,
     kOnReconnect, kFree, kRestartAnswered, false, kNone, kBehindLastEvent},
    {"ShortConnectionsTwoHundredEventsThroughAServiceRestart", 200, 1, kOneByOne, kAtOnce, kShort, kFast, kSet, kOn,
     kOnReconnect, kFree, kNothing, false, kServiceRestart, kBehindLastEvent},
    {"ShortConnectionsGivingUpThroughALock", 30, 1, kOneByOne, kAtOnce, kShort, kFast, kSet, kOn, kOnReconnect, kHeld,
     kNothing, false, kNone, kBehindLastEvent},
    // Restarted while its backlog was unanswered: the old events are sent
    // again first, then new ones with the same people and times (their Seqs
    // counting on).
    {"PowerUpClockRestartWithUnansweredEvents", 120, 2, kBurst, kLate, kResetMidFrame, kFast, kPowerUp, kOn,
     kOnReconnect, kFree, kRestartUnanswered, true, kNone, kSecondWrite},
    // A backlog reset before any answer was read, restarted: the old events
    // sent again and the new ones in one burst (counting from 1, or on),
    // reset unread again, then all of them sent again on a third connection.
    {"BacklogResetUnreadTwiceAcrossARestartCountingFromOne", 200, 2, kBurst, kLate, kResetUnread, kFast, kSet, kFromOne,
     kOnReconnect, kFree, kRestartUnanswered, false, kNone, kThirdWrite},
    {"BacklogResetUnreadTwiceAcrossARestartCountingOn", 200, 2, kBurst, kLate, kResetUnread, kFast, kSet, kOn,
     kOnReconnect, kFree, kRestartUnanswered, false, kNone, kThirdWrite},
    // A backlog on a slow link reset mid-frame, restarted: the old events
    // sent again, then new ones counting from 1 (or on), and whatever is
    // not answered in time sent again on the same connection, before and
    // after the count from 1.
    {"SlowBacklogResentOnTimeoutAcrossARestartCountingFromOne", 500, 2, kBurst, kLate, kResetMidFrame, kSlow, kSet,
     kFromOne, kAlsoOnTimeout, kFree, kRestartUnanswered, false, kNone, kSecondWrite},
    {"SlowBacklogResentOnTimeoutAcrossARestartClocklessFromOne", 500, 2, kBurst, kLate, kResetMidFrame, kSlow, kNoClock,
     kFromOne, kAlsoOnTimeout, kFree, kRestartUnanswered, false, kNone, kSecondWrite},
    {"SlowBacklogResentOnTimeoutAcrossARestartCountingOn", 500, 2, kBurst, kLate, kResetMidFrame, kSlow, kSet, kOn,
     kAlsoOnTimeout, kFree, kRestartUnanswered, false, kNone, kSecondWrite},
    {"LateAnswersUnderALockResentOnTheSameConnection", 10, 1, kOneByOne, kAtOnce, kLong, kFast, kSet, kOn,
     kAlsoOnTimeout, kHeld, kNothing, false, kNone, kBehindLastEvent},
    {"BacklogBeyondWhatALockedConnectionHolds", 1000, 1, kBurst, kAtOnce, kLong, kFast, kSet, kOn, kOnReconnect, kHeld,
     kNothing, false, kDropsInOrder, kFirstWrite},
    {"ResetMidFrameUnderALockBackFromAnotherAddress", 40, 1, kBurst, kAtOnce, kMoved, kFast, kNoClock, kOn,
     kOnReconnect, kHeld, kNothing, false, kNone, kSecondWrite},
    {"ClocklessSlowLateReaderUnderALockResendsOnTimeout", 100, 1, kBurst, kLate, kLong, kSlow, kNoClock, kOn,
     kAlsoOnTimeout, kHeld, kNothing, false, kNone, kFirstWrite},
    {"DeletedAndRegisteredAgainMakesTheSameEvents", 8, 2, kOneByOne, kAtOnce, kLong, kFast, kNoClock, kFromOne,
     kOnReconnect, kFree, kReRegistered, true, kNone, kBehindLastEvent},
    {"AnotherDeviceTakesItsAddress", 60, 2, kBurst, kLate, kResetMidFrame, kFast, kNoClock, kFromOne, kOnReconnect,
     kFree, kReplaced, true, kNone, kSecondWrite},
};

// Another program's write transaction on the database, held from a thread
// of its own for a while from when it is taken; held on past that while a
// door asked under it waits for the service's replies (kDoorHoldMs at
// most), so that whether they came while it was held does not hang on the
// machine's pace.
class LockFor {
 public:
  LockFor(const std::string& db, int holdMs) {
    thread_ = std::thread([this, db, holdMs] {
      WriteLock lock(db, ServiceWaitMs(30000));
      {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = lock.Held();
        taken_ = true;
      }
      changed_.notify_all();
      std::unique_lock<std::mutex> guard(mutex_);
      const Clock::time_point due = Clock::now() + std::chrono::milliseconds(holdMs);
      changed_.wait_until(guard, due, [this] { return released_; });
      changed_.wait_until(guard, due + std::chrono::milliseconds(ServiceWaitMs(kDoorHoldMs)),
                          [this] { return released_ || !holdingOn_; });
      // Let go from here on (the transaction ends just after).
      ending_ = true;
      releasedAt_ = Clock::now();
    });
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return taken_; });
  }
  ~LockFor() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Held on for a door asked now, where it is still held: true then, until
  // LetGo.
  bool HoldOnIfHeld() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!held_ || ending_) return false;
    holdingOn_ = true;
    return true;
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      holdingOn_ = false;
    }
    changed_.notify_all();
  }
  // When it was let go (once Release returned).
  Clock::time_point ReleasedAt() {
    std::lock_guard<std::mutex> guard(mutex_);
    return releasedAt_;
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool taken_ = false;
  bool held_ = false;
  bool released_ = false;
  bool holdingOn_ = false;
  bool ending_ = false;
  Clock::time_point releasedAt_;
};

// When something came on a connection: the how-manieth message of it (from
// 0) and how long after the door was asked the device had read it; order
// -1: it did not come.
struct Came {
  int order = -1;
  long ms = -1;
  bool Seen() const { return order >= 0; }
};

// What a person at a device's door met.
struct DoorSeen {
  bool asked = false;
  int connection = 0;      // the device's how-manieth connection it was written on
  bool underLock = false;  // written while another program held the database
  int framesAhead = 0;     // events written before it in the same write
  int lastSeq = 0;         // the Seq of the last of them
  int lastSeqCopies = 0;   // how many of them have that Seq
  int askedOrder = 0;      // the messages the device had received before it asked
  Clock::time_point askedAt;
  std::string result;  // the question's Result
  Came answer;         // the question's answer
  Came release;        // the emergency's door command
  Came lastAnswered;   // the answer to the last frame ahead (to the last copy of its Seq)
  int lastSeqAnswers = 0;
  long lockReleasedMs = -1;  // the lock let go (held until then), after the door was asked
  long endedMs = -1;         // its connection ended, after the door was asked
  bool endedByService = false;
  bool Replied() const { return answer.Seen() && release.Seen(); }
  // The story, to tell beside a failure.
  std::string Told() const {
    if (!asked) return "the door was not asked";
    const auto when = [](const Came& came) {
      return came.Seen() ? "message " + std::to_string(came.order) + " at " + std::to_string(came.ms) + " ms"
                         : std::string("none");
    };
    std::string told = "the door asked" + (connection > 0 ? " on connection " + std::to_string(connection) : "") +
                       " behind " + std::to_string(framesAhead) + " events (last Seq " + std::to_string(lastSeq) +
                       ", " + std::to_string(lastSeqCopies) + " of that Seq)" +
                       (underLock ? " while another program held the database" : "") + "; answer " +
                       (answer.Seen() ? "\"" + result + "\" " : "") + when(answer) + ", release " + when(release) +
                       ", last frame's answer " + when(lastAnswered);
    if (lockReleasedMs >= 0) told += ", the lock let go at " + std::to_string(lockReleasedMs) + " ms";
    if (endedMs >= 0) {
      told += ", the connection ended at " + std::to_string(endedMs) + " ms" +
              (endedByService ? " (by the service)" : " (by the device)");
    }
    return told;
  }
};

// What must hold of a person at a door (the replies seen as `door` tells):
// the question answered `expected` and the emergency's door command sent,
// on the connection they were asked on; the alarm stored once (alarmRows:
// how many rows it has, looked at until it is 1 or the guard passes); and
// neither reply waiting for another program's lock, where it was asked
// under one, nor for the answers to a backlog ahead of it that the service
// could store. lines: the service's lines on the device, told where the
// question went unanswered.
void CheckDoorSeen(const DoorSeen& door, const std::string& expected, const std::function<std::string()>& alarmRows,
                   const std::string& lines) {
  // Kept in the test's report (--gtest_output), and told beside a failure.
  ::testing::Test::RecordProperty("door", door.Told());
  SCOPED_TRACE(door.Told());
  ASSERT_TRUE(door.asked) << "the device did not come to its door";
  EXPECT_TRUE(door.answer.Seen()) << "the question was not answered on the connection it was asked on\n" << lines;
  EXPECT_EQ(door.result, expected) << "the question's answer";
  EXPECT_TRUE(door.release.Seen()) << "the emergency's door command did not come on the connection it was sent on";
  std::string stored = alarmRows();
  for (int waited = 0; waited < ServiceWaitMs(kDoorGuardMs) && stored != "1"; waited += 100) {
    std::this_thread::sleep_for(100ms);
    stored = alarmRows();
  }
  EXPECT_EQ(stored, "1") << "the alarm's rows";
  if (door.underLock) {
    EXPECT_TRUE(door.answer.Seen() && door.answer.ms <= door.lockReleasedMs)
        << "the question was not answered while the lock was held";
    EXPECT_TRUE(door.release.Seen() && door.release.ms <= door.lockReleasedMs)
        << "the door was not released while the lock was held";
  } else if (door.framesAhead >= kBacklogAhead) {
    const auto beforeLast = [&](const Came& came) {
      return came.Seen() && (!door.lastAnswered.Seen() || came.order < door.lastAnswered.order);
    };
    EXPECT_TRUE(beforeLast(door.answer)) << "the question waited for the events ahead of it";
    EXPECT_TRUE(beforeLast(door.release)) << "the alarm's door command waited for the events ahead of it";
    // Behind a backlog of thousands, ahead of most of it: the service reads
    // on to it (it stores a connection's events a few hundred at a time).
    if (door.framesAhead >= kLongBacklogAhead) {
      EXPECT_LT(door.answer.order - door.askedOrder, door.framesAhead / 2)
          << "the question waited for half the events ahead of it";
      EXPECT_LT(door.release.order - door.askedOrder, door.framesAhead / 2)
          << "the alarm's door command waited for half the events ahead of it";
    }
  }
}

// A device as a row makes it behave: its events kept in its book, its
// connections made from its address as the row says, its answers read into
// the book, and what it has not seen answered sent again.
class DrivenDevice {
 public:
  DrivenDevice(sim::SimDeviceConfig config, const Row& row)
      : config_(std::move(config)), row_(row), book_(row.clock, row.numbering) {}
  ~DrivenDevice() { EndLock(); }

  EventBook& Book() { return book_; }
  std::string Key() const { return sim::DeviceKey(config_.mac); }
  int Connections() const { return connections_; }
  // The Seqs answered "0" on the device's first connection.
  const std::vector<int>& FirstAnswered() const { return firstAnswered_; }
  bool FirstClosedByService() const { return firstClosedByService_; }
  // Answers other than "0" ("seq:result").
  const std::vector<std::string>& Refused() const { return refused_; }
  bool Open() const { return link_ != nullptr && link_->Open(); }
  // From now on the device connects from that address.
  void MoveTo(const std::string& address) { config_.bindIp = address; }

  // A person comes to its door where the row says: these frames are written
  // there.
  void DoorFrames(std::string frames) { doorFrames_ = std::move(frames); }
  // The door goes with the next write (the row's last event).
  void DoorWithNextWrite() { doorArmed_ = true; }
  const DoorSeen& DoorMet() const { return door_; }
  // Another program's lock, held while the device makes its events; let go
  // at its time, or at EndLock.
  void HoldLock(std::unique_ptr<LockFor> lock) { lock_ = std::move(lock); }
  void EndLock() {
    if (lock_ == nullptr) return;
    lock_->Release();
    if (door_.underLock) door_.lockReleasedMs = Since(lock_->ReleasedAt());
    lock_.reset();
  }
  // Turns, not connecting again, until the door's replies came on its
  // connection or that connection ended (at most timeoutMs).
  void AwaitDoor(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end && door_.asked && !door_.Replied() && door_.connection == connections_ && Open()) {
      Turn(false);
      std::this_thread::sleep_for(5ms);
    }
    Pump();
  }

  // A connection from its address: the status report, then every event not
  // seen answered, then the events `burst` makes once those are taken, if
  // any; all of it written at once, as a device writes what it holds at its
  // link's speed, the connection reset halfway through the frame of the
  // burst's event at `resetAt` (-1: none). firstOfLife: the first of a life,
  // which reads as the row says (later ones read at once).
  void Connect(bool firstOfLife, const std::function<std::vector<SimEvent>()>& burst = nullptr, int resetAt = -1) {
    if (link_ != nullptr) {
      Ended(false);
      link_->Reset();
    }
    if (row_.connection == kMoved && connections_ > 0) MoveTo(sim::SimAddress(100 + connections_));
    sim::DeviceLinkConfig link;
    link.bindIp = config_.bindIp;
    link.servicePort = config_.servicePort;
    link.key = Key();
    link.heartBeatMs = row_.connection == kShort || row_.connection == kSilentResetUnread ? 0 : kHeartBeatMs;
    link.reading = !firstOfLife || row_.reading == kAtOnce;
    if (row_.link == kSlow) {
      link.receiveBuffer = kSlowBuffer;
      link.readBytes = kSlowRead;
      link.readEveryMs = kSlowEveryMs;
    }
    link_ = std::make_unique<DeviceLink>(link);
    ++connections_;
    messages_ = 0;
    reading_ = link.reading;
    firstOfLife_ = firstOfLife;
    connectedAt_ = lastHeard_ = Clock::now();
    writtenAt_ = {};
    std::string held = sim::StatusFrame(config_);
    std::vector<int> seqs;
    for (const SimEvent& event : book_.Unanswered()) {
      held += event.Frame();
      seqs.push_back(event.seq);
      book_.Sent(event);
    }
    const Door opening[] = {kFirstWrite, kSecondWrite, kThirdWrite};
    if (connections_ <= 3 && row_.door == opening[connections_ - 1]) doorArmed_ = true;
    WriteAll(burst ? burst() : std::vector<SimEvent>{}, resetAt, std::move(held), std::move(seqs));
  }
  void Write(const SimEvent& event) { WriteAll({event}); }
  // Writes the events in one write after `bytes` (which hold the frames of
  // the Seqs `seqs`), the connection reset halfway through the frame of the
  // one at `resetAt` (-1: none), the later ones not written. A door due goes
  // behind them in the same write (and waits for the next where the write
  // is cut).
  void WriteAll(const std::vector<SimEvent>& events, int resetAt = -1, std::string bytes = {},
                std::vector<int> seqs = {}) {
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
      const std::string frame = events[i].Frame();
      book_.Sent(events[i]);
      if (i == resetAt) {
        link_->SendAndResetWithin(bytes + frame, bytes.size() + frame.size() / 2);
        return;
      }
      bytes += frame;
      seqs.push_back(events[i].seq);
    }
    if (doorArmed_ && !door_.asked && !doorFrames_.empty()) {
      doorArmed_ = false;
      door_.asked = true;
      door_.connection = connections_;
      door_.underLock = lock_ != nullptr && lock_->HoldOnIfHeld();
      door_.framesAhead = static_cast<int>(seqs.size());
      door_.lastSeq = seqs.empty() ? 0 : seqs.back();
      door_.lastSeqCopies = static_cast<int>(std::count(seqs.begin(), seqs.end(), door_.lastSeq));
      door_.askedOrder = messages_;
      door_.askedAt = Clock::now();
      bytes += doorFrames_;
    }
    link_->Send(std::move(bytes));
  }
  // Ends the connection with a reset (a restart, a device gone away).
  void Reset() {
    if (link_ == nullptr) return;
    Ended(false);
    link_->Reset();
  }
  // Ends a short connection in order once its answer is read.
  void Close() {
    if (link_ == nullptr) return;
    Ended(false);
    link_->Close();
  }
  // One turn of the device's loop: answers read, reading begun when its
  // time has come (or, on a connection to be reset unread, the reset), late
  // answers' events sent again on the same connection where the device does
  // that, a connection it has given up on reset, and an ended one replaced
  // when reconnect.
  void Turn(bool reconnect = true) {
    Pump();
    if (link_ == nullptr) return;
    if (!link_->Open()) {
      if (reconnect && !book_.AllAnswered()) Connect(false);
      return;
    }
    const Clock::time_point now = Clock::now();
    if (!reading_) {
      bool due = false;
      if (row_.reading == kLate) {
        if (writtenAt_ == Clock::time_point{} && link_->AllWritten()) writtenAt_ = now;
        due = writtenAt_ != Clock::time_point{} && now - writtenAt_ >= std::chrono::milliseconds(kLateMs);
      } else {
        due = now - connectedAt_ >= std::chrono::milliseconds(row_.reading == kStuckLong ? kStuckLongMs : kStuckMs);
      }
      if (due) {
        reading_ = true;
        lastHeard_ = now;
        if ((row_.connection == kResetUnread || row_.connection == kSilentResetUnread) && firstOfLife_) {
          link_->Reset();
        } else {
          link_->SetReading(true);
        }
        return;
      }
    }
    if (row_.resend != kOnReconnect) {
      const int timeoutMs = row_.resend == kAlsoOnLongTimeout ? kLongAnswerTimeoutMs : kAnswerTimeoutMs;
      std::string overdue;
      for (const SimEvent& event : book_.Overdue(std::chrono::milliseconds(timeoutMs))) overdue += event.Frame();
      if (!overdue.empty()) link_->Send(std::move(overdue));
    }
    if (reading_ && !book_.AllAnswered() && now - lastHeard_ >= std::chrono::milliseconds(kPatienceMs)) {
      ++gaveUp_;
      link_->Reset();
    }
  }
  // Turns until the event is answered (at most timeoutMs); true when it is.
  bool WaitFor(const SimEvent& event, int timeoutMs, bool reconnect = true) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      Turn(reconnect);
      if (!Unanswered(event)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Turns until every event is answered (at most timeoutMs).
  bool Settle(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      Turn();
      if (book_.AllAnswered()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Turns, not connecting again, until the connection has ended.
  bool WaitEnded(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      Turn(false);
      if (!Open()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool Unanswered(const SimEvent& event) const {
    for (const SimEvent& kept : book_.Unanswered()) {
      if (kept.id == event.id) return true;
    }
    return false;
  }
  int GaveUp() const { return gaveUp_; }

 private:
  long Since(Clock::time_point at) const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - door_.askedAt).count());
  }
  // The door's connection ending now (by the service where it had ended).
  void Ended(bool byService) {
    if (!door_.asked || door_.connection != connections_ || door_.endedMs >= 0) return;
    door_.endedMs = Since(Clock::now());
    door_.endedByService = byService;
  }
  // A message on the door's connection: the door's replies, and the answers
  // to the last frame ahead of it.
  void AtDoor(const SimMessage& message, int order) {
    const Came came{order, Since(Clock::now())};
    if (message.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && message.Param("TraceID") == kDoorTrace &&
        !door_.answer.Seen()) {
      door_.answer = came;
      door_.result = message.Param("Result");
    } else if (message.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN && !door_.release.Seen()) {
      door_.release = came;
    } else if (message.type == "Ack" && door_.framesAhead > 0 &&
               message.Param("MsgSeq") == std::to_string(door_.lastSeq) &&
               ++door_.lastSeqAnswers == door_.lastSeqCopies) {
      door_.lastAnswered = came;
    }
    if (door_.Replied() && door_.underLock && lock_ != nullptr) lock_->LetGo();
  }
  void Pump() {
    if (link_ == nullptr) return;
    if (connections_ == 1 && link_->ServiceClosed()) firstClosedByService_ = true;
    for (const SimMessage& message : link_->Take()) {
      const int order = messages_++;
      if (door_.asked && door_.connection == connections_) AtDoor(message, order);
      if (message.type != "Ack" || message.Param("MsgSeq").empty()) continue;
      lastHeard_ = Clock::now();
      const int seq = std::atoi(message.Param("MsgSeq").c_str());
      if (message.Param("Result") != "0") {
        refused_.push_back(message.Param("MsgSeq") + ":" + message.Param("Result"));
        continue;
      }
      book_.Answer(seq);
      if (connections_ == 1) firstAnswered_.push_back(seq);
    }
    if (!link_->Open()) Ended(link_->ServiceClosed());
  }

  sim::SimDeviceConfig config_;
  const Row row_;
  EventBook book_;
  std::unique_ptr<DeviceLink> link_;
  int connections_ = 0;
  bool reading_ = true;
  bool firstOfLife_ = false;
  Clock::time_point connectedAt_;
  Clock::time_point lastHeard_;
  Clock::time_point writtenAt_;
  std::vector<int> firstAnswered_;
  bool firstClosedByService_ = false;
  std::vector<std::string> refused_;
  int gaveUp_ = 0;
  int messages_ = 0;  // read on the connection so far
  std::string doorFrames_;
  bool doorArmed_ = false;
  DoorSeen door_;
  std::unique_ptr<LockFor> lock_;
};

class DeviceWays : public DoorSiteTest, public ::testing::WithParamInterface<Row> {
 protected:
  long Marks(const std::string& key) const {
    return std::atol(folder_.Query("SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = '" + key + "'").c_str());
  }
  // Waits (at most timeoutMs) until the device's marks are few; the count
  // then.
  long MarksSettle(const std::string& key, int timeoutMs) const {
    long marks = Marks(key);
    for (int waited = 0; waited < timeoutMs && marks > kFewMarks; waited += 100) {
      std::this_thread::sleep_for(100ms);
      marks = Marks(key);
    }
    return marks;
  }
  // The person at the device's door (CheckDoorSeen).
  void CheckDoor(DrivenDevice& device) {
    device.AwaitDoor(ServiceWaitMs(kDoorGuardMs));
    // The person's entry is stored: the exit is allowed.
    CheckDoorSeen(
        device.DoorMet(), "0",
        [&] {
          return folder_.Query("SELECT COUNT(*) FROM AlarmLog WHERE DeviceMAC = '" + device.Key() +
                               "' AND AlarmID = " + std::to_string(kDoorAlarmId));
        },
        Lines(device.Key()));
  }
  // The people of the device's events in a life.
  static std::string Person(const Row& row, int life, int i) {
    return (row.samePeople ? std::string("E") : "L" + std::to_string(life) + "-") + std::to_string(i + 1);
  }

  // One life of the device: its events made and sent as the row says,
  // under another program's lock in its first life where the row holds one.
  // Settles (every answer read) unless the life ends at its reset.
  void Life(DrivenDevice& device, const Row& row, int life, bool endsAtReset) {
    // The lock ends with the life at the latest.
    struct LockEnds {
      DrivenDevice& device;
      ~LockEnds() { device.EndLock(); }
    } lockEnds{device};
    if (row.lock == kHeld && life == 0) {
      auto lock = std::make_unique<LockFor>(folder_.Db(), kLockMs);
      ASSERT_TRUE(lock->Held());
      device.HoldLock(std::move(lock));
    }
    const int events = row.between == kRestartUnevenLives && life % 2 == 1 ? row.events - 2 : row.events;
    const bool resetsMidFrame = row.connection == kResetMidFrame || row.connection == kMoved;
    const int resetAt = resetsMidFrame && life == 0 ? events * 2 / 3 : -1;
    // The door behind the row's last event goes with the write of it.
    const auto doorBehind = [&](int i) {
      if (row.door == kBehindLastEvent && life + 1 == row.lives && i + 1 == events) device.DoorWithNextWrite();
    };
    if (row.connection == kShort) {
      for (int i = 0; i < events; ++i) {
        if (row.extra == kServiceRestart && i == events / 2) {
          EXPECT_EQ(service_->Terminate(), 0);
          ASSERT_NO_FATAL_FAILURE(StartService());
        }
        const SimEvent event = device.Book().Make(Person(row, life, i));
        doorBehind(i);
        device.Connect(true);
        // Its answer is read, or given up on: sent again on the next
        // connection. A door asked on it is waited for before it ends.
        if (device.WaitFor(event, ServiceWaitMs(kAnswerTimeoutMs), false)) {
          device.AwaitDoor(ServiceWaitMs(kDoorGuardMs));
          device.Close();
        } else {
          device.Reset();
        }
        // Its marks are few at any time (those known to have been had go
        // within about a second).
        if ((i + 1) % std::max(10, events / 8) == 0) {
          EXPECT_LE(MarksSettle(device.Key(), ServiceWaitMs(2500)), kFewMarks) << "after event " << i + 1;
        }
      }
    } else if (row.pace == kBurst) {
      // What the new connection sends again goes first; the burst, made
      // once that is taken, follows in the same write.
      doorBehind(events - 1);
      device.Connect(
          true,
          [&] {
            std::vector<SimEvent> burst;
            for (int i = 0; i < events; ++i) burst.push_back(device.Book().Make(Person(row, life, i)));
            return burst;
          },
          resetAt);
    } else if (row.pace == kSpaced) {
      // Each a while after the one before, whatever it has read.
      device.Connect(true);
      for (int i = 0; i < events; ++i) {
        doorBehind(i);
        device.Write(device.Book().Make(Person(row, life, i)));
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(kSpacedMs);
        while (Clock::now() < next) {
          device.Turn(false);
          std::this_thread::sleep_for(5ms);
        }
      }
    } else {
      device.Connect(true);
      for (int i = 0; i < events; ++i) {
        const SimEvent event = device.Book().Make(Person(row, life, i));
        doorBehind(i);
        if (i == resetAt) {
          device.WriteAll({event}, 0);
        } else {
          device.Write(event);
        }
        if (endsAtReset && i == resetAt) break;
        ASSERT_TRUE(device.WaitFor(event, ServiceWaitMs(60000))) << "event " << i + 1 << "\n" << service_->Output();
      }
    }
    if (endsAtReset) {
      ASSERT_TRUE(device.WaitEnded(ServiceWaitMs(30000)));
      return;
    }
    ASSERT_TRUE(device.Settle(ServiceWaitMs(60000)))
        << device.Book().Unanswered().size() << " events not answered\n" << service_->Output().substr(0, 16384);
  }

  // The checks every row makes: each event answered "0" (above), stored
  // once (at most the event of a first life equal to one of the next, the
  // last the device made before the restart, taken for its resend), none
  // lost or stored twice, and the device's marks few once it has read its
  // answers and sent after them.
  void Check(DrivenDevice& device, const std::set<int>& mayMerge, int mostPerEvent = 1) {
    EXPECT_TRUE(device.Book().AllAnswered());
    // An answer other than "0" leaves the event with the device, which sends
    // it again: told beside any failure below.
    SCOPED_TRACE(device.Refused().empty() ? std::string("every answer 0")
                                          : std::to_string(device.Refused().size()) +
                                                " answers other than 0 (Seq:Result " + device.Refused().front() +
                                                " first)");
    std::map<std::string, int> expected;
    std::map<std::string, int> merged;
    for (const SimEvent& event : device.Book().Made()) {
      ++expected[event.person];
      if (mayMerge.count(event.id) != 0) ++merged[event.person];
    }
    const std::map<std::string, int> stored = Stored(device.Key());
    int twice = 0;
    int lost = 0;
    std::string wrong;
    for (const auto& [person, count] : expected) {
      const auto found = stored.find(person);
      const int rows = found == stored.end() ? 0 : found->second;
      const int fewest = count - (merged.count(person) != 0 ? merged.at(person) : 0);
      if (rows > count * mostPerEvent) ++twice;
      if (rows < fewest) ++lost;
      if ((rows > count * mostPerEvent || rows < fewest) && wrong.size() < 600) {
        wrong += " " + person + ": " + std::to_string(rows) + " rows (" + std::to_string(count) + " events)";
      }
    }
    for (const auto& [person, rows] : stored) {
      if (expected.count(person) == 0) wrong += " " + person + ": not made";
    }
    EXPECT_EQ(twice, 0) << "people stored too often:" << wrong << "\n" << Lines(device.Key());
    EXPECT_EQ(lost, 0) << "people lost:" << wrong << "\n" << Lines(device.Key());
    EXPECT_EQ(stored.size(), expected.size()) << wrong;
    // Its heartbeats go on after its last answer was read (a device on short
    // connections has sent its next event after each).
    const long marks = MarksSettle(device.Key(), ServiceWaitMs(8000));
    EXPECT_LE(marks, kFewMarks) << "the device's marks once it read every answer and sent after them: "
                                << folder_.Query("SELECT group_concat(Seq) FROM EventMarks WHERE DeviceMAC = '" +
                                                 device.Key() + "'")
                                << "\n" << Lines(device.Key());
  }
};

// Each event stored once and answered, whatever the device does, and the
// person at its door answered behind its traffic.
TEST_P(DeviceWays, EachEventIsStoredOnceAndAnsweredWhateverTheDeviceDoes) {
  const Row& row = GetParam();
  Register(0);
  AddDoor(0);
  if (row.between == kReplaced) Register(1);
  StoreDoorPersonsEntry();
  StartService();
  DrivenDevice device(Device(0), row);
  device.DoorFrames(DoorFrames(0));
  // The first event of each life, and the events of a life that one equal
  // to it in the next life may be taken for (the last the device made
  // before its restart).
  std::vector<int> lifeStarts;
  std::set<int> mayMerge;
  std::unique_ptr<DrivenDevice> other;
  for (int life = 0; life < row.lives; ++life) {
    SCOPED_TRACE("life " + std::to_string(life + 1));
    lifeStarts.push_back(static_cast<int>(device.Book().Made().size()));
    const bool endsAtReset =
        life + 1 < row.lives && (row.between == kRestartUnanswered || row.between == kReplaced);
    ASSERT_NO_FATAL_FAILURE(Life(device, row, life, endsAtReset));
    if (life + 1 == row.lives) break;
    const int lastMade = device.Book().Made().back().id;
    switch (row.between) {
      case kRestartAnswered:
      case kRestartUnevenLives:
        // Its last answer was read; its connection ends with the restart.
        device.Reset();
        device.Book().Restart();
        mayMerge.insert(lastMade);
        break;
      case kRestartUnanswered:
        device.Book().Restart();
        break;
      case kReRegistered:
        device.Reset();
        device.Book().Restart();
        ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
        ASSERT_NO_FATAL_FAILURE(DeleteAsTheDesktopDoes(0));
        Register(0);
        AddDoor(0);
        break;
      case kReplaced: {
        // Another device at its address makes the same events.
        sim::SimDeviceConfig config = Device(1);
        config.bindIp = sim::SimAddress(0);
        Row plain = row;
        plain.connection = kLong;
        plain.reading = kAtOnce;
        plain.lock = kFree;
        plain.between = kNothing;
        other = std::make_unique<DrivenDevice>(config, plain);
        SCOPED_TRACE("the device that took its address");
        ASSERT_NO_FATAL_FAILURE(Life(*other, plain, 0, false));
        device.MoveTo(sim::SimAddress(100));
        break;
      }
      case kNothing:
        break;
    }
  }
  SCOPED_TRACE(std::to_string(device.Connections()) + " connections, " + std::to_string(device.GaveUp()) +
               " given up");
  // What a merged event is: one of those, when an event of the next life
  // equals it.
  lifeStarts.push_back(static_cast<int>(device.Book().Made().size()));
  std::set<int> merges;
  for (const int id : mayMerge) {
    const size_t life = static_cast<size_t>(std::upper_bound(lifeStarts.begin(), lifeStarts.end(), id) -
                                            lifeStarts.begin() - 1);
    for (int next = lifeStarts[life + 1]; next < lifeStarts[life + 2]; ++next) {
      if (device.Book().Made()[next].SameAs(device.Book().Made()[id])) merges.insert(id);
    }
  }
  Check(device, merges, row.extra == kStuckTakenAsRead ? 2 : 1);
  if (other != nullptr) {
    SCOPED_TRACE("the device that took its address");
    Check(*other, {});
  }
  if (row.lock == kFree) {
    EXPECT_EQ(service_->CountLines("was dropped unanswered"), 0) << "frames dropped while the service could store";
  }
  if (row.extra == kNoDrops) {
    EXPECT_EQ(device.Connections(), 1) << "the backlog was not taken whole on its connection";
    EXPECT_FALSE(device.FirstClosedByService());
  }
  if (row.extra == kDropsInOrder) {
    EXPECT_GE(service_->CountLines("was dropped unanswered"), 1) << "nothing was dropped: the row tests nothing";
    EXPECT_TRUE(device.FirstClosedByService()) << "the connection that dropped frames stayed open";
    std::vector<int> answered = device.FirstAnswered();
    std::sort(answered.begin(), answered.end());
    answered.erase(std::unique(answered.begin(), answered.end()), answered.end());
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back(), static_cast<int>(answered.size()))
        << "answered on the connection that dropped: " << answered.size() << " events, the last Seq "
        << answered.back() << " (something later kept where something earlier went)";
  }
  CheckDoor(device);
}

INSTANTIATE_TEST_SUITE_P(Ways, DeviceWays, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- A person at a door ----

// How the person's entry reached the service: in order; dropped when its
// connection was reset while another program held the database (the device
// sends it again on its next connection); dropped in a backlog beyond what
// a connection may hold under such a lock (the device sends it again once
// the service has closed that connection); sent again at once on a new
// connection while its first copy still waits for the database, the person
// having gone out by another device meanwhile; or made an hour before its
// device sent it, in a backlog on a connection quiet for a while (each
// event keeps its own time).
enum class Drop {
  kNeither,
  kResetUnderLock,
  kBacklogUnderLock,
  kResentAtOnceUnderLock,
  kSentAnHourLate,
  kSentAnHourLateOneByOne
};
// Where the person went out: at the entry's device (its exit reader) or at
// another device, which may be before the entry's device sends it again.
enum class ExitAt { kSameDevice, kAnotherDevice };
// Where another person comes to the gate's door (the gate sends a question
// for the person at its exit reader, then an emergency alarm), in the same
// write as: the entry's first copy (with what goes before it in that
// write: the backlog it ends); the entry sent again (on the gate's next
// connection, with what else it sends again, or at once while its first
// copy waits); or the exit, made at the gate. Or, where the gate's
// connection dropped frames under another program's lock, the door comes
// once the lock has gone, on that connection, when the answers to what it
// kept come (before the service closes it).
enum class DoorAt { kBehindEntry, kBehindEntrySentAgain, kBehindExit, kWhenTheLockGoes };

// A set clock shows the right time here (kWall); a clock from power-up
// starts at the same value on both devices, years back. A device whose
// clock starts from power-up makes its first event after a quiet while, as
// a person's passage comes (it judges the clock); the gate restarted sends
// its exit at once.
struct PassbackRow {
  const char* name;
  SimClock clock;      // the gate's
  Drop drop;
  ExitAt exitAt;
  SimClock doorClock;  // the other device's
  // The gate made a few events since its power-up before the entry, and
  // restarts between the entry and the exit.
  bool restart;
  DoorAt door;
};

constexpr SimClock kRight = SimClock::kWall;

const PassbackRow kPassbackRows[] = {
    {"ClockSetInOrderExitSameDevice", kRight, Drop::kNeither, ExitAt::kSameDevice, kRight, false, DoorAt::kBehindExit},
    {"ClockSetInOrderExitAnotherDevice", kRight, Drop::kNeither, ExitAt::kAnotherDevice, kRight, false,
     DoorAt::kBehindEntry},
    {"ClockSetResetUnderLockExitSameDevice", kRight, Drop::kResetUnderLock, ExitAt::kSameDevice, kRight, false,
     DoorAt::kBehindEntry},
    {"ClockSetResetUnderLockExitAnotherDevice", kRight, Drop::kResetUnderLock, ExitAt::kAnotherDevice, kRight, false,
     DoorAt::kBehindEntrySentAgain},
    {"ClockSetBacklogUnderLockExitSameDevice", kRight, Drop::kBacklogUnderLock, ExitAt::kSameDevice, kRight, false,
     DoorAt::kBehindEntry},
    {"ClockSetBacklogUnderLockExitAnotherDevice", kRight, Drop::kBacklogUnderLock, ExitAt::kAnotherDevice, kRight,
     false, DoorAt::kBehindEntrySentAgain},
    {"ClockSetResentAtOnceUnderLockExitAnotherDevice", kRight, Drop::kResentAtOnceUnderLock, ExitAt::kAnotherDevice,
     kRight, false, DoorAt::kBehindEntrySentAgain},
    {"ClockSetBacklogAnHourOldExitAnotherDevice", kSet, Drop::kSentAnHourLate, ExitAt::kAnotherDevice, kRight, false,
     DoorAt::kBehindEntry},
    {"ClockSetBacklogAnHourOldOneByOneExitAnotherDevice", kSet, Drop::kSentAnHourLateOneByOne, ExitAt::kAnotherDevice,
     kRight, false, DoorAt::kBehindEntry},
    {"NoClockInOrderExitSameDevice", kNoClock, Drop::kNeither, ExitAt::kSameDevice, kNoClock, false,
     DoorAt::kBehindEntry},
    {"NoClockInOrderExitAnotherDevice", kNoClock, Drop::kNeither, ExitAt::kAnotherDevice, kNoClock, false,
     DoorAt::kBehindEntry},
    {"NoClockResetUnderLockExitSameDevice", kNoClock, Drop::kResetUnderLock, ExitAt::kSameDevice, kNoClock, false,
     DoorAt::kBehindEntrySentAgain},
    {"NoClockResetUnderLockExitAnotherDevice", kNoClock, Drop::kResetUnderLock, ExitAt::kAnotherDevice, kNoClock, false,
     DoorAt::kBehindEntry},
    {"NoClockBacklogUnderLockExitSameDevice", kNoClock, Drop::kBacklogUnderLock, ExitAt::kSameDevice, kNoClock, false,
     DoorAt::kBehindEntrySentAgain},
    {"NoClockBacklogUnderLockExitAnotherDevice", kNoClock, Drop::kBacklogUnderLock, ExitAt::kAnotherDevice, kNoClock,
     false, DoorAt::kWhenTheLockGoes},
    {"NoClockResentAtOnceUnderLockExitAnotherDevice", kNoClock, Drop::kResentAtOnceUnderLock, ExitAt::kAnotherDevice,
     kNoClock, false, DoorAt::kBehindEntry},
    {"EntryAtASetClockExitAtAPowerUpClock", kRight, Drop::kNeither, ExitAt::kAnotherDevice, kPowerUp, false,
     DoorAt::kBehindEntry},
    {"PowerUpClocksInOrderExitAnotherDevice", kPowerUp, Drop::kNeither, ExitAt::kAnotherDevice, kPowerUp, false,
     DoorAt::kBehindEntry},
    {"PowerUpClockEntryRestartExit", kPowerUp, Drop::kNeither, ExitAt::kSameDevice, kPowerUp, true,
     DoorAt::kBehindExit},
};

void PrintTo(const PassbackRow& row, std::ostream* out) { *out << row.name; }

constexpr int kEntry = 1;
constexpr int kExit = 2;
constexpr char kCard[] = "00998877";
// A backlog sent a step at a time while the database is held, until the
// connection drops what it cannot hold.
constexpr int kBacklogStep = 100;
constexpr int kMostBacklog = 4000;
// Longer than a device's connection must be quiet before an event for the
// event to tell whether the device's clock is right (3 s).
constexpr auto kQuietWhile = 4s;

class PassbackWays : public DoorSiteTest, public ::testing::WithParamInterface<PassbackRow> {
 protected:
  // The device back on a new connection at once, its status reported (also
  // while the database is held: nothing waits for its row).
  static void BackAtOnce(SimDevice& device) {
    device.Disconnect();
    ASSERT_EQ(device.Connect(), 0) << device.LastError();
    ASSERT_EQ(device.SendReportStatus(), 0);
  }
  // The events of the book the device has had answered "0" are taken as
  // answered.
  static void ReadAnswers(SimDevice& device, EventBook& book) {
    std::set<int> answered;
    for (const SimMessage& m : device.Received()) {
      if (m.type == "Ack" && m.Param("Result") == "0") answered.insert(std::atoi(m.Param("MsgSeq").c_str()));
    }
    for (const SimEvent& event : book.Unanswered()) {
      if (answered.count(event.seq) != 0) book.Answer(event.seq);
    }
  }
  static int Send(SimDevice& device, EventBook& book, const std::vector<SimEvent>& events) {
    std::string bytes;
    for (const SimEvent& event : events) {
      bytes += event.Frame();
      book.Sent(event);
    }
    return device.SendRaw(bytes.data(), bytes.size());
  }
  // Waits until every event of the book is answered (at most timeoutMs).
  static bool Answered(SimDevice& device, EventBook& book, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      ReadAnswers(device, book);
      if (book.AllAnswered()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The events written in one write, the door's frames behind them: the
  // door's replies are then waited for (at most kDoorGuardMs), before
  // anything else happens (while another program's lock is still held, if
  // underLock). expected: the question's answer.
  int SendAtDoor(SimDevice& device, EventBook& book, const std::vector<SimEvent>& events, bool underLock,
                 const std::string& expected) {
    std::string bytes;
    std::vector<int> seqs;
    for (const SimEvent& event : events) {
      bytes += event.Frame();
      seqs.push_back(event.seq);
      book.Sent(event);
    }
    door_.asked = true;
    door_.underLock = underLock;
    door_.framesAhead = static_cast<int>(seqs.size());
    door_.lastSeq = seqs.empty() ? 0 : seqs.back();
    door_.lastSeqCopies = static_cast<int>(std::count(seqs.begin(), seqs.end(), door_.lastSeq));
    doorExpected_ = expected;
    doorFrom_ = device.Received().size();  // (its orders count from there: askedOrder 0)
    doorPort_ = device.LocalPort();
    door_.askedAt = Clock::now();
    bytes += doorFrames_;
    const int sent = device.SendRaw(bytes.data(), bytes.size());
    const auto end = door_.askedAt + std::chrono::milliseconds(ServiceWaitMs(kDoorGuardMs));
    while (!SeeAtDoor(device) && !device.ServiceClosed() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    if (device.ServiceClosed() && !SeeAtDoor(device)) {
      door_.endedMs = Since(Clock::now());
      door_.endedByService = true;
    }
    if (underLock) door_.lockReleasedMs = Since(Clock::now());
    return sent;
  }
  long Since(Clock::time_point at) const {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - door_.askedAt).count());
  }
  // What came to the device since the door was asked (its replies, the
  // answers to the last frame ahead of it); true once both replies came.
  bool SeeAtDoor(SimDevice& device) {
    const std::vector<SimMessage> received = device.Received();
    const long now = Since(Clock::now());
    int lastSeqAnswers = 0;
    for (size_t i = doorFrom_; i < received.size(); ++i) {
      const SimMessage& m = received[i];
      const Came came{static_cast<int>(i - doorFrom_), now};
      if (m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == kDoorTrace) {
        if (!door_.answer.Seen()) {
          door_.answer = came;
          door_.result = m.Param("Result");
        }
      } else if (m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN) {
        if (!door_.release.Seen()) door_.release = came;
      } else if (m.type == "Ack" && door_.framesAhead > 0 && m.Param("MsgSeq") == std::to_string(door_.lastSeq) &&
                 ++lastSeqAnswers == door_.lastSeqCopies && !door_.lastAnswered.Seen()) {
        door_.lastAnswered = came;
      }
    }
    return door_.Replied();
  }
  // The device connects again (its connection was reset, or closed by the
  // service) and sends again what it has not seen answered (the door behind
  // it where atDoor, the question's answer expected).
  void Reconnect(SimDevice& device, int n, EventBook& book, bool atDoor = false, const std::string& expected = "") {
    device.Disconnect();
    ASSERT_TRUE(WaitForColumn(n, "State", "0", 30000)) << service_->Output();
    ASSERT_EQ(device.Connect(), 0) << device.LastError();
    ASSERT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output();
    if (atDoor) {
      ASSERT_EQ(SendAtDoor(device, book, book.Unanswered(), false, expected), 0);
    } else {
      ASSERT_EQ(Send(device, book, book.Unanswered()), 0);
    }
  }
  std::string Rows(const std::string& where) const {
    return folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE " + where);
  }
  // The time text of a row dated at that time (Unix seconds).
  std::string TimeText(int time) const {
    return folder_.Query("SELECT datetime(" + std::to_string(time) + ", 'unixepoch', 'localtime');");
  }

  // A person at the gate's door: the frames it sends, what came of them.
  std::string doorFrames_;
  DoorSeen door_;
  std::string doorExpected_;
  size_t doorFrom_ = 0;  // the gate's messages before the door was asked
  int doorPort_ = 0;     // the gate's connection then
};

// A person enters at the gate's entry reader and leaves by an exit reader
// (the gate's own or another device's): once the exit is sent the next
// entry is allowed and the next exit refused, before and after the entry
// the gate sends again is stored, whatever the devices' clocks show; the
// entry and the exit are stored once.
TEST_P(PassbackWays, AfterAnEntryAndAnExitTheNextEntryIsAllowedAndTheNextExitRefused) {
  const PassbackRow& row = GetParam();
  folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
               "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber) "
               "VALUES(1, 'P1', 'Ada', 7, '" + std::string(kCard) + "');");
  RegisterWithReaders(0, {{"Internal", kEntry}, {"WiegandA", kExit}});
  RegisterWithReaders(1, {{"Internal", kExit}, {"WiegandA", kEntry}});
  // The gate has a door (relay A); an emergency releases every served door.
  AddDoor(0);
  StartService();
  std::unique_ptr<SimDevice> gate = WithReaders(0);
  std::unique_ptr<SimDevice> door = WithReaders(1);
  ASSERT_EQ(gate->AntiPassbackMode("Internal"), kEntry);
  ASSERT_EQ(gate->AntiPassbackMode("Wiegand"), kExit);
  ASSERT_EQ(door->AntiPassbackMode("Internal"), kExit);
  ASSERT_EQ(door->AntiPassbackMode("Wiegand"), kEntry);
  ASSERT_FALSE(HasFailure());
  // At the gate's door the person asks at its exit reader, and someone sets
  // off an emergency alarm.
  doorFrames_ = DoorFrames(0, "P1");
  // What the configuration files left to write is written before any lock.
  std::this_thread::sleep_for(1s);
  // A set clock whose events are an hour old made them an hour ago.
  EventBook gateBook(row.clock, kOn,
                     row.drop == Drop::kSentAnHourLate || row.drop == Drop::kSentAnHourLateOneByOne
                         ? static_cast<int>(::time(nullptr)) - 3600
                         : EventBook::kClockStart);
  EventBook doorBook(row.doorClock, kOn);
  // Whether the person has gone out: the question at the gate's exit reader
  // is then refused ("1"), else allowed.
  bool exited = false;
  // The gate's write at `here`: the door goes behind it where the row puts
  // it there.
  const auto gateSend = [&](const std::vector<SimEvent>& events, DoorAt here, bool underLock) {
    if (row.door != here || door_.asked) return Send(*gate, gateBook, events);
    return SendAtDoor(*gate, gateBook, events, underLock, exited ? "1" : "0");
  };
  const auto exit = [&] {
    const bool atGate = row.exitAt == ExitAt::kSameDevice;
    SimDevice& device = atGate ? *gate : *door;
    EventBook& book = atGate ? gateBook : doorBook;
    if ((atGate ? row.clock : row.doorClock) == kPowerUp && !row.restart) std::this_thread::sleep_for(kQuietWhile);
    const SimEvent out = book.Make("", kCard, kExit);
    exited = true;
    ASSERT_EQ(atGate ? gateSend({out}, DoorAt::kBehindExit, false) : Send(device, book, {out}), 0);
    ASSERT_TRUE(Answered(device, book, ServiceWaitMs(30000))) << service_->Output();
  };
  // Asked after the exit, at the gate's readers (at the other device's
  // while the gate is away): the entry reader, then the exit reader.
  const auto questions = [&](const char* when) {
    // The person's rows so far (mode, time, device), should an answer be wrong.
    SCOPED_TRACE("the person's rows: " +
                 folder_.Query("SELECT group_concat(AccessMode || ' at ' || CreateTime || ' by ' || DeviceMAC, '; ') "
                               "FROM (SELECT * FROM AccessRecord WHERE PersonnelID = 'P1' ORDER BY ID)"));
    SimDevice& at = gate->IsConnected() && !gate->ServiceClosed() ? *gate : *door;
    const char* entryReader = &at == gate.get() ? "Internal" : "Wiegand";
    const char* exitReader = &at == gate.get() ? "Wiegand" : "Internal";
    EXPECT_EQ(Ask(at, entryReader, "P1"), "0") << "the next entry " << when;
    EXPECT_EQ(Ask(at, exitReader, "P1"), "1") << "the next exit " << when;
  };

  // A person walks from the entry to the exit: some seconds pass (a device
  // without a clock has its events dated by the service, to the second).
  const auto walk = [] { std::this_thread::sleep_for(1500ms); };

  switch (row.drop) {
    case Drop::kNeither: {
      if (row.restart) {
        std::vector<SimEvent> others;
        for (int i = 0; i < 4; ++i) others.push_back(gateBook.Make("X" + std::to_string(i + 1)));
        ASSERT_EQ(Send(*gate, gateBook, others), 0);
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      }
      if (row.clock == kPowerUp) std::this_thread::sleep_for(kQuietWhile);
      ASSERT_EQ(gateSend({gateBook.Make("", kCard, kEntry)}, DoorAt::kBehindEntry, false), 0);
      ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      walk();
      if (row.restart) {
        // A power cycle: its clock starts again (the exit's time is before
        // the entry's).
        gateBook.Restart();
        gate->Disconnect();
        ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
        ASSERT_EQ(gate->Connect(), 0) << gate->LastError();
        ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
      }
      ASSERT_NO_FATAL_FAILURE(exit());
      break;
    }
    case Drop::kResentAtOnceUnderLock: {
      {
        WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
        ASSERT_TRUE(lock.Held());
        ASSERT_EQ(gateSend({gateBook.Make("", kCard, kEntry)}, DoorAt::kBehindEntry, true), 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(gate->SendAndEnd("", SimDevice::End::kReset), 0);
        walk();
        // Out by the door meanwhile: the exit waits for the database too.
        ASSERT_EQ(Send(*door, doorBook, {doorBook.Make("", kCard, kExit)}), 0);
        exited = true;
        // The gate is back and sends its entry again seconds after the
        // exit, its first copy still waiting.
        walk();
        ASSERT_NO_FATAL_FAILURE(BackAtOnce(*gate));
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(gateSend(gateBook.Unanswered(), DoorAt::kBehindEntrySentAgain, true), 0);
        questions("while both copies of the entry and the exit wait");
      }
      ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      ASSERT_TRUE(Answered(*door, doorBook, ServiceWaitMs(30000))) << service_->Output();
      break;
    }
    case Drop::kSentAnHourLate:
    case Drop::kSentAnHourLateOneByOne: {
      // Made while the gate was cut off: others' events and the entry (one
      // at a time, each made as the one before was answered).
      const bool oneByOne = row.drop == Drop::kSentAnHourLateOneByOne;
      const auto make = [&](int i) {
        return i < 5 ? gateBook.Make("H" + std::to_string(i + 1)) : gateBook.Make("", kCard, kEntry);
      };
      std::vector<SimEvent> backlog;
      for (int i = 0; !oneByOne && i < 6; ++i) backlog.push_back(make(i));
      gate->Disconnect();
      ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
      ASSERT_EQ(gate->Connect(), 0) << gate->LastError();
      ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
      // Sent a while after it connected: all at once, or one at a time, each
      // once the one before was answered (the first comes alone after a
      // quiet spell).
      std::this_thread::sleep_for(kQuietWhile);
      if (!oneByOne) {
        ASSERT_EQ(gateSend(backlog, DoorAt::kBehindEntry, false), 0);
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      }
      for (int i = 0; oneByOne && i < 6; ++i) {
        backlog.push_back(make(i));
        ASSERT_EQ(backlog.back().accessMode == kEntry ? gateSend({backlog.back()}, DoorAt::kBehindEntry, false)
                                                      : Send(*gate, gateBook, {backlog.back()}),
                  0);
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      }
      std::string times;
      for (const SimEvent& event : backlog) times += (times.empty() ? "" : ",") + TimeText(event.time);
      EXPECT_EQ(folder_.Query("SELECT group_concat(CreateTime, ',') FROM (SELECT CreateTime FROM AccessRecord WHERE "
                              "DeviceMAC = '" + Key(0) + "' ORDER BY ID)"),
                times)
          << "the backlog's own times";
      walk();
      ASSERT_NO_FATAL_FAILURE(exit());
      break;
    }
    case Drop::kResetUnderLock: {
      {
        WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
        ASSERT_TRUE(lock.Held());
        ASSERT_EQ(gateSend({gateBook.Make("", kCard, kEntry)}, DoorAt::kBehindEntry, true), 0);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(gate->SendAndEnd("", SimDevice::End::kReset), 0);
        std::this_thread::sleep_for(300ms);
      }
      ReadAnswers(*gate, gateBook);
      ASSERT_FALSE(gateBook.AllAnswered()) << "the entry was answered on the connection reset";
      walk();
      if (row.exitAt == ExitAt::kAnotherDevice) {
        ASSERT_NO_FATAL_FAILURE(exit());
        questions("before the entry is sent again");
        ASSERT_NO_FATAL_FAILURE(
            Reconnect(*gate, 0, gateBook, row.door == DoorAt::kBehindEntrySentAgain, exited ? "1" : "0"));
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      } else {
        ASSERT_NO_FATAL_FAILURE(
            Reconnect(*gate, 0, gateBook, row.door == DoorAt::kBehindEntrySentAgain, exited ? "1" : "0"));
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
        ASSERT_NO_FATAL_FAILURE(exit());
      }
      break;
    }
    case Drop::kBacklogUnderLock: {
      // The backlog grows until the connection drops what it cannot hold;
      // from then on everything it sends is dropped, the entry too.
      int backlog = 0;
      {
        WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
        ASSERT_TRUE(lock.Held());
        while (service_->CountLines("was dropped unanswered") == 0 && backlog < kMostBacklog) {
          std::vector<SimEvent> more;
          for (int i = 0; i < kBacklogStep; ++i) more.push_back(gateBook.Make("B" + std::to_string(++backlog)));
          ASSERT_EQ(Send(*gate, gateBook, more), 0);
          service_->WaitForLine("was dropped unanswered", ServiceWaitMs(1000));
        }
        ASSERT_GE(service_->CountLines("was dropped unanswered"), 1) << backlog << " events held whole";
        ASSERT_EQ(gateSend({gateBook.Make("", kCard, kEntry)}, DoorAt::kBehindEntry, true), 0);
        std::this_thread::sleep_for(500ms);
      }
      if (row.door == DoorAt::kWhenTheLockGoes) {
        const auto answered = [](const SimMessage& m) { return m.type == "Ack" && !m.Param("MsgSeq").empty(); };
        ASSERT_TRUE(gate->WaitFor(answered, ServiceWaitMs(30000))) << "nothing the connection kept was answered";
        ASSERT_EQ(gateSend({}, DoorAt::kWhenTheLockGoes, false), 0);
      }
      // What the connection kept is stored and answered; then it is closed.
      for (int waited = 0; waited < ServiceWaitMs(30000) && !gate->ServiceClosed(); waited += 50) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_TRUE(gate->ServiceClosed()) << "the connection that dropped frames stayed open";
      ReadAnswers(*gate, gateBook);
      ASSERT_FALSE(gateBook.AllAnswered()) << "nothing of the backlog was dropped";
      ASSERT_EQ(gateBook.Unanswered().back().accessMode, kEntry);
      walk();
      if (row.exitAt == ExitAt::kAnotherDevice) {
        ASSERT_NO_FATAL_FAILURE(exit());
        questions("before the entry is sent again");
        ASSERT_NO_FATAL_FAILURE(
            Reconnect(*gate, 0, gateBook, row.door == DoorAt::kBehindEntrySentAgain, exited ? "1" : "0"));
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
      } else {
        ASSERT_NO_FATAL_FAILURE(
            Reconnect(*gate, 0, gateBook, row.door == DoorAt::kBehindEntrySentAgain, exited ? "1" : "0"));
        ASSERT_TRUE(Answered(*gate, gateBook, ServiceWaitMs(30000))) << service_->Output();
        ASSERT_NO_FATAL_FAILURE(exit());
      }
      EXPECT_EQ(Rows("PersonnelID LIKE 'B%'"), std::to_string(backlog));
      EXPECT_EQ(Rows("PersonnelID LIKE 'B%'"), folder_.Query("SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord "
                                                             "WHERE PersonnelID LIKE 'B%'"));
      break;
    }
  }
  questions("once everything is stored");
  EXPECT_EQ(Rows("PersonnelID = 'P1' AND AccessMode = 1"), "1") << "the entry";
  EXPECT_EQ(Rows("PersonnelID = 'P1' AND AccessMode = 2"), "1") << "the exit";
  // The person at the gate's door; what came after its wait counts where
  // the gate is still on that connection.
  if (gate->IsConnected() && gate->LocalPort() == doorPort_) SeeAtDoor(*gate);
  CheckDoorSeen(
      door_, doorExpected_,
      [&] {
        return folder_.Query("SELECT COUNT(*) FROM AlarmLog WHERE DeviceMAC = '" + Key(0) +
                             "' AND AlarmID = " + std::to_string(kDoorAlarmId));
      },
      Lines(Key(0)));
}

INSTANTIATE_TEST_SUITE_P(Ways, PassbackWays, ::testing::ValuesIn(kPassbackRows),
                         [](const ::testing::TestParamInfo<PassbackRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::test
