// The cases of bench_workload on the ways a device's frames take into the
// service and back (WorkloadBench.cpp describes each and its goal lines):
// backlog-400, backlog-5000, acid-500, slow-link-rounds, clockless-restart,
// short-connections, start-beside-marks, start-beside-old-marks,
// passback-ways, resend-same-connection-lock and passback-after-drops.
#include "bench/workload/DeviceWaysCases.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common/EventInsertRate.h"
#include "bench/common/Goal.h"
#include "bench/common/LogMeter.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

constexpr int kClockStart = 1714557600;
// The seconds the raw insert rate is measured for, before the service's
// start and after its stop (as bench_events measures it).
constexpr double kRawSeconds = 5;
// bench_events' goal for the intake's share of the raw rate.
constexpr double kIntakeShareGoal = 0.3;
// The service's log line of a frame it dropped unanswered.
constexpr char kDroppedLine[] = "was dropped unanswered";

// ---- A device's connection as the cases drive it ----

// One connection of a registered device, from its own address, that reads
// only when the case says so (Pump): a device whose reads are late, or
// slow, or that reads while it writes a backlog from a thread of its own.
// What it reads is cut into frames (the service's plain "HeartBeat" probes
// passed over) and kept; each answer (Ack) by its MsgSeq.
class Wire {
 public:
  // receiveBuffer above 0: the socket's receive buffer (SO_RCVBUF), set
  // before the connect, as a device with little memory has it.
  explicit Wire(SimDeviceConfig config, int receiveBuffer = 0)
      : config_(std::move(config)),
        key_(orvo::sim::DeviceKey(config_.mac)),
        receiveBuffer_(receiveBuffer),
        node_(std::make_unique<DeviceMsgNode>()) {}
  ~Wire() { Reset(); }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Connects once; false when the connection was not made.
  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer_ > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
    const sockaddr_in local = orvo::sim::SocketAddress(config_.bindIp, 0);
    const sockaddr_in remote = orvo::sim::SocketAddress(config_.serviceIp, config_.servicePort);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
  }
  // Connects, again every 100 ms until made or the time is up.
  bool OpenWithin(double seconds) {
    const auto start = Clock::now();
    while (!Open()) {
      if (Since(start) > seconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // Writes the bytes on this thread as the socket takes them, reading
  // nothing meanwhile; false when the connection failed or they did not go
  // out whole within the time.
  bool Send(const std::string& bytes, double seconds = 30) {
    JoinWriter();
    return WriteAll(bytes, seconds) == bytes.size();
  }
  // Writes the bytes from a thread of its own, as the socket takes them
  // (a write waits for the one before).
  void WriteAsync(std::string bytes) {
    JoinWriter();
    writer_ = std::thread([this, bytes = std::move(bytes)] { written_ += WriteAll(bytes, 600); });
  }
  void JoinWriter() {
    if (writer_.joinable()) writer_.join();
  }
  // The bytes the asynchronous writes put out so far (once joined: all).
  size_t Written() const { return written_; }

  // Reads what has come, maxBytes at most, waiting up to waitMs for the
  // first byte; false once the connection has ended (the service closed
  // it) or was never made.
  bool Pump(int waitMs, size_t maxBytes = SIZE_MAX) {
    if (fd_ < 0 || ended_) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, waitMs) <= 0) return true;
    char chunk[65536];
    size_t got = 0;
    while (got < maxBytes) {
      const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, maxBytes - got), MSG_DONTWAIT);
      if (n > 0) {
        in_.append(chunk, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
        receivedAt_ = Clock::now();
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended_ = true;
      break;
    }
    Cut();
    return !ended_;
  }
  // Reads until a message read satisfies the predicate (true), the time is
  // up or the connection ended.
  bool WaitFor(const std::function<bool(const SimMessage&)>& match, double seconds) {
    const auto start = Clock::now();
    size_t looked = 0;
    for (;;) {
      Decode();
      for (; looked < messages_.size(); ++looked) {
        if (match(messages_[looked])) return true;
      }
      if (Since(start) >= seconds || Ended()) return false;
      Pump(20);
    }
  }
  // Reads until every one of the events numbered seqs has an answer, the
  // time is up or the connection ended; true when all have.
  bool WaitAnswered(const std::vector<int>& seqs, double seconds) {
    const auto start = Clock::now();
    for (;;) {
      Decode();
      if (std::all_of(seqs.begin(), seqs.end(), [&](int seq) { return acks_.count(seq) > 0; })) return true;
      if (Since(start) >= seconds || Ended()) return false;
      Pump(20);
    }
  }

  bool Ended() const { return ended_ || fd_ < 0; }
  const std::vector<SimMessage>& Messages() const {
    Decode();
    return messages_;
  }
  // The Results of the answers to the event numbered seq, in their order.
  std::vector<std::string> Answers(int seq) const {
    Decode();
    const auto found = acks_.find(seq);
    return found == acks_.end() ? std::vector<std::string>{} : found->second;
  }
  bool Zero(int seq) const {
    Decode();
    const auto found = acks_.find(seq);
    return found != acks_.end() && !found->second.empty() && found->second.front() == "0";
  }
  // The answers read, and when the last came: when the read that brought
  // its last byte returned (what the wire read is decrypted only when
  // looked at, so that the time taken to decrypt the answers read before
  // is not counted to the later ones).
  size_t AnswerCount() const { return answers_; }
  Clock::time_point LastAnswerAt() const { return lastAnswer_; }

  // Ends the connection with a reset (SO_LINGER 0), what waits unread.
  void Reset() {
    stop_ = true;
    JoinWriter();
    orvo::sim::ResetSocket(fd_);
  }
  // Ends the connection in order (a close).
  void Close() {
    stop_ = true;
    JoinWriter();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  size_t WriteAll(const std::string& bytes, double seconds) {
    const auto start = Clock::now();
    size_t sent = 0;
    while (!stop_ && fd_ >= 0 && sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (Since(start) > seconds) break;
      pollfd writable{fd_, POLLOUT, 0};
      ::poll(&writable, 1, 20);
    }
    return sent;
  }

  // Cuts the whole frames read so far.
  void Cut() {
    static constexpr char kProbe[] = "HeartBeat";
    static constexpr size_t kProbeLength = sizeof kProbe - 1;
    size_t at = 0;
    while (at < in_.size()) {
      if (in_[at] == 'H') {
        if (in_.size() - at < kProbeLength) break;
        if (in_.compare(at, kProbeLength, kProbe) == 0) {
          at += kProbeLength;
          continue;
        }
      }
      int position = -1;
      const int rc = ParseFrame(reinterpret_cast<const uint8_t*>(in_.data() + at), static_cast<int>(in_.size() - at),
                                &position, node_.get());
      if (rc != 0) {
        at = position < 0 ? in_.size() : at + static_cast<size_t>(position);
        break;
      }
      at += static_cast<size_t>(position);
      if (ReadFrameHeader(node_->frame).MessageId() == MSG_TO_DEVICE_ACK) {
        ++answers_;
        lastAnswer_ = receivedAt_;
      }
      undecoded_.emplace_back(node_->frame, node_->frame + node_->frameLength);
    }
    in_.erase(0, at);
  }

  // Decrypts the frames cut and not looked at yet, in their order.
  void Decode() const {
    for (const std::vector<uint8_t>& frame : undecoded_) {
      SimMessage message = orvo::sim::ReadMessage(frame.data(), static_cast<int>(frame.size()), key_, false);
      if (message.type == "Ack") acks_[std::atoi(message.Param("MsgSeq").c_str())].push_back(message.Param("Result"));
      messages_.push_back(std::move(message));
    }
    undecoded_.clear();
  }

  SimDeviceConfig config_;
  std::string key_;
  int receiveBuffer_;
  int fd_ = -1;
  bool ended_ = false;
  std::string in_;
  std::unique_ptr<DeviceMsgNode> node_;
  // The frames cut, until looked at; then what they say.
  mutable std::vector<std::vector<uint8_t>> undecoded_;
  mutable std::vector<SimMessage> messages_;
  mutable std::map<int, std::vector<std::string>> acks_;
  size_t answers_ = 0;
  Clock::time_point receivedAt_;  // when the last read that brought bytes returned
  Clock::time_point lastAnswer_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
};

// ---- Events, rows and marks ----

std::string HeartbeatFrame() { return SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 1); }

