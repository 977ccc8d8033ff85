#pragma once
// The cases of bench_workload on how far the service's work is bounded:
// imports cut short or overtaken, the database's log, queued work of
// closed connections, costly events, overload and a write lock held by
// another program (WorkerBoundsBench.cpp; WorkloadBench.cpp describes
// them).

namespace orvo::bench::workload {

void ImportKilled();
void Reupload();
void WalImports();
void ReconnectAcid();
void OverloadMix();
void KeypadEvents();
void WriteLockHeld();
void WriteLockAtStart();

}  // namespace orvo::bench::workload
