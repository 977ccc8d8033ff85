// The cases of bench_workload from full-disk-stored on (WorkloadBench.cpp
// describes each and its goal lines): whether a device is told "stored"
// (Result "0") only once what it sent is stored, and whether each event and
// each record is stored once whatever ends a connection or the process.
#include "bench/workload/StoredOnceCases.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "core/db/ConnectionSafety.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimEpoll.h"

namespace orvo::bench::workload {

namespace {

using orvo::bench::AnyGoalMissed;

// The Time of a simulated event: this plus its Seq (each event of a device
// has its own, so that a stored row tells which event it is).
constexpr int kEventTime = 1714557600;

// ---- What the devices were answered, and what was stored ----

// The frame of a device's event (an accepted card of P1) with that Seq and
// Time, as a device sends it.
std::string EventFrame(int seq, int time) {
  return SimDevice::BuildFrame(
      MSG_FROM_DEVICE_REPORT_ACTIVITY,
      orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, "P1", "", time, seq)), 1);
}

// A frame whose body is encrypted under the device's own key (EncryptMode
// 2), as a device sends its SyncActivity; "" when it could not be made.
std::string EncryptedFrame(int id, const std::string& key, const std::string& type,
                           const orvo::sim::SimParams& params) {
  const std::string text = orvo::sim::MessageBody(type, params);
  std::vector<unsigned char> encrypted(AesPaddedLength(static_cast<int>(text.size())) + kAesBodyHeaderSize + 1);
  int length = 0;
  if (EncryptMsgText(text.c_str(), encrypted.data(), CString::FromUtf8(key), &length, 0) != 0) return "";
  return SimDevice::BuildFrame(id, std::string(reinterpret_cast<char*>(encrypted.data()), static_cast<size_t>(length)),
                               2);
}

// The answers (Ack) the device received so far: the Result of the first
// answer of each MsgSeq.
std::map<std::string, std::string> FirstAnswers(SimDevice& device) {
  std::map<std::string, std::string> answers;
  for (const orvo::sim::SimMessage& m : device.Received()) {
    if (m.type == "Ack") answers.emplace(m.Param("MsgSeq"), m.Param("Result"));
  }
  return answers;
}

// The MsgSeq numbers the device received a "0" for, and those it received
// another Result for.
void NoteEventAnswers(SimDevice& device, std::set<int>* zero, std::set<int>* other) {
  for (const orvo::sim::SimMessage& m : device.Received()) {
    if (m.type != "Ack") continue;
    const int seq = std::atoi(m.Param("MsgSeq").c_str());
    (m.Param("Result") == "0" ? zero : other)->insert(seq);
  }
}

