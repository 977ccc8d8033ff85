#pragma once
// Connections of hosts that are not the site's devices, as anyone on its
// network can make them, for the tests and benchmarks of what the service
// does under them. Addresses n = first .. first + addresses - 1 (SimAddress)
// each hold perAddress connections; each connection sends one well-formed
// status report as soon as it is made, naming a made-up MAC of its own (a
// new one each time it is made, never a simulated device's) or, with
// claimMac, that MAC, and reads and drops what the service sends.
//   - reopen: a connection the service closes (or that cannot be made) is
//     made again at once (the latter after 100 ms);
//   - cycleMs above 0: each connection is instead made every cycleMs, each
//     at its own offset within the cycle, and closed by the flood holdMs
//     after it was made (or earlier by the service).
// Everything runs on a few threads of epoll loops; one process holds as
// many connections as its open-files limit lets it.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvo::sim {

struct SimFloodConfig {
  int first = 0;
  int addresses = 0;
  int perAddress = 1;
  std::string serviceIp = "127.0.0.1";
  int servicePort = 8501;
  std::string claimMac;  // "": a made-up MAC per connection
  std::string modelName = "ABC-100";
  std::string firmware = "12.30.1.1";
  int nodeappVer = 2;
  bool reopen = true;
  int cycleMs = 0;
  int holdMs = 0;
  int threads = 1;
  int connectingMax = 512;  // connects in progress at once, per thread
};

struct SimFloodCounts {
  long made = 0;    // connections made
  long open = 0;    // connections open now
  long closed = 0;  // connections the service closed
  long failed = 0;  // connects that failed
  long reports = 0;
};

class SimFlood {
 public:
  explicit SimFlood(SimFloodConfig config);
  ~SimFlood();  // Stop
  SimFlood(const SimFlood&) = delete;
  SimFlood& operator=(const SimFlood&) = delete;

  void Start();
  // Closes every connection and ends the threads.
  void Stop();
  SimFloodCounts Counts() const;
  // The connections of an address open now (its place in the flood:
  // address - first).
  int OpenAt(int address) const;

 private:
  struct Connection;
  struct Shard;
  void Run(Shard& shard);

  SimFloodConfig config_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> running_{false};
  std::unique_ptr<std::atomic<int>[]> openAt_;
  std::atomic<long> made_{0}, open_{0}, closed_{0}, failed_{0}, reports_{0};
  std::atomic<long> macs_{0};
};

}  // namespace orvo::sim