// How the events' rows came out: once, more than once, none.
struct Once {
  int once = 0;
  int more = 0;
  int none = 0;
  long worst = 0;
  std::string Text(int count) const {
    return orvo::bench::Text("%d of %d events one row each, %d more (worst %ld), %d none", once, count, more, worst,
                             none);
  }
};

Once CountOnce(const std::map<std::string, long>& rows, const std::vector<Event>& events) {
  Once result;
  for (const Event& e : events) {
    const long c = RowsOf(rows, e.person);
    result.worst = std::max(result.worst, c);
    result.once += c == 1 ? 1 : 0;
    result.more += c > 1 ? 1 : 0;
    result.none += c == 0 ? 1 : 0;
  }
  return result;
}

// Device n's rows in EventMarks.
long MarksOf(const Site& site, int n) {
  return QueryInt(site.Folder(), "SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = '" + Key(n) + "'");
}

// A connection of device n that has sent its status report and is online
// (null, said, when it is not within 20 s).
std::unique_ptr<Wire> OnlineWire(const Site& site, int n, const std::string& name, int receiveBuffer = 0) {
  const SimDeviceConfig config = site.Config(n);
  auto wire = std::make_unique<Wire>(config, receiveBuffer);
  if (!wire->OpenWithin(10) || !wire->Send(orvo::sim::StatusFrame(config))) {
    Fail(name, "device " + SimMac(n) + " could not connect");
    return nullptr;
  }
  if (!site.WaitOnline(n, 1, 1, 20)) {
    Fail(name, "device " + SimMac(n) + " did not come online");
    return nullptr;
  }
  // What its report left to write goes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  wire->Pump(0);
  return wire;
}

// Whether the service's log says it dropped a frame unanswered.
bool LogSaysDropped(const Site& site) { return orvo::bench::LogHolds(site.Folder().Root(), kDroppedLine); }

// ---- Anti-passback ----

// Sends again, each time on a new connection once the last one ended or
// nothing more was answered on it for 3 s, every event of the list not
// answered "0" yet (zero: their Seqs), until all are or the time is up;
// the connection in *wire (null: none open) is the first used. The
// connections made, or -1 when the device could not connect.
int SendUntilAnswered(const Site& site, int n, const std::vector<Event>& events, std::set<int>* zero,
                      std::unique_ptr<Wire>* wire, double seconds, int receiveBuffer = 0) {
  const auto start = Clock::now();
  int connections = 0;
  const auto note = [&] {
    for (const Event& e : events) {
      if ((*wire)->Zero(e.seq)) zero->insert(e.seq);
    }
  };
  const auto all = [&] { return zero->size() >= events.size(); };
  while (!all() && Since(start) < seconds && site.Alive()) {
    if (*wire) {
      // What the last connection still answers.
      auto still = Clock::now();
      size_t seen = (*wire)->AnswerCount();
      while (!all() && (*wire)->Pump(50) && Since(still) < 3 && Since(start) < seconds) {
        if ((*wire)->AnswerCount() != seen) still = Clock::now();
        seen = (*wire)->AnswerCount();
        note();
      }
      note();
      if (all()) break;
      (*wire)->Reset();
      wire->reset();
      WaitOffline(site, n, 10);
    }
    const SimDeviceConfig config = site.Config(n);
    *wire = std::make_unique<Wire>(config, receiveBuffer);
    if (!(*wire)->OpenWithin(10) || !(*wire)->Send(orvo::sim::StatusFrame(config))) return -1;
    ++connections;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string bytes;
    for (const Event& e : events) {
      if (zero->count(e.seq) == 0) bytes += Frame(e);
    }
    (*wire)->WriteAsync(std::move(bytes));
  }
  return connections;
}

}  // namespace

// ---- backlog-400, backlog-5000 ----

namespace {

// What one backlog came to: its events' answers, how long they took (from
// the first frame written to the last answer read) and the service's
// processor time meanwhile (-1: the service was gone).
struct BacklogRun {
  int zero = 0;
  int other = 0;
  int none = 0;
  double seconds = 0;
  double cpu = -1;
  // The events per second, when every one was answered 0 (0 otherwise).
  double rate = 0;
};

// Device n, online on a connection of its own, sends `events` at once and
// reads the answers as they come; the connection is then reset. False
// (said) when the device could not come online.
bool SendBacklog(const Site& site, int n, const std::string& name, const std::vector<Event>& events,
                 const std::string& label, BacklogRun* run) {
  constexpr double kStillSeconds = 30;
  constexpr double kLimitSeconds = 180;
  const int count = static_cast<int>(events.size());
  std::unique_ptr<Wire> wire = OnlineWire(site, n, name);
  if (!wire) return false;
  std::string burst = Frames(events);
  const size_t bytes = burst.size();

  const double cpuBefore = CpuSeconds(site.Pid());
  const auto first = Clock::now();
  wire->WriteAsync(std::move(burst));
  auto still = Clock::now();
  size_t seen = 0;
  while (wire->AnswerCount() < static_cast<size_t>(count) && Since(still) < kStillSeconds &&
         Since(first) < kLimitSeconds) {
    if (!wire->Pump(20)) break;
    if (wire->AnswerCount() != seen) still = Clock::now();
    seen = wire->AnswerCount();
  }
  run->seconds = Seconds(wire->LastAnswerAt() - first);
  run->cpu = site.Alive() ? CpuSeconds(site.Pid()) - cpuBefore : -1;
  wire->JoinWriter();
  for (const Event& e : events) {
    const std::vector<std::string> answers = wire->Answers(e.seq);
    if (answers.empty()) {
      ++run->none;
    } else if (answers.front() == "0") {
      ++run->zero;
    } else {
      ++run->other;
    }
  }
  run->rate = run->zero == count && run->seconds > 0 ? count / run->seconds : 0;
  const bool closed = wire->Ended();
  std::printf("%s: %s%zu bytes of events written (%zu of them taken by the socket); %d answered 0, %d otherwise, %d "
              "not at all; the last answer %.3f s after the first frame, the service's processor time meanwhile "
              "%.2f s%s\n",
              name.c_str(), label.c_str(), bytes, wire->Written(), run->zero, run->other, run->none, run->seconds,
              run->cpu, closed ? "; the service closed the connection" : "");
  std::fflush(stdout);
  wire->Reset();
  return true;
}

}  // namespace

