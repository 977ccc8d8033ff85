#pragma once
// The cases of bench_workload on what reaches a door while another program
// holds the database's write lock or keeps it busy: the desktop program's
// door-wide commands, an emergency alarm's keep-open commands, an
// anti-passback answer, and a new device's first frames
// (DoorCommandsBench.cpp; WorkloadBench.cpp describes them).

namespace orvo::bench::workload {

void DoorsReachLock();
void DoorAnswersLock();
void DoorAnswersGaps();
void FirstWriteLock();

}  // namespace orvo::bench::workload
