#include "service/net/StreamSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "platform/text/WideFormat.h"
#include "platform/win/Process.h"
#include "service/net/InputLog.h"
#include "service/net/LocalPeer.h"
#include "service/net/ReceiptTicks.h"
#include "service/protocol/DeviceMsgIds.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr int kListenBacklog = 10000;
constexpr int kPollTimeoutMs = 2000;
constexpr char kHeartBeatProbe[] = "HeartBeat";
// Events taken from epoll at once, and connections accepted in one pass.
constexpr int kEventBatch = 512;
constexpr int kAcceptBatch = 256;
// A pass with fewer events than this is followed by kLightPassPause.
constexpr int kLightPass = 16;
constexpr auto kLightPassPause = std::chrono::milliseconds(1);
// After an accept failed for want of descriptors or memory.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr wchar_t kDesktopPeer[] = L"127.0.0.1";
// Descriptors kept for everything but connections (database, log, files,
// TFTP, the listener and the loop's own).
constexpr rlim_t kOtherDescriptors = 64;
// The epoll tags of the listener and the wake-up descriptor; a connection's
// tag is its socket.
constexpr uint64_t kListenTag = 1ull << 32;
constexpr uint64_t kDesktopListenTag = 3ull << 32;
constexpr uint64_t kWakeTag = 2ull << 32;

bool SameIp(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

DeviceAddress Address(const DeviceNode* node) {
  DeviceAddress address{};
  SafeWcscpy(address.IP, kPeerIpSize, node->info.IP);
  address.port = node->info.Port;
  return address;
}

std::wstring MacKey(const wchar_t* mac) {
  std::wstring key(mac != nullptr ? mac : L"");
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return key;
}

// Removes the node from a lookup's list, and the list when it is empty.
void Unindex(std::unordered_map<std::wstring, std::vector<DeviceNode*>>& index, const std::wstring& key,
             DeviceNode* node) {
  const auto found = index.find(key);
  if (found == index.end()) return;
  auto& nodes = found->second;
  nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  if (nodes.empty()) index.erase(found);
}

// Adds the node to a lookup's list, kept in acceptance order.
void Index(std::unordered_map<std::wstring, std::vector<DeviceNode*>>& index, const std::wstring& key,
           DeviceNode* node) {
  auto& nodes = index[key];
  const auto at = std::upper_bound(nodes.begin(), nodes.end(), node,
                                   [](const DeviceNode* a, const DeviceNode* b) { return a->serial < b->serial; });
  nodes.insert(at, node);
}

// True when the bytes hold a whole status report frame (the frames are
// found as the connection's reader cuts them).
bool HoldsReport(const uint8_t* bytes, int length) {
  int at = 0;
  while (at + kFrameHeaderSize <= length) {
    if (bytes[at] != kFrameMagic0 || bytes[at + 1] != kFrameMagic1) {
      ++at;
      continue;
    }
    const FrameHeader header = ReadFrameHeader(bytes + at);
    const int frameLength = header.headerLength + header.bodyLength;
    if (header.headerLength != kFrameHeaderSize || frameLength > kMaxFrameSize) {
      at += 2;
      continue;
    }
    if (at + frameLength > length) return false;
    if (header.MessageId() == MSG_FROM_DEVICE_REPORT_STATUS) return true;
    at += frameLength;
  }
  return false;
}

// Where the frame that holds byte `at` of bytes ends: the bytes from `at`
// that complete it (0: `at` begins a frame). The first `lead` bytes end a
// frame begun before them, the rest are whole frames one after another;
// kNoFrames when they are not known to be frames (lead kNoFrames, or bytes
// that are not a frame's where one should begin).
size_t FrameRest(const uint8_t* bytes, size_t length, size_t lead, size_t at) {
  if (lead == kNoFrames) return kNoFrames;
  if (at < lead) return lead - at;
  size_t frame = lead;
  while (frame < at) {
    if (frame + kFrameHeaderSize > length || bytes[frame] != kFrameMagic0 || bytes[frame + 1] != kFrameMagic1) {
      return kNoFrames;
    }
    const FrameHeader header = ReadFrameHeader(bytes + frame);
    const size_t size = static_cast<size_t>(header.headerLength) + header.bodyLength;
    if (header.headerLength != kFrameHeaderSize || frame + size > length) return kNoFrames;
    if (frame + size > at) return frame + size - at;
    frame += size;
  }
  return 0;
}

thread_local bool t_sendAhead = false;

bool IsReport(const DeviceMsgNode& frame) {
  return frame.frameLength >= kFrameHeaderSize &&
         ReadFrameHeader(frame.frame).MessageId() == MSG_FROM_DEVICE_REPORT_STATUS;
}

// Lets the process hold as many descriptors as the system allows. The
// connections it can hold then, kOtherDescriptors kept for the rest (at
// most the connections the server is meant to hold).
size_t RaiseDescriptorLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return kConnectionCapacity;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) getrlimit(RLIMIT_NOFILE, &files);
  }
  const rlim_t wanted = static_cast<rlim_t>(kConnectionCapacity) + kOtherDescriptors;
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted) return kConnectionCapacity;
  return files.rlim_cur > kOtherDescriptors ? static_cast<size_t>(files.rlim_cur - kOtherDescriptors) : 0;
}

}  // namespace

DeviceNode::~DeviceNode() { CloseSocket(); }

CSendAhead::CSendAhead() : previous_(t_sendAhead) { t_sendAhead = true; }

CSendAhead::~CSendAhead() { t_sendAhead = previous_; }

bool CSendAhead::Active() { return t_sendAhead; }

CStreamSocket::ListLock::ListLock(CStreamSocket* server) : server_(server) {
  server_->lock_.Lock();
  ++server_->lockDepth_;
}

CStreamSocket::ListLock::~ListLock() {
  std::vector<Closing> closing;
  std::vector<std::wstring> lines;
  if (--server_->lockDepth_ == 0) {
    closing.swap(server_->closing_);
    lines.swap(server_->lines_);
  }
  server_->lock_.Unlock();
  for (Closing& c : closing) {
    if (!c.outgoing.empty()) ::send(c.socket, c.outgoing.data(), c.outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(c.socket);
  }
  for (const std::wstring& line : lines) GetLogger()->Warn(L"%s: %s", L"CStreamSocket::Run", line.c_str());
}

void DeviceNode::CloseSocket() {
  if (socket > 0) {
    if (!outgoing.empty()) ::send(socket, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(socket);
  }
  socket = -1;
  outgoing.clear();
}

CStreamSocket::~CStreamSocket() {
  Stop();
  DeleteAll();
  if (listenSocket_ >= 0) ::close(listenSocket_);
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (reserveFd_ >= 0) ::close(reserveFd_);
  if (desktopListenSocket_ >= 0) ::close(desktopListenSocket_);
}

bool CStreamSocket::EnsureEpoll() {
  if (epollFd_ >= 0) return true;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) return false;
  if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
  return true;
}

namespace {

// A listening socket on every interface at the port, or -1 (logged).
// shared: in a group of listeners that share the port (SO_REUSEPORT).
int Listen(int port, bool shared) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    GetLogger()->Error(L"createSocket failed.");
    return -1;
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (shared && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)) {
    GetLogger()->Error(L"setsockopt failed.");
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    GetLogger()->Error(L"bind failed.%d", port);
    ::close(fd);
    return -1;
  }
  if (::listen(fd, kListenBacklog) != 0) {
    GetLogger()->Error(L"listen failed.");
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Makes the kernel hand connections from 127.0.0.1 to the second listener of
// the group (the desktop program's) and all others to the first. False when
// the system cannot.
bool SteerDesktopLink(int first) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF + 12)),  // IPv4 source address
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, INADDR_LOOPBACK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::setsockopt(first, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) == 0;
}

}  // namespace

int CStreamSocket::CreateListenSocket(int port) {
  const size_t room = RaiseDescriptorLimit();
  // The devices' listener and the desktop program's share the port; the
  // kernel queues the link's connections (from 127.0.0.1) apart, so they
  // are taken however many device-side connections wait. A port another
  // program holds is refused first: a group would let a second copy share
  // it.
  const int probe = Listen(port, false);
  if (probe < 0) return -1;
  const int bound = BoundPort(probe);
  ::close(probe);
  int fd = Listen(bound, true);
  if (fd < 0) return -1;
  int desktop = Listen(bound, true);
  if (desktop >= 0 && !SteerDesktopLink(fd)) {
    ::close(desktop);
    desktop = -1;
  }
  // The kernel keeps a connection from 127.0.0.1 that has sent nothing out
  // of the link's queue until it sends, or has answered the handshake's
  // first repeat (about a second): the connections another user opens and
  // resets at once never reach it, however fast they come, and the desktop
  // program, which sends its first request as it connects, is taken at
  // once.
  const int deferSeconds = 1;
  if (desktop >= 0) ::setsockopt(desktop, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
  if (desktop < 0) {
    // One queue for all: the link waits with the devices' connections when
    // the server is full.
    ::close(fd);
    fd = Listen(bound, false);
    if (fd < 0) return -1;
    GetLogger()->Warn(L"%s: the desktop program's link cannot have a queue of its own here; it waits with the "
                      L"devices' connections when the server is full.",
                      LOG_FUNC);
  }
  ListLock guard(this);
  if (!EnsureEpoll()) {
    GetLogger()->Error(L"listen failed.");
    ::close(fd);
    if (desktop >= 0) ::close(desktop);
    return -1;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = kListenTag;
  if (listenSocket_ >= 0) ::close(listenSocket_);  // leaves the epoll set with it
  if (desktopListenSocket_ >= 0) ::close(desktopListenSocket_);
  ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
  listenSocket_ = fd;
  desktopListenSocket_ = desktop;
  if (desktop >= 0) {
    event.data.u64 = kDesktopListenTag;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, desktop, &event);
  }
  listenPort_ = bound;
  connectionRoom_ = room;
  ReserveDescriptor();
  // Connections that came before the registration are found by the first
  // pass.
  acceptPending_ = true;
  desktopPending_ = desktop >= 0;
  return 0;
}

void CStreamSocket::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void CStreamSocket::Stop() {
  running_ = false;
  Wake();
}

int CStreamSocket::Run() {
  running_ = true;
  {
    ListLock guard(this);
    EnsureEpoll();
  }
  ServeBuffers buffers;
  std::vector<epoll_event> events(kEventBatch);
  std::vector<std::pair<int, uint64_t>> serve;
  std::vector<int> sending;
  int lastCount = 0;
  while (running_) {
    int timeoutMs = kPollTimeoutMs;
    bool pending = false;
    bool accepting = false;  // connections may wait and may be taken now
    bool watching = false;   // sends wait for their acknowledgement
    std::chrono::steady_clock::time_point sweepAt{};
    {
      ListLock guard(this);
      watching = !ackWatch_.empty();
      sweepAt = nextAckSweep_;
      pending = !readyDesktop_.empty() || !readyAlways_.empty() || (!readyPriority_.empty() && !intakeHeld_[1]) ||
                (readyOthers_ > 0 && !intakeHeld_[0]);
      // Accepting waited for room and some has been made (a connection
      // closed or identified itself): it is tried again at once.
      if (roomFreed_) {
        roomFreed_ = false;
        acceptRetry_ = {};
      }
      accepting = acceptPending_;
    }
    if (pending) timeoutMs = 0;
    // A pass that found a little to do is followed by a short pause, so
    // that what many devices send meanwhile (thousands of them, an event a
    // second each) is taken in one pass, not in a wake-up each. A busy loop
    // never pauses, nor one that has connections of either listener to take
    // (the desktop program's link may wait behind thousands of others'
    // connections from its address that are refused).
    if (!pending && !accepting && !desktopPending_ && lastCount > 0 && lastCount < kLightPass) {
      std::this_thread::sleep_for(kLightPassPause);
    }
    // Connections to take: at once, or when a failed accept is tried again.
    const auto acceptIn = [&](bool failing, std::chrono::steady_clock::time_point retry) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retry - std::chrono::steady_clock::now());
      timeoutMs = std::min<int>(timeoutMs, failing ? static_cast<int>(std::max<int64_t>(0, left.count() + 1)) : 0);
    };
    if (accepting) acceptIn(acceptFailing_, acceptRetry_);
    if (desktopPending_) acceptIn(desktopFailing_, desktopRetry_);
    // Acknowledgements are looked for every kAckPollPeriod while sends wait
    // for them (nothing tells of them).
    if (watching) acceptIn(true, sweepAt);
    const int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (!running_) break;
    lastCount = count;
    sending.clear();
    {
      ListLock guard(this);
      for (int i = 0; i < count; ++i) {
        const uint64_t tag = events[i].data.u64;
        if (tag == kListenTag) {
          acceptPending_ = true;
          continue;
        }
        if (tag == kDesktopListenTag) {
          desktopPending_ = true;
          continue;
        }
        if (tag == kWakeTag) {
          uint64_t value = 0;
          [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
          continue;
        }
        DeviceNode* node = Find(static_cast<int>(tag));
        if (node == nullptr) continue;  // closed meanwhile
        if ((events[i].events & EPOLLOUT) && !node->outgoing.empty()) sending.push_back(node->socket);
        // One whose end was read is only sent on.
        if (!node->endRead && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
          node->readable = true;
          node->unreadReport = -1;  // more bytes: looked at again when needed
          if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) node->peerEnded = true;
          TrackUntrusted(node);
          List(node);
        }
      }
      accepting = acceptPending_;
    }
    // The desktop program's link first: it never waits for room.
    if (desktopPending_ && (!desktopFailing_ || std::chrono::steady_clock::now() >= desktopRetry_)) AcceptDesktop();
    if (accepting && (!acceptFailing_ || std::chrono::steady_clock::now() >= acceptRetry_)) AcceptPending();
    for (int socket : sending) SendOutgoing(socket);
    SweepAcks();
    // This pass serves the priority lane's connections listed so far, each
    // once (those listed while it runs wait for the next pass), then as
    // many of the other lane's as were listed, an address in turn, while
    // that lane has room.
    size_t others = 0;
    {
      ListLock guard(this);
      // The listed connection of an entry (null when it is gone), its bit
      // taken off.
      const auto take = [&](const std::pair<int, uint64_t>& entry, uint8_t bit) -> DeviceNode* {
        const auto found = bySocket_.find(entry.first);
        if (found == bySocket_.end() || found->second->serial != entry.second) return nullptr;
        found->second->listed &= ~bit;
        return found->second;
      };
      // The desktop program's link first, whether or not the lane is full.
      serve.swap(readyDesktop_);
      readyDesktop_.clear();
      for (const auto& entry : serve) take(entry, kListedPriority);
      // Then the trusted devices' connections with bytes to read, or none of
      // whose frames waits, also while the lane is full (for their next
      // frame each): so what a device sends is read at once, and its frame
      // waits for one frame of each connection, not behind the frames of
      // those that keep the lane full. One also listed with the rest of the
      // lane is served in its place there when the lane has room.
      for (const auto& entry : readyAlways_) {
        const DeviceNode* node = take(entry, kListedAlways);
        if (node != nullptr && (intakeHeld_[1] || (node->listed & kListedPriority) == 0)) serve.push_back(entry);
      }
      readyAlways_.clear();
      if (!intakeHeld_[1]) {
        for (const auto& entry : readyPriority_) take(entry, kListedPriority);
        serve.insert(serve.end(), readyPriority_.begin(), readyPriority_.end());
        readyPriority_.clear();
      }
      others = readyOthers_;
    }
    // An end a serve found (the peer's, or the last frame of a connection
    // closed meanwhile counted) is told as it is found, not after the pass.
    for (const auto& [socket, serial] : serve) {
      ServeConnection(socket, serial, buffers);
      TellEnded();
    }
    serve.clear();
    for (; others > 0; --others) {
      std::pair<int, uint64_t> next;
      {
        ListLock guard(this);
        if (intakeHeld_[0] || !TakeOther(&next)) break;
      }
      ServeConnection(next.first, next.second, buffers);
      TellEnded();
    }
    TellEnded();  // what the accepts and sends of the pass found
  }
  DeleteAll();
  ListLock guard(this);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
  if (desktopListenSocket_ >= 0) ::close(desktopListenSocket_);
  desktopListenSocket_ = -1;
  return 0;
}

