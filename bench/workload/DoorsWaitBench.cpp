// The cases of bench_workload from devices-10000 and devices-10000-gate and
// from door-behind-20-events on (WorkloadBench.cpp describes each and its
// goal lines): how fast a site of 10,000 devices is served, with and without
// another program's short write each second, and whether what a person at a
// door waits for is answered whatever a connection, the desktop program's
// link or the intake holds.
#include "bench/workload/DoorsWaitCases.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/ipc/IPCMsg.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

// ---- 10,000 devices ----

constexpr int kScaleDevices = 10000;
constexpr double kScaleMedianGoalSeconds = 0.1;
constexpr double kScaleSlowestGoalSeconds = 0.5;
constexpr double kScaleDesktopGoalSeconds = 0.2;
// The other program's write each second holds the lock this long.
constexpr int kGateHoldMs = 20;
// The service's processor time per event stored with that write each
// second, at most this many times that without it.
constexpr double kGateCpuGoalRatio = 1.2;

// Another program's short write once a second, on a thread of its own until
// Stop: at each whole second from its start the write lock is taken (BEGIN
// IMMEDIATE and a small write; while the service holds the lock, tried again
// every millisecond), held holdMs and committed, so that the service's
// write gate closes once a second.
class SecondWriter {
 public:
  SecondWriter(const orvo::test::ProgramFolder& folder, int holdMs) : start_(Clock::now()) {
    thread_ = std::thread([this, &folder, holdMs] {
      WriteLockHold hold(folder, true);
      for (int second = 1; !stop_; ++second) {
        const auto due = After(start_, second);
        while (!stop_ && Clock::now() < due) {
          std::this_thread::sleep_until(std::min(due, Clock::now() + std::chrono::milliseconds(20)));
        }
        if (stop_) break;
        if (!hold.Take()) {
          ++failed_;
          continue;
        }
        waited_ = std::max(waited_, Seconds(hold.TakenAt() - due));
        std::this_thread::sleep_until(hold.TakenAt() + std::chrono::milliseconds(holdMs));
        hold.Release();
        ++writes_;
      }
    });
  }
  ~SecondWriter() { Stop(); }
  SecondWriter(const SecondWriter&) = delete;
  SecondWriter& operator=(const SecondWriter&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: what it did, as a line.
  std::string Figures() const {
    return Text("%ld writes holding the lock %d ms each, one a second; the longest wait for the lock %.0f ms; "
                "%ld not taken",
                writes_, kGateHoldMs, waited_ * 1000, failed_);
  }

 private:
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  long writes_ = 0;
  long failed_ = 0;
  double waited_ = 0;
};

// What one run of the site of 10,000 devices measured.
struct ScaleRun {
  bool ran = false;
  std::vector<double> events;  // the sample devices' answers (infinity: none came)
  std::string link;            // the desktop request's figure
  double linkSlowest = -1;
  bool linkServed = false;
  double cpuSeconds = 0;       // the service's processor time, user and system, from the load's start to its answers
  long stored = 0;             // the rows stored meanwhile
  double loadSeconds = 0;

