#pragma once
// The cases of bench_workload on a site of 10,000 devices, with and without
// another program's short write each second, and on what a person at a
// door waits for behind what a connection, the desktop program's link or
// the intake holds (DoorsWaitBench.cpp; WorkloadBench.cpp describes them).

namespace orvo::bench::workload {

void DevicesAtScale();
void DevicesAtScaleGate();
void DoorBehindEvents(int events);
void DoorBehindRecordFiles();
void DoorBehindLinkWrites();
void DoorBehindFullIntake();
void HeartbeatsThroughLock();

}  // namespace orvo::bench::workload
