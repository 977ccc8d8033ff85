/*
 * Runs a UDP multicast endpoint: Create binds the socket, joins the group and starts a thread that
 * polls for datagrams and hands each one, with its sender's address, to the events sink, while
 * SendTo sends on the caller's thread. A count of datagrams taken but not yet reported done holds
 * reading back, so each one the sink accepts needs a later DatagramDone. An eventfd wakes the poll
 * when reading may resume or the thread must end.
 */
#include "service/net/MulticastSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/log/Logger.h"
#include "core/util/StringUtil.h"
#include "service/net/InputLog.h"
#include "service/util/ServiceUtil.h"

namespace {

// Each router lowers this by one and drops the datagram at zero, so with 5 it passes at most four
// routers.
constexpr unsigned char kMulticastTtl = 5;

in_addr ToAddress(const wchar_t* text) {
  in_addr address{};
  if (text != nullptr) ::inet_pton(AF_INET, CString(text).ToUtf8().c_str(), &address);
  return address;
}

}  // namespace

CMulticastSocket::~CMulticastSocket() { Close(); }

int CMulticastSocket::Create(const wchar_t* group, int port) {
  if (group == nullptr) return 0;
  Close();
  port_ = port;
  group_ = group;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    GetLogger()->Error(L"Multicast Socket Create Error");
    if (fd >= 0) ::close(fd);
    return 0;
  }
  wchar_t localIp[16] = {0};
  GetLocalIP(localIp, 16);
  ip_mreq membership{};
  membership.imr_multiaddr = ToAddress(group);
  membership.imr_interface = ToAddress(localIp);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    GetLogger()->Error(L"IP_ADD_MEMBERSHIP Error");
    ::close(fd);
    return -1;
  }
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &kMulticastTtl, sizeof kMulticastTtl);
  // Set only after the join succeeded, so a failed Create leaves the object closed and SendTo
  // returns -1.
  socket_ = fd;
  joined_ = true;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  running_ = true;
  thread_ = std::thread([this] { ReceiveLoop(); });
  return 1;
}

void CMulticastSocket::JoinGroup(const wchar_t* interfaceIp) {
  if (socket_ < 0) return;
  const in_addr interfaceAddress = ToAddress(interfaceIp);
  if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0) {
    GetLogger()->Error(L"IP_MULTICAST_IF Error, Error code:%d.", errno);
  }
  ip_mreq membership{};
  membership.imr_multiaddr = ToAddress(group_.IsEmpty() ? L"238.8.8.1" : group_.GetString());
  membership.imr_interface = interfaceAddress;
  // Adding a membership the socket already holds on that interface would fail, so it is dropped
  // first; a failed drop is logged and the join is still tried.
  if (::setsockopt(socket_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership) != 0) {
    GetLogger()->Error(L"IP_DROP_MEMBERSHIP Error, Error code:%d.", errno);
  }
  if (::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    GetLogger()->Error(L"IP_ADD_MEMBERSHIP Error, Error code:%d.", errno);
  }
}

int CMulticastSocket::SendTo(const void* data, int length, const wchar_t* ip, int port) {
  if (socket_ < 0 || data == nullptr || length <= 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = ToAddress(ip);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return static_cast<int>(::sendto(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&address), sizeof address));
}

void CMulticastSocket::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void CMulticastSocket::Close() {
  running_ = false;
  Wake();
  // The thread polls both descriptors, so it must have ended before they are closed; the receive
  // thread itself therefore cannot call Close.
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  joined_ = false;
}

void CMulticastSocket::ReceiveLoop() {
  while (running_) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket_, POLLIN, 0}};
    const nfds_t count = queued_ < kDatagramLimit ? 2 : 1;
    if (::poll(fds, count, -1) <= 0) continue;
    if (!running_) break;
    if (fds[0].revents != 0) {
      uint64_t value = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
    }
    if (count == 2 && (fds[1].revents & POLLIN)) OnReceive();
  }
}

void CMulticastSocket::DatagramDone() {
  // Equality wakes the loop once on the way down: paused at 256, it reads again when the count
  // goes from 129 to 128, not already at 255.
  if (queued_.fetch_sub(1) - 1 == kDatagramLimit / 2) Wake();
}

void CMulticastSocket::OnReceive() {
  auto node = std::make_unique<DeviceMsgNode>();
  sockaddr_in sender{};
  socklen_t length = sizeof sender;
  // poll can report a datagram the kernel then discards; without MSG_DONTWAIT the thread could
  // block here and Close would wait for it. A longer datagram is cut to kMaxFrameSize.
  const ssize_t got = ::recvfrom(socket_, node->frame, kMaxFrameSize, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &length);
  if (got < 0) return;
  node->frameLength = static_cast<int32_t>(got);
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
  SafeWcscpy(node->peerIP, kPeerIpSize, CString::FromUtf8(text).GetString());
  node->port = ntohs(sender.sin_port);
  // Every line its receipt logs passes the input gate.
  const CInputScope scope(node->peerIP);
  // The node is freed on return, so the sink must copy what it keeps.
  if (events_ != nullptr && events_->OnMulticastMsg(node.get()) == 0) ++queued_;
}