  double CpuPerEventUs() const { return stored > 0 ? cpuSeconds / static_cast<double>(stored) * 1e6 : -1; }
  // The median and slowest answer to the sample devices' events.
  double Median() const { return events.empty() ? -1 : Sorted()[events.size() / 2]; }
  double Slowest() const { return events.empty() ? -1 : Sorted().back(); }
  long Unanswered() const {
    return static_cast<long>(std::count_if(events.begin(), events.end(), [](double s) { return std::isinf(s); }));
  }
  std::vector<double> Sorted() const {
    std::vector<double> sorted = events;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::string EventsFigure() const {
    const auto seconds = [](double s) { return std::isinf(s) ? std::string("unanswered") : Text("%.3f s", s); };
    return Text("median %s, slowest %s of %zu events, %ld not answered", seconds(Median()).c_str(),
                seconds(Slowest()).c_str(), events.size(), Unanswered());
  }
  std::string CpuFigure() const {
    return Text("%.1f µs (%.1f s of processor time for %ld events stored in %.0f s)", CpuPerEventUs(), cpuSeconds,
                stored, loadSeconds);
  }
};

// 10,000 registered devices, each sending an event a second at a moment
// drawn at random, as devices-2000 (the probes, the fleet, the minute of
// load); with gate, another program writes once a second meanwhile. With
// report, the probes' goal lines are printed (as every case of the load
// prints them).
ScaleRun RunScale(const std::string& name, bool gate, bool report) {
  ScaleRun run;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kScaleDevices);
  if (!site.Start(name)) return run;
  Probes probes(site, name);
  if (!probes.Connect(true)) return run;
  orvo::sim::SimFleetConfig config;
  config.first = kLoadFirst;
  config.count = kScaleDevices;
  config.servicePort = site.Port();
  config.threads = 4;
  config.pollMs = 1;  // as bench_devices: the devices' waking costs the service nothing
  orvo::sim::SimFleet fleet(config);
  const auto connectStart = Clock::now();
  fleet.Start();
  const bool online = site.WaitOnline(kLoadFirst, kScaleDevices, kScaleDevices, 60);
  std::printf("%s: %d of %d devices online after %.1f s\n", name.c_str(), site.Online(kLoadFirst, kScaleDevices),
              kScaleDevices, Since(connectStart));
  if (!online) std::printf("%s: not every device came online; the load goes on with those that did\n", name.c_str());
  const long before = Rows(site);
  const double cpuBefore = CpuSeconds(site.Pid());
  probes.Begin();
  std::unique_ptr<SecondWriter> writer;
  if (gate) writer = std::make_unique<SecondWriter>(site.Folder(), kGateHoldMs);
  fleet.StartRandomEvents(1000);
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  fleet.StopEvents();
  if (writer) writer->Stop();
  probes.End();
  const auto counts = Answered(site, fleet);
  if (alive && site.Alive()) {
    run.cpuSeconds = CpuSeconds(site.Pid()) - cpuBefore;
    run.stored = Rows(site) - before;
    run.loadSeconds = Since(probes.BeginTime());
  }
  fleet.Stop();
  if (writer) std::printf("%s: the other program: %s\n", name.c_str(), writer->Figures().c_str());
  if (alive) {
    std::printf("%s: %ld events sent, %ld acknowledged, %ld rows stored (the sample devices' included); %ld "
                "connections closed by the service\n",
                name.c_str(), counts.eventsSent, counts.acked, run.stored, counts.closed);
  }
  for (const SampleEvent& event : probes.Events()) run.events.push_back(event.seconds);
  if (const DesktopLink* link = probes.Link()) {
    run.link = link->Figure();
    run.linkSlowest = link->Slowest();
    run.linkServed = link->Served();
  } else {
    run.link = "no link was answered";
  }
  if (report) {
    probes.Report(false);
  } else if (!alive) {
    Fail(name, "the service was gone at the end of the load");
  }
  run.ran = alive && run.stored > 0;
  return run;
}

// The goal lines of 10,000 devices on the run's figures: the sample
// devices' events, median and slowest, and the desktop request's slowest.
void ScaleGoals(const std::string& name, const ScaleRun& run) {
  const bool answered = !run.events.empty() && run.Unanswered() == 0;
  Goal(name + " events median", run.EventsFigure(), Text("< %.1f s", kScaleMedianGoalSeconds),
       answered && run.Median() < kScaleMedianGoalSeconds);
  Goal(name + " events slowest", run.EventsFigure(), Text("< %.1f s", kScaleSlowestGoalSeconds),
       answered && run.Slowest() < kScaleSlowestGoalSeconds);
  Goal(name + " desktop request slowest", run.link, Text("< %.1f s", kScaleDesktopGoalSeconds),
       run.linkServed && run.linkSlowest < kScaleDesktopGoalSeconds);
}

// ---- What a person at a door waits for ----

// A person at a door is to be answered this soon.
constexpr double kDoorGoalSeconds = 0.5;
// The lock of the door cases is held this long; the case's device sends
// what meets it kSendAt into it and the door's frames kDoorAt into it.
constexpr double kHoldSeconds = 5;
constexpr double kSendAt = 0.2;
constexpr double kDoorAt = 0.7;
// What waited for the database is given this long after the lock's end to
// reach the devices.
constexpr double kSettleSeconds = 5;
// The devices with a door that hear the emergency's keep-open commands.
constexpr int kDoorDevices = 20;
constexpr char kTraceId[] = "T-DOOR";
// An event's Time is this plus its sequence number.
constexpr int kEventTime = 1714557600;

bool IsAnswer(const SimMessage& m) {
  return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == kTraceId;
}

// A link text as the desktop program sends it: UTF-16LE, two zero bytes
// after it.
std::string LinkText(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes + std::string(2, '\0');
}

// Events seq first..first+count-1 as a device writes them, one after
// another (each an accepted card of the site's person, Time kEventTime +
// Seq).
std::string EventFrames(int first, int count) {
  std::string frames;
  for (int seq = first; seq < first + count; ++seq) {
    frames += SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        orvo::sim::MessageBody("ReportActivity",
                               orvo::sim::ActivityParams(4, 1, "P1", "", kEventTime + seq, seq)),
        1);
  }
  return frames;
}

