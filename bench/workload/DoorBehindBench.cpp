// The cases of bench_workload from door-behind-backlog on (WorkloadBench.cpp
// describes each and its goal lines): whether a person at a door is answered
// within half a second whatever the reader's own connection holds before
// the question (a backlog of its own, user files being built, frames just
// dropped while another program held the database) and whatever the other
// devices send at the same moment, and whether every event is stored once
// meanwhile.
#include "bench/workload/DoorBehindCases.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/common/Goal.h"
#include "bench/common/LogMeter.h"
#include "bench/common/SiteBench.h"
#include "bench/workload/CaseHelpers.h"
#include "bench/workload/WorkloadSite.h"
#include "core/protocol/FrameHeader.h"
#include "platform/mfc/CString.h"
#include "service/protocol/Aes.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"

namespace orvo::bench::workload {

namespace {

using orvo::sim::SimMessage;

// A person at a door is to be answered this soon: the anti-passback answer
// from the question's send, the alarm's row and its doors' commands from
// the alarm's send.
constexpr double kDoorGoalSeconds = 0.5;
// What a door waits for is watched this long at most.
constexpr double kDoorWatchSeconds = 10;
// The events' rows are awaited until none was added for this long, or the
// limit.
constexpr double kStoreStillSeconds = 30;
constexpr double kStoreLimitSeconds = 300;
// An event's Time is this plus its Seq.
constexpr int kClockStart = 1714557600;
// The service's log line of a frame it dropped unanswered.
constexpr char kDroppedLine[] = "was dropped unanswered";

// ---- What the devices send ----

// The personnel ID of an event of a case: the case's prefix and seven
// digits (as RowsOfPrefix reads them), each event one of its own.
std::string Person(const char* prefix, long n) { return Text("%s%07ld", prefix, n); }

// A refused event (Type 4, no access mode) naming that person, with Seq
// seq and Time kClockStart + seq.
std::string EventFrame(int seq, const std::string& person) {
  return SimDevice::BuildFrame(
      MSG_FROM_DEVICE_REPORT_ACTIVITY,
      orvo::sim::MessageBody("ReportActivity", orvo::sim::ActivityParams(4, 1, person, "", kClockStart + seq, seq)),
      1);
}

// A device's events Seq 1..count, one after another, event s naming
// Person(prefix, base + s).
std::string EventFrames(int count, const char* prefix, long base) {
  std::string frames;
  for (int seq = 1; seq <= count; ++seq) frames += EventFrame(seq, Person(prefix, base + seq));
  return frames;
}

// A frame whose body is encrypted under the device's own key (EncryptMode
// 2), as a device sends its anti-passback question; "" when it could not be
// made.
std::string EncryptedFrame(int id, const std::string& mac, const std::string& type,
                           const orvo::sim::SimParams& params) {
  const std::string text = orvo::sim::MessageBody(type, params);
  std::vector<unsigned char> encrypted(AesPaddedLength(static_cast<int>(text.size())) + kAesBodyHeaderSize + 1);
  int length = 0;
  if (EncryptMsgText(text.c_str(), encrypted.data(), CString::FromUtf8(orvo::sim::DeviceKey(mac)), &length, 0) !=
      0) {
    return "";
  }
  return SimDevice::BuildFrame(id, std::string(reinterpret_cast<char*>(encrypted.data()), static_cast<size_t>(length)),
                               2);
}

// The site's person P1 at the device's entry reader: may the door open?
std::string QuestionFrame(const std::string& mac, const std::string& trace) {
  return EncryptedFrame(MSG_FROM_DEVICE_ANTIPASSBACK_REQUEST_OPEN_DOOR, mac, "AntipassbackRequestOpenDoor",
                        {{"TraceID", trace}, {"PersonnelID", "P1"}, {"AccessMode", std::to_string(kEntryMode)}});
}

// An emergency alarm (AlarmCode 9) of the device: every door opens.
std::string AlarmFrame(const std::string& mac, int alarmId) {
  return SimDevice::BuildFrame(
      MSG_FROM_DEVICE_ALARM,
      orvo::sim::MessageBody("Alarm", orvo::sim::AlarmParams(mac, alarmId, 9, "Door", "2024-05-01 10:00:00")), 1);
}

// The device asks for its user file: every person it carries.
std::string UserFileRequestFrame() {
  return SimDevice::BuildFrame(MSG_FROM_DEVICE_REQUEST_ACID,
                               orvo::sim::MessageBody("RequestACID", {{"Count", "0"}, {"ACID", "ALL"}}), 1);
}

std::function<bool(const SimMessage&)> IsAnswer(const std::string& trace) {
  return [trace](const SimMessage& m) {
    return m.id == MSG_TO_DEVICE_ANTIPASSBACK_OPEN_DOOR_RESPONSE && m.Param("TraceID") == trace;
  };
}
bool IsUserFile(const SimMessage& m) { return m.type == "KeySend" && !m.Param("ACInfoUrl").empty(); }

// ---- A device's connection ----

// A message read on a line: when the read that brought its last byte
// returned, and how many answers to events (Acks) the line had read before
// it.
struct Arrival {
  SimMessage message;
  Clock::time_point at;
  size_t acksBefore = 0;
};

// One connection of a registered device, from its own address, as a device
// with a fast link drives it: what it writes is queued and written in
// order, on a thread of its own, as the socket takes it (a backlog and the
// question behind it go out as fast as the service reads them); what comes
// is read on another thread as it comes. The answers to events (Acks) are
// counted and kept by their MsgSeq, every other message with the moment it
// came (the service's plain "HeartBeat" probes are passed over).
class Line {
 public:
  explicit Line(SimDeviceConfig config) : config_(std::move(config)), key_(orvo::sim::DeviceKey(config_.mac)) {}
  ~Line() { Close(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Connects, again every 100 ms until the connection is made or the time
  // is up; false then.
  bool Open(double seconds) {
    const auto start = Clock::now();
    for (;;) {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ >= 0) {
        const sockaddr_in local = orvo::sim::SocketAddress(config_.bindIp, 0);
        const sockaddr_in remote = orvo::sim::SocketAddress(config_.serviceIp, config_.servicePort);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
          break;
        }
        ::close(fd_);
        fd_ = -1;
      }
      if (Since(start) > seconds) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { ReadLoop(); });
    writer_ = std::thread([this] { WriteLoop(); });
    return true;
  }

