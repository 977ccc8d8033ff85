#pragma once
// The cases of bench_workload on the ways a device's frames take into the
// service and back (DeviceWaysBench.cpp; WorkloadBench.cpp describes each
// and its goal lines): a backlog sent at once, many requests on one
// connection, a device that reads its answers late, one without a clock
// that restarts, devices that connect for every event, a start beside many
// devices' marks and beside one device's millions of old marks,
// anti-passback over the ways a passage may be dropped, an event sent again
// on its own connection while another program holds the database, and a
// passage dropped among many others.

namespace orvo::bench::workload {

// backlog-400 (backlogs: 9), backlog-5000 (1).
void Backlog(int events, int backlogs);
// acid-500.
void UserFileRequests();
// slow-link-rounds.
void SlowLinkRounds();
// clockless-restart.
void ClocklessRestart();
// short-connections.
void ShortConnections();
// start-beside-marks.
void StartBesideMarks();
// start-beside-old-marks.
void StartBesideOldMarks();
// passback-ways.
void PassbackWays();
// resend-same-connection-lock.
void ResendSameConnectionLock();
// passback-after-drops.
void PassbackAfterDrops();

}  // namespace orvo::bench::workload
