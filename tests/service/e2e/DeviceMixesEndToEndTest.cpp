// Devices that do what the tables of device ways leave out, through the real
// service: a clock set while its events wait for another program's lock, a
// reader stuck through and after such a lock, a door behind answers on a
// slow link, a device deleted and registered again in the middle of its
// backlog, a lock that begins and ends inside a burst, many devices at the
// bound of what the service holds, a backlog of tens of thousands sent
// again on the same connection when its answers are late,
// and a clockless device restarting while its old connection lingers.
//
// Each test says what must hold; where it does not, its failure tells what
// the device met (counts, the door's replies, the service's lines on it).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/DoorSiteTest.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/DeviceLink.h"
#include "tests/sim/EventBook.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using sim::DeviceLink;
using sim::DeviceLinkConfig;
using sim::EventBook;
using sim::SimClock;
using sim::SimDevice;
using sim::SimEvent;
using sim::SimMessage;
using sim::SimNumbering;
using Clock = std::chrono::steady_clock;

constexpr int kEntry = 1;
constexpr int kExit = 2;
constexpr int kHeartBeatMs = 500;
// People are told apart by the first characters of their personnel IDs
// (a stored one keeps fewer than an event may name).
constexpr size_t kPersonnelIdChars = 20;

long MsSince(Clock::time_point at) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at).count());
}

// What a person at a device's door met: when the question and the alarm's
// door command came (how many messages the device had read since it asked,
// and after how long), and how many bytes of other answers it read before
// the question's answer.
struct DoorMet {
  bool asked = false;
  Clock::time_point askedAt;
  int askedAfter = 0;  // messages read before the door was asked
  int framesAhead = 0;
  int answerOrder = -1;
  long answerMs = -1;
  std::string result;
  int releaseOrder = -1;
  long releaseMs = -1;
  size_t bytesAhead = 0;  // of the answers read between the asking and the question's answer
  std::string Told() const {
    std::ostringstream told;
    told << "asked behind " << framesAhead << " events; answer ";
    if (answerOrder < 0) {
      told << "none";
    } else {
      told << "\"" << result << "\" after " << answerOrder - askedAfter << " other messages (" << bytesAhead
           << " bytes) at " << answerMs << " ms";
    }
    told << "; release ";
    if (releaseOrder < 0) {
      told << "none";
    } else {
      told << "after " << releaseOrder - askedAfter << " messages at " << releaseMs << " ms";
    }
    return told.str();
  }
};

// A device driven by a probe: its events kept in its book, its connection a
// DeviceLink from its address, its answers read into the book; what it has
// not seen answered is sent again on its next connection (after its status
// report, before anything new), and on the same one when `resendAfterMs` is
// set and an answer is later than that.
class Driven {
 public:
  Driven(sim::SimDeviceConfig config, DeviceLinkConfig link, SimClock clock = SimClock::kSet,
         SimNumbering numbering = SimNumbering::kCountsOn)
      : config_(std::move(config)), linkConfig_(std::move(link)), book_(clock, numbering) {
    linkConfig_.bindIp = config_.bindIp;
    linkConfig_.servicePort = config_.servicePort;
    linkConfig_.key = sim::DeviceKey(config_.mac);
  }
  EventBook& Book() { return book_; }
  DeviceLink& Link() { return *link_; }
  std::string Key() const { return sim::DeviceKey(config_.mac); }
  int Connections() const { return connections_; }
  const std::vector<int>& FirstAnswered() const { return firstAnswered_; }
  const std::vector<std::string>& Refused() const { return refused_; }
  const DoorMet& Door() const { return door_; }
  void SetResendAfter(int ms) { resendAfterMs_ = ms; }
  // Later connections read as this one says (reading on, from the start).
  void ReadAtOnceFromNowOn() {
    linkConfig_.reading = true;
    linkConfig_.receiveBuffer = 0;
    linkConfig_.readBytes = 0;
    linkConfig_.readEveryMs = 0;
  }