  // Queues the bytes behind those queued before: the write's number.
  size_t Write(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back({Clock::now(), Clock::time_point{}, std::move(bytes)});
    changed_.notify_all();
    return writes_.size() - 1;
  }
  // When the write was queued: the device's send of what it holds.
  Clock::time_point QueuedAt(size_t write) {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_[write].queuedAt;
  }
  // When the socket took the write's last byte; the epoch while it has not
  // (or never will).
  Clock::time_point TakenAt(size_t write) {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_[write].takenAt;
  }

  // The first message read that the predicate takes, once one came (true,
  // in *out) or the deadline passed or the line ended (false).
  bool WaitFor(const std::function<bool(const SimMessage&)>& match, Clock::time_point until, Arrival* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t looked = 0;
    for (;;) {
      for (; looked < messages_.size(); ++looked) {
        if (match(messages_[looked].message)) {
          *out = messages_[looked];
          return true;
        }
      }
      if (ended_ || Clock::now() >= until) return false;
      changed_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }
  }
  // The same without waiting.
  bool Find(const std::function<bool(const SimMessage&)>& match, Arrival* out) {
    return WaitFor(match, Clock::time_point{}, out);
  }
  int Count(const std::function<bool(const SimMessage&)>& match) { return static_cast<int>(All(match).size()); }
  // Every message read so far that the predicate takes, in their order.
  std::vector<Arrival> All(const std::function<bool(const SimMessage&)>& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Arrival> all;
    for (const Arrival& a : messages_) {
      if (match(a.message)) all.push_back(a);
    }
    return all;
  }

  // The answers to events read so far, and whether the first answer to the
  // event numbered seq said "0".
  size_t Acks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
  }
  bool Zero(int seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    Decode();
    const auto found = firstAnswers_.find(seq);
    return found != firstAnswers_.end() && found->second;
  }
  // The events answered "0" first.
  size_t ZeroCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    Decode();
    return static_cast<size_t>(
        std::count_if(firstAnswers_.begin(), firstAnswers_.end(), [](const auto& a) { return a.second; }));
  }

  // True once the service ended the connection, it broke, or its bytes
  // could not be read as frames.
  bool Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

  // Ends the connection with a reset (SO_LINGER 0), what waits unread.
  void Reset() { Stop(true); }
  // Ends the connection in order.
  void Close() { Stop(false); }

 private:
  struct Pending {
    Clock::time_point queuedAt;
    Clock::time_point takenAt;
    std::string bytes;
  };