// The device with the entry reader (AddEntryReader) connected: its report
// names a configuration file the service's row does not know, so that the
// service sends it its files and it fetches them; null (the case failed)
// when it does not come online with its anti-passback rule.
std::unique_ptr<SimDevice> ConnectAsker(const Site& site, int n, const std::string& name) {
  SimDeviceConfig config = site.Config(n);
  config.tftpPort = site.Folder().TftpPort();
  config.configMD5 = "2123456789abcdef0123456789abcdef";
  config.connectTimeoutMs = 2000;
  auto asker = std::make_unique<SimDevice>(config);
  for (int attempt = 0; attempt < 50 && asker->Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!site.WaitOnline(n, 1, 1, 30) || !asker->WaitForFetched("ConfigUrl", 30000) ||
      asker->AntiPassbackMode("Internal") != 1) {
    Fail(name, "the asking device did not get its anti-passback rule");
    return nullptr;
  }
  return asker;
}

std::vector<SimDevice*> Pointers(const std::vector<std::unique_ptr<SimDevice>>& devices) {
  std::vector<SimDevice*> pointers;
  for (const auto& device : devices) pointers.push_back(device.get());
  return pointers;
}

// How far past the lock's end a moment is, as a figure's tail ("" when
// there was no lock or it came before the end).
std::string AfterLock(Clock::time_point at, Clock::time_point released) {
  if (released == Clock::time_point{} || at <= released) return "";
  return Text(", %.2f s after the lock's end", Seconds(at - released));
}

// The goal line "<name> <label>": every device's first keep-open command
// (each watched from `from`) within kDoorGoalSeconds; how many got more
// than one is printed in the figure.
void KeepOpenGoal(const std::string& name, const std::string& label, const std::string& what,
                  const std::vector<SimDevice*>& devices, const std::vector<double>& seconds,
                  Clock::time_point from, Clock::time_point released) {
  int reached = 0;
  int more = 0;
  double slowest = -1;
  for (size_t d = 0; d < devices.size(); ++d) {
    const int count = devices[d]->Count(IsKeepOpen);
    more += count > 1 ? 1 : 0;
    if (seconds[d] < 0) continue;
    ++reached;
    slowest = std::max(slowest, seconds[d]);
  }
  const int all = static_cast<int>(devices.size());
  std::string figure =
      reached == 0
          ? Text("none of %d devices told", all)
          : Text("slowest %.3f s after %s%s, %d of %d devices told", slowest, what.c_str(),
                 AfterLock(After(from, slowest), released).c_str(), reached, all);
  if (more > 0) figure += Text(", %d told more than once", more);
  Goal(name + " " + label, figure, Text("< %.1f s, every device", kDoorGoalSeconds),
       reached == all && slowest < kDoorGoalSeconds);
}

