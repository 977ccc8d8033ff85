// Who may connect from the desktop program's address: the owner of the
// socket at the other end of an accepted loopback connection, found through
// the kernel's socket diagnostics, and the decision taken on it, logged at a
// bounded rate. Other users' clients run in child processes that drop to
// another uid (root only).
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log/LogRate.h"
#include "platform/mfc/CString.h"
#include "service/net/LocalPeer.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr uid_t kOtherUid = 65534;

enum class Owner { kSelf, kOther };
enum class End { kHeld, kClosed, kReset };

sockaddr_in Loopback(const char* ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &address.sin_addr);
  return address;
}

// A listening socket on 127.0.0.1 and clients connected to it, of this
// process or of a child running as another user; one checker asks about
// all of them in turn.
class LocalPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback("127.0.0.1", 0);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    ReleaseChild();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }
  // Lets a child that keeps its socket end, and waits for it.
  void ReleaseChild() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  // Connects a client from the address (as the owner says, keeping its
  // socket, or closing or resetting it at once) and accepts it. The accepted socket and
  // the peer's address; false when that could not be arranged.
  bool Connect(Owner owner, End end, const char* from, bool ipv6, int* accepted, sockaddr_in* peer) {
    if (owner == Owner::kSelf) {
      const int client = Client(from, ipv6);
      if (client < 0) return false;
      if (end == End::kHeld) {
        open_.push_back(client);
      } else {
        Close(client, end);
      }
    } else if (!ConnectAsOther(end, from)) {
      return false;
    }
    socklen_t length = sizeof *peer;
    *accepted = ::accept4(listener_, reinterpret_cast<sockaddr*>(peer), &length, SOCK_CLOEXEC);
    if (*accepted < 0) return false;
    open_.push_back(*accepted);
    return true;
  }

  // Closes a client's socket, with a reset where asked. Makes no
  // allocation: a forked child calls it too.
  static void Close(int fd, End end) {
    if (end == End::kReset) {
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
  }
  // A client connected to the listener (its own address bound first); -1
  // on failure. Makes no allocation: a forked child calls it too.
  int Client(const char* from, bool ipv6) const {
    int fd = -1;
    if (ipv6) {
      fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_port = htons(static_cast<uint16_t>(port_));
      ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
      return fd;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own = Loopback(from, 0);
    sockaddr_in to = Loopback("127.0.0.1", port_);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      return -1;
    }
    return fd;
  }

  // A child that drops to kOtherUid and connects; it keeps its socket until
  // the test ends, or closes (or resets) it and ends before the accept.
  bool ConnectAsOther(End end, const char* from) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return false;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
      const int fd = Client(from, false);
      const char done = fd >= 0 ? 1 : 0;
      if (end != End::kHeld) Close(fd, end);
      [[maybe_unused]] ssize_t n = ::write(ready[1], &done, 1);
      char wait = 0;
      if (end == End::kHeld) n = ::read(hold[0], &wait, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    release_ = hold[1];
    char done = 0;
    const bool connected = ::read(ready[0], &done, 1) == 1 && done == 1;
    ::close(ready[0]);
    if (end != End::kHeld) ReleaseChild();
    return connected;
  }

  static bool Root() { return ::geteuid() == 0; }

  CLocalPeers peers_;
  int listener_ = -1;
  int port_ = 0;
  pid_t child_ = -1;
  int release_ = -1;
  std::vector<int> open_;
};

TEST_F(LocalPeerTest, TheOtherEndsOwnerIsFound) {
  const struct {
    const char* name;
    Owner owner;
    End end;
    bool ipv6;
    uid_t uid;  // checked for held sockets
    bool held;
  } cases[] = {
      {"own socket", Owner::kSelf, End::kHeld, false, ::geteuid(), true},
      {"own IPv6 socket through the mapped address", Owner::kSelf, End::kHeld, true, ::geteuid(), true},
      {"own socket closed before the accept", Owner::kSelf, End::kClosed, false, 0, false},
      {"another user's socket", Owner::kOther, End::kHeld, false, kOtherUid, true},
      {"another user's socket closed before the accept", Owner::kOther, End::kClosed, false, 0, false},
  };
  for (const auto& c : cases) {
    if (c.owner == Owner::kOther && !Root()) continue;  // only root can run a client as another user
    int accepted = -1;
    sockaddr_in peer{};
    ASSERT_TRUE(Connect(c.owner, c.end, "127.0.0.1", c.ipv6, &accepted, &peer)) << c.name;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length);
    SCOPED_TRACE(c.name);
    const auto found = peers_.Find(peer, local);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->held, c.held);
    if (c.held) {
      EXPECT_EQ(found->uid, c.uid);
    }
    ReleaseChild();
  }
  // A connection nobody has: the listener on the same port is not taken
  // for it.
  const sockaddr_in nobody = Loopback("127.0.0.1", 1);
  const sockaddr_in local = Loopback("127.0.0.1", port_);
  EXPECT_FALSE(peers_.Find(nobody, local).has_value());
  // The answers keep to their questions after that one.
  int accepted = -1;
  sockaddr_in peer{};
  ASSERT_TRUE(Connect(Owner::kSelf, End::kHeld, "127.0.0.1", false, &accepted, &peer));
  for (int n = 0; n < 3; ++n) {
    EXPECT_FALSE(peers_.Find(nobody, local).has_value());
    const auto found = peers_.Find(peer, local);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->held);
    EXPECT_EQ(found->uid, ::geteuid());
  }
}

