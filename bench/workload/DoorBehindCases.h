#pragma once
// The cases of bench_workload on a person at a door whose reader's own
// connection holds much before the question: a backlog of its own, a site
// coming back at once, many readers' backlogs, user files being built, and
// frames dropped while another program held the database
// (DoorBehindBench.cpp; WorkloadBench.cpp describes each and its goal
// lines).

namespace orvo::bench::workload {

// door-behind-backlog.
void DoorBehindBacklog();
// door-behind-comeback.
void DoorBehindComeback();
// door-behind-many-readers.
void DoorBehindManyReaders();
// door-behind-user-files.
void DoorBehindUserFiles();
// door-after-dropping-lock.
void DoorAfterDroppingLock();

}  // namespace orvo::bench::workload