  void Stop(bool reset) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    if (reset) {
      orvo::sim::ResetSocket(fd_);
    } else if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }

  void WriteLoop() {
    for (size_t w = 0;; ++w) {
      const std::string* bytes = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || w < writes_.size(); });
        if (stop_) return;
        bytes = &writes_[w].bytes;  // a deque's elements stay where they are as it grows
      }
      size_t sent = 0;
      bool failed = false;
      while (sent < bytes->size() && !stop_) {
        const ssize_t n = ::send(fd_, bytes->data() + sent, bytes->size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          pollfd writable{fd_, POLLOUT, 0};
          ::poll(&writable, 1, 20);
          continue;
        }
        failed = true;
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (sent == bytes->size()) writes_[w].takenAt = Clock::now();
      std::string().swap(writes_[w].bytes);
      if (failed) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
    }
  }

  void ReadLoop() {
    std::string in;
    std::vector<char> chunk(1 << 16);
    while (!stop_) {
      pollfd readable{fd_, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      bool end = false;
      for (;;) {
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
          in.append(chunk.data(), static_cast<size_t>(n));
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) end = true;
        break;
      }
      const auto at = Clock::now();
      if (!Cut(&in, at)) end = true;
      if (end) {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        return;
      }
    }
  }

  // Reads the answers to events kept undecrypted (with the lock held): they
  // are decrypted only when looked at, so that the reads go on meanwhile and
  // a message read behind many answers is timed as it came.
  void Decode() {
    for (const std::vector<uint8_t>& frame : undecoded_) {
      const SimMessage message = orvo::sim::ReadMessage(frame.data(), static_cast<int>(frame.size()), key_, false);
      firstAnswers_.emplace(std::atoi(message.Param("MsgSeq").c_str()), message.Param("Result") == "0");
    }
    undecoded_.clear();
  }

  // Takes the whole frames read so far; false when the bytes are no frames.
  bool Cut(std::string* in, Clock::time_point at) {
    static constexpr char kProbe[] = "HeartBeat";
    static constexpr size_t kProbeLength = sizeof kProbe - 1;
    size_t from = 0;
    bool framed = true;
    while (from < in->size()) {
      if ((*in)[from] == 'H') {
        if (in->size() - from < kProbeLength) break;
        if (in->compare(from, kProbeLength, kProbe) == 0) {
          from += kProbeLength;
          continue;
        }
      }
      if (in->size() - from < static_cast<size_t>(kFrameHeaderSize)) break;
      const auto* frame = reinterpret_cast<const uint8_t*>(in->data() + from);
      if (frame[0] != kFrameMagic0 || frame[1] != kFrameMagic1) {
        framed = false;
        break;
      }
      const size_t length = kFrameHeaderSize + ReadFrameHeader(frame).bodyLength;
      if (in->size() - from < length) break;
      if (ReadFrameHeader(frame).MessageId() == MSG_TO_DEVICE_ACK) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++acks_;
        undecoded_.emplace_back(frame, frame + length);
      } else {
        SimMessage message = orvo::sim::ReadMessage(frame, static_cast<int>(length), key_, false);
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({std::move(message), at, acks_});
      }
      from += length;
    }
    in->erase(0, framed ? from : in->size());
    changed_.notify_all();
    return framed;
  }

  SimDeviceConfig config_;
  std::string key_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> writes_;
  std::vector<Arrival> messages_;
  std::vector<std::vector<uint8_t>> undecoded_;  // answers to events, until looked at
  std::unordered_map<int, bool> firstAnswers_;
  size_t acks_ = 0;
  bool ended_ = false;
};

