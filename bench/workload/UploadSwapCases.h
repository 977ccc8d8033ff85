#pragma once
// The case of bench_workload on where the service's TFTP server writes an
// upload while the device's upload folder is swapped for a link to a folder
// outside the upload tree (UploadSwapBench.cpp describes it).

namespace orvo::bench::workload {

void UploadSwap();

}  // namespace orvo::bench::workload