TEST_F(LocalPeerTest, OnlyTheServicesUserOrRootMayUseTheDesktopProgramsAddress) {
  const struct {
    const char* name;
    Owner owner;
    End end;
    const char* from;
    bool accepted;
    const wchar_t* logged;  // part of the refusal line
  } cases[] = {
      {"own program", Owner::kSelf, End::kHeld, "127.0.0.1", true, nullptr},
      {"own program gone before the accept", Owner::kSelf, End::kClosed, "127.0.0.1", false,
       L"is no longer held by a program"},
      {"another user's program", Owner::kOther, End::kHeld, "127.0.0.1", false, L"(uid 65534)"},
      {"another user's program gone before the accept", Owner::kOther, End::kClosed, "127.0.0.1", false,
       L"is no longer held by a program"},
      {"own program reset before the accept", Owner::kSelf, End::kReset, "127.0.0.1", false,
       L"was reset by its other end"},
      {"another user's program reset before the accept", Owner::kOther, End::kReset, "127.0.0.1", false,
       L"was reset by its other end"},
      {"another user on a device's address", Owner::kOther, End::kHeld, "127.0.0.2", true, nullptr},
  };
  for (const auto& c : cases) {
    if (c.owner == Owner::kOther && !Root()) continue;
    SCOPED_TRACE(c.name);
    LogCapture log;
    CLogRate rate;
    int accepted = -1;
    sockaddr_in peer{};
    ASSERT_TRUE(Connect(c.owner, c.end, c.from, false, &accepted, &peer));
    EXPECT_EQ(peers_.Accept(accepted, peer, rate), c.accepted);
    const std::wstring port = L"from port " + std::to_wstring(ntohs(peer.sin_port)) + L" refused";
    const auto lines = log.Lines();
    const long refusals = std::count_if(lines.begin(), lines.end(), [&](const std::wstring& line) {
      return line.find(port) != std::wstring::npos && (c.logged == nullptr || line.find(c.logged) != std::wstring::npos);
    });
    EXPECT_EQ(refusals, c.accepted ? 0 : 1) << CString(log.Text()).ToUtf8();
    ReleaseChild();
  }
  if (!Root()) GTEST_SKIP() << "other users' clients need root to run; only this user's cases ran";
}

TEST_F(LocalPeerTest, RefusalsAreLoggedOncePerOwnerAndPeriodWithTheCountOfTheRest) {
  // Connections whose socket is gone before the accept (a connect-and-reset
  // loop) are refused on the kernel's answer alone; of many, one line is
  // written and the rest are counted.
  LogCapture log;
  CLogRate refusals(std::chrono::milliseconds(200));
  constexpr int kConnections = 20;
  for (int i = 0; i < kConnections; ++i) {
    int accepted = -1;
    sockaddr_in peer{};
    ASSERT_TRUE(Connect(Owner::kSelf, End::kClosed, "127.0.0.1", false, &accepted, &peer));
    EXPECT_FALSE(peers_.Accept(accepted, peer, refusals));
  }
  const auto count = [&](const wchar_t* text) {
    const auto lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
  };
  EXPECT_EQ(count(L"refused: its socket is no longer held by a program."), 1) << CString(log.Text()).ToUtf8();
  // Nothing is told before the period has ended.
  ReportLocalPeerRefusals(refusals);
  EXPECT_EQ(count(L"more local connections refused"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ReportLocalPeerRefusals(refusals);
  EXPECT_EQ(count(L"19 more local connections refused in the last minute: its socket is no longer held by a program."),
            1)
      << CString(log.Text()).ToUtf8();
}

}  // namespace
