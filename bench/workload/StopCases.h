#pragma once
// The case of bench_workload on the orderly stop under another program's
// write lock (StopBench.cpp):
//   stop-import-lock-15s  a device names a record file of 200,000 records;
//                         once 20 % of them are stored this process takes
//                         the database's write lock and holds it 15 s, and
//                         0.5 s into it the service gets SIGTERM: "ended",
//                         from the signal to the process's end (< 5 s; its
//                         end is watched until 30 s after the lock's end);
//                         once the lock is let go the service is started
//                         again on the same program folder and the device
//                         names the same file (name and MD5) again:
//                         "records stored once" (all 200,000 rows, none
//                         twice, the second naming answered 0). What the
//                         stop and the restart left (rows, the file in its
//                         place) is printed.

namespace orvo::bench::workload {

void StopDuringImportLock();

}  // namespace orvo::bench::workload
