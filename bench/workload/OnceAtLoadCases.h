#pragma once
// The cases of bench_workload on whether each event is stored once and each
// passage counted at its own time while devices use their connections and
// clocks as they do at a site (OnceAtLoadBench.cpp; WorkloadBench.cpp
// describes each and its goal lines): a device on a slow link whose link
// breaks while its answers are on their way, a thousand devices on short
// connections some of which are reset before they read their answers,
// devices on short connections whose clocks are off, and devices without a
// clock that reboot and number their events from 1 again.

namespace orvo::bench::workload {

// slow-link-heartbeats (receiveBuffer 0: the system's),
// slow-link-heartbeats-64k (65536).
void SlowLinkHeartbeats(int receiveBuffer);
// short-connections-resets (busy 0), short-connections-resets-busy4 (4).
void ShortConnectionsResets(int busy);
// clocks-off-short-connections.
void ClocksOffShortConnections();
// clockless-reboot.
void ClocklessReboot();

}  // namespace orvo::bench::workload
