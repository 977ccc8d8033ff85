// Anti-passback end to end from what the service holds: the real
// ORVOServices from a temporary program folder, simulated devices on
// loopback addresses with anti-passback readers (their configuration files
// fetched), and another program's write transaction on the database. A
// person's entry the service has received counts from then on, whether its
// row is written yet or not, and at its own time whatever its device's
// clock shows.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/EventBook.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimEvent;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

constexpr int kEntry = 1;
constexpr int kExit = 2;
constexpr int kTime = 1714557600;

class PassbackEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  std::string Rows(const std::string& where) const {
    return folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE " + where);
  }
};

// A person's entry is sent while another program holds the write lock, and
// the same card is shown again at an entry reader of the same device and of
// another: both are refused while the entry waits for the database, and
// still once it is stored; an exit is allowed meanwhile and after, and
// once the exit is stored the person may enter again.
TEST_F(PassbackEndToEnd, AnEntryTheServiceHoldsRefusesTheSameCardAgainUnderAnyLock) {
  folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
               "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber) "
               "VALUES(1, 'P1', 'Ada', 7, '00998877'), (2, 'P2', 'Bo', 7, '00112233');");
  RegisterWithReaders(0, {{"Internal", kEntry}, {"WiegandA", kExit}});
  RegisterWithReaders(1, {{"Internal", kEntry}});
  StartService();
  std::unique_ptr<SimDevice> gate = WithReaders(0);
  std::unique_ptr<SimDevice> other = WithReaders(1);
  ASSERT_EQ(gate->AntiPassbackMode("Internal"), kEntry);
  ASSERT_EQ(gate->AntiPassbackMode("Wiegand"), kExit);
  ASSERT_EQ(other->AntiPassbackMode("Internal"), kEntry);
  ASSERT_FALSE(HasFailure());
  // What the configuration files left to write is written before the lock.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(Ask(*gate, "Internal", "P1"), "0") << "nobody has passed yet";

  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    ASSERT_EQ(SendPassage(*gate, "00998877", kEntry, kTime, 1), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Ask(*gate, "Internal", "P1"), "1") << "in twice at the same device";
    EXPECT_EQ(Ask(*other, "Internal", "P1"), "1") << "in twice at another device";
    EXPECT_EQ(Ask(*gate, "Wiegand", "P1"), "0") << "out after coming in";
    EXPECT_EQ(Ask(*other, "Internal", "P2"), "0") << "another person";
    EXPECT_EQ(Answers(*gate, 1), 0) << "the entry was answered before it could be stored";
    EXPECT_EQ(Rows("1"), "0");
  }

  ASSERT_EQ(AnswerTo(*gate, 1, ServiceWaitMs(30000)), "0");
  EXPECT_EQ(Rows("PersonnelID = 'P1' AND AccessMode = 1 AND Status = 0"), "1");
  EXPECT_EQ(Ask(*other, "Internal", "P1"), "1") << "in twice once the entry is stored";
  EXPECT_EQ(Ask(*gate, "Wiegand", "P1"), "0");

  // The person goes out; once the exit is stored, in again.
  ASSERT_EQ(SendPassage(*gate, "00998877", kExit, kTime + 60, 2), 0);
  ASSERT_EQ(AnswerTo(*gate, 2, ServiceWaitMs(30000)), "0");
  EXPECT_EQ(Ask(*other, "Internal", "P1"), "0") << "in after going out";
  EXPECT_EQ(Ask(*gate, "Wiegand", "P1"), "1") << "out twice";
}