  // A connection: its status report, then every event not seen answered,
  // in one write.
  void Connect() {
    if (link_ != nullptr) link_->Reset();
    link_ = std::make_unique<DeviceLink>(linkConfig_);
    ++connections_;
    std::string bytes = sim::StatusFrame(config_);
    for (const SimEvent& event : book_.Unanswered()) {
      bytes += event.Frame();
      book_.Sent(event);
    }
    link_->Send(std::move(bytes));
  }
  // A connection as Connect makes it, the one before left open as it is
  // (a device that restarted while its old connection lingers).
  void ConnectLeavingTheOldOne() {
    if (link_ != nullptr) lingering_.push_back(std::move(link_));
    Connect();
  }
  // New events, in one write (the door's frames behind them when given).
  void Burst(const std::vector<SimEvent>& events, const std::string& door = {}) {
    std::string bytes;
    for (const SimEvent& event : events) {
      bytes += event.Frame();
      book_.Sent(event);
    }
    if (!door.empty()) {
      Pump();
      door_.asked = true;
      door_.askedAt = Clock::now();
      door_.askedAfter = messages_;
      door_.framesAhead = static_cast<int>(events.size());
      bytes += door;
    }
    link_->Send(std::move(bytes));
  }
  // New events of the people prefix1, prefix2, ... (each name followed by
  // padding, which makes the frame longer: people are told apart by their
  // first kPersonnelIdChars).
  std::vector<SimEvent> Make(const std::string& prefix, int count, const std::string& padding = {}) {
    std::vector<SimEvent> made;
    for (int i = 0; i < count; ++i) made.push_back(book_.Make(prefix + std::to_string(i + 1) + padding));
    return made;
  }
  // Reads what came: answers into the book, the door's replies.
  void Pump() {
    if (link_ == nullptr) return;
    for (const SimMessage& message : link_->Take()) {
      const int order = messages_++;
      if (door_.asked) {
        if (message.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && message.Param("TraceID") == kDoorTrace &&
            door_.answerOrder < 0) {
          door_.answerOrder = order;
          door_.answerMs = MsSince(door_.askedAt);
          door_.result = message.Param("Result");
        } else if (message.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN && door_.releaseOrder < 0) {
          door_.releaseOrder = order;
          door_.releaseMs = MsSince(door_.askedAt);
        } else if (door_.answerOrder < 0) {
          door_.bytesAhead += message.text.size() + 10;
        }
      }
      if (message.type != "Ack" || message.Param("MsgSeq").empty()) continue;
      const int seq = std::atoi(message.Param("MsgSeq").c_str());
      if (message.Param("Result") != "0") {
        refused_.push_back(message.Param("MsgSeq") + ":" + message.Param("Result"));
        continue;
      }
      if (book_.Answer(seq) && connections_ == 1) firstAnswered_.push_back(seq);
    }
  }
  // One turn: what came read, late answers' events sent again on the same
  // connection where the device does that, an ended connection replaced
  // (when reconnect) while something is not answered.
  void Turn(bool reconnect = true) {
    Pump();
    if (link_ == nullptr) return;
    if (!link_->Open()) {
      if (reconnect && !book_.AllAnswered()) Connect();
      return;
    }
    if (resendAfterMs_ > 0) {
      std::string overdue;
      for (const SimEvent& event : book_.Overdue(std::chrono::milliseconds(resendAfterMs_))) overdue += event.Frame();
      if (!overdue.empty()) link_->Send(std::move(overdue));
    }
  }
  // Turns until the predicate holds (at most timeoutMs).
  bool TurnUntil(const std::function<bool()>& done, int timeoutMs, bool reconnect = true) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      Turn(reconnect);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool Settle(int timeoutMs) {
    return TurnUntil([this] { return book_.AllAnswered(); }, timeoutMs);
  }
  int Answered() const { return static_cast<int>(book_.Made().size() - book_.Unanswered().size()); }

 private:
  sim::SimDeviceConfig config_;
  DeviceLinkConfig linkConfig_;
  EventBook book_;
  std::unique_ptr<DeviceLink> link_;
  std::vector<std::unique_ptr<DeviceLink>> lingering_;
  int connections_ = 0;
  int messages_ = 0;
  int resendAfterMs_ = 0;
  std::vector<int> firstAnswered_;
  std::vector<std::string> refused_;
  DoorMet door_;
};

