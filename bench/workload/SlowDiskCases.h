#pragma once
// The case of bench_workload on a slow disk: the service started with its
// database file's page writes delayed (tests/support/SlowDisk.h) while
// another program's reader keeps the log large (SlowDiskBench.cpp;
// WorkloadBench.cpp describes it).

namespace orvo::bench::workload {

// pageMicroseconds: how long the disk takes to write a page.
void SlowDisk(long pageMicroseconds);

}  // namespace orvo::bench::workload