void CStreamSocket::DeleteAll() {
  for (;;) {
    {
      ListLock guard(this);
      if (senders_ == 0) {
        while (!connections_.empty()) {
          Delete(connections_.front());
          connections_.pop_front();
        }
        return;
      }
    }
    // A send outside the lock is about to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CStreamSocket::AcceptPending() {
  for (int n = 0; n < kAcceptBatch; ++n) {
    // As many connections as the descriptors allow, some kept for the
    // service's own files, and as many unidentified ones as are taken: a
    // connection beyond that is taken only when one that is not a trusted
    // device's and has had its chance gives way; otherwise the others wait
    // in the backlog and are tried again shortly.
    bool full = false;
    bool unidentifiedOnly = false;
    size_t held = 0;
    int awaiting = 0;
    {
      ListLock guard(this);
      held = open_;
      awaiting = awaiting_;
      full = open_ >= connectionRoom_;
      unidentifiedOnly = !full && awaiting_ >= limits_.unidentified;
    }
    if ((full || unidentifiedOnly) && !MakeRoom(unidentifiedOnly)) {
      {
        ListLock guard(this);
        acceptHeld_ = true;
      }
      uint64_t heldBack = 0;
      if (heldLog_.Allow(L"", now_(), &heldBack)) {
        GetLogger()->Info(full ? L"%s: %d connections are held, as many as this process can, and none that is not a "
                                 L"registered device's has had its chance yet; more wait until one has.%s"
                               : L"%s: %d connections have not identified themselves yet, as many as are taken at "
                                 L"once, and none has had its chance yet; more wait until one has.%s",
                          L"CStreamSocket::Run", full ? static_cast<int>(held) : awaiting,
                          CLogRate::HeldBackText(heldBack).c_str());
      }
      acceptFailing_ = true;
      acceptRetry_ = std::chrono::steady_clock::now() + kAcceptRetry;
      return;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      acceptFailing_ = false;
      OnAccepted(fd, peer);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;  // a peer that gave up
    if (error == EAGAIN || error == EWOULDBLOCK) {
      acceptPending_ = false;
      acceptFailing_ = false;
      return;
    }
    // No descriptor free (the service's own files took more than kept for
    // them): a connection that may give way makes room, else the connection
    // waits in the backlog and is tried again shortly; the server goes on
    // meanwhile. Logged once for a run of failures.
    if ((error == EMFILE || error == ENFILE) && MakeRoom(false)) continue;
    // Once for a run of failures, and runs (which others' connections can
    // start again and again) once a minute with their count.
    uint64_t heldBack = 0;
    if (!acceptFailing_ && acceptFailedLog_.Allow(L"", now_(), &heldBack)) {
      GetLogger()->Error(L"accept failed.nSockFd=%d, nRet=%d%s", listenSocket_, error,
                         CLogRate::HeldBackText(heldBack).c_str());
    }
    acceptFailing_ = true;
    acceptRetry_ = std::chrono::steady_clock::now() + kAcceptRetry;
    return;
  }
  // More may wait: they are accepted in the next pass, after the others
  // are served.
}

void CStreamSocket::AcceptDesktop() {
  for (int n = 0; n < kAcceptBatch; ++n) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(desktopListenSocket_, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserveFd_ >= 0) {
      // The descriptor kept for the link takes it.
      ::close(reserveFd_);
      reserveFd_ = -1;
      length = sizeof peer;
      fd = ::accept4(desktopListenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      // Nothing waits, or no descriptor even so: tried again shortly.
      desktopPending_ = errno != EAGAIN && errno != EWOULDBLOCK;
      desktopFailing_ = desktopPending_;
      if (desktopFailing_) desktopRetry_ = std::chrono::steady_clock::now() + kAcceptRetry;
      return;
    }
    desktopFailing_ = false;
    OnAccepted(fd, peer);
    ReserveDescriptor();
  }
  // More may wait: taken in the next pass, which comes without a pause,
  // after the devices' connections are served.
}

void CStreamSocket::ReserveDescriptor() {
  if (reserveFd_ < 0) reserveFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool CStreamSocket::MayGiveWay(DeviceNode* node, Clock::time_point now) {
  // One a thread sends on would be closed only once the send ends, freeing
  // nothing now.
  if (!IsOpen(node) || node->sending || node->trusted || node->desktop) return false;
  // Ended by its peer: it only waits for the answers to what it sent.
  if (node->endRead) return true;
  // One whose first status report waits has answered: it is not taken for
  // silent while that report waits; nothing else it sends counts.
  return HadChance(node, now) && !ReportWaits(node);
}

bool CStreamSocket::HadChance(const DeviceNode* node, Clock::time_point now) const {
  // A report of it was handled (it identified itself, as a device that is
  // not registered, supported or allowed, or its report could not be
  // read), or it had its time to send one.
  return node->reportHandled || !node->awaiting || (node->asked && now - node->askedAt >= limits_.giveWayAfter);
}

bool CStreamSocket::ReportWaits(DeviceNode* node) {
  // Only its first report keeps its place: once one is handled it has had
  // its chance, whatever it sends after.
  if (node->reportHandled) return false;
  if (node->reportsQueued > 0) return true;
  const bool unread = node->readable && node->socket > 0;
  if (node->buffered.empty() && !unread) return false;
  // Looked at once while its bytes stay as they are.
  if (node->unreadReport >= 0) return node->unreadReport == 1;
  // Its held frames and unread bytes, as its reader would cut them.
  std::vector<uint8_t>& bytes = peek_;
  bytes.assign(node->buffered.begin(), node->buffered.end());
  if (unread) {
    const size_t have = bytes.size();
    bytes.resize(have + kMaxFrameSize);
    const ssize_t got = ::recv(node->socket, bytes.data() + have, kMaxFrameSize, MSG_PEEK | MSG_DONTWAIT);
    bytes.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  }
  node->unreadReport = HoldsReport(bytes.data(), static_cast<int>(bytes.size())) ? 1 : 0;
  return node->unreadReport == 1;
}

void CStreamSocket::GiveWay(DeviceNode* node, std::wstring* line, const wchar_t* what) {
  const DeviceAddress address = Address(node);
  Close(node);
  changed_ = true;
  uint64_t heldBack = 0;
  if (!gaveWayLog_.Allow(address.IP, now_(), &heldBack)) return;
  *line = orvo::text::FormatWide(L"%s:%d, which is not a registered device's connection, was closed to make room for a new "
                             L"connection %s.%s",
                             address.IP, address.port, what, CLogRate::HeldBackText(heldBack).c_str());
}

bool CStreamSocket::MakeRoom(bool unidentifiedOnly) {
  // The oldest are found first, of those that identified themselves and of
  // those that have not; each search is bounded, so that a front of
  // connections whose answers wait (a busy worker) costs little each time.
  constexpr int kSearched = 1024;
  const Clock::time_point now = now_();
  std::wstring line;
  {
    ListLock guard(this);
    // The first that may give way, of those accepted before the bound. Those
    // seen to hold a status report meanwhile leave the candidates after the
    // search.
    std::vector<DeviceNode*> reporting;
    const auto first = [&](const std::map<uint64_t, DeviceNode*>& nodes, uint64_t before) -> DeviceNode* {
      int searched = 0;
      for (const auto& [serial, node] : nodes) {
        if (serial >= before || ++searched > kSearched) break;
        if (MayGiveWay(node, now)) return node;
        if (node->unreadReport == 1) reporting.push_back(node);
        // One not asked for its status long enough ago: those accepted
        // after it were asked after it (in the order they were accepted).
        if (!HadChance(node, now)) break;
      }
      return nullptr;
    };
    // The oldest of those with nothing waiting, else of those whose unread or
    // held bytes hold no status report (each is looked at).
    const auto oldestOf = [&](const std::map<uint64_t, DeviceNode*>& awaiting,
                              const std::map<uint64_t, DeviceNode*>& identified) -> DeviceNode* {
      DeviceNode* done = unidentifiedOnly ? nullptr : first(identified, UINT64_MAX);
      DeviceNode* found = first(awaiting, done != nullptr ? done->serial : UINT64_MAX);
      return found != nullptr ? found : done;
    };
    DeviceNode* oldest = oldestOf(untrustedAwaiting_, untrustedIdentified_);
    if (oldest == nullptr) oldest = oldestOf(pendingAwaiting_, pendingIdentified_);
    for (DeviceNode* node : reporting) TrackUntrusted(node);
    if (oldest == nullptr) return false;
    const std::wstring why =
        unidentifiedOnly
            ? orvo::text::FormatWide(L"(%d connections have not identified themselves, as many as are taken at once)",
                                     awaiting_)
            : orvo::text::FormatWide(L"(%d connections are held, as many as this process can)",
                                     static_cast<int>(open_));
    GiveWay(oldest, &line, why.c_str());
  }
  // One that gave way with work beside the worker: its work is dropped now.
  TellEnded();
  if (!line.empty()) GetLogger()->Info(L"%s: %s", L"CStreamSocket::Run", line.c_str());
  return true;
}

bool CStreamSocket::OnAccepted(int socket, const sockaddr_in& peer) {
  // Another user's program on the desktop program's address is closed
  // before anything it sent is read.
  if (!localPeers_.Accept(socket, peer, localRefusals_)) {
    ::close(socket);
    return false;
  }
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  const CString ip = CString::FromUtf8(text);
  const int port = ntohs(peer.sin_port);
  // One address holds a few connections at most: more are closed unread.
  if (!AdmitAddress(ip.GetString(), port)) {
    ::close(socket);
    return false;
  }
  uint64_t heldBack = 0;
  const bool logged = IsDesktopPeer(ip.GetString()) || connectedLog_.Allow(ip.str(), now_(), &heldBack);
  if (logged) {
    GetLogger()->Info(L"%s:%d connected%s", ip.GetString(), port,
                      CLogRate::HeldBackText(heldBack, L"connections from that address since the last such line")
                          .c_str());
  }
  AddConnection(ip.GetString(), port, socket);
  if (events_ != nullptr) events_->OnNewConnection(ip.GetString(), port, logged);
  return true;
}

bool CStreamSocket::AdmitAddress(const wchar_t* ip, int port) {
  if (IsDesktopPeer(ip)) return true;
  int held = 0;
  int limit = 0;
  std::wstring line;
  {
    ListLock guard(this);
    limit = limits_.perAddress;
    const Clock::time_point now = now_();
    DeviceNode* oldest = nullptr;
    const auto found = byIp_.find(ip);
    if (found != byIp_.end()) {
      for (DeviceNode* node : found->second) {
        if (!IsOpen(node) || node->trusted) continue;
        ++held;
        if (oldest == nullptr && MayGiveWay(node, now)) oldest = node;
      }
    }
    if (held >= limit && oldest != nullptr) {
      GiveWay(oldest, &line,
              orvo::text::FormatWide(L"from that address ([TCP_SERVER] ConnectionsPerAddress is %d)", limit).c_str());
      held = 0;  // admitted
    }
  }
  if (!line.empty()) GetLogger()->Info(L"%s: %s", L"CStreamSocket::Run", line.c_str());
  if (held < limit) return true;
  uint64_t heldBack = 0;
  if (refusedLog_.Allow(ip, now_(), &heldBack)) {
    GetLogger()->Warn(L"%s: %s:%d refused: %d connections from that address are held that are not registered "
                      L"devices', as many as one address may hold, and none has had its chance to identify itself "
                      L"yet; where devices share an address, raise [TCP_SERVER] ConnectionsPerAddress.%s",
                      L"CStreamSocket::Run", ip, port, held, CLogRate::HeldBackText(heldBack).c_str());
  }
  return false;
}

DeviceNode* CStreamSocket::Find(int socket) {
  const auto found = bySocket_.find(socket);
  if (found == bySocket_.end() || found->second->socket != socket) return nullptr;
  return found->second;
}

DeviceNode* CStreamSocket::FindSerial(int socket, uint64_t serial) {
  const auto found = bySocket_.find(socket);
  if (found != bySocket_.end() && found->second->serial == serial) return found->second;
  const auto retired = retired_.find(socket);
  if (retired == retired_.end()) return nullptr;
  for (DeviceNode* node : retired->second) {
    if (node->serial == serial) return node;
  }
  return nullptr;
}

DeviceNode* CStreamSocket::FindAccepted(int socket, const wchar_t* ip, int port) {
  if (ip == nullptr) return nullptr;
  const auto matches = [&](const DeviceNode* node) { return SameIp(node->info.IP, ip) && node->info.Port == port; };
  const auto found = bySocket_.find(socket);
  if (found != bySocket_.end() && matches(found->second)) return found->second;
  const auto retired = retired_.find(socket);
  if (retired == retired_.end()) return nullptr;
  for (DeviceNode* node : retired->second) {
    if (matches(node)) return node;
  }
  return nullptr;
}

DeviceNode* CStreamSocket::FindByAddress(const wchar_t* ip, int port) {
  if (ip == nullptr) return nullptr;
  const auto found = byIp_.find(ip);
  if (found == byIp_.end()) return nullptr;
  // A peer that comes back from the same address and port at once finds its
  // earlier connection still listed, closed, until the next removal: the
  // open one is the peer's.
  DeviceNode* closed = nullptr;
  for (DeviceNode* node : found->second) {
    if (port != 0 && node->info.Port != port) continue;
    if (IsOpen(node)) return node;
    if (closed == nullptr) closed = node;
  }
  return closed;
}

const std::vector<DeviceNode*>* CStreamSocket::FindByMac(const wchar_t* mac) {
  if (mac == nullptr || mac[0] == 0) return nullptr;
  const auto found = byMac_.find(MacKey(mac));
  return found == byMac_.end() ? nullptr : &found->second;
}

void CStreamSocket::IndexMac(DeviceNode* node) {
  const std::wstring key = MacKey(node->info.Mac);
  if (key == node->macKey) return;
  if (!node->macKey.empty()) Unindex(byMac_, node->macKey, node);
  node->macKey = key;
  if (!key.empty()) Index(byMac_, key, node);
}

bool CStreamSocket::Servable(const DeviceNode* node) const {
  if (!IsOpen(node)) return false;
  // Frames it holds, cut, are handed on as room comes, also after its
  // peer's end (they came before it).
  if (!node->heldFrames.Empty() && MayHandOnHeld(node)) return true;
  // After its end only what it kept uncut is cut.
  if (node->endRead && !node->held) return false;
  // A trusted device's connection is read whatever waits, as far as what it
  // holds lets it. (Bytes it left uncut are cut then too.)
  if (ReadsAlways(node)) return ((node->readable && !node->endRead) || node->held) && MayTakeIn(node);
  if (!node->outgoing.empty()) return false;
  if (FirstReportWaits(node)) return false;
  // Its held frames are cut before its socket is read again.
  if (node->held || !node->heldFrames.Empty()) return MayHandOnHeld(node);
  const int limit = node->desktop ? desktopLimit_ : FrameLimit(node);
  return node->readable && node->queued < limit && node->aside < kAsideLimit;
}

CStreamSocket::IntakeDecision CStreamSocket::Decide(const IntakeState& state) const {
  const size_t bound = heldRoom_.TotalBound();
  const size_t left = state.total < bound ? bound - state.total : 0;
  if (state.storage != Storage::kStoring) {
    // Another program holds the database: nothing it holds goes on until it
    // is free, so it holds what it would keep through a long hold; beyond,
    // it is paused for a moment, and once the hold is long what cannot be
    // held is dropped, in the order sent.
    if (!state.dropping && state.held < heldRoom_.PerConnection() && left > 0) {
      return {Intake::kHold, state.storage == Storage::kDropping ? kUnbounded : heldRoom_.PerConnection() - state.held,
              false};
    }
    if (state.dropping || state.storage == Storage::kDropping) return {Intake::kDrop, kUnbounded, false};
    return {Intake::kPause, 0, false};
  }
  // Read on until it is closed, its door's frames handed on, the rest
  // dropped in order (its device sends them again on its next connection).
  if (state.dropping) return {Intake::kDrop, kUnbounded, false};
  if (left == 0) return {Intake::kPause, 0, true};
  // Every connection holds while all together hold less than
  // kReadAheadTotal; beyond, one holding less than what a connection holding
  // little may hold, which shrinks as all approach their bound (those
  // holding most are paused first, and the rest is shared out among those
  // that hold less: a door behind a short backlog is still read), and one
  // holding nothing always holds its next frame.
  const size_t readAhead = std::min(readAheadTotal_, bound);
  if (state.total < readAhead) {
    const size_t room = std::max(readAhead - state.total, LittleHeld(state.total) - std::min(state.held, LittleHeld(state.total)));
    return {Intake::kHold, std::max<size_t>(1, std::min(left, room)), false};
  }
  const size_t little = LittleHeld(state.total);
  if (state.held > 0 && state.held >= little) return {Intake::kPause, 0, true};
  return {Intake::kHold, std::max<size_t>(1, std::min(left, little - std::min(little, state.held))), false};
}

size_t CStreamSocket::LittleHeld(size_t total) const {
  const size_t bound = heldRoom_.TotalBound();
  const size_t readAhead = std::min(readAheadTotal_, bound);
  const size_t beyond = bound - readAhead;
  if (beyond == 0) return 0;
  const size_t little = beyond / kLittleHeldParts;
  if (total <= readAhead) return little;
  if (total >= bound) return 0;
  // Shrinking in step with the room left, to nothing at the bound.
  return static_cast<size_t>(static_cast<unsigned __int128>(little) * (bound - total) / beyond);
}

CStreamSocket::IntakeState CStreamSocket::StateOf(const DeviceNode* node, size_t held) const {
  IntakeState state;
  state.storage = storage_.load(std::memory_order_relaxed);
  state.dropping = node->dropping;
  state.held = held;
  state.total = heldRoom_.Total();
  state.holders = heldRoom_.Holders();
  return state;
}

bool CStreamSocket::MayTakeIn(const DeviceNode* node) const {
  return Decide(StateOf(node, node->heldFrames.Bytes())).intake != Intake::kPause;
}

bool CStreamSocket::MayHandOnHeld(const DeviceNode* node) const {
  if (node->desktop) return node->queued <= desktopLimit_ / 2;
  // (A trusted one whose frames still wait in the others' lane hands on
  // none, Allowance.)
  if (ReadsAlways(node) && !PriorityLane(node)) return false;
  if (AnswersWait(node)) return false;
  return node->aside < kAsideLimit && node->queued - node->urgent <= FrameLimit(node) / 2;
}

int CStreamSocket::Allowance(const DeviceNode* node) const {
  if (node->desktop) return std::max(0, desktopLimit_ - node->queued);
  if (node->aside >= kAsideLimit || FirstReportWaits(node)) return 0;
  const int lane = PriorityLane(node) ? 1 : 0;
  // Trusted while frames of it wait in the others' lane (sent before its
  // status report was handled): it holds its next frames until those are
  // done, then hands them on in its own lane, a backlog in large runs, not
  // one frame a handling behind other sources' frames.
  if (ReadsAlways(node) && lane == 0) return 0;
  if (AnswersWait(node)) return 0;
  const int own = FrameLimit(node) - (node->queued - node->urgent);
  // While its lane is full, a trusted device's connection none of whose
  // frames waits hands on its next frame alone: the lane then holds at
  // most one frame of each connection beyond its limit.
  if (intakeHeld_[lane]) return ReadWhileFull(node) ? std::clamp(own, 0, 1) : 0;
  return std::max(0, std::min(own, intakeLimit_[lane] - queued_[lane]));
}

bool CStreamSocket::PriorityLane(const DeviceNode* node) {
  if (node->queued - node->urgent > 0) return node->priority;
  return node->trusted || node->desktop;
}

bool CStreamSocket::ReadWhileFull(const DeviceNode* node) {
  return node->queued - node->urgent == node->aside && !node->desktop && PriorityLane(node);
}

bool CStreamSocket::List(DeviceNode* node) {
  if (!Servable(node)) return false;
  const bool priority = PriorityLane(node);
  // A trusted device's connection with bytes to read is served every pass,
  // and so is one none of whose frames waits, whose held frames are handed
  // on while the lane is full (its next frame).
  const bool always = !node->desktop && ((ReadsAlways(node) && (node->readable || node->held) && !node->endRead &&
                                          MayTakeIn(node)) ||
                                         ReadWhileFull(node));
  const uint8_t bit = always ? kListedAlways : priority ? kListedPriority : kListedOther;
  if ((node->listed & bit) != 0) return false;
  node->listed |= bit;
  if (always || priority) {
    // The desktop program's link is served whether or not the devices'
    // frames fill the lane.
    (node->desktop ? readyDesktop_ : always ? readyAlways_ : readyPriority_).emplace_back(node->socket, node->serial);
    return true;
  }
  auto& listed = readyByAddress_[node->address];
  if (listed.empty()) readyAddresses_.push_back(node->address);
  listed.emplace_back(node->socket, node->serial);
  ++readyOthers_;
  return true;
}

bool CStreamSocket::TakeOther(std::pair<int, uint64_t>* next) {
  while (!readyAddresses_.empty()) {
    const uint32_t address = readyAddresses_.front();
    readyAddresses_.pop_front();
    const auto found = readyByAddress_.find(address);
    if (found == readyByAddress_.end() || found->second.empty()) continue;
    *next = found->second.front();
    found->second.pop_front();
    --readyOthers_;
    // The address comes again after every other listed one.
    if (found->second.empty()) {
      readyByAddress_.erase(found);
    } else {
      readyAddresses_.push_back(address);
    }
    const auto node = bySocket_.find(next->first);
    if (node != bySocket_.end() && node->second->serial == next->second) node->second->listed &= ~kListedOther;
    return true;
  }
  return false;
}

void CStreamSocket::Close(DeviceNode* node) {
  if (node->sending) {
    node->closeWanted = true;
    return;
  }
  CloseNow(node);
}

void CStreamSocket::CloseNow(DeviceNode* node) {
  AsideLost(node);
  if (node->socket > 0) {
    if (epollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, node->socket, nullptr);
    if (!node->desktop) --open_;
  }
  // The socket is closed once the lock is let go (ListLock): until then its
  // number cannot be another connection's, and no lookup finds it.
  if (node->socket > 0) closing_.push_back({node->socket, std::move(node->outgoing)});
  node->socket = -1;
  node->outgoing.clear();
  node->outgoingLead = 0;
  // What waited to go out is offered once more, not known to leave; nor
  // is what its socket took and the device had not acknowledged.
  node->leaving.clear();
  node->unacked = 0;
  node->closeWanted = false;
  EndAwaiting(node);
  TrackUntrusted(node);
  // Room for a connection waiting in the backlog.
  RetryAccept();
}

void CStreamSocket::EndRead(DeviceNode* node) {
  AsideLost(node);
  node->endRead = true;
  // Removed once what it was sent is acknowledged: looked for from now on.
  if (node->unacked > 0) WatchAcks(node);
  node->endReadAt = std::chrono::steady_clock::now();
  node->readable = false;
  // An incomplete frame never comes whole; whole frames it kept uncut (it
  // had its fill) came before its end and are still cut and handled.
  if (!node->held) node->buffered.clear();
  EndAwaiting(node);
  TrackUntrusted(node);
}

void CStreamSocket::EndAwaiting(DeviceNode* node) {
  if (!node->awaiting) return;
  node->awaiting = false;
  --awaiting_;
  TrackUntrusted(node);
  // The server loop tries the connections that wait in the backlog again:
  // there is one fewer that has not identified itself, and one more that
  // may give way once what it sent is handled.
  RetryAccept();
}

void CStreamSocket::RetryAccept() {
  if (!acceptHeld_) return;
  acceptHeld_ = false;
  roomFreed_ = true;
  Wake();
}

void CStreamSocket::TrackUntrusted(DeviceNode* node) {
  // One whose first status report waits (handed on, or seen among its
  // unread or held bytes) is none until the report is handled.
  const bool reportWaits = !node->reportHandled && (node->reportsQueued > 0 || node->unreadReport == 1);
  const bool candidate = IsOpen(node) && !node->trusted && !node->desktop && (node->endRead || !reportWaits);
  const bool pending = (node->readable || node->held || !node->heldFrames.Empty()) && !node->endRead;
  std::map<uint64_t, DeviceNode*>* in = nullptr;
  if (candidate) {
    in = node->awaiting ? (pending ? &pendingAwaiting_ : &untrustedAwaiting_)
                        : (pending ? &pendingIdentified_ : &untrustedIdentified_);
  }
  for (auto* nodes : {&untrustedAwaiting_, &untrustedIdentified_, &pendingAwaiting_, &pendingIdentified_}) {
    if (nodes != in) nodes->erase(node->serial);
  }
  if (in != nullptr) in->emplace(node->serial, node);
}

void CStreamSocket::Delete(DeviceNode* node) {
  const auto found = bySocket_.find(node->accepted);
  if (found != bySocket_.end() && found->second == node) {
    bySocket_.erase(found);
  } else if (const auto retired = retired_.find(node->accepted); retired != retired_.end()) {
    auto& nodes = retired->second;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
    if (nodes.empty()) retired_.erase(retired);
  }
  Unindex(byIp_, node->info.IP, node);
  if (!node->macKey.empty()) Unindex(byMac_, node->macKey, node);
  bySerial_.erase(node->serial);
  heldRoom_.Release(node->heldFrames);
  RoomFreed();
  CloseNow(node);
  delete node;
}

namespace {

// A held frame back in the record it was cut into: its bytes and the tick
// of its cut (the rest of the record is its connection's).
void RestoreHeld(const HeldFrame& frame, DeviceMsgNode* msg) {
  msg->frameLength = static_cast<int32_t>(frame.bytes->size());
  std::memcpy(msg->frame, frame.bytes->data(), frame.bytes->size());
  msg->received = frame.received;
}

}  // namespace

void CStreamSocket::ServeConnection(int socket, uint64_t serial, ServeBuffers& buffers) {
  DeviceMsgNode* msg = cut_.get();
  uint8_t* bytes = buffers.bytes.get();
  size_t length = 0;  // of bytes
  CHeldFrames& held = buffers.held;
  int allowance = 0;   // frames it may hand on in its lane
  int urgentRoom = 0;  // urgent frames it may hand on
  bool priority = false;
  bool trusted = false;  // a trusted device's: every frame is cut, handed on, held or dropped
  bool desktop = false;
  bool dropping = false;  // it has dropped a frame: every later one but the urgent goes too
  CString device;  // the registered device whose connection it is
  DeviceAddress peer{};
  uint64_t base = 0;  // the offset of bytes[0] in the connection's bytes
  // The connection's last drain before this pass, and the one this pass
  // finds (its socket emptied by a read): its tick (0: none) and offset.
  uint64_t drainTick = 0;
  uint64_t drainOffset = 0;
  uint64_t emptiedTick = 0;
  uint64_t emptiedOffset = 0;
  bool quiet = false;  // its first frame after its last drain may be live
  DueLeft acked;          // its answers acknowledged before this read
  // (Told once the lock is let go, also when nothing more is done now.)
  struct TellOnReturn {
    DueLeft& due;
    ~TellOnReturn() { TellLeft(due); }
  } tellOnReturn{acked};
  IntakeState intake;     // the intake rule's view of it, for its frames
  {
    ListLock guard(this);
    DeviceNode* conn = Find(socket);
    // Closed by the worker meanwhile (its number may be another's now), or
    // no longer to be served.
    if (conn == nullptr || conn->serial != serial || !Servable(conn)) return;
    priority = PriorityLane(conn);
    const int lane = priority ? 1 : 0;
    trusted = ReadsAlways(conn);
    desktop = conn->desktop;
    dropping = conn->dropping;
    // The answers the device acknowledged before this serve are told left
    // first (outside the lock, before anything read now is cut); and what
    // its answers' progress lets it hand on is known.
    Acked(conn, &acked);
    allowance = Allowance(conn);
    const bool waiting = conn->held || !conn->heldFrames.Empty();
    const bool takeIn = trusted && MayTakeIn(conn);
    // A trusted device's connection is read whatever waits, as far as the
    // intake rule lets it; another only when none of its frames is held
    // back and it may hand on one more.
    bool read = conn->readable && !conn->endRead && (trusted ? takeIn : (!waiting && allowance > 0));
    // Another thread is handing answers to its socket: what the device sent
    // once it had them is read once their sends are noted (served again in
    // the next pass), so that no frame is cut before the answers it follows
    // are known to have left.
    if (read && trusted && conn->sending) read = false;
    // Nothing it may do now (its lane is full meanwhile: its trust changed,
    // or the pass filled it): served once it may.
    if (!read && (allowance == 0 || !waiting) && !(takeIn && conn->held)) {
      List(conn);
      return;
    }
    intake = StateOf(conn, 0);
    // Its unread and held bytes change: looked at again when needed.
    conn->unreadReport = -1;
    // What this pass may hand on is counted at once, so that a handler
    // finishing a frame meanwhile never finds the count short; what it does
    // not hand on is given back after it.
    urgentRoom = trusted ? std::max(0, kUrgentFrameLimit - conn->urgent) : 0;
    conn->priority = priority;
    conn->queued += allowance + urgentRoom;
    conn->urgent += urgentRoom;
    if (!desktop) queued_[lane] += allowance;
    // Its held frames are served outside the lock; it is not removed
    // meanwhile.
    held.Swap(conn->heldFrames);
    conn->serving = true;
    // (What a connection keeps buffered is at most a frame and a pass's
    // reads: it is not read while it holds whole frames back.)
    length = std::min(conn->buffered.size(), ServeBuffers::kCapacity);
    if (length > 0) std::memcpy(bytes, conn->buffered.data(), length);
    conn->buffered.clear();
    conn->held = false;
    if (read) {
      // A trusted device's socket is read until it holds no more (a pass's
      // worth at most, and while the service can store, about what it may
      // still hold and hand on), so that what the device wrote at once is
      // received at once; another's once.
      size_t limit = trusted || desktop ? kPassReadLimit : static_cast<size_t>(kMaxFrameSize);
      if (trusted) {
        // About what it may still hold and hand on (less what it kept uncut
        // before: that is cut first).
        const IntakeDecision decision = Decide(StateOf(conn, held.Bytes()));
        if (decision.room != kUnbounded) {
          const size_t wanted = decision.room + static_cast<size_t>(allowance + 1) * kMaxFrameSize;
          limit = std::min(limit, wanted > length ? wanted - length : 0);
        }
      }
      limit = std::min(limit, ServeBuffers::kCapacity - length);
      size_t taken = 0;
      while (taken < limit) {
        const size_t want = limit - taken;
        const ssize_t got = ::recv(socket, bytes + length, want, MSG_DONTWAIT);
        if (got > 0) length += static_cast<size_t>(got);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          conn->readable = false;  // told again when bytes come
          emptiedTick = svc::NextReceiptTick();
          emptiedOffset = conn->bytesIn;
          break;
        }
        if (got <= 0) {
          // The peer's end, after the bytes read before it: an orderly end
          // (the peer may still read: a half-close) leaves the socket open
          // for the answers to its frames, also while they wait for a busy
          // database; a reset or error closes it at once, before the frames
          // read with it are handed on (no answer can reach the device,
          // which sends them again). It is removed (and closed) once its
          // frames are handled.
          if (got == 0) {
            EndRead(conn);
          } else {
            Close(conn);
          }
          changed_ = true;
          ended_ = true;
          break;
        }
        taken += static_cast<size_t>(got);
        conn->bytesIn += static_cast<uint64_t>(got);
        conn->lastReceived = svc::NextReceiptTick();
        // What the device sends tells as much as its HeartBeat message.
        conn->heartBeatCountdown = kHeartBeatCountdownStart;
        // A short read took all there was; a full one may have left more.
        // Once the peer has ended, its end is read too: no event tells of
        // an end that arrived with the last bytes.
        if (static_cast<size_t>(got) < want && !conn->peerEnded) {
          conn->readable = false;
          emptiedTick = svc::NextReceiptTick();
          emptiedOffset = conn->bytesIn;
          break;
        }
      }
    }
    if (trusted) device = conn->info.Mac;
    peer = Address(conn);
    // Where the bytes to cut begin in all the connection has brought.
    base = conn->bytesIn - length;
    drainTick = conn->drainTick;
    drainOffset = conn->drainOffset;
    // A frame of it may be live only when nothing of it waited (frames
    // handed on before this pass, held frames, bytes to go out) and nothing
    // was cut from it or taken out to it for kLiveQuiet.
    const auto now = std::chrono::steady_clock::now();
    quiet = trusted && held.Empty() && conn->queued == allowance + urgentRoom &&
            conn->streamTaken == conn->streamPut && now - conn->cutAt >= kLiveQuiet &&
            now - conn->lastTakenAt >= kLiveQuiet;
    if (length > 0) conn->cutAt = now;
  }
  TellLeft(acked);
  // Every line cutting and handing on the frames logs passes the input gate
  // (the desktop program's link is no such peer).
  std::optional<CInputScope> scope;
  if (!desktop) scope.emplace(peer.IP, device.GetString());
  *msg = DeviceMsgNode{};
  SafeWcscpy(msg->peerIP, kPeerIpSize, peer.IP);
  msg->port = peer.port;
  msg->socket = socket;
  msg->connection = serial;
  int handed = 0;
  int urgentHanded = 0;
  uint64_t droppedNow = 0;
  const auto handOn = [&] {
    // A status report is counted before it is handed on: its handler may be
    // done with it before this pass ends.
    const bool report = IsReport(*msg);
    if (report) CountReport(socket, serial, 1);
    if (events_ != nullptr && events_->OnTcpMsg(msg, priority) == 0) {
      ++handed;
      return;
    }
    if (report) CountReport(socket, serial, -1);
    if (trusted && events_ != nullptr) events_->OnFrameDropped(*msg, false);
  };
  // Its held frames first, in their order, with the ticks of their cut.
  bool freed = false;  // room over all connections was given back
  while (!held.Empty() && handed < allowance) {
    RestoreHeld(heldRoom_.TakeFront(held), msg);
    freed = true;
    handOn();
  }
  // Then the frames cut out of its buffered and new bytes, outside the lock.
  const int cut = static_cast<int>(length);
  int offset = 0;
  int position = -1;
  bool stopped = false;  // frames beyond its limits stay uncut
  bool roomWanted = false;  // stopped for want of room over all connections
  while (offset < cut) {
    if (!trusted && (handed >= allowance || !held.Empty())) {
      stopped = true;
      break;
    }
    position = -1;
    const int start = offset;
    if (ParseFrame(bytes + offset, cut - offset, &position, msg) != 0) break;
    msg->offset = base + static_cast<uint64_t>(start);
    // Its bytes came after the last drain when they begin beyond it.
    msg->drained = drainTick != 0 && msg->offset >= drainOffset ? drainTick : 0;
    // Live: where its connection last drained, the last of what came, the
    // socket emptied.
    msg->live = quiet && drainTick != 0 && msg->offset == drainOffset && start + position == cut && emptiedTick != 0;
    if (!trusted) {
      offset += position;
      position = -2;  // everything consumed so far
      msg->received = svc::NextReceiptTick();
      handOn();
      continue;
    }
    // What a person at a door waits for goes at once, ahead of the
    // connection's other frames.
    const bool urgent = urgentHanded < urgentRoom && IsUrgentDeviceMsg(ReadFrameHeader(msg->frame).MessageId());
    const bool now = !urgent && !dropping && held.Empty() && handed < allowance;
    // Otherwise held, dropped, or left uncut with its connection paused, as
    // the intake rule says.
    Intake fate = Intake::kHold;
    if (!urgent && !now) {
      intake.dropping = dropping;
      intake.held = held.Bytes();
      intake.total = heldRoom_.Total();
      intake.holders = heldRoom_.Holders();
      const IntakeDecision decision = Decide(intake);
      fate = decision.intake;
      if (fate == Intake::kPause) {
        roomWanted = decision.waitsForRoom;
        offset = start;
        stopped = true;
        break;
      }
    }
    const bool hold = !urgent && !now && fate == Intake::kHold;
    offset += position;
    position = -2;
    msg->received = svc::NextReceiptTick();
    FrameKept kept;
    if (events_ != nullptr) kept = events_->OnFrameReceived(*msg, device, hold);
    if (urgent) {
      if (events_ != nullptr && events_->OnUrgentTcpMsg(msg) == 0) {
        ++urgentHanded;
      } else if (events_ != nullptr) {
        events_->OnFrameDropped(*msg, false);
      }
      continue;
    }
    if (now) {
      handOn();
      continue;
    }
    if (hold) {
      if (kept.bytes == nullptr) {
        kept.bytes = std::make_shared<const std::vector<uint8_t>>(msg->frame, msg->frame + msg->frameLength);
      }
      const size_t charge = CHeldRoom::Charge(static_cast<size_t>(msg->frameLength), kept.charge);
      heldRoom_.Hold(held, msg->received, std::move(kept.bytes), charge);
      continue;
    }
    const bool locked = intake.storage != Storage::kStoring;
    Drop(*msg, device,
         !locked    ? L"frames it sent before were dropped while another program held the database, and its "
                      L"connection is closed once what it kept is answered"
         : dropping ? L"another program holds the database, and frames it sent before were dropped"
         : heldRoom_.AllFull() ? L"another program holds the database, and the connections hold as many frames as "
                                 L"they may together"
                               : L"another program holds the database, and its connection holds as many frames as "
                                 L"one may");
    ++droppedNow;
    // A heartbeat is sent again by nobody: it orders nothing after it.
    if (ReadFrameHeader(msg->frame).MessageId() != MSG_FROM_DEVICE_HEARTBEAT) dropping = true;
  }
  int keep = cut;  // where the bytes to keep begin
  if (stopped) {
    keep = offset;
  } else if (offset < cut && position >= 0) {
    keep = offset + position;
  }
  std::deque<HeldFrame> orphans;  // held frames of a connection gone meanwhile
  {
    ListLock guard(this);
    const int lane = priority ? 1 : 0;
    if (!desktop) {
      queued_[lane] -= allowance - handed;
      if (queued_[lane] >= intakeLimit_[lane]) intakeHeld_[lane] = true;
    }
    // Also when it was closed meanwhile: its count must come right, or it
    // would never be removed.
    if (DeviceNode* conn = FindSerial(socket, serial); conn != nullptr) {
      conn->queued -= (allowance - handed) + (urgentRoom - urgentHanded);
      conn->urgent -= urgentRoom - urgentHanded;
      conn->serving = false;
      conn->heldFrames.Swap(held);
      if (dropping && !conn->dropping) {
        // What it holds goes on; it takes in nothing more once the database
        // is free, and is closed once that is done.
        conn->dropping = true;
        dropping_.push_back(conn->serial);
      }
      conn->dropped += droppedNow;
      // Its socket emptied and every byte cut: drained then.
      if (emptiedTick != 0 && keep == cut && !stopped) {
        conn->drainTick = emptiedTick;
        conn->drainOffset = emptiedOffset;
      }
      // An incomplete frame of a connection that has ended never comes
      // whole; whole frames kept uncut are cut later all the same.
      if (Serving(conn) || (IsOpen(conn) && stopped)) {
        conn->buffered.assign(bytes + keep, bytes + cut);
        conn->held = stopped;
      } else {
        conn->buffered.clear();
        conn->held = false;
      }
      if (roomWanted && !conn->roomWaiting) {
        conn->roomWaiting = true;
        roomWaiters_.emplace_back(conn->socket, conn->serial);
      }
      // Closed, or ended by its peer, and every frame of it handled and
      // handed on meanwhile: only this serve kept it, so its end is told now
      // (the caller tells it once the lock is let go), not left to the next
      // periodic removal.
      if (conn->queued == 0 && conn->heldFrames.Empty() && !conn->held && (conn->socket <= 0 || conn->endRead)) {
        ended_ = true;
      }
      TrackUntrusted(conn);
      // Served again in the next pass while it has more and may take it.
      List(conn);
    } else {
      orphans = heldRoom_.Release(held);
      freed = true;
    }
    if (freed) RoomFreed();
  }
  if (events_ != nullptr) {
    for (const HeldFrame& frame : orphans) {
      RestoreHeld(frame, msg);
      events_->OnFrameDropped(*msg, true);
    }
  }
}

void CStreamSocket::Drop(const DeviceMsgNode& msg, const CString& device, const wchar_t* why) {
  if (events_ != nullptr) events_->OnFrameDropped(msg, false);
  // A heartbeat goes silently: the read told that the device is alive.
  const int id = ReadFrameHeader(msg.frame).MessageId();
  if (id == MSG_FROM_DEVICE_HEARTBEAT) return;
  uint64_t heldBack = 0;
  if (!droppedLog_.Allow(device.str(), now_(), &heldBack, false)) return;
  GetLogger()->Warn(L"%s: a frame (0x%X) of %s (%s:%d) was dropped unanswered: %s; the device sends it again.%s",
                    L"CStreamSocket::Run", id, device.GetString(), msg.peerIP, msg.port, why,
                    CLogRate::HeldBackText(heldBack, L"frames of it dropped since the last such line").c_str());
}

bool CStreamSocket::DroppingDone(const DeviceNode* node) const {
  // (What waits to go out to a device that reads nothing goes with the
  // connection once its socket has taken nothing for a while: those events
  // are stored, their marks in doubt, and known when the device sends them
  // again.)
  return !node->serving && !node->sending && node->queued == 0 && node->heldFrames.Empty() &&
         (node->outgoing.empty() || std::chrono::steady_clock::now() - node->lastTakenAt >= kDroppedStall);
}

void CStreamSocket::CloseDropping(Clock::time_point now) {
  if (dropping_.empty() || storage_.load() != Storage::kStoring) return;
  std::vector<uint64_t> still;
  for (const uint64_t serial : dropping_) {
    const auto found = bySerial_.find(serial);
    if (found == bySerial_.end() || !IsOpen(found->second)) continue;
    DeviceNode* node = found->second;
    if (!DroppingDone(node)) {
      node->quietSince = {};
    } else if (node->quietSince == Clock::time_point{}) {
      node->quietSince = now;
    } else if (now - node->quietSince >= kDroppedCloseAfter) {
      lines_.push_back(orvo::text::FormatWide(
          L"the connection %s:%d of %s is closed: %llu frames it sent were dropped while another program held the "
          L"database, and the device sends them again, in their order, once it connects again.",
          node->info.IP, node->info.Port, node->info.Mac, static_cast<unsigned long long>(node->dropped)));
      Close(node);
      changed_ = true;
      ended_ = true;
      continue;
    }
    still.push_back(serial);
  }
  dropping_.swap(still);
}

void CStreamSocket::RoomFreed() {
  if (roomWaiters_.empty() || heldRoom_.AllFull()) return;
  // As many waiters, in their order, as the room freed may take a frame of
  // each (one at least): waking them all for every frame handed on would
  // serve thousands of connections to hold one frame. (One still beyond its
  // share holds frames: it is served again as those go.)
  const size_t total = heldRoom_.TotalBound();
  const size_t room = total - std::min(total, heldRoom_.Total());
  size_t wakes = std::max<size_t>(1, room / static_cast<size_t>(kMaxFrameSize));
  bool wake = false;
  while (wakes > 0 && !roomWaiters_.empty()) {
    const auto [socket, serial] = roomWaiters_.front();
    roomWaiters_.pop_front();
    DeviceNode* node = FindSerial(socket, serial);
    if (node == nullptr) continue;
    node->roomWaiting = false;
    --wakes;
    if (List(node)) wake = true;
  }
  if (wake) Wake();
}

void CStreamSocket::SetStorage(Storage storage) {
  const Storage was = storage_.exchange(storage);
  if (was == storage || storage == Storage::kWaiting) return;
  // Read on, those paused meanwhile too. (Once the database is free, a
  // connection that dropped frames is closed by the second's check.)
  bool wake = false;
  {
    ListLock guard(this);
    for (DeviceNode* node : connections_) {
      if (ReadsAlways(node) && List(node)) wake = true;
    }
  }
  if (wake) Wake();
}

void CStreamSocket::CountReport(int socket, uint64_t serial, int by) {
  ListLock guard(this);
  DeviceNode* conn = FindSerial(socket, serial);
  if (conn == nullptr) return;
  conn->reportsQueued = std::max(0, conn->reportsQueued + by);
  TrackUntrusted(conn);
}

bool CStreamSocket::CountFrameDone(int socket, const wchar_t* ip, int port, bool priority, bool report,
                                   bool laneDone, bool connectionDone, bool urgent) {
  bool wake = false;
  const int lane = priority ? 1 : 0;
  // Also a closed one: it is removed once none of its frames waits.
  DeviceNode* conn = FindAccepted(socket, ip, port);
  // An urgent frame, and one of the desktop program's, took no place in a
  // lane.
  const bool desktop = conn != nullptr ? conn->desktop : IsDesktopPeer(ip);
  if (laneDone && !urgent && !desktop) {
    if (queued_[lane] > 0) --queued_[lane];
    if (intakeHeld_[lane] && queued_[lane] <= intakeLimit_[lane] / 2) {
      intakeHeld_[lane] = false;
      wake = true;
    }
  }
  if (!connectionDone) return wake;
  if (conn != nullptr && conn->queued > 0) {
    --conn->queued;
    if (urgent && conn->urgent > 0) --conn->urgent;
    if (report && conn->reportsQueued > 0) --conn->reportsQueued;
    if (report && !conn->reportHandled) {
      conn->reportHandled = true;
      TrackUntrusted(conn);
      // Its first report handled, it has had its chance: it may give way to
      // a connection that waits.
      if (acceptHeld_) {
        acceptHeld_ = false;
        roomFreed_ = true;
        wake = true;
      }
    }
    // A connection that was held at its limit, or behind its first report,
    // is served again (in the lane of its trust once none of its frames
    // waits).
    if (List(conn)) wake = true;
    // Its last frame handled after it closed: it may be removed.
    if (conn->queued == 0 && conn->heldFrames.Empty() && !conn->held && !conn->serving &&
        (conn->socket <= 0 || conn->endRead)) {
      ended_ = true;
    }
  }
  return wake;
}

void CStreamSocket::FrameDone(int socket, const wchar_t* ip, int port, bool priority, bool report, bool urgent) {
  bool wake = false;
  {
    ListLock guard(this);
    wake = CountFrameDone(socket, ip, port, priority, report, true, true, urgent);
  }
  if (wake) Wake();
  TellEnded();
}

void CStreamSocket::TellEnded() {
  if (ended_.exchange(false) && events_ != nullptr) events_->OnConnectionEnded();
}

void CStreamSocket::FrameAside(const DeviceMsgNode& frame, bool priority, bool urgent) {
  bool wake = false;
  {
    ListLock guard(this);
    wake = CountFrameDone(frame.socket, frame.peerIP, frame.port, priority, false, true, false, urgent);
    DeviceNode* conn = FindAccepted(frame.socket, frame.peerIP, frame.port);
    if (conn != nullptr) {
      ++conn->aside;
      // It waits as a request beside the worker from now on.
      if (urgent && conn->urgent > 0) --conn->urgent;
    }
  }
  if (wake) Wake();
}

void CStreamSocket::AsideDone(int socket, const wchar_t* ip, int port) {
  bool wake = false;
  {
    ListLock guard(this);
    DeviceNode* conn = FindAccepted(socket, ip, port);
    if (conn != nullptr && conn->aside > 0) --conn->aside;
    wake = CountFrameDone(socket, ip, port, false, false, false, true);
  }
  if (wake) Wake();
  TellEnded();
}

void CStreamSocket::FrameDone(const DeviceMsgNode& frame, bool priority, bool urgent) {
  FrameDone(frame.socket, frame.peerIP, frame.port, priority, IsReport(frame), urgent);
}

void CStreamSocket::FramesDone(const std::vector<const DeviceMsgNode*>& frames, bool priority) {
  bool wake = false;
  {
    ListLock guard(this);
    for (const DeviceMsgNode* frame : frames) {
      if (CountFrameDone(frame->socket, frame->peerIP, frame->port, priority, IsReport(*frame))) wake = true;
    }
  }
  if (wake) Wake();
  TellEnded();
}

void CStreamSocket::SetIntakeLimits(int perConnection, int total) {
  ListLock guard(this);
  connectionLimit_ = std::max(1, perConnection);
  trustedLimit_ = connectionLimit_;
  intakeLimit_[0] = intakeLimit_[1] = std::max(1, total);
}

void CStreamSocket::SetHeldLimits(size_t perConnection, size_t total) {
  ListLock guard(this);
  heldRoom_.SetLimits(perConnection, total);
}

void CStreamSocket::SetReadAheadTotal(size_t bytes) {
  ListLock guard(this);
  readAheadTotal_ = bytes;
}

void CStreamSocket::SetDesktopFrameLimit(int frames) {
  ListLock guard(this);
  desktopLimit_ = std::max(1, frames);
}

bool CStreamSocket::LastReceived(uint64_t connection, uint64_t* tick) {
  ListLock guard(this);
  const auto found = bySerial_.find(connection);
  if (found == bySerial_.end()) return false;
  if (tick != nullptr) *tick = found->second->lastReceived;
  return true;
}

bool CStreamSocket::MoreOnTheirWay(const std::vector<const DeviceMsgNode*>& frames) {
  ListLock guard(this);
  uint64_t looked = 0;  // the last connection looked at (a run holds runs of one's frames)
  for (const DeviceMsgNode* frame : frames) {
    if (frame->connection == looked) continue;
    looked = frame->connection;
    const auto found = bySerial_.find(frame->connection);
    if (found == bySerial_.end()) continue;
    const DeviceNode* node = found->second;
    if (IsOpen(node) && (node->readable || node->held || !node->heldFrames.Empty() || node->serving)) return true;
  }
  return false;
}

int CStreamSocket::QueuedFrames() {
  ListLock guard(this);
  return queued_[0] + queued_[1];
}

int CStreamSocket::AddConnection(const wchar_t* ip, int port, int socket) {
  if (ip == nullptr) return -1;
  auto* node = new DeviceNode();
  SafeWcscpy(node->info.IP, std::size(node->info.IP), ip);
  node->info.Port = port;
  node->socket = socket;
  node->accepted = socket;
  node->desktop = IsDesktopPeer(ip);
  in_addr address{};
  if (::inet_pton(AF_INET, CString(ip).ToUtf8().c_str(), &address) == 1) node->address = ntohl(address.s_addr);
  ListLock guard(this);
  node->serial = ++serials_;
  bySerial_[node->serial] = node;
  // A device's connection waits to identify itself; the desktop program's
  // never sends a status report.
  if (socket > 0 && !node->desktop) {
    node->awaiting = true;
    ++awaiting_;
  }
  if (socket > 0 && !node->desktop) ++open_;
  TrackUntrusted(node);
  connections_.push_back(node);
  // A closed connection whose socket's number this one took keeps its
  // place until it is removed: its frames still waiting are handled as its
  // own.
  DeviceNode*& slot = bySocket_[socket];
  if (slot != nullptr && slot != node) retired_[socket].push_back(slot);
  slot = node;
  Index(byIp_, node->info.IP, node);
  // Registered once: the loop is told when bytes come and when a full send
  // buffer has room again.
  if (socket > 0 && EnsureEpoll()) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.u64 = static_cast<uint32_t>(socket);
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, socket, &event);
  }
  return 0;
}

