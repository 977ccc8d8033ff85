// The case passback-lock-5s of bench_workload (PassbackCases.h describes it
// and its goal lines): a person's entry the service holds, not stored yet
// for another program's write lock, and the same card shown again at an
// entry reader.
#include "bench/workload/PassbackCases.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

// A person at a door is to be answered this soon.
constexpr double kDoorGoalSeconds = 0.5;
// What waited for the lock is given this long after its end.
constexpr double kSettleSeconds = 5;

// The answer's Result to the question with that trace ("" while none came).
std::string ResultOf(SimDevice& device, const std::string& trace) {
  for (const SimMessage& m : device.Received()) {
    if (m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace) {
      return m.Param("Result");
    }
  }
  return "";
}

// The device asks for the person at its entry reader: the seconds until
// the answer came (-1: none within limitSeconds) and its Result.
double AskEntry(SimDevice& device, const std::string& person, const std::string& trace, double limitSeconds,
                std::string* result) {
  const auto askedAt = Clock::now();
  if (device.SendAntiPassbackRequest("Internal", person, trace) != 0) return -1;
  const bool answered = device.WaitFor(
      [&](const SimMessage& m) {
        return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
      },
      static_cast<int>(limitSeconds * 1000));
  const double seconds = Seconds(Clock::now() - askedAt);
  *result = ResultOf(device, trace);
  return answered ? seconds : -1;
}

std::string Verdict(const std::string& result) {
  if (result == "1") return "denied";
  if (result == "0") return "allowed";
  return "not answered";
}

}  // namespace

// 100 registered devices each send an event every 100 ms (refused cards,
// held by the service while the lock lasts); a door device and an asking
// device with entry readers. This process holds the write lock for 5 s: 1 s
// into it the door device reports the person's entry (their card, the door
// opened), 0.5 s later the asking device asks whether the same person may
// enter at its entry reader.
void PassbackLock() {
  const std::string name = "passback-lock-5s";
  constexpr int kFleet = 100;
  constexpr int kDoor = kLoadFirst + kFleet;
  constexpr int kAsker = kDoor + 1;
  constexpr double kHoldSeconds = 5;
  constexpr double kEntryAt = 1;
  constexpr double kAskAt = 1.5;
  constexpr int kEventEveryMs = 100;
  constexpr int kEntryTime = 1714557600;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kFleet + 2);
  site.Folder().Exec("UPDATE User SET CardNumber = '99001' WHERE PersonnelID = 'P1';"
                     "INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, "
                     "'Internal', 1 FROM Devices WHERE Mac IN ('" +
                     Key(kDoor) + "', '" + Key(kAsker) + "');");
  if (!site.Start(name)) return;
  orvo::sim::SimFleetConfig fleetConfig = FleetConfig(site, kLoadFirst, kFleet);
  fleetConfig.personnelId = "W1";
  orvo::sim::SimFleet fleet(fleetConfig);
  fleet.Start();
  std::unique_ptr<SimDevice> door = site.Connect(kDoor, name);
  // The asking device's report names a configuration file the service does
  // not know: it is sent its files and fetches its reader's rule.
  SimDeviceConfig askerConfig = site.Config(kAsker);
  askerConfig.tftpPort = site.Folder().TftpPort();
  askerConfig.configMD5 = "3123456789abcdef0123456789abcdef";
  askerConfig.connectTimeoutMs = 2000;
  SimDevice asker(askerConfig);
  for (int attempt = 0; attempt < 50 && asker.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (door == nullptr) return;
  WaitFleetOnline(site, name, kLoadFirst, kFleet);
  if (!asker.WaitForFetched("ConfigUrl", 30000) || asker.AntiPassbackMode("Internal") != 1) {
    return Fail(name, "the asking device did not get its anti-passback rule");
  }
  // What the configuration file left to write is written before the lock.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string before;
  AskEntry(asker, "P1", "T-BEFORE", 5, &before);
  if (before != "0") return Fail(name, "the person was not let in before any passage (" + Verdict(before) + ")");

  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  fleet.StartEvents(kEventEveryMs);
  std::this_thread::sleep_until(After(hold.TakenAt(), kEntryAt));
  orvo::sim::SimParams entry = orvo::sim::ActivityParams(3, 0, "", "99001", kEntryTime, 1);
  for (auto& [key, value] : entry) {
    if (key == "AccessMode") value = "1";
  }
  if (door->SendMessage(MSG_FROM_DEVICE_REPORT_ACTIVITY, "ReportActivity", entry) != 0) {
    hold.Release();
    return Fail(name, "the entry was not sent");
  }
  std::this_thread::sleep_until(After(hold.TakenAt(), kAskAt));
  std::string during;
  const double answered = AskEntry(asker, "P1", "T-DURING", kHoldSeconds - kAskAt, &during);
  const bool answeredInLock = Clock::now() < After(hold.TakenAt(), kHoldSeconds);
  while (site.Alive() && Clock::now() < After(hold.TakenAt(), kHoldSeconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fleet.StopEvents();
  hold.Release();
  if (!site.Alive()) return Fail(name, "the service was gone during the lock");
  const orvo::sim::SimFleetCounts counts = fleet.Counts();
  // Once the entry is stored the same question is asked again.
  const auto entryAnswered = [&] {
    return door->Count([](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == "1"; }) > 0;
  };
  while (site.Alive() && !entryAnswered() && Since(hold.ReleasedAt()) < kSettleSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long rows = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID = 'P1' AND "
                                            "AccessMode = 1 AND Status = 0");
  std::string after;
  const double afterSeconds = AskEntry(asker, "P1", "T-AFTER", kSettleSeconds, &after);
  fleet.Stop();
  std::printf("%s: %ld events of the other devices sent during the lock; the entry %s, %ld row(s) of it; asked "
              "again once it was stored: %s (%.3f s)\n",
              name.c_str(), counts.eventsSent, entryAnswered() ? "was answered after the lock" : "was not answered",
              rows, Verdict(after).c_str(), afterSeconds);
  Goal(name + " passed-back card",
       Text("%s during the lock%s", Verdict(during).c_str(), after == "1" ? ", denied once stored" : ""), "denied",
       during == "1" && after == "1");
  Goal(name + " anti-passback answer",
       answered < 0 ? std::string("not answered during the lock")
                    : Text("%.3f s after the question%s", answered, answeredInLock ? "" : ", after the lock's end"),
       Text("< %.1f s", kDoorGoalSeconds), answered >= 0 && answered < kDoorGoalSeconds);
}

}  // namespace orvo::bench::workload
