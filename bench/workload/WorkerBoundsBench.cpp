// The cases of bench_workload from import-killed on (WorkloadBench.cpp
// describes each and its goal lines).
#include "bench/workload/WorkerBoundsCases.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/Senders.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace {

// The devices that ask for their user file again and again (overload-mix).
constexpr int kAcidFirst = kBase + 10;
constexpr int kAcidDevices = 4;
// The light device: one sample device sending an event every 0.5 s.
constexpr double kLightEverySeconds = 0.5;
// A record file's import is waited for this long at most.
constexpr double kImportLimitSeconds = 300;
// The threads beside the worker are to be idle this soon after a load
// stopped; the watch gives up after the limit.
constexpr double kIdleGoalSeconds = 10;
constexpr double kIdleLimitSeconds = 120;
// The hold of the write lock is to end in the events' answers this soon.
constexpr double kHoldAnswerGoalSeconds = 1;

ProbeOptions LightProbes() {
  ProbeOptions options;
  options.samples = 1;
  options.sampleEverySeconds = kLightEverySeconds;
  return options;
}

// The rows of a record file's records: their personnel IDs are the
// file's prefix and seven digits (read through the personnel ID index).
long RowsOfPrefix(const Site& site, const std::string& prefix) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID BETWEEN '" + prefix +
                                     "0000000' AND '" + prefix + "9999999'");
}

// The device names its file (SyncActivity, sequence 1) and the rows of the
// prefix are counted until `until` of them are stored, the file is
// answered (*answer) or limitSeconds have gone by. Fails the case (said,
// false) when the file was answered first or not enough were stored; the
// rows counted in *rows and the time of the naming in *named.
bool NameAndWaitForRows(const std::string& name, const Site& site, SimDevice& device, const RecordFile& file,
                        const std::string& prefix, long until, double limitSeconds, Clock::time_point* named,
                        long* rows) {
  *named = Clock::now();
  device.ClearReceived();
  if (device.SendSyncActivity(file.name, file.md5, 1) != 0) {
    Fail(name, "the SyncActivity was not sent");
    return false;
  }
  std::string answer;
  *rows = 0;
  while (site.Alive() && Since(*named) < limitSeconds) {
    if (SyncAnswered(device, 1, &answer)) break;
    *rows = RowsOfPrefix(site, prefix);
    if (*rows >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!answer.empty()) {
    Fail(name, Text("the file was answered (%s) before %ld of its records were stored", answer.c_str(), until));
    return false;
  }
  if (*rows < until) {
    Fail(name, Text("only %ld records stored %.0f s after the file was named", *rows, Since(*named)));
    return false;
  }
  return true;
}
long DistinctOfPrefix(const Site& site, const std::string& prefix) {
  return QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) FROM AccessRecord WHERE PersonnelID BETWEEN '" +
                                     prefix + "0000000' AND '" + prefix + "9999999'");
}

// The light device's events around a hold of the database's write lock:
// those neither sent during the hold nor waiting when it began (the
// median and slowest answer, < 1 s each), and those that were, all
// answered within 1 s of the hold's end.
void HoldEventsGoals(const std::string& name, const std::vector<SampleEvent>& events, Clock::time_point taken,
                     Clock::time_point released) {
  std::vector<double> outside;
  long caught = 0;
  long unanswered = 0;
  double latest = -std::numeric_limits<double>::infinity();
  for (const SampleEvent& event : events) {
    const bool answered = !std::isinf(event.seconds);
    const Clock::time_point answeredAt = After(event.sentAt, answered ? event.seconds : 0);
    if (event.sentAt >= released || (answered && answeredAt <= taken)) {
      outside.push_back(event.seconds);
      continue;
    }
    ++caught;
    if (!answered) {
      ++unanswered;
    } else {
      latest = std::max(latest, std::chrono::duration<double>(answeredAt - released).count());
    }
  }
  EventsGoal(name + " light device events", outside);
  std::string figure;
  if (caught == 0) {
    figure = "no event was sent during the hold";
  } else if (unanswered > 0) {
    figure = Text("%ld of %ld events of the hold not answered within %d s", unanswered, caught, kEventWaitMs / 1000);
  } else if (latest <= 0) {
    figure = Text("all %ld events of the hold answered before its end", caught);
  } else {
    figure = Text("the last of %ld events of the hold answered %.2f s after its end", caught, latest);
  }
  Goal(name + " events in the hold", figure, Text("< %.0f s after its end", kHoldAnswerGoalSeconds),
       caught > 0 && unanswered == 0 && latest < kHoldAnswerGoalSeconds);
}