class DeviceMixes : public DoorSiteTest {
 protected:
  long RowsLike(const std::string& key, const std::string& prefix) const {
    return std::atol(folder_
                         .Query("SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC = '" + key +
                                "' AND PersonnelID LIKE '" + prefix + "%'")
                         .c_str());
  }
  // Each event the device made stored exactly once: what is not, told.
  void ExpectEachStoredOnce(Driven& device, int mostPerEvent = 1) {
    std::map<std::string, int> expected;
    for (const SimEvent& event : device.Book().Made()) ++expected[event.person.substr(0, kPersonnelIdChars)];
    const std::map<std::string, int> stored = Stored(device.Key(), kPersonnelIdChars);
    int twice = 0;
    int lost = 0;
    std::string wrong;
    std::string last;
    for (const auto& [person, count] : expected) {
      const auto found = stored.find(person);
      const int rows = found == stored.end() ? 0 : found->second;
      if (rows > count * mostPerEvent) ++twice;
      if (rows < count) ++lost;
      if ((rows < count || rows > count * mostPerEvent) && wrong.size() < 600) {
        wrong += " " + person + ": " + std::to_string(rows) + " rows";
      }
      if (rows < count || rows > count * mostPerEvent) last = person + ": " + std::to_string(rows) + " rows";
    }
    if (!last.empty()) wrong += " ... the last: " + last;
    EXPECT_EQ(twice, 0) << "events stored more than " << mostPerEvent << " times (of " << expected.size()
                        << "):" << wrong;
    EXPECT_EQ(lost, 0) << "events lost (of " << expected.size() << "):" << wrong;
  }
  // The service's errors, warnings and lines naming the device (the first
  // 120).
  std::string Lines(const std::string& key) const { return DoorSiteTest::Lines(key, 120); }
  DeviceLinkConfig FastLink() const {
    DeviceLinkConfig link;
    link.heartBeatMs = kHeartBeatMs;
    return link;
  }
  // The device connected (its status report handled: online).
  void ConnectOnline(Driven& device, int n) {
    device.Connect();
    ASSERT_TRUE(WaitForColumn(n, "State", "1")) << service_->Output().substr(0, 4096);
  }

  // The last lines of the service's output.
  std::string Tail() const {
    const std::string all = service_->Output();
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }
};

// A gate whose clock runs an hour ahead sends a person's entry while
// another program holds the database; its clock is then set and the
// person's exit follows, both waiting. After an entry and an exit the next
// entry is allowed and the next exit refused, while they wait and once they
// are stored: the entry, made by a clock judged wrong, counts at its
// receipt, before the exit, not an hour later.
TEST_F(DeviceMixes, AClockSetWhileItsEventsWaitLeavesTheEarlierOnesDatedByReceipt) {
  constexpr char kCard[] = "00998877";
  folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
               "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber) "
               "VALUES(1, 'P1', 'Ada', 7, '" + std::string(kCard) + "');");
  RegisterWithReaders(0, {{"Internal", kEntry}, {"WiegandA", kExit}});
  StartService();
  std::unique_ptr<SimDevice> gate = WithReaders(0);
  ASSERT_EQ(gate->AntiPassbackMode("Internal"), kEntry);
  ASSERT_EQ(gate->AntiPassbackMode("Wiegand"), kExit);
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(1s);
  const auto now = [] { return static_cast<int>(::time(nullptr)); };
  const auto expectOutside = [&](const char* when) {
    EXPECT_EQ(Ask(*gate, "Internal", "P1"), "0") << "the next entry, " << when;
    EXPECT_EQ(Ask(*gate, "Wiegand", "P1"), "1") << "the next exit, " << when;
  };
  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    ASSERT_EQ(SendPassage(*gate, kCard, kEntry, now() + 3600, 1), 0);
    std::this_thread::sleep_for(1500ms);
    // The clock set: the exit has the right time.
    ASSERT_EQ(SendPassage(*gate, kCard, kExit, now(), 2), 0);
    std::this_thread::sleep_for(500ms);
    expectOutside("while the entry and the exit wait for the database");
  }
  ASSERT_EQ(AnswerTo(*gate, 1, ServiceWaitMs(30000)), "0");
  ASSERT_EQ(AnswerTo(*gate, 2, ServiceWaitMs(30000)), "0");
  expectOutside("once both are stored");
  EXPECT_EQ(folder_.Query("SELECT group_concat(AccessMode, ',') FROM (SELECT * FROM AccessRecord WHERE "
                          "PersonnelID = 'P1' ORDER BY CreateTime, ID)"),
            "1,2")
      << "each passage at its own time: "
      << folder_.Query("SELECT group_concat(AccessMode || '@' || CreateTime, ', ') FROM (SELECT * FROM AccessRecord "
                       "WHERE PersonnelID = 'P1' ORDER BY ID)")
      << " (now " << folder_.Query("SELECT datetime('now', 'localtime')") << ")\n"
      << Lines(Key(0));
}