// The goal line "<name> anti-passback answer" (the seconds from the
// question, -1: none came).
void AnswerGoal(const std::string& name, double seconds, Clock::time_point askedAt, Clock::time_point released,
                const std::string& notWithin) {
  Goal(name + " anti-passback answer",
       seconds < 0 ? "not answered " + notWithin
                   : Text("%.3f s after the question%s", seconds, AfterLock(After(askedAt, seconds), released).c_str()),
       Text("< %.1f s", kDoorGoalSeconds), seconds >= 0 && seconds < kDoorGoalSeconds);
}

// The answers the device received to its events seq 1..count: how many,
// and how many of them with Result "0".
std::pair<int, int> EventAnswers(SimDevice& device, int count) {
  std::vector<int> results(static_cast<size_t>(count) + 1, -1);
  for (const SimMessage& m : device.Received()) {
    if (m.type != "Ack") continue;
    const int seq = std::atoi(m.Param("MsgSeq").c_str());
    if (seq < 1 || seq > count || results[seq] >= 0) continue;
    results[seq] = m.Param("Result") == "0" ? 1 : 0;
  }
  int answered = 0;
  int zero = 0;
  for (int seq = 1; seq <= count; ++seq) {
    answered += results[seq] >= 0 ? 1 : 0;
    zero += results[seq] == 1 ? 1 : 0;
  }
  return {answered, zero};
}

// The lines of the service's log files (log/ORVOServices*.log) that hold
// every one of the texts.
int LogLines(const Site& site, const std::vector<std::string>& texts) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(site.Folder().Root() / "log", error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("ORVOServices", 0) != 0 || entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      count += std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return line.find(text) != std::string::npos; })
                   ? 1
                   : 0;
    }
  }
  return count;
}

// The door's frames behind what waits: 20 registered devices with doors
// and a device with an entry reader (the asker) online, the desktop link
// connected; while this process holds the write lock for 5 s, `load`
// sends what is to wait (kSendAt into the lock), then the asker raises an
// emergency alarm and asks an anti-passback question (kDoorAt into it).
// The keep-open commands (every device's, the asker's included) and the
// answer are awaited until 5 s after the lock's end.
struct LockedDoor {
  std::string name;
  int extraDevices = 0;                        // registered beside the 20 and the asker (for load)
  std::function<void(SimDevice& asker, const std::vector<std::unique_ptr<SimDevice>>& extra)> load;
  std::function<void(SimDevice& asker, const std::vector<std::unique_ptr<SimDevice>>& extra)> report;
};

