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
#include <cstring>
#include <cwchar>
#include <string>

#include "core/log/LogRate.h"
#include "core/log/Logger.h"
#include "platform/mfc/CString.h"

namespace {

// The kernel answers an exact query while the question is sent; when the
// answer is not there at once, the loop waits no longer than this for it.
constexpr int kDiagWaitMs = 10;

constexpr wchar_t kFunc[] = L"AcceptLocalPeer";

// An address of the kernel's answer: IPv4, or IPv4 mapped into IPv6 for a
// socket of the IPv6 family.
bool SameAddress(uint8_t family, const uint32_t* words, uint32_t address) {
  if (family == AF_INET) return words[0] == address;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == address;
}

std::optional<LocalPeerSocket> AskSocketDiag(const sockaddr_in& peer, const sockaddr_in& local) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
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
  std::optional<LocalPeerSocket> found;
  if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof query)) {
    alignas(nlmsghdr) std::array<char, 8192> answer;
    ssize_t length = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
      do {
        length = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
      } while (length < 0 && errno == EINTR);
      if (length >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || attempt > 0) break;
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, kDiagWaitMs);
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (length > 0 && NLMSG_OK(header, static_cast<unsigned>(length)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // Only the connected socket itself counts; a lookup that fell back to
      // a listening socket on the same port names someone else.
      if (socket->id.idiag_sport == peer.sin_port && socket->id.idiag_dport == local.sin_port &&
          SameAddress(socket->idiag_family, socket->id.idiag_src, peer.sin_addr.s_addr) &&
          SameAddress(socket->idiag_family, socket->id.idiag_dst, local.sin_addr.s_addr) &&
          socket->idiag_state != TCP_LISTEN) {
        found = LocalPeerSocket{socket->idiag_uid, socket->idiag_inode != 0};
      }
    }
  }
  ::close(fd);
  return found;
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
constexpr wchar_t kUidOwner[] = L"uid ";

// Why connections of that owner are refused, for the log. The user's name
// is looked up only here, when a line is written.
CString Reason(const std::wstring& owner) {
  CString reason;
  if (owner == kUnknownOwner) {
    reason = L"the owner of its socket cannot be found";
  } else if (owner == kGoneOwner) {
    reason = L"its socket is no longer held by a program";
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

}  // namespace

std::optional<LocalPeerSocket> FindLocalPeerSocket(const sockaddr_in& peer, const sockaddr_in& local) {
  return AskSocketDiag(peer, local);
}

bool AcceptLocalPeer(int socket, const sockaddr_in& peer, CLogRate& refusals) {
  // Only 127.0.0.1 is taken as the desktop program (devices, and the
  // simulated ones on 127.0.0.2 and up, are served as devices).
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return true;
  const int port = ntohs(peer.sin_port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  std::optional<LocalPeerSocket> other;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
    other = FindLocalPeerSocket(peer, local);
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