// `backlogs` registered devices, one after the other, each on a connection
// of its own once the one before has gone offline, send `count` events at
// once (each a Seq, Time and person of its own) to an otherwise idle
// service and read the answers as they come. The intake is the median of
// the backlogs' rates: a backlog of a few hundred events is taken in a few
// hundredths of a second, which one moment of another process on the
// machine can stretch by half (and the first backlog meets a service just
// started).
void Backlog(int count, int backlogs) {
  const std::string name = Text("backlog-%d", count);
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, backlogs);
  const double rawBefore = RawEventInsertRate(CopyDatabase(site.Folder(), "RawBefore.db"), kRawSeconds);
  if (!site.Start(name)) return;
  std::vector<Event> events;
  for (int seq = 1; seq <= count; ++seq) events.push_back(Named(seq, kClockStart + seq, "B" + std::to_string(seq)));

  std::vector<BacklogRun> runs;
  for (int b = 0; b < backlogs; ++b) {
    const int n = kLoadFirst + b;
    const std::string label = backlogs > 1 ? Text("backlog %d of %d: ", b + 1, backlogs) : std::string();
    BacklogRun run;
    if (!SendBacklog(site, n, name, events, label, &run)) return;
    runs.push_back(run);
    if (b + 1 < backlogs && !WaitOffline(site, n, 10)) return Fail(name, "device " + SimMac(n) + " stayed online");
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();

  int zero = 0;
  Once once;
  const bool dropped = LogSaysDropped(site);
  for (int b = 0; b < backlogs; ++b) {
    zero += runs[b].zero;
    const Once device = CountOnce(RowsByPerson(site, kLoadFirst + b), events);
    once.once += device.once;
    once.more += device.more;
    once.none += device.none;
    once.worst = std::max(once.worst, device.worst);
  }
  const int all = count * backlogs;
  Goal(name + " every event stored once and answered",
       Text("%d of %d answered 0; %s; the log %s", zero, all, once.Text(all).c_str(),
            dropped ? "says frames were dropped unanswered" : "tells of no frame dropped"),
       "all answered 0, one row each, none dropped", zero == all && once.once == all && !dropped);

  const std::string copy = CopyDatabase(site.Folder());
  const double rawAfter = RawEventInsertRate(copy, kRawSeconds);
  const double raw = (rawBefore + rawAfter) / 2;
  // One transaction a row: the rate of the commits alone, beside.
  const double single = RawEventInsertRate(copy, 2, 1);
  std::printf("%s: raw SQLite inserts per second (%d per transaction): %.0f (before the service %.0f, after it "
              "%.0f); one transaction each: %.0f\n",
              name.c_str(), kEventInsertBatch, raw, rawBefore, rawAfter, single);
  // The median backlog (its rate; one that missed an answer counts 0).
  std::vector<BacklogRun> sorted = runs;
  std::sort(sorted.begin(), sorted.end(), [](const BacklogRun& a, const BacklogRun& b) { return a.rate < b.rate; });
  const BacklogRun& median = sorted[sorted.size() / 2];
  const double share = raw > 0 ? median.rate / raw : 0;
  std::string figure = Text("%.3f of the raw batched insert rate (%.0f of %.0f per second: %d events in %.3f s", share,
                            median.rate, raw, count, median.seconds);
  if (backlogs > 1) {
    figure += Text(", the median of %d backlogs; each:", backlogs);
    for (const BacklogRun& run : runs) figure += Text(" %.3f", run.seconds);
    figure += " s";
  }
  figure += ")";
  Goal(name + " intake", figure, Text(">= %.1f", kIntakeShareGoal), share >= kIntakeShareGoal);
}

// ---- acid-500 ----

// One connection asks for 500 user files at once (RequestACID, each a list
// of its own of 20 of the site's 2,000 persons).
void UserFileRequests() {
  const std::string name = "acid-500";
  constexpr int kRequests = 500;
  constexpr int kPersons = 2000;
  constexpr int kPerList = 20;
  constexpr double kLimitSeconds = 120;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  AddPersons(site.Folder(), kPersons);
  if (!site.Start(name)) return;
  SimDeviceConfig config = site.Config(n);
  config.fetchKeySend = false;
  SimDevice device(config);
  for (int attempt = 0; attempt < 50 && device.Connect() != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!device.IsConnected() || !site.WaitOnline(n, 1, 1, 20)) return Fail(name, "the device did not come online");
  // What its connect brings (its files offered, say) comes first.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto isUserFile = [](const SimMessage& m) { return m.type == "KeySend" && !m.Param("ACInfoUrl").empty(); };
  const int before = device.Count(isUserFile);
  device.ClearReceived();
  // List r: persons r+1, r+1+97, ... (20 of them): every list its own.
  std::string requests;
  for (int r = 0; r < kRequests; ++r) {
    std::string list;
    for (int p = 0; p < kPerList; ++p) list += "W" + std::to_string(1 + (r + p * 97) % kPersons) + ";";
    requests += SimDevice::BuildFrame(
        MSG_FROM_DEVICE_REQUEST_ACID,
        orvo::sim::MessageBody("RequestACID", {{"Count", std::to_string(kPerList)}, {"ACID", list}}), 1);
  }
  const auto sent = Clock::now();
  std::thread writer([&] { device.SendRaw(requests.data(), requests.size()); });
  int answered = 0;
  double last = -1;
  while (Since(sent) < kLimitSeconds && site.Alive() && !device.ServiceClosed()) {
    const int now = device.Count(isUserFile);
    if (now != answered) last = Since(sent);
    answered = now;
    if (answered >= kRequests) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer.join();
  std::printf("%s: %d requests (%zu bytes) written at once; %d user files offered before them%s\n", name.c_str(),
              kRequests, requests.size(), before, device.ServiceClosed() ? "; the service closed the connection" : "");
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  Goal(name + " each answered",
       answered >= kRequests
           ? Text("all %d answered with a KeySend, the last %.1f s after the requests were sent", kRequests, last)
           : Text("%d of %d answered within %.0f s (the last of them after %.1f s)", answered, kRequests,
                  kLimitSeconds, last),
       Text("%d within %.0f s", kRequests, kLimitSeconds), answered >= kRequests);
  site.Terminate();
}

// ---- slow-link-rounds, clockless-restart ----

namespace {

// The device with little memory: its receive buffer, the events of a
// round, how late it begins to read their answers, and how slowly it reads
// (a piece every pause).
constexpr int kSmallReceiveBuffer = 4096;
constexpr int kRoundEvents = 60;
constexpr double kReadLateSeconds = 2;
constexpr size_t kSlowReadBytes = 256;
constexpr int kSlowReadPauseMs = 10;
constexpr double kRoundAnswerLimitSeconds = 30;

// One round of the device with little memory on its connection: the events
// sent at once, their answers read late and slowly until every one came,
// then `heartbeats` HeartBeat frames a second apart. The seconds from the
// first read to the last answer, or -1 (said in *why) when not every
// answer came.
double SlowRound(Wire& wire, const std::vector<Event>& events, int heartbeats, std::string* why) {
  if (!wire.Send(Frames(events))) {
    *why = "the events could not be written";
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kReadLateSeconds));
  const auto reading = Clock::now();
  const std::vector<int> seqs = Seqs(events);
  const auto all = [&] {
    return std::all_of(seqs.begin(), seqs.end(), [&](int seq) { return !wire.Answers(seq).empty(); });
  };
  while (!all()) {
    if (!wire.Pump(kSlowReadPauseMs, kSlowReadBytes)) {
      *why = "the service closed the connection";
      return -1;
    }
    if (Since(reading) > kRoundAnswerLimitSeconds) {
      *why = Text("not every answer came within %.0f s", kRoundAnswerLimitSeconds);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowReadPauseMs));
  }
  const double seconds = Seconds(wire.LastAnswerAt() - reading);
  for (int h = 0; h < heartbeats; ++h) {
    if (!wire.Send(HeartbeatFrame())) {
      *why = "a heartbeat could not be written";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wire.Pump(0);
  }
  return seconds;
}

}  // namespace

