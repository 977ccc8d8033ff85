#pragma once
// The cases of bench_workload on whether a device is told "stored" only when
// what it sent is stored, and whether each event and record is stored once
// whatever ends a connection or the process (StoredOnceBench.cpp;
// WorkloadBench.cpp describes them).

namespace orvo::bench::workload {

void FullDiskStored();
void EndedDuringLock();
void KillResend();
void AnswerNeverRead();
void PacedImportTurns();

}  // namespace orvo::bench::workload