int CStreamSocket::SendTcpMsg(const wchar_t* ip, int port, const void* data, int length, bool logged,
                              uint64_t* sent, SendLeft left, bool ahead) {
  if (sent != nullptr) *sent = 0;
  if (data == nullptr || length <= 0) {
    if (logged) GetLogger()->Error(L"SendTcpMsg failed.");
    return -1;
  }
  return SendTcpFrames(ip, port, static_cast<const uint8_t*>(data), {length}, {logged}, sent, std::move(left),
                       ahead) == 1
             ? 0
             : -1;
}

int CStreamSocket::SendTcpFrames(const wchar_t* ip, int port, const uint8_t* data, const std::vector<int>& lengths,
                                 const std::vector<bool>& logged, uint64_t* sent, SendLeft left, bool ahead) {
  if (sent != nullptr) *sent = 0;
  long length = 0;
  for (int frame : lengths) length += std::max(frame, 0);
  long taken = -1;  // no connection
  DeviceNode* claimed = nullptr;
  int socket = -1;
  uint64_t end = 0;  // where its bytes end in the connection's stream
  LeftAt before;     // what of the device had come before its bytes went
  if (ip != nullptr && data != nullptr && length > 0) {
    ListLock guard(this);
    DeviceNode* node = FindByAddress(ip, port);
    if (node == nullptr || !IsOpen(node)) {
      taken = -1;
    } else if (node->sending || !node->outgoing.empty()) {
      // Behind what another thread sends or what waits for room: it leaves
      // once the socket takes its last byte (told then).
      if (node->outgoing.size() < OutgoingLimit(node)) {
        if (ahead && !node->sending && node->outgoingLead != kNoFrames && node->outgoingLead < node->outgoing.size()) {
          // What a person at a door waits for goes ahead of the frames that
          // wait (behind the one its socket has begun to take): what comes
          // after it on the stream moves on.
          const uint64_t at = node->streamTaken + node->outgoingLead;
          node->outgoing.insert(node->outgoing.begin() + static_cast<std::ptrdiff_t>(node->outgoingLead), data,
                                data + length);
          node->streamPut += static_cast<uint64_t>(length);
          auto place = node->leaving.begin();
          for (auto l = node->leaving.begin(); l != node->leaving.end(); ++l) {
            if (l->end > at) {
              l->end += static_cast<uint64_t>(length);
            } else {
              place = std::next(l);
            }
          }
          if (left) node->leaving.insert(place, {at + static_cast<uint64_t>(length), std::move(left), false, {}});
        } else {
          node->outgoing.insert(node->outgoing.end(), data, data + length);
          node->streamPut += static_cast<uint64_t>(length);
          if (left) node->leaving.push_back({node->streamPut, std::move(left), false, {}});
        }
        taken = length;
      }
    } else {
      Claim(node);
      claimed = node;
      socket = node->socket;
      node->streamPut += static_cast<uint64_t>(length);
      end = node->streamPut;
      if (left) before = Snapshot(node);
    }
  }
  // The send itself is made outside the lock: the server loop and the other
  // senders go on meanwhile.
  bool handed = false;  // all of them went to the socket at once
  if (claimed != nullptr) {
    taken = SendClaimed(claimed, socket, data, static_cast<size_t>(length), false, before, &handed, end, &left);
  }
  // After the bytes went to the socket: a read that brings the device's
  // bytes after this tick came after them. Bytes that wait in the
  // connection's outgoing bytes have not gone yet: their tick is taken when
  // they go.
  if (sent != nullptr && taken > 0 && handed) *sent = svc::NextReceiptTick();
  int whole = 0;
  long start = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const int frame = lengths[i];
    const bool log = i >= logged.size() || logged[i];
    if (taken >= 0) {
      const long part = std::clamp(taken - start, 0L, static_cast<long>(frame));
      if (log) GetLogger()->Debug(L"SendTcpMsg %s:%d, %d(%d) bytes", ip, port, static_cast<int>(part), frame);
      if (part == frame && frame > 0) {
        ++whole;
        start += frame;
        continue;
      }
    }
    if (log) GetLogger()->Error(L"SendTcpMsg failed.");
    start += frame;
  }
  return whole;
}