// A device with a receive buffer of 4 KiB sends 60 events a round, reads
// their answers 2 s later, slowly, then sends heartbeats; 5 rounds.
void SlowLinkRounds() {
  const std::string name = "slow-link-rounds";
  constexpr int kRounds = 5;
  constexpr int kHeartbeats = 2;
  constexpr double kMarksWaitSeconds = 3;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  std::unique_ptr<Wire> wire = OnlineWire(site, n, name, kSmallReceiveBuffer);
  if (!wire) return;
  std::vector<Event> all;
  std::string rounds;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<Event> events;
    for (int i = 1; i <= kRoundEvents; ++i) {
      const int seq = r * kRoundEvents + i;
      events.push_back(Named(seq, kClockStart + seq, "L" + std::to_string(seq)));
    }
    std::string why;
    const double read = SlowRound(*wire, events, kHeartbeats, &why);
    if (read < 0) return Fail(name, Text("round %d: %s", r + 1, why.c_str()));
    int zero = 0;
    for (const Event& e : events) zero += wire->Zero(e.seq) ? 1 : 0;
    rounds += Text("%s%d answered 0 in %.2f s of reading, %ld marks after its heartbeats", rounds.empty() ? "" : "; ",
                   zero, read, MarksOf(site, n));
    all.insert(all.end(), events.begin(), events.end());
  }
  // Heartbeats go on every second while the marks are watched.
  const auto lastRound = Clock::now();
  long largest = 0;
  long marks = MarksOf(site, n);
  auto beat = Clock::now();
  while (Since(lastRound) < kMarksWaitSeconds) {
    if (Since(beat) >= 1) {
      wire->Send(HeartbeatFrame());
      beat = Clock::now();
    }
    wire->Pump(0);
    marks = MarksOf(site, n);
    largest = std::max(largest, marks);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%s: rounds: %s\n", name.c_str(), rounds.c_str());
  const bool closed = !wire->Pump(0);
  wire->Reset();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  const Once once = CountOnce(RowsByPerson(site, n), all);
  std::printf("%s: %s%s\n", name.c_str(), once.Text(static_cast<int>(all.size())).c_str(),
              closed ? "; the service closed the connection" : "");
  Goal(name + " marks left",
       Text("%ld rows of the device in EventMarks %.0f s after its first heartbeat that followed its last round "
            "(%ld at most in the last %.0f s, sampled every 100 ms)",
            marks, kMarksWaitSeconds + kHeartbeats, largest, kMarksWaitSeconds),
       "0", marks == 0);
}

