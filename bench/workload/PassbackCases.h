#pragma once
// The case of bench_workload on anti-passback answered from what the
// service holds (PassbackBench.cpp):
//   passback-lock-5s     100 registered devices each send an event every
//                        100 ms (refused cards) while another program
//                        holds the write lock 5 s; 1 s into the lock a door
//                        device reports a person's entry (their card, the
//                        door opened, an entry reader), 0.5 s later another
//                        device asks whether the same person may enter at
//                        its entry reader: "passed-back card", the answer
//                        during the lock and again once the entry is
//                        stored ("denied" both), and "anti-passback
//                        answer", from the question to its answer (< 0.5 s).

namespace orvo::bench::workload {

void PassbackLock();

}  // namespace orvo::bench::workload