void CStreamSocket::Claim(DeviceNode* node) {
  node->sending = true;
  ++senders_;
}

long CStreamSocket::SendClaimed(DeviceNode* node, int socket, const uint8_t* data, size_t length,
                                bool closeIfBroken, LeftAt before, bool* handed, uint64_t end, SendLeft* left,
                                size_t lead) {
  if (handed != nullptr) *handed = false;
  std::vector<uint8_t> queued;  // what others queued meanwhile, sent after
  const uint8_t* bytes = data;
  size_t remaining = length;
  long taken = -2;  // not known until the first part is sent
  for (;;) {
    size_t sent = 0;
    bool broken = false;
    while (sent < remaining) {
      const ssize_t n = ::send(socket, bytes + sent, remaining - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        broken = true;
        break;
      }
      sent += static_cast<size_t>(n);
    }
    bool wake = false;
    {
      ListLock guard(this);
      if (taken == -2) {
        taken = !broken ? static_cast<long>(length) : sent > 0 ? static_cast<long>(sent) : -1;
        if (handed != nullptr) *handed = !broken && sent == remaining;
        // Its own send is told when its last byte is taken (in the order of
        // the stream, before what others queued behind it meanwhile).
        if (!broken && left != nullptr && *left) {
          auto at = node->leaving.begin();
          while (at != node->leaving.end() && at->end <= end) ++at;
          node->leaving.insert(at, {end, std::move(*left), false, {}});
        }
      }
      if (broken) {
        // What waited cannot go out, nor be told as gone.
        node->outgoing.clear();
        node->outgoingLead = 0;
        node->leaving.clear();
        node->unacked = 0;
        if (closeIfBroken) node->closeWanted = true;
      } else {
        Taken(node, sent, before);
        if (sent < remaining) {
          // The rest goes out, before what others queued, when the socket
          // has room again (the loop is told).
          node->outgoing.insert(node->outgoing.begin(), bytes + sent, bytes + remaining);
          node->outgoingLead = FrameRest(bytes, remaining, lead, sent);
        } else if (!node->outgoing.empty() && !node->closeWanted) {
          // Others queued bytes meanwhile and the socket has room: they go
          // out now, still under this claim.
          std::vector<uint8_t> next;
          next.swap(node->outgoing);
          queued.swap(next);
          bytes = queued.data();
          remaining = queued.size();
          lead = node->outgoingLead;
          node->outgoingLead = 0;
          if (!node->leaving.empty()) before = Snapshot(node);
          continue;
        }
      }
      node->sending = false;
      --senders_;
      // One whose peer ended it, kept while this send went on, may be
      // removed now that its frames are handled.
      if (node->endRead && node->queued == 0) ended_ = true;
      if (node->closeWanted) {
        CloseNow(node);
        changed_ = true;
      } else if (node->outgoing.empty()) {
        // All taken: the connection is read again (or, one that dropped
        // frames, closed once nothing else of it waits).
        wake = List(node);
      }
    }
    if (wake) Wake();
    TellEnded();
    return taken;
  }
}

