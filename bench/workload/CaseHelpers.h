#pragma once
// What several cases of bench_workload build their devices' traffic and
// their sites from: a device's events as it writes them, the questions of
// an anti-passback reader and the devices that ask them, doors released by
// an emergency and the watches that time their commands, processes that
// keep processors busy beside a load, and the load average their lines end
// with.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

// The anti-passback modes of an entry and an exit reader.
inline constexpr int kEntryMode = 1;
inline constexpr int kExitMode = 2;

// The machine's load average (1, 5 and 15 minutes), for the lines printed.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The present time as a device with a set clock stamps its events.
inline int Now() { return static_cast<int>(std::time(nullptr)); }

// Processes beside the load that each keep a processor busy (a shell's
// endless loop), from construction until the end of the object.
class BusyProcesses {
 public:
  explicit BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;
  size_t Count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// ---- A device's events ----

// A device's event: its Seq and Time (0: a device without a clock), and
// either the personnel ID it names (an event of Type 4) or the card shown
// (a card's passage, Type 3, the person found by the card); Response 0 is
// an accepted passage (a row of Status 0), and AccessMode 1 an entry, 2 an
// exit, 0 neither.
struct Event {
  int seq = 0;
  int time = 0;
  std::string person;
  std::string card;
  int mode = 0;
  int response = 1;
};

// An event naming its person (refused, no access mode), and a card's
// accepted passage.
inline Event Named(int seq, int time, std::string person, int mode = 0, int response = 1) {
  Event e;
  e.seq = seq;
  e.time = time;
  e.person = std::move(person);
  e.mode = mode;
  e.response = response;
  return e;
}
inline Event Passage(int seq, int time, std::string card, int mode) {
  Event e;
  e.seq = seq;
  e.time = time;
  e.card = std::move(card);
  e.mode = mode;
  e.response = 0;
  return e;
}

inline std::string Frame(const Event& e) {
  orvo::sim::SimParams params = e.card.empty() ? orvo::sim::ActivityParams(4, e.response, e.person, "", e.time, e.seq)
                                               : orvo::sim::ActivityParams(3, e.response, "", e.card, e.time, e.seq);
  for (auto& [key, value] : params) {
    if (key == "AccessMode") value = std::to_string(e.mode);
  }
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY,
                               orvo::sim::MessageBody("ReportActivity", params), 1);
}

inline std::string Frames(const std::vector<Event>& events) {
  std::string bytes;
  for (const Event& e : events) bytes += Frame(e);
  return bytes;
}

inline std::vector<int> Seqs(const std::vector<Event>& events) {
  std::vector<int> seqs;
  for (const Event& e : events) seqs.push_back(e.seq);
  return seqs;
}

// The person's rows in a count by person (RowsByPerson): 0 when none.
inline long RowsOf(const std::map<std::string, long>& rows, const std::string& person) {
  const auto found = rows.find(person);
  return found == rows.end() ? 0 : found->second;
}

// ---- Anti-passback ----

// The device asks for the person at its reader ("Internal": its entry
// reader; "Wiegand": its exit reader, WiegandA): the answer's Result, "0"
// allowed, "1" refused, "" none within the time.
inline std::string Ask(SimDevice& device, const std::string& reader, const std::string& person,
                       const std::string& trace, double seconds = 5) {
  if (device.SendAntiPassbackRequest(reader, person, trace) != 0) return "";
  const auto isAnswer = [&](const orvo::sim::SimMessage& m) {
    return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
  };
  if (!device.WaitFor(isAnswer, static_cast<int>(seconds * 1000))) return "";
  for (const orvo::sim::SimMessage& m : device.Received()) {
    if (isAnswer(m)) return m.Param("Result");
  }
  return "";
}

inline std::string Verdict(const std::string& result) {
  if (result == "1") return "refused";
  if (result == "0") return "allowed";
  return "not answered";
}

// Device n's readers of those anti-passback modes (DeviceAntiPassbackSetting
// rows: "Internal", "WiegandA", ...).
inline void AddReaders(const Site& site, int n, const std::vector<std::pair<std::string, int>>& readers) {
  for (const auto& [sensor, mode] : readers) {
    site.Folder().Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, '" +
                       sensor + "', " + std::to_string(mode) + " FROM Devices WHERE Mac = '" + Key(n) + "';");
  }
}

