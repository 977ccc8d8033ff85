// Each event once, and no new event taken for a resend, through the real
// service: a device sends again what it has not seen answered, and the
// service takes an event for such a resend only when it equals one whose
// answer may not have reached the device (answered after the device's last
// frame on a connection that then ended, or left by a run of the service
// that ended), however many they are; a device's events are forgotten with
// its row.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ipc/IPCMsg.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/LinkFrame.h"
#include "tests/service/common/PlainConnection.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using sim::SimDevice;

constexpr int kClockStart = 1714557600;

// One event as the device makes it: its Seq, Time and person.
struct Event {
  int seq;
  int time;
  std::string person;
};

class ResendEndToEnd : public WorkerSiteTest {
 protected:
  static std::string Frame(const Event& e) {
    return SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        sim::MessageBody("ReportActivity", sim::ActivityParams(4, 1, e.person, "", e.time, e.seq)), 1);
  }
  // The events a device makes from its start: Seq 1, 2, ..., each of its
  // own person, at time(seq).
  template <typename Time>
  static std::vector<Event> Events(int count, const std::string& prefix, Time time) {
    std::vector<Event> events;
    for (int seq = 1; seq <= count; ++seq) events.push_back({seq, time(seq), prefix + std::to_string(seq)});
    return events;
  }
  // Sends the events one at a time, each once the one before was answered
  // and a moment has passed, as a person at a door does; every one must be
  // answered "0". (A device that sent at once after reading an answer could
  // have its frame received before the service noted that answer as handed
  // to the socket: the service would then keep that event as possibly not
  // answered.)
  void OneByOne(SimDevice& device, const std::vector<Event>& events) {
    for (const Event& e : events) {
      const std::string frame = Frame(e);
      ASSERT_EQ(device.SendRaw(frame.data(), frame.size()), 0);
      ASSERT_EQ(AnswerTo(device, e.seq, ServiceWaitMs(10000)), "0") << "event " << e.seq << "\n"
                                                                    << service_->Output();
      std::this_thread::sleep_for(50ms);
    }
  }
  // Sends the events at once and waits until each is answered "0".
  void AtOnce(SimDevice& device, const std::vector<Event>& events, int timeoutMs) {
    std::string bytes;
    for (const Event& e : events) bytes += Frame(e);
    ASSERT_EQ(device.SendRaw(bytes.data(), bytes.size()), 0);
    std::set<std::string> seqs;
    for (const Event& e : events) seqs.insert(std::to_string(e.seq));
    const auto answered = [&] {
      std::set<std::string> zero;
      for (const sim::SimMessage& m : device.Received()) {
        if (m.type == "Ack" && m.Param("Result") == "0" && seqs.count(m.Param("MsgSeq")) != 0) {
          zero.insert(m.Param("MsgSeq"));
        }
      }
      return static_cast<int>(zero.size());
    };
    for (int waited = 0; waited < ServiceWaitMs(timeoutMs) && answered() < static_cast<int>(events.size());
         waited += 50) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(answered(), static_cast<int>(events.size())) << service_->Output().substr(0, 8192);
  }
  // The device's connection ends with a reset, what the service sent unread
  // as far as the device is concerned; once the service has ended it, the
  // device may connect again.
  void ResetAndWait(std::unique_ptr<SimDevice>& device, int n) {
    ASSERT_EQ(device->SendAndEnd("", SimDevice::End::kReset), 0);
    device.reset();
    ASSERT_TRUE(WaitForColumn(n, "State", "0", 30000)) << service_->Output();
  }
  // Device n connected and online, and what its connection's start brings
  // (the service's requests and the device's reports) over.
  std::unique_ptr<SimDevice> Settled(int n) {
    std::unique_ptr<SimDevice> device = Online(n);
    std::this_thread::sleep_for(300ms);
    return device;
  }
  // Device n's rows of a person ("" for all of them).
  long Rows(int n, const std::string& person = "") const {
    return std::atol(folder_
                         .Query("SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC = '" + Key(n) + "'" +
                                (person.empty() ? "" : " AND PersonnelID = '" + person + "'"))
                         .c_str());
  }
};