// A device stops reading (stuck, its heartbeat timer still sending) and
// another program holds the database long enough for its connection to
// drop frames. Once the lock has gone its connection is read on, what it
// sends dropped in order, and closed once nothing of it waits on the
// service's side, though the device reads nothing (its answers cannot
// leave): so its events are not dropped for as long as it is stuck. Once it
// reads again and connects again, every event is stored once.
TEST_F(DeviceMixes, AStuckReadersDroppingConnectionIsClosedOnceTheLockHasGone) {
  Register(0);
  StartService();
  DeviceLinkConfig link = FastLink();
  link.receiveBuffer = 4096;
  link.reading = false;
  Driven device(Device(0), link);
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    // An event meets the lock first (the service then knows it cannot store
    // and, a moment later, that the hold is long), then the burst.
    device.Burst(device.Make("W", 1));
    std::this_thread::sleep_for(600ms);
    // Events of long personnel IDs: what the connection holds through the
    // lock is answered with fewer answers than pause it for them.
    device.Burst(device.Make("L", 600, "-" + std::string(1000, 'x')));
    ASSERT_TRUE(service_->WaitForLine("was dropped unanswered", ServiceWaitMs(15000)))
        << "nothing was dropped: the probe tests nothing\n" << Tail();
    std::this_thread::sleep_for(300ms);
  }
  const long heldStored = [&] {
    long rows = RowsLike(Key(0), "L");
    for (int waited = 0; waited < ServiceWaitMs(10000); waited += 100) {
      std::this_thread::sleep_for(100ms);
      const long now = RowsLike(Key(0), "L");
      if (now == rows && now > 0) break;
      rows = now;
    }
    return rows;
  }();
  // Still stuck: ten new events, one every 200 ms; the connection is
  // closed all the same.
  for (int i = 0; i < 10; ++i) {
    device.Burst(device.Make("A", 1));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(service_->WaitForLine("frames it sent were dropped while another program held the database",
                                    ServiceWaitMs(15000)))
      << "the dropping connection of a device that reads nothing stayed open (" << heldStored
      << " events held through the lock stored)\n"
      << Lines(Key(0));
  device.Link().SetReading(true);
  device.ReadAtOnceFromNowOn();
  ASSERT_TRUE(device.Settle(ServiceWaitMs(90000))) << device.Book().Unanswered().size() << " not answered\n"
                                                   << Lines(Key(0));
  ExpectEachStoredOnce(device);
}

// A device on a slow link (its kernel takes 4 KiB, it reads 1 KiB every 10
// ms: 100 KiB a second) sends a backlog of 3,000 events and a person comes
// to its door behind them. The door's replies go out behind the answers
// already on their way; no more than half a second of the link's answers
// (50 KiB) may go ahead of the question's answer.
TEST_F(DeviceMixes, ADoorBehindABacklogOnASlowLinkWaitsForHalfASecondOfAnswersAtMost) {
  Register(0);
  AddDoor(0);
  StoreDoorPersonsEntry();
  StartService();
  DeviceLinkConfig link = FastLink();
  link.receiveBuffer = 4096;
  link.readBytes = 1024;
  link.readEveryMs = 10;
  Driven device(Device(0), link);
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  device.Burst(device.Make("B", 3000), DoorFrames(0));
  ASSERT_TRUE(device.TurnUntil([&] { return device.Door().answerOrder >= 0 && device.Door().releaseOrder >= 0; },
                               ServiceWaitMs(60000), false))
      << device.Door().Told() << "\n" << Lines(Key(0));
  ::testing::Test::RecordProperty("door", device.Door().Told());
  EXPECT_EQ(device.Door().result, "0");
  EXPECT_LE(device.Door().bytesAhead, 50u * 1024) << device.Door().Told();
  ASSERT_TRUE(device.Settle(ServiceWaitMs(90000))) << device.Book().Unanswered().size() << " not answered";
  ExpectEachStoredOnce(device);
}

// The desktop program deletes a device in the middle of the backlog it is
// sending and registers it again; the device, which knows nothing of it,
// connects again and sends what it has not seen answered. None of its
// events is lost. On a fast link it has read every answer of an event
// stored: each is stored once. On a slow one, answers still waited on the
// service's side when its connection was closed: what is known of a
// device's answers goes with it (one deleted and registered again under its
// MAC makes new events), so those events are stored again, once.
class DeletedMidBacklog : public DeviceMixes, public ::testing::WithParamInterface<bool> {};