// The rows of the events of devices first..first+count-1, by device
// (n - first) and Time; CreateTime holds the event's Time as the local
// date-time of that instant.
std::map<std::pair<int, int>, long> EventRows(const Site& site, int first, int count) {
  std::map<std::string, int> devices;
  for (int d = 0; d < count; ++d) devices[Key(first + d)] = d;
  std::map<std::pair<int, int>, long> rows;
  sqlite3* db = nullptr;
  sqlite3_open(site.Folder().Db().c_str(), &db);
  ApplyConnectionSafety(db);
  sqlite3_busy_timeout(db, 10000);
  const std::string sql = "SELECT DeviceMAC, CAST(strftime('%s', CreateTime, 'utc') AS INTEGER), COUNT(*) FROM "
                          "AccessRecord WHERE DeviceMAC BETWEEN '" +
                          Key(first) + "' AND '" + Key(first + count - 1) + "' GROUP BY DeviceMAC, CreateTime";
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* mac = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      const auto device = devices.find(mac != nullptr ? mac : "");
      if (device == devices.end()) continue;
      rows[{device->second, sqlite3_column_int(select, 1)}] += sqlite3_column_int64(select, 2);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

// Takes the rows of one event out of rows (what is left are rows of no
// event): how many it had.
long TakeRows(std::map<std::pair<int, int>, long>& rows, int device, int time) {
  const auto found = rows.find({device, time});
  if (found == rows.end()) return 0;
  const long count = found->second;
  rows.erase(found);
  return count;
}

long Sum(const std::map<std::pair<int, int>, long>& rows) {
  long sum = 0;
  for (const auto& [event, count] : rows) sum += count;
  return sum;
}

// ---- A disk of the case's own ----

// Runs body in a child process with a mount namespace of its own, in which a
// tmpfs of `bytes` is mounted on a new empty folder, which body gets: a
// small disk the case may fill to the last byte without touching any other
// file system (it goes with the child). The child's goal lines are this
// process's; a missed goal or a failure there counts here. Waits
// limitSeconds for the child at most, then kills it. Needs root, or else
// unprivileged user namespaces (the user is then mapped to itself).
void RunOnOwnDisk(const std::string& name, size_t bytes, double limitSeconds,
                  const std::function<void(const fs::path&)>& body) {
  std::string folder = (fs::temp_directory_path() / "orvo-bench-disk-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return Fail(name, std::string("mkdtemp: ") + std::strerror(errno));
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  const std::string uidMap = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  const std::string gidMap = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::rmdir(folder.c_str());
    return Fail(name, std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    const auto write = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    bool own = ::unshare(CLONE_NEWNS) == 0;
    if (!own && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      own = write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", uidMap) &&
            write("/proc/self/gid_map", gidMap);
    }
    int code = 0;
    if (!own || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      std::printf("%s: no disk of its own could be mounted here (%s)\n", name.c_str(), std::strerror(errno));
      code = 2;
    } else {
      try {
        body(folder);
      } catch (const std::exception& e) {
        std::printf("%s: failed: %s\n", name.c_str(), e.what());
        Failed() = true;
      }
      code = (AnyGoalMissed() ? 1 : 0) | (Failed() ? 2 : 0);
    }
    std::fflush(stdout);
    ::_exit(code);
  }
  int status = 0;
  const auto start = Clock::now();
  bool ended = false;
  while (!(ended = ::waitpid(child, &status, WNOHANG) == child) && Since(start) < limitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    std::printf("%s: the case did not end within %.0f s and was killed\n", name.c_str(), limitSeconds);
  }
  ::rmdir(folder.c_str());
  if (!ended || !WIFEXITED(status)) {
    Failed() = true;
    AnyGoalMissed() = true;
    return;
  }
  if (WEXITSTATUS(status) & 1) AnyGoalMissed() = true;
  if (WEXITSTATUS(status) & 2) Failed() = true;
}

// Fills the file system of `file` to the last byte with that file; false
// when the disk never said it was full.
bool FillDisk(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string chunk(1 << 16, 'x');
  bool full = false;
  // Large pieces first, then single bytes for what the last page leaves.
  for (const size_t piece : {chunk.size(), size_t{1}}) {
    for (;;) {
      if (::write(fd, chunk.data(), piece) < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
  }
  ::close(fd);
  return full;
}

// The results of the answers as "n with r, ..." ("none" without any).
std::string ResultsText(const std::map<std::string, int>& results) {
  std::string text;
  for (const auto& [result, count] : results) {
    text += Text("%s%d with %s", text.empty() ? "" : ", ", count, result.empty() ? "(none)" : result.c_str());
  }
  return text.empty() ? "none" : text;
}

// ---- full-disk-stored ----

// The service's whole program folder on a disk of its own; credentials in
// MobileAccess and an upload of statuses in each device's folder; the disk
// filled to the last byte; then each device reports kUses of its
// credentials' statuses one at a time (ReportMobileAccess) and names its
// upload (SyncMobileAccess). Once the disk has room again and the service
// has stopped, the answers "0" are held against MobileAccess.
void FullDiskOnDisk(const std::string& name, const fs::path& disk) {
  constexpr int kDevices = 10;
  constexpr int kUses = 5;
  constexpr int kFilePins = 5;
  constexpr int kPerDevice = kUses + kFilePins;
  constexpr int kCredentials = kDevices * kPerDevice;
  constexpr int kFirstPin = 600000;
  constexpr double kAnswerLimitSeconds = 20;
  const std::string fileName = "MobileAccess-status.json";
  const std::string uploadSeq = std::to_string(kUses + 1);
  Site site(disk);
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  // Credential i (PIN 600000 + i) of person Mi, all paired (Status 0). Device
  // d reports those of d * 10 .. d * 10 + 4 set to 1, one at a time, and its
  // upload sets those of d * 10 + 5 .. d * 10 + 9 to 1.
  site.Folder().Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kCredentials - 1) +
                     ") INSERT INTO User (PersonnelID, Name, DepartmentID) SELECT 'M' || i, 'Mobile ' || i, 1 "
                     "FROM n;"
                     "INSERT INTO MobileAccess (UserID, Pin, [Key], Status) SELECT ID, CAST(" +
                     std::to_string(kFirstPin) +
                     " + CAST(substr(PersonnelID, 2) AS INTEGER) AS TEXT), 'key-' || PersonnelID, 0 FROM User "
                     "WHERE PersonnelID LIKE 'M%';");
  if (QueryInt(site.Folder(), "SELECT COUNT(*) FROM MobileAccess") != kCredentials) {
    return Fail(name, "the site's credentials could not be made");
  }
  const auto pin = [&](int d, int k) { return std::to_string(kFirstPin + d * kPerDevice + k); };
  std::vector<std::string> md5s;
  for (int d = 0; d < kDevices; ++d) {
    std::string json = "{\"MobileAccess\":[";
    for (int k = kUses; k < kPerDevice; ++k) {
      json += Text("%s{\"Pin\":\"%s\",\"Status\":1}", k > kUses ? "," : "", pin(d, k).c_str());
    }
    md5s.push_back(WriteEncryptedUpload(site, kLoadFirst + d, fileName, json + "]}"));
    if (md5s.back().empty()) return Fail(name, "an upload could not be made");
  }
  if (!site.Start(name)) return;
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(site.Connect(kLoadFirst + d, name));
    if (!devices.back()) return;
  }
  const fs::path filler = disk / "filler";
  if (!FillDisk(filler)) return Fail(name, "the disk did not fill up");
  std::printf("%s: the disk (%.1f MiB) filled to the last byte with %.1f MiB\n", name.c_str(),
              static_cast<double>(fs::space(disk).capacity) / 1048576.0,
              static_cast<double>(fs::file_size(filler)) / 1048576.0);
  const auto sent = Clock::now();
  for (int d = 0; d < kDevices; ++d) {
    devices[d]->ClearReceived();
    for (int k = 0; k < kUses; ++k) devices[d]->SendReportMobileAccess(1, pin(d, k), std::to_string(k + 1));
    devices[d]->SendSyncMobileAccess(fileName, md5s[d], uploadSeq);
  }
  // Every message answered, the time up or the service gone.
  const auto allAnswered = [&] {
    for (auto& device : devices) {
      if (FirstAnswers(*device).size() < static_cast<size_t>(kUses + 1)) return false;
    }
    return true;
  };
  while (site.Alive() && !allAnswered() && Since(sent) < kAnswerLimitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double waited = Since(sent);
  const bool alive = site.Alive();
  // Room again, then the service's stop: what it stored is read afterwards.
  fs::remove(filler);
  const double stopSeconds = site.Terminate();
  if (!alive) Fail(name, "the service was gone on the full disk");

  std::map<std::string, int> useResults;
  std::map<std::string, int> uploadResults;
  int usesAnswered = 0;
  int usesZero = 0;
  int usesNotStored = 0;
  int uploadsAnswered = 0;
  int uploadsZero = 0;
  int uploadsNotStored = 0;
  int uploadsLeft = 0;
  const auto stored = [&](int d, int k) {
    return QueryInt(site.Folder(), "SELECT COUNT(*) FROM MobileAccess WHERE Status=1 AND Pin='" + pin(d, k) + "'") == 1;
  };
  for (int d = 0; d < kDevices; ++d) {
    const std::map<std::string, std::string> answers = FirstAnswers(*devices[d]);
    for (int k = 0; k < kUses; ++k) {
      const auto answer = answers.find(std::to_string(k + 1));
      if (answer == answers.end()) continue;
      ++usesAnswered;
      ++useResults[answer->second];
      if (answer->second != "0") continue;
      ++usesZero;
      usesNotStored += stored(d, k) ? 0 : 1;
    }
    uploadsLeft += fs::exists(site.Folder().Root() / "Upload" / Key(kLoadFirst + d) / fileName) ? 1 : 0;
    const auto answer = answers.find(uploadSeq);
    if (answer == answers.end()) continue;
    ++uploadsAnswered;
    ++uploadResults[answer->second];
    if (answer->second != "0") continue;
    ++uploadsZero;
    bool all = true;
    for (int k = kUses; k < kPerDevice; ++k) all = all && stored(d, k);
    uploadsNotStored += all ? 0 : 1;
  }
  std::printf("%s: on the full disk %d of %d uses answered (%s) and %d of %d uploads (%s) within %.1f s; %d of the "
              "%d uploads still in their folders afterwards; the service ended %s; %d of the %d statuses stored in "
              "all\n",
              name.c_str(), usesAnswered, kDevices * kUses, ResultsText(useResults).c_str(), uploadsAnswered,
              kDevices, ResultsText(uploadResults).c_str(), waited, uploadsLeft, kDevices,
              stopSeconds < 0 ? "only when killed 10 s after SIGTERM"
                              : Text("%.2f s after SIGTERM", stopSeconds).c_str(),
              QueryInt(site.Folder(), "SELECT COUNT(*) FROM MobileAccess WHERE Status=1"), kCredentials);
  Goal(name + " told stored, not stored",
       Text("%d (%d of %d uses answered 0, %d of %d uploads answered 0, without their statuses in MobileAccess)",
            usesNotStored + uploadsNotStored, usesNotStored, usesZero, uploadsNotStored, uploadsZero),
       "0", usesNotStored + uploadsNotStored == 0);
}

// ---- ended-during-lock ----

// What a device of ended-during-lock did and got.
struct Ended {
  int events = 0;                 // Seq 1..events
  std::set<int> zero;             // answered "0" (on any connection)
  std::set<int> other;            // answered otherwise
  int zeroFirst = 0;              // answered "0" on the connection that ended
  int resent = 0;                 // events sent again
  int sends = 0;                  // sends again in all
  Clock::time_point endSent;      // its connection's end went out
  Clock::time_point closedAt;     // half-close: the service closed its side (epoch: not seen)
  bool reconnected = false;
};

// After the hold: the device waits (a half-closed one goes on reading until
// the service closes its side, 5 s after the hold at most), connects again
// and sends every event it has no "0" for, again every 3 s while one has
// none, for 30 s at most.
void Resume(const Site& site, SimDevice& device, SimDevice::End how, Clock::time_point released, Ended* ended) {
  constexpr double kHalfCloseWaitSeconds = 5;
  constexpr double kResendEverySeconds = 3;
  constexpr double kResendLimitSeconds = 30;
  if (how == SimDevice::End::kHalfClose) {
    while (!device.ServiceClosed() && Since(released) < kHalfCloseWaitSeconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (device.ServiceClosed() && ended->closedAt == Clock::time_point{}) ended->closedAt = Clock::now();
  }
  device.Disconnect();
  NoteEventAnswers(device, &ended->zero, &ended->other);
  ended->zeroFirst = static_cast<int>(ended->zero.size());
  device.ClearReceived();
  for (int attempt = 0; attempt < 50 && device.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device.IsConnected() || !device.WaitForType("RequestStatus", 10000)) return;
  ended->reconnected = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its report goes first
  std::set<int> resent;
  const auto start = Clock::now();
  while (Since(start) < kResendLimitSeconds && site.Alive()) {
    NoteEventAnswers(device, &ended->zero, &ended->other);
    int open = 0;
    for (int seq = 1; seq <= ended->events; ++seq) {
      if (ended->zero.count(seq) != 0) continue;
      ++open;
      device.SendActivity(4, 1, "P1", "", kEventTime + seq, seq);
      resent.insert(seq);
      ++ended->sends;
    }
    if (open == 0) break;
    const auto round = Clock::now();
    while (Since(round) < kResendEverySeconds) {
      NoteEventAnswers(device, &ended->zero, &ended->other);
      bool all = true;
      for (int seq = 1; seq <= ended->events && all; ++seq) all = ended->zero.count(seq) != 0;
      if (all) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  NoteEventAnswers(device, &ended->zero, &ended->other);
  ended->resent = static_cast<int>(resent.size());
}

void EndedLock() {
  const std::string name = "ended-during-lock";
  constexpr int kBefore = 5;
  constexpr int kDuring = 5;
  constexpr double kSendAt = 0.2;
  constexpr double kHoldSeconds = 2;
  struct Kind {
    const char* label;
    SimDevice::End how;
  };
  const Kind kinds[] = {{"half-close", SimDevice::End::kHalfClose},
                        {"close", SimDevice::End::kClose},
                        {"reset", SimDevice::End::kReset}};
  constexpr int kDevices = static_cast<int>(std::size(kinds));
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(site.Connect(kLoadFirst + d, name));
    if (!devices.back()) return;
    devices.back()->ClearReceived();
  }
  std::vector<Ended> ended(kDevices);
  // Events before the hold, each device's in a row, all answered.
  for (int d = 0; d < kDevices; ++d) {
    for (int seq = 1; seq <= kBefore; ++seq) devices[d]->SendActivity(4, 1, "P1", "", kEventTime + seq, seq);
    ended[d].events = kBefore;
  }
  const auto before = Clock::now();
  for (int d = 0; d < kDevices; ++d) {
    const std::string last = std::to_string(kBefore);
    devices[d]->WaitFor([&](const orvo::sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == last; },
                        static_cast<int>(std::max(0.0, 5 - Since(before)) * 1000));
  }
  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  std::this_thread::sleep_until(After(hold.TakenAt(), kSendAt));
  // In the hold: more events, the last with the connection's end.
  for (int d = 0; d < kDevices; ++d) {
    for (int k = 1; k < kDuring; ++k) {
      const int seq = kBefore + k;
      devices[d]->SendActivity(4, 1, "P1", "", kEventTime + seq, seq);
    }
    const int last = kBefore + kDuring;
    devices[d]->SendAndEnd(EventFrame(last, kEventTime + last), kinds[d].how);
    ended[d].endSent = Clock::now();
    ended[d].events = last;
  }
  // When the service closes a half-closed connection's side during the hold.
  while (site.Alive() && Clock::now() < After(hold.TakenAt(), kHoldSeconds)) {
    for (int d = 0; d < kDevices; ++d) {
      if (kinds[d].how == SimDevice::End::kHalfClose && ended[d].closedAt == Clock::time_point{} &&
          devices[d]->ServiceClosed()) {
        ended[d].closedAt = Clock::now();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  hold.Release();
  std::vector<std::thread> resuming;
  for (int d = 0; d < kDevices; ++d) {
    resuming.emplace_back(
        [&, d] { Resume(site, *devices[d], kinds[d].how, hold.ReleasedAt(), &ended[d]); });
  }
  for (auto& thread : resuming) thread.join();
  if (!site.Alive()) Fail(name, "the service was gone after the hold");

  std::map<std::pair<int, int>, long> rows = EventRows(site, kLoadFirst, kDevices);
  long worst = -1;
  int once = 0;
  int more = 0;
  int none = 0;
  int events = 0;
  for (int d = 0; d < kDevices; ++d) {
    const Ended& e = ended[d];
    long deviceWorst = -1;
    int deviceOff = 0;
    for (int seq = 1; seq <= e.events; ++seq) {
      const long count = TakeRows(rows, d, kEventTime + seq);
      worst = std::max(worst, count);
      deviceWorst = std::max(deviceWorst, count);
      ++events;
      once += count == 1 ? 1 : 0;
      more += count > 1 ? 1 : 0;
      none += count == 0 ? 1 : 0;
      deviceOff += count == 1 ? 0 : 1;
    }
    std::string closed;
    if (kinds[d].how == SimDevice::End::kHalfClose) {
      const double afterEnd = std::chrono::duration<double>(e.closedAt - e.endSent).count();
      closed = e.closedAt == Clock::time_point{}
                   ? "; the service had not closed its side 5 s after the hold"
                   : Text("; the service closed its side %.2f s after the end, %s the hold's end", afterEnd,
                          e.closedAt < hold.ReleasedAt() ? "before" : "after");
    }
    std::printf("%s: %s: %d events (%d before the hold, %d in it, the last with the end); %d answered 0 on that "
                "connection%s; %s; %d sent again (%d sends), %d answered 0 in the end%s; worst %ld rows, %d of them "
                "not stored once\n",
                name.c_str(), kinds[d].label, e.events, kBefore, kDuring, e.zeroFirst, closed.c_str(),
                e.reconnected ? "connected again" : "could not connect again", e.resent, e.sends,
                static_cast<int>(e.zero.size()),
                e.other.empty() ? "" : Text(", %zu answered otherwise at least once", e.other.size()).c_str(),
                deviceWorst, deviceOff);
  }
  Goal(name + " rows per event",
       Text("worst %ld; %d of %d events stored once, %d more than once, %d not at all%s", worst, once, events, more,
            none, rows.empty() ? "" : Text(", %ld rows of no event", Sum(rows)).c_str()),
       "1 each", once == events && rows.empty());
}

// ---- kill-resend ----

// Registered devices that keep what they report until they see it
// acknowledged, as devices do, on one thread's epoll loop: each connects from
// its own address (again 200 ms after its connection ended or could not be
// made), answers RequestStatus with its status report, and from StartEvents
// on makes an event a second (Seq 1, 2, ..., Time kEventTime + Seq). An event
// goes out at once while the device is connected and has reported, again
// whenever resendAfter passed since its last send without a "0" for it, and
// every one without a "0" goes out again on each new connection, once the
// device has reported there.
class ResendingFleet {
 public:
  struct Event {
    bool zero = false;  // answered "0"
    bool other = false; // answered otherwise at least once
    int sends = 0;
    Clock::time_point lastSent;
  };
  struct Counts {
    long events = 0;
    long zero = 0;        // events answered "0"
    long sends = 0;       // frames of events sent, again ones included
    long connections = 0; // connections made
  };

  ResendingFleet(const Site& site, int first, int count, double resendAfterSeconds)
      : port_(site.Port()), resendAfter_(std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(resendAfterSeconds))) {
    for (int i = 0; i < count; ++i) {
      Device device;
      device.index = i;
      device.config = site.Config(first + i);
      device.key = orvo::sim::DeviceKey(device.config.mac);
      devices_.push_back(std::move(device));
    }
    loop_.Open();
    thread_ = std::thread([this] { Run(); });
  }
  ~ResendingFleet() { Stop(); }
  ResendingFleet(const ResendingFleet&) = delete;
  ResendingFleet& operator=(const ResendingFleet&) = delete;

  // Every device makes an event a second from now on, at its own offset
  // within the second.
  void StartEvents() {
    eventsFrom_ = Clock::now().time_since_epoch().count();
    events_ = true;
  }
  void StopEvents() { events_ = false; }
  Counts Now() const { return Counts{made_.load(), zero_.load(), sends_.load(), connections_.load()}; }
  // Events not answered "0" yet.
  long Open() const { return made_ - zero_; }
  void Stop() {
    if (!running_.exchange(false)) return;
    loop_.Wake();
    if (thread_.joinable()) thread_.join();
    for (Device& device : devices_) {
      if (device.fd >= 0) ::close(device.fd);
      device.fd = -1;
    }
    loop_.Close();
  }
  // After Stop: device i's events, Seq - 1 as their index.
  const std::vector<Event>& Events(int i) const { return devices_[static_cast<size_t>(i)].events; }

 private:
  struct Device {
    int index = 0;
    SimDeviceConfig config;
    std::string key;
    enum State { kIdle, kConnecting, kUp } state = kIdle;
    int fd = -1;
    Clock::time_point retryAt;
    bool reported = false;   // its status report went out on this connection
    bool ready = false;      // and had a moment to be taken
    Clock::time_point readyAt;
    std::string in;
    std::string out;
    bool started = false;    // its events have begun
    Clock::time_point nextEvent;
    size_t firstOpen = 0;    // the events before it are answered "0"
    std::vector<Event> events;
  };

  static constexpr auto kRetry = std::chrono::milliseconds(200);
  // After its report a device waits this long before its events, so that
  // they come after the report is taken.
  static constexpr auto kReportFirst = std::chrono::milliseconds(100);

  void Run() {
    std::vector<epoll_event> ready(512);
    while (running_) {
      const auto now = Clock::now();
      for (Device& device : devices_) Tend(device, now);
      const int count = ::epoll_wait(loop_.epoll, ready.data(), static_cast<int>(ready.size()), 10);
      for (int i = 0; i < count; ++i) {
        if (ready[i].data.u32 == orvo::sim::SimEpoll::kWakeTag) continue;
        Device& device = devices_[ready[i].data.u32];
        const uint32_t what = ready[i].events;
        if (device.state == Device::kConnecting) {
          int error = 0;
          const orvo::sim::SimConnect outcome = orvo::sim::ConnectOutcome(device.fd, what, &error);
          if (outcome == orvo::sim::SimConnect::kPending) continue;
          if (outcome == orvo::sim::SimConnect::kFailed) {
            Close(device);
            continue;
          }
          device.state = Device::kUp;
          device.in.clear();
          device.out.clear();
          device.reported = false;
          device.ready = false;
          ++connections_;
        }
        if (device.state != Device::kUp) continue;
        if (what & EPOLLOUT) Flush(device);
        if (device.state == Device::kUp && (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) Read(device);
      }
    }
  }

  // What is due for the device now: its connect, its readiness, its next
  // event and the events to send again.
  void Tend(Device& device, Clock::time_point now) {
    if (device.state == Device::kIdle && now >= device.retryAt) Connect(device);
    if (device.state == Device::kUp && device.reported && !device.ready && now >= device.readyAt) {
      device.ready = true;
      // Everything without a "0" goes out on the new connection.
      for (size_t e = device.firstOpen; e < device.events.size(); ++e) {
        if (!device.events[e].zero) SendEvent(device, e, now);
      }
    }
    if (events_) {
      if (!device.started) {
        device.started = true;
        device.nextEvent = Clock::time_point(Clock::duration(eventsFrom_.load())) +
                           std::chrono::milliseconds(1000 * device.index / static_cast<int>(devices_.size()));
      }
      while (now >= device.nextEvent) {
        device.events.emplace_back();
        ++made_;
        device.nextEvent += std::chrono::seconds(1);
        if (device.ready) SendEvent(device, device.events.size() - 1, now);
      }
    }
    if (!device.ready) return;
    while (device.firstOpen < device.events.size() && device.events[device.firstOpen].zero) ++device.firstOpen;
    for (size_t e = device.firstOpen; e < device.events.size() && device.state == Device::kUp; ++e) {
      const Event& event = device.events[e];
      if (!event.zero && (event.sends == 0 || now - event.lastSent >= resendAfter_)) SendEvent(device, e, now);
    }
  }

  void SendEvent(Device& device, size_t e, Clock::time_point now) {
    Event& event = device.events[e];
    event.lastSent = now;
    ++event.sends;
    ++sends_;
    const int seq = static_cast<int>(e + 1);
    Send(device, EventFrame(seq, kEventTime + seq));
  }

  void Connect(Device& device) {
    device.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (device.fd < 0) return Close(device);
    const sockaddr_in local = orvo::sim::SocketAddress(device.config.bindIp, 0);
    const sockaddr_in remote = orvo::sim::SocketAddress("127.0.0.1", port_);
    if (::bind(device.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(device.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 &&
         errno != EINPROGRESS)) {
      return Close(device);
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u32 = static_cast<uint32_t>(device.index);
    if (::epoll_ctl(loop_.epoll, EPOLL_CTL_ADD, device.fd, &event) != 0) return Close(device);
    device.state = Device::kConnecting;
  }

  // The connection ended (or was never made): the device tries again soon.
  void Close(Device& device) {
    if (device.fd >= 0) ::close(device.fd);
    device.fd = -1;
    device.state = Device::kIdle;
    device.reported = false;
    device.ready = false;
    device.retryAt = Clock::now() + kRetry;
  }

  void Read(Device& device) {
    if (!orvo::sim::ReceiveAvailable(device.fd, device.in)) return Close(device);
    orvo::sim::TakeFrames(device.in, [&](const uint8_t* frame, int length) {
      Handle(device, orvo::sim::ReadMessage(frame, length, device.key, false));
      return device.state == Device::kUp;
    });
  }

  void Handle(Device& device, const orvo::sim::SimMessage& message) {
    if (message.type == "RequestStatus" ||
        (message.type == "UpdateConfig" && orvo::sim::UploadServerSetting(message, &device.config.uploadServer))) {
      Send(device, SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, orvo::sim::StatusBody(device.config), 1));
      if (!device.reported) {
        device.reported = true;
        device.readyAt = Clock::now() + kReportFirst;
      }
      return;
    }
    if (message.type != "Ack") return;
    const long seq = std::strtol(message.Param("MsgSeq").c_str(), nullptr, 10);
    if (seq < 1 || seq > static_cast<long>(device.events.size())) return;
    Event& event = device.events[static_cast<size_t>(seq - 1)];
    if (message.Param("Result") != "0") {
      event.other = true;
    } else if (!event.zero) {
      event.zero = true;
      ++zero_;
    }
  }

  void Send(Device& device, const std::string& bytes) {
    if (device.state != Device::kUp) return;
    if (!orvo::sim::SendOrKeep(device.fd, device.out, bytes)) Close(device);
  }

  void Flush(Device& device) {
    if (!orvo::sim::SendKept(device.fd, device.out)) Close(device);
  }

  int port_;
  Clock::duration resendAfter_;
  std::vector<Device> devices_;
  orvo::sim::SimEpoll loop_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<bool> events_{false};
  std::atomic<Clock::rep> eventsFrom_{0};
  std::atomic<long> made_{0};
  std::atomic<long> zero_{0};
  std::atomic<long> sends_{0};
  std::atomic<long> connections_{0};
};

// 300 registered devices each make an event a second and keep it until it
// is answered "0", sending it again 5 s after its last send; the service is
// killed (SIGKILL) 16 times under that load, each time 2 to 5 s (drawn)
// after it takes connections again, and started again on the same program
// folder. 5 s after the last start the devices make no more events; those
// without a "0" are sent on for 60 s at most. Then the rows of each event
// are counted.
void KillUnderResends() {
  const std::string name = "kill-resend";
  constexpr int kDevices = 300;
  constexpr int kKills = 16;
  constexpr double kResendAfterSeconds = 5;
  constexpr double kLeastRun = 2;
  constexpr double kMostRun = 5;
  constexpr double kAfterLastSeconds = 5;
  constexpr double kDrainSeconds = 60;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  if (!site.Start(name)) return;
  ResendingFleet fleet(site, kLoadFirst, kDevices, kResendAfterSeconds);
  const auto connectStart = Clock::now();
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 30)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  std::printf("%s: %d devices online after %.1f s\n", name.c_str(), site.Online(kLoadFirst, kDevices),
              Since(connectStart));
  std::mt19937 random(16);
  std::uniform_real_distribution<double> run(kLeastRun, kMostRun);
  const auto loadStart = Clock::now();
  fleet.StartEvents();
  std::vector<double> restarts;
  int kills = 0;
  bool up = true;
  for (; kills < kKills && up; ++kills) {
    const auto from = Clock::now();
    const double runFor = run(random);
    while (site.Alive() && Since(from) < runFor) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!site.Alive()) {
      Fail(name, Text("the service ended of itself before kill %d", kills + 1));
      break;
    }
    site.Kill();
    const auto killed = Clock::now();
    up = site.Start(name);
    restarts.push_back(Since(killed));
  }
  const auto last = Clock::now();
  while (up && site.Alive() && Since(last) < kAfterLastSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fleet.StopEvents();
  const auto loadSeconds = Since(loadStart);
  const auto drained = Clock::now();
  while (up && site.Alive() && fleet.Open() > 0 && Since(drained) < kDrainSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double drainSeconds = Since(drained);
  const long openAtEnd = fleet.Open();
  fleet.Stop();
  const ResendingFleet::Counts counts = fleet.Now();
  if (up && !site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();

  std::map<std::pair<int, int>, long> rows = EventRows(site, kLoadFirst, kDevices);
  long twice = 0;
  long lost = 0;
  long answeredOther = 0;
  long openStored = 0;
  long events = 0;
  long zero = 0;
  for (int d = 0; d < kDevices; ++d) {
    const std::vector<ResendingFleet::Event>& made = fleet.Events(d);
    for (size_t e = 0; e < made.size(); ++e) {
      const long count = TakeRows(rows, d, kEventTime + static_cast<int>(e + 1));
      ++events;
      zero += made[e].zero ? 1 : 0;
      twice += count > 1 ? 1 : 0;
      lost += made[e].zero && count == 0 ? 1 : 0;
      answeredOther += made[e].other ? 1 : 0;
      openStored += !made[e].zero && count > 0 ? 1 : 0;
    }
  }
  const auto [fastest, slowest] = std::minmax_element(restarts.begin(), restarts.end());
  std::printf("%s: %d kills in %.0f s of load; the service took connections again %.1f to %.1f s after each kill\n",
              name.c_str(), kills, loadSeconds, restarts.empty() ? 0 : *fastest, restarts.empty() ? 0 : *slowest);
  std::printf("%s: %ld events made, %ld sends (%ld again), %ld connections made; %ld answered 0; %ld still without "
              "a 0 when the sending ended, %.1f s after the events stopped (%ld of them stored); %ld rows of no "
              "event\n",
              name.c_str(), events, counts.sends, counts.sends - events, counts.connections, zero, openAtEnd,
              drainSeconds, openStored, Sum(rows));
  Goal(name + " stored twice", Text("%ld of %ld events", twice, events), "0", events > 0 && twice == 0);
  Goal(name + " lost", Text("%ld of the %ld events answered 0 not stored", lost, zero), "0", zero > 0 && lost == 0);
  Goal(name + " answered 1", Text("%ld of %ld events answered otherwise than 0 at least once", answeredOther, events),
       "0", events > 0 && answeredOther == 0);
}

// ---- answer-never-read ----

// A device's connection that stops reading: what the service sends stays in
// its socket, unread, while the kernel still takes and acknowledges it; it
// can be looked at without being read (PeekAnswers).
class StuckConnection {
 public:
  explicit StuckConnection(const SimDeviceConfig& config) : key_(orvo::sim::DeviceKey(config.mac)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = orvo::sim::SocketAddress(config.bindIp, 0);
    const sockaddr_in remote = orvo::sim::SocketAddress(config.serviceIp, config.servicePort);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StuckConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  StuckConnection(const StuckConnection&) = delete;
  StuckConnection& operator=(const StuckConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  // The bytes waiting unread.
  int Waiting() const {
    int bytes = 0;
    return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
  }
  // The answers (Ack) among what waits unread, by MsgSeq; nothing is read.
  std::map<std::string, std::string> PeekAnswers() const {
    std::map<std::string, std::string> answers;
    const int waiting = Waiting();
    if (waiting <= 0) return answers;
    std::string in(static_cast<size_t>(waiting), '\0');
    const ssize_t got = ::recv(fd_, in.data(), in.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) return answers;
    in.resize(static_cast<size_t>(got));
    auto node = std::make_unique<DeviceMsgNode>();
    static constexpr std::string_view kProbe = "HeartBeat";
    size_t offset = 0;
    while (offset < in.size()) {
      if (std::string_view(in).substr(offset, kProbe.size()) == kProbe) {
        offset += kProbe.size();
        continue;
      }
      int position = -1;
      if (ParseFrame(reinterpret_cast<const uint8_t*>(in.data()) + offset, static_cast<int>(in.size() - offset),
                     &position, node.get()) != 0) {
        break;
      }
      offset += static_cast<size_t>(position);
      const orvo::sim::SimMessage message = orvo::sim::ReadMessage(node->frame, node->frameLength, key_, false);
      if (message.type == "Ack") answers.emplace(message.Param("MsgSeq"), message.Param("Result"));
    }
    return answers;
  }
  // Ends the connection with a reset (SO_LINGER 0), what waits still unread.
  void Reset() { orvo::sim::ResetSocket(fd_); }

 private:
  std::string key_;
  int fd_ = -1;
};

// A device names a record file of 20,000 records on a connection it no
// longer reads: the answer lands in its socket, unread. 5 s after it came
// the connection is reset (SO_LINGER 0); the device connects again, the
// same file is put in place again (its copy renamed over the name) and it
// names the file again.
void UnreadAnswer() {
  const std::string name = "answer-never-read";
  constexpr long kRecords = 20000;
  constexpr double kAnswerLimitSeconds = 120;
  constexpr double kStuckSeconds = 5;
  const std::string prefix = "N";
  Site site;
  const RecordFile file = WriteRecordFile(site, kUploader, "AccessRecord-unread.json", prefix, kRecords, 0);
  if (file.md5.empty()) return Fail(name, "the record file could not be made");
  const SpareCopy spare(site, kUploader, file);
  if (!spare.Error().empty()) return Fail(name, spare.Error());
  if (!site.Start(name)) return;
  const SimDeviceConfig config = site.Config(kUploader);
  StuckConnection stuck(config);
  if (!stuck.Connected() || !stuck.Send(orvo::sim::StatusFrame(config)) || !site.WaitOnline(kUploader, 1, 1, 20)) {
    return Fail(name, "the device did not come online");
  }
  const std::string sync = EncryptedFrame(MSG_FROM_DEVICE_SYNC_ACTIVITY, orvo::sim::DeviceKey(config.mac),
                                          "SyncActivity",
                                          {{"Seq", "1"}, {"FileName", file.name}, {"FileMD5", file.md5}});
  const auto named = Clock::now();
  if (sync.empty() || !stuck.Send(sync)) return Fail(name, "the SyncActivity was not sent");
  std::map<std::string, std::string> answers;
  while (site.Alive() && Since(named) < kAnswerLimitSeconds) {
    answers = stuck.PeekAnswers();
    if (answers.count("1") != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double answeredAfter = answers.count("1") != 0 ? Since(named) : -1;
  std::this_thread::sleep_for(std::chrono::duration<double>(kStuckSeconds));
  const int unread = stuck.Waiting();
  const long rowsAtReset = RowsOfPrefix(site, prefix);
  stuck.Reset();
  std::printf("%s: the first naming %s; the connection reset %.0f s later with %d bytes unread, %ld of the %ld "
              "records stored then\n",
              name.c_str(),
              answeredAfter < 0 ? Text("was not answered within %.0f s", kAnswerLimitSeconds).c_str()
                                 : Text("was answered %s after %.1f s (the answer left unread)",
                                        answers["1"].c_str(), answeredAfter)
                                       .c_str(),
              kStuckSeconds, unread, rowsAtReset, kRecords);
  // The device comes back: a new connection that reports when asked.
  SimDevice device(config);
  for (int attempt = 0; attempt < 50 && device.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device.IsConnected() || !device.WaitForType("RequestStatus", 10000)) {
    return Fail(name, "the device could not connect again");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its report goes first
  if (const std::string why = spare.PutInPlace(); !why.empty()) return Fail(name, why);
  std::string result;
  const double seconds = Import(device, file, static_cast<int>(kImportLimitSeconds * 1000), &result, 2);
  if (!site.Alive()) Fail(name, "the service was gone after the file was named again");
  const long stored = RowsOfPrefix(site, prefix);
  const long distinct = DistinctOfPrefix(site, prefix);
  Goal(name + " records stored twice",
       Text("%ld (%ld rows, %ld distinct personnel IDs; the second naming %s)", stored - distinct, stored, distinct,
            Answer(seconds, result).c_str()),
       "0", seconds >= 0 && stored == distinct);
}

// ---- paced-import-turns ----

// Another connection of this process reading the database as a long report
// does, from construction until Stop: a read transaction (BEGIN, a SELECT
// over AccessRecord stepped a row every 100 ms) kept open for a second, then
// let go for 10 ms, again and again, so that the database's log can be
// emptied only in those pauses.
class PollingReader {
 public:
  // holdSeconds: how long each read transaction is held before the reader
  // lets go for 10 ms.
  explicit PollingReader(const orvo::test::ProgramFolder& folder, double holdSeconds = 1)
      : path_(folder.Db()), holdSeconds_(holdSeconds) {
    thread_ = std::thread([this] { Read(); });
  }
  ~PollingReader() { Stop(); }
  PollingReader(const PollingReader&) = delete;
  PollingReader& operator=(const PollingReader&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: what it did, as a line.
  std::string Figures() const {
    return Text("%ld read transactions of a second, %ld rows read, %ld steps failed", transactions_, rows_, failed_);
  }

 private:
  void Read() {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    ApplyConnectionSafety(db);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID, DeviceMAC, PersonnelID, CreateTime FROM AccessRecord ORDER BY ID", -1,
                       &select, nullptr);
    while (!stop_ && select != nullptr) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      // The read transaction begins with the first step.
      const auto began = Clock::now();
      int rc = sqlite3_step(select);
      for (;;) {
        if (rc == SQLITE_ROW) {
          ++rows_;
        } else if (rc != SQLITE_DONE) {
          ++failed_;
        }
        if (Since(began) >= holdSeconds_ || stop_) break;
        std::this_thread::sleep_until(
            std::min(After(began, holdSeconds_), Clock::now() + std::chrono::milliseconds(100)));
        if (rc == SQLITE_ROW) rc = sqlite3_step(select);
      }
      sqlite3_reset(select);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      ++transactions_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
  }

  std::string path_;
  const double holdSeconds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  long transactions_ = 0;
  long rows_ = 0;
  long failed_ = 0;
};

// While another connection reads as PollingReader does, a device names a
// record file of 200,000 records; once its import has begun another device
// names one of 2,000.
void PacedTurns() {
  const std::string name = "paced-import-turns";
  constexpr long kLargeRecords = 200000;
  constexpr long kSmallRecords = 2000;
  constexpr double kBeginLimitSeconds = 60;
  constexpr double kSmallLimitSeconds = 150;
  constexpr double kSmallGoalSeconds = 30;
  constexpr uint64_t kPacedAbove = 8ULL << 20;
  constexpr double kPacedLimitSeconds = 60;
  Site site;
  const RecordFile large = WriteRecordFile(site, kUploader, "AccessRecord-paced-large.json", "L", kLargeRecords, 0);
  const RecordFile small = WriteRecordFile(site, kUploader + 1, "AccessRecord-paced-small.json", "S", kSmallRecords, 0);
  if (large.md5.empty() || small.md5.empty()) return Fail(name, "the record files could not be made");
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> uploaders[] = {site.Connect(kUploader, name), site.Connect(kUploader + 1, name)};
  if (!uploaders[0] || !uploaders[1]) return;
  WalSampler wal(site.Folder());
  // Another program's reader that does not let go while the case lasts
  // keeps the log above the size beyond which imports are paced.
  PollingReader reader(site.Folder(), kBeginLimitSeconds + kPacedLimitSeconds + kSmallLimitSeconds);
  const auto largeNamed = Clock::now();
  uploaders[0]->ClearReceived();
  uploaders[1]->ClearReceived();
  if (uploaders[0]->SendSyncActivity(large.name, large.md5, 1) != 0) return Fail(name, "the large file was not named");
  // Its import has begun once its first records are stored.
  while (site.Alive() && RowsOfPrefix(site, "L") == 0 && Since(largeNamed) < kBeginLimitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double begunAfter = Since(largeNamed);
  // The small file is named once the imports are paced.
  while (site.Alive() && wal.Size() <= kPacedAbove && Since(largeNamed) < kBeginLimitSeconds + kPacedLimitSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long largeAtNaming = RowsOfPrefix(site, "L");
  const uint64_t walAtNaming = wal.Size();
  std::string largeResult;
  double largeAnswered = SyncAnswered(*uploaders[0], 1, &largeResult) ? Since(largeNamed) : -1;
  const auto smallNamed = Clock::now();
  if (uploaders[1]->SendSyncActivity(small.name, small.md5, 1) != 0) return Fail(name, "the small file was not named");
  std::string smallResult;
  double smallSeconds = -1;
  long samples = 0;
  long paced = 0;
  // The large file's records stored every 5 s of the wait.
  std::string progress;
  double nextProgress = 5;
  while (site.Alive() && Since(smallNamed) < kSmallLimitSeconds) {
    if (SyncAnswered(*uploaders[1], 1, &smallResult)) {
      smallSeconds = Since(smallNamed);
      break;
    }
    if (largeAnswered < 0 && SyncAnswered(*uploaders[0], 1, &largeResult)) largeAnswered = Since(largeNamed);
    ++samples;
    paced += wal.Size() > kPacedAbove ? 1 : 0;
    if (Since(smallNamed) >= nextProgress) {
      progress += Text("%s%ld", progress.empty() ? "" : ", ", RowsOfPrefix(site, "L"));
      nextProgress += 5;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double waited = Since(smallNamed);
  if (largeAnswered < 0 && SyncAnswered(*uploaders[0], 1, &largeResult)) largeAnswered = Since(largeNamed);
  const long largeAtAnswer = RowsOfPrefix(site, "L");
  const long smallStored = RowsOfPrefix(site, "S");
  reader.Stop();
  const uint64_t walAtEnd = wal.Size();
  wal.Stop();
  if (!site.Alive()) Fail(name, "the service was gone");
  std::printf("%s: the large file's import began %.1f s after its naming; %ld of its %ld records stored when the "
              "small file was named, %ld when that was %s; the large file %s\n",
              name.c_str(), begunAfter, largeAtNaming, kLargeRecords, largeAtAnswer,
              smallSeconds < 0 ? Text("still unanswered %.0f s later", waited).c_str() : "answered",
              largeAnswered < 0 ? "was not answered by then"
                                : Text("was answered %s %.1f s after its naming", largeResult.c_str(), largeAnswered)
                                      .c_str());
  if (!progress.empty()) {
    std::printf("%s: the large file's records stored every 5 s of the small file's wait: %s\n", name.c_str(),
                progress.c_str());
  }
  std::printf("%s: the log held %.1f MiB when the small file was named and more than 8 MiB in %ld of %ld samples "
              "(every 0.1 s) while it waited; %ld of its %ld records stored; the reader: %s\n",
              name.c_str(), walAtNaming / 1048576.0, paced, samples, smallStored, kSmallRecords,
              reader.Figures().c_str());
  Goal(name + " small file answered",
       smallSeconds < 0 ? Text("not answered within %.0f s", kSmallLimitSeconds)
                        : Text("answered %s after %.1f s", smallResult.c_str(), smallSeconds),
       Text("< %.0f s", kSmallGoalSeconds), smallSeconds >= 0 && smallSeconds < kSmallGoalSeconds);
  const double largestMib = std::max(wal.Largest(), walAtEnd) / 1048576.0;
  Goal(name + " wal largest", Text("%.1f MiB (%.1f MiB at the end)", largestMib, walAtEnd / 1048576.0),
       Text("< %.0f MiB", kWalLargestGoalMib), largestMib < kWalLargestGoalMib);
}

// The program folder's disk: room for the program (copied into the folder),
// the shipped database, the data files the service writes at its start, its
// log and the uploads.
size_t FullDiskBytes() {
  return static_cast<size_t>(fs::file_size(fs::path(ORVO_TEST_PROGRAM_DIR) / "ORVOServices") +
                             fs::file_size(ORVO_SHIPPED_DB)) +
         (16u << 20);
}

}  // namespace

void FullDiskStored() {
  const std::string name = "full-disk-stored";
  RunOnOwnDisk(name, FullDiskBytes(), 180, [&](const fs::path& disk) { FullDiskOnDisk(name, disk); });
}
void EndedDuringLock() { EndedLock(); }
void KillResend() { KillUnderResends(); }
void AnswerNeverRead() { UnreadAnswer(); }
void PacedImportTurns() { PacedTurns(); }

}  // namespace orvo::bench::workload