LeftAt CStreamSocket::Snapshot(const DeviceNode* node) {
  LeftAt at;
  // What of the device had come by now: read, or waiting in its socket.
  int unread = 0;
  if (node->socket > 0 && ::ioctl(node->socket, FIONREAD, &unread) != 0) unread = 0;
  at.arrived = node->bytesIn + static_cast<uint64_t>(std::max(unread, 0));
  // More of it came and was not cut yet: unread in its socket, kept uncut,
  // held, or being cut now.
  at.behind = unread > 0 || node->readable || node->held || !node->buffered.empty() || !node->heldFrames.Empty() ||
              node->serving;
  return at;
}

void CStreamSocket::Taken(DeviceNode* node, size_t taken, const LeftAt& before) {
  node->streamTaken += taken;
  if (taken > 0) node->lastTakenAt = std::chrono::steady_clock::now();
  for (DeviceNode::Leaving& send : node->leaving) {
    if (send.end > node->streamTaken) break;
    if (send.taken) continue;
    // What had come of the device before its bytes went: whatever came
    // after may answer them (what the device sends once it read them may
    // be in before the lock is taken again after the send).
    send.taken = true;
    send.at = before;
    ++node->unacked;
  }
  // Its acknowledgements are looked for before its next bytes are read
  // (what the device sends after an answer can confirm it only then); the
  // loop looks on its own only where something waits for them: its removal
  // once its peer ended it.
  if (node->endRead && node->unacked > 0) WatchAcks(node);
}