// A device that fetches nothing a KeySend names (the user files asked for
// stay offered), connected and online; null (said) when it is not.
std::unique_ptr<SimDevice> ConnectQuiet(const Site& site, int n, const std::string& name) {
  SimDeviceConfig config = site.Config(n);
  config.fetchKeySend = false;
  auto device = std::make_unique<SimDevice>(config);
  for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (device->IsConnected() && site.WaitOnline(n, 1, 1, 20)) return device;
  Fail(name, "device " + SimMac(n) + " did not come online");
  return nullptr;
}

// The frames of a RequestACID "ALL" (the device's whole user file).
std::string RequestAllFrame() {
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_REQUEST_ACID,
                               orvo::sim::MessageBody("RequestACID", {{"Count", "0"}, {"ACID", "ALL"}}), 1);
}

}  // namespace

// A record file of 200,000 records is named; once 40 % of them are in the
// database the service is killed, started again on the same program
// folder, and the device names the same file again.
void ImportKilled() {
  const std::string name = "import-killed";
  constexpr long kRecords = 200000;
  constexpr long kKillAt = kRecords * 2 / 5;
  constexpr double kStoreLimitSeconds = 120;
  const std::string prefix = "K";
  Site site;
  const auto made = Clock::now();
  const RecordFile file = WriteRecordFile(site, kUploader, "AccessRecord-killed.json", prefix, kRecords, 0);
  if (file.md5.empty()) return Fail(name, "the record file could not be made");
  std::printf("%s: %s holds %ld records, %.1f MiB encrypted, made in %.1f s\n", name.c_str(), file.name.c_str(),
              file.records, file.bytes / 1048576.0, Since(made));
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  {
    ServiceGuard guard(site.Pid(), name);
    Clock::time_point named;
    long rows = 0;
    if (!NameAndWaitForRows(name, site, *uploader, file, prefix, kKillAt, kStoreLimitSeconds, &named, &rows)) return;
    const double seconds = Since(named);
    site.Kill();
    std::printf("%s: the service killed %.1f s after the file was named; %ld of its %ld records were stored then\n",
                name.c_str(), seconds, RowsOfPrefix(site, prefix), kRecords);
  }
  uploader.reset();
  const auto restart = Clock::now();
  if (!site.Start(name)) return;
  const bool back = fs::exists(site.Folder().Root() / "Upload" / Key(kUploader) / file.name);
  std::printf("%s: the service took connections again %.1f s after its restart; the file %s its upload path\n",
              name.c_str(), Since(restart), back ? "is back at" : "is not at");
  uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  ServiceGuard guard(site.Pid(), name);
  std::string result;
  const double seconds = Import(*uploader, file, static_cast<int>(kImportLimitSeconds * 1000), &result);
  std::printf("%s: the file named again: %s\n", name.c_str(),
              seconds < 0 ? Text("not answered within %.0f s", kImportLimitSeconds).c_str()
                          : Text("answered %s after %.1f s", result.c_str(), seconds).c_str());
  if (!site.Alive() || guard.Killed()) Fail(name, "the service was gone after the file was named again");
  const std::string where = "FROM AccessRecord WHERE DeviceMAC='" + Key(kUploader) + "'";
  const long rows = QueryInt(site.Folder(), "SELECT COUNT(*) " + where);
  const long distinct = QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) " + where);
  Goal(name + " records stored twice",
       Text("%ld (%ld rows, %ld distinct personnel IDs)", rows - distinct, rows, distinct), "0", rows == distinct);
  Goal(name + " records stored",
       Text("%ld of %ld (%ld distinct), the file named again %s", rows, kRecords, distinct,
            Answer(seconds, result).c_str()),
       "every one, once, answered 0", seconds >= 0 && result == "0" && rows == kRecords && distinct == kRecords);
}