TEST_P(DeletedMidBacklog, EachEventIsStoredOnce) {
  const bool slow = GetParam();
  Register(0);
  StartService();
  DeviceLinkConfig link = FastLink();
  if (slow) {
    link.receiveBuffer = 4096;
    link.readBytes = 1024;
    link.readEveryMs = 10;
  }
  Driven device(Device(0), link);
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  device.Burst(device.Make("B", 3000));
  ASSERT_TRUE(device.TurnUntil([&] { return device.Answered() >= 300; }, ServiceWaitMs(30000), false));
  ASSERT_NO_FATAL_FAILURE(DeleteAsTheDesktopDoes(0));
  Register(0);
  const int answeredBefore = device.Answered();
  const long storedBefore = RowsLike(Key(0), "B");
  device.ReadAtOnceFromNowOn();
  ASSERT_TRUE(device.Settle(ServiceWaitMs(90000))) << device.Book().Unanswered().size() << " not answered\n"
                                                   << Lines(Key(0));
  SCOPED_TRACE(std::to_string(answeredBefore) + " answered and " + std::to_string(storedBefore) +
               " stored when the device was deleted, " + std::to_string(device.Connections()) + " connections");
  ExpectEachStoredOnce(device, slow ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Links, DeletedMidBacklog, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SlowLink" : "FastLink");
                         });

// Another program's lock begins while a device's burst of 4,000 events is
// being stored (the service has read it ahead whole by then), is held over
// a second and ends; a person comes to the door in the middle of the lock.
// The door is answered and released while the lock is held; nothing the
// service read ahead before the lock is dropped for it (the answers of the
// first connection are a run from the first event); every event is stored
// once.
TEST_F(DeviceMixes, ALockInsideABurstReadAheadKeepsItAndAnswersTheDoor) {
  Register(0);
  AddDoor(0);
  StoreDoorPersonsEntry();
  StartService();
  Driven device(Device(0), FastLink());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  device.Burst(device.Make("B", 4000));
  ASSERT_TRUE(device.TurnUntil([&] { return device.Answered() >= 300; }, ServiceWaitMs(30000), false));
  long releasedMs = -1;
  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    device.TurnUntil([] { return false; }, 500, false);
    device.Burst({}, DoorFrames(0));
    device.TurnUntil([] { return false; }, 700, false);
    releasedMs = MsSince(device.Door().askedAt);
  }
  ASSERT_TRUE(device.Settle(ServiceWaitMs(120000))) << device.Book().Unanswered().size() << " not answered\n"
                                                    << Lines(Key(0));
  SCOPED_TRACE(device.Door().Told() + "; the lock let go at " + std::to_string(releasedMs) + " ms; " +
               std::to_string(device.Connections()) + " connections");
  EXPECT_EQ(device.Door().result, "0");
  EXPECT_TRUE(device.Door().answerMs >= 0 && device.Door().answerMs <= releasedMs)
      << "the question was not answered while the lock was held";
  EXPECT_TRUE(device.Door().releaseMs >= 0 && device.Door().releaseMs <= releasedMs)
      << "the door was not released while the lock was held";
  std::vector<int> answered = device.FirstAnswered();
  std::sort(answered.begin(), answered.end());
  answered.erase(std::unique(answered.begin(), answered.end()), answered.end());
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(answered.back(), static_cast<int>(answered.size()))
      << "answered on the first connection: " << answered.size() << " events, the last Seq " << answered.back();
  EXPECT_EQ(device.Connections(), 1) << "what was read ahead before the lock was dropped";
  ExpectEachStoredOnce(device);
}