void CStreamSocket::WatchAcks(DeviceNode* node) {
  // Looked at in the next sweep, within kAckPollPeriod: something more
  // waits for its acknowledgement.
  const auto now = std::chrono::steady_clock::now();
  node->ackLookEvery = kAckPollPeriod;
  node->ackLookAt = now;
  if (!node->ackWatched) {
    node->ackWatched = true;
    ackWatch_.emplace_back(node->socket, node->serial);
  }
  // (The loop may be waiting for a later sweep, or without a bound.)
  if (nextAckSweep_ > now + kAckPollPeriod) {
    nextAckSweep_ = now + kAckPollPeriod;
    Wake();
  }
}

bool CStreamSocket::Acked(DeviceNode* node, DueLeft* due) {
  // (Only sends told once they left are looked for.)
  if (node->unacked == 0) return false;
  // One whose peer ended is read no more, so a reset after its end is not
  // seen there: once the connection is gone, nothing more is acknowledged
  // (what was not reached nobody).
  if (node->endRead && node->socket > 0) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(node->socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE) {
      node->leaving.clear();
      node->unacked = 0;
      node->streamAcked = node->streamTaken;
      return false;
    }
  }
  // The bytes its socket took that the device's side has not acknowledged
  // yet (sent or not): those before them have reached the device's kernel.
  int unacknowledged = 0;
  if (node->socket <= 0 || ::ioctl(node->socket, SIOCOUTQ, &unacknowledged) != 0) return node->unacked > 0;
  const uint64_t acknowledged =
      node->streamTaken - std::min<uint64_t>(node->streamTaken, static_cast<uint64_t>(std::max(unacknowledged, 0)));
  node->streamAcked = std::max(node->streamAcked, acknowledged);
  while (!node->leaving.empty() && node->leaving.front().taken && node->leaving.front().end <= node->streamAcked) {
    due->emplace_back(std::move(node->leaving.front().left), node->leaving.front().at);
    node->leaving.pop_front();
    --node->unacked;
  }
  return node->endRead && node->unacked > 0;
}

