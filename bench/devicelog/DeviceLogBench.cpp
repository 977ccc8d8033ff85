// ORVOServices fed streams of frames that a host can send at will (and one
// of connections made and closed again and again), each from one address
// for a few seconds, while a registered device at another
// address sends an event every 250 ms: prints the log the service writes
// during each stream (kB a second, from the growth of its log files, the
// real device's lines included) and the device's slowest answer. Then one
// connection of a fresh service reports ever new MACs that are not
// registered, each in the IV form of encrypted bodies: prints how much the
// service has grown once they are handled and once the connection has
// ended. Last, 40,000 addresses each connect every 10 s with one report of
// a made-up device (kept 5 s), while a registered device sends an event
// every 250 ms: prints the log a minute of it writes (goal: under 6 MB, a
// tenth of the log's history of 6 files of 10 MiB), whether the log still
// holds its first line, and the device's slowest answer. Then a minute of
// one connection each, on a fresh service: one that never identifies
// itself sending 10-byte frames with a wrong CRC as fast as it can (made
// again when its identify deadline closes it), and a registered device's
// sending Ack frames as fast as it can, without the desktop program's link
// and with one that reads all it is sent: prints the log of the minute
// (goals: under 6 MB, under 100 kB/s) and whether its first line is kept.
// Last, a minute of one host that claims 1,000 registered devices' MACs,
// each connection sending three frames a second that each log a line:
// prints the log of the minute (goal: under 6 MB).
//
//   bench_device_log [seconds per stream=10] [reports=300000] [case ...]
//     (all cases, or those named: streams, iv-marks, sources-40000,
//      bad-crc-minute, acks-minute, acks-minute-linked, claimed-macs-minute)
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/FloodProcess.h"
#include "bench/common/Goal.h"
#include "bench/common/LogMeter.h"
#include "bench/common/SiteBench.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/service/common/PlainConnection.h"