// The same device without a clock (Time 0), numbering its events from 1
// after each restart: on each of its 3 runs the same 60 events (Seq 1 to
// 60, the same person each), their answers read late and slowly, then a
// heartbeat; the restart resets the connection once every answer was read
// and the device connects again.
void ClocklessRestart() {
  const std::string name = "clockless-restart";
  constexpr int kRuns = 3;
  constexpr int kHeartbeats = 1;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  std::vector<Event> events;
  for (int seq = 1; seq <= kRoundEvents; ++seq) events.push_back(Named(seq, 0, "C" + std::to_string(seq)));
  std::string runs;
  for (int r = 0; r < kRuns; ++r) {
    std::unique_ptr<Wire> wire;
    if (r == 0) {
      wire = OnlineWire(site, n, name, kSmallReceiveBuffer);
      if (!wire) return;
    } else {
      const SimDeviceConfig config = site.Config(n);
      wire = std::make_unique<Wire>(config, kSmallReceiveBuffer);
      if (!wire->OpenWithin(10) || !wire->Send(orvo::sim::StatusFrame(config))) {
        return Fail(name, "the device could not connect again");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::string why;
    const double read = SlowRound(*wire, events, kHeartbeats, &why);
    if (read < 0) return Fail(name, Text("run %d: %s", r + 1, why.c_str()));
    int zero = 0;
    for (const Event& e : events) zero += wire->Zero(e.seq) ? 1 : 0;
    runs += Text("%s%d answered 0", runs.empty() ? "" : ", ", zero);
    wire->Reset();
    if (!WaitOffline(site, n, 30)) return Fail(name, "the service did not end the reset connection");
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  // Each event is stored once a run; only the last of a run (the last
  // answered before its connection ended) may be taken for its resend on
  // the next one.
  const std::map<std::string, long> rows = RowsByPerson(site, n);
  int full = 0, oneShort = 0, otherwise = 0;
  std::string odd;
  int odds = 0;
  for (const Event& e : events) {
    const long c = RowsOf(rows, e.person);
    if (c == kRuns) {
      ++full;
    } else if (c == kRuns - 1) {
      ++oneShort;
    } else {
      ++otherwise;
    }
    const bool mayBeShort = e.seq == events.back().seq;
    if (c != kRuns && !(mayBeShort && c >= 1 && c < kRuns) && ++odds <= 10) {
      odd += Text("%sSeq %d: %ld", odd.empty() ? "" : ", ", e.seq, c);
    }
  }
  if (odds > 10) odd += Text(" and %d more", odds - 10);
  std::printf("%s: runs: %s; events stored %d times: %d, one short: %d, otherwise: %d%s%s\n", name.c_str(),
              runs.c_str(), kRuns, full, oneShort, otherwise, odd.empty() ? "" : "; rows against the goal: ",
              odd.c_str());
  Goal(name + " new events stored",
       Text("%d of %d events stored %d times, %d one short, %d otherwise", full, kRoundEvents, kRuns, oneShort,
            otherwise),
       Text("each %d times; only the last of a run may be short, once a restart", kRuns), odds == 0);
}

// ---- short-connections, start-beside-marks, start-beside-old-marks ----

namespace {

// The largest count of EventMarks rows of one device among devices
// first..first+count-1, sampled every 100 ms from now on until Stop.
class MarksSampler {
 public:
  MarksSampler(const Site& site, int first, int count) {
    const std::string sql = "SELECT COALESCE(MAX(c), 0) FROM (SELECT COUNT(*) AS c FROM EventMarks WHERE DeviceMAC "
                            "BETWEEN '" + Key(first) + "' AND '" + Key(first + count - 1) + "' GROUP BY DeviceMAC)";
    thread_ = std::thread([this, &site, sql] {
      while (!stop_) {
        const long now = QueryInt(site.Folder(), sql);
        largest_ = std::max<long>(largest_, now);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          samples_.push_back(now);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // The largest of each span of that many samples, in their order.
  std::string Spans(size_t span) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (size_t at = 0; at < samples_.size(); at += span) {
      const auto end = samples_.begin() + static_cast<long>(std::min(samples_.size(), at + span));
      text += Text("%s%ld", text.empty() ? "" : " ", *std::max_element(samples_.begin() + static_cast<long>(at), end));
    }
    return text;
  }
  ~MarksSampler() { Stop(); }
  MarksSampler(const MarksSampler&) = delete;
  MarksSampler& operator=(const MarksSampler&) = delete;
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long Largest() const { return largest_; }
  long Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(samples_.size());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> largest_{0};
  mutable std::mutex mutex_;
  std::vector<long> samples_;
  std::thread thread_;
};

// What the devices on short connections did.
struct ShortCounts {
  std::atomic<long> connections{0};
  std::atomic<long> unanswered{0};  // connections on which the event's answer did not come (sent again)
  std::atomic<long> other{0};       // answers other than 0
  std::atomic<long> failed{0};      // connects that failed
};

// Device n sends its events from..to, each on a connection of its own:
// connect, report its status, send the event, read its answer, close. An
// event whose answer does not come within 10 s is sent again on the next
// connection.
void ShortConnectionEvents(const Site& site, int n, int device, int from, int to, ShortCounts* counts) {
  const SimDeviceConfig config = site.Config(n);
  const std::string status = orvo::sim::StatusFrame(config);
  for (int seq = from; seq <= to && site.Alive();) {
    Wire wire(config);
    if (!wire.Open()) {
      ++counts->failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ++counts->connections;
    const Event e = Named(seq, kClockStart + seq, Text("S%d-%d", device, seq));
    if (!wire.Send(status + Frame(e), 10) ||
        !wire.WaitFor([&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == std::to_string(seq); },
                      10)) {
      ++counts->unanswered;
      wire.Close();
      continue;
    }
    if (!wire.Zero(seq)) ++counts->other;
    wire.Close();
    ++seq;
  }
}

}  // namespace

// 10 registered devices each send 1,000 events on short connections (one
// event a connection); the service is restarted and each sends 100 more.
void ShortConnections() {
  const std::string name = "short-connections";
  constexpr int kDevices = 10;
  constexpr int kEvents = 1000;
  constexpr int kAfterRestart = 100;
  constexpr long kMarksGoal = 4;
  const int first = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), first, kDevices);
  if (!site.Start(name)) return;
  MarksSampler sampler(site, first, kDevices);
  ShortCounts counts;
  const auto run = [&](int from, int to) {
    const auto start = Clock::now();
    std::vector<std::thread> devices;
    for (int d = 0; d < kDevices; ++d) {
      devices.emplace_back([&, d] { ShortConnectionEvents(site, first + d, d, from, to, &counts); });
    }
    for (auto& device : devices) device.join();
    return Since(start);
  };
  const double before = run(1, kEvents);
  const long largestBefore = sampler.Largest();
  const long connectionsBefore = counts.connections;
  std::printf("%s: %d devices x %d events on %ld connections in %.1f s; the most marks of a device so far %ld\n",
              name.c_str(), kDevices, kEvents, connectionsBefore, before, largestBefore);
  if (!site.Alive()) return Fail(name, "the service was gone before the restart");
  const double stop = site.Terminate();
  if (!site.Start(name)) return;
  const double after = run(kEvents + 1, kEvents + kAfterRestart);
  std::printf("%s: restarted (its stop took %.1f s); %d devices x %d events more on %ld connections in %.1f s\n",
              name.c_str(), stop, kDevices, kAfterRestart, counts.connections - connectionsBefore, after);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sampler.Stop();
  const long idle = QueryInt(site.Folder(), "SELECT COALESCE(MAX(c), 0) FROM (SELECT COUNT(*) AS c FROM EventMarks "
                                            "WHERE DeviceMAC BETWEEN '" + Key(first) + "' AND '" +
                                            Key(first + kDevices - 1) + "' GROUP BY DeviceMAC)");
  std::printf("%s: 2 s after the last event the most marks of one device %ld\n", name.c_str(), idle);
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  std::printf("%s: %ld events sent again for an answer that did not come, %ld answered otherwise than 0, %ld "
              "connects failed\n",
              name.c_str(), counts.unanswered.load(), counts.other.load(), counts.failed.load());
  std::printf("%s: the most marks of one device in each 5 s: %s\n", name.c_str(), sampler.Spans(50).c_str());
  Goal(name + " marks per device",
       Text("largest %ld rows of one device (sampled every 100 ms, %ld samples)", sampler.Largest(),
            sampler.Samples()),
       Text("<= %ld", kMarksGoal), sampler.Largest() <= kMarksGoal);
  Once all;
  int count = 0;
  for (int d = 0; d < kDevices; ++d) {
    std::vector<Event> events;
    for (int seq = 1; seq <= kEvents + kAfterRestart; ++seq) events.push_back(Named(seq, 0, Text("S%d-%d", d, seq)));
    const Once once = CountOnce(RowsByPerson(site, first + d), events);
    all.once += once.once;
    all.more += once.more;
    all.none += once.none;
    all.worst = std::max(all.worst, once.worst);
    count += static_cast<int>(events.size());
  }
  Goal(name + " stored once", all.Text(count), "one row each", all.once == count);
}

// A database of 10,000 registered devices with 4 marks each in EventMarks;
// the service starts and one of the devices connects and sends an event.
void StartBesideMarks() {
  const std::string name = "start-beside-marks";
  constexpr int kDevices = 10000;
  constexpr int kMarksEach = 4;
  constexpr double kFirstAnswerGoalSeconds = 0.2;
  const int first = kLoadFirst;
  const int n = first + kDevices / 2;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), first, kDevices);
  site.Folder().Exec("WITH RECURSIVE m(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM m WHERE i < " +
                     std::to_string(kMarksEach) +
                     ") INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) SELECT d.Mac, m.i, " +
                     std::to_string(kClockStart) + " + m.i, 7 FROM Devices d, m WHERE d.Mac BETWEEN '" + Key(first) +
                     "' AND '" + Key(first + kDevices - 1) + "' ORDER BY d.ID, m.i;");
  const long marks = QueryInt(site.Folder(), "SELECT COUNT(*) FROM EventMarks");
  if (marks != static_cast<long>(kDevices) * kMarksEach) {
    return Fail(name, Text("the marks could not be written (%ld rows)", marks));
  }
  const auto launched = Clock::now();
  if (!site.Start(name)) return;
  const double listening = Since(launched);
  const auto connecting = Clock::now();
  std::unique_ptr<SimDevice> device = site.Connect(n, name);
  if (!device) return;
  const double online = Since(connecting);
  // Seq 5: none of the device's marks (Seq 1 to 4) is taken for it.
  const double firstAnswer = orvo::bench::TimedEvent(*device, kMarksEach + 1, "P1", 10000);
  const double second = orvo::bench::TimedEvent(*device, kMarksEach + 2, "P1", 10000);
  std::printf("%s: %ld marks of %d devices; the service took connections %.2f s after its start, the device was "
              "online %.2f s after its connect; its second event answered in %.3f s; its marks now %ld\n",
              name.c_str(), marks, kDevices, listening, online, second, MarksOf(site, n));
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  Goal(name + " first answer",
       firstAnswer < 0 ? std::string("not answered within 10 s")
                       : Text("%.3f s from the event's send", firstAnswer),
       Text("< %.1f s", kFirstAnswerGoalSeconds), firstAnswer >= 0 && firstAnswer < kFirstAnswerGoalSeconds);
}

// A database where one registered device holds 2,000,000 old rows in
// EventMarks (an older release left a row an event of a device on short
// connections), written before the service's start; once it takes
// connections, that device and one without old rows send an event each, the
// latter 20 ms after the former, then one every 250 ms each while the rows
// beyond what the former's first event reads are deleted.
void StartBesideOldMarks() {
  const std::string name = "start-beside-old-marks";
  constexpr int kOldMarks = 2000000;
  // The newest rows of a device its first event after a start reads
  // (svc::CEventMarks::kReadPerDevice): those older are the surplus.
  constexpr int kRead = 4096;
  constexpr double kAnswerGoalSeconds = 0.2;
  constexpr double kGoneGoalSeconds = 60;
  constexpr double kWatchSeconds = 120;
  constexpr auto kEventEvery = std::chrono::milliseconds(250);
  constexpr double kSendAtLeast = 5;
  const int old = kLoadFirst;
  const int fresh = kLoadFirst + 1;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, 2);
  const auto filling = Clock::now();
  site.Folder().Exec("WITH RECURSIVE m(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM m WHERE i < " +
                     std::to_string(kOldMarks) + ") INSERT INTO EventMarks (DeviceMAC, Seq, Time, Digest) SELECT '" +
                     Key(old) + "', m.i, " + std::to_string(kClockStart) + " + m.i, 7 FROM m;");
  const long marks = MarksOf(site, old);
  if (marks != kOldMarks) return Fail(name, Text("the old marks could not be written (%ld rows)", marks));
  const long bound = QueryInt(site.Folder(), "SELECT ID FROM EventMarks WHERE DeviceMAC = '" + Key(old) +
                                                 "' ORDER BY ID DESC LIMIT 1 OFFSET " + std::to_string(kRead - 1));
  const std::string surplusSql =
      "SELECT COUNT(*) FROM EventMarks WHERE DeviceMAC = '" + Key(old) + "' AND ID < " + std::to_string(bound);
  std::printf("%s: %ld old marks of one device written in %.1f s\n", name.c_str(), marks, Since(filling));
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> oldDevice = site.Connect(old, name);
  std::unique_ptr<SimDevice> freshDevice = oldDevice ? site.Connect(fresh, name) : nullptr;
  if (!oldDevice || !freshDevice) return;
  // The device with old marks counts on from them (their digests differ
  // from its events' anyway: none is taken for a resend).
  int oldSeq = kOldMarks;
  int freshSeq = 0;
  const auto firstSent = Clock::now();
  double freshFirst = -1;
  std::thread freshFirstEvent([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    freshFirst = orvo::bench::TimedEvent(*freshDevice, ++freshSeq, "P1", 10000);
  });
  const double oldFirst = orvo::bench::TimedEvent(*oldDevice, ++oldSeq, "P1", 10000);
  freshFirstEvent.join();
  std::printf("%s: first answers: the device with old marks %.3f s, the one without %.3f s (sent 20 ms later)\n",
              name.c_str(), oldFirst, freshFirst);

  // Both send on, each event once the last was answered, until the surplus
  // is gone (counted every second) and kSendAtLeast passed, or kWatchSeconds.
  std::atomic<bool> sending{true};
  std::mutex mutex;
  std::vector<double> answers;
  int unanswered = 0;
  const auto send = [&](SimDevice* device, int* seq) {
    while (sending && site.Alive()) {
      const auto next = Clock::now() + kEventEvery;
      const double answer = orvo::bench::TimedEvent(*device, ++*seq, "P1", 5000);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (answer < 0) {
          ++unanswered;
        } else {
          answers.push_back(answer);
        }
      }
      std::this_thread::sleep_until(next);
    }
  };
  std::vector<std::thread> senders;
  senders.emplace_back(send, oldDevice.get(), &oldSeq);
  senders.emplace_back(send, freshDevice.get(), &freshSeq);
  double gone = -1;
  long left = 0;
  std::string progress;
  for (int second = 0; Since(firstSent) < kWatchSeconds && site.Alive(); ++second) {
    if (gone < 0) {
      left = QueryInt(site.Folder(), surplusSql);
      if (left == 0) {
        gone = Since(firstSent);
        progress += Text("%snone at %.1f s", progress.empty() ? "" : ", ", gone);
      } else if (second % 5 == 0) {
        progress += Text("%s%ld at %.0f s", progress.empty() ? "" : ", ", left, Since(firstSent));
      }
    }
    if (gone >= 0 && Since(firstSent) >= kSendAtLeast) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  sending = false;
  for (std::thread& sender : senders) sender.join();
  std::sort(answers.begin(), answers.end());
  const double slowest = answers.empty() ? -1 : answers.back();
  const double median = answers.empty() ? -1 : answers[answers.size() / 2];
  std::printf("%s: surplus rows left (from the first event): %s\n", name.c_str(), progress.c_str());
  std::printf("%s: meanwhile %zu events answered (median %.3f s, slowest %.3f s), %d not within 5 s; the device's "
              "marks now %ld, its events stored %ld of %d\n",
              name.c_str(), answers.size(), median, slowest, unanswered, MarksOf(site, old), Rows(site, old),
              oldSeq - kOldMarks);
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  const auto firstGoal = [&](const char* which, double answer) {
    Goal(name + " first answer, " + which,
         answer < 0 ? std::string("not answered within 10 s") : Text("%.3f s from the event's send", answer),
         Text("< %.1f s", kAnswerGoalSeconds), answer >= 0 && answer < kAnswerGoalSeconds);
  };
  firstGoal("device with old marks", oldFirst);
  firstGoal("device without", freshFirst);
  Goal(name + " surplus gone",
       gone < 0 ? Text("%ld rows left after %.0f s", left, kWatchSeconds)
                : Text("%.1f s from the first event", gone),
       Text("< %.0f s", kGoneGoalSeconds), gone >= 0 && gone < kGoneGoalSeconds);
  Goal(name + " answers meanwhile",
       Text("slowest %.3f s of %zu, %d not answered", slowest, answers.size(), unanswered),
       Text("< %.1f s, all answered", kAnswerGoalSeconds),
       !answers.empty() && unanswered == 0 && slowest < kAnswerGoalSeconds);
}

// ---- passback-ways ----

namespace {

// A person goes out this long after coming in.
constexpr double kStaySeconds = 1.2;
// The write lock is held this long before the passages come (another
// program has held the database long enough that connections are read on).
constexpr double kHeldBeforeSeconds = 0.4;
// Filler events before a passage that is to be dropped in a backlog: more
// than a connection holds while another program holds the database.
constexpr int kBacklogFillers = 600;

enum class Way { kReset, kBacklog, kNeither };

const char* WayName(Way way) {
  switch (way) {
    case Way::kReset: return "dropped by a reset";
    case Way::kBacklog: return "dropped in a backlog";
    case Way::kNeither: return "not dropped";
  }
  return "";
}

// The refused events a device sends before its passage (persons of their
// own, no access mode: no passage of anyone).
std::vector<Event> Fillers(int fromSeq, int count, bool clock) {
  std::vector<Event> fillers;
  for (int i = 0; i < count; ++i) {
    const int seq = fromSeq + i;
    fillers.push_back(Named(seq, clock ? Now() : 0, Text("F%d", seq)));
  }
  return fillers;
}

}  // namespace

// Anti-passback over {clock set, Time 0} x {entry and exit dropped by a
// reset under a lock, dropped in a backlog under a lock, neither}: a
// person's entry then exit through that way, sent again by the device and
// stored, then an entry question and an exit question at another device.
void PassbackWays() {
  const std::string name = "passback-ways";
  constexpr double kResendLimitSeconds = 60;
  struct Combination {
    bool clock;
    Way way;
  };
  const Combination combinations[] = {
      {true, Way::kReset},  {true, Way::kBacklog},  {true, Way::kNeither},
      {false, Way::kReset}, {false, Way::kBacklog}, {false, Way::kNeither},
  };
  const int count = static_cast<int>(std::size(combinations));
  const int asker = kLoadFirst + count;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), kLoadFirst, count + 1);
  // A person and a card for each combination.
  std::string persons;
  for (int c = 0; c < count; ++c) {
    persons += Text("%s('AW%d', 'Walker %d', 1, '66%05d')", c > 0 ? ", " : "", c + 1, c + 1, c + 1);
  }
  site.Folder().Exec("INSERT INTO User (PersonnelID, Name, DepartmentID, CardNumber) VALUES " + persons + ";");
  AddReaders(site, asker, {{"Internal", kEntryMode}, {"WiegandA", kExitMode}});
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> reader = ReaderDevice(site, asker, name);
  if (!reader) return;
  if (reader->AntiPassbackMode("Internal") != kEntryMode || reader->AntiPassbackMode("Wiegand") != kExitMode) {
    return Fail(name, "the asking device's readers are not an entry and an exit reader");
  }
  // What the configuration file left to write is written before the locks.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  int met = 0;
  std::string figure;
  int questions = 0;
  for (int c = 0; c < count && site.Alive(); ++c) {
    const Combination& k = combinations[c];
    const int n = kLoadFirst + c;
    const std::string person = Text("AW%d", c + 1);
    const std::string card = Text("66%05d", c + 1);
    const std::string what = Text("%s, %s", k.clock ? "clock set" : "Time 0", WayName(k.way));
    const std::string before = Ask(*reader, "Internal", person, Text("T%d", ++questions));
    if (before != "0") return Fail(name, what + ": the person was not let in before any passage");
    std::unique_ptr<Wire> wire = OnlineWire(site, n, name);
    if (!wire) return;

    std::vector<Event> events;  // in the device's order: what it sends again
    int seq = 1;
    if (k.way == Way::kBacklog) {
      events = Fillers(seq, kBacklogFillers, k.clock);
      seq += kBacklogFillers;
    }
    const Event entry = Passage(seq++, k.clock ? Now() : 0, card, kEntryMode);
    events.push_back(entry);

    WriteLockHold hold(site.Folder());
    if (!hold.Take()) return Fail(name, "the write lock could not be taken");
    std::this_thread::sleep_for(std::chrono::duration<double>(kHeldBeforeSeconds));
    if (k.way == Way::kBacklog) {
      wire->WriteAsync(Frames(events));
    } else {
      wire->Send(Frame(entry));
    }
    if (k.way == Way::kReset) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      wire->Reset();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kStaySeconds));
    const Event exit = Passage(seq++, k.clock ? Now() : 0, card, kExitMode);
    events.push_back(exit);
    if (k.way == Way::kReset) {
      // Back on a new connection the device sends its entry again first,
      // then the exit, and its connection is reset again.
      const SimDeviceConfig config = site.Config(n);
      wire = std::make_unique<Wire>(config);
      if (!wire->OpenWithin(10) || !wire->Send(orvo::sim::StatusFrame(config))) {
        return Fail(name, what + ": the device could not connect again");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      wire->Send(Frame(entry) + Frame(exit));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      wire->Reset();
      wire.reset();
    } else if (k.way == Way::kBacklog) {
      wire->WriteAsync(Frame(exit));
    } else {
      wire->Send(Frame(exit));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string inDuring = Ask(*reader, "Internal", person, Text("T%d", ++questions));
    const std::string outDuring = Ask(*reader, "Wiegand", person, Text("T%d", ++questions));
    const double held = Since(hold.TakenAt());
    hold.Release();
    bool firstAnswered = false;
    if (wire) {
      // What the first connection answers once the lock is free.
      wire->JoinWriter();
      wire->WaitAnswered({entry.seq, exit.seq}, 3);
      firstAnswered = !wire->Answers(entry.seq).empty();
    }
    std::set<int> zero;
    const auto resendStart = Clock::now();
    const int connections = SendUntilAnswered(site, n, events, &zero, &wire, kResendLimitSeconds);
    if (wire) wire->Reset();
    if (connections < 0) return Fail(name, what + ": the device could not connect again");
    const bool stored = zero.size() == events.size();
    const long entryRows = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID = '" + person +
                                                       "' AND AccessMode = 1 AND Status = 0");
    const long exitRows = QueryInt(site.Folder(), "SELECT COUNT(*) FROM AccessRecord WHERE PersonnelID = '" + person +
                                                      "' AND AccessMode = 2 AND Status = 0");
    const std::string in = Ask(*reader, "Internal", person, Text("T%d", ++questions));
    const std::string out = Ask(*reader, "Wiegand", person, Text("T%d", ++questions));
    const bool ok = in == "0" && out == "1";
    met += ok ? 1 : 0;
    std::printf("%s: %s: the lock held %.1f s; during it entry %s, exit %s; the entry %s on its first connection; "
                "%zu of %zu events answered 0 after %d more connection(s) in %.1f s; rows: entry %ld, exit %ld; "
                "then entry %s, exit %s\n",
                name.c_str(), what.c_str(), held, Verdict(inDuring).c_str(), Verdict(outDuring).c_str(),
                firstAnswered ? "was answered" : "was not answered", zero.size(), events.size(), connections,
                Since(resendStart), entryRows, exitRows, Verdict(in).c_str(), Verdict(out).c_str());
    figure += Text("%s%s %s: %s/%s", figure.empty() ? "" : "; ", k.clock ? "clock" : "Time 0",
                   k.way == Way::kReset ? "reset" : k.way == Way::kBacklog ? "backlog" : "neither",
                   Verdict(in).c_str(), Verdict(out).c_str());
    if (!stored) std::printf("%s: %s: not every event was stored\n", name.c_str(), what.c_str());
    WaitOffline(site, n, 10);
  }
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  Goal(name + " entry allowed, exit refused", Text("%d of %d ways (", met, count) + figure + ")",
       Text("all %d", count), met == count);
}