// Device n's own reader is an entry reader with anti-passback.
inline void AddEntryReader(const Site& site, int n) {
  site.Folder().Exec("INSERT INTO DeviceAntiPassbackSetting (DeviceID, SensorType, AccessMode) SELECT ID, "
                     "'Internal', " + std::to_string(kEntryMode) + " FROM Devices WHERE Mac='" + Key(n) + "';");
}

// A registered device with readers of those anti-passback modes
// (AddReaders), connected and holding its configuration file: its report
// names one the service does not know, so that it is sent its files. Null
// (said) when it did not get its rules.
inline std::unique_ptr<SimDevice> ReaderDevice(Site& site, int n, const std::string& name) {
  SimDeviceConfig config = site.Config(n);
  config.tftpPort = site.Folder().TftpPort();
  config.configMD5 = "3123456789abcdef0123456789abcdef";
  config.connectTimeoutMs = 2000;
  auto device = std::make_unique<SimDevice>(config);
  for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device->WaitForFetched("ConfigUrl", 30000)) {
    Fail(name, "the asking device did not get its configuration file");
    return nullptr;
  }
  return device;
}

// ---- Doors ----

// Devices first..first+count-1 are registered, each with a door on relay
// A, and an emergency alarm opens every door (SystemSetting
// OpenDoorAtEmergency "1"), the doors neither kept open nor locked down yet.
inline void RegisterWithDoors(const Site& site, int first, int count) {
  orvo::bench::RegisterDeviceRange(site.Folder(), first, count);
  site.Folder().Exec("INSERT INTO DeviceRelay (DeviceID, RelayType, RelayName) SELECT ID, 'RelayTypeA', 'Door' "
                     "FROM Devices WHERE Mac BETWEEN '" +
                     Key(first) + "' AND '" + Key(first + count - 1) +
                     "';"
                     "REPLACE INTO SystemSetting (Key, Value) VALUES ('OpenDoorAtEmergency', '1'), "
                     "('AlwaysOpen', '0'), ('LockDown', '0');");
}

// The desktop program's link opened and heard from then on; false (the
// case failed) when the service did not answer it.
inline bool OpenListening(const std::string& name, DesktopLink& link) {
  if (link.Open(20) < 0) {
    Fail(name, "the desktop link was not answered");
    return false;
  }
  link.StartListening();
  return true;
}

// Devices first..first+count-1 connected, each from its own address and
// answering the service's status requests (with fetchKeySend false they
// leave the files a KeySend offers them unfetched); empty (the case failed)
// when not all are online within 30 s.
inline std::vector<std::unique_ptr<SimDevice>> ConnectDoors(const Site& site, int first, int count,
                                                            const std::string& name, bool fetchKeySend = true) {
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = first; n < first + count; ++n) {
    SimDeviceConfig config = site.Config(n);
    config.connectTimeoutMs = 2000;
    config.fetchKeySend = fetchKeySend;
    devices.push_back(std::make_unique<SimDevice>(config));
    for (int attempt = 0; attempt < 50 && devices.back()->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!site.WaitOnline(first, count, count, 30)) {
    Fail(name, Text("only %d of %d devices came online", site.Online(first, count), count));
    return {};
  }
  return devices;
}

// A door's command to keep open that an emergency sends.
inline bool IsKeepOpen(const orvo::sim::SimMessage& m) {
  return !m.probe && m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN;
}

// Times, each on a thread of its own, how soon a device received the first
// message a predicate takes, from a moment on: the seconds, or -1 when none
// came by the deadline.
class Watches {
 public:
  ~Watches() { Join(); }

  void Add(SimDevice& device, std::function<bool(const orvo::sim::SimMessage&)> match, Clock::time_point from,
           Clock::time_point until) {
    seconds_.push_back(-1);
    double* out = &seconds_.back();
    threads_.emplace_back([&device, match = std::move(match), from, until, out] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (device.WaitFor(match, static_cast<int>(std::max<int64_t>(0, left)))) *out = Seconds(Clock::now() - from);
    });
  }
  // Every device's first keep-open command.
  void AddKeepOpen(const std::vector<SimDevice*>& devices, Clock::time_point from, Clock::time_point until) {
    for (SimDevice* device : devices) Add(*device, IsKeepOpen, from, until);
  }
  // Waits until every watch has ended.
  void Join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }
  // After Join: the watches' figures, in the order they were added.
  std::vector<double> Figures() const { return {seconds_.begin(), seconds_.end()}; }

 private:
  std::deque<double> seconds_;  // its elements stay where they are as it grows
  std::vector<std::thread> threads_;
};

}  // namespace orvo::bench::workload