void CStreamSocket::SweepAcks() {
  const auto now = std::chrono::steady_clock::now();
  DueLeft due;
  {
    ListLock guard(this);
    if (ackWatch_.empty() || now < nextAckSweep_) return;
    auto next = now + std::chrono::seconds(1);
    size_t kept = 0;
    for (const auto& [socket, serial] : ackWatch_) {
      DeviceNode* node = FindSerial(socket, serial);
      if (node == nullptr) continue;
      bool watch = IsOpen(node);
      // One being sent on or served is looked at in the next sweep (a serve
      // looks before it reads); one that has waited long, less often.
      if (watch && !node->sending && !node->serving && now >= node->ackLookAt) {
        const uint64_t before = node->streamAcked;
        watch = Acked(node, &due);
        node->ackLookEvery = node->streamAcked != before
                                 ? kAckPollPeriod
                                 : std::min<std::chrono::milliseconds>(2 * node->ackLookEvery, std::chrono::seconds(1));
        node->ackLookAt = now + node->ackLookEvery;
      }
      if (!watch) {
        node->ackWatched = false;
        // One whose peer ended waits for these before it is removed.
        if (node->endRead) ended_ = true;
        continue;
      }
      next = std::min(next, node->ackLookAt);
      ackWatch_[kept++] = {socket, serial};
    }
    ackWatch_.resize(kept);
    nextAckSweep_ = std::max(now + kAckPollPeriod, next);
  }
  TellLeft(due);
  TellEnded();
}

void CStreamSocket::TellLeft(DueLeft& due) {
  if (due.empty()) return;
  // Taken after the acknowledgement was seen: a frame cut after this tick
  // was read after they left.
  const uint64_t tick = svc::NextReceiptTick();
  for (auto& [left, at] : due) {
    at.tick = tick;
    if (left) left(at);
  }
  due.clear();
}

void CStreamSocket::SendOutgoing(int socket) {
  std::vector<uint8_t> bytes;
  DeviceNode* conn = nullptr;
  LeftAt before;
  size_t lead = 0;
  {
    ListLock guard(this);
    conn = Find(socket);
    if (conn == nullptr || !IsOpen(conn) || conn->sending || conn->outgoing.empty()) return;
    bytes.swap(conn->outgoing);
    lead = conn->outgoingLead;
    conn->outgoingLead = 0;
    Claim(conn);
    if (!conn->leaving.empty()) before = Snapshot(conn);
  }
  // A peer that is gone: what waited cannot go out, and it is closed.
  SendClaimed(conn, socket, bytes.data(), bytes.size(), true, before, nullptr, 0, nullptr, lead);
}

int CStreamSocket::SetConnectionMac(const wchar_t* ip, int port, const wchar_t* mac) {
  if (ip == nullptr || mac == nullptr) return -1;
  ListLock guard(this);
  DeviceNode* node = FindByAddress(ip, port);
  if (node == nullptr) return -1;
  SafeWcscpy(node->info.Mac, std::size(node->info.Mac), mac);
  IndexMac(node);
  return 0;
}

int CStreamSocket::SetStatusRequested(const wchar_t* ip, int port) {
  if (ip == nullptr || port == 0) return -1;
  const Clock::time_point now = now_();
  ListLock guard(this);
  DeviceNode* node = FindByAddress(ip, port);
  if (node == nullptr || !IsOpen(node)) return -1;
  if (node->awaiting && !node->asked) {
    node->asked = true;
    node->askedAt = now;
  }
  return 0;
}

int CStreamSocket::SetConnectionReported(int socket, const wchar_t* ip, int port, int nodeappVersion) {
  if (ip == nullptr || socket <= 0) return -1;
  ListLock guard(this);
  DeviceNode* node = Find(socket);
  if (node == nullptr || !SameIp(node->info.IP, ip) || node->info.Port != port) return -1;
  node->info.NodeappVersion = nodeappVersion;
  EndAwaiting(node);
  return 0;
}

CString CStreamSocket::GetMacByAddress(const wchar_t* ip, int port) {
  if (ip == nullptr) return CString();
  if (port == 0) return CString();  // a connection has a port
  ListLock guard(this);
  const DeviceNode* node = FindByAddress(ip, port);
  return node != nullptr ? CString(node->info.Mac) : CString();
}

int CStreamSocket::SetConnectionTrusted(const wchar_t* ip, int port, bool trusted) {
  if (ip == nullptr) return -1;
  if (port == 0) return -1;
  {
    ListLock guard(this);
    DeviceNode* node = FindByAddress(ip, port);
    if (node == nullptr) return -1;
    if (!trusted) AsideLost(node);
    node->trusted = trusted;
    TrackUntrusted(node);
  }
  TellEnded();
  return 0;
}

bool CStreamSocket::ServesDevice(int socket, const wchar_t* ip, int port, const wchar_t* mac) {
  if (ip == nullptr || mac == nullptr) return false;
  ListLock guard(this);
  const DeviceNode* node = FindAccepted(socket, ip, port);
  return node != nullptr && node->trusted && Serving(node) && node->macKey == MacKey(mac);
}

bool CStreamSocket::MayAnswer(int socket, const wchar_t* ip, int port, const wchar_t* mac) {
  if (ip == nullptr || mac == nullptr) return false;
  ListLock guard(this);
  const DeviceNode* node = FindAccepted(socket, ip, port);
  return node != nullptr && node->trusted && IsOpen(node) && node->macKey == MacKey(mac);
}

CString CStreamSocket::GetTrustedMacByAddress(const wchar_t* ip, int port, int socket) {
  if (ip == nullptr) return CString();
  ListLock guard(this);
  return FindTrustedMac(ip, port, socket);
}

std::vector<CString> CStreamSocket::GetTrustedMacs(const std::vector<const DeviceMsgNode*>& frames,
                                                   std::vector<bool>* open) {
  std::vector<CString> macs(frames.size());
  if (open != nullptr) open->assign(frames.size(), false);
  ListLock guard(this);
  for (size_t i = 0; i < frames.size(); ++i) {
    // A run holds a few frames of each connection in a row.
    if (i > 0 && frames[i]->socket == frames[i - 1]->socket && frames[i]->port == frames[i - 1]->port &&
        SameIp(frames[i]->peerIP, frames[i - 1]->peerIP)) {
      macs[i] = macs[i - 1];
      if (open != nullptr) (*open)[i] = (*open)[i - 1];
      continue;
    }
    const DeviceNode* node = FindAccepted(frames[i]->socket, frames[i]->peerIP, frames[i]->port);
    if (node == nullptr || !node->trusted) continue;
    macs[i] = CString(node->info.Mac);
    if (open != nullptr) (*open)[i] = IsOpen(node);
  }
  return macs;
}

CString CStreamSocket::FindTrustedMac(const wchar_t* ip, int port, int socket) {
  // The connection the socket was accepted for, also when it has been closed
  // since (it stays listed until it is removed), and only while it is the
  // one with that address. Never a connection found by its address alone: a
  // frame that did not come on the connection does not speak for it.
  const DeviceNode* node = FindAccepted(socket, ip, port);
  return node != nullptr && node->trusted ? CString(node->info.Mac) : CString();
}

DeviceNode* CStreamSocket::FindTrustHolder(const wchar_t* mac, const wchar_t* otherThanIp) {
  const std::vector<DeviceNode*>* nodes = FindByMac(mac);
  if (nodes == nullptr) return nullptr;
  for (DeviceNode* node : *nodes) {
    if (node->trusted && Serving(node) && (otherThanIp == nullptr || !SameIp(node->info.IP, otherThanIp))) {
      return node;
    }
  }
  return nullptr;
}