// A person's entry is sent while another program holds the write lock, and
// its device's connection is reset before the entry could be stored: the
// service stores nothing of it (the answer could not reach the device), and
// the device sends it again on its next connection. The door opened all the
// same: the same card is refused at an entry reader meanwhile and once the
// entry sent again is stored.
TEST_F(PassbackEndToEnd, AnEntryWhoseConnectionEndedBeforeItWasStoredStillCounts) {
  folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
               "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber) VALUES(1, 'P1', 'Ada', 7, '00998877');");
  Register(0);
  RegisterWithReaders(1, {{"Internal", kEntry}});
  StartService();
  std::unique_ptr<SimDevice> gate = Online(0);
  std::unique_ptr<SimDevice> other = WithReaders(1);
  ASSERT_EQ(other->AntiPassbackMode("Internal"), kEntry);
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(1s);

  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    ASSERT_EQ(SendPassage(*gate, "00998877", kEntry, kTime, 1), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(gate->SendAndEnd("", SimDevice::End::kReset), 0);
    std::this_thread::sleep_for(300ms);
  }
  // Its connection is removed once its frames are handled.
  ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
  EXPECT_EQ(Rows("1"), "0");
  EXPECT_EQ(Ask(*other, "Internal", "P1"), "1") << "in twice while the device has its entry to send again";

  gate = Online(0);
  ASSERT_EQ(SendPassage(*gate, "00998877", kEntry, kTime, 1), 0);
  ASSERT_EQ(AnswerTo(*gate, 1, ServiceWaitMs(30000)), "0");
  EXPECT_EQ(Rows("PersonnelID = 'P1'"), "1");
  EXPECT_EQ(Ask(*other, "Internal", "P1"), "1") << "in twice once the entry sent again is stored";
}

// A person leaves by a door whose clock is right, enters at a gate whose
// clock is off, and leaves by the door again: after the entry the next
// entry is refused and the next exit allowed, after the exit the other way
// round, while the entry waits for the database (another program holds
// it) and once it is stored. The gate's clock is judged by the entry
// itself, which did not come live: an hour ahead, on a connection of its
// own (connect, send, read the answer, close), or 400 days back (a flat
// battery), sent in one write after the events it held. Its row is dated
// by its receipt: between the two exits. The wrong clock is logged once.
struct ClockRow {
  const char* name;
  int off;  // the gate's clock less the wall clock (seconds)
  bool ownConnection;  // else in one write after the events it held
  const char* way;     // as the log line tells it
};

void PrintTo(const ClockRow& row, std::ostream* out) { *out << row.name; }

class ClockPassback : public PassbackEndToEnd, public ::testing::WithParamInterface<ClockRow> {};

