#pragma once
// The cases of bench_workload on how the service waits for a database
// another program keeps busy, and on what it does with uploads that are
// no ordinary files (WaitingBench.cpp; WorkloadBench.cpp describes them).

namespace orvo::bench::workload {

void EmergencyLock(double holdSeconds);
void MobileAccessStop(bool releasedFirst);
void ReconnectLock();
void ReuploadAfterReset();
void SpecialFiles();

}  // namespace orvo::bench::workload