// A record file of 200,000 records is named; while its records are being
// stored a new file of 5,000 other records is put in its place (written
// under a temporary name beside it and renamed over it, as the upload
// server does); once the first is answered the device names the new one.
void Reupload() {
  const std::string name = "reupload";
  constexpr long kFirstRecords = 200000;
  constexpr long kSecondRecords = 5000;
  constexpr long kRenameAt = 10000;  // rows of the first file stored
  constexpr double kStoreLimitSeconds = 120;
  const std::string fileName = "AccessRecord-upload.json";
  const std::string partName = fileName + ".part1";
  Site site;
  const RecordFile first = WriteRecordFile(site, kUploader, fileName, "A", kFirstRecords, 0);
  RecordFile second = WriteRecordFile(site, kUploader, partName, "B", kSecondRecords, 0);
  if (first.md5.empty() || second.md5.empty()) return Fail(name, "the record files could not be made");
  second.name = fileName;
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  ServiceGuard guard(site.Pid(), name);
  Clock::time_point named;
  long rows = 0;
  if (!NameAndWaitForRows(name, site, *uploader, first, "A", kRenameAt, kStoreLimitSeconds, &named, &rows)) return;
  std::string firstResult;
  const fs::path folder = site.Folder().Root() / "Upload" / Key(kUploader);
  std::error_code error;
  fs::rename(folder / partName, folder / fileName, error);
  if (error) return Fail(name, "the new file could not be put in place: " + error.message());
  std::printf("%s: the new file put in place %.1f s after the first was named, %ld of its records stored then\n",
              name.c_str(), Since(named), rows);
  const bool answered = AwaitSync(site, *uploader, 1, kImportLimitSeconds - Since(named), &firstResult);
  const double firstSeconds = answered ? Since(named) : -1;
  std::printf("%s: the first file %s; the new file %s then\n", name.c_str(), Answer(firstSeconds, firstResult).c_str(),
              fs::exists(folder / fileName) ? "was there" : "was gone");
  std::string secondResult;
  double secondSeconds = -1;
  if (answered) {
    secondSeconds = Import(*uploader, second, 60000, &secondResult, 2);
    std::printf("%s: the new file named: %s\n", name.c_str(), Answer(secondSeconds, secondResult).c_str());
  }
  if (!site.Alive() || guard.Killed()) Fail(name, "the service was gone at the end");
  const long firstRows = RowsOfPrefix(site, "A");
  const long firstDistinct = DistinctOfPrefix(site, "A");
  const long secondRows = RowsOfPrefix(site, "B");
  const long secondDistinct = DistinctOfPrefix(site, "B");
  Goal(name + " records stored",
       Text("first file %ld of %ld (%ld distinct), %s; new file %ld of %ld (%ld distinct), %s", firstRows,
            kFirstRecords, firstDistinct, answered ? ("answered " + firstResult).c_str() : "not answered",
            secondRows, kSecondRecords, secondDistinct,
            secondSeconds < 0 ? "not answered" : ("answered " + secondResult).c_str()),
       "every one, once, both answered 0",
       firstResult == "0" && secondSeconds >= 0 && secondResult == "0" && firstRows == kFirstRecords &&
           firstDistinct == kFirstRecords && secondRows == kSecondRecords && secondDistinct == kSecondRecords);
}

