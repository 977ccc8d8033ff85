#pragma once
// The cases of bench_workload on how the service waits for a database that
// another program keeps busy (its write transactions back to back, a
// reader's transactions held open), and on record files that hold no
// records (DatabaseShareBench.cpp; WorkloadBench.cpp describes them).

#include <string>

namespace orvo::bench::workload {

void LockGapsFixed();
void LockGapsRandom();
// name: reader-gaps[-count][-late][-busy4] or two-readers[-busy4]
// (WorkloadBench.cpp says what each part changes).
void ReaderGaps(const std::string& name);
void NoRecordFiles();

}  // namespace orvo::bench::workload
