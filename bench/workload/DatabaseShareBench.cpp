// The cases of bench_workload from lock-gaps-100-5 on (WorkloadBench.cpp
// describes each and its goal lines).
#include "bench/workload/DatabaseShareCases.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/db/ConnectionSafety.h"
#include "core/util/Md5.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceKeys.h"
#include "tests/sim/SimDevice.h"
#include "tests/sim/SimFleet.h"

namespace orvo::bench::workload {

namespace {

// A record file's answer is awaited this long at most once the load is over.
constexpr double kImportLimitSeconds = 300;
// While a file that holds no records is imported, the desktop program and
// the light device are to be answered this soon.
constexpr double kStallGoalSeconds = 0.2;

// ---- Another program on the database ----

// How long another program keeps a transaction open and then leaves the
// database alone, in milliseconds: each time drawn between the least and
// the most (from a fixed seed).
struct Gaps {
  int holdMinMs;
  int holdMaxMs;
  int freeMinMs;
  int freeMaxMs;
};

// Another program on the site's database, on a thread of its own from
// construction until Stop: again and again it opens a transaction, keeps
// it for a time of the pattern's and ends it, then leaves the database
// alone for a time of the pattern's. A writer takes the write lock (BEGIN
// IMMEDIATE and a small write; while the service holds the lock it tries
// again every millisecond for up to 10 s, so that its free times are the
// pattern's) and commits; a reader begins a read transaction with a
// SELECT over AccessRecord, steps to its next row every 100 ms and ends
// it; a counting reader begins it with a count of the Devices rows, keeps
// it open without reading more and ends it.
class OtherProgram {
 public:
  enum class Kind { kWriter, kReader, kCountingReader };
  OtherProgram(const orvo::test::ProgramFolder& folder, Kind kind, Gaps gaps, unsigned seed = 7)
      : folder_(folder), kind_(kind), gaps_(gaps), random_(seed), start_(Clock::now()) {
    thread_ = std::thread([this] { kind_ == Kind::kWriter ? Write() : Read(); });
  }
  ~OtherProgram() { Stop(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (end_ == Clock::time_point{}) end_ = Clock::now();
  }

  // After Stop: what it did, as a line.
  std::string Figures() const {
    const double total = Seconds(end_ - start_);
    const double share = total > 0 ? 100 * held_ / total : 0;
    if (kind_ == Kind::kWriter) {
      return Text("%ld write transactions in %.0f s holding the write lock %.1f %% of the time, waiting for it "
                  "%.1f %% (the longest wait %.3f s), %ld not taken",
                  transactions_, total, share, total > 0 ? 100 * waited_ / total : 0, longestWait_, failed_);
    }
    return Text("%ld read transactions in %.0f s, open %.1f %% of the time, %ld rows read, %ld steps failed; "
                "the slowest first step %.3f s",
                transactions_, total, share, rows_, failed_, slowestBegin_);
  }

 private:
  int Draw(int least, int most) { return std::uniform_int_distribution<int>(least, most)(random_); }

  void Write() {
    WriteLockHold hold(folder_, true);
    while (!stop_) {
      const auto asked = Clock::now();
      if (!hold.Take()) {
        ++failed_;
      } else {
        waited_ += Seconds(hold.TakenAt() - asked);
        longestWait_ = std::max(longestWait_, Seconds(hold.TakenAt() - asked));
        std::this_thread::sleep_until(After(hold.TakenAt(), Draw(gaps_.holdMinMs, gaps_.holdMaxMs) / 1000.0));
        hold.Release();
        held_ += Seconds(hold.ReleasedAt() - hold.TakenAt());
        ++transactions_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(Draw(gaps_.freeMinMs, gaps_.freeMaxMs)));
    }
    end_ = Clock::now();
  }

  void Read() {
    sqlite3* db = nullptr;
    sqlite3_open(folder_.Db().c_str(), &db);
    ApplyConnectionSafety(db);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* select = nullptr;
    const bool counting = kind_ == Kind::kCountingReader;
    sqlite3_prepare_v2(db,
                       counting ? "SELECT COUNT(*) FROM Devices"
                                : "SELECT ID, DeviceMAC, PersonnelID, CreateTime FROM AccessRecord ORDER BY ID",
                       -1, &select, nullptr);
    while (!stop_ && select != nullptr) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      // The read transaction begins with the first step.
      const auto began = Clock::now();
      const double hold = Draw(gaps_.holdMinMs, gaps_.holdMaxMs) / 1000.0;
      int rc = sqlite3_step(select);
      slowestBegin_ = std::max(slowestBegin_, Since(began));
      while (true) {
        if (rc == SQLITE_ROW) {
          ++rows_;
        } else if (rc != SQLITE_DONE) {
          ++failed_;
        }
        // The count is read once; the transaction stays open.
        if (counting && rc == SQLITE_ROW) rc = SQLITE_DONE;
        if (Since(began) >= hold) break;
        std::this_thread::sleep_until(std::min(After(began, hold), Clock::now() + std::chrono::milliseconds(100)));
        if (rc == SQLITE_ROW) rc = sqlite3_step(select);
      }
      sqlite3_reset(select);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      held_ += Since(began);
      ++transactions_;
      std::this_thread::sleep_for(std::chrono::milliseconds(Draw(gaps_.freeMinMs, gaps_.freeMaxMs)));
    }
    end_ = Clock::now();
    sqlite3_finalize(select);
    sqlite3_close(db);
  }