// ---- resend-same-connection-lock ----

// One device; another program takes the write lock again and again (held
// 2.5 s, free 100 ms); in each of 5 rounds the device sends an event 0.3 s
// into a hold, sends it again on the same connection 0.3 s later (before
// its answer came), and once more 0.3 s after its answer came (in the next
// hold).
void ResendSameConnectionLock() {
  const std::string name = "resend-same-connection-lock";
  constexpr int kRounds = 5;
  constexpr double kHoldSeconds = 2.5;
  constexpr double kFreeSeconds = 0.1;
  constexpr double kAgainAfterSeconds = 0.3;
  constexpr int kAnswerMs = 15000;
  const int n = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), n, 1);
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> device = site.Connect(n, name);
  if (!device) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::atomic<bool> stop{false};
  std::atomic<long> holds{0};
  std::atomic<long> failedTakes{0};
  std::atomic<int64_t> takenAt{0};  // steady-clock ticks of the last hold's start
  std::thread locker([&] {
    WriteLockHold hold(site.Folder());
    while (!stop) {
      if (!hold.Take()) {
        ++failedTakes;
        continue;
      }
      takenAt = hold.TakenAt().time_since_epoch().count();
      ++holds;
      while (!stop && Since(hold.TakenAt()) < kHoldSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hold.Release();
      std::this_thread::sleep_for(std::chrono::duration<double>(kFreeSeconds));
    }
  });
  const auto answers = [&](int seq) {
    const std::string want = std::to_string(seq);
    return device->Count([&](const SimMessage& m) { return m.type == "Ack" && m.Param("MsgSeq") == want; });
  };
  std::vector<Event> events;
  std::string rounds;
  int beforeAnswer = 0;
  for (int r = 0; r < kRounds && site.Alive(); ++r) {
    // 0.3 s into a hold (the next one to begin).
    const long seen = holds;
    while (holds == seen && site.Alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Clock::time_point hold{Clock::duration(takenAt.load())};
    std::this_thread::sleep_until(After(hold, 0.3));
    const Event e = Named(r + 1, kClockStart + r + 1, Text("RL%d", r + 1));
    const std::string frame = Frame(e);
    device->SendRaw(frame.data(), frame.size());
    std::this_thread::sleep_for(std::chrono::duration<double>(kAgainAfterSeconds));
    const bool early = answers(e.seq) == 0;
    beforeAnswer += early ? 1 : 0;
    device->SendRaw(frame.data(), frame.size());
    const auto wait = [&](int want) {
      const auto start = Clock::now();
      while (answers(e.seq) < want && Since(start) * 1000 < kAnswerMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return answers(e.seq) >= want;
    };
    const bool answered = wait(1);
    // Once more in the next hold.
    std::this_thread::sleep_for(std::chrono::duration<double>(kAgainAfterSeconds));
    device->SendRaw(frame.data(), frame.size());
    const bool all = wait(3);
    rounds += Text("%sSeq %d: again %s, %d answers", rounds.empty() ? "" : "; ", e.seq,
                   early ? "before the answer" : "after the answer (too late)", answers(e.seq));
    if (!answered || !all) rounds += " (not all within 15 s)";
    events.push_back(e);
  }
  stop = true;
  locker.join();
  std::printf("%s: %ld holds of %.1f s (%ld takes failed); %s\n", name.c_str(), holds.load(), kHoldSeconds,
              failedTakes.load(), rounds.c_str());
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  const std::map<std::string, long> rows = RowsByPerson(site, n);
  const Once once = CountOnce(rows, events);
  std::string each;
  for (const Event& e : events) each += Text("%s%ld", each.empty() ? "" : ", ", RowsOf(rows, e.person));
  Goal(name + " stored once",
       once.Text(kRounds) + Text(" (rows %s; sent again before the answer in %d rounds)", each.c_str(), beforeAnswer),
       "one row each, every round", once.once == kRounds);
}

// ---- passback-after-drops ----

// Under a lock a door device's connection holds its fill of refused events,
// and its entry of P1 (P1's card) is dropped; then 4 other devices each send
// 1,000 entries of persons of their own, of which those beyond their
// connections' fill (some 1,800) are dropped; P1's card is then presented
// at another device's entry reader during the lock and right after it.
void PassbackAfterDrops() {
  const std::string name = "passback-after-drops";
  constexpr int kFlooders = 4;
  constexpr int kFloodEach = 1000;
  constexpr int kDroppedWanted = 1100;
  const int door = kLoadFirst;
  const int asker = door + 1 + kFlooders;
  const std::string card = "99001";
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), door, kFlooders + 2);
  site.Folder().Exec("UPDATE User SET CardNumber = '" + card + "' WHERE PersonnelID = 'P1';"
                     "WITH RECURSIVE q(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM q WHERE i < " +
                     std::to_string(kFlooders * kFloodEach) +
                     ") INSERT INTO User (PersonnelID, Name, DepartmentID) SELECT 'Q' || i, 'Passer ' || i, 1 FROM q;");
  AddReaders(site, asker, {{"Internal", kEntryMode}});
  if (!site.Start(name)) return;
  std::unique_ptr<SimDevice> reader = ReaderDevice(site, asker, name);
  if (!reader) return;
  if (reader->AntiPassbackMode("Internal") != kEntryMode) return Fail(name, "the asking device has no entry reader");
  std::unique_ptr<Wire> doorWire = OnlineWire(site, door, name);
  if (!doorWire) return;
  std::vector<std::unique_ptr<Wire>> flooders;
  for (int f = 0; f < kFlooders; ++f) {
    flooders.push_back(OnlineWire(site, door + 1 + f, name));
    if (!flooders.back()) return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (Ask(*reader, "Internal", "P1", "T-BEFORE") != "0") return Fail(name, "P1 was not let in before any passage");

  // The door device's events: refused ones, then P1's entry.
  std::vector<Event> doorEvents = Fillers(1, kBacklogFillers, true);
  const Event entry = Passage(kBacklogFillers + 1, Now(), card, kEntryMode);
  doorEvents.push_back(entry);
  std::vector<std::vector<Event>> floods(kFlooders);
  for (int f = 0; f < kFlooders; ++f) {
    for (int i = 1; i <= kFloodEach; ++i) {
      floods[f].push_back(Named(i, Now(), Text("Q%d", f * kFloodEach + i), kEntryMode, 0));
    }
  }

  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  std::this_thread::sleep_for(std::chrono::duration<double>(kHeldBeforeSeconds));
  doorWire->WriteAsync(Frames(doorEvents));
  doorWire->JoinWriter();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int f = 0; f < kFlooders; ++f) flooders[f]->WriteAsync(Frames(floods[f]));
  for (auto& flooder : flooders) flooder->JoinWriter();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string during = Ask(*reader, "Internal", "P1", "T-DURING");
  const double held = Since(hold.TakenAt());
  hold.Release();
  const std::string after = Ask(*reader, "Internal", "P1", "T-AFTER");
  const double afterSeconds = Since(hold.ReleasedAt());

  // What each connection kept is answered; the connections that dropped
  // frames are closed a second later: what was not answered was dropped.
  const auto pumpAll = [&](double seconds) {
    const auto start = Clock::now();
    while (Since(start) < seconds) {
      doorWire->Pump(5);
      for (auto& flooder : flooders) flooder->Pump(0);
    }
  };
  pumpAll(5);
  const auto unanswered = [](const Wire& wire, const std::vector<Event>& events) {
    long none = 0;
    for (const Event& e : events) none += wire.Answers(e.seq).empty() ? 1 : 0;
    return none;
  };
  const long doorDropped = unanswered(*doorWire, doorEvents);
  long othersDropped = 0;
  int closed = 0;
  for (int f = 0; f < kFlooders; ++f) {
    othersDropped += unanswered(*flooders[f], floods[f]);
    closed += flooders[f]->Ended() ? 1 : 0;
  }
  const bool entryDropped = doorWire->Answers(entry.seq).empty();
  std::printf("%s: the lock held %.1f s; the door device's connection dropped %ld of its %zu events (P1's entry "
              "%s)%s; the other devices' dropped %ld of %d (%d of %d connections closed by the service)\n",
              name.c_str(), held, doorDropped, doorEvents.size(), entryDropped ? "among them" : "not among them",
              doorWire->Ended() ? ", and it was closed by the service" : "", othersDropped, kFlooders * kFloodEach,
              closed, kFlooders);
  if (!entryDropped || othersDropped < kDroppedWanted) {
    Fail(name, Text("the case did not come about as meant (P1's entry dropped and %d frames of others after it)",
                    kDroppedWanted));
  }
  // The door device sends again what was not answered; once stored, asked
  // again.
  std::set<int> zero;
  for (const Event& e : doorEvents) {
    if (doorWire->Zero(e.seq)) zero.insert(e.seq);
  }
  const int connections = SendUntilAnswered(site, door, doorEvents, &zero, &doorWire, 60);
  if (doorWire) doorWire->Reset();
  const std::string stored = Ask(*reader, "Internal", "P1", "T-STORED");
  std::printf("%s: the door device sent its events again on %d connection(s): %zu of %zu answered 0; P1 at the "
              "entry reader once stored: %s\n",
              name.c_str(), connections, zero.size(), doorEvents.size(), Verdict(stored).c_str());
  for (auto& flooder : flooders) flooder->Reset();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  Goal(name + " passed-back card denied",
       Text("%s during the lock, %s when asked right after it (answered %.3f s after its end)",
            Verdict(during).c_str(), Verdict(after).c_str(), afterSeconds),
       "refused both", during == "1" && after == "1");
}

}  // namespace orvo::bench::workload
