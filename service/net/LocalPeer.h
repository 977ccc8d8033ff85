#pragma once
// Who may use the desktop program's link. The service takes every
// connection from 127.0.0.1 as the desktop program's, so a connection from
// that address is accepted only when the socket at its other end belongs
// to the service's own user or to root; any other local user's connection
// is refused and closed before anything it sent is read. Connections
// from other addresses (devices) are not looked at here.
//
// The check runs on the connection loop's thread, for every connection from
// 127.0.0.1, so it must cost the loop little however many come (another
// local user can open and reset connections as fast as the system lets it,
// and the desktop program's link waits behind them in its listener's
// queue). A connection its other end has already reset is refused on that
// alone: it has nothing left to serve. For the others the kernel's socket
// diagnostics are asked one exact question, over one netlink socket kept
// open for them; the answer is normally ready when the question has been
// sent, is waited for up to 10 ms when it is not, and the connection is
// refused when there is no answer then (an answer that comes later is told
// from the next one's by its sequence number). A peer whose socket is
// already gone is refused on that answer alone. Refusals are logged at a
// bounded rate: per owner and minute, the first one, then a count.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

class CLogRate;

// The socket at the other end of a loopback connection, as the kernel
// lists it.
struct LocalPeerSocket {
  uid_t uid = 0;
  // False when no process holds the socket any more (it was closed, or is
  // in its closing states): its owner can no longer be told, whatever uid
  // the kernel shows.
  bool held = false;
};

// The checks of one thread (the connection loop's): not to be shared.
class CLocalPeers {
 public:
  CLocalPeers() = default;
  ~CLocalPeers();
  CLocalPeers(const CLocalPeers&) = delete;
  CLocalPeers& operator=(const CLocalPeers&) = delete;

  // The socket whose own address is peer and whose remote address is local
  // (the other end of the connection accepted at local from peer), as the
  // kernel's socket diagnostics list it; nothing when the kernel does not
  // list it, cannot be asked or has not answered within 10 ms.
  std::optional<LocalPeerSocket> Find(const sockaddr_in& peer, const sockaddr_in& local);

  // Decides on a connection just accepted on socket from peer: true when it
  // may be served. A connection from 127.0.0.1 that was reset, or whose
  // other end is not held by the service's own user or root, is refused;
  // the caller then closes the socket. The refusal is logged (who, which
  // port) when refusals allows a line for its owner, else counted there
  // (ReportLocalPeerRefusals tells the count).
  bool Accept(int socket, const sockaddr_in& peer, CLogRate& refusals);

 private:
  // The netlink socket, opened on first use and again after a failure.
  int diag_ = -1;
  uint32_t sequence_ = 0;
};

// Logs the refusals that refusals held back in a period that has ended: one
// line per owner with its count.
void ReportLocalPeerRefusals(CLogRate& refusals);