// Devices whose new events equal old ones in Seq, Time and content: one
// without a set clock (Time 0) numbering its events afresh after a
// restart, and one whose clock starts from the same value at each
// power-up. Each sends its events one at a time, each once the one before
// was answered, and restarts (a reset) after the last answer; back, it
// makes the same events again. Every new event is stored but the one equal
// to the last answered before the connection ended: its answer may not have
// reached the device, which cannot be told from sending it again.
TEST_F(ResendEndToEnd, NewEventsEqualToOldOnesAreStoredButTheOneWhoseAnswerMayBeLost) {
  const struct Case {
    const char* what;
    std::vector<Event> events;
  } cases[] = {
      {"no clock, numbered afresh", Events(8, "N", [](int) { return 0; })},
      {"a clock from the same value", Events(4, "C", [](int seq) { return kClockStart + seq; })},
  };
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) Register(n);
  StartService();
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    std::unique_ptr<SimDevice> device = Settled(n);
    ASSERT_NO_FATAL_FAILURE(OneByOne(*device, c.events));
    ASSERT_NO_FATAL_FAILURE(ResetAndWait(device, n));
    device = Settled(n);
    ASSERT_NO_FATAL_FAILURE(OneByOne(*device, c.events));
    const Event& last = c.events.back();
    for (const Event& e : c.events) {
      EXPECT_EQ(Rows(n, e.person), &e == &last ? 1 : 2) << "event " << e.seq;
    }
  }
}

// A device deleted and registered again (the desktop program telling the
// service, or the service not hearing of it) makes the events it made
// before once more, each equal to an old one: all are new, none is taken
// for a resend of the deleted device's events.
TEST_F(ResendEndToEnd, ADeviceDeletedAndRegisteredAgainHasEveryNewEventStored) {
  const std::vector<Event> events = Events(8, "D", [](int) { return 0; });
  const struct Case {
    const char* what;
    bool told;
  } cases[] = {{"the service told", true}, {"the service not told", false}};
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) Register(n);
  StartService();
  for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
    SCOPED_TRACE(cases[n].what);
    std::unique_ptr<SimDevice> device = Settled(n);
    ASSERT_NO_FATAL_FAILURE(OneByOne(*device, events));
    ASSERT_NO_FATAL_FAILURE(ResetAndWait(device, n));
    if (cases[n].told) {
      ASSERT_NO_FATAL_FAILURE(DeleteAsTheDesktopDoes(n));
    } else {
      folder_.Exec("DELETE FROM Devices WHERE Mac = '" + Key(n) + "';");
    }
    Register(n);
    device = Settled(n);
    ASSERT_NO_FATAL_FAILURE(OneByOne(*device, events));
    for (const Event& e : events) EXPECT_EQ(Rows(n, e.person), 2) << "event " << e.seq;
  }
}

