#include "service/net/StreamSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "platform/win/Process.h"
#include "service/net/LocalPeer.h"
#include "service/util/ServiceUtil.h"

namespace {

constexpr int kListenBacklog = 10000;
constexpr int kPollTimeoutMs = 2000;
constexpr char kHeartBeatProbe[] = "HeartBeat";

bool SameIp(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b) == 0; }

}  // namespace

DeviceNode::~DeviceNode() { CloseSocket(); }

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
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int CStreamSocket::CreateListenSocket(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    GetLogger()->Error(L"createSocket failed.");
    return -1;
  }
  const int reuse = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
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
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  listenPort_ = ntohs(address.sin_port);
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = fd;
  if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
  // Buffered bytes (under one frame when a socket is read) and one read.
  auto work = std::make_unique<uint8_t[]>(2 * kMaxFrameSize);
  std::vector<pollfd> fds;
  std::vector<int> released;
  while (running_) {
    fds.clear();
    released.clear();
    fds.push_back({listenSocket_, POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    {
      CAutoLock guard(&lock_);
      for (DeviceNode* node : connections_) {
        if (node->socket <= 0) continue;
        // A peer that does not take what it is sent is not read meanwhile.
        const bool sending = !node->outgoing.empty();
        bool reading = false;
        if (!sending && !intakeHeld_) {
          if (node->held) {
            // Its held frames are cut before its socket is read again.
            if (node->queued <= connectionLimit_ / 2) released.push_back(node->socket);
          } else {
            reading = node->queued < connectionLimit_;
          }
        }
        const short events = static_cast<short>((reading ? POLLIN : 0) | (sending ? POLLOUT : 0));
        if (events != 0) fds.push_back({node->socket, events, 0});
      }
    }
    if (!released.empty()) {
      for (int socket : released) ServeConnection(socket, false, work.get());
      continue;
    }
    const int ready = ::poll(fds.data(), fds.size(), kPollTimeoutMs);
    if (!running_) break;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
    }
    if (fds[0].revents & POLLIN) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd < 0) {
        // The server goes on: the cause (a peer that gave up, no free
        // descriptor) is passing. A short pause keeps a lasting cause from
        // spinning the loop.
        GetLogger()->Error(L"accept failed.nSockFd=%d, nRet=%d", listenSocket_, errno);
        orvo::process::SleepMs(50);
      } else if (!AcceptLocalPeer(fd, peer)) {
        ::close(fd);  // another user's program on the desktop program's address
      } else {
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const CString ip = CString::FromUtf8(text);
        const int port = ntohs(peer.sin_port);
        GetLogger()->Info(L"%s:%d connected", ip.GetString(), port);
        AddConnection(ip.GetString(), port, fd);
        if (events_ != nullptr) events_->OnNewConnection(ip.GetString(), port);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].events & POLLOUT) {
        SendOutgoing(fds[i].fd);
      } else {
        ServeConnection(fds[i].fd, true, work.get());
      }
    }
  }
  CAutoLock guard(&lock_);
  while (!connections_.empty()) {
    Delete(connections_.front());
    connections_.pop_front();
  }
  if (listenSocket_ >= 0) ::close(listenSocket_);
  listenSocket_ = -1;
  return 0;
}

DeviceNode* CStreamSocket::Find(int socket) {
  const auto found = bySocket_.find(socket);
  if (found == bySocket_.end() || found->second->socket != socket) return nullptr;
  return found->second;
}

void CStreamSocket::Delete(DeviceNode* node) {
  const auto found = bySocket_.find(node->accepted);
  if (found != bySocket_.end() && found->second == node) bySocket_.erase(found);
  delete node;
}

