#include "service/net/LocalPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/log/LogRate.h"
#include "core/log/Logger.h"
#include "platform/mfc/CString.h"

namespace {

// The kernel answers an exact query while the question is sent; when the
// answer is not there at once, the loop waits no longer than this for it.
constexpr auto kDiagWait = std::chrono::milliseconds(10);

constexpr wchar_t kFunc[] = L"CLocalPeers::Accept";

// An address of the kernel's answer: IPv4, or IPv4 mapped into IPv6 for a
// socket of the IPv6 family.
bool SameAddress(uint8_t family, const uint32_t* words, uint32_t address) {
  if (family == AF_INET) return words[0] == address;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == address;
}

CString UserName(uid_t uid) {
  passwd entry{};
  passwd* result = nullptr;
  std::array<char, 1024> buffer;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr) {
    return CString::FromUtf8(result->pw_name);
  }
  return CString(L"?");
}

// The owners refusals are counted by: a user, or a socket whose owner
// cannot be told.
constexpr wchar_t kUnknownOwner[] = L"unknown";
constexpr wchar_t kGoneOwner[] = L"gone";
constexpr wchar_t kResetOwner[] = L"reset";
constexpr wchar_t kUidOwner[] = L"uid ";

// Why connections of that owner are refused, for the log. The user's name
// is looked up only here, when a line is written.
CString Reason(const std::wstring& owner) {
  CString reason;
  if (owner == kUnknownOwner) {
    reason = L"the owner of its socket cannot be found";
  } else if (owner == kGoneOwner) {
    reason = L"its socket is no longer held by a program";
  } else if (owner == kResetOwner) {
    reason = L"it was reset by its other end before it was taken";
  } else if (owner.rfind(kUidOwner, 0) == 0) {
    const auto uid = static_cast<uid_t>(std::wcstoul(owner.c_str() + std::wcslen(kUidOwner), nullptr, 10));
    reason.Format(L"it belongs to user %s (uid %u), not to the service's user or root", UserName(uid).GetString(),
                  static_cast<unsigned>(uid));
  } else {
    reason = CString(owner.c_str());
  }
  return reason;
}

bool Refuse(CLogRate& refusals, const std::wstring& owner, int port) {
  uint64_t heldBack = 0;
  if (!refusals.Allow(owner, &heldBack)) return false;
  GetLogger()->Warn(L"%s: local connection from port %d refused: %s.%s", kFunc, port, Reason(owner).GetString(),
                    CLogRate::HeldBackText(heldBack).c_str());
  return false;
}

// True when the connection on the socket has already ended by a reset of
// its other end (the kernel has closed it): nothing of it can be served.
bool WasReset(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_CLOSE;
}

}  // namespace

CLocalPeers::~CLocalPeers() {
  if (diag_ >= 0) ::close(diag_);
}

std::optional<LocalPeerSocket> CLocalPeers::Find(const sockaddr_in& peer, const sockaddr_in& local) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = ++sequence_;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  // The socket's own end is the peer; it is connected to our end. An exact
  // query also finds a socket of the IPv6 family connected through a mapped
  // IPv4 address.
  query.request.id.idiag_sport = peer.sin_port;
  query.request.id.idiag_dport = local.sin_port;
  query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const auto ask = [&] {
    if (diag_ < 0) diag_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    return diag_ >= 0 && ::sendto(diag_, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                                  sizeof kernel) == static_cast<ssize_t>(sizeof query);
  };
  if (!ask()) {
    // A socket the kernel no longer takes questions on is opened again.
    if (diag_ >= 0) ::close(diag_);
    diag_ = -1;
    if (!ask()) return std::nullopt;
  }
  // Answers to earlier questions that came too late are passed over.
  const auto end = std::chrono::steady_clock::now() + kDiagWait;
  alignas(nlmsghdr) std::array<char, 8192> answer;
  for (;;) {
    const ssize_t length = ::recv(diag_, answer.data(), answer.size(), MSG_DONTWAIT);
    if (length < 0) {
      if (errno == EINTR || errno == ENOBUFS) continue;  // ENOBUFS: answers were dropped, ours may follow
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{diag_, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(left.count()));
      continue;
    }
    int left = static_cast<int>(length);
    for (const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != query.header.nlmsg_seq) continue;
      // Ours: the socket, or an error (none listed).
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // Only the connected socket itself counts; a lookup that fell back to
      // a listening socket on the same port names someone else.
      if (socket->id.idiag_sport != peer.sin_port || socket->id.idiag_dport != local.sin_port ||
          !SameAddress(socket->idiag_family, socket->id.idiag_src, peer.sin_addr.s_addr) ||
          !SameAddress(socket->idiag_family, socket->id.idiag_dst, local.sin_addr.s_addr) ||
          socket->idiag_state == TCP_LISTEN) {
        return std::nullopt;
      }
      return LocalPeerSocket{socket->idiag_uid, socket->idiag_inode != 0};
    }
  }
}

bool CLocalPeers::Accept(int socket, const sockaddr_in& peer, CLogRate& refusals) {
  // Only 127.0.0.1 is taken as the desktop program (devices, and the
  // simulated ones on 127.0.0.2 and up, are served as devices).
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return true;
  const int port = ntohs(peer.sin_port);
  // Told without asking anyone: a flood of connections reset at once costs
  // a look each.
  if (WasReset(socket)) return Refuse(refusals, kResetOwner, port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  std::optional<LocalPeerSocket> other;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
    other = Find(peer, local);
  }
  if (!other) return Refuse(refusals, kUnknownOwner, port);
  if (!other->held) return Refuse(refusals, kGoneOwner, port);
  if (other->uid != 0 && other->uid != ::geteuid()) {
    return Refuse(refusals, kUidOwner + std::to_wstring(other->uid), port);
  }
  return true;
}

void ReportLocalPeerRefusals(CLogRate& refusals) {
  for (const auto& [owner, count] : refusals.TakeHeldBack()) {
    GetLogger()->Warn(L"%s: %llu more local connections refused in the last minute: %s.", kFunc,
                      static_cast<unsigned long long>(count), Reason(owner).GetString());
  }
}