namespace {

using orvo::bench::Clock;
using orvo::bench::Goal;
using orvo::bench::LogHolds;
using orvo::bench::LogMeter;
using orvo::bench::Text;
using orvo::sim::SimDevice;
using orvo::sim::SimDeviceConfig;

constexpr double kLogGoalKbPerSecond = 100;
constexpr double kAnswerGoalMs = 1000;
constexpr double kMarksGoalMb = 5;
// The simulated addresses (orvo::sim::SimAddress) of the devices.
constexpr int kQuietDevice = 0;      // registered: an event every 250 ms
constexpr int kFastDevice = 1;       // registered: events as fast as they are answered
constexpr int kReportingDevice = 2;  // registered: its report ends the stream of MACs
// The streams' addresses, one each: far from those the other benchmarks'
// devices use, since a stream that connects again and again leaves the
// ports of its address waiting out their close for a minute.
constexpr int kFirstHost = 60000;
// The address of the connection of a minute's case (and the next one's):
// far from the above.
constexpr int kMinuteHost = 110000;

SimDeviceConfig Device(int n, int tcpPort) {
  SimDeviceConfig config;
  config.bindIp = orvo::sim::SimAddress(n);
  config.mac = orvo::sim::SimMac(n);
  config.servicePort = tcpPort;
  config.uploadServer = "tftp://127.0.0.1/Upload";
  return config;
}

std::unique_ptr<SimDevice> Connect(const SimDeviceConfig& config) {
  auto device = std::make_unique<SimDevice>(config);
  for (int attempt = 0; attempt < 50 && device->Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return device;
}

bool WaitForSql(const orvo::test::ProgramFolder& folder, const std::string& sql, const std::string& value,
                int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (folder.Query(sql) == value) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string State(int n) {
  return "SELECT State FROM Devices WHERE Mac='" + orvo::sim::DeviceKey(orvo::sim::SimMac(n)) + "'";
}

bool Acked(SimDevice& device, int seq, int timeoutMs) {
  return device.WaitFor(
      [seq](const orvo::sim::SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
      timeoutMs);
}

// One stream: its connections from the host's address, and what each of
// them sends in a loop (false: stop).
struct Stream {
  const char* name;
  const char* what;
  int connections;
  std::function<void(SimDeviceConfig*)> configure;
  std::function<bool(SimDevice&)> send;
};

// 40,000 addresses, each connecting every 10 s with a made-up report, for a
// minute (after 15 s to get going).
void ManySources() {
  constexpr int kSources = 40000;
  constexpr int kChildren = 2;  // 20,000 addresses each, about half of them connected at a time
  constexpr double kLogGoalMb = 6;
  const std::string name = "sources-40000";
  // A folder of its own: its log begins with this service's first line.
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, kQuietDevice + 1);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  auto device = Connect(Device(kQuietDevice, tcpPort));
  if (!WaitForSql(folder, State(kQuietDevice), "1", 30000)) {
    std::printf("%s: the device did not come online\n", name.c_str());
    orvo::bench::AnyGoalMissed() = true;
    return;
  }
  const std::string first = "Initializing succeeded.";
  const bool firstThere = LogHolds(folder.Root(), first);
  LogMeter log(folder.Root());
  std::vector<std::unique_ptr<orvo::bench::FloodProcess>> floods;
  for (int c = 0; c < kChildren; ++c) {
    orvo::sim::SimFloodConfig config;
    config.first = kFirstHost + 1000 + c * (kSources / kChildren);
    config.addresses = kSources / kChildren;
    config.servicePort = tcpPort;
    config.cycleMs = 10000;
    config.holdMs = 5000;
    config.threads = 2;
    floods.push_back(std::make_unique<orvo::bench::FloodProcess>(config));
  }
  int seq = 0;
  double slowest = 0;
  int unanswered = 0;
  uint64_t before = 0;
  const auto start = Clock::now();
  const auto measureFrom = start + std::chrono::seconds(15);
  const auto end = measureFrom + std::chrono::seconds(60);
  bool measuring = false;
  while (Clock::now() < end) {
    if (!measuring && Clock::now() >= measureFrom) {
      measuring = true;
      before = log.Written();
    }
    const auto sentAt = Clock::now();
    const double seconds = orvo::bench::TimedEvent(*device, ++seq, "Q");
    if (seconds < 0) ++unanswered;
    slowest = std::max(slowest, seconds * 1000);
    std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(250));
  }
  const double writtenMb = static_cast<double>(log.Written() - before) / 1e6;
  for (auto& flood : floods) flood->Stop();
  const bool kept = firstThere && LogHolds(folder.Root(), first);
  service.Terminate();
  Goal(name + " log", Text("%.2f MB in a minute", writtenMb), Text("< %.0f MB", kLogGoalMb), writtenMb < kLogGoalMb);
  Goal(name + " older lines", kept ? "the first line is kept" : "the first line is gone", "kept", kept);
  Goal(name + " events answered", Text("slowest %.0f ms, %d of %d not within 5 s", slowest, unanswered, seq),
       Text("< %.0f ms", kAnswerGoalMs), unanswered == 0 && slowest < kAnswerGoalMs);
}

// Repeats a frame into one block of about 64 KB.
std::string Block(const std::string& frame) {
  std::string block;
  while (block.size() + frame.size() <= 64 * 1024) block += frame;
  return block;
}

// Streams of frames from one address each, a few seconds each, while a
// registered device sends an event every 250 ms. False when the devices did
// not come online.
bool Streams(int seconds) {
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, kReportingDevice + 1);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  {
    orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
    auto quiet = Connect(Device(kQuietDevice, tcpPort));
    auto fast = Connect(Device(kFastDevice, tcpPort));
    if (!WaitForSql(folder, State(kQuietDevice), "1", 30000) || !WaitForSql(folder, State(kFastDevice), "1", 30000)) {
      std::printf("the devices did not come online\n");
      return false;
    }
    LogMeter log(folder.Root());

    std::string junk(kMaxFrameSize - kFrameHeaderSize, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(1 + i * 37 % 250);
    const std::string junkBlock = Block(SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_STATUS, junk, 0));
    const std::string heartBeats = Block(SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0));
    const std::string smallFrames = Block(SimDevice::BuildFrame(MSG_FROM_DEVICE_REPORT_ACTIVITY, "<Msg/>", 0));
    const auto raw = [](const std::string& block) {
      return [&block](SimDevice& d) { return d.SendRaw(block.data(), block.size()) == 0; };
    };
    const auto silent = [](SimDeviceConfig* config) { config->answerStatus = false; };
    int fastSeq = 0;
    const Stream streams[] = {
        {"junk", "8 connections sending 4,160-byte junk frames", 8, silent, raw(junkBlock)},
        {"heartbeat", "1 identified connection (an unregistered MAC, NodeappVer 1) sending HeartBeat frames", 1,
         [](SimDeviceConfig* config) {
           config->mac = orvo::sim::SimMac(900);
           config->nodeappVer = 1;
         },
         raw(heartBeats)},
        {"small", "8 connections sending 16-byte frames", 8, silent, raw(smallFrames)},
        {"reconnect", "8 connections closed and made again as fast as they can", 8, silent,
         [](SimDevice& d) {
           d.Disconnect();
           d.Connect();  // refused at times: the address holds as many as it may
           return true;
         }},
        {"events", "a registered device sending events, 200 at a time as fast as they are answered", 0, nullptr,
         [&](SimDevice& d) {
           for (int i = 0; i < 200; ++i) d.SendActivity(4, 1, "F", "", 1714557600, ++fastSeq);
           const bool acked = Acked(d, fastSeq, 5000);
           d.ClearReceived();
           return acked;
         }},
    };
    int quietSeq = 0;
    int host = kFirstHost;
    for (const Stream& stream : streams) {
      std::vector<std::unique_ptr<SimDevice>> hosts;
      ++host;
      for (int c = 0; c < stream.connections; ++c) {
        SimDeviceConfig config = Device(host, tcpPort);
        config.mac = orvo::sim::SimMac(100 + c);
        stream.configure(&config);
        hosts.push_back(Connect(config));
      }
      std::vector<SimDevice*> senders;
      for (auto& host : hosts) senders.push_back(host.get());
      if (stream.connections == 0) senders.push_back(fast.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // asked for their status, and reported

      std::atomic<bool> running{true};
      std::atomic<long> rounds{0};
      const uint64_t before = log.Written();
      const auto start = Clock::now();
      std::vector<std::thread> threads;
      for (SimDevice* sender : senders) {
        threads.emplace_back([&, sender] {
          while (running && stream.send(*sender)) ++rounds;
        });
      }
      // The quiet device meanwhile: an event every 250 ms, each answer timed.
      double slowest = 0;
      int unanswered = 0;
      while (Clock::now() - start < std::chrono::seconds(seconds)) {
        const auto sentAt = Clock::now();
        const double seconds = orvo::bench::TimedEvent(*quiet, ++quietSeq, "Q");
        if (seconds < 0) ++unanswered;
        slowest = std::max(slowest, seconds * 1000);
        std::this_thread::sleep_until(sentAt + std::chrono::milliseconds(250));
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const uint64_t written = log.Written() - before;
      running = false;
      for (auto& host : hosts) host->Disconnect();
      for (auto& thread : threads) thread.join();
      const double kbPerSecond = static_cast<double>(written) / 1000.0 / elapsed;
      std::printf("%s: %s; %ld blocks sent in %.1f s, %llu bytes of log\n", stream.name, stream.what, rounds.load(),
                  elapsed, static_cast<unsigned long long>(written));
      Goal(std::string("log-") + stream.name, Text("%.1f kB/s", kbPerSecond), Text("< %.0f kB/s", kLogGoalKbPerSecond),
           kbPerSecond < kLogGoalKbPerSecond);
      Goal(std::string("ack-") + stream.name,
           Text("slowest %.0f ms, %d of %d not within 5 s", slowest, unanswered, quietSeq),
           Text("< %.0f ms", kAnswerGoalMs), unanswered == 0 && slowest < kAnswerGoalMs);
    }
    service.Terminate();
  }
  return true;
}

// A fresh service: one connection reports ever new unregistered MACs in
// the IV form; the report of a registered device ends them. False when the
// connection was closed before.
bool IvMarks(int reports) {
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, kReportingDevice + 1);
  const int ivPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, ivPort, orvo::test::FreePort(SOCK_DGRAM), false);
  SimDeviceConfig config = Device(kReportingDevice, ivPort);
  config.answerStatus = false;
  auto reporter = Connect(config);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t pid = service.Pid();
  const long idleKb = orvo::bench::ProcStatusKb(pid, "VmRSS");
  SimDeviceConfig report = config;
  report.statusEncryptMode = 2;
  report.statusIvForm = true;
  const auto start = Clock::now();
  std::string block;
  for (int n = 0; n < reports; ++n) {
    report.mac = orvo::sim::SimMac(0x100000 + n);
    block += orvo::sim::StatusFrame(report);
    if (block.size() >= 256 * 1024 || n == reports - 1) {
      if (reporter->SendRaw(block.data(), block.size()) != 0) {
        std::printf("the reporting connection was closed after %d reports\n", n);
        return false;
      }
      block.clear();
    }
  }
  const std::string end = orvo::sim::StatusFrame(config);
  reporter->SendRaw(end.data(), end.size());
  const bool handled = WaitForSql(folder, State(kReportingDevice), "1", 600000);
  const double handledSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long reportedKb = orvo::bench::ProcStatusKb(pid, "VmRSS");
  reporter->Disconnect();
  const bool ended = WaitForSql(folder, State(kReportingDevice), "0", 30000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long endedKb = orvo::bench::ProcStatusKb(pid, "VmRSS");
  service.Terminate();
  std::printf("IV-form reports of %d unregistered MACs on one connection: handled in %.1f s; service %ld kB before, "
              "%ld kB after, %ld kB once the connection ended\n",
              reports, handledSeconds, idleKb, reportedKb, endedKb);
  const double grownMb = (reportedKb - idleKb) / 1024.0;
  const double keptMb = (endedKb - idleKb) / 1024.0;
  Goal("iv-marks", Text("%.1f MB after %d MACs", grownMb, reports), Text("< %.0f MB", kMarksGoalMb),
       handled && grownMb < kMarksGoalMb);
  Goal("iv-marks after the connection", Text("%.1f MB", keptMb), Text("< %.0f MB", kMarksGoalMb),
       ended && keptMb < kMarksGoalMb);
  return true;
}

// A minute of one connection sending a frame as fast as it can, on a fresh
// service (its log begins with its first line) with registered device 0:
//   - a connection that never identifies itself, made again from its
//     address once the service closes it (its identify deadline);
//   - device 0's connection (trusted), with or without the desktop
//     program's link connected from 127.0.0.1 reading all it is sent.
// Prints the log written in that minute (goals: under 6 MB, under
// 100 kB/s) and whether the log still holds its first line. False when the
// connection or the link could not be made.
bool OneConnectionMinute(const std::string& name, const std::string& frame, bool trusted, bool linked) {
  constexpr double kLogGoalMb = 6;
  constexpr int kSeconds = 60;
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, kQuietDevice + 1);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  SimDeviceConfig config = Device(kQuietDevice, tcpPort);
  config.bindIp = orvo::sim::SimAddress(kMinuteHost + (trusted ? 1 : 0));
  if (!trusted) {
    config.mac = orvo::sim::SimMac(900);
    config.answerStatus = false;
  }
  auto sender = Connect(config);
  if (!sender->IsConnected() || (trusted && !WaitForSql(folder, State(kQuietDevice), "1", 30000))) {
    std::printf("%s: the connection was not served\n", name.c_str());
    return false;
  }
  // The desktop program's link: reads and drops what it is sent.
  int link = -1;
  std::atomic<bool> running{true};
  std::atomic<long> linkBytes{0};
  std::thread reader;
  if (linked) {
    link = orvo::test::ConnectFrom("127.0.0.1", tcpPort);
    if (link < 0) {
      std::printf("%s: the link could not connect\n", name.c_str());
      return false;
    }
    reader = std::thread([&] {
      std::vector<char> bytes(64 * 1024);
      while (running) {
        pollfd readable{link, POLLIN, 0};
        if (::poll(&readable, 1, 100) != 1) continue;
        const ssize_t got = ::recv(link, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got == 0) break;
        if (got > 0) linkBytes += got;
      }
    });
  }
  const std::string first = "Initializing succeeded.";
  const bool firstThere = LogHolds(folder.Root(), first);
  LogMeter log(folder.Root());
  const std::string block = Block(frame);
  // The sending thread replaces the connection under the mutex; the main
  // thread ends the current one under it (a send waiting for room ends).
  std::mutex mutex;
  std::atomic<long> blocks{0};
  std::atomic<int> connections{1};
  std::thread sending([&] {
    SimDevice* current = sender.get();
    while (running) {
      if (current->SendRaw(block.data(), block.size()) == 0) {
        ++blocks;
        continue;
      }
      if (trusted || !running) break;
      // Closed by the service: made again from the same address.
      auto next = Connect(config);
      std::lock_guard<std::mutex> guard(mutex);
      sender = std::move(next);
      current = sender.get();
      ++connections;
    }
  });
  const uint64_t before = log.Written();
  const auto start = Clock::now();
  uint64_t last = before;
  double peak = 0;  // kB in a second
  for (int second = 1; second <= kSeconds; ++second) {
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
    const uint64_t now = log.Written();
    peak = std::max(peak, static_cast<double>(now - last) / 1000.0);
    last = now;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t written = log.Written() - before;
  running = false;
  {
    std::lock_guard<std::mutex> guard(mutex);
    sender->Disconnect();
  }
  sending.join();
  sender->Disconnect();
  if (reader.joinable()) reader.join();
  if (link >= 0) ::close(link);
  const bool kept = firstThere && LogHolds(folder.Root(), first);
  service.Terminate();
  const double mb = static_cast<double>(written) / 1e6;
  const double kbPerSecond = static_cast<double>(written) / 1000.0 / elapsed;
  std::printf("%s: %ld blocks of %zu bytes sent on %d connection(s) in %.1f s%s; %llu bytes of log, at most %.1f kB "
              "in a second\n",
              name.c_str(), blocks.load(), block.size(), connections.load(), elapsed,
              linked ? Text(", the link read %ld bytes", linkBytes.load()).c_str() : "",
              static_cast<unsigned long long>(written), peak);
  Goal(name + " log", Text("%.2f MB in a minute", mb), Text("< %.0f MB", kLogGoalMb), mb < kLogGoalMb);
  Goal(name + " log rate", Text("%.1f kB/s", kbPerSecond), Text("< %.0f kB/s", kLogGoalKbPerSecond),
       kbPerSecond < kLogGoalKbPerSecond);
  Goal(name + " older lines", kept ? "the first line is kept" : "the first line is gone", "kept", kept);
  return true;
}

// A minute of one host that claims the MACs of 1,000 registered devices
// (away), one connection each, and every second sends on each a status
// report, an Ack (passed on to a desktop program that is not linked) and a
// frame with a wrong CRC, each of which logs a line. Prints the log written
// in that minute (goal: under 6 MB) and whether the log still holds its
// first line. False when the connections were not all taken.
bool ClaimedMacsMinute(const std::string& badCrc, const std::string& ack) {
  constexpr int kDevices = 1000;
  constexpr int kSeconds = 60;
  constexpr double kLogGoalMb = 6;
  const std::string name = "claimed-macs-minute";
  orvo::test::ProgramFolder folder;
  orvo::bench::RegisterDevices(folder, kDevices);
  const int tcpPort = orvo::test::FreePort(SOCK_STREAM);
  orvo::test::ServiceProcess service(folder, tcpPort, orvo::test::FreePort(SOCK_DGRAM), false);
  const std::string host = orvo::sim::SimAddress(kMinuteHost + 2);
  std::vector<std::string> reports;
  for (int n = 0; n < kDevices; ++n) {
    SimDeviceConfig config = Device(n, tcpPort);
    config.bindIp = host;
    reports.push_back(orvo::sim::StatusFrame(config));
  }
  const auto online = [&folder] {
    return std::atoi(folder.Query("SELECT COUNT(*) FROM Devices WHERE State=1").c_str());
  };
  const std::vector<int> fds = orvo::test::ConnectReporting(host, tcpPort, reports, online, 120000);
  if (online() != kDevices) {
    std::printf("%s: %d of %d connections were taken\n", name.c_str(), online(), kDevices);
    for (int fd : fds) ::close(fd);
    return false;
  }
  const std::string first = "Initializing succeeded.";
  const bool firstThere = LogHolds(folder.Root(), first);
  LogMeter log(folder.Root());
  const uint64_t before = log.Written();
  const auto start = Clock::now();
  long sent = 0;
  for (int second = 1; second <= kSeconds; ++second) {
    for (size_t n = 0; n < fds.size(); ++n) {
      const std::string frames = reports[n] + ack + badCrc;
      if (::send(fds[n], frames.data(), frames.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frames.size())) ++sent;
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(second));
  }
  const uint64_t written = log.Written() - before;
  for (int fd : fds) ::close(fd);
  const bool kept = firstThere && LogHolds(folder.Root(), first);
  service.Terminate();
  const double mb = static_cast<double>(written) / 1e6;
  std::printf("%s: %ld rounds of 3 frames sent on %d connections from one address in %d s; %llu bytes of log\n",
              name.c_str(), sent, kDevices, kSeconds, static_cast<unsigned long long>(written));
  Goal(name + " log", Text("%.2f MB in a minute", mb), Text("< %.0f MB", kLogGoalMb), mb < kLogGoalMb);
  Goal(name + " older lines", kept ? "the first line is kept" : "the first line is gone", "kept", kept);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (orvo::bench::RunFloodIfAsked(argc, argv)) return 0;
  // Numbers are the streams' seconds and the reports (in that order),
  // names the cases to run.
  std::vector<int> numbers;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
      numbers.push_back(std::max(1, std::atoi(argv[i])));
    } else {
      wanted.emplace_back(argv[i]);
    }
  }
  const int seconds = numbers.size() > 0 ? numbers[0] : 10;
  const int reports = numbers.size() > 1 ? numbers[1] : 300000;
  orvo::bench::RaiseOpenFileLimit();

  std::string badCrc = SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 0);
  badCrc[2] = static_cast<char>(badCrc[2] ^ 0x5A);  // its CRC
  const std::string ack = SimDevice::BuildFrame(
      MSG_FROM_DEVICE_ACK,
      orvo::sim::MessageBody("Ack", {{"MsgID", "10"}, {"MsgCRC", "0"}, {"Result", "0"}, {"Info", ""}}), 1);
  bool failed = false;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"streams", [&] { failed = !Streams(seconds) || failed; }},
      {"iv-marks", [&] { failed = !IvMarks(reports) || failed; }},
      {"sources-40000", ManySources},
      {"bad-crc-minute", [&] { failed = !OneConnectionMinute("bad-crc-minute", badCrc, false, false) || failed; }},
      {"acks-minute", [&] { failed = !OneConnectionMinute("acks-minute", ack, true, false) || failed; }},
      {"acks-minute-linked", [&] { failed = !OneConnectionMinute("acks-minute-linked", ack, true, true) || failed; }},
      {"claimed-macs-minute", [&] { failed = !ClaimedMacsMinute(badCrc, ack) || failed; }},
  };
  for (const auto& [name, run] : cases) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) run();
  }
  return failed ? 1 : orvo::bench::GoalExitCode();
}