DeviceNode* CStreamSocket::FindLiveTrustHolder(const wchar_t* mac, const wchar_t* otherThanIp) {
  for (DeviceNode* node = FindTrustHolder(mac, otherThanIp); node != nullptr;
       node = FindTrustHolder(mac, otherThanIp)) {
    // Its peer reset it (the system knows, the loop has not read it yet: a
    // connection paused, or waiting for the database): it has ended, and
    // holds the MAC no more. (Closing it ends its trust.)
    tcp_info info{};
    socklen_t length = sizeof info;
    if (node->socket <= 0 || ::getsockopt(node->socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_CLOSE) {
      return node;
    }
    Close(node);
    changed_ = true;
    ended_ = true;
  }
  return nullptr;
}

int CStreamSocket::FindTrustHolderElsewhere(const wchar_t* mac, const wchar_t* ip, DeviceAddress* holder) {
  if (mac == nullptr || ip == nullptr || holder == nullptr || mac[0] == 0) return -1;
  int found = -1;
  {
    ListLock guard(this);
    if (const DeviceNode* node = FindLiveTrustHolder(mac, ip); node != nullptr) {
      *holder = Address(node);
      found = 0;
    }
  }
  TellEnded();
  return found;
}

CStreamSocket::TrustClaim CStreamSocket::TrustConnection(int socket, const wchar_t* ip, int port,
                                                         const wchar_t* mac) {
  TrustClaim claim;
  if (ip == nullptr || mac == nullptr || mac[0] == 0) return claim;
  {
    ListLock guard(this);
    DeviceNode* node = Find(socket);
    if (node == nullptr || !SameIp(node->info.IP, ip) || node->info.Port != port || !Serving(node)) return claim;
    // While another address's connection holds the MAC, the claim is not
    // believed: the trust moves only once that connection has ended.
    if (const DeviceNode* holder = FindLiveTrustHolder(mac, ip); holder != nullptr) {
      claim.result = TrustClaim::Result::kHeldElsewhere;
      claim.holder = Address(holder);
      return claim;
    }
    SafeWcscpy(node->info.Mac, std::size(node->info.Mac), mac);
    IndexMac(node);
    if (!node->trusted) {
      // What its system takes of the answers at once is bounded (the rest
      // waits in the connection's outgoing bytes, where what a person at a
      // door waits for goes ahead of it): on a slow link a door's answer
      // waits behind no more than this.
      const int buffer = kTrustedSendBuffer;
      ::setsockopt(node->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    node->trusted = true;
    TrackUntrusted(node);
    // An older connection of the same address that holds it is the same
    // device's, broken without a word (or a host there that is not the
    // device): the new claim takes its place. Frames of it already read are
    // still handled as its device's.
    std::vector<DeviceNode*> older;
    for (DeviceNode* other : *FindByMac(mac)) {
      if (other != node && other->trusted && Serving(other)) older.push_back(other);
    }
    for (DeviceNode* other : older) {
      claim.replaced.push_back(Address(other));
      Close(other);
      changed_ = true;
    }
    claim.result = TrustClaim::Result::kTrusted;
  }
  // Work beside the worker for the connections it replaced is dropped.
  TellEnded();
  const Clock::time_point now = now_();
  for (const DeviceAddress& old : claim.replaced) {
    uint64_t heldBack = 0;
    if (!replacedLog_.Allow(MacKey(mac), now, &heldBack)) continue;
    GetLogger()->Info(L"%s: %s reported from (%s:%d) while its connection (%s:%d) was open; that connection is "
                      L"closed.%s",
                      L"CStreamSocket::TrustConnection", mac, ip, port, old.IP, old.port,
                      CLogRate::HeldBackText(heldBack).c_str());
  }
  return claim;
}

std::vector<CString> CStreamSocket::GetTrustedMacsAtIp(const std::wstring& ip) {
  std::vector<CString> macs;
  ListLock guard(this);
  const auto found = byIp_.find(ip);
  if (found == byIp_.end()) return macs;
  for (const DeviceNode* node : found->second) {
    if (!node->trusted || !Serving(node) || node->info.Mac[0] == 0) continue;
    const CString mac(node->info.Mac);
    if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
  }
  return macs;
}

std::vector<CString> CStreamSocket::GetServedMacs() {
  std::vector<CString> macs;
  std::unordered_set<std::wstring> seen;
  ListLock guard(this);
  for (const DeviceNode* node : connections_) {
    if (!node->trusted || !Serving(node) || node->info.Mac[0] == 0) continue;
    if (seen.insert(node->macKey).second) macs.emplace_back(node->info.Mac);
  }
  return macs;
}

int CStreamSocket::GetAddressByMac(const wchar_t* mac, DeviceAddress* address) {
  if (mac == nullptr || address == nullptr) return -1;
  ListLock guard(this);
  // Only the device's trusted connection: another that named the MAC (a
  // host whose claim was refused, one whose trust ended) is not the device.
  const DeviceNode* node = FindTrustHolder(mac, nullptr);
  if (node == nullptr) return -1;
  *address = Address(node);
  return 0;
}

int CStreamSocket::GetReportingAddressByMac(const wchar_t* mac, DeviceAddress* address) {
  if (mac == nullptr || address == nullptr) return -1;
  ListLock guard(this);
  const DeviceNode* node = FindTrustHolder(mac, nullptr);
  if (node == nullptr) {
    const std::vector<DeviceNode*>* nodes = FindByMac(mac);
    if (nodes == nullptr) return -1;
    const auto open = std::find_if(nodes->rbegin(), nodes->rend(), [](const DeviceNode* n) { return Serving(n); });
    if (open == nodes->rend()) return -1;
    node = *open;
  }
  *address = Address(node);
  return 0;
}

int CStreamSocket::GetConnection(const wchar_t* ip, int port, ServiceDeviceInfo* info) {
  if (ip == nullptr || info == nullptr || port == 0) return -1;
  ListLock guard(this);
  const DeviceNode* node = FindByAddress(ip, port);
  if (node == nullptr) return -1;
  *info = node->info;
  return 0;
}

void CStreamSocket::CloseConnectionByMac(const wchar_t* mac) {
  if (mac == nullptr) return;
  {
    ListLock guard(this);
    const std::vector<DeviceNode*>* nodes = FindByMac(mac);
    if (nodes == nullptr) return;
    for (DeviceNode* node : *nodes) {
      if (std::wcscmp(node->info.Mac, mac) == 0) {
        Close(node);
        changed_ = true;
      }
    }
  }
  TellEnded();
}

void CStreamSocket::CloseConnection(const wchar_t* ip, int port) {
  if (ip == nullptr) return;
  {
    ListLock guard(this);
    const auto found = byIp_.find(ip);
    if (found == byIp_.end()) return;
    for (DeviceNode* node : found->second) {
      if (node->info.Port == port) {
        Close(node);
        changed_ = true;
      }
    }
  }
  TellEnded();
}

int CStreamSocket::SendHeartBeat() {
  constexpr size_t kProbeLength = sizeof kHeartBeatProbe - 1;
  struct Probe {
    DeviceNode* node;
    int socket;
    ssize_t sent;
    int error;
  };
  std::vector<Probe> probes;
  {
    ListLock guard(this);
    for (DeviceNode* node : connections_) {
      if (node->info.NodeappVersion > 1 || !Serving(node) || node->desktop) continue;
      // Never waits: a full send buffer means the device is busy reading,
      // not gone; a probe that goes out in part is completed after it.
      if (node->sending || !node->outgoing.empty()) continue;
      Claim(node);
      probes.push_back({node, node->socket, 0, 0});
    }
  }
  // Sent outside the lock (thousands of devices): the server loop goes on.
  for (Probe& probe : probes) {
    do {
      probe.sent = ::send(probe.socket, kHeartBeatProbe, kProbeLength, MSG_NOSIGNAL | MSG_DONTWAIT);
      probe.error = probe.sent < 0 ? errno : 0;
    } while (probe.sent < 0 && probe.error == EINTR);
  }
  std::vector<int> flush;  // connections whose queued bytes may go out now
  {
    ListLock guard(this);
    for (const Probe& probe : probes) {
      DeviceNode* node = probe.node;
      node->sending = false;
      --senders_;
      const bool full = probe.sent < 0 && (probe.error == EAGAIN || probe.error == EWOULDBLOCK);
      if (probe.sent <= 0 && !full) {
        {
          // What the peer does decides this line: it passes the input gate.
          const CInputScope scope(node->info.IP, node->trusted ? node->info.Mac : nullptr);
          GetLogger()->Info(L"%s %s:%d disconnected....", GetLocalTimeText().GetString(), node->info.IP,
                            node->info.Port);
        }
        // Removed with the other closed connections, once its frames that
        // wait are handled.
        CloseNow(node);
        changed_ = true;
        continue;
      }
      if (probe.sent > 0) {
        // On the connection's stream like any send (what its device
        // acknowledged is counted in it).
        node->streamPut += kProbeLength;
        node->streamTaken += static_cast<uint64_t>(probe.sent);
      }
      if (probe.sent > 0 && static_cast<size_t>(probe.sent) < kProbeLength) {
        node->outgoing.insert(node->outgoing.begin(), kHeartBeatProbe + probe.sent, kHeartBeatProbe + kProbeLength);
        node->outgoingLead = kProbeLength - static_cast<size_t>(probe.sent);
      }
      if (node->closeWanted) {
        CloseNow(node);
        changed_ = true;
      } else if (!node->outgoing.empty() && probe.sent == static_cast<ssize_t>(kProbeLength)) {
        flush.push_back(node->socket);
      }
    }
  }
  // A connection closed for a failed probe while work beside the worker was
  // done for it: told now, not at the server loop's next wake-up.
  TellEnded();
  for (int socket : flush) SendOutgoing(socket);
  return 0;
}

int CStreamSocket::ResetHeartBeat(int socket) {
  ListLock guard(this);
  DeviceNode* node = Find(socket);
  if (node == nullptr) return -1;
  node->heartBeatCountdown = kHeartBeatCountdownStart;
  return 0;
}

void CStreamSocket::AgeConnections() {
  struct Silent {
    DeviceAddress address;
    CString mac;
    bool trusted;
  };
  std::vector<Silent> silent;
  {
    ListLock guard(this);
    for (DeviceNode* node : connections_) {
      if (node->info.NodeappVersion > 1) node->heartBeatCountdown -= kHeartBeatCountdownStep;
      if (node->heartBeatCountdown <= 0 && IsOpen(node)) {
        // Removed like any closed connection: its trust ends with it and
        // its device goes offline.
        silent.push_back({Address(node), CString(node->info.Mac), node->trusted});
        Close(node);
        changed_ = true;
      }
    }
  }
  TellEnded();
  const Clock::time_point now = now_();
  for (const auto& [address, mac, trusted] : silent) {
    uint64_t heldBack = 0;
    if (!silentLog_.Allow(address.IP, now, &heldBack, !trusted)) continue;
    GetLogger()->Info(L"%s: %s:%d (%s) sent nothing for its heartbeat period; the connection is closed.%s",
                      L"CStreamSocket::AgeConnections", address.IP, address.port, mac.GetString(),
                      CLogRate::HeldBackText(heldBack).c_str());
  }
}

void CStreamSocket::CloseUnidentified() {
  const Clock::time_point now = now_();
  std::vector<DeviceAddress> closed;
  int seconds = 0;
  {
    ListLock guard(this);
    CloseDropping(now);
    seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limits_.identifyWithin).count());
    if (awaiting_ > 0) {
      for (DeviceNode* node : connections_) {
        // The time runs from the request, so that a connection the worker
        // was too busy to ask meanwhile is not closed for it.
        if (!node->awaiting || !node->asked || !IsOpen(node)) continue;
        // Its first status report waits to be handled: it has answered in
        // time. Nothing else it sends keeps it, nor anything after a report
        // of it was handled that did not identify it.
        if (now - node->askedAt < limits_.identifyWithin || ReportWaits(node)) continue;
        closed.push_back(Address(node));
        Close(node);
        changed_ = true;
      }
    }
  }
  TellEnded();
  for (const DeviceAddress& address : closed) {
    uint64_t heldBack = 0;
    if (!unidentifiedLog_.Allow(address.IP, now, &heldBack)) continue;
    GetLogger()->Info(L"%s: %s:%d sent no readable status report within %d s of its connection; the connection is "
                      L"closed.%s",
                      L"CStreamSocket::CloseUnidentified", address.IP, address.port, seconds,
                      CLogRate::HeldBackText(heldBack).c_str());
  }
  // The counts of sources whose minute ended without another line.
  for (const auto& [ip, count] : refusedLog_.TakeHeldBack(now)) {
    GetLogger()->Warn(L"%s: %llu more connections from %s were refused in the last minute.",
                      L"CStreamSocket::Run", static_cast<unsigned long long>(count), ip.c_str());
  }
  for (const auto& [ip, count] : unidentifiedLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %llu more connections from %s were closed without a status report in the last minute.",
                      L"CStreamSocket::CloseUnidentified", static_cast<unsigned long long>(count), ip.c_str());
  }
  for (const auto& [ip, count] : connectedLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %llu more connections from %s were taken in the last minute.", L"CStreamSocket::Run",
                      static_cast<unsigned long long>(count), ip.c_str());
  }
  for (const auto& [ip, count] : gaveWayLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %llu more connections from %s were closed to make room for new ones in the last minute.",
                      L"CStreamSocket::Run", static_cast<unsigned long long>(count), ip.c_str());
  }
  for (const auto& [ip, count] : silentLog_.TakeHeldBack(now)) {
    GetLogger()->Info(L"%s: %llu more silent connections from %s were closed in the last minute.",
                      L"CStreamSocket::AgeConnections", static_cast<unsigned long long>(count), ip.c_str());
  }
  for (const auto& [mac, count] : droppedLog_.TakeHeldBack(now, false)) {
    GetLogger()->Warn(L"%s: %llu more frames of %s were dropped unanswered in the last minute: its connection or "
                      L"all together held as many frames as they may.",
                      L"CStreamSocket::Run", static_cast<unsigned long long>(count), mac.c_str());
  }
  ReportLocalPeerRefusals(localRefusals_);
}

void CStreamSocket::SetConnectionLimits(const ConnectionLimits& limits) {
  ListLock guard(this);
  limits_ = limits;
  limits_.perAddress = std::max(1, limits_.perAddress);
  limits_.unidentified = std::max(1, limits_.unidentified);
  if (acceptHeld_) {
    acceptHeld_ = false;
    roomFreed_ = true;
    Wake();
  }
}

ConnectionLimits CStreamSocket::GetConnectionLimits() {
  ListLock guard(this);
  return limits_;
}

void CStreamSocket::SetConnectionRoomForTesting(size_t room) {
  ListLock guard(this);
  connectionRoom_ = room;
}

void CStreamSocket::SetClockForTesting(std::function<Clock::time_point()> now) {
  now_ = now ? std::move(now) : [] { return Clock::now(); };
}

void CStreamSocket::RemoveClosedConnections() {
  std::vector<DeviceAddress> gone;
  std::vector<std::wstring> trusted;  // the MACs they were trusted with
  std::vector<ConnectionReceipts> receipts;
  // The frames they held, dropped with them.
  struct Dropped {
    DeviceAddress address;
    int socket;
    uint64_t connection;
    std::deque<HeldFrame> frames;
  };
  std::vector<Dropped> dropped;
  const auto now = std::chrono::steady_clock::now();
  {
    ListLock guard(this);
    for (auto it = connections_.begin(); it != connections_.end();) {
      DeviceNode* node = *it;
      // Open and not ended, or its frames still wait: they are handled (and
      // answered) as its own first. One its peer ended is closed here, after
      // the answers to its frames went out (its peer may read after its
      // end; one whose socket takes nothing for kEndedDrainStall is given
      // up), unless a thread sends on it or it still holds frames it sent
      // before its end (looked at again once that is done).
      const bool draining = (!node->outgoing.empty() || node->unacked > 0) &&
                            now - std::max(node->endReadAt, node->lastTakenAt) < kEndedDrainStall;
      if ((node->socket > 0 &&
           (!node->endRead || node->sending || !node->heldFrames.Empty() || node->held || draining)) ||
          node->queued > 0 || node->serving) {
        ++it;
        continue;
      }
      it = connections_.erase(it);
      gone.push_back(Address(node));
      trusted.push_back(node->trusted ? std::wstring(node->info.Mac) : std::wstring());
      receipts.push_back({node->serial, node->lastReceived});
      if (!node->heldFrames.Empty()) {
        dropped.push_back({Address(node), node->accepted, node->serial, heldRoom_.Release(node->heldFrames)});
      }
      Delete(node);
    }
  }
  // Told outside the lock, in removal order: the sink touches the database,
  // and the server loop goes on meanwhile.
  if (events_ == nullptr) return;
  if (!dropped.empty()) {
    auto msg = std::make_unique<DeviceMsgNode>();
    for (const Dropped& d : dropped) {
      SafeWcscpy(msg->peerIP, kPeerIpSize, d.address.IP);
      msg->port = d.address.port;
      msg->socket = d.socket;
      msg->connection = d.connection;
      for (const HeldFrame& frame : d.frames) {
        RestoreHeld(frame, msg.get());
        events_->OnFrameDropped(*msg, true);
      }
    }
  }
  if (!gone.empty()) events_->OnDevicesDisconnected(gone, trusted, receipts);
}

int CStreamSocket::ConnectionCount() {
  ListLock guard(this);
  return static_cast<int>(connections_.size());
}