// 100 registered devices each name a record file of 5,000 records at
// once; the database's log is sampled until 5 s after the last answer.
void WalImports() {
  const std::string name = "wal-imports";
  constexpr int kDevices = 100;
  constexpr long kRecords = 5000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  const auto made = Clock::now();
  std::vector<RecordFile> files;
  for (int d = 0; d < kDevices; ++d) {
    files.push_back(WriteRecordFile(site, kLoadFirst + d, "AccessRecord-wal.json", Text("F%03d", d), kRecords, 0));
    if (files.back().md5.empty()) return Fail(name, "a record file could not be made");
  }
  std::printf("%s: %d files of %ld records made in %.1f s\n", name.c_str(), kDevices, kRecords, Since(made));
  if (!site.Start(name)) return;
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(std::make_unique<SimDevice>(site.Config(kLoadFirst + d)));
    for (int attempt = 0; attempt < 50 && devices.back()->Connect() != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 60)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  ServiceGuard guard(site.Pid(), name);
  WalSampler wal(site.Folder());
  const auto named = Clock::now();
  for (int d = 0; d < kDevices; ++d) {
    devices[d]->ClearReceived();
    devices[d]->SendSyncActivity(files[d].name, files[d].md5, 1);
  }
  std::vector<std::string> results(kDevices);
  std::vector<bool> answered(kDevices, false);
  int answers = 0;
  Clock::time_point last = named;
  while (answers < kDevices && site.Alive() && Since(named) < kImportLimitSeconds) {
    for (int d = 0; d < kDevices; ++d) {
      if (!answered[d] && SyncAnswered(*devices[d], 1, &results[d])) {
        answered[d] = true;
        ++answers;
        last = Clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int zero = static_cast<int>(std::count(results.begin(), results.end(), "0"));
  if (answers < kDevices) {
    std::printf("%s: %d of %d files answered within %.0f s\n", name.c_str(), answers, kDevices,
                kImportLimitSeconds);
    last = Clock::now();
  }
  std::printf("%s: %d files answered (%d with 0), the last %.1f s after they were named; the log was %.1f MiB "
              "then\n",
              name.c_str(), answers, zero, std::chrono::duration<double>(last - named).count(),
              wal.Size() / 1048576.0);
  const bool alive = site.Alive() && !guard.Killed();
  if (!alive) Fail(name, "the service was gone");
  wal.Report(name, last, answers < kDevices ? "the answers were given up" : "the last answer");
  const std::string where = "FROM AccessRecord WHERE DeviceMAC BETWEEN '" + Key(kLoadFirst) + "' AND '" +
                            Key(kLoadFirst + kDevices - 1) + "'";
  const long rows = QueryInt(site.Folder(), "SELECT COUNT(*) " + where);
  const long distinct = QueryInt(site.Folder(), "SELECT COUNT(DISTINCT PersonnelID) " + where);
  Goal(name + " records stored",
       Text("%ld of %ld (%ld distinct), %d of %d files answered 0", rows, kRecords * kDevices, distinct, zero,
            kDevices),
       "every one, once, answered 0", zero == kDevices && rows == kRecords * kDevices && distinct == rows);
  std::printf("%s: the service's peak size %.0f MB\n", name.c_str(), guard.PeakKb() / 1024.0);
}

// One address connects again and again for 30 s, each connection claiming
// the same registered device's MAC in a status report and asking for its
// user file (20,000 persons) twice; then the host stops, and the threads
// beside the worker are watched until they are idle.
void ReconnectAcid() {
  const std::string name = "reconnect-acid";
  constexpr int kPersons = 20000;
  constexpr double kHostSeconds = 30;
  constexpr int kConnections = 8;  // each closed by the service when another claims the MAC, then made again
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 1);
  AddPersons(site.Folder(), kPersons);
  const int persons = QueryInt(site.Folder(), "SELECT COUNT(*) FROM UserAuthority");
  if (persons < kPersons) return Fail(name, Text("the site's persons could not be made (%d)", persons));
  if (!site.Start(name)) return;
  Probes probes(site, name, LightProbes());
  if (!probes.Connect(true)) return;
  ServiceGuard guard(site.Pid(), name);
  const SimDeviceConfig device = site.Config(kLoadFirst);
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  const std::string opening = orvo::sim::StatusFrame(device) + RequestAllFrame() + RequestAllFrame();
  for (int c = 0; c < kConnections; ++c) {
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(opening);
  }
  config.repeated = {""};
  config.reopenMs = 0;
  const long beforeKb = orvo::bench::ProcStatusKb(site.Pid(), "VmRSS");
  probes.Begin();
  auto host = std::make_unique<orvo::bench::Senders>(config);
  const bool alive = RunUntil(site, probes, kHostSeconds);
  const auto counts = host->Counts();
  host.reset();
  const auto stopped = Clock::now();
  const long hostKb = guard.PeakKb();
  // The watch begins at once; the probes' last answers are awaited beside it.
  const pid_t pid = site.Pid();
  auto watch = std::async(std::launch::async, [&] {
    return alive ? WaitBesideIdle(pid, stopped, kIdleLimitSeconds) : BesideIdle{-1, 0, true};
  });
  probes.End();
  const BesideIdle idle = watch.get();
  const long peakKb = guard.PeakKb();
  guard.Stop();
  std::printf("%s: %ld connections made in %.0f s, %ld closed by the service; the service was %.0f MB before the "
              "host began, %.0f MB at its peak until the host's stop\n",
              name.c_str(), counts.made, kHostSeconds, counts.closed, beforeKb / 1024.0, hostKb / 1024.0);
  probes.ReportLoad();
  Goal(name + " memory", Text("peak %.0f MB", peakKb / 1024.0), Text("< %.0f MB", kMemoryGoalMb),
       !guard.Killed() && peakKb / 1024.0 < kMemoryGoalMb);
  std::string figure;
  if (idle.gone) {
    figure = "the service was gone";
    Fail(name, "the service was gone after the host stopped");
  } else if (idle.seconds < 0) {
    figure = Text("still busy %.0f s after the host stopped (the watch gave up), %.1f s of processor time meanwhile",
                  kIdleLimitSeconds, idle.cpuSeconds);
  } else {
    figure = Text("idle %.1f s after the host stopped, %.1f s of processor time meanwhile", idle.seconds,
                  idle.cpuSeconds);
  }
  Goal(name + " beside work idle", figure, Text("< %.0f s", kIdleGoalSeconds),
       !idle.gone && idle.seconds >= 0 && idle.seconds < kIdleGoalSeconds);
}

// 300 registered devices each send 100 events every 2 s, 4 ask for their
// user file (20,000 persons) again as soon as the last came, and 2 name
// record files of 200,000 records at the start.
void OverloadMix() {
  const std::string name = "overload-mix";
  constexpr int kDevices = 300;
  constexpr int kBurst = 100;
  constexpr int kBurstEveryMs = 2000;
  constexpr int kPersons = 20000;
  constexpr long kRecords = 200000;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  orvo::bench::RegisterDeviceRange(site.Folder(), kAcidFirst, kAcidDevices);
  AddPersons(site.Folder(), kPersons,
             "Mac BETWEEN '" + Key(kAcidFirst) + "' AND '" + Key(kAcidFirst + kAcidDevices - 1) + "'");
  const RecordFile files[] = {
      WriteRecordFile(site, kUploader, "AccessRecord-mix.json", "A", kRecords, 0),
      WriteRecordFile(site, kUploader + 1, "AccessRecord-mix.json", "B", kRecords, 0),
  };
  if (files[0].md5.empty() || files[1].md5.empty()) return Fail(name, "the record files could not be made");
  if (!site.Start(name)) return;
  Probes probes(site, name, LightProbes());
  if (!probes.Connect(true)) return;
  std::unique_ptr<SimDevice> uploaders[] = {site.Connect(kUploader, name), site.Connect(kUploader + 1, name)};
  if (!uploaders[0] || !uploaders[1]) return;
  std::vector<std::unique_ptr<SimDevice>> askers;
  for (int a = 0; a < kAcidDevices; ++a) {
    askers.push_back(ConnectQuiet(site, kAcidFirst + a, name));
    if (!askers.back()) return;
  }
  std::string burst;
  for (int seq = 1; seq <= kBurst; ++seq) {
    burst += SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "P1", "", 1714557600, seq)), 1);
  }
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  for (int d = 0; d < kDevices; ++d) {
    const SimDeviceConfig device = site.Config(kLoadFirst + d);
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(orvo::sim::StatusFrame(device));
  }
  config.repeated = {burst};
  config.everyMs = kBurstEveryMs;
  config.repeatAtOnce = false;
  config.threads = 2;
  orvo::bench::Senders load(config);
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 60)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  const long before = Rows(site);
  WalSampler wal(site.Folder());
  probes.Begin();
  load.StartRepeating();
  const auto named = Clock::now();
  for (int f = 0; f < 2; ++f) {
    uploaders[f]->ClearReceived();
    uploaders[f]->SendSyncActivity(files[f].name, files[f].md5, 1);
  }
  std::atomic<bool> stop{false};
  std::vector<std::vector<double>> userFiles(kAcidDevices);
  std::vector<std::thread> asking;
  for (int a = 0; a < kAcidDevices; ++a) {
    asking.emplace_back([&, a] {
      SimDevice& device = *askers[a];
      while (!stop) {
        device.ClearReceived();
        const auto sentAt = Clock::now();
        if (device.SendRequestACID("ALL", 0) != 0) break;
        bool answered = false;
        while (!stop && !answered) {
          answered = device.WaitFor(
              [](const orvo::sim::SimMessage& m) { return m.type == "KeySend" && !m.Param("ACInfoUrl").empty(); },
              200);
        }
        if (answered) userFiles[a].push_back(Since(sentAt));
      }
    });
  }
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = load.Counts();
  const long stored = alive ? Rows(site) - before : 0;
  load.Stop();
  stop = true;
  for (auto& thread : asking) thread.join();
  const auto loadStopped = Clock::now();
  probes.End();
  std::printf("%s: %ld events written in %.0f s (%ld stored, the others' included); %ld connections closed by the "
              "service\n",
              name.c_str(), counts.repeats * kBurst, probes.Seconds(), stored, counts.closed);
  std::vector<double> all;
  for (const auto& times : userFiles) all.insert(all.end(), times.begin(), times.end());
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::printf("%s: no user file came during the load\n", name.c_str());
  } else {
    std::printf("%s: %zu user files came during the load, after %.1f s median, %.1f s at most\n", name.c_str(),
                all.size(), all[all.size() / 2], all.back());
  }
  // The writes pause once the imports are over too.
  Clock::time_point paused = loadStopped;
  for (int f = 0; f < 2; ++f) {
    std::string result;
    const bool answered = alive && AwaitSync(site, *uploaders[f], 1, kImportLimitSeconds - Since(named), &result);
    const double seconds = answered ? Since(named) : -1;
    if (answered) paused = std::max(paused, Clock::now());
    std::printf("%s: %s %s, %ld of its %ld records stored\n", name.c_str(), files[f].name.c_str(),
                answered ? Text("answered %s %.1f s after it was named", result.c_str(), seconds).c_str()
                         : Text("not answered within %.0f s", kImportLimitSeconds).c_str(),
                RowsOfPrefix(site, f == 0 ? "A" : "B"), kRecords);
    if (!answered) paused = Clock::now();
  }
  probes.ReportLoad();
  if (alive && site.Alive()) {
    wal.Report(name, paused, paused == loadStopped ? "the load stopped" : "the load stopped and the imports ended");
  } else {
    Fail(name, "the service was gone");
  }
}