void CStreamSocket::ServeConnection(int socket, bool read, uint8_t* work) {
  DeviceMsgNode* msg = cut_.get();
  int length = 0;
  int allowance = 0;
  {
    CAutoLock guard(&lock_);
    DeviceNode* conn = Find(socket);
    if (conn == nullptr) return;  // closed by the worker meanwhile
    length = static_cast<int>(conn->buffered.size());
    if (length > 0) std::memcpy(work, conn->buffered.data(), conn->buffered.size());
    if (read) {
      // Never blocks: a socket closed and reused since the poll may have
      // nothing to read.
      const ssize_t got = ::recv(socket, work + length, kMaxFrameSize, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (got <= 0) {
        // Only an incomplete frame can be buffered when a socket is read.
        conn->CloseSocket();
        changed_ = true;
        return;
      }
      length += static_cast<int>(got);
    }
    conn->buffered.clear();
    // The frames this pass may hand on are counted at once, so that a
    // handler finishing one meanwhile never finds the count short.
    allowance = std::max(0, std::min(connectionLimit_ - conn->queued, intakeLimit_ - queued_));
    conn->queued += allowance;
    queued_ += allowance;
    *msg = DeviceMsgNode{};
    SafeWcscpy(msg->peerIP, kPeerIpSize, conn->info.IP);
    msg->port = conn->info.Port;
  }
  // Cut the frames out of buffered + new bytes, outside the lock.
  int handed = 0;
  int offset = 0;
  int position = -1;
  bool held = false;
  while (offset < length) {
    if (handed == allowance) {
      held = true;
      break;
    }
    position = -1;
    if (ParseFrame(work + offset, length - offset, &position, msg) != 0) break;
    msg->socket = socket;
    if (events_ != nullptr && events_->OnTcpMsg(msg) == 0) ++handed;
    offset += position;
    position = -2;  // everything consumed so far
  }
  int keep = length;  // where the bytes to keep begin
  if (held) {
    keep = offset;
  } else if (offset < length && position >= 0) {
    keep = offset + position;
  }
  CAutoLock guard(&lock_);
  queued_ -= allowance - handed;
  if (queued_ >= intakeLimit_) intakeHeld_ = true;
  if (DeviceNode* conn = Find(socket)) {
    conn->queued -= allowance - handed;
    conn->buffered.assign(work + keep, work + length);
    conn->held = held;
  }
}

bool CStreamSocket::CountFrameDone(int socket, const wchar_t* ip, int port) {
  bool wake = false;
  if (queued_ > 0) --queued_;
  if (intakeHeld_ && queued_ <= intakeLimit_ / 2) {
    intakeHeld_ = false;
    wake = true;
  }
  DeviceNode* conn = Find(socket);
  if (conn != nullptr && ip != nullptr && SameIp(conn->info.IP, ip) && conn->info.Port == port && conn->queued > 0) {
    // Half of a full connection's frames done: it is served again.
    if (--conn->queued == connectionLimit_ / 2) wake = true;
  }
  return wake;
}

void CStreamSocket::FrameDone(int socket, const wchar_t* ip, int port) {
  bool wake = false;
  {
    CAutoLock guard(&lock_);
    wake = CountFrameDone(socket, ip, port);
  }
  if (wake) Wake();
}

void CStreamSocket::FramesDone(const std::vector<const DeviceMsgNode*>& frames) {
  bool wake = false;
  {
    CAutoLock guard(&lock_);
    for (const DeviceMsgNode* frame : frames) {
      if (CountFrameDone(frame->socket, frame->peerIP, frame->port)) wake = true;
    }
  }
  if (wake) Wake();
}

void CStreamSocket::SetIntakeLimits(int perConnection, int total) {
  CAutoLock guard(&lock_);
  connectionLimit_ = std::max(1, perConnection);
  intakeLimit_ = std::max(1, total);
}

int CStreamSocket::QueuedFrames() {
  CAutoLock guard(&lock_);
  return queued_;
}

int CStreamSocket::AddConnection(const wchar_t* ip, int port, int socket) {
  if (ip == nullptr) return -1;
  auto* node = new DeviceNode();
  SafeWcscpy(node->info.IP, std::size(node->info.IP), ip);
  node->info.Port = port;
  node->socket = socket;
  node->accepted = socket;
  CAutoLock guard(&lock_);
  connections_.push_back(node);
  bySocket_[socket] = node;
  return 0;
}

int CStreamSocket::SendTcpMsg(const wchar_t* ip, int port, const void* data, int length) {
  if (data == nullptr || length <= 0) {
    GetLogger()->Error(L"SendTcpMsg failed.");
    return -1;
  }
  return SendTcpFrames(ip, port, static_cast<const uint8_t*>(data), {length}) == 1 ? 0 : -1;
}

int CStreamSocket::SendTcpFrames(const wchar_t* ip, int port, const uint8_t* data, const std::vector<int>& lengths) {
  long length = 0;
  for (int frame : lengths) length += std::max(frame, 0);
  long taken = -1;  // no connection
  if (ip != nullptr && data != nullptr && length > 0) {
    CAutoLock guard(&lock_);
    for (DeviceNode* node : connections_) {
      if (SameIp(node->info.IP, ip) && (port == 0 || node->info.Port == port)) {
        taken = Transmit(node, data, static_cast<size_t>(length));
        break;
      }
    }
  }
  int whole = 0;
  long start = 0;
  for (int frame : lengths) {
    if (taken >= 0) {
      const long sent = std::clamp(taken - start, 0L, static_cast<long>(frame));
      GetLogger()->Debug(L"SendTcpMsg %s:%d, %d(%d) bytes", ip, port, static_cast<int>(sent), frame);
      if (sent == frame && frame > 0) {
        ++whole;
        start += frame;
        continue;
      }
    }
    GetLogger()->Error(L"SendTcpMsg failed.");
    start += frame;
  }
  return whole;
}

long CStreamSocket::Transmit(DeviceNode* node, const uint8_t* data, size_t length) {
  if (node->socket <= 0) return -1;
  if (!node->outgoing.empty()) {
    if (node->outgoing.size() >= kOutgoingLimit) return -1;
    node->outgoing.insert(node->outgoing.end(), data, data + length);
    return static_cast<long>(length);
  }
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ::send(node->socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return sent > 0 ? static_cast<long>(sent) : -1;  // broken: found out by the next read
    sent += static_cast<size_t>(n);
  }
  if (sent < length) {
    node->outgoing.assign(data + sent, data + length);
    Wake();
  }
  return static_cast<long>(length);
}

void CStreamSocket::SendOutgoing(int socket) {
  CAutoLock guard(&lock_);
  DeviceNode* conn = Find(socket);
  if (conn == nullptr) return;
  size_t sent = 0;
  while (sent < conn->outgoing.size()) {
    const ssize_t n =
        ::send(socket, conn->outgoing.data() + sent, conn->outgoing.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // The peer is gone: what waited cannot go out.
      conn->outgoing.clear();
      conn->CloseSocket();
      changed_ = true;
      return;
    }
    sent += static_cast<size_t>(n);
  }
  conn->outgoing.erase(conn->outgoing.begin(), conn->outgoing.begin() + static_cast<long>(sent));
}

int CStreamSocket::SetConnectionMac(const wchar_t* ip, int port, const wchar_t* mac) {
  if (ip == nullptr || mac == nullptr) return -1;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) {
      SafeWcscpy(node->info.Mac, std::size(node->info.Mac), mac);
      return 0;
    }
  }
  return -1;
}

