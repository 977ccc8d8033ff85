// The case of bench_workload stop-import-lock-15s (StopCases.h describes it
// and its goal lines).
#include "bench/workload/StopCases.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/common/Goal.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/WorkloadSite.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

namespace {

// Waits until the service's process has ended (a zombie until the site
// reaps it) or the deadline: whether it ended.
bool WaitEnded(const Site& site, Clock::time_point deadline) {
  while (site.Alive()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// A record file of 200,000 records is named; once 20 % of them are stored
// this process takes the write lock and holds it 15 s, and 0.5 s into it
// the service gets SIGTERM. After the lock's end the service is started
// again on the same program folder and the device names the same file
// again.
void StopDuringImportLock() {
  const std::string name = "stop-import-lock-15s";
  constexpr long kRecords = 200000;
  constexpr long kLockAt = kRecords / 5;
  constexpr double kStoreLimitSeconds = 120;
  constexpr double kLockSeconds = 15;
  constexpr double kStopAt = 0.5;
  constexpr double kEndGoalSeconds = 5;
  // The end is watched this long after the lock's end at most.
  constexpr double kEndLimitSeconds = 30;
  const std::string prefix = "T";
  Site site;
  const RecordFile file = WriteRecordFile(site, kUploader, "AccessRecord-stopped.json", prefix, kRecords, 0);
  if (file.md5.empty()) return Fail(name, "the record file could not be made");
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  double ended = -1;
  {
    Clock::time_point named;
    long rows = 0;
    if (!NameAndWaitForRows(name, site, *uploader, file, prefix, kLockAt, kStoreLimitSeconds, &named, &rows)) return;
    WriteLockHold hold(site.Folder(), true);
    if (!hold.Take()) return Fail(name, "the write lock could not be taken");
    const long atLock = RowsOfPrefix(site, prefix);
    std::this_thread::sleep_until(After(hold.TakenAt(), kStopAt));
    const auto signalled = Clock::now();
    ::kill(site.Pid(), SIGTERM);
    const bool endedInLock = WaitEnded(site, After(hold.TakenAt(), kLockSeconds));
    if (endedInLock) ended = Since(signalled);
    std::this_thread::sleep_until(After(hold.TakenAt(), kLockSeconds));
    hold.Release();
    if (!endedInLock && WaitEnded(site, After(hold.ReleasedAt(), kEndLimitSeconds))) ended = Since(signalled);
    std::printf("%s: %ld of %ld records stored when the lock was taken; the service %s\n", name.c_str(), atLock,
                kRecords,
                ended < 0 ? Text("still ran %.0f s after the lock's end (killed)", kEndLimitSeconds).c_str()
                          : Text("ended %.2f s after SIGTERM, %s", ended,
                                 endedInLock ? "the lock still held" : "after the lock's end").c_str());
    Goal(name + " ended",
         ended < 0 ? std::string("not ended") : Text("%.2f s after SIGTERM (the lock held %.0f s)", ended, kLockSeconds),
         Text("< %.0f s", kEndGoalSeconds), ended >= 0 && ended < kEndGoalSeconds);
    const bool answered = [&] {
      std::string result;
      return SyncAnswered(*uploader, 1, &result);
    }();
    if (answered) Fail(name, "the file was answered before the stop");
    site.Terminate();
  }
  std::printf("%s: after the stop %ld rows of the file are left, the file %s its upload path\n", name.c_str(),
              RowsOfPrefix(site, prefix),
              fs::exists(site.Folder().Root() / "Upload" / Key(kUploader) / file.name) ? "is back at" : "is not at");
  uploader.reset();
  const auto restart = Clock::now();
  if (!site.Start(name)) return;
  std::printf("%s: the service took connections again %.1f s after its restart; %ld rows left, the file %s its "
              "upload path\n",
              name.c_str(), Since(restart), RowsOfPrefix(site, prefix),
              fs::exists(site.Folder().Root() / "Upload" / Key(kUploader) / file.name) ? "is back at" : "is not at");
  uploader = site.Connect(kUploader, name);
  if (!uploader) return;
  std::string result;
  const double seconds = Import(*uploader, file, static_cast<int>(kImportLimitSeconds * 1000), &result, 2);
  if (!site.Alive()) Fail(name, "the service was gone after the file was named again");
  const long rows = RowsOfPrefix(site, prefix);
  const long distinct = DistinctOfPrefix(site, prefix);
  Goal(name + " records stored once",
       Text("%ld rows of %ld records (%ld distinct, %ld twice), the file named again %s", rows, kRecords, distinct,
            rows - distinct, Answer(seconds, result).c_str()),
       "all, none twice, answered 0",
       seconds >= 0 && result == "0" && rows == kRecords && distinct == kRecords);
  site.Terminate();
}

}  // namespace orvo::bench::workload
