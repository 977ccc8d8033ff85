// The cases of bench_workload from emergency-lock-2s on (WorkloadBench.cpp
// describes each and its goal lines): what the service does while another
// program keeps the database busy, with an import whose answer was lost,
// and with uploads that are no ordinary files.
#include "bench/workload/WaitingCases.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/Senders.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/ipc/IPCMsg.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

namespace {

// The service is given this long after a hold to finish what waited for it.
constexpr double kSettleSeconds = 5;

// The alarms of the emergency cases: their IDs, one device's each.
constexpr int kFirstAlarmId = 9001;

// Connects devices first..first+count-1, each online; empty (said) when one
// is not.
std::vector<std::unique_ptr<SimDevice>> ConnectAll(const Site& site, int first, int count, const std::string& name) {
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = first; n < first + count; ++n) {
    devices.push_back(site.Connect(n, name));
    if (!devices.back()) return {};
  }
  return devices;
}

// The smallest and largest of the values, as "a" or "a to b".
std::string Range(const std::vector<int>& values) {
  if (values.empty()) return "none";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *low == *high ? Text("%d", *low) : Text("%d to %d", *low, *high);
}

// The descriptors the process holds open now (-1 when they cannot be read).
int OpenDescriptors(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

}  // namespace

// About 20 registered devices online, the emergency opening on, the
// desktop program's link connected; this process holds the database's
// write lock for holdSeconds, and 0.2 s into the hold 5 devices each raise
// an emergency alarm (AlarmCode 9) of their own.
void EmergencyLock(double holdSeconds) {
  const std::string name = Text("emergency-lock-%.0fs", holdSeconds);
  constexpr int kDevices = 20;
  constexpr int kAlarms = 5;
  constexpr double kAlarmsAt = 0.2;
  Site site;
  // A device is told to keep its doors open through its relays.
  RegisterWithDoors(site, kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  DesktopLink link(site.Port());
  link.Keep(MSG_S2C_EMERGENCY_OPEN_NOTIFY);
  if (link.Open(20) < 0) return Fail(name, "the desktop link was not answered");
  link.StartListening();
  const auto devices = ConnectAll(site, kLoadFirst, kDevices, name);
  if (devices.empty()) return;
  for (const auto& device : devices) device->ClearReceived();
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  std::this_thread::sleep_until(After(hold.TakenAt(), kAlarmsAt));
  for (int a = 0; a < kAlarms; ++a) {
    if (devices[a]->SendAlarm(kFirstAlarmId + a, 9, "Door", "2024-05-01 10:00:00") != 0) {
      hold.Release();
      return Fail(name, "an alarm was not sent");
    }
  }
  while (site.Alive() && Clock::now() < After(hold.TakenAt(), holdSeconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hold.Release();
  // The alarms' rows: when the last was stored after the hold's end.
  const auto alarmRows = [&](int a) {
    return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AlarmLog WHERE DeviceMAC='" + Key(kLoadFirst + a) +
                                       "' AND AlarmID='" + std::to_string(kFirstAlarmId + a) + "'");
  };
  double storedAfter = -1;
  while (site.Alive() && Since(hold.ReleasedAt()) < kSettleSeconds) {
    if (storedAfter < 0) {
      int stored = 0;
      for (int a = 0; a < kAlarms; ++a) stored += alarmRows(a) > 0 ? 1 : 0;
      if (stored == kAlarms) storedAfter = Since(hold.ReleasedAt());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  link.StopAsking();
  if (!site.Alive()) Fail(name, "the service was gone after the hold");

  // Keep-open commands: every online device is told once for each alarm.
  std::vector<int> commands;
  int exact = 0;
  for (const auto& device : devices) {
    commands.push_back(device->Count([](const orvo::sim::SimMessage& m) {
      return !m.probe && m.id == MSG_TO_DEVICE_EMERGENCY_KEEP_OPEN;
    }));
    exact += commands.back() == kAlarms ? 1 : 0;
  }
  long total = 0;
  for (const int c : commands) total += c;
  Goal(name + " keep-open commands",
       Text("%s per device for %d alarms (on average %.1f per alarm; %d of %d devices told once per alarm)",
            Range(commands).c_str(), kAlarms, static_cast<double>(total) / kDevices / kAlarms, exact, kDevices),
       "1 per alarm and device", exact == kDevices);

  // The desktop program's notices name the alarming device.
  std::map<std::string, int> notices;
  for (std::string text : link.Kept(MSG_S2C_EMERGENCY_OPEN_NOTIFY)) {
    text.resize(std::min(text.size(), text.find('\0')));
    ++notices[text];
  }
  std::vector<int> perAlarm;
  int noticesOfAlarms = 0;
  for (int a = 0; a < kAlarms; ++a) {
    perAlarm.push_back(notices[Key(kLoadFirst + a)]);
    noticesOfAlarms += perAlarm.back();
  }
  int allNotices = 0;
  for (const auto& [mac, count] : notices) allNotices += count;
  Goal(name + " emergency notices",
       Text("%s per alarm (%d notices for %d alarms%s)", Range(perAlarm).c_str(), allNotices, kAlarms,
            allNotices > noticesOfAlarms ? Text(", %d naming other devices", allNotices - noticesOfAlarms).c_str()
                                         : ""),
       "1 per alarm",
       allNotices == kAlarms && std::all_of(perAlarm.begin(), perAlarm.end(), [](int n) { return n == 1; }));

  std::vector<int> rows;
  for (int a = 0; a < kAlarms; ++a) rows.push_back(alarmRows(a));
  Goal(name + " alarm rows",
       Text("%s per alarm%s", Range(rows).c_str(),
            storedAfter < 0 ? Text(", not all stored %.0f s after the hold", kSettleSeconds).c_str()
                            : Text(", all stored %.2f s after the hold's end", storedAfter).c_str()),
       "1 per alarm", std::all_of(rows.begin(), rows.end(), [](int n) { return n == 1; }));
}

// Registered devices each upload a file of mobile-access statuses (5 of the
// site's credentials) and name it in a SyncMobileAccess while this process
// holds the database's write lock; 2 s after the lock was taken the service
// gets SIGTERM, with the lock still held or (releasedFirst) 100 ms after it
// was let go. Once the service ended (the lock let go then), the statuses
// stored are counted.
void MobileAccessStop(bool releasedFirst) {
  const std::string name = releasedFirst ? "mobile-access-sigterm-released" : "mobile-access-sigterm";
  constexpr int kDevices = 20;
  constexpr int kPins = 5;
  constexpr double kStopAt = 2;
  constexpr double kReleaseBeforeStop = 0.1;
  const std::string fileName = "MobileAccess-status.json";
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  // Credential i (PIN 500000 + i) of person Mi, all paired (Status 0);
  // device d's file sets those of d * kPins .. d * kPins + kPins - 1 to 1.
  site.Folder().Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kDevices * kPins - 1) +
                     ") INSERT INTO User (PersonnelID, Name, DepartmentID) SELECT 'M' || i, 'Mobile ' || i, 1 "
                     "FROM n;"
                     "INSERT INTO MobileAccess (UserID, Pin, [Key], Status) SELECT ID, "
                     "CAST(500000 + CAST(substr(PersonnelID, 2) AS INTEGER) AS TEXT), 'key-' || PersonnelID, 0 "
                     "FROM User WHERE PersonnelID LIKE 'M%';");
  const auto pinsOf = [&](int d) {
    std::string list;
    for (int k = 0; k < kPins; ++k) list += Text("%s'%d'", k > 0 ? "," : "", 500000 + d * kPins + k);
    return list;
  };
  if (QueryInt(site.Folder(), "SELECT COUNT(*) FROM MobileAccess") != kDevices * kPins) {
    return Fail(name, "the site's credentials could not be made");
  }
  std::vector<std::string> md5s;
  for (int d = 0; d < kDevices; ++d) {
    std::string json = "{\"MobileAccess\":[";
    for (int k = 0; k < kPins; ++k) {
      json += Text("%s{\"Pin\":\"%d\",\"Status\":1}", k > 0 ? "," : "", 500000 + d * kPins + k);
    }
    md5s.push_back(WriteEncryptedUpload(site, kLoadFirst + d, fileName, json + "]}"));
    if (md5s.back().empty()) return Fail(name, "an upload could not be made");
  }
  if (!site.Start(name)) return;
  const auto devices = ConnectAll(site, kLoadFirst, kDevices, name);
  if (devices.empty()) return;
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  for (int d = 0; d < kDevices; ++d) {
    devices[d]->ClearReceived();
    devices[d]->SendSyncMobileAccess(fileName, md5s[d], "1");
  }
  if (releasedFirst) {
    std::this_thread::sleep_until(After(hold.TakenAt(), kStopAt - kReleaseBeforeStop));
    hold.Release();
  }
  std::this_thread::sleep_until(After(hold.TakenAt(), kStopAt));
  const bool alive = site.Alive();
  const double stopSeconds = site.Terminate();
  hold.Release();
  if (!alive) Fail(name, "the service was gone before its stop");

  int answered = 0;
  int zero = 0;
  int stored = 0;
  std::map<std::string, int> others;
  for (int d = 0; d < kDevices; ++d) {
    std::string result;
    bool got = false;
    for (const orvo::sim::SimMessage& m : devices[d]->Received()) {
      if (m.type == "Ack" && m.Param("MsgSeq") == "1") {
        result = m.Param("Result");
        got = true;
      }
    }
    if (!got) continue;
    ++answered;
    if (result != "0") {
      ++others[result];
      continue;
    }
    ++zero;
    const int set = QueryInt(site.Folder(),
                             "SELECT COUNT(*) FROM MobileAccess WHERE Status=1 AND Pin IN (" + pinsOf(d) + ")");
    stored += set == kPins ? 1 : 0;
  }
  std::string otherText;
  for (const auto& [result, count] : others) otherText += Text(", %d with %s", count, result.c_str());
  std::printf("%s: %d of %d uploads answered (%d with 0%s) before the service's stop; the service ended %s; %d of "
              "the %d statuses stored in all\n",
              name.c_str(), answered, kDevices, zero, otherText.c_str(),
              stopSeconds < 0 ? "only when killed 10 s after SIGTERM"
                              : Text("%.2f s after SIGTERM", stopSeconds).c_str(),
              QueryInt(site.Folder(), "SELECT COUNT(*) FROM MobileAccess WHERE Status=1"), kDevices * kPins);
  Goal(name + " statuses stored",
       Text("%d of the %d uploads answered 0 (%d of %d answered at all)", stored, zero, answered, kDevices),
       "all of them", stored == zero);
}

// 2,500 registered devices each connect again every second, from their own
// addresses, with a status report whose MD5 texts differ from their rows,
// through a 60 s hold of the database's write lock; the light device sends
// an event every 0.5 s and the desktop program's link asks every 2 s.
void ReconnectLock() {
  const std::string name = "reconnect-lock-60s";
  constexpr int kDevices = 2500;
  constexpr double kHoldAt = 10;
  constexpr double kHoldSeconds = 60;
  constexpr double kAfterHoldSeconds = 20;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  ProbeOptions options = LightProbes();
  options.newcomerAt = kHoldAt + kHoldSeconds + 2;  // once the database is free again
  // The light device's events go on every 0.5 s through the hold, each
  // awaited long beyond its end (the load stops 20 s after it).
  options.pipelined = true;
  options.eventWaitMs = static_cast<int>((kHoldSeconds + 90) * 1000);
  Probes probes(site, name, options);
  if (!probes.Connect(true)) return;
  ServiceGuard guard(site.Pid(), name);
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  config.threads = 2;
  // A device's connection lasts a second, then it connects again at once;
  // one the service closed comes back a second later.
  config.lifeMs = 1000;
  config.reopenMs = 1000;
  config.repeated = {""};
  for (int d = 0; d < kDevices; ++d) {
    SimDeviceConfig device = site.Config(kLoadFirst + d);
    // Files none of the service's: a key send is due after every report.
    device.acMetaMD5 = "0123456789abcdef0123456789abcdef";
    device.scheduleMD5 = "1123456789abcdef0123456789abcdef";
    device.configMD5 = "2123456789abcdef0123456789abcdef";
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(orvo::sim::StatusFrame(device));
  }
  const auto start = Clock::now();
  orvo::bench::Senders load(config);
  const bool online = site.WaitOnline(kLoadFirst, kDevices, kDevices * 9 / 10, 30);
  std::printf("%s: %d of %d reconnecting devices online after %.1f s%s\n", name.c_str(),
              site.Online(kLoadFirst, kDevices), kDevices, Since(start),
              online ? "" : " (fewer than nine in ten; the load goes on)");
  WriteLockHold hold(site.Folder());
  probes.Begin();
  bool alive = RunUntil(site, probes, kHoldAt);
  if (!alive || !hold.Take()) {
    probes.End();
    load.Stop();
    return Fail(name, alive ? "the write lock could not be taken" : "the service was gone before the hold");
  }
  const auto countsAtTake = load.Counts();
  int descriptors = -1;
  while (alive && Clock::now() < After(hold.TakenAt(), kHoldSeconds)) {
    descriptors = std::max(descriptors, OpenDescriptors(site.Pid()));
    alive = site.Alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const int descriptorsAtRelease = OpenDescriptors(site.Pid());
  hold.Release();
  const auto countsAtRelease = load.Counts();
  if (alive) alive = RunUntil(site, probes, kHoldAt + kHoldSeconds + kAfterHoldSeconds);
  const auto countsAtEnd = load.Counts();
  load.Stop();
  const auto loadStopped = Clock::now();
  // The light device's answers still due are awaited here.
  probes.End();
  const long peakKb = guard.PeakKb();
  guard.Stop();
  std::printf("%s: %ld connections made during the hold, %ld after it (%ld closed by the service in all); the "
              "service held %d descriptors at most during the hold (sampled every 0.25 s), %d at its end; %d of "
              "%d devices online at the end\n",
              name.c_str(), countsAtRelease.made - countsAtTake.made, countsAtEnd.made - countsAtRelease.made,
              countsAtEnd.closed, descriptors, descriptorsAtRelease,
              site.Alive() ? site.Online(kLoadFirst, kDevices) : 0, kDevices);
  // When the light device's events were answered, from the hold's end on.
  int answered = 0;
  int sent = 0;
  double firstAnswer = -1;
  double lastAnswer = -1;
  for (const SampleEvent& event : probes.Events()) {
    if (event.sentAt < hold.TakenAt()) continue;
    ++sent;
    if (std::isinf(event.seconds)) continue;
    ++answered;
    const double after = std::chrono::duration<double>(After(event.sentAt, event.seconds) - hold.ReleasedAt()).count();
    firstAnswer = firstAnswer < 0 ? after : std::min(firstAnswer, after);
    lastAnswer = std::max(lastAnswer, after);
  }
  std::printf("%s: the light device sent %d events from the hold's start on, %d of them were answered%s; the load "
              "stopped %.0f s after the hold's end\n",
              name.c_str(), sent, answered,
              answered == 0 ? ""
                            : Text(", the first answer %.1f s and the last %.1f s after the hold's end", firstAnswer,
                                   lastAnswer)
                                  .c_str(),
              std::chrono::duration<double>(loadStopped - hold.ReleasedAt()).count());
  probes.ReportLoad(false);
  HoldEventsGoals(name, probes.Events(), hold.TakenAt(), hold.ReleasedAt(), options.eventWaitMs);
  Goal(name + " memory", Text("peak %.0f MB", peakKb / 1024.0), Text("< %.0f MB", kMemoryGoalMb),
       !guard.Killed() && peakKb / 1024.0 < kMemoryGoalMb);
}

// A device names a record file of 200,000 records; once half of them are
// stored its connection is reset, so that the answer cannot reach it. It
// connects again, the same file is put in place again (written under
// another name and renamed, as an upload is), and it names the file again.
void ReuploadAfterReset() {
  const std::string name = "reupload-after-reset";
  constexpr long kRecords = 200000;
  constexpr double kStoreLimitSeconds = 120;
  const std::string prefix = "R";
  Site site;
  const RecordFile file = WriteRecordFile(site, kUploader, "AccessRecord-reset.json", prefix, kRecords, 0);
  if (file.md5.empty()) return Fail(name, "the record file could not be made");
  const SpareCopy spare(site, kUploader, file);
  if (!spare.Error().empty()) return Fail(name, spare.Error());
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  ServiceGuard guard(site.Pid(), name);
  Clock::time_point named;
  long rows = 0;
  if (!NameAndWaitForRows(name, site, *uploader, file, prefix, kRecords / 2, kStoreLimitSeconds, &named, &rows)) {
    return;
  }
  uploader->SendAndEnd("", SimDevice::End::kReset);
  std::printf("%s: the connection reset %.1f s after the file was named, %ld of its records stored then\n",
              name.c_str(), Since(named), rows);
  // The device comes back: a new connection that reports when asked.
  uploader->ClearReceived();
  for (int attempt = 0; attempt < 50 && uploader->Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!uploader->IsConnected() || !uploader->WaitForType("RequestStatus", 10000)) {
    return Fail(name, "the device could not connect again");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its report goes first
  if (const std::string why = spare.PutInPlace(); !why.empty()) return Fail(name, why);
  const long before = RowsOfPrefix(site, prefix);
  const double againAt = Since(named);
  std::string result;
  const double seconds = Import(*uploader, file, static_cast<int>(kImportLimitSeconds * 1000), &result, 2);
  std::printf("%s: the file named again %.1f s after the first naming (%ld records stored then): %s\n", name.c_str(),
              againAt, before, Answer(seconds, result).c_str());
  if (!site.Alive() || guard.Killed()) Fail(name, "the service was gone after the file was named again");
  const long stored = RowsOfPrefix(site, prefix);
  const long distinct = DistinctOfPrefix(site, prefix);
  Goal(name + " records stored twice",
       Text("%ld (%ld rows, %ld distinct personnel IDs; the second naming %s)", stored - distinct, stored, distinct,
            Answer(seconds, result).c_str()),
       "0", seconds >= 0 && stored == distinct);
}

// One device names an upload that is a symbolic link to /dev/zero, another
// a FIFO in its upload folder; then a third names an ordinary record file
// of 1,000 records. Then the service gets SIGTERM.
void SpecialFiles() {
  const std::string name = "special-files";
  constexpr double kAnswerGoalSeconds = 5;
  constexpr double kAnswerLimitSeconds = 30;
  constexpr double kStopGoalSeconds = 3;
  const int zeroDevice = kLoadFirst;
  const int fifoDevice = kLoadFirst + 1;
  const int ordinaryDevice = kLoadFirst + 2;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 3);
  const RecordFile ordinary = WriteRecordFile(site, ordinaryDevice, "AccessRecord-ordinary.json", "S", 1000, 0);
  if (ordinary.md5.empty()) return Fail(name, "the record file could not be made");
  const fs::path zeroFolder = site.Folder().Root() / "Upload" / Key(zeroDevice);
  const fs::path fifoFolder = site.Folder().Root() / "Upload" / Key(fifoDevice);
  std::error_code error;
  fs::create_directories(zeroFolder, error);
  fs::create_directories(fifoFolder, error);
  fs::create_symlink("/dev/zero", zeroFolder / "AccessRecord-zero.json", error);
  if (error) return Fail(name, "the link to /dev/zero could not be made: " + error.message());
  if (::mkfifo((fifoFolder / "AccessRecord-fifo.json").c_str(), 0644) != 0) {
    return Fail(name, "the FIFO could not be made");
  }
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> devices[] = {site.Connect(zeroDevice, name), site.Connect(fifoDevice, name),
                                          site.Connect(ordinaryDevice, name)};
  if (!devices[0] || !devices[1] || !devices[2]) return;
  const std::string anyMd5(32, '0');
  devices[0]->ClearReceived();
  devices[0]->SendSyncActivity("AccessRecord-zero.json", anyMd5, 1);
  devices[1]->ClearReceived();
  devices[1]->SendSyncActivity("AccessRecord-fifo.json", anyMd5, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string result;
  const double seconds = Import(*devices[2], ordinary, static_cast<int>(kAnswerLimitSeconds * 1000), &result);
  std::string zeroResult = "none";
  std::string fifoResult = "none";
  SyncAnswered(*devices[0], 1, &zeroResult);
  SyncAnswered(*devices[1], 1, &fifoResult);
  std::printf("%s: the link to /dev/zero answered %s, the FIFO %s; the ordinary file %s; %ld of its %ld records "
              "stored\n",
              name.c_str(), zeroResult.c_str(), fifoResult.c_str(), Answer(seconds, result).c_str(),
              RowsOfPrefix(site, "S"), ordinary.records);
  Goal(name + " ordinary file answered",
       seconds < 0 ? Text("not answered within %.0f s", kAnswerLimitSeconds)
                   : Text("answered %s after %.2f s", result.c_str(), seconds),
       Text("< %.0f s", kAnswerGoalSeconds), seconds >= 0 && seconds < kAnswerGoalSeconds);
  const bool alive = site.Alive();
  const double stopSeconds = site.Terminate();
  if (!alive) Fail(name, "the service was gone before its stop");
  Goal(name + " stop",
       stopSeconds < 0 ? std::string("not ended 10 s after SIGTERM (killed then)")
                       : Text("ended %.2f s after SIGTERM", stopSeconds),
       Text("< %.0f s", kStopGoalSeconds), stopSeconds >= 0 && stopSeconds < kStopGoalSeconds);
}

}  // namespace orvo::bench::workload