CString CStreamSocket::GetMacByAddress(const wchar_t* ip, int port) {
  if (ip == nullptr) return CString();
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) return CString(node->info.Mac);
  }
  return CString();
}

int CStreamSocket::SetConnectionTrusted(const wchar_t* ip, int port, bool trusted) {
  if (ip == nullptr) return -1;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) {
      node->trusted = trusted;
      return 0;
    }
  }
  return -1;
}

CString CStreamSocket::GetTrustedMacByAddress(const wchar_t* ip, int port, int socket) {
  if (ip == nullptr) return CString();
  CAutoLock guard(&lock_);
  return FindTrustedMac(ip, port, socket);
}

std::vector<CString> CStreamSocket::GetTrustedMacs(const std::vector<const DeviceMsgNode*>& frames) {
  std::vector<CString> macs(frames.size());
  CAutoLock guard(&lock_);
  for (size_t i = 0; i < frames.size(); ++i) {
    // A run holds a few frames of each connection in a row.
    if (i > 0 && frames[i]->socket == frames[i - 1]->socket && frames[i]->port == frames[i - 1]->port &&
        SameIp(frames[i]->peerIP, frames[i - 1]->peerIP)) {
      macs[i] = macs[i - 1];
    } else {
      macs[i] = FindTrustedMac(frames[i]->peerIP, frames[i]->port, frames[i]->socket);
    }
  }
  return macs;
}

CString CStreamSocket::FindTrustedMac(const wchar_t* ip, int port, int socket) {
  // The connection the socket was accepted for, also when it has been closed
  // since (it stays listed until it is removed).
  const auto found = bySocket_.find(socket);
  if (found != bySocket_.end() && SameIp(found->second->info.IP, ip) && found->second->info.Port == port) {
    return found->second->trusted ? CString(found->second->info.Mac) : CString();
  }
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) {
      return node->trusted ? CString(node->info.Mac) : CString();
    }
  }
  return CString();
}