// A device sends four events one at a time, then four at once whose answers
// it does not read, and the service is killed once they are stored (and the
// marks of the first four, confirmed by what the device sent after their
// answers, are deleted: a second after their confirmation). Started
// again, the service takes the four the device sends again (an earlier
// run's, answered after the device's last frame) for their resends, and
// stores the device's next events, also those equal to the first four
// (their answers were had: the device sent after each).
TEST_F(ResendEndToEnd, AfterAKillOnlyTheEventsWhoseAnswersMayBeLostAreTakenForResends) {
  const std::vector<Event> events = Events(8, "K", [](int) { return 0; });
  const std::vector<Event> first(events.begin(), events.begin() + 4);
  const std::vector<Event> burst(events.begin() + 4, events.end());
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Settled(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(OneByOne(*device, first));
  ASSERT_NO_FATAL_FAILURE(AtOnce(*device, burst, 10000));
  ASSERT_EQ(Rows(0), 8);
  for (int waited = 0; waited < ServiceWaitMs(10000) && folder_.Query("SELECT COUNT(*) FROM EventMarks") != "4";
       waited += 50) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(folder_.Query("SELECT group_concat(Seq) FROM EventMarks"), "5,6,7,8")
      << "the marks of the events answered before the burst were not confirmed";
  service_->Kill();
  device.reset();
  StartService();
  device = Settled(0);
  ASSERT_NO_FATAL_FAILURE(AtOnce(*device, burst, 10000));
  EXPECT_EQ(Rows(0), 8) << "the events sent again were stored again";
  EXPECT_TRUE(service_->WaitForLine(" of " + Key(0) + " was stored before", 5000)) << service_->Output();
  // Numbered afresh (the device restarted too): new events, equal to the
  // first four.
  device->ClearReceived();
  ASSERT_NO_FATAL_FAILURE(OneByOne(*device, first));
  EXPECT_EQ(Rows(0), 12);
  for (const Event& e : first) EXPECT_EQ(Rows(0, e.person), 2) << "event " << e.seq;
}

// Bursts of 160, 300 and 5,000 events, each sent at once by a device that
// reads none of the answers; once nothing more is stored its connection is
// reset. Back on a new connection it sends the whole burst again, and then,
// as long as some have no "0", those again, each time on a new connection
// once nothing more is answered on the last one (the service drops frames
// beyond what a connection may hold: their device sends them again). Every
// event is stored once.
TEST_F(ResendEndToEnd, BurstsResentWholeAfterAResetAreStoredOnce) {
  const int bursts[] = {160, 300, 5000};
  constexpr int kRounds = 60;
  for (int n = 0; n < static_cast<int>(std::size(bursts)); ++n) Register(n);
  StartService();
  for (int n = 0; n < static_cast<int>(std::size(bursts)); ++n) {
    const int size = bursts[n];
    SCOPED_TRACE(std::to_string(size) + " events");
    const std::vector<Event> events =
        Events(size, "B" + std::to_string(n) + "-", [](int seq) { return kClockStart + seq; });
    // Until the device's rows or answers stop growing for 2 s.
    const auto quiet = [&](const std::function<long()>& count) {
      long last = -1;
      auto changed = std::chrono::steady_clock::now();
      for (int waited = 0; waited < ServiceWaitMs(120000); waited += 100) {
        const long now = count();
        if (now != last) changed = std::chrono::steady_clock::now();
        last = now;
        const auto still = std::chrono::steady_clock::now() - changed;
        if (now >= size || still > std::chrono::milliseconds(ServiceWaitMs(2000))) return;
        std::this_thread::sleep_for(100ms);
      }
    };
    {
      sim::SilentConnection silent(Device(n));
      ASSERT_TRUE(silent.Open());
      std::string bytes = sim::StatusFrame(Device(n));
      for (const Event& e : events) bytes += Frame(e);
      silent.Write(std::move(bytes));
      ASSERT_TRUE(WaitForColumn(n, "State", "1", 30000)) << service_->Output();
      quiet([&] { return Rows(n); });
    }
    ASSERT_TRUE(WaitForColumn(n, "State", "0", 30000)) << service_->Output();
    std::set<int> zero;
    for (int round = 0; round < kRounds && static_cast<int>(zero.size()) < size; ++round) {
      std::unique_ptr<SimDevice> device = Settled(n);
      std::string bytes;
      for (const Event& e : events) {
        if (zero.count(e.seq) == 0) bytes += Frame(e);
      }
      ASSERT_EQ(device->SendRaw(bytes.data(), bytes.size()), 0);
      const auto answered = [&] {
        for (const sim::SimMessage& m : device->Received()) {
          if (m.type == "Ack" && m.Param("Result") == "0") zero.insert(std::atoi(m.Param("MsgSeq").c_str()));
        }
        return static_cast<long>(zero.size());
      };
      quiet(answered);
      answered();
      ASSERT_NO_FATAL_FAILURE(ResetAndWait(device, n));
    }
    EXPECT_EQ(static_cast<int>(zero.size()), size) << "not all answered 0";
    EXPECT_EQ(Rows(n), size) << "stored twice: "
                             << folder_.Query("SELECT COUNT(*) FROM (SELECT PersonnelID FROM AccessRecord WHERE "
                                              "DeviceMAC = '" + Key(n) + "' GROUP BY PersonnelID HAVING COUNT(*) > 1)");
  }
}

// SIGTERM while another program holds the write lock (and goes on holding
// it), with the mark of an answer the device was seen to have had a moment
// before, its row not deleted yet: the service still ends, leaving the row
// for the next start.
TEST_F(ResendEndToEnd, AStopWithConfirmedMarksWaitingEndsWhateverTheLock) {
  Register(0);
  StartService();
  std::unique_ptr<SimDevice> device = Settled(0);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(OneByOne(*device, Events(4, "S", [](int seq) { return kClockStart + seq; })));
  WriteLock lock(folder_.Db(), ServiceWaitMs(60000));
  ASSERT_TRUE(lock.Held());
  // Tells that the last answer was had: its mark is confirmed, its row
  // waits to be deleted.
  ASSERT_EQ(device->SendHeartBeatMsg(), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_->Terminate(), 0) << "the stop did not end the service (killed after 10 s)";
}

}  // namespace
}  // namespace orvo::test