  const orvo::test::ProgramFolder& folder_;
  Kind kind_;
  Gaps gaps_;
  std::mt19937 random_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Clock::time_point start_;
  Clock::time_point end_;
  long transactions_ = 0;
  long failed_ = 0;
  long rows_ = 0;
  double held_ = 0;
  double waited_ = 0;
  double longestWait_ = 0;
  double slowestBegin_ = 0;
};

// ---- What the devices' events got ----

// A fleet of count registered devices from first whose events are tracked
// (each its own Time; when it was sent and answered).
orvo::sim::SimFleetConfig TrackedFleet(const Site& site, int first, int count) {
  orvo::sim::SimFleetConfig config = FleetConfig(site, first, count);
  config.trackEvents = true;
  if (count > 1000) {
    // As devices-2000: the devices' waking costs the service nothing.
    config.threads = 2;
    config.pollMs = 1;
  }
  return config;
}

// How the fleet's events were stored: the rows of each event (its
// device's MAC and its Time) against its answer.
struct Stored {
  long sent = 0;
  long acked = 0;          // answered "0"
  long twice = 0;          // events with more than one row
  long ackedMissing = 0;   // answered "0", no row
  long storedUnacked = 0;  // a row, but not answered "0" (the device sends it again)
  long strays = 0;         // rows of the devices that are no event sent
};

Stored CountStored(const Site& site, const orvo::sim::SimFleetConfig& config,
                   const std::vector<orvo::sim::SimFleetEvent>& events) {
  std::map<std::string, int> devices;
  for (int d = 0; d < config.count; ++d) devices[Key(config.first + d)] = d;
  std::map<std::pair<int, int>, long> rows;  // (device, Time): rows
  sqlite3* db = nullptr;
  sqlite3_open(site.Folder().Db().c_str(), &db);
  ApplyConnectionSafety(db);
  sqlite3_busy_timeout(db, 10000);
  // CreateTime holds the event's Time as the local date-time of that instant.
  const std::string sql = "SELECT DeviceMAC, CAST(strftime('%s', CreateTime, 'utc') AS INTEGER), COUNT(*) FROM "
                          "AccessRecord WHERE DeviceMAC BETWEEN '" +
                          Key(config.first) + "' AND '" + Key(config.first + config.count - 1) +
                          "' GROUP BY DeviceMAC, CreateTime";
  sqlite3_stmt* select = nullptr;
  Stored stored;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* mac = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      const auto device = devices.find(mac != nullptr ? mac : "");
      const long count = sqlite3_column_int64(select, 2);
      if (device == devices.end()) {
        stored.strays += count;
        continue;
      }
      rows[{device->second, sqlite3_column_int(select, 1)}] = count;
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  for (const orvo::sim::SimFleetEvent& event : events) {
    ++stored.sent;
    const auto found = rows.find({event.device, event.time});
    const long count = found == rows.end() ? 0 : found->second;
    if (found != rows.end()) rows.erase(found);
    if (event.acked) ++stored.acked;
    if (count > 1) ++stored.twice;
    if (event.acked && count == 0) ++stored.ackedMissing;
    if (!event.acked && count > 0) ++stored.storedUnacked;
  }
  for (const auto& [event, count] : rows) stored.strays += count;
  return stored;
}

// The goal line "<name> events stored once": every event answered "0"
// has one row, and no other event has any.
void StoredOnceGoal(const std::string& name, const Stored& s) {
  Goal(name + " events stored once",
       Text("%ld of %ld events answered 0; %ld stored twice, %ld answered 0 and not stored, %ld stored and not "
            "answered 0, %ld rows of no event",
            s.acked, s.sent, s.twice, s.ackedMissing, s.storedUnacked, s.strays),
       "each answered 0 once, no other",
       s.acked > 0 && s.twice == 0 && s.ackedMissing == 0 && s.storedUnacked == 0 && s.strays == 0);
}

// The goal line "<name> events": the slowest answer to the fleet's events
// (< 1 s, every one answered), with their median and the slowest of the
// fleet's first device.
void FleetEventsGoal(const std::string& name, const std::vector<orvo::sim::SimFleetEvent>& events) {
  std::vector<double> waits;
  long unanswered = 0;
  double firstSlowest = -1;
  for (const orvo::sim::SimFleetEvent& event : events) {
    if (event.seconds < 0) {
      ++unanswered;
    } else {
      waits.push_back(event.seconds);
      if (event.device == 0) firstSlowest = std::max(firstSlowest, event.seconds);
    }
  }
  std::sort(waits.begin(), waits.end());
  const double median = waits.empty() ? -1 : waits[waits.size() / 2];
  const double slowest = waits.empty() ? -1 : waits.back();
  const long late = static_cast<long>(waits.end() - std::upper_bound(waits.begin(), waits.end(), kEventGoalSeconds));
  Goal(name + " events",
       Text("median %.3f s, slowest %.3f s of %zu answered (%ld after more than %.0f s; device 1's slowest "
            "%.3f s), %ld not answered",
            median, slowest, waits.size(), late, kEventGoalSeconds, firstSlowest, unanswered),
       Text("slowest < %.0f s", kEventGoalSeconds), !waits.empty() && unanswered == 0 && slowest < kEventGoalSeconds);
}

// ---- Record files named during the load ----

struct Upload {
  std::unique_ptr<SimDevice> device;
  RecordFile file;
  Clock::time_point named;
  double seconds = -1;  // from the naming to the answer; -1: none yet
  std::string result;
};

// Each device names its file (SyncActivity, sequence 1).
void NameFiles(std::vector<Upload>& uploads) {
  for (Upload& upload : uploads) {
    upload.device->ClearReceived();
    upload.named = Clock::now();
    upload.device->SendSyncActivity(upload.file.name, upload.file.md5, 1);
  }
}

void NoteAnswers(std::vector<Upload>& uploads) {
  for (Upload& upload : uploads) {
    if (upload.seconds < 0 && SyncAnswered(*upload.device, 1, &upload.result)) upload.seconds = Since(upload.named);
  }
}

// Runs the load until that far into it, noting the files' answers; false
// at once when the service is gone.
bool RunNoting(const Site& site, const Probes& probes, double seconds, std::vector<Upload>& uploads) {
  while (Since(probes.BeginTime()) < seconds) {
    if (!site.Alive()) return false;
    NoteAnswers(uploads);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// After the load: awaits the answers not yet come and says what each file
// got.
void AwaitFiles(const std::string& name, const Site& site, std::vector<Upload>& uploads, const std::string& prefixes) {
  for (size_t u = 0; u < uploads.size(); ++u) {
    Upload& upload = uploads[u];
    if (upload.seconds < 0 &&
        AwaitSync(site, *upload.device, 1, kImportLimitSeconds - Since(upload.named), &upload.result)) {
      upload.seconds = Since(upload.named);
    }
    const std::string prefix(1, prefixes[u]);
    const long rows = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID BETWEEN '" +
                                                  prefix + "0000000' AND '" + prefix + "9999999'");
    std::printf("%s: %s of %ld records %s; %ld of them stored\n", name.c_str(), upload.file.name.c_str(),
                upload.file.records, Answer(upload.seconds, upload.result).c_str(), rows);
  }
}

// Probes that are only the idle device and the desktop program's link.
ProbeOptions LinkOnly() {
  ProbeOptions options;
  options.samples = 0;
  options.newcomer = false;
  return options;
}

// ---- The cases ----

// 300 registered devices send an event a second and two record files are
// imported while another program's write transactions come back to back.
void LockGaps(const std::string& name, Gaps gaps) {
  constexpr int kDevices = 300;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  std::vector<Upload> uploads(2);
  uploads[0].file = WriteRecordFile(site, kUploader, "AccessRecord-gaps.json", "A", 200000, 0);
  uploads[1].file = WriteRecordFile(site, kUploader + 1, "AccessRecord-gaps.json", "B", 50000, 0);
  if (uploads[0].file.md5.empty() || uploads[1].file.md5.empty()) return Fail(name, "the record files could not be made");
  if (!site.Start(name)) return;
  Probes probes(site, name, LinkOnly());
  if (!probes.Connect(true)) return;
  for (int u = 0; u < 2; ++u) {
    uploads[u].device = site.Connect(kUploader + u, name);
    if (!uploads[u].device) return;
  }
  const orvo::sim::SimFleetConfig config = TrackedFleet(site, kLoadFirst, kDevices);
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  WaitFleetOnline(site, name, kLoadFirst, kDevices);
  probes.Begin();
  fleet.StartRandomEvents(1000);
  OtherProgram other(site.Folder(), OtherProgram::Kind::kWriter, gaps);
  NameFiles(uploads);
  const bool alive = RunNoting(site, probes, kLoadSeconds, uploads);
  other.Stop();
  fleet.StopEvents();
  probes.End();
  Answered(site, fleet);
  fleet.Stop();
  if (!alive || !site.Alive()) return Fail(name, "the service was gone");
  std::printf("%s: the other program: %s\n", name.c_str(), other.Figures().c_str());
  AwaitFiles(name, site, uploads, "AB");
  const std::vector<orvo::sim::SimFleetEvent> events = fleet.Events();
  std::printf("%s: the desktop program's answers: %s\n", name.c_str(), probes.Link()->Figure().c_str());
  StoredOnceGoal(name, CountStored(site, config, events));
  FleetEventsGoal(name, events);
}

// How another program reads while 2,000 devices send their events and a
// record file is imported.
struct ReaderShape {
  std::string name;
  OtherProgram::Kind kind = OtherProgram::Kind::kReader;
  // The file is named this long after the (first) reader began.
  double fileAfterSeconds = 0;
  // Processes beside the load that each keep a processor busy.
  int busy = 0;
  // Two readers, the second beginning half a transaction after the first:
  // one of them always reads (the log cannot be emptied; its size is
  // printed, the events are the goal).
  bool overlapping = false;
  double seconds = kLoadSeconds;
};

// 2,000 registered devices send an event a second and a record file is
// imported while another program keeps a read transaction open all but
// 10 ms a second (or two such programs, one of them always reading).
void Reader(const ReaderShape& shape) {
  const std::string& name = shape.name;
  constexpr int kDevices = 2000;
  constexpr Gaps kGaps{1000, 1000, 10, 10};
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kDevices);
  std::vector<Upload> uploads(1);
  uploads[0].file = WriteRecordFile(site, kUploader, "AccessRecord-reader.json", "A", 200000, 0);
  if (uploads[0].file.md5.empty()) return Fail(name, "the record file could not be made");
  if (!site.Start(name)) return;
  Probes probes(site, name, LinkOnly());
  if (!probes.Connect(true)) return;
  uploads[0].device = site.Connect(kUploader, name);
  if (!uploads[0].device) return;
  const orvo::sim::SimFleetConfig config = TrackedFleet(site, kLoadFirst, kDevices);
  orvo::sim::SimFleet fleet(config);
  fleet.Start();
  if (!site.WaitOnline(kLoadFirst, kDevices, kDevices, 60)) {
    std::printf("%s: only %d of %d devices came online\n", name.c_str(), site.Online(kLoadFirst, kDevices), kDevices);
  }
  const BusyProcesses busy(shape.busy);
  if (shape.busy > 0) std::printf("%s: %zu processes beside the load keep a processor busy each\n", name.c_str(), busy.Count());
  WalSampler wal(site.Folder());
  probes.Begin();
  fleet.StartRandomEvents(1000);
  std::vector<std::unique_ptr<OtherProgram>> readers;
  readers.push_back(std::make_unique<OtherProgram>(site.Folder(), shape.kind, kGaps));
  bool alive = true;
  if (shape.overlapping) {
    alive = RunNoting(site, probes, (kGaps.holdMinMs / 2) / 1000.0, uploads);
    readers.push_back(std::make_unique<OtherProgram>(site.Folder(), shape.kind, kGaps, 11));
  }
  alive = alive && RunNoting(site, probes, shape.fileAfterSeconds, uploads);
  if (alive) NameFiles(uploads);
  alive = alive && RunNoting(site, probes, shape.seconds, uploads);
  const uint64_t walAtEnd = wal.Size();
  wal.Stop();
  for (auto& reader : readers) reader->Stop();
  fleet.StopEvents();
  probes.End();
  Answered(site, fleet);
  fleet.Stop();
  if (!alive || !site.Alive()) return Fail(name, "the service was gone");
  for (const auto& reader : readers) std::printf("%s: the reader: %s\n", name.c_str(), reader->Figures().c_str());
  AwaitFiles(name, site, uploads, "A");
  const std::vector<orvo::sim::SimFleetEvent> events = fleet.Events();
  const Stored stored = CountStored(site, config, events);
  std::printf("%s: %ld of %ld events answered 0; %ld stored twice, %ld answered 0 and not stored, %ld stored and "
              "not answered 0\n",
              name.c_str(), stored.acked, stored.sent, stored.twice, stored.ackedMissing, stored.storedUnacked);
  const double largest = std::max(wal.Largest(), walAtEnd) / 1048576.0;
  const std::string walFigure = Text("%.1f MiB (%.1f MiB at the load's end)", largest, walAtEnd / 1048576.0);
  if (shape.overlapping) {
    std::printf("%s: wal largest %s (one reader always reads: the log is not emptied)\n", name.c_str(),
                walFigure.c_str());
  } else {
    Goal(name + " wal largest", walFigure, Text("< %.0f MiB", kWalLargestGoalMib), largest < kWalLargestGoalMib);
  }
  FleetEventsGoal(name, events);
  probes.Link()->Goal(name);
}

// ---- Files that hold no records ----

constexpr size_t kNoRecordsBytes = 64 << 20;

// Makes a file's text piece by piece, each handed to put.
using TextMaker = std::function<void(const std::function<void(std::string_view)>& put)>;

// A file of the maker's text written where device n's upload lands, plain
// or encrypted as devices upload; its MD5 text empty when it could not be
// made.
RecordFile WriteUpload(const Site& site, int n, const std::string& name, bool encrypted, const TextMaker& make) {
  RecordFile file;
  file.name = name;
  if (encrypted) {
    AesDataFileBuilder builder(GetBuiltInAesKey().c_str());
    make([&](std::string_view piece) { builder.Append(piece.data(), piece.size()); });
    if (!builder.Finish()) return file;
    file.md5 = PutUpload(site, n, name, builder);
    file.bytes = builder.FileSize();
    return file;
  }
  const fs::path folder = site.Folder().Root() / "Upload" / Key(n);
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  make([&](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    file.bytes += piece.size();
  });
  out.close();
  if (out) file.md5 = GetFileMD5String(CString::FromUtf8((folder / name).string())).ToUtf8();
  return file;
}

// The text fits an encrypted file of kNoRecordsBytes (its header and
// padding).
constexpr size_t kTextBytes = kNoRecordsBytes - 32;

// {"Records":[0,0,0,...]}
void Zeros(const std::function<void(std::string_view)>& put) {
  const std::string head = "{\"Records\":[0";
  std::string more;
  for (int i = 0; i < (1 << 19); ++i) more += ",0";
  put(head);
  size_t size = head.size();
  while (size + more.size() + 2 <= kTextBytes) {
    put(more);
    size += more.size();
  }
  put(std::string_view(more).substr(0, (kTextBytes - size - 2) & ~size_t{1}));
  put("]}");
}

// {"Records":[[[...]]],[[[...]]],...]}: elements that are arrays nested
// 990 deep.
void Nested(const std::function<void(std::string_view)>& put) {
  constexpr int kDepth = 990;
  const std::string element = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string piece = "{\"Records\":[" + element;
  size_t size = 0;
  while (size + piece.size() + 1 + element.size() + 2 <= kTextBytes) {
    piece += ',' + element;
    if (piece.size() >= (1 << 20)) {
      put(piece);
      size += piece.size();
      piece.clear();
    }
  }
  put(piece);
  put("]}");
}

// {"Records":[{"k0000000":0,...}]}: one element, an object of 5 million
// keys (none of them a record's), blanks after them up to the size.
void Keys(const std::function<void(std::string_view)>& put) {
  constexpr int kKeys = 5000000;
  std::string piece = "{\"Records\":[{";
  size_t size = 0;
  char key[32];
  for (int k = 0; k < kKeys; ++k) {
    piece.append(key, static_cast<size_t>(std::snprintf(key, sizeof key, "%s\"k%07d\":0", k > 0 ? "," : "", k)));
    if (piece.size() >= (1 << 20)) {
      put(piece);
      size += piece.size();
      piece.clear();
    }
  }
  put(piece);
  size += piece.size();
  const std::string tail = "}]}";
  if (size + tail.size() < kTextBytes) put(std::string(kTextBytes - size - tail.size(), ' '));
  put(tail);
}

// Device 1 (the light device) sends an event every 0.2-0.5 s and the
// desktop program's link asks every 0.2 s while four files of 64 MiB that
// hold no records are named one after another, each by a device of its
// own.
void NoRecords() {
  const std::string name = "no-record-files";
  constexpr double kBeforeSeconds = 5;
  constexpr double kBetweenSeconds = 2;
  constexpr double kFileLimitSeconds = 120;
  struct Kind {
    const char* label;
    bool encrypted;
    void (*make)(const std::function<void(std::string_view)>&);
  };
  const Kind kinds[] = {
      {"zeros", false, Zeros},
      {"zeros-encrypted", true, Zeros},
      {"nested-990", false, Nested},
      {"keys-5m", false, Keys},
  };
  constexpr int kFiles = static_cast<int>(std::size(kinds));
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, kFiles);
  std::vector<RecordFile> files;
  const auto made = Clock::now();
  for (int f = 0; f < kFiles; ++f) {
    files.push_back(WriteUpload(site, kLoadFirst + f, std::string("AccessRecord-") + kinds[f].label + ".json",
                                kinds[f].encrypted, kinds[f].make));
    if (files.back().md5.empty()) return Fail(name, std::string("the file ") + kinds[f].label + " could not be made");
  }
  std::printf("%s: four files of %.1f to %.1f MiB made in %.1f s\n", name.c_str(),
              std::min_element(files.begin(), files.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; })
                      ->bytes / 1048576.0,
              std::max_element(files.begin(), files.end(), [](auto& a, auto& b) { return a.bytes < b.bytes; })
                      ->bytes / 1048576.0,
              Since(made));
  if (!site.Start(name)) return;
  ProbeOptions options;
  options.samples = 1;
  options.sampleEverySeconds = 0.2;
  options.sampleEveryMaxSeconds = 0.5;
  options.linkEverySeconds = 0.2;
  options.newcomer = false;
  Probes probes(site, name, options);
  if (!probes.Connect(true)) return;
  std::vector<std::unique_ptr<SimDevice>> uploaders;
  for (int f = 0; f < kFiles; ++f) {
    uploaders.push_back(site.Connect(kLoadFirst + f, name));
    if (!uploaders.back()) return;
  }
  probes.Begin();
  // Each file's import: from its naming to its answer (or the limit).
  std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
  std::vector<std::string> answers;
  bool alive = RunUntil(site, probes, kBeforeSeconds);
  for (int f = 0; f < kFiles && alive; ++f) {
    std::string result;
    const auto named = Clock::now();
    const double seconds = Import(*uploaders[f], files[f], static_cast<int>(kFileLimitSeconds * 1000), &result);
    windows.emplace_back(named, Clock::now());
    const long rows = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE DeviceMAC='" +
                                                  Key(kLoadFirst + f) + "'");
    answers.push_back(Text("%s, %ld rows stored", Answer(seconds, result).c_str(), rows));
    alive = site.Alive();
    const double next = Since(probes.BeginTime()) + kBetweenSeconds;
    alive = alive && RunUntil(site, probes, next);
  }
  probes.End();
  if (!alive) return Fail(name, "the service was gone");
  const std::vector<SampleEvent> events = probes.Events();
  const auto requests = probes.Link()->Requests();
  // What was under way at any moment of [from, to].
  const auto during = [](Clock::time_point sent, double waited, Clock::time_point from, Clock::time_point to) {
    return sent <= to && (std::isinf(waited) || After(sent, waited) >= from);
  };
  // The slowest of the desktop program's requests and of the light
  // device's events under way during [from, to], and how many there were.
  struct Slowest {
    double request = -1;
    size_t requests = 0;
    double event = -1;
    size_t events = 0;
  };
  const auto slowest = [&](Clock::time_point from, Clock::time_point to) {
    Slowest figures;
    for (const auto& [sent, waited] : requests) {
      if (!during(sent, waited, from, to)) continue;
      ++figures.requests;
      figures.request = std::max(figures.request, waited);
    }
    for (const SampleEvent& event : events) {
      if (!during(event.sentAt, event.seconds, from, to)) continue;
      ++figures.events;
      figures.event = std::max(figures.event, event.seconds);
    }
    return figures;
  };
  const Slowest before = slowest(probes.BeginTime(), After(probes.BeginTime(), kBeforeSeconds));
  std::printf("%s: before the first file (%.0f s) the slowest of %zu desktop requests %.3f s, of %zu light device "
              "events %.3f s\n",
              name.c_str(), kBeforeSeconds, before.requests, before.request, before.events, before.event);
  for (int f = 0; f < kFiles; ++f) {
    const auto [from, to] = windows[f];
    std::printf("%s: %s (%.1f MiB) %s\n", name.c_str(), files[f].name.c_str(), files[f].bytes / 1048576.0,
                answers[f].c_str());
    const Slowest during = slowest(from, to);
    const double slowestLink = during.request;
    const size_t asked = during.requests;
    Goal(Text("%s %s desktop request", name.c_str(), kinds[f].label),
         Text("slowest %.3f s of %zu requests during its import (%.1f s)", slowestLink, asked, Seconds(to - from)),
         Text("< %.1f s", kStallGoalSeconds), asked > 0 && slowestLink < kStallGoalSeconds);
    const double slowestEvent = during.event;
    const size_t sent = during.events;
    Goal(Text("%s %s light device events", name.c_str(), kinds[f].label),
         std::isinf(slowestEvent) ? Text("one of %zu events not answered", sent)
                                  : Text("slowest %.3f s of %zu events during its import", slowestEvent, sent),
         Text("< %.1f s", kStallGoalSeconds), sent > 0 && slowestEvent < kStallGoalSeconds);
  }
}

}  // namespace

void LockGapsFixed() { LockGaps("lock-gaps-100-5", Gaps{100, 100, 5, 5}); }
void LockGapsRandom() { LockGaps("lock-gaps-random", Gaps{1, 200, 1, 20}); }
void ReaderGaps(const std::string& name) {
  ReaderShape shape;
  shape.name = name;
  // reader-gaps[-count][-late][-busy4]; two-readers[-busy4]
  const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
  shape.kind = has("-count") ? OtherProgram::Kind::kCountingReader : OtherProgram::Kind::kReader;
  shape.overlapping = name.rfind("two-readers", 0) == 0;
  if (shape.overlapping) shape.kind = OtherProgram::Kind::kCountingReader;
  shape.fileAfterSeconds = has("-late") ? 3 : 0;
  shape.busy = has("-busy4") ? 4 : 0;
  // The variants run 40 s; the first case keeps its minute.
  shape.seconds = name == "reader-gaps" ? kLoadSeconds : 40;
  Reader(shape);
}
void NoRecordFiles() { NoRecords(); }

}  // namespace orvo::bench::workload