void RunLockedDoor(const LockedDoor& door) {
  const std::string& name = door.name;
  constexpr int kAlarmId = 9501;
  const int asker = kLoadFirst + kDoorDevices;
  const int firstExtra = asker + 1;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDoorDevices + 1 + door.extraDevices);
  AddEntryReader(site, asker);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  const auto doors = ConnectDoors(site, kLoadFirst, kDoorDevices, name);
  if (doors.empty()) return;
  std::vector<std::unique_ptr<SimDevice>> extra;
  if (door.extraDevices > 0) {
    extra = ConnectDoors(site, firstExtra, door.extraDevices, name);
    if (extra.empty()) return;
  }
  auto asking = ConnectAsker(site, asker, name);
  if (!asking) return;
  // What the configuration file left to write is written before the lock.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<SimDevice*> told = Pointers(doors);
  for (const auto& device : extra) told.push_back(device.get());
  told.push_back(asking.get());
  for (SimDevice* device : told) device->ClearReceived();
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  const auto at = [&](double seconds) { return After(hold.TakenAt(), seconds); };
  bool alive = WaitUntil(site, at(kSendAt));
  const auto until = at(kHoldSeconds + kSettleSeconds);
  Watches keepOpen;
  Watches answer;
  Clock::time_point alarmAt;
  Clock::time_point askedAt;
  if (alive) {
    door.load(*asking, extra);
    if (Clock::now() > at(kDoorAt)) {
      std::printf("%s: what waits was sent only %.2f s into the lock\n", name.c_str(), Seconds(Clock::now() - at(0)));
    }
    alive = WaitUntil(site, at(kDoorAt));
  }
  if (alive) {
    alarmAt = Clock::now();
    keepOpen.AddKeepOpen(told, alarmAt, until);
    if (asking->SendAlarm(kAlarmId, 9, "Door", "2024-05-01 10:00:00") != 0) Fail(name, "the alarm was not sent");
    askedAt = Clock::now();
    answer.Add(*asking, IsAnswer, askedAt, until);
    if (asking->SendAntiPassbackRequest("Internal", "P1", kTraceId) != 0) Fail(name, "the question was not sent");
    alive = WaitUntil(site, at(kHoldSeconds));
  }
  hold.Release();
  keepOpen.Join();
  answer.Join();
  // Everything that waited is given its time, so that a second command is
  // seen too.
  if (alive) alive = WaitUntil(site, After(hold.ReleasedAt(), kSettleSeconds));
  if (!alive) return Fail(name, "the service was gone");
  if (door.report) door.report(*asking, extra);
  const std::string notWithin = Text("within %.0f s after the lock's end", kSettleSeconds);
  KeepOpenGoal(name, "keep-open commands", "the alarm", told, keepOpen.Figures(), alarmAt, hold.ReleasedAt());
  AnswerGoal(name, answer.Figures().front(), askedAt, hold.ReleasedAt(), notWithin);
}

}  // namespace

// 10,000 registered devices each sending an event a second: the probes'
// goal lines as in devices-2000, and the tighter ones of this size.
void DevicesAtScale() {
  const std::string name = "devices-10000";
  const ScaleRun run = RunScale(name, false, true);
  if (!run.ran) return;
  ScaleGoals(name, run);
  std::printf("%s service CPU per event: %s\n", name.c_str(), run.CpuFigure().c_str());
}

// The same site twice in this process: first as devices-10000, then with
// another program's 20 ms write each second; the service's processor time
// per event stored compared.
void DevicesAtScaleGate() {
  const std::string name = "devices-10000-gate";
  const ScaleRun free = RunScale(name + " without the lock", false, false);
  if (!free.ran) return Fail(name, "the run without the lock did not run through");
  std::printf("%s without the lock: events %s; desktop request %s; service CPU per event %s\n", name.c_str(),
              free.EventsFigure().c_str(), free.link.c_str(), free.CpuFigure().c_str());
  const ScaleRun gated = RunScale(name, true, true);
  if (!gated.ran) return;
  ScaleGoals(name, gated);
  const double ratio = gated.CpuPerEventUs() / free.CpuPerEventUs();
  Goal(name + " CPU per event",
       Text("%.1f µs with the write each second, %.1f µs without: %.2fx", gated.CpuPerEventUs(),
            free.CpuPerEventUs(), ratio),
       Text("<= %.1fx", kGateCpuGoalRatio), ratio <= kGateCpuGoalRatio);
  std::printf("%s service CPU per event: %s\n", name.c_str(), gated.CpuFigure().c_str());
}

// The asker's own events meet the lock: `events` of them, then its alarm
// and question on the same connection.
void DoorBehindEvents(int events) {
  LockedDoor door;
  door.name = Text("door-behind-%d-events", events);
  const std::string frames = EventFrames(1, events);
  door.load = [&](SimDevice& asker, const std::vector<std::unique_ptr<SimDevice>>&) {
    if (asker.SendRaw(frames.data(), frames.size()) != 0) Fail(door.name, "the events were not sent");
  };
  door.report = [&](SimDevice& asker, const std::vector<std::unique_ptr<SimDevice>>&) {
    const auto [answered, zero] = EventAnswers(asker, events);
    std::printf("%s: of the %d events sent %.1f s into the lock, %d answered (%d with 0) %.0f s after its end\n",
                door.name.c_str(), events, kSendAt, answered, zero, kSettleSeconds);
  };
  RunLockedDoor(door);
}

