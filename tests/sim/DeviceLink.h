#pragma once
// A device's TCP connection as a test drives it, for the ways a device uses
// its connection that SimDevice (which reads every answer at once) does not
// show: frames are written from a thread of the connection's own as the
// socket takes them, with a HeartBeat message between two frames whenever
// its timer is due (also while the device reads nothing); answers are read
// only while reading is on, and on a slow reader a little at a time; the
// receive buffer may be as small as a slow link's, so that answers the
// device has not read wait on the service's side; and the connection may be
// reset at any byte of what the device writes.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/protocol/DeviceMsgNode.h"
#include "core/protocol/FrameHeader.h"
#include "service/protocol/DeviceMsgIds.h"
#include "tests/sim/SilentConnection.h"
#include "tests/sim/SimDevice.h"

namespace orvo::sim {

struct DeviceLinkConfig {
  std::string bindIp;
  std::string serviceIp = "127.0.0.1";
  int servicePort = 0;
  std::string key;           // the device key: answers encrypted under it are read
  int receiveBuffer = 0;     // SO_RCVBUF before the connect (0: the system's)
  int heartBeatMs = 0;       // a HeartBeat message this often (0: none)
  bool reading = true;       // reads answers from the start
  size_t readBytes = 0;      // a slow reader: at most this much a read (0: what waits)
  int readEveryMs = 0;       // and a read at most this often
};

class DeviceLink {
 public:
  explicit DeviceLink(DeviceLinkConfig config) : config_(std::move(config)), reading_(config_.reading) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && config_.receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &config_.receiveBuffer, sizeof config_.receiveBuffer);
    }
    const sockaddr_in local = SocketAddress(config_.bindIp, 0);
    const sockaddr_in remote = SocketAddress(config_.serviceIp, config_.servicePort);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
                     ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      ended_ = true;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~DeviceLink() {
    Reset();
    if (wake_ >= 0) ::close(wake_);
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  bool Open() const { return !ended_; }
  // Queues whole frames, written in order after what waits.
  void Send(std::string frames) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queued_ += frames.size();
      queue_.push_back(std::move(frames));
    }
    Wake();
  }
  // Reading on or off (a device that reads late, or is stuck a while).
  void SetReading(bool on) {
    reading_ = on;
    Wake();
  }
  // Queues the frames and resets the connection once `keep` bytes of them
  // are written, the rest not written: a device reset at that byte.
  void SendAndResetWithin(std::string frames, size_t keep) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      resetAt_ = queued_ + std::min(keep, frames.size());
      queued_ += frames.size();
      queue_.push_back(std::move(frames));
    }
    Wake();
  }
  // Ends the connection with a reset now: what waits unread is thrown away.
  void Reset() { Stop(true); }
  // Ends it in order now (answers still unread make the system reset it).
  void Close() { Stop(false); }

  // Bytes written so far, and whether everything queued has been written.
  size_t Written() const { return written_; }
  bool AllWritten() {
    std::lock_guard<std::mutex> guard(mutex_);
    return written_ == queued_;
  }
  // The answers read since the last call (HeartBeat probes left out).
  std::vector<SimMessage> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<SimMessage> taken;
    taken.swap(messages_);
    return taken;
  }
  // Ended: reset or closed here, closed or reset by the service, or broken.
  bool Ended() const { return ended_; }
  // The service ended it (read as an end, or a reset met by a read or write).
  bool ServiceClosed() const { return serviceClosed_; }

 private:
  void Wake() const {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
  void Stop(bool reset) {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
      if (reset) {
        ResetSocket(fd_);
      } else {
        ::close(fd_);
        fd_ = -1;
      }
    }
    ended_ = true;
  }
  void Run() {
    using Clock = std::chrono::steady_clock;
    const auto every = std::chrono::milliseconds(config_.heartBeatMs);
    Clock::time_point nextBeat = Clock::now() + every;
    Clock::time_point nextRead = Clock::now();
    const std::string beat = SimDevice::BuildFrame(MSG_FROM_DEVICE_HEARTBEAT, "", 1);
    std::string buffer;
    std::vector<char> chunk(64 * 1024);
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      bool writing = false;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // A heartbeat goes between two frames when its timer is due.
        if (config_.heartBeatMs > 0 && now >= nextBeat) {
          if (offset_ == 0) {
            queue_.push_front(beat);
            queued_ += beat.size();
            // The reset point is a byte of the frames: it moves with them.
            if (resetAt_ != SIZE_MAX) resetAt_ += beat.size();
          }
          nextBeat = now + every;
        }
        if (written_ >= resetAt_) break;
        writing = !queue_.empty();
      }
      const bool readDue = reading_ && now >= nextRead;
      int waitMs = 50;
      if (config_.heartBeatMs > 0) {
        waitMs = std::min<int>(waitMs, static_cast<int>(std::max<int64_t>(
                                           0, std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - now).count())));
      }
      if (reading_ && !readDue) {
        waitMs = std::min<int>(waitMs, static_cast<int>(std::max<int64_t>(
                                           0, std::chrono::duration_cast<std::chrono::milliseconds>(nextRead - now).count())));
      }
      pollfd fds[2] = {{fd_, static_cast<short>((writing ? POLLOUT : 0) | (readDue ? POLLIN : 0)), 0},
                       {wake_, POLLIN, 0}};
      ::poll(fds, 2, waitMs);
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
      }
      if (stop_) break;
      if ((fds[0].revents & POLLOUT) && !WriteSome()) break;
      // The end of a connection that is neither read nor written now is
      // left for when it is: no turn of the loop without a wait.
      if (!readDue && !(fds[0].revents & POLLOUT) && (fds[0].revents & (POLLHUP | POLLERR))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
      }
      if (readDue && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const size_t want = config_.readBytes > 0 ? std::min(config_.readBytes, chunk.size()) : chunk.size();
        const ssize_t got = ::recv(fd_, chunk.data(), want, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          serviceClosed_ = true;
          break;
        }
        if (got > 0) {
          buffer.append(chunk.data(), static_cast<size_t>(got));
          Cut(buffer);
          if (config_.readEveryMs > 0) nextRead = Clock::now() + std::chrono::milliseconds(config_.readEveryMs);
        }
      }
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // Reset where the test asked, before anything more is written.
      if (!stop_ && written_ >= resetAt_) ResetSocket(fd_);
    }
    ended_ = true;
  }
  // Writes what the socket takes of the queue, up to the reset point; false
  // when the connection broke.
  bool WriteSome() {
    std::lock_guard<std::mutex> guard(mutex_);
    while (!queue_.empty() && written_ < resetAt_) {
      const std::string& front = queue_.front();
      const size_t length = std::min(front.size() - offset_, resetAt_ - written_);
      const ssize_t n = ::send(fd_, front.data() + offset_, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        serviceClosed_ = true;
        return false;
      }
      offset_ += static_cast<size_t>(n);
      written_ += static_cast<size_t>(n);
      if (offset_ == front.size()) {
        queue_.pop_front();
        offset_ = 0;
      }
    }
    return written_ < resetAt_;
  }
  // Cuts the frames read so far into answers.
  void Cut(std::string& buffer) {
    static constexpr char kProbe[] = "HeartBeat";
    constexpr size_t kProbeLength = sizeof kProbe - 1;
    auto node = std::make_unique<DeviceMsgNode>();
    std::vector<SimMessage> read;
    while (!buffer.empty()) {
      if (buffer[0] == 'H') {
        if (buffer.size() < kProbeLength) break;
        if (buffer.compare(0, kProbeLength, kProbe) == 0) {
          buffer.erase(0, kProbeLength);
          continue;
        }
      }
      int position = -1;
      if (ParseFrame(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<int>(buffer.size()), &position,
                     node.get()) != 0) {
        if (position < 0) {
          buffer.clear();
        } else {
          buffer.erase(0, static_cast<size_t>(position));
        }
        break;
      }
      buffer.erase(0, static_cast<size_t>(position));
      read.push_back(ReadMessage(node->frame, node->frameLength, config_.key, false));
    }
    std::lock_guard<std::mutex> guard(mutex_);
    for (SimMessage& message : read) messages_.push_back(std::move(message));
  }

  DeviceLinkConfig config_;
  int fd_ = -1;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> serviceClosed_{false};
  std::mutex mutex_;  // guards what follows
  std::deque<std::string> queue_;
  size_t offset_ = 0;  // into the front of the queue
  std::atomic<size_t> written_{0};
  size_t queued_ = 0;
  size_t resetAt_ = SIZE_MAX;
  std::vector<SimMessage> messages_;
};

}  // namespace orvo::sim