// A line of device n that has sent its status report and is online, what
// its report brought read; null (the case failed) when it is not within
// 20 s.
std::unique_ptr<Line> OnlineLine(const Site& site, int n, const std::string& name) {
  const SimDeviceConfig config = site.Config(n);
  auto line = std::make_unique<Line>(config);
  if (!line->Open(10)) {
    Fail(name, "device " + SimMac(n) + " could not connect");
    return nullptr;
  }
  line->Write(orvo::sim::StatusFrame(config));
  if (!site.WaitOnline(n, 1, 1, 20)) {
    Fail(name, "device " + SimMac(n) + " did not come online");
    return nullptr;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return line;
}

// ---- What is measured ----

// The rows of the case's events (their personnel IDs of the prefix),
// awaited until `expected` are stored, none was added for
// kStoreStillSeconds, the limit passed or the service is gone.
struct Stored {
  long rows = 0;
  long distinct = 0;
  double seconds = 0;  // from `from` until the last count was first seen
};

Stored AwaitStored(const Site& site, const std::string& prefix, long expected, Clock::time_point from) {
  Stored stored;
  auto grew = Clock::now();
  while (site.Alive() && Since(from) < kStoreLimitSeconds) {
    const long rows = RowsOfPrefix(site, prefix);
    if (rows != stored.rows) {
      grew = Clock::now();
      stored.seconds = Seconds(grew - from);
    }
    stored.rows = rows;
    if (rows >= expected || Since(grew) > kStoreStillSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A moment for an event stored twice to show its second row.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stored.rows = RowsOfPrefix(site, prefix);
  stored.distinct = DistinctOfPrefix(site, prefix);
  return stored;
}

// The goal line "<name> events stored once": every event one row, and,
// with noDrops, no line of the service's log (read once it ended) saying
// a frame was dropped unanswered.
void StoredGoal(const std::string& name, const Site& site, const Stored& stored, long expected, bool noDrops) {
  const bool dropped = noDrops && orvo::bench::LogHolds(site.Folder().Root(), kDroppedLine);
  std::string figure = Text("%ld of %ld events stored, %ld rows (counted %.1f s after the first was sent)",
                            stored.distinct, expected, stored.rows, stored.seconds);
  if (noDrops) {
    figure += dropped ? "; the log says frames were dropped unanswered" : "; the log tells of no frame dropped";
  }
  Goal(name + " events stored once", figure, noDrops ? "one row each, none dropped" : "one row each",
       stored.distinct == expected && stored.rows == expected && !dropped);
}

// The figure of an answer the door waited for: the seconds from `from`, or
// that none came.
std::string Waited(bool came, Clock::time_point from, Clock::time_point at, const std::string& what) {
  return came ? Text("%.3f s after %s", Seconds(at - from), what.c_str())
              : Text("none within %.0f s of %s", kDoorWatchSeconds, what.c_str());
}

// The goal line "<name> <label>" of an anti-passback answer.
void AnswerGoal(const std::string& name, const std::string& label, bool came, Clock::time_point sent,
                const Arrival& answer, const std::string& more = "") {
  Goal(name + " " + label, Waited(came, sent, answer.at, "its send") + (came ? more : std::string()),
       Text("< %.1f s", kDoorGoalSeconds), came && Seconds(answer.at - sent) < kDoorGoalSeconds);
}

// The service's resident size, sampled every 20 ms until Stop, and its own
// high-water mark restarted at the start (when the system lets this
// process), so that a peak between two samples is seen too.
class ResidentSampler {
 public:
  explicit ResidentSampler(pid_t pid) : pid_(pid) {
    std::ofstream restart("/proc/" + std::to_string(pid) + "/clear_refs");
    restart << "5" << std::flush;
    peakRestarted_ = static_cast<bool>(restart);
    thread_ = std::thread([this] {
      while (!stop_) {
        largest_ = std::max<long>(largest_, orvo::bench::ProcStatusKb(pid_, "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ResidentSampler() { Stop(); }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;

  void Stop() {
    if (stop_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    if (peakRestarted_) largest_ = std::max<long>(largest_, orvo::bench::ProcStatusKb(pid_, "VmHWM"));
  }
  // After Stop: the largest resident size seen, in KiB.
  long PeakKb() const { return largest_; }

 private:
  pid_t pid_;
  bool peakRestarted_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<long> largest_{0};
  std::thread thread_;
};

// ---- A reader that sends again what was not answered ----

// A device's reader connection that sends its events again as a device
// does: once its connection ended (the service closed it), or nothing more
// was answered on it for kStallSeconds while some of its events wait, it
// connects again (the old connection reset) and sends its status report
// and every event not answered "0" yet, in their order, in one write; a
// frame it sends meanwhile goes on the connection it has then, behind what
// that one was given before. Its connections are kept, with what they
// read, until it ends.
class ResendingReader {
 public:
  static constexpr double kStallSeconds = 3;

  ResendingReader(const Site& site, int n, std::vector<std::string> events)
      : site_(site), n_(n), events_(std::move(events)) {}

  // The first connection, online; false (the case failed) when it is not.
  bool Start(const std::string& name) {
    auto line = OnlineLine(site_, n_, name);
    if (!line) return false;
    lines_.push_back(std::move(line));
    return true;
  }
  // Sends the bytes on the connection it has now: the connection and the
  // write's number there.
  std::pair<Line*, size_t> Send(std::string bytes) {
    Line* line = lines_.back().get();
    return {line, line->Write(std::move(bytes))};
  }
  // Sends every event on its connection now.
  void SendEvents() {
    std::string bytes;
    for (const std::string& frame : events_) bytes += frame;
    Send(std::move(bytes));
    stallFrom_ = Clock::now();
  }

  // One step: what its connection answered is noted; a new connection is
  // made when that one ended or stalls. False when it could not connect.
  bool Step() {
    Line& line = *lines_.back();
    const size_t acks = line.Acks();
    if (acks != seenAcks_) {
      seenAcks_ = acks;
      stallFrom_ = Clock::now();
      Note(line);
    }
    if (AllAnswered() || !sent_) return true;
    const bool ended = line.Ended();
    if (!ended && Since(stallFrom_) < kStallSeconds) return true;
    if (!ended) line.Reset();
    // Nothing more comes on it: every answer it brought is noted before
    // what was not answered is sent again.
    Note(line);
    if (AllAnswered()) return true;
    const SimDeviceConfig config = site_.Config(n_);
    auto next = std::make_unique<Line>(config);
    if (!next->Open(10)) return false;
    std::string bytes = orvo::sim::StatusFrame(config);
    int resent = 0;
    for (size_t e = 0; e < events_.size(); ++e) {
      if (zero_.count(static_cast<int>(e + 1)) == 0) {
        bytes += events_[e];
        ++resent;
      }
    }
    next->Write(std::move(bytes));
    resends_.push_back({Clock::now(), resent});
    lines_.push_back(std::move(next));
    seenAcks_ = 0;
    stallFrom_ = Clock::now();
    return true;
  }
  // The events were sent (Step makes new connections from then on).
  void MarkSent() { sent_ = true; }
  bool AllAnswered() const { return zero_.size() == events_.size(); }
  size_t Answered() const { return zero_.size(); }
  // The events sent again on each new connection and when, from `from`,
  // as a figure.
  std::string Resends(Clock::time_point from) const {
    std::string text;
    for (const auto& [at, count] : resends_) {
      text += Text("%s%d at %.2f s", text.empty() ? "" : ", ", count, Seconds(at - from));
    }
    return text.empty() ? std::string("none") : text;
  }
  // When the last event was first answered "0" (the epoch while not all
  // were).
  Clock::time_point AllAnsweredAt() const { return allAnsweredAt_; }
  size_t Connections() const { return lines_.size(); }
  void Close() {
    for (auto& line : lines_) line->Reset();
  }

 private:
  // The events the line answered "0".
  void Note(Line& line) {
    for (size_t e = 0; e < events_.size(); ++e) {
      const int seq = static_cast<int>(e + 1);
      if (zero_.count(seq) == 0 && line.Zero(seq)) zero_.insert(seq);
    }
    if (AllAnswered() && allAnsweredAt_ == Clock::time_point{}) allAnsweredAt_ = Clock::now();
  }

  const Site& site_;
  int n_;
  std::vector<std::string> events_;  // event Seq e + 1 at e
  std::vector<std::unique_ptr<Line>> lines_;
  std::set<int> zero_;
  std::vector<std::pair<Clock::time_point, int>> resends_;
  Clock::time_point allAnsweredAt_;
  size_t seenAcks_ = 0;
  bool sent_ = false;
  Clock::time_point stallFrom_ = Clock::now();
};

}  // namespace

// ---- door-behind-backlog ----

// A reader writes 20,000 events of its own at once and its anti-passback
// question right behind them, on an otherwise idle service.
void DoorBehindBacklog() {
  const std::string name = "door-behind-backlog";
  constexpr int kEvents = 20000;
  const int reader = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), reader, 1);
  AddEntryReader(site, reader);
  if (!site.Start(name)) return;
  const std::string loadBefore = LoadAverage();
  std::unique_ptr<Line> line = OnlineLine(site, reader, name);
  if (!line) return;
  const std::string trace = "T-BACKLOG";
  std::string bytes = EventFrames(kEvents, "B", 0);
  const size_t eventBytes = bytes.size();
  bytes += QuestionFrame(site.Config(reader).mac, trace);
  const size_t write = line->Write(std::move(bytes));
  const Clock::time_point sent = line->QueuedAt(write);
  Arrival answer;
  const bool came = line->WaitFor(IsAnswer(trace), After(sent, kDoorWatchSeconds), &answer);
  const Stored stored = AwaitStored(site, "B", kEvents, sent);
  const Clock::time_point taken = line->TakenAt(write);
  const size_t zero = line->ZeroCount();
  line->Close();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  std::printf("%s: %d events (%zu bytes) and the question written at once; the socket took the question %s; %s; "
              "%zu events answered 0 on the connection (load average %s at the start, %s at the end)\n",
              name.c_str(), kEvents, eventBytes,
              taken == Clock::time_point{} ? "never" : Text("%.3f s after its send", Seconds(taken - sent)).c_str(),
              came ? Text("the answer came behind %zu of the events' answers", answer.acksBefore).c_str()
                   : "no answer came",
              zero, loadBefore.c_str(), LoadAverage().c_str());
  AnswerGoal(name, "anti-passback answer", came, sent, answer);
  StoredGoal(name, site, stored, kEvents, true);
}

// ---- door-behind-comeback ----

// 200 registered devices come back at once, each connecting and writing its
// status report and 100 events in one write; right behind them a connected
// reader writes 2,000 events of its own and its question.
void DoorBehindComeback() {
  const std::string name = "door-behind-comeback";
  constexpr int kDevices = 200;
  constexpr int kEventsEach = 100;
  constexpr int kReaderEvents = 2000;
  constexpr long kExpected = static_cast<long>(kDevices) * kEventsEach + kReaderEvents;
  const int reader = kLoadFirst;
  const int first = reader + 1;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), reader, kDevices + 1);
  AddEntryReader(site, reader);
  if (!site.Start(name)) return;
  const std::string loadBefore = LoadAverage();
  std::unique_ptr<Line> line = OnlineLine(site, reader, name);
  if (!line) return;
  // Each device's events name persons of its own (100,000 on).
  std::vector<std::string> comebacks;
  for (int d = 0; d < kDevices; ++d) {
    comebacks.push_back(orvo::sim::StatusFrame(site.Config(first + d)) +
                        EventFrames(kEventsEach, "C", 100000L + static_cast<long>(d) * kEventsEach));
  }
  const std::string trace = "T-COMEBACK";
  std::string bytes = EventFrames(kReaderEvents, "C", 0) + QuestionFrame(site.Config(reader).mac, trace);
  // They connect, then each writes what it holds at once.
  std::vector<std::unique_ptr<Line>> devices;
  const auto back = Clock::now();
  int failed = 0;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back(std::make_unique<Line>(site.Config(first + d)));
    failed += devices.back()->Open(0) ? 0 : 1;
  }
  const double connecting = Since(back);
  const auto writing = Clock::now();
  for (int d = 0; d < kDevices; ++d) devices[d]->Write(std::move(comebacks[d]));
  const size_t write = line->Write(std::move(bytes));
  const Clock::time_point sent = line->QueuedAt(write);
  if (failed > 0) Fail(name, Text("%d of %d devices could not connect", failed, kDevices));
  Arrival answer;
  const bool came = line->WaitFor(IsAnswer(trace), After(sent, kDoorWatchSeconds), &answer);
  const int onlineAtAnswer = site.Online(first, kDevices);
  const Stored stored = AwaitStored(site, "C", kExpected, writing);
  size_t zero = line->ZeroCount();
  int closed = 0;
  for (auto& device : devices) {
    zero += device->ZeroCount();
    closed += device->Ended() ? 1 : 0;
  }
  line->Close();
  for (auto& device : devices) device->Close();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  std::printf("%s: %d devices connected in %.3f s, then each wrote its report and %d events and the reader its %d "
              "events and question; %s; %d of the devices online %s; %zu of %ld events answered 0, %d of the "
              "devices' connections closed by the service (load average %s at the start, %s at the end)\n",
              name.c_str(), kDevices, connecting, kEventsEach, kReaderEvents,
              came ? Text("the answer came behind %zu of the reader's events' answers", answer.acksBefore).c_str()
                   : "no answer came",
              onlineAtAnswer, came ? "when it came" : "at the end of the watch", zero, kExpected, closed,
              loadBefore.c_str(), LoadAverage().c_str());
  AnswerGoal(name, "anti-passback answer", came, sent, answer);
  StoredGoal(name, site, stored, kExpected, true);
}

// ---- door-behind-many-readers ----

// The frames the service holds while it can store are charged some 900
// bytes an event and bounded by this over all connections; beside them the
// resident size may grow by what the rest of the service takes under such a
// flood: the worker's page cache (16 MiB, filled as the backlog's rows are
// written), the answers waiting to go out to the 41 connections (at most
// 256 KiB each, some 10 MiB), the frames handed on to the worker and the
// rows of its transactions (a few MiB), and what the allocator keeps of
// memory freed meanwhile.
constexpr double kHeldBudgetMib = 64;
constexpr double kBesideHeldMib = 32;

// 40 connected readers write 2,500 events each at once; a door's reader
// writes 300 and its question right behind them.
void DoorBehindManyReaders() {
  const std::string name = "door-behind-many-readers";
  constexpr int kReaders = 40;
  constexpr int kEventsEach = 2500;
  constexpr int kDoorEvents = 300;
  constexpr long kExpected = static_cast<long>(kReaders) * kEventsEach + kDoorEvents;
  constexpr double kGrowthGoalMib = kHeldBudgetMib + kBesideHeldMib;
  const int door = kLoadFirst;
  const int first = door + 1;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), door, kReaders + 1);
  AddEntryReader(site, door);
  if (!site.Start(name)) return;
  const std::string loadBefore = LoadAverage();
  std::unique_ptr<Line> line = OnlineLine(site, door, name);
  if (!line) return;
  std::vector<std::unique_ptr<Line>> readers;
  std::vector<std::string> backlogs;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(OnlineLine(site, first + r, name));
    if (!readers.back()) return;
    backlogs.push_back(EventFrames(kEventsEach, "M", 100000L + static_cast<long>(r) * kEventsEach));
  }
  const size_t backlogBytes = backlogs.front().size();
  const std::string trace = "T-MANY";
  std::string bytes = EventFrames(kDoorEvents, "M", 0) + QuestionFrame(site.Config(door).mac, trace);
  // What the connects brought is done: the service's idle size.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long idleKb = orvo::bench::ProcStatusKb(site.Pid(), "VmRSS");
  ResidentSampler resident(site.Pid());
  const auto begin = Clock::now();
  for (int r = 0; r < kReaders; ++r) readers[r]->Write(std::move(backlogs[r]));
  const size_t write = line->Write(std::move(bytes));
  const Clock::time_point sent = line->QueuedAt(write);
  Arrival answer;
  const bool came = line->WaitFor(IsAnswer(trace), After(sent, kDoorWatchSeconds), &answer);
  const Stored stored = AwaitStored(site, "M", kExpected, begin);
  resident.Stop();
  size_t zero = line->ZeroCount();
  int closed = 0;
  for (auto& reader : readers) {
    zero += reader->ZeroCount();
    closed += reader->Ended() ? 1 : 0;
  }
  line->Close();
  for (auto& reader : readers) reader->Close();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  const double growthMib = (resident.PeakKb() - idleKb) / 1024.0;
  std::printf("%s: %d readers wrote %d events (%zu bytes) each at once, the door's reader %d and its question "
              "behind them; %s; %zu of %ld events answered 0, %d of the readers' connections closed by the service "
              "(load average %s at the start, %s at the end)\n",
              name.c_str(), kReaders, kEventsEach, backlogBytes, kDoorEvents,
              came ? Text("the answer came behind %zu of the door's events' answers", answer.acksBefore).c_str()
                   : "no answer came",
              zero, kExpected, closed, loadBefore.c_str(), LoadAverage().c_str());
  AnswerGoal(name, "anti-passback answer", came, sent, answer);
  StoredGoal(name, site, stored, kExpected, true);
  Goal(name + " memory growth",
       Text("%.1f MiB over the idle %.1f MiB (peak %.1f MiB)", growthMib, idleKb / 1024.0,
            resident.PeakKb() / 1024.0),
       Text("< %.0f MiB (%.0f of held frames, %.0f beside)", kGrowthGoalMib, kHeldBudgetMib, kBesideHeldMib),
       idleKb > 0 && growthMib < kGrowthGoalMib);
}

// ---- door-behind-user-files ----

// A site of 200,000 persons; a reader asks for its user file twice (two
// files built beside the worker), then writes 300 events and its question.
void DoorBehindUserFiles() {
  const std::string name = "door-behind-user-files";
  constexpr int kPersons = 200000;
  constexpr int kEvents = 300;
  constexpr double kRequestsAhead = 0.3;
  constexpr double kUserFileLimitSeconds = 60;
  const int reader = kLoadFirst;
  Site site;
  orvo::bench::RegisterDeviceRange(site.Folder(), reader, 1);
  AddPersons(site.Folder(), kPersons);
  AddEntryReader(site, reader);
  const int persons = QueryInt(site.Folder(), "SELECT COUNT(*) FROM UserAuthority");
  if (persons < kPersons) return Fail(name, Text("the site's persons could not be made (%d)", persons));
  if (!site.Start(name)) return;
  const std::string loadBefore = LoadAverage();
  std::unique_ptr<Line> line = OnlineLine(site, reader, name);
  if (!line) return;
  // What its connect brings (its files offered, say) comes first.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int filesBefore = line->Count(IsUserFile);
  const size_t requests = line->Write(UserFileRequestFrame() + UserFileRequestFrame());
  const Clock::time_point asked = line->QueuedAt(requests);
  std::this_thread::sleep_for(std::chrono::duration<double>(kRequestsAhead));
  const int filesAtQuestion = line->Count(IsUserFile) - filesBefore;
  const std::string trace = "T-FILES";
  const size_t write = line->Write(EventFrames(kEvents, "U", 0) + QuestionFrame(site.Config(reader).mac, trace));
  const Clock::time_point sent = line->QueuedAt(write);
  Arrival answer;
  const bool came = line->WaitFor(IsAnswer(trace), After(sent, kDoorWatchSeconds), &answer);
  // The user files' answers, then the events' rows.
  std::vector<double> files;
  while (site.Alive() && Since(asked) < kUserFileLimitSeconds) {
    if (line->Count(IsUserFile) - filesBefore >= 2 || line->Ended()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The user files offered since the request, each from the request on.
  std::string told;
  const std::vector<Arrival> offered = line->All(IsUserFile);
  for (size_t f = static_cast<size_t>(filesBefore); f < offered.size(); ++f) {
    told += Text("%s%.1f s", told.empty() ? "" : ", ", Seconds(offered[f].at - asked));
  }
  const Stored stored = AwaitStored(site, "U", kEvents, sent);
  const size_t zero = line->ZeroCount();
  line->Close();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  site.Terminate();
  std::printf("%s: %d user files offered at the connect; two asked for, %d of them offered when the question was "
              "sent %.1f s later; offered after the request: %s; %s; the events: %ld of %d stored (%ld rows), %zu "
              "answered 0 (load average %s at the start, %s at the end)\n",
              name.c_str(), filesBefore, filesAtQuestion, kRequestsAhead, told.empty() ? "none" : told.c_str(),
              came ? Text("the answer came %.1f s after the request, behind %zu of the events' answers",
                          Seconds(answer.at - asked), answer.acksBefore)
                         .c_str()
                   : "no answer came",
              stored.distinct, kEvents, stored.rows, zero, loadBefore.c_str(), LoadAverage().c_str());
  AnswerGoal(name, "anti-passback answer", came, sent, answer);
}

// ---- door-after-dropping-lock ----

// Another program holds the database 1.5 s; 0.4 s into it a reader writes
// 1,500 events (those beyond what its connection holds are dropped); 0.3 s
// after the lock's end it raises an emergency alarm and asks a question,
// 1.0 s after it asks another, and it sends again what it was not answered.
void DoorAfterDroppingLock() {
  const std::string name = "door-after-dropping-lock";
  constexpr int kDoors = 10;
  constexpr int kEvents = 1500;
  constexpr double kHoldSeconds = 1.5;
  constexpr double kEventsAt = 0.4;
  constexpr double kAlarmAfter = 0.3;
  constexpr double kQuestionsAfter[] = {0.3, 1.0};
  constexpr double kResendLimitSeconds = 60;
  constexpr int kAlarmId = 9601;
  const int reader = kLoadFirst + kDoors;
  Site site;
  RegisterWithDoors(site, kLoadFirst, kDoors + 1);
  AddEntryReader(site, reader);
  if (!site.Start(name)) return;
  const std::string loadBefore = LoadAverage();
  DesktopLink link(site.Port());
  if (!OpenListening(name, link)) return;
  const auto doors = ConnectDoors(site, kLoadFirst, kDoors, name, false);
  if (doors.empty()) return;
  std::vector<std::string> events;
  for (int seq = 1; seq <= kEvents; ++seq) events.push_back(EventFrame(seq, Person("L", seq)));
  ResendingReader device(site, reader, events);
  if (!device.Start(name)) return;
  const std::string mac = site.Config(reader).mac;
  // What the connects left to write is written before the lock.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (const auto& door : doors) door->ClearReceived();

  WriteLockHold hold(site.Folder());
  if (!hold.Take()) return Fail(name, "the write lock could not be taken");
  bool alive = WaitUntil(site, After(hold.TakenAt(), kEventsAt));
  if (alive) {
    device.SendEvents();
    device.MarkSent();
  }
  struct Question {
    std::string trace;
    double after;
    Line* line = nullptr;
    size_t write = 0;
    Clock::time_point sent{};
    bool came = false;
    Arrival answer{};
  };
  std::vector<Question> questions;
  for (const double after : kQuestionsAfter) questions.push_back({Text("T-AFTER-%.1f", after), after});
  bool alarmSent = false;
  Clock::time_point alarmAt;
  Watches release;
  std::thread alarmRow;
  std::atomic<double> alarmRowSeconds{-1};
  bool connected = true;
  while (alive && connected) {
    if (Clock::now() >= After(hold.TakenAt(), kHoldSeconds) && hold.ReleasedAt() == Clock::time_point{}) {
      hold.Release();
    }
    const Clock::time_point released = hold.ReleasedAt();
    if (released != Clock::time_point{}) {
      if (!alarmSent && Clock::now() >= After(released, kAlarmAfter)) {
        alarmSent = true;
        alarmAt = Clock::now();
        const auto until = After(alarmAt, kDoorWatchSeconds);
        for (const auto& door : doors) release.Add(*door, IsKeepOpen, alarmAt, until);
        device.Send(AlarmFrame(mac, kAlarmId));
        alarmRow = std::thread([&, from = alarmAt, until] {
          const std::string sql = "SELECT COUNT(*) FROM AlarmLog WHERE DeviceMAC='" + Key(reader) + "' AND AlarmID='" +
                                  std::to_string(kAlarmId) + "'";
          while (Clock::now() < until && site.Alive()) {
            if (QueryInt(site.Folder(), sql) > 0) {
              alarmRowSeconds = Since(from);
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        });
      }
      for (Question& q : questions) {
        if (q.line == nullptr && Clock::now() >= After(released, q.after)) {
          std::tie(q.line, q.write) = device.Send(QuestionFrame(mac, q.trace));
          q.sent = q.line->QueuedAt(q.write);
        }
        if (q.line != nullptr && !q.came) q.came = q.line->Find(IsAnswer(q.trace), &q.answer);
      }
    }
    connected = device.Step();
    const bool asked = std::all_of(questions.begin(), questions.end(), [](const Question& q) { return q.line; });
    const bool settled = std::all_of(questions.begin(), questions.end(), [](const Question& q) {
      return q.came || (q.line != nullptr && Since(q.sent) > kDoorWatchSeconds);
    });
    if (asked && alarmSent && settled &&
        (device.AllAnswered() || (released != Clock::time_point{} && Since(released) > kResendLimitSeconds))) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    alive = site.Alive();
  }
  hold.Release();
  release.Join();
  if (alarmRow.joinable()) alarmRow.join();
  if (!connected) Fail(name, "the reader could not connect again");
  const Clock::time_point released = hold.ReleasedAt();
  const Stored stored = AwaitStored(site, "L", kEvents, After(hold.TakenAt(), kEventsAt));
  device.Close();
  if (!site.Alive()) Fail(name, "the service was gone at the end");
  link.StopAsking();
  site.Terminate();
  std::string asked;
  for (const Question& q : questions) {
    asked += Text("%s%.2f s", asked.empty() ? "" : " and ", Seconds(q.sent - released));
  }
  const Clock::time_point all = device.AllAnsweredAt();
  const std::string last =
      all == Clock::time_point{} ? "" : Text(", the last %.2f s after the lock's end", Seconds(all - released));
  std::printf("%s: the lock held %.2f s; the questions went out %s after its end; %zu of %d events answered 0 on "
              "%zu connection(s)%s; sent again on the new ones (from the lock's end): %s (load average %s at the "
              "start, %s at the end)\n",
              name.c_str(), Seconds(released - hold.TakenAt()), asked.c_str(), device.Answered(), kEvents,
              device.Connections(),
              last.c_str(),
              device.Resends(released).c_str(), loadBefore.c_str(), LoadAverage().c_str());
  for (const Question& q : questions) {
    AnswerGoal(name, Text("anti-passback answer %.1f s after the lock", q.after), q.came, q.sent, q.answer,
               Text(" (the answer %s)", q.answer.message.Param("Result") == "0" ? "allowed" : "refused"));
  }
  const double rowSeconds = alarmRowSeconds;
  Goal(name + " alarm row",
       rowSeconds < 0 ? Text("none within %.0f s of the alarm's send", kDoorWatchSeconds)
                      : Text("stored %.3f s after the alarm's send", rowSeconds),
       Text("< %.1f s", kDoorGoalSeconds), rowSeconds >= 0 && rowSeconds < kDoorGoalSeconds);
  const std::vector<double> told = release.Figures();
  const int reached = static_cast<int>(std::count_if(told.begin(), told.end(), [](double s) { return s >= 0; }));
  const double slowest = told.empty() ? -1 : *std::max_element(told.begin(), told.end());
  Goal(name + " release sent",
       reached == 0 ? Text("no door of %d told within %.0f s", kDoors, kDoorWatchSeconds)
                    : Text("%d of %d doors told, the last %.3f s after the alarm's send", reached, kDoors,
                           reached == kDoors ? slowest : kDoorWatchSeconds),
       Text("< %.1f s, every door", kDoorGoalSeconds), reached == kDoors && slowest < kDoorGoalSeconds);
  StoredGoal(name, site, stored, kEvents, false);
}

}  // namespace orvo::bench::workload