// The desktop program's link sends 20 requests that write (a device's
// report asked for, which marks its row), then the operator's "always
// open", under the lock.
void DoorBehindLinkWrites() {
  const std::string name = "door-behind-link-writes";
  constexpr int kRequests = 20;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDoorDevices);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  const auto doors = ConnectDoors(site, kLoadFirst, kDoorDevices, name);
  if (doors.empty()) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<SimDevice*> told = Pointers(doors);
  for (SimDevice* device : told) device->ClearReceived();
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  const auto at = [&](double seconds) { return After(hold.TakenAt(), seconds); };
  bool alive = WaitUntil(site, at(kSendAt));
  Watches keepOpen;
  Clock::time_point openAt;
  if (alive) {
    for (int r = 0; r < kRequests; ++r) {
      if (!link.Send(MSG_C2S_REQUEST_DEVICE_REPORT, Key(kLoadFirst + r % kDoorDevices) + std::string(1, '\0'))) {
        Fail(name, "a request was not sent");
      }
    }
    alive = WaitUntil(site, at(kDoorAt));
  }
  if (alive) {
    openAt = Clock::now();
    keepOpen.AddKeepOpen(told, openAt, at(kHoldSeconds + kSettleSeconds));
    if (!link.Send(MSG_C2S_REQUEST_ALWAYS_OPEN, LinkText("ALWAYSOPEN-BENCH"))) Fail(name, "the command was not sent");
    alive = WaitUntil(site, at(kHoldSeconds));
  }
  hold.Release();
  keepOpen.Join();
  if (alive) alive = WaitUntil(site, After(hold.ReleasedAt(), kSettleSeconds));
  if (!alive) return Fail(name, "the service was gone");
  const int asked = static_cast<int>(std::count_if(told.begin(), told.end(), [](SimDevice* device) {
    return device->Count([](const SimMessage& m) { return m.type == "RequestStatus"; }) > 0;
  }));
  std::printf("%s: %d of the %d devices whose report the link asked for were asked %.0f s after the lock's end\n",
              name.c_str(), asked, kDoorDevices, kSettleSeconds);
  KeepOpenGoal(name, "always-open reached", "the command", told, keepOpen.Figures(), openAt, hold.ReleasedAt());
}

// 130 registered devices each send 20 events under the lock (the service
// reads 16 of each, 2,080 in all: the intake's 2,048 are full); the asker's
// alarm and question come after them.
void DoorBehindFullIntake() {
  constexpr int kFillers = 130;
  constexpr int kEventsEach = 20;
  LockedDoor door;
  door.name = "door-behind-full-intake";
  door.extraDevices = kFillers;
  const std::string frames = EventFrames(1, kEventsEach);
  door.load = [&](SimDevice&, const std::vector<std::unique_ptr<SimDevice>>& fillers) {
    int failed = 0;
    for (const auto& filler : fillers) failed += filler->SendRaw(frames.data(), frames.size()) != 0 ? 1 : 0;
    if (failed > 0) Fail(door.name, Text("%d devices could not send their events", failed));
  };
  door.report = [&](SimDevice&, const std::vector<std::unique_ptr<SimDevice>>& fillers) {
    long answered = 0;
    long zero = 0;
    int closed = 0;
    for (const auto& filler : fillers) {
      const auto [a, z] = EventAnswers(*filler, kEventsEach);
      answered += a;
      zero += z;
      closed += filler->ServiceClosed() ? 1 : 0;
    }
    std::printf("%s: of the %d events sent %.1f s into the lock, %ld answered (%ld with 0) %.0f s after its end; "
                "%d of the %d connections closed by the service\n",
                door.name.c_str(), kFillers * kEventsEach, kSendAt, answered, zero, kSettleSeconds, closed, kFillers);
  };
  RunLockedDoor(door);
}

