#pragma once
// Many simulated devices on a few threads, for the site-scale benchmarks and
// tests: each device is one TCP connection (one descriptor, no thread of its
// own) driven by an epoll loop, so that ten thousand fit in one process.
// A device connects from its own loopback address, answers RequestStatus
// with a ReportStatus, takes an UploadServer setting and reports again, and,
// while events run, sends one ReportActivity per interval (each device at
// its own offset within the interval) or, in a flood, keeps a window of
// events unanswered (a new one for each answer, as a device with a backlog
// does), and counts the answers to them.
// Devices n = first .. first + count - 1 bind SimAddress(n) and have the
// MAC SimMac(n), like SimDevice.
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "tests/sim/SimDevice.h"

namespace orvo::sim {

// Sends bytes on a non-blocking socket as far as it takes them now; the rest
// is kept in pending, behind what waits there already, for when the socket
// takes more (EPOLLOUT, then SendKept). False when the connection failed.
bool SendOrKeep(int fd, std::string& pending, const std::string& bytes);
// Sends what pending keeps, as far as the socket takes it now. False when
// the connection failed.
bool SendKept(int fd, std::string& pending);
// Reads what the non-blocking socket holds now onto in. False when the
// connection ended or failed.
bool ReceiveAvailable(int fd, std::string& in);
// Takes the whole frames at the front of in, in order, passing over the
// text probes ("HeartBeat") of devices of version 0: each frame to onFrame,
// which returns false to stop at once (what it leaves in is then not
// erased), each probe to onProbe when given. Erases what it took.
void TakeFrames(std::string& in, const std::function<bool(const uint8_t* frame, int length)>& onFrame,
                const std::function<void()>& onProbe = {});

struct SimFleetConfig {
  int first = 0;
  int count = 0;
  int threads = 4;                      // devices are shared out among them
  std::string serviceIp = "127.0.0.1";
  int servicePort = 8501;
  std::string modelName = "ABC-100";
  std::string firmware = "12.30.1.1";
  std::string uploadServer = "tftp://127.0.0.1/Upload";
  int connectingMax = 256;              // connects in progress at once, per thread
  int connectTries = 25;                // a refused connect is tried again after 200 ms
  // 0: the threads sleep in epoll_wait until the service sends something.
  // Above 0: they look every pollMs instead. Over loopback the sender pays
  // for waking the receiver; real devices cost the service nothing of the
  // kind, and polling keeps that cost out of the service's figures.
  int pollMs = 0;
  // The ReportActivity every device sends: Type 4 (a card), Response 1, the
  // personnel ID and the event time below: by default an hour before the
  // fleet was made, as devices with set clocks send (a time months old is
  // a clock the service takes for wrong, and dates its events by their
  // receipt).
  std::string personnelId = "P1";
  int eventTime = static_cast<int>(std::time(nullptr)) - 3600;
  // Each event's Time is eventTime + its Seq, so that a stored row tells
  // which event it was, and the fleet keeps when each event was sent and
  // answered (Events).
  bool trackEvents = false;
};

// An event a device of the fleet sent (trackEvents).
struct SimFleetEvent {
  int device = 0;  // n - first
  long seq = 0;
  int time = 0;    // its Time
  std::chrono::steady_clock::time_point sentAt;
  double seconds = -1;  // until its first answer; -1: none came
  bool acked = false;   // that answer's Result was "0"
};

// What the devices did and got, all threads together.
struct SimFleetCounts {
  long connected = 0;     // connections that are up now
  long gaveUp = 0;        // devices that could not connect at all
  long closed = 0;        // connections the service closed
  long statusReports = 0;
  long eventsSent = 0;
  long acked = 0;         // events answered with Result "0" (counted once each)
  long refused = 0;       // events answered with another Result
  long duplicates = 0;    // answers beyond the first one of an event
  long strays = 0;        // answers that name no event sent
  long probes = 0;        // "HeartBeat" probes received
};

class SimFleet {
 public:
  explicit SimFleet(SimFleetConfig config);
  ~SimFleet();  // Stop
  SimFleet(const SimFleet&) = delete;
  SimFleet& operator=(const SimFleet&) = delete;

  // The threads start connecting the devices.
  void Start();
  // From now on every connected device sends one ReportActivity per
  // interval (Seq 1, 2, ...); a device that is not connected when its turn
  // comes skips it.
  void StartEvents(int intervalMs);
  // From now on every connected device sends one ReportActivity in each
  // interval, at a moment drawn at random for each device and interval
  // (from a fixed seed); a device that is not connected then skips it.
  void StartRandomEvents(int intervalMs, unsigned seed = 1);
  // From now on every connected device sends events as fast as they are
  // answered: window of them unanswered at any time.
  void StartFlood(int window);
  // No more events are sent (answers are still counted).
  void StopEvents();
  SimFleetCounts Counts() const;
  // Closes every connection and ends the threads.
  void Stop();
  // After Stop: the events each device sent (index: n - first).
  std::vector<long> SentPerDevice() const;
  // After Stop, with trackEvents: every event sent, each device's in Seq
  // order.
  std::vector<SimFleetEvent> Events() const;
  // The first thing that went wrong on a socket ("" when nothing did).
  std::string FirstError() const;

 private:
  struct Device;
  struct Shard;
  void Run(Shard& shard);
  void StartConnect(Shard& shard, Device& device);
  void OnConnected(Shard& shard, Device& device);
  void Read(Shard& shard, Device& device);
  void HandleFrame(Shard& shard, Device& device, const uint8_t* frame, int length);
  void Send(Shard& shard, Device& device, const std::string& bytes);
  void Flush(Shard& shard, Device& device);
  void Close(Shard& shard, Device& device, bool byService);
  void SendEvent(Shard& shard, Device& device);
  // Sends events until the flood's window is full.
  void TopUp(Shard& shard, Device& device);
  // Sends the events of StartRandomEvents whose moment has come; the
  // milliseconds until the next one.
  int SendRandomEvents(Shard& shard, int64_t nowNs);
  void NoteError(const std::string& what);

  SimFleetConfig config_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> running_{false};
  std::atomic<int> intervalMs_{0};  // 0: no events at intervals
  std::atomic<int> floodWindow_{0};  // 0: no flood
  std::atomic<int> randomMs_{0};     // 0: no events at random moments
  std::atomic<unsigned> randomSeed_{1};
  std::atomic<int64_t> eventsStart_{0};  // steady clock, nanoseconds
  mutable std::mutex errorMutex_;
  std::string firstError_;

  struct Counters {
    std::atomic<long> connected{0}, gaveUp{0}, closed{0}, statusReports{0}, eventsSent{0}, acked{0}, refused{0},
        duplicates{0}, strays{0}, probes{0};
  };
  Counters counters_;
};

}  // namespace orvo::sim
