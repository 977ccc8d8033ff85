#include "service/net/LocalPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log/Logger.h"
#include "platform/mfc/CString.h"

namespace {

// The kernel's answer is immediate; the limit only keeps a broken socket
// layer from holding the server loop.
constexpr int kDiagTimeoutMs = 1000;

// An address of the kernel's answer: IPv4, or IPv4 mapped into IPv6 for a
// socket of the IPv6 family.
bool SameAddress(uint8_t family, const uint32_t* words, uint32_t address) {
  if (family == AF_INET) return words[0] == address;
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == address;
}

std::optional<LocalPeerSocket> AskSocketDiag(const sockaddr_in& peer, const sockaddr_in& local) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  timeval timeout{kDiagTimeoutMs / 1000, (kDiagTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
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
    ssize_t length = 0;
    do {
      length = ::recv(fd, answer.data(), answer.size(), 0);
    } while (length < 0 && errno == EINTR);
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

// A hexadecimal address of /proc/net/tcp (one 32-bit word) or tcp6 (four),
// each word as the kernel holds it, compared with the words of an address.
bool SameWords(const std::string& text, const uint32_t* words, size_t count) {
  if (text.size() != count * 8) return false;
  for (size_t i = 0; i < count; ++i) {
    char* end = nullptr;
    const std::string word = text.substr(i * 8, 8);
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (end == nullptr || *end != 0 || static_cast<uint32_t>(value) != words[i]) return false;
  }
  return true;
}

std::optional<LocalPeerSocket> ReadProcNet(const char* path, const uint32_t* own, const uint32_t* remote,
                                           size_t words, int ownPort, int remotePort) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::nullopt;
  std::optional<LocalPeerSocket> found;
  char line[512];
  std::fgets(line, sizeof line, file);  // the column titles
  while (std::fgets(line, sizeof line, file) != nullptr) {
    char ownText[33] = {0};
    char remoteText[33] = {0};
    unsigned ownAt = 0, remoteAt = 0, state = 0, uid = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*u: %32[0-9A-Fa-f]:%x %32[0-9A-Fa-f]:%x %x %*s %*s %*s %u %*d %lu", ownText, &ownAt,
                    remoteText, &remoteAt, &state, &uid, &inode) != 7) {
      continue;
    }
    if (static_cast<int>(ownAt) != ownPort || static_cast<int>(remoteAt) != remotePort || state == TCP_LISTEN ||
        !SameWords(ownText, own, words) || !SameWords(remoteText, remote, words)) {
      continue;
    }
    found = LocalPeerSocket{static_cast<uid_t>(uid), inode != 0};
    break;
  }
  std::fclose(file);
  return found;
}

std::optional<LocalPeerSocket> AskProcNet(const sockaddr_in& peer, const sockaddr_in& local) {
  const int ownPort = ntohs(peer.sin_port);
  const int remotePort = ntohs(local.sin_port);
  const uint32_t own4[1] = {peer.sin_addr.s_addr};
  const uint32_t remote4[1] = {local.sin_addr.s_addr};
  if (auto found = ReadProcNet("/proc/net/tcp", own4, remote4, 1, ownPort, remotePort)) return found;
  // A socket of the IPv6 family connected through the mapped IPv4 address.
  const uint32_t mapped = htonl(0xFFFF);
  const uint32_t own6[4] = {0, 0, mapped, peer.sin_addr.s_addr};
  const uint32_t remote6[4] = {0, 0, mapped, local.sin_addr.s_addr};
  return ReadProcNet("/proc/net/tcp6", own6, remote6, 4, ownPort, remotePort);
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

}  // namespace

std::optional<LocalPeerSocket> FindLocalPeerSocket(const sockaddr_in& peer, const sockaddr_in& local,
                                                   LocalPeerSource source) {
  return source == LocalPeerSource::kSocketDiag ? AskSocketDiag(peer, local) : AskProcNet(peer, local);
}

bool AcceptLocalPeer(int socket, const sockaddr_in& peer) {
  // Only 127.0.0.1 is taken as the desktop program (devices, and the
  // simulated ones on 127.0.0.2 and up, are served as devices).
  if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return true;
  constexpr wchar_t kFunc[] = L"AcceptLocalPeer";
  const int port = ntohs(peer.sin_port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  std::optional<LocalPeerSocket> other;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
    other = FindLocalPeerSocket(peer, local, LocalPeerSource::kSocketDiag);
    if (!other) other = FindLocalPeerSocket(peer, local, LocalPeerSource::kProcNet);
  }
  if (!other) {
    GetLogger()->Warn(L"%s: local connection from port %d refused: the owner of its socket cannot be found.", kFunc,
                      port);
    return false;
  }
  if (!other->held) {
    GetLogger()->Warn(L"%s: local connection from port %d refused: its socket is no longer held by a program.", kFunc,
                      port);
    return false;
  }
  if (other->uid != 0 && other->uid != ::geteuid()) {
    GetLogger()->Warn(L"%s: local connection from port %d refused: it belongs to user %s (uid %u), "
                      L"not to the service's user or root.",
                      kFunc, port, UserName(other->uid).GetString(), static_cast<unsigned>(other->uid));
    return false;
  }
  return true;
}