// Twenty devices come back together with a backlog of 4,000 events each
// (together beyond what the service may hold); a person comes to the door
// of one of them behind its backlog, and to the door of a twenty-first
// device that sends nothing else. Both doors are answered: the quiet
// device's at once, the busy one's ahead of its backlog's end (at the bound
// those holding most are paused, the busy one among them, until what they
// hold drains).
TEST_F(DeviceMixes, ManyDevicesAtTheBoundOfWhatTheServiceHoldsLeaveEveryDoorAnswered) {
  constexpr int kDevices = 20;
  constexpr int kEach = 4000;
  for (int n = 0; n <= kDevices; ++n) {
    Register(n);
    AddDoor(n);
  }
  StoreDoorPersonsEntry();
  StartService();
  std::vector<std::unique_ptr<Driven>> devices;
  for (int n = 0; n <= kDevices; ++n) {
    devices.push_back(std::make_unique<Driven>(Device(n), FastLink()));
    ASSERT_NO_FATAL_FAILURE(ConnectOnline(*devices.back(), n));
  }
  for (int n = 1; n < kDevices; ++n) devices[n]->Burst(devices[n]->Make("B", kEach));
  devices[0]->Burst(devices[0]->Make("B", kEach), DoorFrames(0));
  // Once the others' backlogs are in the service, the quiet device's door.
  std::this_thread::sleep_for(1500ms);
  devices[kDevices]->Burst({}, DoorFrames(kDevices));
  const auto replied = [](const Driven& d) { return d.Door().answerOrder >= 0 && d.Door().releaseOrder >= 0; };
  const auto end = Clock::now() + std::chrono::milliseconds(ServiceWaitMs(120000));
  while (Clock::now() < end && !(replied(*devices[0]) && replied(*devices[kDevices]))) {
    for (auto& d : devices) d->Turn(false);
    std::this_thread::sleep_for(5ms);
  }
  ::testing::Test::RecordProperty("busy door", devices[0]->Door().Told());
  ::testing::Test::RecordProperty("quiet door", devices[kDevices]->Door().Told());
  SCOPED_TRACE("busy: " + devices[0]->Door().Told() + "; quiet: " + devices[kDevices]->Door().Told());
  EXPECT_TRUE(replied(*devices[kDevices])) << "the quiet device's door";
  EXPECT_TRUE(replied(*devices[0])) << "the busy device's door";
  EXPECT_LT(devices[0]->Door().answerOrder - devices[0]->Door().askedAfter, kEach)
      << "the busy device's question waited for its whole backlog";
  EXPECT_EQ(service_->CountLines("was dropped unanswered"), 0) << "frames dropped while the service could store";
}

// A device sends a backlog of 30,000 events at once (the service reads it
// ahead whole, and stores and answers it faster than the device reads) and
// reads its answers as they come; every event whose answer has not come
// 1.5 s after it was written is sent again on the same connection, before
// anything new. Each event is stored once.
TEST_F(DeviceMixes, ABacklogBeyondWhatAConnectionRemembersResentOnTimeoutIsStoredOnce) {
  Register(0);
  StartService();
  Driven device(Device(0), FastLink());
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  device.SetResendAfter(1500);
  device.Burst(device.Make("B", 30000));
  ASSERT_TRUE(device.Settle(ServiceWaitMs(180000))) << device.Book().Unanswered().size() << " not answered\n"
                                                    << Lines(Key(0));
  SCOPED_TRACE(std::to_string(device.Connections()) + " connections");
  ExpectEachStoredOnce(device);
}

// A device without a clock that counts its events from 1 after each
// restart makes five events one at a time (each sent once the one before
// is answered), restarts while its old connection lingers open, connects
// again from its address and makes five events of the same people: equal
// in every field to the first five. Every event is stored: its old
// connection's answers were all read (at most the last, whose answer
// nothing but heartbeats followed, may be taken for a resend).
TEST_F(DeviceMixes, AClocklessRestartCountingFromOneWhileItsOldConnectionLingersHasItsNewEventsStored) {
  Register(0);
  StartService();
  Driven device(Device(0), FastLink(), SimClock::kNone, SimNumbering::kFromOne);
  ASSERT_NO_FATAL_FAILURE(ConnectOnline(device, 0));
  const auto life = [&] {
    for (int i = 1; i <= 5; ++i) {
      const SimEvent event = device.Book().Make("E" + std::to_string(i));
      device.Burst({event});
      ASSERT_TRUE(device.TurnUntil([&] { return device.Book().AllAnswered(); }, ServiceWaitMs(10000), false))
          << "event " << i << "\n" << Lines(Key(0));
      std::this_thread::sleep_for(100ms);
    }
  };
  ASSERT_NO_FATAL_FAILURE(life());
  // Heartbeats follow its last answer; then it restarts.
  std::this_thread::sleep_for(3s);
  device.Book().Restart();
  device.ConnectLeavingTheOldOne();
  ASSERT_NO_FATAL_FAILURE(life());
  std::this_thread::sleep_for(1s);
  const std::map<std::string, int> stored = Stored(Key(0), kPersonnelIdChars);
  std::string told;
  for (const auto& [person, rows] : stored) told += " " + person + "=" + std::to_string(rows);
  for (int i = 1; i <= 4; ++i) {
    const auto found = stored.find("E" + std::to_string(i));
    EXPECT_EQ(found == stored.end() ? 0 : found->second, 2) << "E" << i << ";" << told << "\n" << Lines(Key(0));
  }
  const auto last = stored.find("E5");
  EXPECT_TRUE(last != stored.end() && last->second >= 1 && last->second <= 2) << told;
}

}  // namespace
}  // namespace orvo::test