// The asker names two record files of 30,000 records, one after the other,
// no lock; 0.5 s later it raises an emergency alarm and asks an
// anti-passback question on the same connection, which holds the two
// imports.
void DoorBehindRecordFiles() {
  const std::string name = "door-behind-record-files";
  constexpr long kRecords = 30000;
  constexpr double kDoorAfterNaming = 0.5;
  constexpr double kWatchSeconds = 60;
  constexpr int kAlarmId = 9502;
  const int asker = kLoadFirst + kDoorDevices;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDoorDevices + 1);
  AddEntryReader(site, asker);
  const RecordFile files[] = {
      WriteRecordFile(site, asker, "AccessRecord-door-a.json", "A", kRecords, 0),
      WriteRecordFile(site, asker, "AccessRecord-door-b.json", "B", kRecords, 0),
  };
  if (files[0].md5.empty() || files[1].md5.empty()) return Fail(name, "a record file could not be made");
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  const auto doors = ConnectDoors(site, kLoadFirst, kDoorDevices, name);
  if (doors.empty()) return;
  auto asking = ConnectAsker(site, asker, name);
  if (!asking) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<SimDevice*> told = Pointers(doors);
  told.push_back(asking.get());
  for (SimDevice* device : told) device->ClearReceived();
  // Each file named in a SyncActivity of its own sequence number (1, 2).
  const auto named = Clock::now();
  for (int f = 0; f < 2; ++f) {
    if (asking->SendSyncActivity(files[f].name, files[f].md5, f + 1) != 0) return Fail(name, "a file was not named");
  }
  if (!WaitUntil(site, After(named, kDoorAfterNaming))) return Fail(name, "the service was gone");
  const long rowsAtDoor = RowsOfPrefix(site, "A") + RowsOfPrefix(site, "B");
  const auto alarmAt = Clock::now();
  const auto until = After(alarmAt, kWatchSeconds);
  Watches keepOpen;
  Watches answer;
  keepOpen.AddKeepOpen(told, alarmAt, until);
  if (asking->SendAlarm(kAlarmId, 9, "Door", "2024-05-01 10:00:00") != 0) Fail(name, "the alarm was not sent");
  const auto askedAt = Clock::now();
  answer.Add(*asking, IsAnswer, askedAt, until);
  if (asking->SendAntiPassbackRequest("Internal", "P1", kTraceId) != 0) Fail(name, "the question was not sent");
  keepOpen.Join();
  answer.Join();
  // The imports' answers.
  double seconds[2] = {-1, -1};
  std::string results[2];
  while (site.Alive() && Since(named) < kImportLimitSeconds && (seconds[0] < 0 || seconds[1] < 0)) {
    for (int f = 0; f < 2; ++f) {
      if (seconds[f] < 0 && SyncAnswered(*asking, f + 1, &results[f])) seconds[f] = Since(named);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!site.Alive()) return Fail(name, "the service was gone");
  std::printf("%s: %ld records stored when the door's frames were sent %.1f s after the naming; the files %s and "
              "%s; %ld and %ld of %ld records stored\n",
              name.c_str(), rowsAtDoor, kDoorAfterNaming, Answer(seconds[0], results[0]).c_str(),
              Answer(seconds[1], results[1]).c_str(), RowsOfPrefix(site, "A"), RowsOfPrefix(site, "B"), kRecords);
  const double answered = answer.Figures().front();
  if (seconds[0] >= 0 && seconds[1] >= 0) {
    // When the door's answers came beside the first import's answer.
    const auto firstImport = After(named, std::min(seconds[0], seconds[1]));
    const std::vector<double> all = keepOpen.Figures();
    const bool allTold = std::none_of(all.begin(), all.end(), [](double s) { return s < 0; });
    const auto when = [&](Clock::time_point at) {
      const double from = Seconds(at - firstImport);
      return Text("%.2f s %s the first import's answer", std::abs(from), from < 0 ? "before" : "after");
    };
    std::printf("%s: the last keep-open command came %s, the anti-passback answer %s\n", name.c_str(),
                allTold ? when(After(alarmAt, *std::max_element(all.begin(), all.end()))).c_str()
                        : "to not every device",
                answered < 0 ? "not at all" : when(After(askedAt, answered)).c_str());
  }
  KeepOpenGoal(name, "keep-open commands", "the alarm", told, keepOpen.Figures(), alarmAt, Clock::time_point{});
  AnswerGoal(name, answered, askedAt, Clock::time_point{}, Text("within %.0f s", kWatchSeconds));
}