TEST_P(ClockPassback, AnEntryAtAGateWhoseClockIsOffCountsAtItsReceipt) {
  const ClockRow& row = GetParam();
  constexpr char kCard[] = "00998877";
  folder_.Exec("INSERT INTO Department(ID, Name) VALUES(7, 'Lab');"
               "INSERT INTO User(ID, PersonnelID, Name, DepartmentID, CardNumber) "
               "VALUES(1, 'P1', 'Ada', 7, '" + std::string(kCard) + "');");
  RegisterWithReaders(0, {{"Internal", kEntry}});
  RegisterWithReaders(1, {{"Internal", kExit}, {"WiegandA", kEntry}});
  StartService();
  std::unique_ptr<SimDevice> gate = WithReaders(0);
  std::unique_ptr<SimDevice> door = WithReaders(1);
  ASSERT_EQ(gate->AntiPassbackMode("Internal"), kEntry);
  ASSERT_EQ(door->AntiPassbackMode("Internal"), kExit);
  ASSERT_EQ(door->AntiPassbackMode("Wiegand"), kEntry);
  ASSERT_FALSE(HasFailure());
  std::this_thread::sleep_for(1s);
  // Asked at the door: its entry reader, then its exit reader.
  const auto expectInside = [&](bool inside, const char* when) {
    EXPECT_EQ(Ask(*door, "Wiegand", "P1"), inside ? "1" : "0") << "the next entry, " << when;
    EXPECT_EQ(Ask(*door, "Internal", "P1"), inside ? "0" : "1") << "the next exit, " << when;
  };
  const auto now = [] { return static_cast<int>(::time(nullptr)); };
  // A person walks between the readers: the rows are seconds apart.
  const auto walk = [] { std::this_thread::sleep_for(1500ms); };

  ASSERT_EQ(SendPassage(*door, kCard, kExit, now(), 1), 0);
  ASSERT_EQ(AnswerTo(*door, 1, ServiceWaitMs(30000)), "0");
  walk();
  if (row.ownConnection) {
    // A connection for the entry: the gate answers the service's request
    // for its status, and the connection is trusted with its MAC before
    // another program takes the database (what a connection brings before
    // that is handed on unheld).
    gate->Disconnect();
    ASSERT_TRUE(WaitForColumn(0, "State", "0", 30000)) << service_->Output();
    ASSERT_EQ(gate->Connect(), 0) << gate->LastError();
    ASSERT_TRUE(WaitForColumn(0, "State", "1")) << service_->Output();
  }
  constexpr int kEntrySeq = 4;
  {
    WriteLock lock(folder_.Db(), ServiceWaitMs(30000));
    ASSERT_TRUE(lock.Held());
    std::string bytes;
    if (row.ownConnection) {
      // Its report and its entry, as it writes what it holds on connecting.
      bytes = orvo::sim::StatusFrame(gate->Config());
    } else {
      // Made an hour, forty and twenty minutes before, as its clock showed.
      for (int seq = 1; seq < kEntrySeq; ++seq) {
        bytes += SimEvent{seq, seq, now() + row.off - (kEntrySeq - seq) * 1200, "H" + std::to_string(seq), "", 0}
                     .Frame();
      }
    }
    bytes += SimEvent{kEntrySeq, kEntrySeq, now() + row.off, "", kCard, kEntry}.Frame();
    ASSERT_EQ(gate->SendRaw(bytes.data(), bytes.size()), 0);
    std::this_thread::sleep_for(300ms);
    expectInside(true, "while the entry waits for the database");
    EXPECT_EQ(Answers(*gate, kEntrySeq), 0) << "the entry was answered before it could be stored";
  }
  ASSERT_EQ(AnswerTo(*gate, kEntrySeq, ServiceWaitMs(30000)), "0");
  if (row.ownConnection) gate->Disconnect();
  expectInside(true, "once the entry is stored");
  walk();
  ASSERT_EQ(SendPassage(*door, kCard, kExit, now(), 2), 0);
  ASSERT_EQ(AnswerTo(*door, 2, ServiceWaitMs(30000)), "0");
  expectInside(false, "after the exit");
  EXPECT_EQ(folder_.Query("SELECT group_concat(AccessMode || ' by ' || DeviceMAC, ', ') FROM (SELECT * FROM "
                          "AccessRecord WHERE PersonnelID = 'P1' ORDER BY CreateTime, ID)"),
            "2 by " + Key(1) + ", 1 by " + Key(0) + ", 2 by " + Key(1))
      << "each passage at its own time: "
      << folder_.Query("SELECT group_concat(CreateTime, ', ') FROM (SELECT * FROM AccessRecord WHERE "
                       "PersonnelID = 'P1' ORDER BY ID)");
  EXPECT_EQ(service_->CountLines("the clock of " + Key(0) + " is"), 1) << service_->Output();
  EXPECT_EQ(service_->CountLines("the service's: its events are dated by when the service receives them."), 1)
      << "the door's clock is right";
  EXPECT_EQ(service_->CountLines(std::string(" s ") + row.way + " the service's"), 1) << service_->Output();
}

const ClockRow kClockRows[] = {
    {"AnHourAheadOnAConnectionOfItsOwn", 3600, true, "ahead of"},
    {"FourHundredDaysBackInOneWriteAfterTheEventsItHeld", -400 * 86400, false, "behind"},
};

INSTANTIATE_TEST_SUITE_P(Clocks, ClockPassback, ::testing::ValuesIn(kClockRows),
                         [](const ::testing::TestParamInfo<ClockRow>& info) { return std::string(info.param.name); });

}  // namespace