// 50,000 persons; 400 registered devices each send 8 keypad events a
// second with a code nobody has.
void KeypadEvents() {
  const std::string name = "keypad-events";
  constexpr int kDevices = 400;
  constexpr int kPersons = 50000;
  constexpr int kEveryMs = 125;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  // Granted on no device: what counts is how many persons an event's code
  // is looked up among.
  AddPersons(site.Folder(), kPersons, "0");
  const int persons = QueryInt(site.Folder(), "SELECT COUNT(*) FROM User");
  if (persons < kPersons) return Fail(name, Text("the site's persons could not be made (%d)", persons));
  if (!site.Start(name)) return;
  Probes probes(site, name, LightProbes());
  if (!probes.Connect(true)) return;
  orvo::bench::SendersConfig config;
  config.servicePort = site.Port();
  for (int d = 0; d < kDevices; ++d) {
    const SimDeviceConfig device = site.Config(kLoadFirst + d);
    config.hosts.push_back(device.bindIp);
    config.opening.push_back(orvo::sim::StatusFrame(device));
    // A code typed at the keypad (Type 16), no personnel ID: each device's
    // own, which no person has (the persons' codes are 1 to 50,000).
    config.repeated.push_back(SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REPORT_ACTIVITY,
        orvo::sim::MessageBody("ReportActivity",
                               orvo::sim::ActivityParams(16, 0, "", Text("9%07d", d), 1714557600, 1)),
        1));
  }
  config.everyMs = kEveryMs;
  config.repeatAtOnce = false;
  config.threads = 2;
  orvo::bench::Senders load(config);
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 60)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  const long before = Rows(site);
  probes.Begin();
  load.StartRepeating();
  const bool alive = RunUntil(site, probes, kLoadSeconds);
  const auto counts = load.Counts();
  const long stored = alive ? Rows(site) - before : 0;
  probes.End();
  load.Stop();
  std::printf("%s: %ld keypad events written in %.0f s, %ld rows stored (the others' included); %ld connections "
              "closed by the service\n",
              name.c_str(), counts.repeats, probes.Seconds(), stored, counts.closed);
  probes.ReportLoad();
}

