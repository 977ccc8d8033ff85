// Anti-passback end to end from what the service holds: the real
// ORVOServices from a temporary program folder, simulated devices on
// loopback addresses with anti-passback readers (their configuration files
// fetched), and another program's write transaction on the database. A
// person's entry the service has received counts from then on, whether its
// row is written yet or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/ServiceTestEnv.h"
#include "tests/service/common/WorkerSiteTest.h"
#include "tests/service/common/WriteLock.h"
#include "tests/sim/SimDevice.h"

using orvo::sim::SimDevice;
using orvo::sim::SimMessage;
using orvo::test::ServiceWaitMs;
using orvo::test::WriteLock;
using namespace std::chrono_literals;

namespace {

constexpr int kEntry = 1;
constexpr int kExit = 2;
constexpr int kTime = 1714557600;

class PassbackEndToEnd : public orvo::test::WorkerSiteTest {
 protected:
  // A person passed the device's reader of that mode: its event, the person
  // named by the card they showed.
  static int SendPassage(SimDevice& device, const std::string& card, int mode, int time, int seq) {
    orvo::sim::SimParams params = orvo::sim::ActivityParams(3, 0, "", card, time, seq);
    for (auto& [name, value] : params) {
      if (name == "AccessMode") value = std::to_string(mode);
    }
    return device.SendMessage(MSG_FROM_DEVICE_REPORT_ACTIVITY, "ReportActivity", params);
  }
  // The service's answer to the device's question for the person at that
  // reader: "0" allowed, "1" refused, "" none within the time.
  std::string Ask(SimDevice& device, const std::string& reader, const std::string& person) {
    const std::string trace = "T" + std::to_string(++questions_);
    if (device.SendAntiPassbackRequest(reader, person, trace) != 0) return "";
    const auto isAnswer = [&](const SimMessage& m) {
      return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
    };
    if (!device.WaitFor(isAnswer, ServiceWaitMs(5000))) return "";
    const std::vector<SimMessage> received = device.Received();
    return std::find_if(received.begin(), received.end(), isAnswer)->Param("Result");
  }
  std::string Rows(const std::string& where) const {
    return folder_.Query("SELECT COUNT(*) FROM AccessRecord WHERE " + where);
  }

  int questions_ = 0;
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

}  // namespace