int CStreamSocket::FindOtherConnectionByMac(const wchar_t* mac, const wchar_t* ip, int port, DeviceAddress* address) {
  if (mac == nullptr || ip == nullptr || address == nullptr || mac[0] == 0) return -1;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (node->socket <= 0 || (SameIp(node->info.IP, ip) && node->info.Port == port)) continue;
    if (CString(node->info.Mac).CompareNoCase(mac) == 0) {
      *address = DeviceAddress{};
      SafeWcscpy(address->IP, kPeerIpSize, node->info.IP);
      address->port = node->info.Port;
      return 0;
    }
  }
  return -1;
}

int CStreamSocket::GetAddressByMac(const wchar_t* mac, DeviceAddress* address) {
  if (mac == nullptr || address == nullptr) return -1;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (CString(node->info.Mac).CompareNoCase(mac) == 0) {
      *address = DeviceAddress{};
      SafeWcscpy(address->IP, kPeerIpSize, node->info.IP);
      address->port = node->info.Port;
      return 0;
    }
  }
  return -1;
}

int CStreamSocket::GetConnection(const wchar_t* ip, int port, ServiceDeviceInfo* info) {
  if (ip == nullptr || info == nullptr) return -1;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) {
      *info = node->info;
      return 0;
    }
  }
  return -1;
}

void CStreamSocket::CloseConnectionByMac(const wchar_t* mac) {
  if (mac == nullptr) return;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (std::wcscmp(node->info.Mac, mac) == 0) {
      node->CloseSocket();
      changed_ = true;
    }
  }
  Wake();
}

void CStreamSocket::CloseConnection(const wchar_t* ip, int port) {
  if (ip == nullptr) return;
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (SameIp(node->info.IP, ip) && node->info.Port == port) {
      node->CloseSocket();
      changed_ = true;
    }
  }
  Wake();
}

int CStreamSocket::SendHeartBeat() {
  CAutoLock guard(&lock_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    DeviceNode* node = *it;
    if (node->info.NodeappVersion > 1 || node->socket <= 0 || IsDesktopPeer(node->info.IP)) {
      ++it;
      continue;
    }
    // Never waits: a full send buffer means the device is busy reading, not
    // gone. A probe that goes out in part is completed after it.
    if (!node->outgoing.empty()) {
      ++it;
      continue;
    }
    const ssize_t n = ::send(node->socket, kHeartBeatProbe, sizeof kHeartBeatProbe - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ++it;
      continue;
    }
    if (n > 0) {
      if (n < static_cast<ssize_t>(sizeof kHeartBeatProbe - 1)) {
        node->outgoing.assign(kHeartBeatProbe + n, kHeartBeatProbe + sizeof kHeartBeatProbe - 1);
      }
      ++it;
      continue;
    }
    it = connections_.erase(it);
    GetLogger()->Info(L"%s %s:%d disconnected....", GetLocalTimeText().GetString(), node->info.IP, node->info.Port);
    if (events_ != nullptr) events_->OnDeviceDisconnected(node->info.IP, node->info.Port);
    Delete(node);
  }
  Wake();
  return 0;
}

int CStreamSocket::ResetHeartBeat(int socket) {
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (node->socket == socket) {
      node->heartBeatCountdown = kHeartBeatCountdownStart;
      return 0;
    }
  }
  return -1;
}

void CStreamSocket::AgeConnections() {
  CAutoLock guard(&lock_);
  for (DeviceNode* node : connections_) {
    if (node->info.NodeappVersion > 1) node->heartBeatCountdown -= kHeartBeatCountdownStep;
    if (node->heartBeatCountdown <= 0) {
      node->CloseSocket();
      changed_ = true;
    }
  }
}

void CStreamSocket::RemoveClosedConnections() {
  CAutoLock guard(&lock_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    DeviceNode* node = *it;
    if (node->socket > 0) {
      ++it;
      continue;
    }
    it = connections_.erase(it);
    if (events_ != nullptr) events_->OnDeviceDisconnected(node->info.IP, node->info.Port);
    Delete(node);
  }
}

int CStreamSocket::ConnectionCount() {
  CAutoLock guard(&lock_);
  return static_cast<int>(connections_.size());
}