// 100 registered devices send an event a second; 15 s into the load this
// process takes the database's write lock and holds it for 5 s.
void WriteLockHeld() {
  const std::string name = "write-lock-5s";
  constexpr int kDevices = 100;
  constexpr double kHoldAt = 15;
  constexpr double kHoldSeconds = 5;
  constexpr double kRunSeconds = 45;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  ProbeOptions options = LightProbes();
  options.newcomerAt = kHoldAt + 1;  // 1 s into the hold
  Probes probes(site, name, options);
  if (!probes.Connect(true)) return;
  orvo::sim::SimFleet fleet(FleetConfig(site, kLoadFirst, kDevices));
  fleet.Start();
  WaitFleetOnline(site, name, kLoadFirst, kDevices);
  WriteLockHold hold(site.Folder());
  probes.Begin();
  fleet.StartRandomEvents(1000);
  bool alive = RunUntil(site, probes, kHoldAt);
  if (!alive || !hold.Take()) {
    probes.End();
    fleet.Stop();
    return Fail(name, alive ? "the write lock could not be taken" : "the service was gone before the hold");
  }
  while (alive && Clock::now() < After(hold.TakenAt(), kHoldSeconds)) {
    alive = site.Alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hold.Release();
  if (alive) alive = RunUntil(site, probes, kRunSeconds);
  fleet.StopEvents();
  probes.End();
  const auto counts = Answered(site, fleet);
  fleet.Stop();
  const double takenAt = std::chrono::duration<double>(hold.TakenAt() - probes.BeginTime()).count();
  std::printf("%s: the write lock held from %.1f s into the load for %.1f s (the new device connected %.1f s into "
              "it); %ld events sent by the devices, %ld acknowledged\n",
              name.c_str(), takenAt, std::chrono::duration<double>(hold.ReleasedAt() - hold.TakenAt()).count(),
              options.newcomerAt - takenAt, counts.eventsSent, counts.acked);
  probes.ReportLoad(false);
  HoldEventsGoals(name, probes.Events(), hold.TakenAt(), hold.ReleasedAt());
}

// This process holds the database's write lock from before the service's
// start for 12 s; the desktop program connects 6 s after the start, a new
// registered device 8 s after it, while 100 registered devices and the
// light device connect as soon as the service takes connections.
void WriteLockAtStart() {
  const std::string name = "write-lock-at-start";
  constexpr int kDevices = 100;
  constexpr double kHoldSeconds = 12;
  constexpr double kLinkAt = 6;
  constexpr double kLinkLimitSeconds = 20;
  constexpr double kRunSeconds = 40;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  site.Launch();
  const auto start = Clock::now();
  std::thread release([&] {
    std::this_thread::sleep_until(After(hold.TakenAt(), kHoldSeconds));
    hold.Release();
  });
  ProbeOptions options = LightProbes();
  options.newcomerAt = 8;
  options.connectFirst = false;
  Probes probes(site, name, options);
  probes.Connect(false);
  probes.Begin(start);
  const bool listening = site.WaitListening(name, 30);
  const double listeningAfter = Since(start);
  orvo::sim::SimFleet fleet(FleetConfig(site, kLoadFirst, kDevices));
  if (listening) {
    fleet.Start();
    fleet.StartRandomEvents(1000);
  }
  // The desktop program connects (again every 100 ms while the service
  // does not take it): the time from the first try to the first answer.
  double linkSeconds = -1;
  if (listening && RunUntil(site, probes, kLinkAt)) {
    const auto linkStart = Clock::now();
    while (Since(linkStart) < kLinkLimitSeconds && site.Alive()) {
      auto link = std::make_unique<DesktopLink>(site.Port());
      if (link->Open(kLinkLimitSeconds - Since(linkStart)) >= 0) {
        linkSeconds = Since(linkStart);
        probes.AskOn(std::move(link));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const bool alive = listening && RunUntil(site, probes, kRunSeconds);
  fleet.StopEvents();
  probes.End();
  release.join();
  const auto counts = listening ? Answered(site, fleet) : orvo::sim::SimFleetCounts{};
  fleet.Stop();
  if (!alive) Fail(name, "the service was gone");
  std::printf("%s: the service took connections %.1f s after its start; the write lock released %.1f s after the "
              "start; %ld events sent by the devices, %ld acknowledged\n",
              name.c_str(), listeningAfter, std::chrono::duration<double>(hold.ReleasedAt() - start).count(),
              counts.eventsSent, counts.acked);
  Goal(name + " desktop connect",
       linkSeconds < 0 ? Text("not answered within %.0f s", kLinkLimitSeconds)
                       : Text("first answer %.3f s after its connect %.0f s after the start", linkSeconds, kLinkAt),
       Text("< %.0f s", kConnectGoalSeconds), linkSeconds >= 0 && linkSeconds < kConnectGoalSeconds);
  probes.ReportLoad(false);
  HoldEventsGoals(name, probes.Events(), hold.TakenAt(), hold.ReleasedAt());
}

}  // namespace orvo::bench::workload
