#pragma once
// The cases of bench_workload on which stored events a device's event is
// taken for a resend of (ResendBench.cpp describes them and their goal
// lines): a burst sent whole again after a reset stored once, and new
// events that equal old ones stored.

namespace orvo::bench::workload {

// resend-burst-160, resend-burst-300, resend-burst-5000.
void ResendBurst(int events);
// renumbered-events.
void RenumberedEvents();

}  // namespace orvo::bench::workload