// A device of version 2 (the service counts its heartbeat ticks down)
// sends a HeartBeat every 5 s; this process holds the write lock for 7
// minutes, and 0.2 s into it the device sends 20 events (the service keeps
// them and reads no more of it), then goes on with its heartbeats.
void HeartbeatsThroughLock() {
  const std::string name = "heartbeats-lock-7min";
  constexpr double kLockSeconds = 7 * 60;
  constexpr int kEvents = 20;
  constexpr double kStoredWithinSeconds = 10;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  SimDeviceConfig config = site.Config(n);
  config.nodeappVer = 2;
  config.heartBeatIntervalMs = 5000;
  config.connectTimeoutMs = 2000;
  SimDevice device(config);
  for (int attempt = 0; attempt < 50 && device.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!site.WaitOnline(n, 1, 1, 20)) return Fail(name, "the device did not come online");
  const int port = device.LocalPort();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  device.ClearReceived();
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  bool alive = WaitUntil(site, After(hold.TakenAt(), kSendAt));
  if (alive) {
    const std::string frames = EventFrames(1, kEvents);
    if (device.SendRaw(frames.data(), frames.size()) != 0) Fail(name, "the events were not sent");
  }
  double closedAt = -1;  // into the lock
  while (alive && Clock::now() < After(hold.TakenAt(), kLockSeconds)) {
    if (closedAt < 0 && device.ServiceClosed()) {
      closedAt = Seconds(Clock::now() - hold.TakenAt());
      std::printf("%s: the service closed the device's connection %.1f s into the lock\n", name.c_str(), closedAt);
    }
    alive = site.Alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  hold.Release();
  if (!alive) return Fail(name, "the service was gone during the lock");
  const std::string where = "FROM AccessRecord WHERE DeviceMAC='" + Key(n) + "'";
  long rows = 0;
  long distinct = 0;
  while (site.Alive() && Since(hold.ReleasedAt()) < kStoredWithinSeconds) {
    rows = QueryInt(site.Folder(), "SELECT COUNT(*) " + where);
    if (rows >= kEvents && EventAnswers(device, kEvents).first == kEvents) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double storedAfter = Since(hold.ReleasedAt());
  if (closedAt < 0 && device.ServiceClosed()) closedAt = Seconds(Clock::now() - hold.TakenAt());
  rows = QueryInt(site.Folder(), "SELECT COUNT(*) " + where);
  distinct = QueryInt(site.Folder(), "SELECT COUNT(DISTINCT CreateTime) " + where);
  const auto [answered, zero] = EventAnswers(device, kEvents);
  device.Disconnect();
  // The log is read once the service has ended (and written it all).
  site.Terminate();
  const int silentLines =
      LogLines(site, {Text("%s:%d ", config.bindIp.c_str(), port), "sent nothing for its heartbeat period"});
  std::printf("%s: %d of the %d events answered (%d with 0) by %.1f s after the lock's end; the service's log "
              "%s\n",
              name.c_str(), answered, kEvents, zero, storedAfter,
              silentLines > 0 ? "says it closed the connection as silent" : "has no line of a silent connection");
  Goal(name + " connection closed as silent",
       closedAt < 0 ? Text("no (connected through the %.0f s lock and %.0f s after it)", kLockSeconds, storedAfter)
                    : Text("yes, %.1f s into the lock%s", closedAt, silentLines > 0 ? " (for its heartbeat period)" : ""),
       "no", closedAt < 0);
  Goal(name + " events stored once",
       Text("%ld of %d events stored (%ld rows) %.1f s after the lock's end", distinct, kEvents, rows, storedAfter),
       Text("%d of %d, once each", kEvents, kEvents), distinct == kEvents && rows == kEvents);
}

}  // namespace orvo::bench::workload
